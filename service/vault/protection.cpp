/*
 * Sets the access rights and auditing of the vault and the store, with the Windows or the Linux
 * logic picked at run time. The three public steps go through on_platform(), which runs the
 * matching private method and turns its exceptions into a log line. The Windows methods use icacls
 * and the file security layer; the Linux ones use auditctl and secure_tree(). The methods can run
 * again and again, since each sets the same state anew or first looks whether it is there.
 */
#include "protection.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "logging.h"
#include "open_vault.h"
#include "platform/vault_files.h"

namespace ombrel {

namespace fs = std::filesystem;

namespace {

// Anything but Missing counts, so a link at the vault's path is not passed over as absent but
// reaches open_vault(), which refuses it.
bool exists(const std::string& path) { return file_kind(path) != FileKind::Missing; }

// The Linux modes: the vault pass, then the data-root pass over everything.
constexpr unsigned VAULT_MODE = 0750;
// The leading 2 is the setgid bit: on Linux, files made later in such a folder take the folder's
// group, not that of the process that made them.
constexpr unsigned DATA_FOLDER_MODE = 02770;
constexpr unsigned DATA_FILE_MODE = 0660;
constexpr std::uint32_t ROOT_UID = 0;

void log_skipped(const std::string& path, const std::string& why) {
    log_warning("Permission fix left " + path + " alone: " + why);
}

// Runs a step and logs any failure under its fixed prefix.
template <typename Fn>
void logged(const char* prefix, Fn&& fn) {
    // Only exceptions derived from std::exception are caught; anything else would leave the step.
    try {
        fn();
    } catch (const std::exception& e) {
        log_error(prefix + std::string(e.what()));
    }
}

}  // namespace

VaultProtection::VaultProtection(ServiceConfig config, std::shared_ptr<CommandRunner> runner, Platform platform,
                                 std::shared_ptr<PosixAccounts> accounts, std::shared_ptr<FileSecurity> security,
                                 ProgramLookup on_path, std::string group)
    : config_(std::move(config)),
      runner_(std::move(runner)),
      platform_(platform),
      accounts_(std::move(accounts)),
      security_(std::move(security)),
      on_path_(std::move(on_path)),
      group_(std::move(group)) {}

void VaultProtection::run(std::vector<std::string> argv) {
    // No step reads what a command answers: a refused right or a missing
    // group goes unnoticed, only a command that cannot start is an error.
    runner_->run(Command{std::move(argv)});
}

void VaultProtection::on_platform(const char* windows_prefix, void (VaultProtection::*windows_step)(),
                                  const char* linux_prefix, void (VaultProtection::*linux_step)()) {
    // One flag picks both the prefix and the method, so a logged failure names the platform whose
    // logic ran.
    const bool windows = platform_ == Platform::Windows;
    logged(windows ? windows_prefix : linux_prefix, [&] { (this->*(windows ? windows_step : linux_step))(); });
}

void VaultProtection::enforce_vault_auditing() {
    on_platform("Failed to enforce vault auditing: ", &VaultProtection::audit_vault_windows,
                "Failed to enforce vault auditing (Linux): ", &VaultProtection::audit_vault_linux);
}

void VaultProtection::enforce_vault_permissions() {
    on_platform("Failed to enforce vault permissions: ", &VaultProtection::vault_permissions_windows,
                "Failed to enforce vault permissions (Linux): ", &VaultProtection::vault_permissions_linux);
}

void VaultProtection::fix_db_permissions() {
    on_platform("Failed to set DB permissions: ", &VaultProtection::db_permissions_windows,
                "Failed to set DB permissions (Linux): ", &VaultProtection::db_permissions_linux);
}

void VaultProtection::audit_vault_windows() {
    if (!exists(config_.vault_path))
        return;
    // Checked after the vault's existence, so a missing vault without a security layer is no
    // error.
    if (!security_)
        throw std::runtime_error("no file security layer");
    // Not used again by name, but it has to live until the method returns: the calls below reach
    // the vault by its path.
    const auto vault = open_vault(config_.vault_path);
    // Windows lets a process read or write a SACL only with this privilege enabled, so this comes
    // before the list is read.
    security_->enable_privilege(SECURITY_PRIVILEGE);
    AuditList list = security_->read_audit_list(config_.vault_path);
    const Sid everyone = security_->lookup_account_name(VAULT_AUDIT_TRUSTEE);
    constexpr std::uint8_t flags = AUDIT_SUCCESS_FLAG | AUDIT_FAILURE_FLAG;
    // Appended only when an identical entry is not there yet, so restarts do
    // not grow the list.
    if (!has_audit_entry(list, everyone, VAULT_AUDIT_MASK, flags)) {
        AuditEntry entry;
        entry.type = SYSTEM_AUDIT_ENTRY;
        entry.flags = flags;
        entry.mask = VAULT_AUDIT_MASK;
        entry.sid = everyone;
        list.entries.push_back(std::move(entry));
        // The list just read is written back with the new entry at its end, so the entries already
        // there are kept.
        security_->write_audit_list(config_.vault_path, list);
    }
    log_info("Enforced auditing SACL on Vault.");
}

void VaultProtection::audit_vault_linux() {
    // Watches writes and attribute changes and tags the records with the key. When the rule is
    // already loaded auditctl refuses it, which run() does not notice.
    run({"auditctl", "-w", config_.vault_path, "-p", "wa", "-k", VAULT_AUDIT_KEY});
}

void VaultProtection::vault_permissions_windows() {
    if (!exists(config_.vault_path))
        return;
    const auto vault = open_vault(config_.vault_path);
    // (OI)(CI) makes files and subfolders inherit the grant.
    run({"icacls", config_.vault_path, "/grant", "Auditors:(OI)(CI)R", "/Q"});
    run({"icacls", config_.vault_path, "/grant", "\"NT SERVICE\\EventLog\":(OI)(CI)F", "/Q"});
}

// An unknown group gives nullopt, which callers must expect; a missing group database throws.
std::optional<std::uint32_t> VaultProtection::auditors_gid() {
    if (!accounts_)
        throw std::runtime_error("no group database");
    const auto group = accounts_->find_group(group_);
    return group ? std::optional<std::uint32_t>(group->gid) : std::nullopt;
}

// The owner and modes are set in-process on descriptors, walking the tree
// without following links, so nothing planted inside can redirect them.
void VaultProtection::vault_permissions_linux() {
    if (!exists(config_.vault_path))
        return;
    try {
        // Folders and files of the vault get the same mode.
        secure_tree(config_.vault_path, TreeOwnership{ROOT_UID, auditors_gid(), VAULT_MODE, VAULT_MODE}, log_skipped);
    } catch (const NotAFolderError&) {
        throw std::runtime_error("Vault is not a directory: " + config_.vault_path);
    }
}

void VaultProtection::db_permissions_windows() {
    if (exists(config_.data_dir))
        run({"icacls", config_.data_dir, "/grant", "Auditors:(OI)(CI)M", "/Q"});
    // A link planted at the store's path would hand its target to the group.
    const FileKind store = file_kind(config_.db_path);
    // The grant on the data folder has been made by now; only the one on the store is held back.
    if (store == FileKind::Link)
        throw std::runtime_error("The store is a link: " + config_.db_path);
    if (store != FileKind::Missing)
        run({"icacls", config_.db_path, "/grant", "Auditors:M", "/Q"});
}

void VaultProtection::db_permissions_linux() {
    // The group has to exist before the tree is handed to it, so this comes first, even when there
    // is no data root yet.
    if (!auditors_gid()) {
        if (system_group_) {
            run({"groupadd", "--system", group_});
        } else {
            run({"groupadd", group_});
        }
    }
    if (!exists(config_.data_dir))
        return;
    try {
        // The gid is looked up again so that a group made just above is found; if groupadd was
        // refused, it is still nullopt here.
        secure_tree(config_.data_dir, TreeOwnership{ROOT_UID, auditors_gid(), DATA_FOLDER_MODE, DATA_FILE_MODE},
                    log_skipped);
    } catch (const NotAFolderError&) {
        throw std::runtime_error("Data root is not a directory: " + config_.data_dir);
    }
    // restorecon resets SELinux labels and is absent on many systems. Without the lookup, each run
    // there would log a command that cannot start as a failure.
    if (on_path_("restorecon"))
        run({"restorecon", "-R", config_.data_dir});
}

}  // namespace ombrel
