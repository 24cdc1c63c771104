/*
 * Measures the host's disk space, database size, platform services, accounts, baselines, log
 * coverage and forwarding, and writes the results as health rows. perform_system_checks runs the
 * checks one after another, choosing the Windows or the Linux group in the middle. Most checks
 * wrap their work in step, which turns an exception into a row for that check so that the
 * following checks still run. The rows go through write, which stamps them with the context's
 * clock. The baseline checks are delegated to the shared Baselines object, and a check that has
 * nothing to measure returns without writing a row.
 */
#include "health_checks.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "check_names.h"
#include "compliance_support.h"
#include "forwarding_check.h"
#include "log_continuity.h"
#include "logging.h"
#include "ombrel_db.h"
#include "state_keys.h"
#include "time_format.h"

namespace ombrel {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t BYTES_PER_GB = 1073741824ULL;
constexpr std::uintmax_t MIN_FREE_GB = 5;
constexpr double BYTES_PER_MB = 1048576.0;
constexpr double MINUTES_PER_DAY = 1440.0;
constexpr double MAX_SIGNATURE_AGE_DAYS = 7.0;

const char* const SIGNATURE_AGE_QUERY = "Get-MpComputerStatus | Select-Object -ExpandProperty AntivirusSignatureAge";
const char* const PRINT_SERVICE_CHANNEL = "Microsoft-Windows-PrintService/Operational";
const char* const DRIVER_FRAMEWORKS_CHANNEL = "Microsoft-Windows-DriverFrameworks-UserMode/Operational";

// The precision is passed as an argument: 1.5 with 2 decimals gives "1.50". snprintf cuts a text
// longer than the buffer instead of overrunning it.
std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// An empty text, a sign, a decimal point or an inner space makes this false, so callers must trim
// first.
bool all_digits(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool contains(const std::string& text, const char* phrase) { return text.find(phrase) != std::string::npos; }

}  // namespace

std::uintmax_t available_space(const fs::path& folder) { return fs::space(folder).available; }

HealthChecks::HealthChecks(StepContext context, std::shared_ptr<Baselines> baselines, HealthCheckOptions options)
    : context_(std::move(context)), baselines_(std::move(baselines)), options_(std::move(options)) {
    // The clock is filled in before the fallback Baselines is built from context_, so both work
    // with a usable clock. Later code dereferences clock and baselines_ without a test and relies
    // on these defaults.
    if (!context_.clock)
        context_.clock = std::make_shared<SystemClock>();
    if (!options_.free_space)
        options_.free_space = available_space;
    if (!baselines_)
        baselines_ = std::make_shared<Baselines>(context_);
}

void HealthChecks::perform_system_checks() {
    // This outer handler catches what step does not: a failure in the vault check, in the baseline
    // calls, or in writing an error row. The checks after that point are then skipped for this
    // run, and their rows are not updated.
    try {
        check_vault_capacity();
        check_database_size();
        // Both branches write the time, anti-virus and guest rows under the same check names, so a
        // reader of those rows needs no knowledge of the platform. The audit and event log rows
        // differ between the branches.
        if (context_.platform == Platform::Windows) {
            check_logon_auditing();
            check_windows_time_service();
            check_defender_signatures();
            check_windows_guest();
            check_event_log_enabled(CHECK_PRINT_SERVICE_LOG, PRINT_SERVICE_CHANNEL,
                                    "Print Service Operational log is enabled.",
                                    "Print Service Operational log is DISABLED.");
            check_event_log_enabled(CHECK_EXTERNAL_MEDIA_LOG, DRIVER_FRAMEWORKS_CHANNEL,
                                    "DriverFrameworks Operational log is enabled.",
                                    "DriverFrameworks Operational log is DISABLED.");
        } else {
            check_linux_service(CHECK_AUDIT_SERVICE, "auditd", "Auditd service is running.",
                                "Auditd service is NOT running.");
            check_linux_time_sync();
            check_clamav();
            check_linux_guest();
        }
        baselines_->check_hardware_baseline();
        baselines_->check_policy_baseline();
        check_log_continuity();
        check_forwarding();
    } catch (const std::exception& e) {
        log_error(std::string("Error performing system checks: ") + e.what());
    } catch (...) {
        log_error("Error performing system checks: unknown error");
    }
}

void HealthChecks::write(const char* name, const char* status, const std::string& details) {
    update_health_check(context_.config.db_path, name, status, details, context_.clock->now());
}

void HealthChecks::step(const char* name, const ErrorRow& error_row, const std::function<void()>& body) {
    // The error text is kept and the row written after the handlers have ended. A write inside the
    // try block would have its own failure caught here, instead of reaching perform_system_checks.
    // If the body had already written its row before it threw, the error row is a second write
    // under the same name.
    std::string error;
    try {
        body();
        return;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown error";
    }
    write(name, error_row.status, error_row.with_error_text ? error_row.details + error : error_row.details);
}

// No handler of its own: a failure here ends the run.
void HealthChecks::check_vault_capacity() {
    const fs::path folder = fs::path(context_.config.vault_path).parent_path();
    // A missing folder leaves the row untouched, and the free space probe is not called for a path
    // it could not measure.
    if (!fs::exists(folder))
        return;
    // Integer division drops the fraction, so the limit is a full 5 GB: 5368709119 bytes give 4
    // and FAIL, one byte more gives 5 and PASS. The text shows the same rounded number that
    // decided.
    const std::uintmax_t free_gb = options_.free_space(folder) / BYTES_PER_GB;
    const std::string gb = std::to_string(free_gb);
    if (free_gb < MIN_FREE_GB)
        write(CHECK_VAULT_CAPACITY, STATUS_FAIL,
              "Critical: Low disk space. " + gb + "GB remaining. Minimum " + std::to_string(MIN_FREE_GB) +
                  "GB required.");
    else
        write(CHECK_VAULT_CAPACITY, STATUS_PASS, "Healthy. " + gb + "GB free space available.");
}

void HealthChecks::check_database_size() {
    step(CHECK_DATABASE_SIZE, {STATUS_WARNING, "Could not determine DB size: "}, [&] {
        const fs::path db = context_.config.db_path;
        if (!fs::exists(db))
            return;
        // The division is done in floating point to keep the fraction: 1572864 bytes become 1.50
        // MB. The size is reported for information, with no upper limit that would change the
        // status.
        const double size_mb = static_cast<double>(fs::file_size(db)) / BYTES_PER_MB;
        write(CHECK_DATABASE_SIZE, STATUS_PASS, "Current DB size: " + fixed(size_mb, 2) + " MB");
    });
}

void HealthChecks::check_logon_auditing() {
    step(CHECK_LOGON_AUDITING, {STATUS_FAIL, "Error: "}, [&] {
        const std::string out = run_for_output(*context_.runner, {"auditpol", "/get", "/category:Logon/Logoff"});
        if (contains(out, "Success and Failure"))
            write(CHECK_LOGON_AUDITING, STATUS_PASS, "Auditing enabled for Success and Failure.");
        else
            write(CHECK_LOGON_AUDITING, STATUS_WARNING, "Logon/Logoff auditing may not be fully enabled.");
    });
}

void HealthChecks::check_windows_time_service() {
    step(CHECK_TIME_SYNC, {STATUS_FAIL, "Error: "}, [&] {
        // The missing service manager is thrown as an error so that step writes it as a FAIL row
        // with its reason, rather than leaving an old PASS in place.
        if (!options_.service_status)
            throw ServiceStatusError("the service manager is not available");
        if (options_.service_status->current_state("W32Time") == ServiceRunState::Running)
            write(CHECK_TIME_SYNC, STATUS_PASS, "Windows Time Service is running.");
        else
            write(CHECK_TIME_SYNC, STATUS_FAIL, "Windows Time Service is NOT running.");
    });
}

void HealthChecks::check_defender_signatures() {
    step(CHECK_ANTI_VIRUS, {STATUS_FAIL, "Error: "}, [&] {
        const std::string age = trim(run_for_output(*context_.runner, {"powershell", "-Command", SIGNATURE_AGE_QUERY}));
        // Output that is no plain number, such as an error message or nothing at all, becomes a
        // warning here and does not reach the conversion below.
        if (!all_digits(age)) {
            write(CHECK_ANTI_VIRUS, STATUS_WARNING, "Could not determine signature age.");
            return;
        }
        const double age_days = std::strtod(age.c_str(), nullptr) / MINUTES_PER_DAY;
        const std::string days = fixed(age_days, 1);
        if (age_days > MAX_SIGNATURE_AGE_DAYS)
            write(CHECK_ANTI_VIRUS, STATUS_WARNING, "Defender definitions are " + days + " days old.");
        else
            write(CHECK_ANTI_VIRUS, STATUS_PASS, "Defender definitions are current (" + days + " days old).");
    });
}

void HealthChecks::check_windows_guest() {
    step(CHECK_GUEST_USER, {STATUS_FAIL, "Error: "}, [&] {
        // As in the time check, throwing makes the missing account source visible as a FAIL row.
        if (!context_.windows_accounts)
            throw AccountError("the account database is not available");
        // Stays false when no account has the name, so a host without a Guest account passes.
        bool active = false;
        for (const auto& user : context_.windows_accounts->enum_users(1)) {
            if (to_lower_ascii(user.name) != "guest")
                continue;
            // The flag marks a disabled account, so a clear bit means enabled. The names are
            // compared in lower case because Windows account names ignore case.
            active = (user.flags & UF_ACCOUNTDISABLE) == 0;
            break;
        }
        if (active)
            write(CHECK_GUEST_USER, STATUS_FAIL, "Guest account is ENABLED.");
        else
            write(CHECK_GUEST_USER, STATUS_PASS, "Guest account is disabled.");
    });
}

void HealthChecks::check_event_log_enabled(const char* name, const char* channel, const char* pass_details,
                                           const char* fail_details) {
    step(name, {STATUS_FAIL, "Error: "}, [&] {
        const std::string out = run_for_output(*context_.runner, {"wevtutil", "gl", channel});
        // The output is lowered first, so the match does not depend on how the tool writes
        // "Enabled: True". Output without that phrase gives FAIL.
        if (contains(to_lower_ascii(out), "enabled: true"))
            write(name, STATUS_PASS, pass_details);
        else
            write(name, STATUS_FAIL, fail_details);
    });
}

void HealthChecks::check_linux_service(const char* name, const char* unit, const char* pass_details,
                                       const char* fail_details) {
    // The error row repeats fail_details without the error's text, so a systemctl that cannot be
    // started and a unit that is not active leave the same row. systemctl is-active exits with
    // zero for an active unit, which is what run_succeeds tests.
    step(name, {STATUS_FAIL, fail_details, false}, [&] {
        if (run_succeeds(*context_.runner, {"systemctl", "is-active", unit}))
            write(name, STATUS_PASS, pass_details);
        else
            write(name, STATUS_FAIL, fail_details);
    });
}

void HealthChecks::check_linux_time_sync() {
    const char* const not_running = "Time sync service is NOT running.";
    step(CHECK_TIME_SYNC, {STATUS_FAIL, not_running, false}, [&] {
        // Distributions name the chrony unit differently, so both names are tried. The second
        // query runs only after the first has returned false; an exception from the first goes
        // straight to the error row.
        if (run_succeeds(*context_.runner, {"systemctl", "is-active", "chronyd"}))
            write(CHECK_TIME_SYNC, STATUS_PASS, "Chronyd is running.");
        else if (run_succeeds(*context_.runner, {"systemctl", "is-active", "chrony"}))
            write(CHECK_TIME_SYNC, STATUS_PASS, "Chrony is running.");
        else
            write(CHECK_TIME_SYNC, STATUS_FAIL, not_running);
    });
}

void HealthChecks::check_clamav() {
    const char* const not_found = "ClamAV not found.";
    // Shows only that the scanner can be run, not how old its definitions are. An exception ends
    // in the same warning as a failed command.
    step(CHECK_ANTI_VIRUS, {STATUS_WARNING, not_found, false}, [&] {
        if (run_succeeds(*context_.runner, {"clamscan", "--version"}))
            write(CHECK_ANTI_VIRUS, STATUS_PASS, "ClamAV is installed.");
        else
            write(CHECK_ANTI_VIRUS, STATUS_WARNING, not_found);
    });
}

// An unreadable password file, and any other failure of this step, leaves
// the row as it was.
void HealthChecks::check_linux_guest() {
    try {
        std::error_code ec;
        // The error_code form returns false for a path that cannot be examined, where the other
        // form would throw. That leads to the quiet return below.
        if (!fs::is_regular_file(options_.passwd_path, ec))
            return;
        std::ifstream in(options_.passwd_path, std::ios::binary);
        if (!in)
            return;
        std::ostringstream text;
        text << in.rdbuf();
        // A read error may have left only part of the text, and judging that part could give a
        // false "No guest user found".
        if (in.bad())
            return;
        if (contains(text.str(), "guest"))
            write(CHECK_GUEST_USER, STATUS_WARNING, "Guest user found in /etc/passwd.");
        else
            write(CHECK_GUEST_USER, STATUS_PASS, "No guest user found.");
    } catch (const std::exception&) {}
}

void HealthChecks::check_log_continuity() {
    step(CHECK_LOG_CONTINUITY, {STATUS_FAIL, "Error checking continuity: "}, [&] {
        // Each platform keeps its reading position under its own key. A missing or empty bookmark
        // means that no collection has got that far, so an empty ledger must not be shown as a day
        // without gaps.
        const char* key = context_.platform == Platform::Windows ? SECURITY_BOOKMARK_KEY : AUDIT_BOOKMARK_KEY;
        const auto bookmark = get_state(context_.config.db_path, key);
        if (!bookmark || bookmark->empty()) {
            write(CHECK_LOG_CONTINUITY, STATUS_WARNING, "No events processed yet.");
            return;
        }
        // Continuity is what the ledger saw in the last 24 hours.
        const TimePoint now = context_.clock->now();
        // Both ends of the window come from one clock reading, so they lie exactly 24 hours apart.
        const auto verdict = continuity_verdict(ledger_entries(
            context_.config.db_path, format_local_datetime(now - std::chrono::hours(24)), format_local_datetime(now)));
        write(CHECK_LOG_CONTINUITY, verdict.status, verdict.details);
    });
}

// Only where forwarding is set up. The ledger entry is kept open while the
// destination stays unreachable and closed once it answers again.
void HealthChecks::check_forwarding() {
    step(CHECK_FORWARDING, {STATUS_WARNING, "Error checking forwarding: "}, [&] {
        const auto inputs = read_forwarding_inputs(context_.config.db_path, options_.forwarding_settings_path,
                                                   options_.forwarding_state_dir);
        // Without forwarding settings neither the row nor the ledger is touched, so an entry left
        // open by an earlier setup is not closed here.
        if (!inputs)
            return;
        const ForwardingVerdict verdict = forwarding_verdict(*inputs, context_.clock->now());
        // The row is written before the ledger. If record_ledger then throws, step writes the
        // error warning under the same check name.
        write(CHECK_FORWARDING, verdict.status, verdict.details);
        LedgerWrite ledger;
        // Each run that gets here sends exactly one of the two requests. The close is identified
        // by kind and destination, so it must use the same pair that forwarding_verdict put into
        // the entry.
        if (verdict.stalled)
            ledger.ongoing.push_back(*verdict.stalled);
        else
            ledger.close.emplace_back(GAP_FORWARDING_STALLED, inputs->destination);
        record_ledger(context_.config.db_path, ledger);
    });
}

}  // namespace ombrel
