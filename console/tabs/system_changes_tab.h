// The System Changes tab: side by side, how the devices and the audit policy
// differ from their baselines in the collector's latest inventory, and the
// request to take the present hardware as the new baseline.
#pragma once

#include "core/changes_view.h"
#include "models/task_runner.h"
#include "tabs/console_tab.h"

class QPlainTextEdit;
class QPushButton;

namespace ombrel {

struct PaneSegment;

class SystemChangesTab final : public ConsoleTab {
public:
    SystemChangesTab(QWidget* parent, const TabContext& context);

    void refresh() override { refresh_changes_list(); }
    // Reads the stored lists off the window thread and rebuilds both panes;
    // a pane that cannot be read shows why.
    void refresh_changes_list();
    bool loading() const override { return load_.pending(); }
    // Asks, then writes "update_baseline_request".
    void request_baseline_update();

    QPlainTextEdit* hw_text() const { return hw_text_; }
    QPlainTextEdit* pol_text() const { return pol_text_; }
    QPushButton* update_button() const { return update_button_; }
    QPushButton* refresh_button() const { return refresh_button_; }

private:
    void show_panes(const ChangesPanes& panes);

    TabContext context_;
    Task load_{context_.tasks, this};
    QPlainTextEdit* hw_text_ = nullptr;
    QPlainTextEdit* pol_text_ = nullptr;
    QPushButton* update_button_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
};

}  // namespace ombrel
