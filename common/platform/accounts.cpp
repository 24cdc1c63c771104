#include "accounts.h"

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
    accounts.windows = make_windows_accounts();
#else
    accounts.posix = make_posix_accounts();
#endif
    return accounts;
}

}  // namespace ombrel
