// The account files of a sandbox build as the Windows account database, and
// the auditors gate over them.
#include "platform/account_files.h"

#include <gtest/gtest.h>

#include "core/access_verdict.h"
#include "ombrel_config.h"
#include "test_support.h"

namespace ombrel {
namespace {

// The system's call for the current user's name.
class NamedUser final : public WindowsAccounts {
public:
    explicit NamedUser(std::optional<std::string> name) : name_(std::move(name)) {}
    // Both database calls throw, so the users and groups a test gets back must have been read from
    // the files; this object supplies the current user's name and nothing else.
    std::vector<WindowsUser> enum_users(int) override { throw AccountError("not the system's database"); }
    std::vector<std::string> local_groups(const std::string&) override {
        throw AccountError("not the system's database");
    }
    std::optional<std::string> current_user() override { return name_; }

private:
    std::optional<std::string> name_;
};

class SandboxWindowsAccounts : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_file(dir_.path() / "passwd",
                         "root:x:0:0:root:/root:/bin/bash\n"
                         "alice:x:1000:1000:Alice:/home/alice:/bin/bash\n");
        // The mixed case is deliberate: "ALICE" here has to match "alice" in the passwd file. The
        // comment line and the group without members must add nothing to a user's groups.
        test::write_file(dir_.path() / "group",
                         "Auditors:x:1001:bob,ALICE\n"
                         "# a comment\n"
                         "staff:x:1002:alice\n"
                         "empty:x:1003:\n");
    }
    // An empty `me` stands for a system that cannot name the current user. The reader takes
    // ownership of the NamedUser.
    std::unique_ptr<WindowsAccounts> accounts(std::optional<std::string> me) {
        return make_file_windows_accounts(dir_.str("passwd"), dir_.str("group"), std::make_unique<NamedUser>(me));
    }
    // gtest builds a new fixture for each test, so a test may rewrite these files without changing
    // what another one reads.
    test::TempDir dir_;
};

TEST_F(SandboxWindowsAccounts, AccountsAndLocalGroupsComeFromTheFiles) {
    const auto windows = accounts("alice");
    EXPECT_EQ(windows->current_user(), std::optional<std::string>("alice"));
    // Levels 1 and 2 must give the same list. The size is asserted first because users[1] would
    // otherwise be read past the end.
    for (const int level : {1, 2}) {
        const auto users = windows->enum_users(level);
        ASSERT_EQ(users.size(), 2u);
        EXPECT_EQ(users[1].name, "alice");
        EXPECT_EQ(users[1].flags, 0u);
    }
    // A level other than these is refused with an error, not answered with an empty list.
    EXPECT_THROW(windows->enum_users(0), AccountError);
    // Names are matched without regard to case, as Windows matches them.
    EXPECT_EQ(windows->local_groups("alice"), (std::vector<std::string>{"Auditors", "staff"}));
    EXPECT_EQ(windows->local_groups("Bob"), (std::vector<std::string>{"Auditors"}));
    // A name that neither file holds gives an empty list; an error is kept for files that cannot
    // be read.
    EXPECT_TRUE(windows->local_groups("carol").empty());
}

TEST_F(SandboxWindowsAccounts, MissingFilesAreErrors) {
    // Building the reader over missing files must succeed; the error comes from the first call
    // that needs one of them.
    const auto windows =
        make_file_windows_accounts(dir_.str("no-passwd"), dir_.str("no-group"), std::make_unique<NamedUser>("alice"));
    EXPECT_THROW(windows->enum_users(1), AccountError);
    EXPECT_THROW(windows->local_groups("alice"), AccountError);
}

TEST_F(SandboxWindowsAccounts, TheAuditorsGateOnWindowsReadsThem) {
    struct Case {
        std::optional<std::string> user;
        AccessVerdict verdict;
    };
    // BOB has no passwd line and is still allowed, so the group's member list decides. Root has a
    // passwd line but is in no group, and an unknown name is denied as well.
    for (const Case& c : {Case{"alice", AccessVerdict::Allowed}, Case{"BOB", AccessVerdict::Allowed},
                          Case{"root", AccessVerdict::Denied}, Case{std::nullopt, AccessVerdict::Denied}}) {
        const auto windows = accounts(c.user);
        EXPECT_EQ(check_auditor_access(AccountSource{Platform::Windows, nullptr, windows.get()}), c.verdict)
            << c.user.value_or("(no name)");
    }
    // With the Auditors line gone, alice still belongs to staff, yet the gate must deny her: a
    // missing group lets nobody in.
    test::write_file(dir_.path() / "group", "staff:x:1002:alice\n");
    const auto windows = accounts("alice");
    EXPECT_EQ(check_auditor_access(AccountSource{Platform::Windows, nullptr, windows.get()}), AccessVerdict::Denied);
}

// This build's own databases: a sandbox build reads the sandbox's files, on
// Windows with the system's name of the current user.
TEST(SystemAccounts, ASandboxBuildOnWindowsTakesTheCurrentUserFromTheSystem) {
    const SystemAccounts system = make_system_accounts();
    if (BUILD_PLATFORM == Platform::Windows) {
        ASSERT_NE(system.windows, nullptr);
        EXPECT_EQ(system.posix, nullptr);
        const auto me = make_windows_accounts()->current_user();
        // Without this check, two empty names would compare equal and the test would pass with
        // nothing proved.
        ASSERT_TRUE(me);
        EXPECT_EQ(system.windows->current_user(), me);
    } else {
        EXPECT_NE(system.posix, nullptr);
        EXPECT_EQ(system.windows, nullptr);
    }
}

}  // namespace
}  // namespace ombrel
