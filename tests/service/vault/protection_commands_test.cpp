// The exact commands of the three protection steps on both platforms, and
// what a command that cannot start skips.
#include <gtest/gtest.h>

#include "protection_test_fixture.h"

namespace ombrel::test {
namespace {

TEST_F(ProtectionFixture, LinuxRunsTheWatchTheGroupAndTheContextCommandsInOrder) {
    // With the flag set, the data-root step ends with restorecon. The whole list is compared, so
    // an extra, missing or reordered command or argument fails the test.
    has_restorecon = true;
    run_all(Platform::Linux);
    EXPECT_EQ(runner->calls(), linux_commands());
    EXPECT_TRUE(log.messages("ERROR").empty());
}

TEST_F(ProtectionFixture, LinuxCreatesTheGroupOnlyWhenMissingAndRestoresContextsOnlyWithTheTool) {
    // The group is already in the table and the restorecon flag is left alone, so the groupadd and
    // restorecon commands both drop out and only the auditctl watch remains.
    accounts->group_table = {{"root", 0, {}}, {"auditors", 1001, {"alice"}}};
    run_all(Platform::Linux);
    EXPECT_EQ(runner->calls(), (Calls{linux_commands().front()}));
}

TEST_F(ProtectionFixture, LinuxWithoutVaultStillWatchesItAndSkipsItsPermissionsSilently) {
    fs::remove_all(config.vault_path);
    // Listing the group keeps groupadd out of the result, so the one expected call shows that the
    // watch is set even on a path that is gone.
    accounts->group_table = {{"auditors", 1001, {}}};
    run_all(Platform::Linux);
    EXPECT_EQ(runner->calls(), (Calls{linux_commands().front()}));
    // Checking every line rather than only ERROR means that even a warning about the absent vault
    // would fail here.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ProtectionFixture, LinuxWithoutDataRootOnlyChecksTheGroup) {
    fs::remove_all(config.data_dir);
    // Only this step is run, so no auditctl call is expected; the group is requested although
    // there is no folder to hand to it.
    make(Platform::Linux).fix_db_permissions();
    EXPECT_EQ(runner->calls(), (Calls{{"groupadd", "auditors"}}));
}

TEST_F(ProtectionFixture, APackagedInstallRepairsAMissingGroupAsASystemGroup) {
    fs::remove_all(config.data_dir);
    auto protection = make(Platform::Linux);
    // Both calls must go to the same object. The flag given here decides the form of the single
    // groupadd: with it the command carries --system, while the test above, which omits this call,
    // gets the plain form.
    protection.create_system_group(true);
    protection.fix_db_permissions();
    EXPECT_EQ(runner->calls(), (Calls{{"groupadd", "--system", "auditors"}}));
}

// One row of the table below: the tool that cannot start and what must follow. The list of
// commands includes the failing tool itself, because the runner records the attempt; the groupadd
// row therefore reads auditctl, groupadd.
struct StartFailure {
    const char* tool;
    std::vector<std::string> ran;  // first words of the commands that ran
    std::vector<std::string> messages;
};

// GoogleTest finds this function through the namespace of its argument. Without it, a failed case
// would show the struct as raw bytes.
void PrintTo(const StartFailure& c, std::ostream* os) { *os << c.tool; }

// ProtectionFixture already brings in the GoogleTest base class, so only the parameter interface
// is added; TestWithParam would bring in that base a second time.
class LinuxStartFailure : public ProtectionFixture, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(LinuxStartFailure, IsLoggedUnderTheStepsPrefixAndEndsOnlyThatStep) {
    // Without the flag restorecon would not be attempted, and its row would have no failure to
    // show.
    has_restorecon = true;
    tool_missing(GetParam().tool);
    run_all(Platform::Linux);
    std::vector<std::string> ran;
    for (const auto& argv : runner->calls())
        ran.push_back(argv.front());
    EXPECT_EQ(ran, GetParam().ran);
    EXPECT_EQ(log.messages("ERROR"), GetParam().messages);
}

// A failing auditctl ends only the auditing step, so groupadd and restorecon still follow. A
// failing groupadd takes restorecon with it, since both belong to the data-root step. The last
// argument names each case after its tool, so these names must stay unique and free of punctuation
// such as hyphens.
INSTANTIATE_TEST_SUITE_P(
    Tools, LinuxStartFailure,
    ::testing::Values(StartFailure{"auditctl",
                                   {"auditctl", "groupadd", "restorecon"},
                                   {"Failed to enforce vault auditing (Linux): auditctl: No such file or directory"}},
                      StartFailure{"groupadd",
                                   {"auditctl", "groupadd"},
                                   {"Failed to set DB permissions (Linux): groupadd: No such file or directory"}},
                      StartFailure{"restorecon",
                                   {"auditctl", "groupadd", "restorecon"},
                                   {"Failed to set DB permissions (Linux): restorecon: No such file or directory"}}),
    [](const auto& info) { return std::string(info.param.tool); });

TEST_F(ProtectionFixture, LinuxUnreadableGroupDatabaseIsLogged) {
    accounts->unreadable = true;
    make(Platform::Linux).fix_db_permissions();
    // A database that cannot be read is not taken for a missing group, so no groupadd is
    // attempted.
    EXPECT_TRUE(runner->calls().empty());
    EXPECT_EQ(log.messages("ERROR"),
              std::vector<std::string>{"Failed to set DB permissions (Linux): cannot read the group database"});
}

TEST_F(ProtectionFixture, LinuxCommandsThatFailAfterStartingGoUnnoticed) {
    has_restorecon = true;
    // Each command starts and then answers 1. Unlike a failed start, this neither ends the step
    // nor logs an error, so all three commands are still issued.
    for (const auto& argv : linux_commands())
        runner->answer(argv, 1, "", "refused");
    run_all(Platform::Linux);
    EXPECT_EQ(runner->calls().size(), 3u);
    EXPECT_TRUE(log.messages("ERROR").empty());
}

TEST_F(ProtectionFixture, WindowsGrantsWithTheExactIcaclsArguments) {
    run_all(Platform::Windows);
    EXPECT_EQ(runner->calls(), windows_commands());
    // The raw string pins the fourth word of the second command: the double quotes around the
    // account name are part of the argument itself.
    EXPECT_EQ(runner->calls()[1][3], R"("NT SERVICE\EventLog":(OI)(CI)F)");
    EXPECT_TRUE(log.messages("ERROR").empty());
}

TEST_F(ProtectionFixture, WindowsSkipsWhatDoesNotExist) {
    fs::remove(config.db_path);
    fs::remove_all(config.vault_path);
    run_all(Platform::Windows);
    // Both vault grants and the grant on the database drop out, which leaves the data folder's own
    // grant.
    EXPECT_EQ(runner->calls(), (Calls{{"icacls", config.data_dir, "/grant", "Auditors:(OI)(CI)M", "/Q"}}));
    EXPECT_TRUE(security->calls.empty());
}

TEST_F(ProtectionFixture, WindowsIcaclsThatCannotStartSkipsTheNextGrantOfItsStep) {
    tool_missing("icacls");
    run_all(Platform::Windows);
    // Two attempts, one per step: the first grant of the vault step fails and takes the second
    // with it, then the data-root step goes the same way.
    EXPECT_EQ(runner->calls().size(), 2u);
    EXPECT_EQ(log.messages("ERROR"),
              (std::vector<std::string>{"Failed to enforce vault permissions: icacls: No such file or directory",
                                        "Failed to set DB permissions: icacls: No such file or directory"}));
}

TEST_F(ProtectionFixture, WindowsRefusesAVaultThatIsAReparsePointBeforeIcaclsOrTheAuditList) {
    // A symbolic link stands in for a junction: both are reparse points.
    fs::remove_all(config.vault_path);
    // The target is a real folder, so a check that followed the link would accept it.
    fs::create_directories(tmp.path() / "elsewhere");
    fs::create_symlink(tmp.path() / "elsewhere", config.vault_path);
    run_all(Platform::Windows);
    // The refusal stays within the two vault steps; these two commands belong to the data-root
    // step, which still runs.
    EXPECT_EQ(runner->calls(), (Calls{windows_commands()[2], windows_commands()[3]}));
    EXPECT_TRUE(security->calls.empty());
    EXPECT_EQ(log.messages("ERROR"),
              (std::vector<std::string>{
                  "Failed to enforce vault auditing: Vault is not a directory: " + config.vault_path,
                  "Failed to enforce vault permissions: Vault is not a directory: " + config.vault_path}));
}

TEST_F(ProtectionFixture, WindowsGrantsNothingOnAStoreThatIsALink) {
    fs::remove(config.db_path);
    // The link points to an existing regular file, so a plain existence check would let the grant
    // through.
    write_file(tmp.path() / "system-file", "");
    fs::create_symlink(tmp.path() / "system-file", config.db_path);
    make(Platform::Windows).fix_db_permissions();
    // The folder's grant has already been issued when the link is found; only the one on the
    // database is withheld.
    EXPECT_EQ(runner->calls(), (Calls{windows_commands()[2]}));
    EXPECT_EQ(log.messages("ERROR"),
              std::vector<std::string>{"Failed to set DB permissions: The store is a link: " + config.db_path});
}

}  // namespace
}  // namespace ombrel::test
