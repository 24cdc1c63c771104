// Entry of ombrel_report: the evidence report of a scope from the command
// line, through the same gathering, composing and printing as the console.
#include <QCoreApplication>
#include <QDir>

#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>

#include "access_gate.h"
#include "logging.h"
#include "ombrel_config.h"
#include "ombrel_db.h"
#include "platform/process.h"
#include "private_files.h"
#include "report_cli.h"
#include "version.h"
#include "report_job.h"
#include "report_rules.h"
#include "text_util.h"

namespace {

using namespace ombrel;

// The gate's notices go to standard error; nothing here asks questions.
class StderrPrompter final : public Prompter {
public:
    void show_error(QWidget*, const QString& title, const QString& text) override { say(title, text); }
    void show_warning(QWidget*, const QString& title, const QString& text) override { say(title, text); }
    void show_info(QWidget*, const QString& title, const QString& text) override { say(title, text); }
    bool ask_yes_no(QWidget*, const QString&, const QString&) override { return false; }
    bool ask_ok_cancel(QWidget*, const QString&, const QString&) override { return false; }
    QString ask_save_path(QWidget*, const QString&, const QString&, const QString&) override { return {}; }

private:
    static void say(const QString& title, const QString& text) {
        std::cerr << "ombrel_report: " << title.toStdString() << ": " << text.toStdString() << std::endl;
    }
};

int fail(int status, const std::string& message) {
    std::cerr << "ombrel_report: " << message << std::endl;
    return status;
}

std::stop_source g_stop;
extern "C" void on_signal(int) { g_stop.request_stop(); }

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ReportOptions options = parse_report_options(args);
    if (options.help) {
        std::cout << report_usage_text();
        return REPORT_EXIT_OK;
    }
    if (options.version) {
        std::cout << "ombrel_report " << OMBREL_VERSION << "\n";
        return REPORT_EXIT_OK;
    }
    if (options.error) {
        std::cerr << report_usage_text() << "\n";
        return fail(REPORT_EXIT_USAGE, "error: " + *options.error);
    }
    configure_console_logging("OmbrelAuditGUI", false);
    QCoreApplication app(argc, argv);

    try {
        StderrPrompter prompter;
        const SystemClock clock;
        const auto runner = make_system_runner();
#ifdef _WIN32
        const auto windows_accounts = make_windows_accounts();
        const AccountSource accounts{Platform::Windows, nullptr, windows_accounts.get()};
#else
        const auto posix_accounts = make_posix_accounts();
        const AccountSource accounts{Platform::Linux, posix_accounts.get(), nullptr};
#endif
        if (!check_auditor_group(accounts, prompter))
            return fail(REPORT_EXIT_DENIED, "Access denied: only members of the auditors group may make reports.");

        ReportJob job;
        job.request.db_path = DB_PATH;
        job.request.vault_path = VAULT_PATH;
        job.request.scope = report_range(options, clock);
        job.request.generated = to_local(clock.now());
        job.request.accounts = accounts;
        job.request.logo_loaded = true;
        job.request.resource_folders = {QCoreApplication::applicationDirPath().toStdString(),
                                        OMBREL_INSTALLED_RESOURCE_DIR, QDir::currentPath().toStdString()};
        job.request.auditor = options.auditor ? *options.auditor : default_auditor_name(accounts);
        if (options.notes_file) {
            try {
                job.request.auditor_notes = read_notes_file(*options.notes_file);
            } catch (const std::runtime_error& e) {
                return fail(REPORT_EXIT_USAGE, std::string("error: ") + e.what());
            }
        }
        if (options.previous_report) {
            try {
                job.request.previous_checkpoint = read_previous_checkpoint(*options.previous_report);
            } catch (const std::runtime_error& e) {
                return fail(REPORT_EXIT_USAGE, std::string("error: ") + e.what());
            }
        }

        // The manual checks and notes as the Manual Review tab stored them.
        job.health = read_report_health(DB_PATH);
        job.request.tamper_checked = get_state(DB_PATH, "manual_check_tamper").value_or("") == "1";
        job.request.media_checked = get_state(DB_PATH, "manual_check_visitor").value_or("") == "1";
        if (const auto warning =
                preflight_warning(job.request.tamper_checked && job.request.media_checked, job.health)) {
            std::cerr << *warning << "\n";
            if (options.strict) return fail(REPORT_EXIT_STRICT, "refused (--strict): the audit is incomplete.");
            std::cerr << "ombrel_report: going on (as if OK was answered)." << std::endl;
        }

        job.save_path = options.output;
        if (output_is_pdf(options.output)) {
            const auto generator = get_pdf_generator();
            if (!generator)
                return fail(REPORT_EXIT_NO_BROWSER,
                            "No compatible PDF generator (Edge/Chrome/Chromium) found; give an .html output instead.");
            job.mode = ReportMode::Pdf;
            job.generator = *generator;
        } else {
            job.mode = ReportMode::Html;
        }
        job.refuse_damaged_evidence = options.strict;
        job.print = PrintSettings::for_this_process();
        job.print.stop = g_stop.get_token();
        job.stage = [](const std::string& stage) { std::cerr << stage << std::endl; };
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);

        const ReportOutcome outcome = run_report(*runner, job);
        if (outcome.pdf_error)
            return fail(REPORT_EXIT_FAILED, "Failed to generate PDF: " + *outcome.pdf_error +
                                                "\nThe report was saved as HTML instead: " + outcome.html_fallback);
        std::cerr << "Report saved to: " << options.output << std::endl;
        if (!outcome.damaged_files.empty())
            return fail(REPORT_EXIT_DAMAGED, "the evidence is not intact: " + join(outcome.damaged_files, ", "));
        return REPORT_EXIT_OK;
    } catch (const EvidenceDamaged& e) {
        return fail(REPORT_EXIT_STRICT, std::string("refused (--strict): ") + e.what() + ".");
    } catch (const PrintCancelled&) {
        return fail(REPORT_EXIT_FAILED, "cancelled; nothing was written.");
    } catch (const ReportCancelled&) {
        return fail(REPORT_EXIT_FAILED, "cancelled; nothing was written.");
    } catch (const std::exception& e) {
        return fail(REPORT_EXIT_FAILED, e.what());
    }
}
