// The daily schedule, the forced rotation, and the Linux and Windows ways of
// saving the logs into the vault.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audit_service.h"
#include "coverage_ledger.h"
#include "platform/vault_files.h"
#include "sha256.h"
#include "vault_test_fixture.h"

namespace ombrel::test {
namespace {

// Tests rotation at three levels: the daily check, the forced request through the service, and the
// saving and hashing of the files themselves. A test prepares files, stored state and the fixed
// clock, runs one step, then reads the journal, the vault rows, the state and the log. Commands
// are answered by the recorder, and files change through effects registered on the runner, so a
// test without such an effect sees a command succeed with no file behind it. The fixture's clock
// starts at 2025-03-14 10:15:00, which is where the archive prefix 20250314_101500 comes from.
TimePoint at(int y, int mo, int d, int h, int mi, int s) { return from_local_fields(y, mo, d, h, mi, s); }

struct ScheduleCase {
    const char* name;
    // No value leaves the key unset, while an empty string is really written to the store; the
    // check must treat both as a first start.
    std::optional<std::string> stored;
    TimePoint now;
    bool rotates;
    std::optional<std::string> stored_after;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// the raw bytes of the struct.
void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }

// VaultFixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class RotationSchedule : public VaultFixture, public ::testing::WithParamInterface<ScheduleCase> {};

TEST_P(RotationSchedule, RotatesOnceWhenTheLocalDateHasPassedTheStoredDate) {
    const ScheduleCase& c = GetParam();
    if (c.stored)
        set_state(config.db_path, LAST_ROTATION_KEY, *c.stored);
    clock->set(c.now);
    stub_audit_daemon();
    // The stubbed daemon renames this file, and fs::rename throws when the source is missing, so
    // it has to exist before a case that rotates.
    write_file(live_log(), "type=DAEMON_START msg=audit(1.0:1): op=start\n");
    auto rotation = make_rotation(Platform::Linux);

    rotation->check_rotation_needed();

    // The first collection reads the live log before the daemon renames it; the second, after the
    // pause, picks up what was written in between. The sleep entry is noted by the callback from
    // make_rotation, so no real time passes.
    const std::vector<std::string> expected =
        c.rotates ? std::vector<std::string>{"collect_logs", "service auditd rotate", "sleep 2000", "collect_logs"}
                  : std::vector<std::string>{};
    EXPECT_EQ(journal, expected);
    EXPECT_EQ(log.contains("Scheduled log rotation triggered."), c.rotates);
    EXPECT_EQ(vault_rows().size(), c.rotates ? 1u : 0u);
    EXPECT_EQ(state(LAST_ROTATION_KEY), c.stored_after);
    EXPECT_TRUE(log.messages("ERROR").empty());
}

// The cases show that calendar dates are compared, not elapsed time: 23:59:58 to 00:00:03 is five
// seconds and rotates, while 00:00:01 to 23:59:59 is almost a day and does not. A stored date
// ahead of the clock is neither rotated on nor rewritten, and a gap of five days gives one
// rotation, not five.
INSTANTIATE_TEST_SUITE_P(Dates, RotationSchedule,
                         ::testing::Values(ScheduleCase{"FirstStartStoresNowWithoutRotating", std::nullopt,
                                                        at(2025, 3, 14, 10, 15, 0), false, "2025-03-14 10:15:00"},
                                           ScheduleCase{"EmptyValueCountsAsFirstStart", "", at(2025, 3, 14, 10, 15, 0),
                                                        false, "2025-03-14 10:15:00"},
                                           ScheduleCase{"FiveSecondsAcrossMidnight", "2025-03-13 23:59:58",
                                                        at(2025, 3, 14, 0, 0, 3), true, "2025-03-14 00:00:03"},
                                           ScheduleCase{"AlmostADayButTheSameDate", "2025-03-14 00:00:01",
                                                        at(2025, 3, 14, 23, 59, 59), false, "2025-03-14 00:00:01"},
                                           ScheduleCase{"ClockSetBackBeforeTheStoredDate", "2025-03-14 10:00:00",
                                                        at(2025, 3, 12, 12, 0, 0), false, "2025-03-14 10:00:00"},
                                           ScheduleCase{"ClockSetBackToTheStoredDate", "2025-03-14 10:00:00",
                                                        at(2025, 3, 14, 9, 0, 0), false, "2025-03-14 10:00:00"},
                                           ScheduleCase{"StopOfSeveralDaysRotatesOnce", "2025-03-09 08:00:00",
                                                        at(2025, 3, 14, 9, 30, 0), true, "2025-03-14 09:30:00"},
                                           ScheduleCase{"NewYear", "2024-12-31 23:59:59", at(2025, 1, 1, 0, 0, 0), true,
                                                        "2025-01-01 00:00:00"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VaultFixture, AStoredValueOfAnotherFormIsLoggedAndKeptInEveryCycle) {
    auto rotation = make_rotation(Platform::Linux);
    // Besides plain text, these are a date without a time, a day that does not exist, a fraction
    // of a second and a T separator, so the format has to match in full.
    for (const std::string bad :
         {"yesterday", "2025-03-13", "2025-02-30 10:00:00", "2025-03-13 10:00:00.5", "2025-03-13T10:00:00"}) {
        set_state(config.db_path, LAST_ROTATION_KEY, bad);
        rotation->check_rotation_needed();
        rotation->check_rotation_needed();
        EXPECT_EQ(state(LAST_ROTATION_KEY), bad);
    }
    EXPECT_TRUE(journal.empty());
    const auto errors = log.messages("ERROR");
    // Five values checked twice each give ten errors. Since the bad value is not overwritten, the
    // second check fails just as the first did.
    ASSERT_EQ(errors.size(), 10u);
    EXPECT_EQ(errors[0],
              "Error checking rotation schedule: time data 'yesterday' does not match format "
              "'%Y-%m-%d %H:%M:%S'");
}

TEST_F(VaultFixture, AFailedRotationStillMovesTheScheduleToToday) {
    set_state(config.db_path, LAST_ROTATION_KEY, "2025-03-13 12:00:00");
    // The recorder throws before any effect could run. The rotation logs the error instead of
    // passing it on, so the check goes on to store the current time, and a further check on the
    // same date will not try again.
    recorder->raise({"service", "auditd", "rotate"}, ProcessError("service: No such file or directory"));
    make_rotation(Platform::Linux)->check_rotation_needed();
    EXPECT_EQ(state(LAST_ROTATION_KEY), "2025-03-14 10:15:00");
    EXPECT_TRUE(log.contains("ERROR Failed to rotate linux audit log: service: No such file or directory"));
}

TEST_F(VaultFixture, ForcedRequestCollectsRotatesAndLeavesTheScheduleAlone) {
    ServiceSteps steps;
    // The ingestor has to be in place before the next statement, because the rotation is given a
    // reference to it. Moving steps into the service moves the pointers and not the objects, so
    // that reference stays valid.
    steps.ingestor = std::make_unique<JournalIngestor>(&journal);
    steps.rotation = std::make_unique<VaultRotation>(config, runner, clock, Platform::Linux, *steps.ingestor,
                                                     rotated_log(), [](std::chrono::milliseconds) {});
    OmbrelAuditServiceBase service(config, std::move(steps));
    stub_audit_daemon();
    write_file(live_log(), "evidence\n");

    // The unset schedule must come first, since the second pass stores a value that would
    // otherwise still be there.
    for (const std::optional<std::string>& schedule :
         {std::optional<std::string>{}, std::optional<std::string>{"2025-03-14 08:00:00"}}) {
        if (schedule)
            set_state(config.db_path, LAST_ROTATION_KEY, *schedule);
        // The previous pass renamed the live log away, so it is written anew for the daemon stub
        // to move.
        write_file(live_log(), "evidence\n");
        set_state(config.db_path, "force_rotation_request", "true");
        journal.clear();
        // A new second gives each pass its own archive name, 20250314_101505 and then
        // 20250314_101510, without needing a numbered suffix.
        clock->advance(std::chrono::seconds(5));

        service.check_force_rotation();

        // Collected before the rotation, and the rotated file finished after it.
        EXPECT_EQ(journal, (std::vector<std::string>{"collect_logs", "service auditd rotate", "collect_logs"}));
        EXPECT_EQ(state("force_rotation_request"), "false");
        EXPECT_EQ(state(LAST_ROTATION_KEY), schedule);
    }
    EXPECT_EQ(vault_rows().size(), 2u);
}

TEST_F(VaultFixture, LinuxMovesTheRotatedAuditLogIntoTheVaultAndRecordsItsHash) {
    stub_audit_daemon();
    std::string content;
    for (int i = 0; i < 500; ++i)
        content += "type=USER_LOGIN msg=audit(1741947300." + std::to_string(i) + ":7): x\n";
    write_file(live_log(), content);

    make_rotation(Platform::Linux)->rotate_logs();

    // Called directly, rotate_logs does not make the collection that precedes a rotation; that one
    // belongs to its callers. The pass after the rename is its own.
    EXPECT_EQ(journal, (std::vector<std::string>{"service auditd rotate", "sleep 2000", "collect_logs"}));
    const fs::path saved = fs::path(config.vault_path) / "20250314_101500_audit.log";
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_EQ(read_file(saved), content);
    EXPECT_FALSE(fs::exists(rotated_log()));
    const auto rows = vault_rows();
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows.at("Vault: 20250314_101500_audit.log");
    EXPECT_EQ(row.status, "ARCHIVED");
    // The expected digest comes from the system's sha256sum, so an error in the service's own
    // hashing cannot cancel itself out.
    EXPECT_EQ(row.details, "Hash: " + sha256sum(saved.string()));
    EXPECT_EQ(row.last_checked, "2025-03-14 10:15:00");
    EXPECT_EQ(log.messages("INFO"),
              (std::vector<std::string>{
                  "Rotating logs...", "Rotated to 20250314_101500_audit.log with hash " + sha256sum(saved.string())}));
}

TEST_F(VaultFixture, LinuxWithoutARotatedFileIsSilent) {
    // The daemon did not rotate (not running, say): nothing to move.
    make_rotation(Platform::Linux)->rotate_logs();
    EXPECT_EQ(recorder->calls(), (std::vector<std::vector<std::string>>{{"service", "auditd", "rotate"}}));
    EXPECT_TRUE(vault_rows().empty());
    EXPECT_TRUE(fs::is_empty(config.vault_path));
    EXPECT_TRUE(log.messages("ERROR").empty());
}

TEST_F(VaultFixture, LinuxFailedMoveIsLoggedAndLeavesTheFileWhereItWas) {
    stub_audit_daemon();
    write_file(live_log(), "kept\n");
    // The folder goes after the fixture has created it, so the daemon's rename still succeeds and
    // the move into the vault is the step that fails.
    fs::remove_all(config.vault_path);

    make_rotation(Platform::Linux)->rotate_logs();

    EXPECT_EQ(read_file(rotated_log()), "kept\n");
    EXPECT_TRUE(vault_rows().empty());
    const auto errors = log.messages("ERROR");
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 is a prefix test. The rest of the message is left open and printed if
    // the test fails.
    EXPECT_EQ(errors[0].rfind("Failed to rotate linux audit log: ", 0), 0u) << errors[0];
}

TEST_F(VaultFixture, LinuxTakesTheNextFreeNameAndNeverReplacesAVaultFile) {
    // Names planted ahead of the rotation: a file, a link and a folder.
    stub_audit_daemon();
    write_file(live_log(), "new\n");
    const fs::path vault = config.vault_path;
    write_file(vault / "20250314_101500_audit.log", "earlier evidence\n");
    // The link's target does not exist, so a check that follows links would call this name free,
    // and writing through it would create a file outside the vault.
    fs::create_symlink(tmp.path() / "elsewhere", vault / "20250314_101500_audit-1.log");
    fs::create_directories(vault / "20250314_101500_audit-2.log");

    make_rotation(Platform::Linux)->rotate_logs();

    EXPECT_EQ(read_file(vault / "20250314_101500_audit.log"), "earlier evidence\n");
    EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere"));
    // The plain name, -1 and -2 are taken by the file, the link and the folder, so the log lands
    // on -3. The row must carry that final name and not the one first tried.
    EXPECT_EQ(read_file(vault / "20250314_101500_audit-3.log"), "new\n");
    EXPECT_FALSE(fs::exists(rotated_log()));
    const auto rows = vault_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.at("Vault: 20250314_101500_audit-3.log").details,
              "Hash: " + sha256sum((vault / "20250314_101500_audit-3.log").string()));
    EXPECT_TRUE(log.messages("ERROR").empty());
}

TEST_F(VaultFixture, LinuxRefusesAVaultSwappedForALink) {
    stub_audit_daemon();
    write_file(live_log(), "kept\n");
    const fs::path elsewhere = tmp.path() / "root-only";
    fs::create_directories(elsewhere);
    fs::remove_all(config.vault_path);
    // The link points to a real, writable directory, so a test that follows links would accept it
    // and the log would end up in the other folder.
    fs::create_symlink(elsewhere, config.vault_path);

    make_rotation(Platform::Linux)->rotate_logs();

    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(read_file(rotated_log()), "kept\n");
    EXPECT_TRUE(vault_rows().empty());
    EXPECT_EQ(
        log.messages("ERROR"),
        std::vector<std::string>{"Failed to rotate linux audit log: Vault is not a directory: " + config.vault_path});
}

TEST_F(VaultFixture, WindowsRefusesAVaultThatIsALinkBeforeAnyWevtutil) {
    fs::remove_all(config.vault_path);
    fs::create_directories(tmp.path() / "elsewhere");
    fs::create_symlink(tmp.path() / "elsewhere", config.vault_path);
    make_rotation(Platform::Windows)->rotate_logs();
    // wevtutil cl clears a channel as it saves it, so the vault has to be checked before the first
    // command and not after a failed save.
    EXPECT_TRUE(recorder->calls().empty());
    EXPECT_EQ(log.messages("ERROR"), std::vector<std::string>{"Vault is not a directory: " + config.vault_path});
}

TEST_F(VaultFixture, WindowsSavesUnderTheNextFreeNameWhenOneIsTaken) {
    write_file(fs::path(config.vault_path) / "20250314_101500_Security.evtx", "planted");
    write_file(fs::path(config.vault_path) / "20250314_101500_Security-1.evtx", "planted");
    make_rotation(Platform::Windows)->rotate_logs();
    ASSERT_EQ(recorder->calls().size(), 5u);
    // Argument 3 is the /bu: path. The suffix is worked out for each name: Security skips two
    // planted files and gets -2, while System keeps its plain name.
    EXPECT_EQ(recorder->calls()[0].at(3), "/bu:" + config.vault_path + "\\20250314_101500_Security-2.evtx");
    EXPECT_EQ(recorder->calls()[1].at(3), "/bu:" + config.vault_path + "\\20250314_101500_System.evtx");
}

TEST(VaultNames, SuffixGoesBeforeTheExtension) {
    EXPECT_EQ(suffixed_vault_name("20250314_101500_audit.log", 0), "20250314_101500_audit.log");
    EXPECT_EQ(suffixed_vault_name("20250314_101500_audit.log", 1), "20250314_101500_audit-1.log");
    EXPECT_EQ(suffixed_vault_name("20250314_101500_Print.evtx", 12), "20250314_101500_Print-12.evtx");
    // Without a dot there is no extension to keep, so the suffix goes at the end.
    EXPECT_EQ(suffixed_vault_name("plain", 2), "plain-2");
}

TEST_F(VaultFixture, WindowsSavesEveryChannelAndOnlySavedChannelsGetRows) {
    // wevtutil leaves the saved channel at its /bu: path; System is refused
    // and the print channel's tool cannot start.
    const std::string vault = config.vault_path + "\\";
    // substr(4) drops "/bu:". On the Linux host of the test the backslash is an ordinary
    // character, so the file appears beside the Vault folder under a name that begins with
    // "Vault\"; the service and the checks below use that same string.
    runner->on_success("wevtutil",
                       [](const Command& c) { write_file(c.argv.at(3).substr(4), "evtx of " + c.argv.at(2)); });
    // Exit code 5 also keeps the effect above from running, so no file is written for System.
    recorder->answer({"wevtutil", "cl", "System", "/bu:" + vault + "20250314_101500_System.evtx"}, 5, "",
                     "Access is denied.\r\n");
    recorder->raise(
        {"wevtutil", "cl", "Microsoft-Windows-PrintService/Operational", "/bu:" + vault + "20250314_101500_Print.evtx"},
        ProcessError("wevtutil: not found"));

    make_rotation(Platform::Windows)->rotate_logs();

    // Application and Setup follow the refused System channel, which shows that one failure does
    // not end the loop.
    EXPECT_EQ(recorder->calls(),
              (std::vector<std::vector<std::string>>{
                  {"wevtutil", "cl", "Security", "/bu:" + vault + "20250314_101500_Security.evtx"},
                  {"wevtutil", "cl", "System", "/bu:" + vault + "20250314_101500_System.evtx"},
                  {"wevtutil", "cl", "Application", "/bu:" + vault + "20250314_101500_Application.evtx"},
                  {"wevtutil", "cl", "Setup", "/bu:" + vault + "20250314_101500_Setup.evtx"},
                  {"wevtutil", "cl", "Microsoft-Windows-PrintService/Operational",
                   "/bu:" + vault + "20250314_101500_Print.evtx"},
              }));
    // The error message quotes the tool's stderr, which has to be captured for that.
    for (const auto& command : recorder->commands())
        EXPECT_TRUE(command.capture_stderr);

    const auto rows = vault_rows();
    std::vector<std::string> names;
    for (const auto& [name, row] : rows) {
        names.push_back(name);
        EXPECT_EQ(row.status, "ARCHIVED");
        // substr(7) drops "Vault: " and leaves the file name. The path holds a backslash, for
        // which sha256sum would normally put an extra one before the digest; the helper's --zero
        // turns that off, so the first 64 characters are the digest.
        EXPECT_EQ(row.details, "Hash: " + sha256sum(vault + name.substr(7)));
    }
    // The rows come out of a std::map, so they are in alphabetical order and not in the order the
    // channels were saved.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Vault: 20250314_101500_Application.evtx",
                                        "Vault: 20250314_101500_Security.evtx", "Vault: 20250314_101500_Setup.evtx"}));
    EXPECT_EQ(log.messages("ERROR"),
              (std::vector<std::string>{
                  // The captured error output, its line end written escaped.
                  R"(Failed to rotate System. Return code: 5. Stderr: Access is denied.\r\n)",
                  "Exception rotating Microsoft-Windows-PrintService/Operational: wevtutil: not found"}));
}

