// Protection of the evidence and the store at every start: the system audit
// of the vault, who may read and write the vault, and the auditors' access
// to the data root and the database.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_security.h"
#include "service_steps.h"

namespace ombrel {

inline constexpr const char* VAULT_AUDIT_KEY = "vault_watch";
// Audit of DELETE, WRITE_DAC, WRITE_OWNER, FILE_WRITE_DATA, FILE_APPEND_DATA,
// FILE_WRITE_ATTRIBUTES and FILE_WRITE_EA.
inline constexpr std::uint32_t VAULT_AUDIT_MASK = 0xD0116;
inline constexpr const char* VAULT_AUDIT_TRUSTEE = "Everyone";
inline constexpr const char* SECURITY_PRIVILEGE = "SeSecurityPrivilege";

// True when a program of this name is found on the search path.
using ProgramLookup = std::function<bool(const std::string&)>;

class VaultProtection final : public ProtectionStep {
public:
    // Linux needs `accounts` (the group database); Windows needs `security`.
    // `group` is the Linux group of the auditors, "auditors" outside tests.
    VaultProtection(ServiceConfig config, std::shared_ptr<CommandRunner> runner, Platform platform,
                    std::shared_ptr<PosixAccounts> accounts, std::shared_ptr<FileSecurity> security,
                    ProgramLookup on_path = program_on_path, std::string group = "auditors");

    void enforce_vault_auditing() override;
    void enforce_vault_permissions() override;
    void fix_db_permissions() override;

    // A packaged install makes the group a system group; the daemon then
    // repairs a missing one as a system group too ("groupadd --system").
    void create_system_group(bool system) { system_group_ = system; }

private:
    void run(std::vector<std::string> argv);
    // Runs the step of this platform and logs its failure under its prefix.
    void on_platform(const char* windows_prefix, void (VaultProtection::*windows_step)(), const char* linux_prefix,
                     void (VaultProtection::*linux_step)());
    void audit_vault_windows();
    void audit_vault_linux();
    void vault_permissions_windows();
    void vault_permissions_linux();
    void db_permissions_windows();
    void db_permissions_linux();
    // The group's id in the group database, nothing while it is missing.
    std::optional<std::uint32_t> auditors_gid();

    ServiceConfig config_;
    std::shared_ptr<CommandRunner> runner_;
    Platform platform_;
    std::shared_ptr<PosixAccounts> accounts_;
    std::shared_ptr<FileSecurity> security_;
    ProgramLookup on_path_;
    std::string group_;
    bool system_group_ = false;
};

}  // namespace ombrel
