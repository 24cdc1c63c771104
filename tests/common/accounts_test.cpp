/*
 * Checks the PosixAccounts reader built over passwd and group files. Small files in a temporary
 * folder drive the parsing and the lookups by name and by id, and an empty folder drives the
 * errors. The facts about the process itself are compared with the system's own calls instead.
 */
#include "platform/accounts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "test_support.h"

namespace ombrel {
namespace {

TEST(PosixAccountFiles, ReadsEntriesInOrderAndSkipsMalformedOnes) {
    test::TempDir dir;
    // Of these seven lines three become users: the comment, the blank line, the line without
    // fields and the uid "abc" are dropped. That puts alice at index 1 and svc at 2.
    test::write_file(dir.path() / "passwd",
                     "root:x:0:0:root:/root:/bin/bash\n"
                     "# a comment\n"
                     "\n"
                     "broken-line-without-fields\n"
                     "baduid:x:abc:0::/:/bin/sh\n"
                     "alice:x:1000:1000:Alice A.,,,:/home/alice:\n"
                     "svc:x:998:998::/nonexistent:/usr/sbin/nologin\n");
    test::write_file(dir.path() / "group",
                     "root:x:0:\n"
                     "auditors:x:1001:bob,alice\n"
                     "empty:x:1002:\n");
    auto accounts = make_posix_accounts(dir.str("passwd"), dir.str("group"));
    const auto users = accounts->users();
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[1].name, "alice");
    EXPECT_EQ(users[1].uid, 1000u);
    EXPECT_EQ(users[1].gecos, "Alice A.,,,");
    // An empty shell field stays empty; no default shell is filled in.
    EXPECT_EQ(users[1].shell, "");
    EXPECT_EQ(users[2].shell, "/usr/sbin/nologin");

    const auto auditors = accounts->find_group("auditors");
    ASSERT_TRUE(auditors);
    EXPECT_EQ(auditors->gid, 1001u);
    // Members keep the file's order, bob before alice, and are not sorted.
    EXPECT_EQ(auditors->members, (std::vector<std::string>{"bob", "alice"}));
    EXPECT_TRUE(accounts->find_group("empty")->members.empty());
    EXPECT_EQ(accounts->find_group(1002u)->name, "empty");
    EXPECT_FALSE(accounts->find_group("nobody-here"));
    EXPECT_EQ(accounts->find_user(998u)->name, "svc");
    EXPECT_FALSE(accounts->find_user("baduid"));
}

TEST(PosixAccountFiles, MissingFileIsAnError) {
    test::TempDir dir;
    auto accounts = make_posix_accounts(dir.str("passwd"), dir.str("group"));
    EXPECT_THROW(accounts->users(), AccountError);
    EXPECT_THROW(accounts->groups(), AccountError);
}

TEST(PosixAccountFiles, ProcessFactsComeFromTheRunningProcess) {
    auto accounts = make_posix_accounts("/nonexistent", "/nonexistent");
    EXPECT_EQ(accounts->process_uid(), static_cast<std::uint32_t>(::getuid()));
    // With a size of 0 getgroups stores nothing and returns the number of supplementary groups.
    const int n = ::getgroups(0, nullptr);
    EXPECT_EQ(accounts->process_group_ids().size(), static_cast<size_t>(n));
}

}  // namespace
}  // namespace ombrel
