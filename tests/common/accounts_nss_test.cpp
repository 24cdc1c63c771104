// The system's account lookup (NSS) of release builds against this host,
// whose lookup reads /etc/passwd and /etc/group first: it must give what the
// files give, find entries directly, and the protection step must find a
// group that only a direct lookup knows (a directory without enumeration).
#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/accounts.h"
#include "protection_test_fixture.h"

namespace ombrel {
namespace {

bool same_user(const PosixUser& a, const PosixUser& b) {
    return a.name == b.name && a.uid == b.uid && a.gid == b.gid && a.home == b.home && a.shell == b.shell;
}

TEST(NssAccounts, EnumerationHoldsEveryEntryOfTheFiles) {
    const auto nss = make_nss_accounts();
    const auto files = make_posix_accounts("/etc/passwd", "/etc/group");
    const auto nss_users = nss->users();
    for (const auto& u : files->users()) {
        const auto found =
            std::find_if(nss_users.begin(), nss_users.end(), [&](const PosixUser& x) { return x.name == u.name; });
        ASSERT_NE(found, nss_users.end()) << u.name;
        EXPECT_TRUE(same_user(*found, u)) << u.name;
    }
    const auto nss_groups = nss->groups();
    for (const auto& g : files->groups()) {
        const auto found =
            std::find_if(nss_groups.begin(), nss_groups.end(), [&](const PosixGroup& x) { return x.name == g.name; });
        ASSERT_NE(found, nss_groups.end()) << g.name;
        EXPECT_EQ(found->gid, g.gid);
        // Members from the group list of each user are the ones the file
        // names; nothing is listed twice.
        EXPECT_EQ(std::set<std::string>(found->members.begin(), found->members.end()),
                  std::set<std::string>(g.members.begin(), g.members.end()))
            << g.name;
        EXPECT_EQ(std::set<std::string>(found->members.begin(), found->members.end()).size(), found->members.size());
    }
}

TEST(NssAccounts, DirectLookupsByNameAndId) {
    const auto nss = make_nss_accounts();
    const auto root = nss->find_user("root");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->uid, 0u);
    ASSERT_TRUE(nss->find_user(0u));
    EXPECT_EQ(nss->find_user(0u)->name, "root");
    const auto group = nss->find_group(root->gid);
    ASSERT_TRUE(group);
    EXPECT_EQ(nss->find_group(group->name)->gid, root->gid);
    EXPECT_FALSE(nss->find_user("ombrel-no-such-user"));
    EXPECT_FALSE(nss->find_group("ombrel-no-such-group"));
    EXPECT_FALSE(nss->find_group(4294967000u));
    // The process's own user as the access gate finds it.
    EXPECT_TRUE(nss->find_user(static_cast<std::uint32_t>(::getuid())));
}

// A directory with enumeration off: getgrent lists no such group, getgrnam
// finds it.
class DirectoryAccounts final : public PosixAccounts {
public:
    std::vector<PosixUser> users() override { return {}; }
    std::vector<PosixGroup> groups() override { return {}; }
    std::optional<PosixGroup> find_group(const std::string& name) override {
        if (name == "auditors")
            return PosixGroup{"auditors", 70123, {"alice"}};
        return std::nullopt;
    }
    std::uint32_t process_uid() override { return 0; }
    std::vector<std::uint32_t> process_group_ids() override { return {}; }
    std::optional<std::string> env_user() override { return std::nullopt; }
    std::optional<std::string> login_name() override { return std::nullopt; }
};

class DirectoryGroupProtection : public test::ProtectionFixture {};

TEST_F(DirectoryGroupProtection, ADirectoryGroupIsFoundAndNotAddedAgain) {
    VaultProtection protection(config, runner, Platform::Linux, std::make_shared<DirectoryAccounts>(), security,
                               [](const std::string&) { return false; });
    protection.fix_db_permissions();
    for (const auto& call : runner->calls())
        EXPECT_NE(call.front(), "groupadd");
    // The data root and the store still take the directory group.
    struct stat st {};
    ASSERT_EQ(::stat(config.data_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 70123u);
    ASSERT_EQ(::stat(config.db_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 70123u);
}

}  // namespace
}  // namespace ombrel
