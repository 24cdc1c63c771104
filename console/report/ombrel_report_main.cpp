// Entry of ombrel_report: the evidence report of a scope from the command
// line, through the same gathering, composing and printing as the console.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/access_verdict.h"
#include "core/manual_review_record.h"
#include "logging.h"
#include "ombrel_config.h"
#include "ombrel_db.h"
#include "platform/process.h"
#include "report/private_files.h"
#include "report/report_cli.h"
#include "report/report_job.h"
#include "report/report_rules.h"
#include "text_util.h"
#include "utf8_path.h"
#include "version.h"

namespace {

using namespace ombrel;

// Hands the status back after printing, so a caller can report the problem and leave main in one
// return statement.
int fail(int status, const std::string& message) {
    std::cerr << "ombrel_report: " << message << std::endl;
    return status;
}

// Returns an empty string instead of throwing when the current folder cannot be read, for example
// because it was deleted.
std::string current_folder() {
    std::error_code ec;
    const auto here = std::filesystem::current_path(ec);
    return ec ? std::string() : path_utf8(here);
}

// Global because a signal handler receives nothing but the signal number; main passes the token on
// through job.print.stop.
std::stop_source g_stop;
extern "C" void on_signal(int) { g_stop.request_stop(); }

}  // namespace

// The order of steps matters: options are settled first, then access, then the inputs and the
// preflight check, and the report runs last. A refusal at an early step therefore returns before
// run_report is called. Each kind of failure has its own exit status, so a calling script can tell
// them apart.
int main(int argc, char** argv) {
    const std::vector<std::string> args = program_arguments(argc, argv);
    const ReportOptions options = parse_report_options(args);
    // Help and version come before the error test and the access check, so they win over a parse
    // error set alongside them and need no membership.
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

    try {
        const SystemClock clock;
        const auto runner = make_system_runner();
        const SystemAccounts system_accounts = make_system_accounts();
        const AccountSource accounts = account_source(system_accounts);
        // This stands before the notes, the previous report and the stored review are read, so a
        // denied user gets none of their content. An inactive member sees the extra explanation
        // and then falls through to the same denial and exit status.
        switch (check_auditor_access(accounts)) {
            case AccessVerdict::Allowed: break;
            case AccessVerdict::InactiveMember:
                std::cerr << "ombrel_report: Permission Issue: " << INACTIVE_MEMBER_TEXT << std::endl;
                [[fallthrough]];
            case AccessVerdict::Denied:
                return fail(REPORT_EXIT_DENIED, "Access denied: only members of the auditors group may make reports.");
        }

        ReportJob job;
        job.request.db_path = DB_PATH;
        job.request.vault_path = VAULT_PATH;
        job.request.scope = report_range(options, clock);
        job.request.generated = to_local(clock.now());
        job.request.accounts = accounts;
        job.request.logo_loaded = true;
        job.request.resource_folders = {program_folder(), OMBREL_INSTALLED_RESOURCE_DIR, current_folder()};
        job.request.auditor = options.auditor ? *options.auditor : default_auditor_name(accounts);
        if (options.notes_file) {
            // The inner catch turns an unreadable notes file into a usage error; without it the
            // outer handler would return REPORT_EXIT_FAILED. The previous report below is treated
            // the same way.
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
        const ManualReview review = ManualReviewRecord(DB_PATH).load();
        job.request.tamper_checked = review.tamper_checked;
        job.request.media_checked = review.media_checked;
        // The warning depends on both manual checks being done and on the health read above. It is
        // printed in either mode, but with --strict the program ends here, before a PDF generator
        // is looked for.
        if (const auto warning =
                preflight_warning(job.request.tamper_checked && job.request.media_checked, job.health)) {
            std::cerr << *warning << "\n";
            if (options.strict)
                return fail(REPORT_EXIT_STRICT, "refused (--strict): the audit is incomplete.");
            std::cerr << "ombrel_report: going on (as if OK was answered)." << std::endl;
        }

        job.save_path = options.output;
        // The output name picks the mode. The generator is looked up before the run, so a missing
        // browser is reported without gathering a report first; HTML output needs none.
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
        // The same --strict flag governs damaged evidence: EvidenceDamaged ends in the handler
        // below with REPORT_EXIT_STRICT, while a run that returns normally names the damaged files
        // in its outcome.
        job.refuse_damaged_evidence = options.strict;
        job.print = PrintSettings::for_this_process();
        job.print.stop = g_stop.get_token();
        // Progress goes to stderr like main's other messages; main itself writes only the help and
        // version texts to stdout.
        job.stage = [](const std::string& stage) { std::cerr << stage << std::endl; };
        // Installed once the job holds the stop token. From here on either signal requests a stop
        // instead of ending the process outright, and the run ends when the code holding the token
        // notices.
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);

        const ReportOutcome outcome = run_report(*runner, job);
        // A failed PDF still leaves an HTML copy, but the exit status reports failure so that a
        // script does not take the requested PDF as made.
        if (outcome.pdf_error)
            return fail(REPORT_EXIT_FAILED, "Failed to generate PDF: " + *outcome.pdf_error +
                                                "\nThe report was saved as HTML instead: " + outcome.html_fallback);
        std::cerr << "Report saved to: " << options.output << std::endl;
        // Damage is reported after the save message because the report does exist; the separate
        // status tells a script that its evidence is not intact.
        if (!outcome.damaged_files.empty())
            return fail(REPORT_EXIT_DAMAGED, "the evidence is not intact: " + join(outcome.damaged_files, ", "));
        return REPORT_EXIT_OK;
    } catch (const EvidenceDamaged& e) {
        // Handlers are tried in order, so the specific types must stay above std::exception; below
        // it, any of them derived from it would lose its own message and status.
        return fail(REPORT_EXIT_STRICT, std::string("refused (--strict): ") + e.what() + ".");
    } catch (const PrintCancelled&) {
        return fail(REPORT_EXIT_FAILED, "cancelled; nothing was written.");
    } catch (const ReportCancelled&) {
        return fail(REPORT_EXIT_FAILED, "cancelled; nothing was written.");
    } catch (const std::exception& e) {
        return fail(REPORT_EXIT_FAILED, e.what());
    }
}
