/*
 * Pins down how apply_fix turns a check name into commands, a log line and stored state, and how
 * the service's pollers reach it through keys in the state store. A test builds a ComplianceHost,
 * scripts the answers of its runner, acts, then reads back the recorded calls, the log and the
 * database. Answers must be scripted before the step that runs the command, and a later answer for
 * the same arguments replaces the earlier one. The ApplyFix tests call the remediation directly,
 * while the CompliancePollers tests drive the audit service over the same host.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audit_service.h"
#include "check_names.h"
#include "compliance_support.h"
#include "compliance_test_host.h"

namespace ombrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Argv = RecordingRunner::Argv;
using Calls = std::vector<Argv>;

// One row of the fix table: applying the name on the platform must run these commands and no
// others.
struct FixCase {
    Platform platform;
    std::string name;
    // Compared whole and in order, so an extra, missing or swapped command fails the case. Empty
    // means the fix must run nothing.
    Calls commands;
};

// The parentheses matter: without them the name would be appended to the Linux prefix alone, and
// all Windows cases would share one label.
std::string label(const FixCase& c) { return (c.platform == Platform::Windows ? "Windows: " : "Linux: ") + c.name; }

TEST(ApplyFix, EachNameRunsExactlyItsCommands) {
    const Platform W = Platform::Windows, L = Platform::Linux;
    // The rows with an empty list cover names without a command on that platform and names that
    // differ from a known one only in case or by a trailing space. Matching is therefore exact:
    // "system integrity: time sync" runs nothing on Windows, although CHECK_TIME_SYNC runs two
    // commands there.
    for (const auto& c : std::vector<FixCase>{
             {W,
              CHECK_LOGON_AUDITING,
              {{"auditpol", "/set", "/category:Logon/Logoff", "/success:enable", "/failure:enable"}}},
             {W, CHECK_TIME_SYNC, {{"sc", "config", "W32Time", "start=", "auto"}, {"net", "start", "W32Time"}}},
             {W, CHECK_ANTI_VIRUS, {{"powershell", "-Command", "Update-MpSignature"}}},
             {W, CHECK_GUEST_USER, {{"net", "user", "Guest", "/active:no"}}},
             {W,
              CHECK_PRINT_SERVICE_LOG,
              {{"wevtutil", "sl", "Microsoft-Windows-PrintService/Operational", "/e:true"}}},
             {W,
              CHECK_EXTERNAL_MEDIA_LOG,
              {{"wevtutil", "sl", "Microsoft-Windows-DriverFrameworks-UserMode/Operational", "/e:true"}}},
             {W, CHECK_AUDIT_SERVICE, {}},
             {L, CHECK_TIME_SYNC, {{"systemctl", "enable", "--now", "chronyd"}}},
             {L, CHECK_ANTI_VIRUS, {{"freshclam"}}},
             {L, CHECK_AUDIT_SERVICE, {{"systemctl", "enable", "--now", "auditd"}}},
             {L, CHECK_GUEST_USER, {}},
             {L, CHECK_LOGON_AUDITING, {}},
             {W, CHECK_VAULT_CAPACITY, {}},
             {L, CHECK_DATABASE_SIZE, {}},
             {L, CHECK_LOG_CONTINUITY, {}},
             {W, "system integrity: time sync", {}},
             {L, "SYSTEM INTEGRITY: AUDIT SERVICE", {}},
             {L, "System Integrity: Time Sync ", {}},
             {W, "No such check", {}},
         }) {
        SCOPED_TRACE(label(c));
        ComplianceHost host(c.platform);
        // Commands succeed unless scripted otherwise, so the Linux time sync row stops after
        // chronyd and never reaches its second choice.
        host.runner->fallback(CommandResult{0, "", ""});
        host.remediation().apply_fix(c.name);
        EXPECT_EQ(host.runner->calls(), c.commands);
        // Each recorded command must carry the fix timeout; for rows without commands the loop has
        // nothing to check.
        for (const auto& command : host.runner->commands())
            EXPECT_EQ(command.timeout, FIX_COMMAND_TIMEOUT);
        // The success line appears even when no command ran. The newline in the pattern ends the
        // name, so the case with a trailing space must be logged with that space.
        EXPECT_TRUE(host.logged("INFO Applied fix for " + c.name + "\n"));
        EXPECT_THAT(host.rows(), IsEmpty()) << "a fix writes no health row";
    }
}

TEST(ApplyFix, LinuxTimeSyncEnablesChronyOnlyWhenChronydFails) {
    const Argv chronyd = {"systemctl", "enable", "--now", "chronyd"};
    const Argv chrony = {"systemctl", "enable", "--now", "chrony"};
    // Any nonzero status of the chronyd command, 1 as well as 5, leads on to chrony; status 0 ends
    // the fix after one command.
    for (const auto& [chronyd_exit, expected] : std::vector<std::pair<int, Calls>>{
             {0, {chronyd}},
             {1, {chronyd, chrony}},
             {5, {chronyd, chrony}},
         }) {
        ComplianceHost host(Platform::Linux);
        // The chrony command fails too, which shows that even the last command's status does not
        // stop the success line.
        host.runner->answer(chronyd, chronyd_exit).answer(chrony, 1);
        host.remediation().apply_fix(CHECK_TIME_SYNC);
        EXPECT_EQ(host.runner->calls(), expected);
        EXPECT_TRUE(host.logged("Applied fix for System Integrity: Time Sync")) << "exit statuses are ignored";
    }
}

// Separates two kinds of failure: a command that ran and returned a nonzero status, and one that
// raised an error instead of returning a result.
TEST(ApplyFix, ExitStatusesAreIgnoredButACommandThatCannotStartEndsTheFix) {
    const Argv sc = {"sc", "config", "W32Time", "start=", "auto"};
    const Argv net = {"net", "start", "W32Time"};
    {
        ComplianceHost host(Platform::Windows);
        // Both commands fail by status, yet net still runs after sc and the fix counts as applied.
        host.runner->answer(sc, 1060).answer(net, 2);
        host.remediation().apply_fix(CHECK_TIME_SYNC);
        EXPECT_EQ(host.runner->calls(), (Calls{sc, net}));
        EXPECT_TRUE(host.logged("INFO Applied fix for System Integrity: Time Sync"));
    }
    {
        ComplianceHost host(Platform::Windows);
        // The error raised by sc leaves the fix before net is tried, and its text ends up in the
        // log line.
        host.runner->raise(sc, ProcessError("sc: The system cannot find the file specified."));
        host.remediation().apply_fix(CHECK_TIME_SYNC);
        EXPECT_EQ(host.runner->calls(), (Calls{sc}));
        EXPECT_TRUE(
            host.logged("ERROR Failed to apply fix for System Integrity: Time Sync: sc: The system cannot "
                        "find the file specified."));
        // The failure line contains "apply fix for", not "Applied fix for", so this search cannot
        // match it by accident.
        EXPECT_FALSE(host.logged("Applied fix for"));
    }
    {
        ComplianceHost host(Platform::Linux);
        // A timeout is reported with the same failure line as a command that cannot start.
        host.runner->raise({"freshclam"}, ProcessTimeout("freshclam: timed out after 1800 s"));
        host.remediation().apply_fix(CHECK_ANTI_VIRUS);
        EXPECT_TRUE(host.logged("Failed to apply fix for System Integrity: Anti-Virus: freshclam: timed out"));
    }
}

TEST(ApplyFix, HardwareFixMakesThePresentDevicesTheBaselineAndWritesTheRow) {
    ComplianceHost host(Platform::Linux);
    // The lsblk output is a bare header and adds no device, so the counts below come from lsusb
    // alone.
    host.runner->answer({"lsusb"}, 0, "Bus 001 Device 001: hub\n")
        .answer({"lsblk", "-d", "-o", "MODEL,SERIAL"}, 0, "MODEL SERIAL\n");
    // The first check has no stored baseline and takes the one device present as the baseline; the
    // second check then sees a device too many and fails.
    host.baselines()->check_hardware_baseline();
    host.runner->answer({"lsusb"}, 0, "Bus 001 Device 001: hub\nBus 001 Device 007: stick\n");
    host.baselines()->check_hardware_baseline();
    ASSERT_EQ(host.row(CHECK_HARDWARE_BASELINE)->first, "FAIL");

    host.remediation().apply_fix(CHECK_HARDWARE_BASELINE);
    // The baseline is stored as a JSON array whose entries carry their source as a prefix, here
    // with both USB devices.
    EXPECT_EQ(host.state(HARDWARE_BASELINE_KEY),
              "[\"USB: Bus 001 Device 001: hub\",\"USB: Bus 001 Device 007: stick\"]");
    // The fix itself renews the row; no check is called between apply_fix and this line.
    EXPECT_EQ(host.row(CHECK_HARDWARE_BASELINE), RowView("PASS", "Hardware matches baseline (2 devices)."));
    EXPECT_TRUE(host.logged("Applied fix for Hardware: Peripheral Baseline"));
}

TEST(ApplyFix, PolicyFixStoresThePresentPolicyWithoutACheck) {
    for (Platform platform : {Platform::Linux, Platform::Windows}) {
        ComplianceHost host(platform);
        if (platform == Platform::Windows)
            host.runner->answer({"auditpol", "/get", "/category:*", "/r"}, 0,
                                "Machine Name,Policy Target,Subcategory,GUID,Inclusion Setting\r\n"
                                "H,System,Logoff,{1},Success\r\nH,System,Logon,{2},No Auditing\r\n");
        else
            host.runner->answer({"auditctl", "-l"}, 0, "-w /var/log/audit -k w\n-a always,exit -S mount\n");
        // An older baseline is in place, so the test shows it being replaced and not merely filled
        // in.
        set_state(host.db(), POLICY_BASELINE_KEY, "[\"old\"]");
        host.remediation().apply_fix(CHECK_POLICY_BASELINE);
        // Entries are stored sorted: the Linux rule starting with -a comes first although auditctl
        // printed it second. On Windows an entry joins the subcategory and its setting from the
        // CSV.
        EXPECT_EQ(host.state(POLICY_BASELINE_KEY), platform == Platform::Windows
                                                       ? "[\"Logoff: Success\",\"Logon: No Auditing\"]"
                                                       : "[\"-a always,exit -S mount\",\"-w /var/log/audit -k w\"]");
        EXPECT_THAT(host.rows(), IsEmpty());

        // The same scripted output is read again, so a pass proves that the fix and the check
        // build their entries alike.
        host.baselines()->check_policy_baseline();
        EXPECT_EQ(host.row(CHECK_POLICY_BASELINE), RowView("PASS", "Audit policy matches baseline."));
    }
}

TEST(ApplyFix, AStoreErrorEndsTheFix) {
    ComplianceHost host(Platform::Linux);
    host.runner->answer({"auditctl", "-l"}, 0, "-w /etc -k e\n");
    // The table goes only after the host is set up, so the scripted policy can still be read and
    // it is the store that fails. The database's message must reach the log.
    Connection(host.db()).exec("DROP TABLE service_state");
    host.remediation().apply_fix(CHECK_POLICY_BASELINE);
    EXPECT_TRUE(
        host.logged("ERROR Failed to apply fix for Configuration: Audit Policy Baseline: no such table: "
                    "service_state"));
    EXPECT_FALSE(host.logged("Applied fix for"));
}

// The loop's pollers with this build's steps.
class CompliancePollers : public ::testing::Test {
protected:
    // The lsusb answer comes after the healthy script so that it overrides it. With one USB device
    // here, the baseline of two devices has one more from the healthy script.
    CompliancePollers() : host(Platform::Linux) {
        host.script_healthy_linux();
        host.runner->answer({"lsusb"}, 0, "Bus 001 Device 001: hub\n");
        service = std::make_unique<OmbrelAuditServiceBase>(host.context.config, make_platform_steps(host.context));
    }
    // Declared before the service, which is built from its context, so the service is destroyed
    // first.
    ComplianceHost host;
    std::unique_ptr<OmbrelAuditServiceBase> service;
};

TEST_F(CompliancePollers, FixRequestForTheHardwareRowTurnsItBackToPass) {
    service->perform_system_checks();
    ASSERT_EQ(host.row(CHECK_HARDWARE_BASELINE), RowView("PASS", "Hardware matches baseline (2 devices)."));
    // Only the USB device disappears, which leaves one of the two in the baseline.
    host.runner->answer({"lsusb"}, 0, "");
    service->perform_system_checks();
    ASSERT_EQ(host.row(CHECK_HARDWARE_BASELINE),
              RowView("FAIL", "Missing: 1 devices. Review in 'System Changes' tab."));

    // Removing an unrelated row gives proof of a rerun: the hardware fix writes only its own row,
    // so this one can return only through the checks.
    Connection(host.db()).exec("DELETE FROM system_health WHERE check_name = 'System Integrity: Log Continuity'");
    set_state(host.db(), FIX_REQUEST_KEY, CHECK_HARDWARE_BASELINE);
    service->check_fix_requests();
    // The poller resets the key to "false" once it has handled the request.
    EXPECT_EQ(host.state(FIX_REQUEST_KEY), "false");
    EXPECT_EQ(host.row(CHECK_HARDWARE_BASELINE), RowView("PASS", "Hardware matches baseline (1 devices)."));
    EXPECT_TRUE(host.row(CHECK_LOG_CONTINUITY)) << "the checks run again after the fix";
    EXPECT_TRUE(host.logged("INFO Processing fix request for: Hardware: Peripheral Baseline"));
    EXPECT_TRUE(host.logged("INFO Applied fix for Hardware: Peripheral Baseline"));
}

TEST_F(CompliancePollers, FixRequestRunsTheFixThenTheChecks) {
    const Argv enable_auditd = {"systemctl", "enable", "--now", "auditd"};
    host.runner->answer({"systemctl", "is-active", "auditd"}, 3).answer(enable_auditd, 0);
    service->perform_system_checks();
    ASSERT_EQ(host.row(CHECK_AUDIT_SERVICE)->first, "FAIL");
    // The runner does not link enabling a service to its status, so the recovery has to be
    // scripted before the request is polled.
    host.runner->answer({"systemctl", "is-active", "auditd"}, 0);
    // Drops the calls of the first round, so that the front of the list is the first command the
    // request caused.
    host.runner->clear_calls();
    set_state(host.db(), FIX_REQUEST_KEY, CHECK_AUDIT_SERVICE);
    service->check_fix_requests();
    const auto calls = host.runner->calls();
    // Stops the test here, since front() on an empty vector is undefined.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), enable_auditd);
    EXPECT_EQ(host.row(CHECK_AUDIT_SERVICE), RowView("PASS", "Auditd service is running."));
}

TEST_F(CompliancePollers, BaselineUpdateRequestRenewsOnlyTheHardwareBaseline) {
    service->perform_system_checks();
    service->perform_system_checks();
    // Hardware and policy both move away from their baselines, so a request that renewed too much
    // would show in the policy row.
    host.runner->answer({"lsusb"}, 0, "Bus 001 Device 009: new\n");
    host.runner->answer({"auditctl", "-l"}, 0, "-w /tmp -k changed\n");
    service->perform_system_checks();
    ASSERT_EQ(host.row(CHECK_POLICY_BASELINE)->first, "WARNING");

    set_state(host.db(), UPDATE_BASELINE_KEY, "true");
    service->check_baseline_update_request();
    EXPECT_EQ(host.state(UPDATE_BASELINE_KEY), "false");
    // Still two devices: the new USB device took the place of the old one.
    EXPECT_EQ(host.row(CHECK_HARDWARE_BASELINE), RowView("PASS", "Hardware matches baseline (2 devices)."));
    // A fresh round of checks still warns, so the stored policy baseline was left as it was.
    service->perform_system_checks();
    EXPECT_EQ(host.row(CHECK_POLICY_BASELINE)->first, "WARNING");
}

}  // namespace
}  // namespace ombrel::test
