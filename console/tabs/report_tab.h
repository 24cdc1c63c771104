// The report page, "Generate Audit Report": the scope, the auditor's name and
// notes, and the button that warns about an incomplete audit, asks where to
// save, and then gathers, composes and prints on a worker thread while the
// page shows the stage and offers Cancel.
#pragma once

#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>

#include "models/task_runner.h"
#include "report/report_job.h"
#include "tabs/console_tab.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace ombrel {

class ReportTab final : public ConsoleTab {
public:
    ReportTab(QWidget* parent, const TabContext& context);
    ~ReportTab() override;

    void refresh() override {}
    void show_scope_dates(const QString& dates) override;

    // The button's command. Returns at once; the work goes on in the background.
    void generate_report();
    // Cancel: ends the browsers and removes the temporary files.
    void cancel_report();
    bool running() const { return running_; }

    QLabel* lbl_report_scope() const { return lbl_report_scope_; }
    QLineEdit* auditor_name() const { return auditor_name_; }
    QPlainTextEdit* report_notes() const { return report_notes_; }
    QPushButton* generate_button() const { return generate_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }
    QLabel* stage_label() const { return stage_label_; }

    // Overrides the print settings (tests: a short time limit, a temp folder).
    void set_print_settings(const PrintSettings& settings) { print_settings_ = settings; }

private:
    struct Result;
    void finish(const Result& result);
    void open_in_browser(const std::string& path);
    void set_running(bool on);

    TabContext context_;
    QLabel* lbl_report_scope_ = nullptr;
    QLineEdit* auditor_name_ = nullptr;
    QPlainTextEdit* report_notes_ = nullptr;
    QPushButton* generate_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QLabel* stage_label_ = nullptr;
    std::optional<PrintSettings> print_settings_;
    bool running_ = false;
    Task work_{context_.tasks, this};
};

}  // namespace ombrel
