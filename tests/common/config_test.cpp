/*
 * Checks how the data root, and the database, vault, log and seal paths under or beside it, are
 * derived for each platform. The platform, the environment lookup and the sandbox prefix are
 * passed in as arguments, so Windows and Linux paths can both be tested on one host. The test of
 * the build's own constants compares them with its sandbox root instead.
 */
#include <gtest/gtest.h>
#include <map>

#include "ombrel_config.h"

namespace ombrel {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
    // The map is captured by value because the lookup outlives this call. A variable that is not
    // set gives nullopt, which differs from one set to an empty text.
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end())
            return std::nullopt;
        return it->second;
    };
}

TEST(Settings, WindowsRootComesFromProgramDataOrItsDefault) {
    const Paths absent = make_paths(Platform::Windows, env_of({}));
    EXPECT_EQ(absent.data_dir, "C:\\ProgramData\\OmbrelAudit");
    EXPECT_EQ(absent.db_path, "C:\\ProgramData\\OmbrelAudit\\ombrel_audit.db");
    EXPECT_EQ(absent.vault_path, "C:\\ProgramData\\OmbrelAudit\\Vault");
    EXPECT_EQ(absent.log_dir, "C:\\ProgramData\\OmbrelAudit\\Logs");
    // The seal's folder sits beside the data root, outside its group rights.
    EXPECT_EQ(absent.seal_dir, "C:\\ProgramData\\OmbrelAuditSeal");

    // Used unchanged, without checking that the folder exists.
    const Paths present = make_paths(Platform::Windows, env_of({{"PROGRAMDATA", "D:\\Nowhere\\Data"}}));
    EXPECT_EQ(present.data_dir, "D:\\Nowhere\\Data\\OmbrelAudit");
    EXPECT_EQ(present.db_path, "D:\\Nowhere\\Data\\OmbrelAudit\\ombrel_audit.db");
    EXPECT_EQ(present.vault_path, "D:\\Nowhere\\Data\\OmbrelAudit\\Vault");
}

TEST(Settings, LinuxRootNeverReadsTheEnvironment) {
    // The count shows that the lookup is not even called; had its answer been used, "/elsewhere"
    // would also turn up in the paths below.
    int lookups = 0;
    const EnvLookup counting = [&](const char*) -> std::optional<std::string> {
        ++lookups;
        return std::string("/elsewhere");
    };
    const Paths p = make_paths(Platform::Linux, counting);
    EXPECT_EQ(lookups, 0);
    EXPECT_EQ(p.data_dir, "/var/lib/ombrelaudit");
    EXPECT_EQ(p.db_path, "/var/lib/ombrelaudit/ombrel_audit.db");
    EXPECT_EQ(p.vault_path, "/var/lib/ombrelaudit/Vault");
    EXPECT_EQ(p.log_dir, "/var/lib/ombrelaudit/Logs");
    EXPECT_EQ(p.seal_dir, "/var/lib/ombrelaudit-seal");
}

TEST(Settings, SandboxPrefixMovesEveryLinuxPathTogether) {
    const Paths p = make_paths(Platform::Linux, env_of({}), "/tmp/box");
    EXPECT_EQ(p.data_dir, "/tmp/box/var/lib/ombrelaudit");
    EXPECT_EQ(p.db_path, "/tmp/box/var/lib/ombrelaudit/ombrel_audit.db");
    EXPECT_EQ(p.vault_path, "/tmp/box/var/lib/ombrelaudit/Vault");
    EXPECT_EQ(p.log_dir, "/tmp/box/var/lib/ombrelaudit/Logs");
    EXPECT_EQ(p.seal_dir, "/tmp/box/var/lib/ombrelaudit-seal");
    // The trailing slash has to go before "-seal" is added: "/copy/of/root/-seal" would lie inside
    // the root, not beside it.
    EXPECT_EQ(seal_dir_beside(Platform::Linux, "/copy/of/root/"), "/copy/of/root-seal");
}

TEST(Settings, ThisBuildsPathsFollowItsSandbox) {
    // The expected values are built from sandbox_root(), so the test holds for whichever prefix
    // the build was given.
    EXPECT_EQ(DATA_DIR, std::string(sandbox_root()) + "/var/lib/ombrelaudit");
    EXPECT_EQ(DB_PATH, DATA_DIR + "/ombrel_audit.db");
    EXPECT_EQ(host_path("/var/log/audit/audit.log"), std::string(sandbox_root()) + "/var/log/audit/audit.log");
}

TEST(Settings, TemporaryFolderFallBack) {
    // Windows has no fallback folder: without TEMP the result is nullopt, and the caller has to
    // handle it.
    EXPECT_EQ(temp_dir(Platform::Windows, env_of({})), std::nullopt);
    EXPECT_EQ(temp_dir(Platform::Windows, env_of({{"TEMP", "C:\\Temp"}})), "C:\\Temp");
    // Linux ignores TEMP even when it is set.
    EXPECT_EQ(temp_dir(Platform::Linux, env_of({{"TEMP", "C:\\Temp"}})), std::string(sandbox_root()) + "/tmp");
}

}  // namespace
}  // namespace ombrel
