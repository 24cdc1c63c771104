// A host for the compliance tests: a real store in a temporary folder, a
// recording command runner, fake Windows accounts and service manager, a
// password file and a settable free-space figure, and the service log in a
// file the test can read.
#pragma once

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "baselines.h"
#include "captured_log.h"
#include "health_checks.h"
#include "logging.h"
#include "ombrel_db.h"
#include "recording_runner.h"
#include "remediation.h"
#include "test_support.h"

namespace ombrel::test {

// Stands in for the Windows account queries. A test fills users or sets error before the checks
// run and afterwards reads levels to see how often and at which level the accounts were asked for.
// The group query answers with an empty list and the current user is unknown.
class FakeWindowsAccounts final : public WindowsAccounts {
public:
    std::vector<WindowsUser> users;
    std::optional<std::string> error;  // enum_users throws AccountError with it
    std::vector<int> levels;           // the levels enum_users was called with

    std::vector<WindowsUser> enum_users(int level) override {
        // Recorded before the throw, so a call that fails is counted as well.
        levels.push_back(level);
        if (error)
            throw AccountError(*error);
        return users;
    }
    std::vector<std::string> local_groups(const std::string&) override { return {}; }
    std::optional<std::string> current_user() override { return std::nullopt; }
};

// Service manager whose answer is the state field, Running unless a test changes it, so the
// Windows time check passes by default. A set error wins over the state.
class FakeServiceStatus final : public ServiceStatusQuery {
public:
    ServiceRunState state = ServiceRunState::Running;
    std::optional<std::string> error;  // current_state throws ServiceStatusError with it
    std::vector<std::string> asked;

    ServiceRunState current_state(const std::string& service_name) override {
        // The name is kept even when the query then fails, which lets a test check the asked
        // service in both cases.
        asked.push_back(service_name);
        if (error)
            throw ServiceStatusError(*error);
        return state;
    }
};

inline constexpr std::uintmax_t GIB = 1073741824ULL;

// One row of system_health as (status, details).
using RowView = std::pair<std::string, std::string>;

// Holds everything one test needs. The usual order is: construct, script the tools, change fields
// or files, call health_checks().perform_system_checks(), then read row(), rows() or logged().
// Each host has its own folder and store, so table-driven tests build a new one per case.
class ComplianceHost {
public:
    explicit ComplianceHost(Platform platform) {
        context.platform = platform;
        context.config.data_dir = dir.str("data");
        context.config.db_path = dir.str("data/ombrel_audit.db");
        context.config.vault_path = dir.str("data/Vault");
        context.config.log_dir = dir.str("logs");
        context.runner = runner;
        // Frozen at the real time of construction, so times that tests derive from the system
        // clock stay close to the time the checks see.
        context.clock = std::make_shared<FixedClock>(std::chrono::system_clock::now());
        context.windows_accounts = accounts;
        init_db(context.config.db_path);
        // Neither line contains the text "guest", so the Linux guest check passes until a test
        // overwrites this file.
        write_file(passwd_path(), "root:x:0:0:root:/root:/bin/bash\nalice:x:1000:1000:Alice:/home/alice:/bin/bash\n");
    }

    std::string db() const { return context.config.db_path; }
    std::string passwd_path() const { return dir.str("passwd"); }
    // The forwarder's files of this host (none unless a test writes them).
    std::string forwarding_settings_path() const { return dir.str("forwarding.conf"); }
    std::string forwarding_state_dir() const { return dir.str("forward-state"); }
    std::string log_text() const { return log.text(); }
    bool logged(const std::string& text) const { return log_text().find(text) != std::string::npos; }

    std::shared_ptr<Baselines> baselines() { return std::make_shared<Baselines>(context); }

