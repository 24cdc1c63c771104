// The real effect of the Linux steps on a real folder tree: owners and modes
// set in-process on descriptors; auditctl and groupadd are stubs. Links and
// hard links planted in the tree never hand their targets to the group.
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "protection_test_fixture.h"

namespace ombrel::test {
namespace {

// Runs the steps with real processes and real files. Stub scripts on the PATH take the place of
// auditctl and groupadd, and each appends its name and arguments to one shared file that
// stub_calls reads back. The constructor also lays out the folders and files that the tests count.
class LinuxTree : public ProtectionFixture {
protected:
    LinuxTree() : stubs_path_(stubs_.path()) {
        // The stub's own shell expands $* when it runs, so a call such as groupadd auditors
        // becomes one line of that text. Appending keeps the lines in call order.
        write_stub(stubs_.path(), "auditctl", "echo \"auditctl $*\" >> '" + stubs_.str("calls") + "'");
        write_stub(stubs_.path(), "groupadd", "echo \"groupadd $*\" >> '" + stubs_.str("calls") + "'");
        fs::create_directories(config.log_dir);
        write_file(fs::path(config.log_dir) / "ombrel_svc.log", "x\n");
        fs::create_directories(fs::path(config.vault_path) / "nested");
        write_file(fs::path(config.vault_path) / "20250314_101500_audit.log", "evidence\n");
        // These starting modes differ from the 0750, 02770 and 0660 the tests expect, so a step
        // that did nothing could not pass.
        fs::permissions(config.vault_path, fs::perms(0700));
        fs::permissions(config.db_path, fs::perms(0600));
    }

    // The group the tree is handed to: the host's own group database must
    // know it for chown to succeed, so tests take an existing one.
    static std::optional<PosixGroup> host_group() {
        auto host = make_posix_accounts("/etc/passwd", "/etc/group");
        // The first name the host knows wins; an empty result makes the caller skip its test.
        for (const char* name : {"daemon", "bin", "sys", "adm", "users", "nogroup"})
            if (auto g = host->find_group(name))
                return g;
        return std::nullopt;
    }

    std::vector<std::string> stub_calls() const {
        // The file appears only once a stub has run, so its absence means no calls.
        return fs::exists(stubs_.path() / "calls") ? read_lines(stubs_.path() / "calls") : std::vector<std::string>{};
    }

    // The folder must be declared before the PATH entry: the entry is built from its path, and
    // members are destroyed in reverse order, so the entry goes first.
    TempDir stubs_;
    PathPrepend stubs_path_;
};

TEST_F(LinuxTree, DataRootPassLeavesEveryFolder2770AndEveryFile660UnderTheGroup) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing the owner to root needs root";
    const auto group = host_group();
    if (!group)
        GTEST_SKIP() << "the host has no spare group";
    // The table holds the host's real entry, so the step finds the group and its gid is one the
    // system knows.
    accounts->group_table = {*group};

    VaultProtection protection(config, make_system_runner(), Platform::Linux, accounts, nullptr, program_on_path,
                               group->name);
    protection.enforce_vault_auditing();
    protection.enforce_vault_permissions();
    // The mode has to be read between the two steps, because the data-root pass then overwrites
    // 0750 with 02770.
    EXPECT_EQ(mode_of(config.vault_path).mode, 0750u);
    protection.fix_db_permissions();

    std::size_t folders = 0, files = 0;
    // The iterator visits what lies below the data folder but not the folder itself, which is why
    // that one is checked separately after the loop.
    for (auto it = fs::recursive_directory_iterator(config.data_dir); it != fs::recursive_directory_iterator(); ++it) {
        const FileMode m = mode_of(it->path());
        EXPECT_EQ(m.uid, 0u) << it->path();
        EXPECT_EQ(m.gid, group->gid) << it->path();
        if (it->is_directory()) {
            ++folders;
            // 02770 is set-group-id (02000) plus full access for owner and group (0770), with
            // nothing for others.
            EXPECT_EQ(m.mode, 02770u) << it->path();
        } else {
            ++files;
            EXPECT_EQ(m.mode, 0660u) << it->path();
        }
    }
    // The counts keep the loop honest: over an empty or partly built tree its checks would pass
    // without having looked at much.
    EXPECT_EQ(folders, 3u);  // Vault, Vault/nested, Logs
    EXPECT_EQ(files, 3u);    // the database, the vault file, the log
    EXPECT_EQ(mode_of(config.data_dir).mode, 02770u);
    EXPECT_EQ(mode_of(config.data_dir).gid, group->gid);
    // The vault ends with the data-root modes, not 750.
    EXPECT_EQ(mode_of(config.vault_path).mode, 02770u);
    // No groupadd line may appear, since the group was found in the table.
    EXPECT_EQ(stub_calls(), (std::vector<std::string>{"auditctl -w " + config.vault_path + " -p wa -k vault_watch"}));
    EXPECT_TRUE(log.messages("ERROR").empty());

