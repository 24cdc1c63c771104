// The console's rules over the local account databases: the list of the
// Users tab and the system-account rule that the storyline, the event review
// and the report use to hide routine service activity. Both take the
// platform as a value, so the Windows rules run on Linux with fakes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ombrel_config.h"
#include "platform/accounts.h"

namespace ombrel {

// The account databases of the platform the console runs on. Only the
// database of `platform` is used.
struct AccountSource {
    Platform platform = BUILD_PLATFORM;
    PosixAccounts* posix = nullptr;
    WindowsAccounts* windows = nullptr;
};

// The source over this build's own account databases.
inline AccountSource account_source(const SystemAccounts& system) {
    return {BUILD_PLATFORM, system.posix.get(), system.windows.get()};
}

struct UserRow {
    std::string username;
    std::string status;
    std::string groups;  // in full; the table cuts it
    std::string last_logon;
    std::string no_expire;
    std::string interactive;
    std::string tag;  // "disabled", "locked", "noexpire" or empty

    // The six labelled lines of the popup.
    std::string description() const;
};

struct UserListing {
    std::vector<UserRow> rows;
    std::optional<std::string> error;  // a failure that stopped the listing
};

// Every local account in enumeration order; with interactive_only, the
// non-interactive ones are left out.
UserListing list_local_users(const AccountSource& accounts, bool interactive_only);

bool is_interactive_windows_account(const std::string& name);
bool is_interactive_posix_account(const PosixUser& user);

// True for the platform's built-in system, service and machine accounts.
// Never fails: a failed lookup is no system account.
bool is_system_account(const AccountSource& accounts, const std::optional<std::string>& user);

}  // namespace ombrel