    // Builds a new object from the context as it stands, so changes to paths or to the clock
    // belong before this call. What one run leaves for the next is in the store, not in this
    // object.
    HealthChecks health_checks() {
        HealthCheckOptions options;
        options.passwd_path = passwd_path();
        // The lambda captures the host and reads its fields only when the check runs. A test may
        // therefore change free_bytes after this call, but the returned object must not outlive
        // the host.
        options.free_space = [this](const fs::path&) -> std::uintmax_t {
            if (free_space_error)
                throw std::runtime_error(*free_space_error);
            return free_bytes;
        };
        options.service_status = service_status;
        options.forwarding_settings_path = forwarding_settings_path();
        options.forwarding_state_dir = forwarding_state_dir();
        return HealthChecks(context, baselines(), std::move(options));
    }

    Remediation remediation() { return Remediation(context, baselines()); }

    // Keyed by check name, so the order of writing is lost here; a test of that order has to read
    // get_health_checks itself.
    std::map<std::string, RowView> rows() const {
        std::map<std::string, RowView> out;
        for (auto& row : get_health_checks(db()))
            out[row.check_name] = {row.status, row.details};
        return out;
    }
    // An empty result means that no run has written the row, which the tests keep apart from an
    // old row left in place.
    std::optional<RowView> row(const std::string& name) const {
        const auto all = rows();
        const auto it = all.find(name);
        if (it == all.end())
            return std::nullopt;
        return it->second;
    }
    std::optional<std::string> state(const std::string& key) const { return get_state(db(), key); }

    // Answers for every tool the checks and inventories start, all healthy.
    void script_healthy_linux() {
        // Tests call this first and then script one command again, counting on the later answer.
        // Plain "chrony" has no answer because an active chronyd ends the search before it is
        // asked.
        runner->answer({"systemctl", "is-active", "auditd"}, 0, "active\n")
            .answer({"systemctl", "is-active", "chronyd"}, 0, "active\n")
            .answer({"clamscan", "--version"}, 0, "ClamAV 1.0.7\n")
            .answer({"lsusb"}, 0, "Bus 001 Device 002: ID 8087:0024 Intel Corp. Hub\n")
            .answer({"lsblk", "-d", "-o", "MODEL,SERIAL"}, 0, "MODEL SERIAL\nSamsung SSD 870 S6PNNX0R\n")
            .answer({"auditctl", "-l"}, 0, "-w /etc/passwd -p wa -k identity\n");
    }
    void script_healthy_windows() {
        runner->answer({"auditpol", "/get", "/category:Logon/Logoff"}, 0, "  Logon    Success and Failure\r\n")
            .answer({"powershell", "-Command",
                     "Get-MpComputerStatus | Select-Object -ExpandProperty AntivirusSignatureAge"},
                    0, "120\r\n")
            .answer({"wevtutil", "gl", "Microsoft-Windows-PrintService/Operational"}, 0, "enabled: true\r\n")
            .answer({"wevtutil", "gl", "Microsoft-Windows-DriverFrameworks-UserMode/Operational"}, 0,
                    "enabled: true\r\n")
            .answer({"auditpol", "/get", "/category:*", "/r"}, 0,
                    "Machine Name,Policy Target,Subcategory,Subcategory GUID,Inclusion Setting,Exclusion Setting\r\n"
                    "HOST,System,Logon,{0CCE9215-69AE-11D9-BED3-505054503030},Success and Failure,\r\n")
            .fallback(CommandResult{0, "", ""});  // the device queries answer with nothing
    }

    // Declared first and so destroyed last: the folder outlives the members below it. The context
    // comes last because the constructor fills it from the others.
    TempDir dir;
    CapturedLog log;
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
    std::shared_ptr<FakeWindowsAccounts> accounts = std::make_shared<FakeWindowsAccounts>();
    std::shared_ptr<FakeServiceStatus> service_status = std::make_shared<FakeServiceStatus>();
    // Far above the 5 GB minimum, so the capacity check passes unless a test lowers it.
    std::uintmax_t free_bytes = 100 * GIB;
    std::optional<std::string> free_space_error;
    StepContext context;
};

}  // namespace ombrel::test
