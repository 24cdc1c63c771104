/*
 * Looks up a check's name in a fixed table for the platform and runs the commands found there in
 * order. apply_fix then handles the two baseline checks, which have no commands in the tables and
 * are fixed by updating the stored baseline. Exceptions end in the log and do not reach the
 * caller.
 */
#include "remediation.h"

#include "check_names.h"
#include "compliance_support.h"
#include "logging.h"
#include "ombrel_db.h"

namespace ombrel {

namespace {

struct FixRow {
    const char* check_name;
    std::vector<FixCommand> commands;
};

const std::vector<FixRow>& windows_fixes() {
    static const std::vector<FixRow> rows = {
        {CHECK_LOGON_AUDITING,
         {{{"auditpol", "/set", "/category:Logon/Logoff", "/success:enable", "/failure:enable"}}}},
        {CHECK_TIME_SYNC, {{{"sc", "config", "W32Time", "start=", "auto"}}, {{"net", "start", "W32Time"}}}},
        {CHECK_ANTI_VIRUS, {{{"powershell", "-Command", "Update-MpSignature"}}}},
        {CHECK_GUEST_USER, {{{"net", "user", "Guest", "/active:no"}}}},
        {CHECK_PRINT_SERVICE_LOG, {{{"wevtutil", "sl", "Microsoft-Windows-PrintService/Operational", "/e:true"}}}},
        {CHECK_EXTERNAL_MEDIA_LOG,
         {{{"wevtutil", "sl", "Microsoft-Windows-DriverFrameworks-UserMode/Operational", "/e:true"}}}},
    };
    return rows;
}

const std::vector<FixRow>& linux_fixes() {
    static const std::vector<FixRow> rows = {
        {CHECK_TIME_SYNC,
         {{{"systemctl", "enable", "--now", "chronyd"}}, {{"systemctl", "enable", "--now", "chrony"}, true}}},
        {CHECK_ANTI_VIRUS, {{{"freshclam"}}}},
        {CHECK_AUDIT_SERVICE, {{{"systemctl", "enable", "--now", "auditd"}}}},
    };
    return rows;
}

}  // namespace

std::vector<FixCommand> fix_commands(Platform platform, const std::string& check_name) {
    for (const auto& row : platform == Platform::Windows ? windows_fixes() : linux_fixes())
        if (check_name == row.check_name)
            return row.commands;
    // An empty list is a normal result: the baseline checks rely on it to pass the command loop
    // without running anything.
    return {};
}

Remediation::Remediation(StepContext context, std::shared_ptr<Baselines> baselines)
    : context_(std::move(context)), baselines_(std::move(baselines)) {
    if (!baselines_)
        baselines_ = std::make_shared<Baselines>(context_);
}

void Remediation::apply_fix(const std::string& check_name) {
    try {
        bool previous_failed = false;
        for (const auto& command : fix_commands(context_.platform, check_name)) {
            // If enabling chronyd exits with 0, previous_failed is false and the chrony fallback
            // is skipped; with 1 it runs. A skipped command leaves previous_failed as it was.
            if (command.fallback && !previous_failed)
                continue;
            Command run;
            run.argv = command.argv;
            run.timeout = FIX_COMMAND_TIMEOUT;
            previous_failed = context_.runner->run(run).exit_code != 0;
        }
        if (check_name == CHECK_HARDWARE_BASELINE) {
            baselines_->update_hardware_baseline();
        } else if (check_name == CHECK_POLICY_BASELINE) {
            // Accepts the present policy as the new baseline, so later comparisons start from it.
            set_state(context_.config.db_path, POLICY_BASELINE_KEY, to_json_list(baselines_->get_current_policy()));
        }
        log_info("Applied fix for " + check_name);
    } catch (const std::exception& e) {
        log_error("Failed to apply fix for " + check_name + ": " + e.what());
    } catch (...) {
        log_error("Failed to apply fix for " + check_name + ": unknown error");
    }
}

}  // namespace ombrel
