// The sandbox collector rotating into its vault: a forced rotation asked for
// through the store, and the daily rotation after a change of date. The
// stub `service` stands in for the audit daemon: it notes how many of the
// log's events the store already holds, then rotates the log.
#include <chrono>
#include <gtest/gtest.h>
#include <regex>

#include "ombrel_db.h"
#include "platform/process.h"
#include "service_sandbox.h"
#include "time_format.h"

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;

class VaultE2E : public ::testing::Test {
protected:
    VaultE2E() {
        const std::string audit = sb.path("/var/log/audit").string();
        sb.stub("service",
                "if [ \"$1 $2\" = \"auditd rotate\" ]; then\n"
                "  sqlite3 -batch -noheader '" +
                    sb.db_path().string() +
                    "' \"SELECT count(*) FROM audit_events WHERE details LIKE '%e2e-vault-user%'\" > '" +
                    events_at_rotation().string() +
                    "'\n"
                    "  mv '" +
                    audit + "/audit.log' '" + audit +
                    "/audit.log.1'\n"
                    "fi\n");
        const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        audit_content = "type=USER_LOGIN msg=audit(" + std::to_string(now) +
                        ".250:4711): pid=4242 uid=0 auid=1000 ses=3 msg='op=login acct=\"e2e-vault-user\" "
                        "exe=\"/usr/sbin/sshd\" hostname=? addr=10.0.0.5 terminal=ssh res=success'\n";
        write_file(sb.path("/var/log/audit/audit.log"), audit_content);
        init_db(sb.db_path().string());
    }

    // The recorded calls of one stub that begin with `start` (other steps of
    // the collector may run the same tools for their own ends).
    std::vector<std::string> calls_starting(const std::string& tool, const std::string& start) const {
        std::vector<std::string> out;
        for (const auto& call : sb.calls(tool))
            if (call.rfind(start, 0) == 0)
                out.push_back(call);
        return out;
    }

    fs::path events_at_rotation() const { return sb.root() / "events_at_rotation"; }
    std::optional<std::string> state(const std::string& key) const { return get_state(sb.db_path().string(), key); }

    std::vector<fs::path> vault_files() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(sb.vault_dir()))
            out.push_back(e.path());
        return out;
    }

    // The saved audit log: one file named "<stamp>_audit.log" holding what
    // the live log held, with its row carrying the hash sha256sum gives.
    void expect_saved_audit_log() {
        const auto files = vault_files();
        ASSERT_EQ(files.size(), 1u);
        const std::string name = files[0].filename().string();
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{8}_\d{6}_audit\.log)"))) << name;
        EXPECT_EQ(read_file(files[0]), audit_content);
        EXPECT_FALSE(fs::exists(sb.path("/var/log/audit/audit.log.1")));

        const std::string hash = make_system_runner()->run(Command{{"sha256sum", files[0].string()}}).out.substr(0, 64);
        bool found = false;
        for (auto& row : get_health_checks(sb.db_path().string())) {
            if (row.check_name != "Vault: " + name)
                continue;
            found = true;
            EXPECT_EQ(row.status, "ARCHIVED");
            EXPECT_EQ(row.details, "Hash: " + hash);
        }
        EXPECT_TRUE(found) << "no row for " << name;
        EXPECT_TRUE(sb.wait_for_log("Rotated to " + name + " with hash " + hash, 5s));
        EXPECT_EQ(calls_starting("service", "service auditd"), std::vector<std::string>{"service auditd rotate"});
        // The rotation's own collection stored the log's event before the
        // file moved: nothing else had collected yet.
        EXPECT_EQ(read_file(events_at_rotation()), "1\n");
    }

    ServiceSandbox sb;
    std::string audit_content;
};

TEST_F(VaultE2E, ForcedRotationIsTakenInTheFirstCycleCollectedSavedAndHashed) {
    set_state(sb.db_path().string(), "force_rotation_request", "true");
    sb.start();

    ASSERT_TRUE(wait_until([&] { return state("force_rotation_request") == "false"; }, 30s)) << sb.log_text();
    expect_saved_audit_log();
    EXPECT_TRUE(sb.wait_for_log("Force rotation requested by user.", 1s));
    // The forced rotation leaves the schedule alone: the first check of the
    // cycle only stores the time of a first start.
    ASSERT_TRUE(wait_until([&] { return state("last_rotation_timestamp").has_value(); }, 10s));
    EXPECT_EQ(sb.log_text().find("Scheduled log rotation triggered."), std::string::npos);

    // Start-up protection ran against the sandbox: the watch and the group
    // through the stubs, the modes through the real chmod.
    EXPECT_EQ(calls_starting("auditctl", "auditctl -w"),
              std::vector<std::string>{"auditctl -w " + sb.vault_dir().string() + " -p wa -k vault_watch"});
    EXPECT_EQ(sb.calls("groupadd"), std::vector<std::string>{"groupadd auditors"});
    EXPECT_EQ(fs::status(sb.vault_dir()).permissions(), fs::perms(02770));
    EXPECT_EQ(fs::status(sb.data_dir()).permissions(), fs::perms(02770));

    EXPECT_EQ(sb.stop(), 0);
}

TEST_F(VaultE2E, DailyRotationComesAtTheFirstCycleOfANewDate) {
    const TimePoint yesterday = std::chrono::system_clock::now() - 24h;
    set_state(sb.db_path().string(), "last_rotation_timestamp", format_local(yesterday, "%Y-%m-%d 12:00:00"));
    sb.start();

    ASSERT_TRUE(sb.wait_for_log("Scheduled log rotation triggered.", 30s)) << sb.log_text();
    const std::string today = format_local(std::chrono::system_clock::now(), "%Y-%m-%d");
    ASSERT_TRUE(wait_until([&] { return state("last_rotation_timestamp").value_or("").rfind(today, 0) == 0; }, 10s));
    expect_saved_audit_log();
    EXPECT_EQ(sb.stop(), 0);
    // Once a day: later cycles of the same date did not rotate again.
    EXPECT_EQ(calls_starting("service", "service auditd").size(), 1u);
}

}  // namespace
}  // namespace ombrel::test