TEST_F(VaultFixture, WindowsSavedChannelWithoutAFileGetsNoRow) {
    // No effect is registered for wevtutil, so all five commands succeed without leaving a file.
    // That is passed over without a row and without an error.
    make_rotation(Platform::Windows)->rotate_logs();
    EXPECT_EQ(recorder->calls().size(), 5u);
    EXPECT_TRUE(vault_rows().empty());
    EXPECT_TRUE(log.messages("ERROR").empty());
}

TEST_F(VaultFixture, HashRowOfAMultiBlockFileMatchesSha256sumAndIsReplacedOnRewrite) {
    const fs::path file = fs::path(config.vault_path) / "20250314_101500_Security.evtx";
    std::string content;
    // Three full blocks and a rest of 123 bytes cover both the repeated read and the short last
    // one. The pattern starts 7, 138, 13 and, 131 being odd, runs through all 256 byte values,
    // zero included.
    for (std::size_t i = 0; i < 3 * HASH_BLOCK_SIZE + 123; ++i)
        content += static_cast<char>((i * 131 + 7) % 256);
    write_file(file, content);
    auto rotation = make_rotation(Platform::Windows);

    rotation->hash_and_log_file(file.string(), file.filename().string());
    EXPECT_EQ(vault_rows().at("Vault: 20250314_101500_Security.evtx").details, "Hash: " + sha256sum(file.string()));

    append_file(file, "x");
    clock->advance(std::chrono::seconds(1));
    // The row is keyed by the check name, so hashing the changed file again replaces the digest
    // and the time instead of adding a second row.
    rotation->hash_and_log_file(file.string(), file.filename().string());
    const auto rows = vault_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.begin()->second.details, "Hash: " + sha256sum(file.string()));
    EXPECT_EQ(rows.begin()->second.last_checked, "2025-03-14 10:15:01");

    // A file that is not there neither throws nor adds a row.
    rotation->hash_and_log_file(tmp.str("missing.evtx"), "missing.evtx");
    EXPECT_EQ(vault_rows().size(), 1u);
}

