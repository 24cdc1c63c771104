/*
 * Collects the inputs for an audit report, has it made on a background task, and shows how it
 * ended. generate_report() runs on the window thread through the checks and dialogs, then hands a
 * complete ReportJob to work_. The job reads no widgets; its stage texts are sent back through the
 * channel, and its Result ends in finish(). running_ guards the whole run: it is set just before
 * the task starts and cleared in finish(), so a second report cannot start in between.
 */
#include "tabs/report_tab.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>

#include "core/memory_release.h"
#include "core/slot_guard.h"
#include "logging.h"
#include "platform/process.h"
#include "report/report_rules.h"
#include "tabs/manual_review_tab.h"
#include "tabs/tab_parts.h"
#include "text_util.h"
#include "widgets/desktop_service.h"
#include "widgets/theme.h"

namespace ombrel {

namespace {

// The chosen name with the dialog's default extension when it has none.
std::string with_extension(const QString& chosen, const char* extension) {
    // "audit" becomes "audit.pdf", while "audit.html" is kept even for a PDF. In "audit.v2" the
    // ".v2" counts as an extension, so nothing is added there either.
    std::filesystem::path p(chosen.toStdString());
    if (!p.has_extension())
        p += extension;
    return p.string();
}

}  // namespace

// Carries the end of a run from the worker to finish(). The job fills one of outcome, error and
// cancelled, and finish() uses outcome only after ruling out the other two.
struct ReportTab::Result {
    std::string save_path;
    ReportMode mode = ReportMode::Pdf;
    std::optional<ReportOutcome> outcome;
    std::optional<std::string> error;  // no report at all
    bool cancelled = false;
};

ReportTab::ReportTab(QWidget* parent, const TabContext& context) : ConsoleTab(parent), context_(context) {
    QWidget* const page = this;
    page->setObjectName("ReportPage");
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* heading = new QLabel("Generate Audit Report", page);
    heading->setProperty("class", "Header");
    layout->addWidget(heading);
    layout->addSpacing(20);

    lbl_report_scope_ = plain_label({}, page, theme::look::PAGE_LABEL);
    lbl_report_scope_->setFont(QFont("Segoe UI", 11));
    layout->addSpacing(5);
    layout->addWidget(lbl_report_scope_);
    layout->addSpacing(5);
    const DateRange range = context_.scope.range();
    show_scope_dates(q(format_date(range.start) + " to " + format_date(range.end)));

    layout->addSpacing(10);
    auto* name_label = plain_label("Auditor Name:", page, theme::look::PAGE_LABEL);
    layout->addWidget(name_label);
    auditor_name_ = new QLineEdit(page);
    auditor_name_->setAccessibleName("Auditor Name");
    name_label->setBuddy(auditor_name_);
    // Room for about 40 average characters plus 12 pixels: at 7 pixels a character the field is
    // 292 wide.
    auditor_name_->setFixedWidth(QFontMetrics(auditor_name_->font()).averageCharWidth() * 40 + 12);
    auditor_name_->setText(q(default_auditor_name(context_.accounts)));
    layout->addSpacing(5);
    layout->addWidget(auditor_name_);
    layout->addSpacing(5);

    layout->addSpacing(10);
    auto* notes_label = plain_label("Notes:", page, theme::look::PAGE_LABEL);
    layout->addWidget(notes_label);
    report_notes_ = new QPlainTextEdit(page);
    report_notes_->setAccessibleName("Report Notes");
    report_notes_->setTabChangesFocus(true);
    notes_label->setBuddy(report_notes_);
    const QFontMetrics metrics(report_notes_->font());
    report_notes_->setFixedSize(metrics.averageCharWidth() * 60 + 12, metrics.lineSpacing() * 5 + 12);
    layout->addSpacing(5);
    layout->addWidget(report_notes_);
    layout->addSpacing(5);

    layout->addSpacing(20);
    auto* buttons = new QHBoxLayout();
    generate_button_ = new QPushButton("Generate PDF Report", page);
    QFont button_font("Segoe UI", 12);
    button_font.setBold(true);
    generate_button_->setFont(button_font);
    theme::set_look(generate_button_, theme::look::BIG_BUTTON);
    buttons->addWidget(generate_button_);
    cancel_button_ = new QPushButton("Cancel", page);
    cancel_button_->setVisible(false);
    buttons->addWidget(cancel_button_);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addSpacing(20);

    stage_label_ = plain_label({}, page, theme::look::PAGE_LABEL);
    layout->addWidget(stage_label_);
    layout->addStretch(1);

    QObject::connect(generate_button_, &QPushButton::clicked, page, guarded([this](bool) { generate_report(); }));
    QObject::connect(cancel_button_, &QPushButton::clicked, page, guarded([this](bool) { cancel_report(); }));
}

ReportTab::~ReportTab() = default;

void ReportTab::show_scope_dates(const QString& dates) { lbl_report_scope_->setText(dates); }

// Keeps the flag and both buttons in step. Cancel is enabled again at each start because
// cancel_report() disables it.
void ReportTab::set_running(bool on) {
    running_ = on;
    generate_button_->setEnabled(!on);
    cancel_button_->setVisible(on);
    cancel_button_->setEnabled(on);
}

void ReportTab::cancel_report() {
    if (!running_)
        return;
    // Only asks the job to stop. running_ stays set until finish() runs, so Generate remains
    // disabled while the job winds down.
    work_.stop();
    cancel_button_->setEnabled(false);
    stage_label_->setText("Cancelling…");
}

void ReportTab::generate_report() {
    if (running_)
        return;
    QWidget* window = context_.window;

    // 1. Pre-flight: the Manual Review tab's boxes as ticked now, and one
    // reading of the health rows for the warning, section 5 and the hashes.
    // A failed write of the notes shows on the Manual Review tab itself.
    auto* manual = context_.find_tab ? dynamic_cast<ManualReviewTab*>(context_.find_tab(TabId::ManualReview)) : nullptr;
    // Written before the report reads the store, so that notes typed a moment ago are included.
    // The result is not checked here, and the report goes on after a failed write.
    if (manual)
        manual->flush_notes();
    // When the Manual Review tab cannot be found, both checks count as not ticked, which makes the
    // review incomplete for the warning below.
    const bool tamper = manual && manual->var_tamper()->isChecked();
    const bool media = manual && manual->var_visitor()->isChecked();
    const bool complete = tamper && media;
    std::vector<HealthCheckRow> health;
    try {
        // Read once and later moved into the job, so the warning and the report are based on the
        // same rows.
        health = read_report_health(context_.db_path);
    } catch (const ReportError& e) {
        context_.prompter.show_error(window, "Report Error", q(e.what()));
        return;
    }
    if (const auto warning = preflight_warning(complete, health)) {
        if (!context_.prompter.ask_ok_cancel(window, "Audit Warning", q(*warning)))
            return;
    }

    // 2. Destination.
    const auto generator = get_pdf_generator();
    ReportJob job;
    // The generator found decides the format: with one the report is a PDF, without one it is HTML
    // and the user is told why before choosing a file. An empty path means the dialog was
    // dismissed, and the run ends with the page unchanged.
    if (generator) {
        const QString chosen = context_.prompter.ask_save_path(window, {}, {}, "PDF Files (*.pdf)");
        if (chosen.isEmpty())
            return;
        job.mode = ReportMode::Pdf;
        job.generator = *generator;
        job.save_path = with_extension(chosen, ".pdf");
    } else {
        context_.prompter.show_info(window, "PDF Generator Not Found",
                                    "No compatible PDF generator (Edge/Chrome/Chromium) found.\n\n"
                                    "Please save the report as HTML and print it to PDF using your browser.");
        const QString chosen = context_.prompter.ask_save_path(window, {}, {}, "HTML Files (*.html)");
        if (chosen.isEmpty())
            return;
        job.mode = ReportMode::Html;
        job.save_path = with_extension(chosen, ".html");
    }

    // 3. Inputs, then the work off the window thread.
    job.health = std::move(health);
    // Everything the job needs is copied here on the window thread, so later edits of the name or
    // notes do not reach a report already running.
    job.request.db_path = context_.db_path;
    job.request.vault_path = context_.vault_path;
    job.request.scope = context_.scope.range();
    job.request.auditor = auditor_name_->text().toStdString();
    job.request.auditor_notes = report_notes_->toPlainText().toStdString();
    job.request.tamper_checked = tamper;
    job.request.media_checked = media;
    // The logo's folder is handed over as a resource folder only when a logo path is set.
    job.request.logo_loaded = !context_.logo_path.empty();
    if (job.request.logo_loaded)
        job.request.resource_folders = {std::filesystem::path(context_.logo_path).parent_path().string()};
    job.request.accounts = context_.accounts;
    // Taken from the scope's clock after the dialogs are closed, so time spent in them does not
    // make the stamp too early.
    job.request.generated = to_local(context_.scope.clock().now());
    // Settings placed in print_settings_ take precedence over those worked out for this process.
    job.print = print_settings_ ? *print_settings_ : PrintSettings::for_this_process();

    // Comes after the last dialog and early return; set sooner, a dismissed dialog would leave the
    // page stuck in its running state.
    set_running(true);
    stage_label_->setText("Gathering events…");
    // Captured as a pointer, so the runner is shared with the job and has to outlive it.
    CommandRunner* runner = &context_.runner;
    work_.start(
        [this, runner, job = std::move(job)](std::stop_token stop, const TaskChannel& channel) mutable {
            // Passes the task's stop token on to the printing step, so that Cancel reaches it too.
            job.print.stop = stop;
            // Called from the worker, while a label may only be changed on the window thread; the
            // text is therefore copied into a message and set there.
            job.stage = [this, channel](const std::string& text) {
                channel.send([this, text] { stage_label_->setText(q(text)); });
            };
            Result result;
            result.save_path = job.save_path;
            result.mode = job.mode;
            try {
                // The two cancel types are caught ahead of the general handler, so that a cancel
                // is not shown as a failed report. Other standard exceptions become the error
                // text.
                result.outcome = run_report(*runner, job);
            } catch (const ReportCancelled&) {
                result.cancelled = true;
            } catch (const PrintCancelled&) {
                result.cancelled = true;
            } catch (const std::exception& e) {
                result.error = e.what();
            }
            // A report of a month frees its gathered rows on many threads:
            // the free memory goes back to the system, not kept for later.
            release_free_memory();
            return result;
        },
        [this](Result result) { finish(result); });
}

void ReportTab::finish(const Result& result) {
    // Done first, so the buttons are usable again whichever way the run ended.
    set_running(false);
    QWidget* window = context_.window;
    if (result.cancelled) {
        stage_label_->setText("Cancelled: nothing was written.");
        return;
    }
    if (result.error) {
        stage_label_->setText("The report failed.");
        log_error("Report failed: " + *result.error);
        context_.prompter.show_error(window, "Report Error", q(*result.error));
        return;
    }
    const ReportOutcome& outcome = *result.outcome;
    // Here the report exists only as the HTML fallback, so that file is opened and the success
    // message is skipped.
    if (outcome.pdf_error) {
        stage_label_->setText("The PDF failed; the HTML was saved instead.");
        context_.prompter.show_error(window, "PDF Error",
                                     q("Failed to generate PDF: " + *outcome.pdf_error + "\n\nOpening HTML instead."));
        open_in_browser(outcome.html_fallback);
        return;
    }
    stage_label_->setText(q("Report saved: " + result.save_path));
    context_.prompter.show_info(window, "Success", q("Report saved to:\n" + result.save_path));
    // Shown after the success message because the report was written all the same; the damaged
    // files are listed one to a line.
    if (!outcome.damaged_files.empty())
        context_.prompter.show_warning(
            window, "Evidence Not Intact",
            q("The report lists vault files whose evidence is not intact:\n" + join(outcome.damaged_files, "\n")));
    if (result.mode == ReportMode::Html) {
        open_in_browser(result.save_path);
        return;
    }
    // An exception here is caught and shown with its own text, so a viewer that fails to open is
    // not taken for a failed report.
    try {
        context_.desktop.open_file(result.save_path);
    } catch (const std::exception& e) {
        // The PDF is in place; only the viewer failed.
        context_.prompter.show_error(window, "PDF Error",
                                     q(std::string("The PDF was saved but could not be opened: ") + e.what()));
    }
}

void ReportTab::open_in_browser(const std::string& path) {
    // fromLocalFile() builds a proper file URL, so characters such as a space or "#" in the path
    // stay part of the file name.
    const QUrl url = QUrl::fromLocalFile(q(path));
    try {
        context_.desktop.open_url(url);
    } catch (const std::exception& e) {
        // A browser that fails to open is only logged; by then the user has already had a message
        // about the report.
        log_error(std::string("Cannot open ") + path + ": " + e.what());
    }
}

}  // namespace ombrel
