/*
 * Tests the health checks from the answer of a tool, file or service to the row left in the store.
 * Nearly every test builds a host, scripts healthy answers, changes one thing, runs
 * perform_system_checks and compares the status and the exact text of a row. The groups cover
 * storage, Windows, Linux and log continuity; the last ones look at the pass as a whole: the order
 * of its rows, what ends it early and whether its names match the list of checks. Some tests run
 * the pass twice, because the policy row appears only from the second run on.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>

#include "check_names.h"
#include "compliance_support.h"
#include "compliance_test_host.h"
#include "log_continuity.h"
#include "time_format.h"

namespace ombrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Argv = RecordingRunner::Argv;

// The runner finds an answer by the complete argument list, so these must equal both what the
// checks start and what the host scripts. A command changed in a check has to be changed here and
// in the host.
const Argv AUDITPOL_LOGON = {"auditpol", "/get", "/category:Logon/Logoff"};
const Argv SIGNATURE_AGE = {"powershell", "-Command",
                            "Get-MpComputerStatus | Select-Object -ExpandProperty AntivirusSignatureAge"};
const Argv WEVTUTIL_PRINT = {"wevtutil", "gl", "Microsoft-Windows-PrintService/Operational"};
const Argv WEVTUTIL_MEDIA = {"wevtutil", "gl", "Microsoft-Windows-DriverFrameworks-UserMode/Operational"};
const Argv IS_ACTIVE_AUDITD = {"systemctl", "is-active", "auditd"};
const Argv IS_ACTIVE_CHRONYD = {"systemctl", "is-active", "chronyd"};
// Not part of the host's healthy script; a test that gets past chronyd has to script it.
const Argv IS_ACTIVE_CHRONY = {"systemctl", "is-active", "chrony"};
const Argv CLAMSCAN = {"clamscan", "--version"};

// How a scripted tool answers: an exit status with output, or an error.
struct Answer {
    // The exit status and the output matter only for kind Result. Since kind comes last and has a
    // default, {3, ""} is already a complete answer.
    int exit_code = 0;
    std::string out;
    enum { Result, CannotStart, TimedOut } kind = Result;
};
Answer output(std::string out) { return {0, std::move(out)}; }
Answer exits(int code) { return {code, ""}; }
Answer cannot_start() { return {0, "", Answer::CannotStart}; }
Answer timed_out() { return {0, "", Answer::TimedOut}; }

// Turns an Answer into the runner's scripted result or exception. The error texts matter, since
// the Windows checks copy them into the row after "Error: ": a tool that cannot start is named by
// its program alone, a time-out by the whole command line.
void script(RecordingRunner& runner, const Argv& argv, const Answer& answer) {
    switch (answer.kind) {
        case Answer::Result: runner.answer(argv, answer.exit_code, answer.out); break;
        case Answer::CannotStart: runner.raise(argv, ProcessError(argv[0] + ": No such file or directory")); break;
        case Answer::TimedOut: runner.raise(argv, ProcessTimeout(describe_command(argv) + ": timed out after 90 s"));
    }
}

struct ToolCase {
    const char* label;
    Argv argv;
    Answer answer;
    const char* check;
    std::string status;
    std::string details;
};

// Runs one check's tool with each answer and compares the row it leaves.
void expect_tool_cases(Platform platform, const std::vector<ToolCase>& cases) {
    // A new host for each case, so no row of an earlier case can satisfy a later one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ComplianceHost host(platform);
        // The healthy answers go first, and the case then overrides its one command; in the other
        // order the case would be lost.
        platform == Platform::Windows ? host.script_healthy_windows() : host.script_healthy_linux();
        script(*host.runner, c.argv, c.answer);
        host.health_checks().perform_system_checks();
        // row() gives an optional, so a row that was never written fails the comparison instead of
        // crashing the test.
        EXPECT_EQ(host.row(c.check), RowView(c.status, c.details));
    }
}

// The figure is cut down to whole gigabytes, not rounded: one byte under 5 GiB reads as 4GB and
// fails, and one byte under 124 GiB reads as 123GB. Exactly 5 GiB still passes.
TEST(StorageChecks, VaultCapacityIsWholeGigabytesWithAFiveGigabyteMinimum) {
    struct Case {
        std::uintmax_t free;
        RowView row;
    };
    for (const auto& c : std::vector<Case>{
             {5 * GIB, {"PASS", "Healthy. 5GB free space available."}},
             {5 * GIB - 1, {"FAIL", "Critical: Low disk space. 4GB remaining. Minimum 5GB required."}},
             {0, {"FAIL", "Critical: Low disk space. 0GB remaining. Minimum 5GB required."}},
             {123 * GIB + GIB - 1, {"PASS", "Healthy. 123GB free space available."}},
         }) {
        SCOPED_TRACE(c.free);
        ComplianceHost host(Platform::Linux);
        host.script_healthy_linux();
        host.free_bytes = c.free;
        host.health_checks().perform_system_checks();
        EXPECT_EQ(host.row(CHECK_VAULT_CAPACITY), c.row);
    }
}

TEST(StorageChecks, RealFreeSpaceOfTheDataRootIsRead) {
    ComplianceHost host(Platform::Linux);
    host.script_healthy_linux();
    // free_space is left unset, so the check falls back to its own query of the file system. Only
    // the password file is still redirected.
    HealthCheckOptions options;
    options.passwd_path = host.passwd_path();
    HealthChecks(host.context, host.baselines(), options).perform_system_checks();
    const auto row = host.row(CHECK_VAULT_CAPACITY);
    ASSERT_TRUE(row);
    const std::string gb = std::to_string(fs::space(host.dir.path() / "data").available / GIB);
    // Only the number is compared, because the status depends on the disk of the machine. The
    // leading blank keeps 5GB from matching inside 15GB.
    EXPECT_THAT(row->second, HasSubstr(" " + gb + "GB")) << row->second;
}

// An absent data root is not treated as an error: the capacity step is skipped, the following
// checks still run and an earlier row stays untouched.
TEST(StorageChecks, MissingDataRootWritesNoCapacityRowAndKeepsAnOldOne) {
    ComplianceHost host(Platform::Linux);
    host.script_healthy_linux();
    host.context.config.vault_path = host.dir.str("absent/Vault");
    host.health_checks().perform_system_checks();
    EXPECT_FALSE(host.row(CHECK_VAULT_CAPACITY));
    EXPECT_TRUE(host.row(CHECK_DATABASE_SIZE));  // the run went on

    // The planted text says 9GB while the host reports 100, so an overwritten row would show.
    update_health_check(host.db(), CHECK_VAULT_CAPACITY, "PASS", "Healthy. 9GB free space available.");
    host.health_checks().perform_system_checks();
    EXPECT_EQ(host.row(CHECK_VAULT_CAPACITY), RowView("PASS", "Healthy. 9GB free space available."));
}

// A megabyte is 1048576 bytes here, and the figure is rounded to two decimals. 5243 extra bytes
// are just over 0.005 MB, which is enough to turn 1.00 into 1.01.
TEST(StorageChecks, DatabaseSizeInMegabytesWithTwoDecimals) {
    for (const auto& [bytes, text] : std::vector<std::pair<std::uintmax_t, std::string>>{
             {1048576, "Current DB size: 1.00 MB"},
             {1572864, "Current DB size: 1.50 MB"},
             {1048576 + 5243, "Current DB size: 1.01 MB"},
         }) {
        SCOPED_TRACE(bytes);
        ComplianceHost host(Platform::Linux);
        host.script_healthy_linux();
        // Room at the end of the file: the store still works, and the size
        // is measured before this run writes anything.
        fs::resize_file(host.db(), bytes);
        host.health_checks().perform_system_checks();
        EXPECT_EQ(host.row(CHECK_DATABASE_SIZE), RowView("PASS", text));
    }
}

// The check looks for the exact text "Success and Failure" anywhere in the output. One matching
// subcategory is enough; other letter case, another display language or no output at all give only
// a WARNING. When the tool itself fails the row is a FAIL with the error's text.
TEST(WindowsChecks, LogonAuditingNeedsSuccessAndFailureAnywhere) {
    const char* name = CHECK_LOGON_AUDITING;
    const std::string pass = "Auditing enabled for Success and Failure.";
    const std::string partial = "Logon/Logoff auditing may not be fully enabled.";
    expect_tool_cases(
        Platform::Windows,
        {
            {"one subcategory is enough", AUDITPOL_LOGON,
             output("System audit policy\r\n  Logon      Success\r\n  Logoff     Success and Failure\r\n"), name,
             "PASS", pass},
            {"success only", AUDITPOL_LOGON, output("  Logon      Success\r\n  Logoff     No Auditing\r\n"), name,
             "WARNING", partial},
            {"other case", AUDITPOL_LOGON, output("  Logon      success and failure\r\n"), name, "WARNING", partial},
            {"another language", AUDITPOL_LOGON, output("  Anmelden   Erfolg und Fehler\r\n"), name, "WARNING",
             partial},
            {"empty output", AUDITPOL_LOGON, output(""), name, "WARNING", partial},
            {"non-zero exit", AUDITPOL_LOGON, exits(87), name, "FAIL",
             "Error: auditpol /get /category:Logon/Logoff: exit status 87"},
            {"cannot start", AUDITPOL_LOGON, cannot_start(), name, "FAIL",
             "Error: auditpol: No such file or directory"},
            {"time-out", AUDITPOL_LOGON, timed_out(), name, "FAIL",
             "Error: auditpol /get /category:Logon/Logoff: timed out after 90 s"},
        });
}

// The tool reports the age in minutes, and 1440 of them make a day: 2160 is 1.5 days and 10080 is
// 7.0. The limit is applied before rounding, so 10081 warns although it also prints as 7.0. White
// space around the number is dropped, but what remains must be digits only: a sign, a decimal
// point or a second number makes the age unknown, which is a WARNING and not an error.
TEST(WindowsChecks, DefenderSignatureAgeInDaysWithOneDecimal) {
    const char* name = CHECK_ANTI_VIRUS;
    const std::string unknown = "Could not determine signature age.";
    expect_tool_cases(
        Platform::Windows,
        {
            {"seven days exactly", SIGNATURE_AGE, output("10080\r\n"), name, "PASS",
             "Defender definitions are current (7.0 days old)."},
            {"one minute more", SIGNATURE_AGE, output("10081"), name, "WARNING",
             "Defender definitions are 7.0 days old."},
            {"fresh", SIGNATURE_AGE, output("  0  "), name, "PASS", "Defender definitions are current (0.0 days old)."},
            {"a day and a half", SIGNATURE_AGE, output("2160\r\n"), name, "PASS",
             "Defender definitions are current (1.5 days old)."},
            {"a month", SIGNATURE_AGE, output("43200"), name, "WARNING", "Defender definitions are 30.0 days old."},
            {"signed", SIGNATURE_AGE, output("+120"), name, "WARNING", unknown},
            {"negative", SIGNATURE_AGE, output("-1"), name, "WARNING", unknown},
            {"decimal", SIGNATURE_AGE, output("120.5"), name, "WARNING", unknown},
            {"a word", SIGNATURE_AGE, output("Unknown"), name, "WARNING", unknown},
            {"two numbers", SIGNATURE_AGE, output("12\r\n34"), name, "WARNING", unknown},
            {"empty", SIGNATURE_AGE, output("\r\n"), name, "WARNING", unknown},
            {"cmdlet fails", SIGNATURE_AGE, exits(1), name, "FAIL",
             "Error: powershell -Command Get-MpComputerStatus | Select-Object -ExpandProperty "
             "AntivirusSignatureAge: exit status 1"},
            {"time-out", SIGNATURE_AGE, timed_out(), name, "FAIL",
             "Error: powershell -Command Get-MpComputerStatus | Select-Object -ExpandProperty "
             "AntivirusSignatureAge: timed out after 90 s"},
        });
}

// Letter case is ignored but spacing is not: the text must hold "enabled: true" with a single
// blank, so two blanks read as disabled. A tool that fails gives FAIL as a disabled log does, but
// with the error in the details.
TEST(WindowsChecks, EventLogsPassWhenEnabledTrueInAnyCase) {
    expect_tool_cases(Platform::Windows,
                      {
                          {"print, mixed case", WEVTUTIL_PRINT,
                           output("name: Microsoft-Windows-PrintService/Operational\r\nEnAbLeD: TRUE\r\n"),
                           CHECK_PRINT_SERVICE_LOG, "PASS", "Print Service Operational log is enabled."},
                          {"print, disabled", WEVTUTIL_PRINT, output("enabled: false\r\n"), CHECK_PRINT_SERVICE_LOG,
                           "FAIL", "Print Service Operational log is DISABLED."},
                          {"print, tool fails", WEVTUTIL_PRINT, exits(15007), CHECK_PRINT_SERVICE_LOG, "FAIL",
                           "Error: wevtutil gl Microsoft-Windows-PrintService/Operational: exit status 15007"},
                          {"media, upper case", WEVTUTIL_MEDIA, output("ENABLED: TRUE"), CHECK_EXTERNAL_MEDIA_LOG,
                           "PASS", "DriverFrameworks Operational log is enabled."},
                          {"media, two blanks", WEVTUTIL_MEDIA, output("enabled:  true"), CHECK_EXTERNAL_MEDIA_LOG,
                           "FAIL", "DriverFrameworks Operational log is DISABLED."},
                          {"media, cannot start", WEVTUTIL_MEDIA, cannot_start(), CHECK_EXTERNAL_MEDIA_LOG, "FAIL",
                           "Error: wevtutil: No such file or directory"},
                      });
}

// The name must equal "guest" apart from its case, so "guests" does not count. The account is
// enabled when the UF_ACCOUNTDISABLE bit, 0x0002, is clear: 0x0201 lacks it and fails, 0x0203 has
// it and passes. With several matches the first one decides, and a machine without the account
// passes.
TEST(WindowsChecks, GuestAccountFoundWithoutRegardToCase) {
    struct Case {
        const char* label;
        std::vector<WindowsUser> users;
        RowView row;
    };
    const RowView enabled{"FAIL", "Guest account is ENABLED."};
    const RowView disabled{"PASS", "Guest account is disabled."};
    for (const auto& c : std::vector<Case>{
             {"enabled", {{"Administrator", UF_ACCOUNTDISABLE}, {"Guest", 0x0201}}, enabled},
             {"disabled", {{"Guest", 0x0203}}, disabled},
             {"other case", {{"GUEST", 0x0001}}, enabled},
             {"no guest", {{"Administrator", 0}, {"guests", 0}, {"alice", 0}}, disabled},
             {"no accounts", {}, disabled},
             {"first match decides", {{"guest", UF_ACCOUNTDISABLE}, {"Guest", 0}}, disabled},
         }) {
        SCOPED_TRACE(c.label);
        ComplianceHost host(Platform::Windows);
        host.script_healthy_windows();
        host.accounts->users = c.users;
        host.health_checks().perform_system_checks();
        EXPECT_EQ(host.row(CHECK_GUEST_USER), c.row);
        // The accounts are listed once per run and at level 1, the level whose records include the
        // account flags.
        EXPECT_THAT(host.accounts->levels, ElementsAre(1));
    }
    ComplianceHost host(Platform::Windows);
    host.script_healthy_windows();
    // A failed listing must not pass for "no guest account", so the row becomes a FAIL with the
    // message of the error.
    host.accounts->error = "NetUserEnum failed: Access is denied. (error 5)";
    host.health_checks().perform_system_checks();
    EXPECT_EQ(host.row(CHECK_GUEST_USER), RowView("FAIL", "Error: NetUserEnum failed: Access is denied. (error 5)"));
}

// Only Running passes; a service that is still starting is reported as not running. The last case
// pairs the state Running with an error to show that the error decides.
TEST(WindowsChecks, TimeServiceStateFromTheServiceManager) {
    struct Case {
        ServiceRunState state;
        std::optional<std::string> error;
        RowView row;
    };
    for (const auto& c : std::vector<Case>{
             {ServiceRunState::Running, {}, {"PASS", "Windows Time Service is running."}},
             {ServiceRunState::Stopped, {}, {"FAIL", "Windows Time Service is NOT running."}},
             {ServiceRunState::StartPending, {}, {"FAIL", "Windows Time Service is NOT running."}},
             {ServiceRunState::Running,
              "OpenService failed: The specified service does not exist as an installed service. (error 1060)",
              {"FAIL",
               "Error: OpenService failed: The specified service does not exist as an installed service. (error "
               "1060)"}},
         }) {
        ComplianceHost host(Platform::Windows);
        host.script_healthy_windows();
        host.service_status->state = c.state;
        host.service_status->error = c.error;
        host.health_checks().perform_system_checks();
        EXPECT_EQ(host.row(CHECK_TIME_SYNC), c.row);
        // Exactly one query, for this service name, even when it fails.
        EXPECT_THAT(host.service_status->asked, ElementsAre("W32Time"));
    }
}

// Here the exit status alone decides, as the empty output of exits(0) shows. Unlike on Windows, a
// tool that is missing or hangs is not reported as an error: it reads the same as an inactive
// service. A missing ClamAV is only a WARNING, while a stopped auditd is a FAIL.
TEST(LinuxChecks, ServicesAndAntiVirusByExitStatus) {
    const RowView auditd_down{"FAIL", "Auditd service is NOT running."};
    const RowView no_time{"FAIL", "Time sync service is NOT running."};
    const RowView no_clam{"WARNING", "ClamAV not found."};
    expect_tool_cases(
        Platform::Linux,
        {
            {"auditd active", IS_ACTIVE_AUDITD, exits(0), CHECK_AUDIT_SERVICE, "PASS", "Auditd service is running."},
            {"auditd inactive", IS_ACTIVE_AUDITD, exits(3), CHECK_AUDIT_SERVICE, auditd_down.first, auditd_down.second},
            {"systemctl missing", IS_ACTIVE_AUDITD, cannot_start(), CHECK_AUDIT_SERVICE, auditd_down.first,
             auditd_down.second},
            {"systemctl hangs", IS_ACTIVE_AUDITD, timed_out(), CHECK_AUDIT_SERVICE, auditd_down.first,
             auditd_down.second},
            {"chronyd active", IS_ACTIVE_CHRONYD, exits(0), CHECK_TIME_SYNC, "PASS", "Chronyd is running."},
            {"clamscan present", CLAMSCAN, exits(0), CHECK_ANTI_VIRUS, "PASS", "ClamAV is installed."},
            {"clamscan fails", CLAMSCAN, exits(2), CHECK_ANTI_VIRUS, no_clam.first, no_clam.second},
            {"clamscan missing", CLAMSCAN, cannot_start(), CHECK_ANTI_VIRUS, no_clam.first, no_clam.second},
        });
}

// The service goes by either of two names, and chrony is asked only if chronyd did not answer with
// 0. A systemctl that cannot start does not end the search, so the last case still asks for chrony
// once. The row names the service that was found.
TEST(LinuxChecks, TimeSyncTriesChronydThenChrony) {
    struct Case {
        Answer chronyd, chrony;
        RowView row;
        std::size_t chrony_calls;
    };
    for (const auto& c : std::vector<Case>{
             {exits(0), exits(0), {"PASS", "Chronyd is running."}, 0},
             {exits(3), exits(0), {"PASS", "Chrony is running."}, 1},
             {exits(3), exits(4), {"FAIL", "Time sync service is NOT running."}, 1},
             {cannot_start(), cannot_start(), {"FAIL", "Time sync service is NOT running."}, 1},
         }) {
        ComplianceHost host(Platform::Linux);
        host.script_healthy_linux();
        script(*host.runner, IS_ACTIVE_CHRONYD, c.chronyd);
        script(*host.runner, IS_ACTIVE_CHRONY, c.chrony);
        host.health_checks().perform_system_checks();
        EXPECT_EQ(host.row(CHECK_TIME_SYNC), c.row);
        // Tells a short cut from a second query whose answer was ignored: the row alone would look
        // the same.
        EXPECT_EQ(host.runner->count(IS_ACTIVE_CHRONY), c.chrony_calls);
    }
}

// Unlike the Windows check, this one searches the whole file for lower-case "guest". A longer name
// such as guestadmin or a home folder under /srv/guests is enough to warn, while Guest and GUEST
// are not found. An empty file passes.
TEST(LinuxChecks, GuestIsLowerCaseTextAnywhereInThePasswordFile) {
    const RowView found{"WARNING", "Guest user found in /etc/passwd."};
    const RowView none{"PASS", "No guest user found."};
    for (const auto& [passwd, row] : std::vector<std::pair<std::string, RowView>>{
             {"root:x:0:0:root:/root:/bin/bash\nguest:x:1001:1001::/home/guest:/bin/sh\n", found},
             {"root:x:0:0:root:/root:/bin/bash\nguestadmin:x:1001:1001::/home/g:/bin/sh\n", found},
             {"kiosk:x:1001:1001:Visitor:/srv/guests/kiosk:/bin/sh\n", found},
             {"Guest:x:1001:1001:Guest Account:/home/Guest:/bin/sh\n", none},
             {"GUEST:x:1001:1001::/home/GUEST:/bin/sh\n", none},
             {"", none},
         }) {
        SCOPED_TRACE(passwd);
        ComplianceHost host(Platform::Linux);
        host.script_healthy_linux();
        write_file(host.passwd_path(), passwd);
        host.health_checks().perform_system_checks();
        EXPECT_EQ(host.row(CHECK_GUEST_USER), row);
    }
}

// A file that cannot be read says nothing about guests, so the check writes neither a pass nor a
// warning and an older row stays. The log continuity row, the last of the pass, shows that the run
// went on.
TEST(LinuxChecks, UnreadablePasswordFileLeavesTheGuestRowAsItWas) {
    ComplianceHost host(Platform::Linux);
    host.script_healthy_linux();
    fs::remove(host.passwd_path());
    host.health_checks().perform_system_checks();
    EXPECT_FALSE(host.row(CHECK_GUEST_USER));
    EXPECT_TRUE(host.row(CHECK_LOG_CONTINUITY));

    update_health_check(host.db(), CHECK_GUEST_USER, "WARNING", "Guest user found in /etc/passwd.");
    fs::create_directory(host.passwd_path());  // a folder in its place cannot be read as text either
    host.health_checks().perform_system_checks();
    EXPECT_EQ(host.row(CHECK_GUEST_USER), RowView("WARNING", "Guest user found in /etc/passwd."));
}

// Each platform has its own bookmark key, and the key of the other platform is ignored. An empty
// value counts as no bookmark. Only with a bookmark is the ledger consulted, and here it holds no
// gap, so the row passes.
TEST(LogContinuity, WarnsUntilThePlatformsBookmarkHoldsTextThenReadsTheLedger) {
    struct Case {
        Platform platform;
        std::vector<std::pair<std::string, std::string>> state;
        RowView row;
    };
    const RowView pass{"PASS", "No gaps in the last 24 hours."};
    const RowView none{"WARNING", "No events processed yet."};
    for (const auto& c : std::vector<Case>{
             {Platform::Linux, {}, none},
             {Platform::Linux, {{"bookmark_audit_log", ""}}, none},
             {Platform::Linux, {{"bookmark_audit_log", "1734700000.123"}}, pass},
             {Platform::Linux, {{"bookmark_Security", "2026-12-20T10:00:00.0000000Z"}}, none},
             {Platform::Windows, {{"bookmark_Security", "2026-12-20T10:00:00.0000000Z"}}, pass},
             {Platform::Windows, {{"bookmark_audit_log", "1734700000.123"}}, none},
         }) {
        ComplianceHost host(c.platform);
        c.platform == Platform::Windows ? host.script_healthy_windows() : host.script_healthy_linux();
        for (const auto& [key, value] : c.state)
            set_state(host.db(), key, value);
        host.health_checks().perform_system_checks();
        EXPECT_EQ(host.row(CHECK_LOG_CONTINUITY), c.row);
    }
}

// Makes a closed ledger entry with a fixed detail, leaving the tests to state only what the
// verdict depends on.
LedgerEntry gap(const char* kind, const char* start, const char* end, std::optional<std::int64_t> count = {},
                const char* source = "Security") {
    return LedgerEntry{kind, source, start, end, count, "detail", false};
}

// Calls the verdict directly on a list, each written oldest first. Lost records and a foreign
// clear make a FAIL and outrank the kinds that only warn, however new those are. Within the
// deciding rank the newest entry is named: of a clear at 00:30, a loss at 01:00 and a clock change
// at 09:00, the loss is reported. The collector's own rotation is no gap.
TEST(LogContinuity, TheNewestGapOfTheDecidingKindIsNamed) {
    struct Case {
        const char* name;
        std::vector<LedgerEntry> day;
        RowView row;
    };
    const auto down = gap(GAP_COLLECTOR_DOWN, "2026-12-14 02:10:00", "2026-12-14 06:45:00");
    const auto lost = gap(GAP_KERNEL_LOST, "2026-12-14 01:00:00", "2026-12-14 01:00:05", 25);
    // Start and end are equal for things that happen at one moment, and their text says "at" where
    // an outage says "from ... to".
    const auto cleared = gap(GAP_FOREIGN_CLEAR, "2026-12-14 00:30:00", "2026-12-14 00:30:00");
    const auto ours = gap(GAP_ROTATION_CLEAR, "2026-12-14 07:00:00", "2026-12-14 07:00:00");
    const auto unreadable = gap(GAP_SOURCE_UNREADABLE, "2026-12-14 08:00:00", "2026-12-14 08:00:10", {}, "audit.log");
    const auto clock = gap(GAP_CLOCK_CHANGED, "2026-12-14 09:00:00", "2026-12-14 09:00:00", {}, "System clock");
    const Case cases[] = {
        {"nothing", {}, {"PASS", "No gaps in the last 24 hours."}},
        {"only our own rotation", {ours}, {"PASS", "No gaps in the last 24 hours."}},
        {"collector down",
         {down, ours},
         {"WARNING", "Collector not running from 2026-12-14 02:10:00 to 2026-12-14 06:45:00."}},
        {"unreadable is newest",
         {down, unreadable},
         {"WARNING", "Source unreadable: audit.log from 2026-12-14 08:00:00 to 2026-12-14 08:00:10."}},
        {"clock", {down, clock}, {"WARNING", "Clock changed: System clock at 2026-12-14 09:00:00."}},
        {"a loss outweighs a newer warning",
         {lost, down},
         {"FAIL", "Audit records lost by the kernel: 25 since 2026-12-14 01:00:00."}},
        {"the newest loss",
         {cleared, lost, clock},
         {"FAIL", "Audit records lost by the kernel: 25 since 2026-12-14 01:00:00."}},
        {"a foreign clear",
         {cleared, down},
         {"FAIL", "Log cleared outside a rotation: Security at 2026-12-14 00:30:00."}},
    };
    for (const auto& c : cases) {
        const auto v = continuity_verdict(c.day);
        EXPECT_EQ(RowView(v.status, v.details), c.row) << c.name;
    }
}

// The window is measured from the host's clock, so the entries are dated from that clock too: 25
// hours back is ignored, 23 hours back counts.
TEST(LogContinuity, OnlyTheLastTwentyFourHoursOfTheLedgerCount) {
    ComplianceHost host(Platform::Linux);
    host.script_healthy_linux();
    // Without a bookmark the row would say that no events were processed, whatever the ledger
    // holds.
    set_state(host.db(), "bookmark_audit_log", "1734700000.123");
    const TimePoint now = host.context.clock->now();
    LedgerWrite w;
    const std::string old = format_local_datetime(now - std::chrono::hours(25));
    w.entries.push_back(LedgerEntry{GAP_KERNEL_LOST, "kernel", old, old, 3, "rose", false});
    record_ledger(host.db(), w);
    host.health_checks().perform_system_checks();
    EXPECT_EQ(host.row(CHECK_LOG_CONTINUITY), RowView("PASS", "No gaps in the last 24 hours."));
    const std::string recent = format_local_datetime(now - std::chrono::hours(23));
    // Replaces the list instead of adding to it, so the old entry is not recorded a second time.
    // The count of 4 instead of 3 shows which entry the row reports.
    w.entries = {LedgerEntry{GAP_KERNEL_LOST, "kernel", recent, recent, 4, "rose", false}};
    record_ledger(host.db(), w);
    host.health_checks().perform_system_checks();
    EXPECT_EQ(host.row(CHECK_LOG_CONTINUITY),
              RowView("FAIL", "Audit records lost by the kernel: 4 since " + recent + "."));
}

// The first run checks the number of rows, the second their order, since only the second writes
// the complete set. The names are listed in the order of the steps, so a new or moved step has to
// be entered here as well.
TEST(SystemChecksRun, EveryRowOfEachPlatformInOrder) {
    struct Case {
        Platform platform;
        std::vector<std::string> names;
    };
    for (const auto& c : std::vector<Case>{
             {Platform::Linux,
              {CHECK_VAULT_CAPACITY, CHECK_DATABASE_SIZE, CHECK_AUDIT_SERVICE, CHECK_TIME_SYNC, CHECK_ANTI_VIRUS,
               CHECK_GUEST_USER, CHECK_HARDWARE_BASELINE, CHECK_POLICY_BASELINE, CHECK_LOG_CONTINUITY}},
             {Platform::Windows,
              {CHECK_VAULT_CAPACITY, CHECK_DATABASE_SIZE, CHECK_LOGON_AUDITING, CHECK_TIME_SYNC, CHECK_ANTI_VIRUS,
               CHECK_GUEST_USER, CHECK_PRINT_SERVICE_LOG, CHECK_EXTERNAL_MEDIA_LOG, CHECK_HARDWARE_BASELINE,
               CHECK_POLICY_BASELINE, CHECK_LOG_CONTINUITY}},
         }) {
        ComplianceHost host(c.platform);
        c.platform == Platform::Windows ? host.script_healthy_windows() : host.script_healthy_linux();
        auto checks = host.health_checks();
        checks.perform_system_checks();
        // The audit policy has nothing to be compared with until a baseline is stored, so the
        // first run leaves one row fewer: 8 on Linux and 10 on Windows.
        EXPECT_EQ(host.rows().size(), c.names.size() - 1) << "the policy row waits for the second run";
        EXPECT_FALSE(host.row(CHECK_POLICY_BASELINE));

        // The rows are written in the order of the steps: each later write
        // carries a later time.
        auto clock = std::static_pointer_cast<FixedClock>(host.context.clock);
        // Moves the base clock on by a microsecond at each reading, so no two readings are equal.
        // With the frozen clock every row would carry the same time and the order could not be
        // told.
        struct Stamp final : Clock {
            FixedClock* base;
            TimePoint now() const override {
                base->advance(std::chrono::microseconds(1));
                return base->now();
            }
        };
        auto stamping = std::make_shared<Stamp>();
        stamping->base = clock.get();
        // Set before health_checks() is called again, as the new object is built from the context.
        host.context.clock = stamping;
        host.health_checks().perform_system_checks();
        std::vector<std::pair<std::string, std::string>> by_time;
        for (auto& row : get_health_checks(host.db()))
            by_time.emplace_back(row.last_checked, row.check_name);
        // The times are text, so this relies on their format sorting in time order and keeping the
        // microseconds.
        std::sort(by_time.begin(), by_time.end());
        std::vector<std::string> order;
        for (auto& [at, name] : by_time)
            order.push_back(name);
        EXPECT_EQ(order, c.names);
        // Covers the commands of both runs, the baselines' tools included: each must have been
        // started with the common time limit.
        for (const auto& command : host.runner->commands())
            EXPECT_EQ(command.timeout, CHECK_COMMAND_TIMEOUT);
    }
}

// The error of the free-space query is not turned into a row but ends the whole pass: it is
// logged, nothing is written and no tool has been started. Nothing of it is carried over, so later
// runs are complete.
TEST(SystemChecksRun, AFailureOfTheFirstStepEndsTheRunAndTheNextRunWritesEverything) {
    for (Platform platform : {Platform::Linux, Platform::Windows}) {
        ComplianceHost host(platform);
        platform == Platform::Windows ? host.script_healthy_windows() : host.script_healthy_linux();
        host.free_space_error = "filesystem error: cannot get free space: Permission denied";
        host.health_checks().perform_system_checks();
        EXPECT_THAT(host.rows(), IsEmpty());
        EXPECT_THAT(host.runner->calls(), IsEmpty());
        EXPECT_TRUE(host.logged(
            "ERROR Error performing system checks: filesystem error: cannot get free space: Permission denied"));

        host.free_space_error.reset();
        // Two runs, because the policy row needs the baseline that the first one stores. Then all
        // 11 rows of Windows or all 9 of Linux are there.
        host.health_checks().perform_system_checks();
        host.health_checks().perform_system_checks();
        EXPECT_EQ(host.rows().size(), platform == Platform::Windows ? 11u : 9u);
    }
}

// When the store cannot take a row the pass stops and logs, instead of starting tools whose
// results could not be kept. The empty list of calls shows that it stopped before the first tool.
TEST(SystemChecksRun, AStoreThatRefusesWritesEndsTheRunAtTheFirstRow) {
    ComplianceHost host(Platform::Linux);
    host.script_healthy_linux();
    // A temporary connection drops the table and is closed at the end of the statement, before the
    // checks open the store.
    Connection(host.db()).exec("DROP TABLE system_health");
    host.health_checks().perform_system_checks();
    EXPECT_TRUE(host.logged("Error performing system checks: no such table: system_health"));
    EXPECT_THAT(host.runner->calls(), IsEmpty());

    // Without the capacity row the first write is the size check's; its error
    // row cannot be written either, and that too ends the run.
    host.context.config.vault_path = host.dir.str("absent/Vault");
    host.health_checks().perform_system_checks();
    EXPECT_THAT(host.runner->calls(), IsEmpty());
    const std::string log = host.log_text();
    // Counts the occurrences in the log, moving on by one character after each match. The log
    // covers both runs, so 2 means that each ended with exactly one message.
    std::size_t ended = 0;
    for (auto at = log.find("Error performing system checks: no such table"); at != std::string::npos;
         at = log.find("Error performing system checks: no such table", at + 1))
        ++ended;
    EXPECT_EQ(ended, 2u) << log;
}

// The one list of checks names every row the checks' pass writes on either
// platform, and between the two platforms the pass writes every listed check
// but the seal's (the seal writes it), forwarding's (only while forwarding is
// set up) and the audit-policy baseline's (only once a baseline is stored).
TEST(CheckNames, ThePassWritesOnlyListedChecks) {
    const std::set<std::string> listed(ALL_CHECKS.begin(), ALL_CHECKS.end());
    // A set drops duplicates, so a smaller size than the list's gives a repeated name away.
    EXPECT_EQ(listed.size(), ALL_CHECKS.size()) << "a name listed twice";
    // Gathered over both platforms, because some checks exist on one only, such as the audit
    // service on Linux and logon auditing on Windows.
    std::set<std::string> written;
    for (const auto platform : {Platform::Linux, Platform::Windows}) {
        SCOPED_TRACE(platform == Platform::Linux ? "Linux" : "Windows");
        ComplianceHost host(platform);
        platform == Platform::Windows ? host.script_healthy_windows() : host.script_healthy_linux();
        // A single run on a fresh store, which is why the policy row is not among those written.
        host.health_checks().perform_system_checks();
        for (const auto& [name, row] : host.rows()) {
            // Rows with this prefix are not entries of the list and would fail the lookup below.
            if (name.starts_with(VAULT_ROW_PREFIX))
                continue;
            EXPECT_TRUE(listed.contains(name)) << name;
            written.insert(name);
        }
    }
    std::set<std::string> expected = listed;
    for (const char* elsewhere : {CHECK_EVIDENCE_SEAL, CHECK_FORWARDING, CHECK_POLICY_BASELINE})
        expected.erase(elsewhere);
    // Equality works both ways: a listed check that neither platform writes fails here too, not
    // only a written one that is unlisted. A check that is written outside a first pass has to be
    // added to the exceptions above.
    EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace ombrel::test
