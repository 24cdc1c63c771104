// The System Validation tab: one card per health check, coloured by status,
// with "Fix Now" on every card that did not pass. While a fix request waits
// for the collector, its card says so, the other Fix buttons are disabled
// and the tab reads the results again every few seconds until the collector
// has taken the request.
#pragma once

#include <QTimer>

#include <chrono>
#include <optional>
#include <string>

#include "core/validation_cards.h"
#include "models/task_runner.h"
#include "tabs/console_tab.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace ombrel {

class SystemValidationTab final : public ConsoleTab {
public:
    SystemValidationTab(QWidget* parent, const TabContext& context);

    void refresh() override { refresh_validation(); }
    // Reads the checks off the window thread and rebuilds every card; a
    // store that cannot be read shows why (or, while a fix waits, is read
    // again later).
    void refresh_validation();
    bool loading() const override { return load_.pending(); }
    // Asks, then writes the check name to "fix_request".
    void request_fix(const std::string& check_name);

    // How long after a request, and between the reads while it waits, the
    // tab reads the results again.
    void set_recheck_interval(std::chrono::milliseconds interval) { recheck_.setInterval(interval); }
    bool rechecking() const { return recheck_.isActive(); }
    // The fix request the last refresh found waiting, if any.
    const std::optional<std::string>& pending() const { return pending_; }

    QWidget* valid_scroll_frame() const { return valid_scroll_frame_; }
    QPushButton* refresh_button() const { return refresh_button_; }

private:
    void clear_cards();
    void create_check_card(const CheckCard& check);
    void show_message(const QString& text, const char* look);
    void show_reading(const ComplianceReading& reading);
    void show_failure(const QString& error);

    TabContext context_;
    Task load_{context_.tasks, this};
    QScrollArea* scroll_ = nullptr;
    QWidget* valid_scroll_frame_ = nullptr;
    QVBoxLayout* cards_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QTimer recheck_;
    std::optional<std::string> pending_;
};

}  // namespace ombrel
