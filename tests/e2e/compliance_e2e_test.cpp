// The real collector of the sandbox build with stub OS tools: the Linux
// health rows appear, a device change fails the hardware row, and a fix
// request from the console turns it back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>

#include "ombrel_db.h"
#include "service_sandbox.h"

namespace ombrel::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using RowView = std::pair<std::string, std::string>;

constexpr auto CYCLE_WAIT = std::chrono::seconds(40);

// The check rows (vault rows left out), or none while the store is not ready.
std::map<std::string, RowView> check_rows(const fs::path& db) {
    std::map<std::string, RowView> out;
    try {
        for (auto& row : get_health_checks(db.string()))
            if (row.check_name.rfind("Vault:", 0) != 0)
                out[row.check_name] = {row.status, row.details};
    } catch (const DbError&) {}
    return out;
}

std::optional<std::string> state_of(const fs::path& db, const std::string& key) {
    try {
        return get_state(db.string(), key);
    } catch (const DbError&) {
        return std::nullopt;
    }
}

TEST(ComplianceEndToEnd, HealthRowsDeviceChangeAndHardwareFix) {
    if (test::sandbox_root().empty())
        GTEST_SKIP() << "this build has no sandbox root";
    ServiceSandbox sandbox;
    const fs::path usb = sandbox.stub_compliance_tools();
    sandbox.start();

    const fs::path db = sandbox.db_path();
    // The nine compliance rows and the evidence seal's.
    ASSERT_TRUE(wait_until([&] { return check_rows(db).size() == 10; }, CYCLE_WAIT)) << sandbox.log_text();
    auto rows = check_rows(db);
    EXPECT_EQ(rows["System Integrity: Audit Service"], RowView("PASS", "Auditd service is running."));
    EXPECT_EQ(rows["System Integrity: Time Sync"], RowView("PASS", "Chrony is running."));
    EXPECT_EQ(rows["System Integrity: Anti-Virus"], RowView("PASS", "ClamAV is installed."));
    EXPECT_EQ(rows["Account Management: Guest User"], RowView("PASS", "No guest user found."));
    EXPECT_EQ(rows["Hardware: Peripheral Baseline"], RowView("PASS", "Hardware matches baseline (3 devices)."));
    EXPECT_EQ(rows["Configuration: Audit Policy Baseline"], RowView("PASS", "Audit policy matches baseline."));
    EXPECT_THAT(rows["Storage: Database Size"].second, HasSubstr("Current DB size: "));
    EXPECT_THAT(rows["Storage: Vault Capacity"].second, HasSubstr("GB"));
    EXPECT_TRUE(rows.count("System Integrity: Log Continuity"));
    EXPECT_EQ(rows["System Integrity: Evidence Seal"].first, "PASS");
    EXPECT_THAT(sandbox.calls("systemctl"), Contains("systemctl is-active chronyd"));
    EXPECT_THAT(sandbox.calls("clamscan"), Contains("clamscan --version"));

    // The stick is pulled.
    write_file(usb, "Bus 001 Device 001: ID 1d6b:0002 Linux Foundation 2.0 root hub\n");
    const RowView failed{"FAIL", "Missing: 1 devices. Review in 'System Changes' tab."};
    ASSERT_TRUE(wait_until([&] { return check_rows(db)["Hardware: Peripheral Baseline"] == failed; }, CYCLE_WAIT))
        << sandbox.log_text();

    // The auditor accepts the present devices through the fix.
    set_state(db.string(), "fix_request", "Hardware: Peripheral Baseline");
    const RowView fixed{"PASS", "Hardware matches baseline (2 devices)."};
    ASSERT_TRUE(wait_until(
        [&] {
            return state_of(db, "fix_request") == "false" && check_rows(db)["Hardware: Peripheral Baseline"] == fixed;
        },
        CYCLE_WAIT))
        << sandbox.log_text();
    EXPECT_THAT(state_of(db, "hardware_baseline").value_or(""), HasSubstr("root hub"));
    EXPECT_THAT(state_of(db, "hardware_baseline").value_or(""), ::testing::Not(HasSubstr("SanDisk")));

    EXPECT_EQ(sandbox.stop(), 0);
    const std::string log = sandbox.log_text();
    EXPECT_THAT(log, HasSubstr("INFO Processing fix request for: Hardware: Peripheral Baseline"));
    EXPECT_THAT(log, HasSubstr("INFO Applied fix for Hardware: Peripheral Baseline"));
}

}  // namespace
}  // namespace ombrel::test