    // A folder made later inherits the group through set-group-id.
    fs::create_directories(fs::path(config.vault_path) / "later");
    EXPECT_EQ(mode_of(fs::path(config.vault_path) / "later").gid, group->gid);
}

TEST_F(LinuxTree, MissingGroupIsRequestedAndTheModesStillApply) {
    // No group name is passed, so the default applies, which the stub records as auditors. There
    // is no root check here because an owner may change the modes of its own files.
    VaultProtection protection(config, make_system_runner(), Platform::Linux, accounts, nullptr, program_on_path);
    protection.fix_db_permissions();
    EXPECT_EQ(stub_calls(), std::vector<std::string>{"groupadd auditors"});
    // The modes are set even when the group does not take (the stub made none).
    EXPECT_EQ(mode_of(config.data_dir).mode, 02770u);
    EXPECT_EQ(mode_of(config.db_path).mode, 0660u);
}

TEST_F(LinuxTree, PlantedLinksHardLinksAndPipesAreLeftAloneAndLogged) {
    // Files outside the data root that only their owner may touch.
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside);
    write_file(outside / "shadow", "secret\n");
    write_file(outside / "passwd", "secret\n");
    fs::create_directories(outside / "folder");
    // All three targets start at 0600, so any other mode afterwards shows that the pass reached
    // them through a planted entry.
    for (const char* name : {"shadow", "passwd", "folder"})
        fs::permissions(outside / name, fs::perms(0600));
    const fs::path logs = config.log_dir;
    fs::create_symlink(outside / "shadow", logs / "ombrel_svc.log.1");
    fs::create_symlink(outside / "folder", fs::path(config.vault_path) / "linked-folder");
    // A hard link is a second name for the same inode, so changing the mode of this entry would
    // also change the outside file. Its link count of 2 is what gives it away.
    fs::create_hard_link(outside / "passwd", fs::path(config.data_dir) / "hard");
    // A plain open for reading blocks on a pipe that has no writer, so a pass that did this would
    // hang the test.
    ASSERT_EQ(::mkfifo((logs / "pipe").c_str(), 0600), 0);

    VaultProtection protection(config, make_system_runner(), Platform::Linux, accounts, nullptr, program_on_path);
    protection.enforce_vault_permissions();
    protection.fix_db_permissions();

    for (const char* name : {"shadow", "passwd", "folder"})
        EXPECT_EQ(mode_of(outside / name).mode, 0600u) << name;
    EXPECT_EQ(mode_of(logs / "pipe").mode, 0600u);
    // Ordinary files still get their modes, so a skipped entry does not end the pass.
    EXPECT_EQ(mode_of(config.db_path).mode, 0660u);
    EXPECT_EQ(mode_of(logs / "ombrel_svc.log").mode, 0660u);
    const auto warnings = log.messages("WARNING");
    // Each warning is searched for rather than compared as a full list, so the order of the folder
    // walk and further warnings do not matter.
    for (const std::string& expected :
         {"Permission fix left " + (logs / "ombrel_svc.log.1").string() + " alone: a symbolic link",
          "Permission fix left " + config.vault_path + "/linked-folder alone: a symbolic link",
          "Permission fix left " + config.data_dir + "/hard alone: a file with more than one hard link",
          "Permission fix left " + (logs / "pipe").string() + " alone: not a file or a folder"})
        EXPECT_NE(std::find(warnings.begin(), warnings.end(), expected), warnings.end()) << expected;
}

TEST_F(LinuxTree, AVaultSwappedForALinkIsRefusedAndItsTargetKeepsItsMode) {
    const fs::path elsewhere = tmp.path() / "root-only";
    fs::create_directories(elsewhere);
    // If either step followed the link, 0700 would turn into 0750 or 02770.
    fs::permissions(elsewhere, fs::perms(0700));
    fs::remove_all(config.vault_path);
    fs::create_symlink(elsewhere, config.vault_path);

    VaultProtection protection(config, make_system_runner(), Platform::Linux, accounts, nullptr, program_on_path);
    protection.enforce_vault_permissions();
    protection.fix_db_permissions();

    EXPECT_EQ(mode_of(elsewhere).mode, 0700u);
    // Exactly one error is expected, from the vault step. The data-root pass meets the same link
    // without logging an error and still sets the database to 0660.
    EXPECT_EQ(log.messages("ERROR"), std::vector<std::string>{"Failed to enforce vault permissions (Linux): "
                                                              "Vault is not a directory: " +
                                                              config.vault_path});
    EXPECT_EQ(mode_of(config.db_path).mode, 0660u);
}

TEST(ProgramOnPath, FindsOnlyExecutableFilesOnThePath) {
    TempDir dir;
    write_stub(dir.path(), "restorecon", "exit 0");
    write_file(dir.path() / "plainfile", "");
    // Folders normally carry execute bits as well, so a test of those bits alone would take this
    // one for a program.
    fs::create_directories(dir.path() / "folder");
    PathPrepend on_path(dir.path());
    EXPECT_TRUE(program_on_path("restorecon"));
    EXPECT_FALSE(program_on_path("plainfile"));
    EXPECT_FALSE(program_on_path("folder"));
    EXPECT_FALSE(program_on_path("ombrel-no-such-program"));
}

}  // namespace
}  // namespace ombrel::test
