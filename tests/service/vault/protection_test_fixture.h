// What the protection tests share: a data root with its vault and database
// in a temporary folder, a recording runner, a group database of our own,
// and the captured log.
#pragma once

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "captured_log.h"
#include "fake_file_security.h"
#include "platform/accounts.h"
#include "protection.h"
#include "recording_runner.h"
#include "test_support.h"

namespace ombrel::test {

class TableAccounts final : public PosixAccounts {
public:
    std::vector<PosixGroup> group_table;
    bool unreadable = false;

    std::vector<PosixUser> users() override { return {}; }
    std::vector<PosixGroup> groups() override {
        if (unreadable)
            throw AccountError("cannot read the group database");
        return group_table;
    }
    std::uint32_t process_uid() override { return 0; }
    std::vector<std::uint32_t> process_group_ids() override { return {}; }
    std::optional<std::string> env_user() override { return std::nullopt; }
    std::optional<std::string> login_name() override { return std::nullopt; }
};

using Calls = std::vector<std::vector<std::string>>;

class ProtectionFixture : public ::testing::Test {
protected:
    ProtectionFixture() {
        config.data_dir = tmp.str("data");
        config.db_path = tmp.str("data/ombrel_audit.db");
        config.vault_path = tmp.str("data/Vault");
        config.log_dir = tmp.str("data/Logs");
        fs::create_directories(config.vault_path);
        write_file(config.db_path, "");
        runner->fallback(CommandResult{});
    }

    // Every command the three steps may run, in their order. On Linux the
    // owners and modes are set in-process (see protection_linux_tree_test).
    Calls linux_commands() const {
        const std::string vault = config.vault_path, data = config.data_dir;
        return {
            {"auditctl", "-w", vault, "-p", "wa", "-k", "vault_watch"},
            {"groupadd", "auditors"},
            {"restorecon", "-R", data},
        };
    }
    Calls windows_commands() const {
        return {
            {"icacls", config.vault_path, "/grant", "Auditors:(OI)(CI)R", "/Q"},
            {"icacls", config.vault_path, "/grant", "\"NT SERVICE\\EventLog\":(OI)(CI)F", "/Q"},
            {"icacls", config.data_dir, "/grant", "Auditors:(OI)(CI)M", "/Q"},
            {"icacls", config.db_path, "/grant", "Auditors:M", "/Q"},
        };
    }

    // Every command of this tool cannot start, as when it is not installed.
    void tool_missing(const std::string& tool) {
        for (const Calls& all : {linux_commands(), windows_commands()})
            for (const auto& argv : all)
                if (argv.front() == tool)
                    runner->raise(argv, ProcessError(tool + ": No such file or directory"));
    }

    VaultProtection make(Platform platform) {
        return VaultProtection(config, runner, platform, accounts, security,
                               [this](const std::string& name) { return name == "restorecon" && has_restorecon; });
    }

    void run_all(Platform platform) {
        auto protection = make(platform);
        protection.enforce_vault_auditing();
        protection.enforce_vault_permissions();
        protection.fix_db_permissions();
    }

    TempDir tmp;
    ServiceConfig config;
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
    std::shared_ptr<TableAccounts> accounts = std::make_shared<TableAccounts>();
    std::shared_ptr<FakeFileSecurity> security = std::make_shared<FakeFileSecurity>();
    bool has_restorecon = false;
    CapturedLog log;
};

}  // namespace ombrel::test
