// The System Changes tab: side by side, how the devices and the audit policy
// differ from their baselines in the collector's latest inventory, and the
// request to take the present hardware as the new baseline.
#pragma once

#include "console_tab.h"

class QPlainTextEdit;
class QPushButton;

namespace ombrel {

struct PaneSegment;

class SystemChangesTab final : public ConsoleTab {
public:
    SystemChangesTab(QWidget* page, const TabContext& context);

    void refresh() override { refresh_changes_list(); }
    // Rebuilds both panes from the stored lists. Throws on a store or JSON
    // failure, leaving what was written before it.
    void refresh_changes_list();
    // Asks, then writes "update_baseline_request".
    void request_baseline_update();

    QPlainTextEdit* hw_text() const { return hw_text_; }
    QPlainTextEdit* pol_text() const { return pol_text_; }
    QPushButton* update_button() const { return update_button_; }
    QPushButton* refresh_button() const { return refresh_button_; }

private:
    TabContext context_;
    QPlainTextEdit* hw_text_ = nullptr;
    QPlainTextEdit* pol_text_ = nullptr;
    QPushButton* update_button_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
};

}  // namespace ombrel