TEST_F(VaultFixture, HashWriteFailureReachesTheCaller) {
    const fs::path file = fs::path(config.vault_path) / "f.log";
    write_file(file, "x");
    // The database was created at the old path in the constructor. make_rotation reads config when
    // called, so the change must come before it; the file itself is readable, and the failure lies
    // in storing the row.
    config.db_path = tmp.str("no/such/folder/db");
    EXPECT_THROW(make_rotation(Platform::Linux)->hash_and_log_file(file.string(), "f.log"), DbError);
}

TEST(VaultFolderMove, CopiesAcrossFileSystemsHashesTheCopyAndRemovesTheSource) {
    TempDir here;
    const fs::path shm = "/dev/shm";
    struct stat a {
    }, b{};
    // A rename cannot cross file systems, and differing device numbers are what force the copy. On
    // a single device the test would pass without reaching that path, so it is skipped.
    if (!fs::is_directory(shm) || ::stat(shm.c_str(), &a) != 0 || ::stat(here.path().c_str(), &b) != 0 ||
        a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system to move across";
    // The process id keeps test runs that share /dev/shm from using the same file.
    const fs::path from = shm / ("ombrel_move_" + std::to_string(::getpid()));
    write_file(from, "evidence");
    auto vault = VaultFolder::open(here.str());
    write_file(here.path() / "taken", "older");
    // A taken name yields no hash and leaves the source in place, which the second move_in relies
    // on.
    EXPECT_EQ(vault->move_in(from.string(), "taken"), std::nullopt);
    EXPECT_EQ(read_file(here.path() / "taken"), "older");
    const auto hash = vault->move_in(from.string(), "moved");
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(read_file(here.path() / "moved"), "evidence");
    const auto sum = make_system_runner()->run(Command{{"sha256sum", here.str("moved")}});
    EXPECT_EQ(hash, sum.out.substr(0, 64));
}

}  // namespace
}  // namespace ombrel::test

