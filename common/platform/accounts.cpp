/*
 * Supplies the default lookups of PosixAccounts and picks the account source for the build. Each
 * default lookup scans a complete users() or groups() result, so it costs a full enumeration,
 * passes on its AccountError, and returns the first match when a name or id is repeated.
 * make_system_accounts fills one of the two pointers, so callers must check which one is set.
 */
#include "accounts.h"

#include "ombrel_config.h"
#include "platform/account_files.h"

namespace ombrel {

std::optional<PosixUser> PosixAccounts::find_user(const std::string& name) {
    for (auto& u : users())
        if (u.name == name)
            return u;
    return std::nullopt;
}

std::optional<PosixUser> PosixAccounts::find_user(std::uint32_t uid) {
    for (auto& u : users())
        if (u.uid == uid)
            return u;
    return std::nullopt;
}

std::optional<PosixGroup> PosixAccounts::find_group(const std::string& name) {
    for (auto& g : groups())
        if (g.name == name)
            return g;
    return std::nullopt;
}

std::optional<PosixGroup> PosixAccounts::find_group(std::uint32_t gid) {
    for (auto& g : groups())
        if (g.gid == gid)
            return g;
    return std::nullopt;
}

SystemAccounts make_system_accounts() {
    SystemAccounts accounts;
#ifdef _WIN32
    // As on Linux, only a sandbox build reads account files of its own.
    if (sandbox_root().empty())
        accounts.windows = make_windows_accounts();
    else
        accounts.windows =
            make_file_windows_accounts(host_path("/etc/passwd"), host_path("/etc/group"), make_windows_accounts());
#else
    accounts.posix = make_posix_accounts();
#endif
    return accounts;
}

}  // namespace ombrel
