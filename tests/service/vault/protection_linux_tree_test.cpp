// The real effect of the Linux steps on a real folder tree: chown, chmod and
// find are the system's own tools; auditctl and groupadd are stubs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "protection_test_fixture.h"

namespace ombrel::test {
namespace {

struct Mode {
    unsigned mode;
    unsigned uid;
    unsigned gid;
};

Mode mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + p.string());
    return {static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid),
            static_cast<unsigned>(st.st_gid)};
}

class LinuxTree : public ProtectionFixture {
protected:
    LinuxTree() : stubs_path_(stubs_.path()) {
        write_stub(stubs_.path(), "auditctl", "echo \"auditctl $*\" >> '" + stubs_.str("calls") + "'");
        write_stub(stubs_.path(), "groupadd", "echo \"groupadd $*\" >> '" + stubs_.str("calls") + "'");
        fs::create_directories(config.log_dir);
        write_file(fs::path(config.log_dir) / "ombrel_svc.log", "x\n");
        fs::create_directories(fs::path(config.vault_path) / "nested");
        write_file(fs::path(config.vault_path) / "20250314_101500_audit.log", "evidence\n");
        fs::permissions(config.vault_path, fs::perms(0700));
        fs::permissions(config.db_path, fs::perms(0600));
    }

    // The group the tree is handed to: the host's own group database must
    // know it for chown to succeed, so tests take an existing one.
    static std::optional<PosixGroup> host_group() {
        auto host = make_posix_accounts("/etc/passwd", "/etc/group");
        for (const char* name : {"daemon", "bin", "sys", "adm", "users", "nogroup"})
            if (auto g = host->find_group(name)) return g;
        return std::nullopt;
    }

    std::vector<std::string> stub_calls() const {
        return fs::exists(stubs_.path() / "calls") ? read_lines(stubs_.path() / "calls") : std::vector<std::string>{};
    }

    TempDir stubs_;
    PathPrepend stubs_path_;
};

TEST_F(LinuxTree, DataRootPassLeavesEveryFolder2770AndEveryFile660UnderTheGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing the owner to root needs root";
    const auto group = host_group();
    if (!group) GTEST_SKIP() << "the host has no spare group";
    accounts->group_table = {*group};

    VaultProtection protection(config, make_system_runner(), Platform::Linux, accounts, nullptr, program_on_path,
                               group->name);
    protection.enforce_vault_auditing();
    protection.enforce_vault_permissions();
    EXPECT_EQ(mode_of(config.vault_path).mode, 0750u);
    protection.fix_db_permissions();

    std::size_t folders = 0, files = 0;
    for (auto it = fs::recursive_directory_iterator(config.data_dir); it != fs::recursive_directory_iterator(); ++it) {
        const Mode m = mode_of(it->path());
        EXPECT_EQ(m.uid, 0u) << it->path();
        EXPECT_EQ(m.gid, group->gid) << it->path();
        if (it->is_directory()) {
            ++folders;
            EXPECT_EQ(m.mode, 02770u) << it->path();
        } else {
            ++files;
            EXPECT_EQ(m.mode, 0660u) << it->path();
        }
    }
    EXPECT_EQ(folders, 3u);  // Vault, Vault/nested, Logs
    EXPECT_EQ(files, 3u);    // the database, the vault file, the log
    EXPECT_EQ(mode_of(config.data_dir).mode, 02770u);
    EXPECT_EQ(mode_of(config.data_dir).gid, group->gid);
    // The vault ends with the data-root modes, not 750.
    EXPECT_EQ(mode_of(config.vault_path).mode, 02770u);
    EXPECT_EQ(stub_calls(), (std::vector<std::string>{"auditctl -w " + config.vault_path + " -p wa -k vault_watch"}));
    EXPECT_TRUE(log.messages("ERROR").empty());

    // A folder made later inherits the group through set-group-id.
    fs::create_directories(fs::path(config.vault_path) / "later");
    EXPECT_EQ(mode_of(fs::path(config.vault_path) / "later").gid, group->gid);
}

TEST_F(LinuxTree, MissingGroupIsRequestedAndTheModesStillApply) {
    VaultProtection protection(config, make_system_runner(), Platform::Linux, accounts, nullptr, program_on_path);
    protection.fix_db_permissions();
    EXPECT_EQ(stub_calls(), std::vector<std::string>{"groupadd auditors"});
    // The modes are set even when the group does not take (the stub made none).
    EXPECT_EQ(mode_of(config.data_dir).mode, 02770u);
    EXPECT_EQ(mode_of(config.db_path).mode, 0660u);
}

TEST(ProgramOnPath, FindsOnlyExecutableFilesOnThePath) {
    TempDir dir;
    write_stub(dir.path(), "restorecon", "exit 0");
    write_file(dir.path() / "plainfile", "");
    fs::create_directories(dir.path() / "folder");
    PathPrepend on_path(dir.path());
    EXPECT_TRUE(program_on_path("restorecon"));
    EXPECT_FALSE(program_on_path("plainfile"));
    EXPECT_FALSE(program_on_path("folder"));
    EXPECT_FALSE(program_on_path("ombrel-no-such-program"));
}

}  // namespace
}  // namespace ombrel::test