namespace ombrel::test {
namespace {

TEST_F(VaultFixture, ARotationWaitsForACompleteCollectionAndAnHourOfWaitingIsAGap) {
    ServiceSteps steps;
    auto owned = std::make_unique<JournalIngestor>(&journal);
    // The reference is taken before ownership moves on, so the test can still switch complete
    // while the service holds the ingestor.
    JournalIngestor& collector = *owned;
    steps.ingestor = std::move(owned);
    steps.rotation = std::make_unique<VaultRotation>(config, runner, clock, Platform::Linux, *steps.ingestor,
                                                     rotated_log(), [](std::chrono::milliseconds) {});
    OmbrelAuditServiceBase service(config, std::move(steps));
    stub_audit_daemon();
    write_file(live_log(), "evidence\n");
    collector.complete = false;  // the store is locked, say
    set_state(config.db_path, "force_rotation_request", "true");
    // The tries fall at 10:15, 11:00 and 11:45, that is after 0, 45 and 90 minutes of waiting, so
    // the third is the first one past the hour. The last advance leaves the clock at 12:30, the
    // time in the archive name further down.
    for (int cycle = 0; cycle < 3; ++cycle) {
        journal.clear();
        service.check_force_rotation();
        EXPECT_EQ(journal, std::vector<std::string>{"collect_logs"});  // nothing moved
        EXPECT_EQ(state("force_rotation_request"), "true");            // taken again next cycle
        clock->advance(std::chrono::minutes(45));
    }
    EXPECT_TRUE(fs::exists(live_log()));
    EXPECT_TRUE(vault_rows().empty());
    EXPECT_TRUE(log.contains("ERROR Error checking force rotation: rotation postponed"));
    auto gaps = ledger_entries(config.db_path, "0000-00-00 00:00:00", "9999-12-31 23:59:59");
    ASSERT_EQ(gaps.size(), 1u);  // waited past an hour at the third try
    EXPECT_EQ(gaps[0].kind, GAP_SOURCE_UNREADABLE);
    EXPECT_EQ(gaps[0].source, "Log rotation");
    EXPECT_EQ(gaps[0].start, "2025-03-14 10:15:00");
    EXPECT_EQ(gaps[0].end, "2025-03-14 11:45:00");

    collector.complete = true;
    service.check_force_rotation();
    EXPECT_EQ(state("force_rotation_request"), "false");
    EXPECT_EQ(vault_rows().size(), 1u);
    gaps = ledger_entries(config.db_path, "0000-00-00 00:00:00", "9999-12-31 23:59:59");
    ASSERT_EQ(gaps.size(), 2u);
    // The successful rotation closes the waiting gap and adds a second entry, for the live log
    // that was moved away.
    EXPECT_FALSE(gaps[0].open);
    EXPECT_EQ(gaps[1].kind, GAP_ROTATION_CLEAR);
    EXPECT_EQ(gaps[1].source, live_log());
    EXPECT_EQ(gaps[1].detail, "Saved to the vault as 20250314_123000_audit.log.");
}

TEST_F(VaultFixture, ARotatedLogThatCouldNotBeFinishedStaysOutOfTheVault) {
    stub_audit_daemon();
    write_file(live_log(), "evidence\n");
    // This replaces the effect that stub_audit_daemon registered for the same program. Clearing
    // complete inside it makes the failure fall between the rename and the following collection,
    // so the log is already rotated but must not be archived.
    runner->on_success("service", [this](const Command&) {
        fs::rename(live_log(), rotated_log());
        ingestor.complete = false;  // the pass after the rename fails
    });
    make_rotation(Platform::Linux)->rotate_logs();
    EXPECT_TRUE(fs::exists(rotated_log()));
    EXPECT_TRUE(vault_rows().empty());
    EXPECT_TRUE(log.contains("the rotated audit log was not collected"));
}

}  // namespace
}  // namespace ombrel::test
