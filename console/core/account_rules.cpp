/*
 * Builds the user table from the local account databases and decides which accounts count as
 * interactive or as system accounts. list_local_users runs the lister of one platform, which
 * appends to the caller's UserListing, so rows finished before an exception stay beside the error
 * text. is_system_account works apart from the listing and answers from the name on Windows, but
 * from the user id on POSIX.
 */
#include "core/account_rules.h"

#include <algorithm>
#include <chrono>

#include "text_util.h"
#include "time_format.h"

namespace ombrel {

namespace {

void list_windows(WindowsAccounts& accounts, bool interactive_only, UserListing& out) {
    for (const auto& user : accounts.enum_users(2)) {
        UserRow row;
        row.username = user.name;
        row.interactive = is_interactive_windows_account(user.name) ? "Yes" : "No";
        if (interactive_only && row.interactive == "No")
            continue;
        // The order matters when both flags are set: a disabled account that is also locked out
        // shows as "Disabled".
        if (user.flags & UF_ACCOUNTDISABLE) {
            row.status = "Disabled";
            row.tag = "disabled";
        } else if (user.flags & UF_LOCKOUT) {
            row.status = "Locked";
            row.tag = "locked";
        } else {
            row.status = "Active";
        }
        if (user.flags & UF_DONT_EXPIRE_PASSWD) {
            row.no_expire = "Yes";
            // A row has one tag, and the account's state takes precedence: a locked account whose
            // password never expires keeps "locked", while its no_expire cell still says "Yes".
            if (row.tag.empty())
                row.tag = "noexpire";
        } else {
            row.no_expire = "No";
        }
        // Caught here so that a failed group lookup costs one cell; otherwise the exception would
        // end the whole listing.
        try {
            row.groups = join(accounts.local_groups(user.name), ", ");
        } catch (const AccountError&) {
            row.groups = "Error";
        }
        row.last_logon = user.last_logon > 0
                             ? format_local(std::chrono::system_clock::from_time_t(user.last_logon), "%Y-%m-%d %H:%M")
                             : "Never";
        out.rows.push_back(std::move(row));
    }
}

void list_posix(PosixAccounts& accounts, bool interactive_only, UserListing& out) {
    const auto users = accounts.users();
    const auto groups = accounts.groups();
    for (const auto& user : users) {
        UserRow row;
        row.username = user.name;
        row.interactive = is_interactive_posix_account(user) ? "Yes" : "No";
        if (interactive_only && row.interactive == "No")
            continue;
        row.status = "Active";
        std::vector<std::string> names;
        for (const auto& g : groups)
            if (std::find(g.members.begin(), g.members.end(), user.name) != g.members.end())
                names.push_back(g.name);
        const auto primary =
            std::find_if(groups.begin(), groups.end(), [&](const PosixGroup& g) { return g.gid == user.gid; });
        // Throwing here ends the listing at this user; list_local_users reports the text as its
        // error.
        if (primary == groups.end())
            throw AccountError("no group with id " + std::to_string(user.gid) + " for user " + user.name);
        // The primary group goes first unless the member lists already gave it: primary "ann" with
        // membership in "audio" reads "ann, audio".
        if (std::find(names.begin(), names.end(), primary->name) == names.end())
            names.insert(names.begin(), primary->name);
        row.groups = join(names, ", ");
        row.last_logon = "Unknown";
        row.no_expire = "Unknown";
        out.rows.push_back(std::move(row));
    }
}

}  // namespace

std::string UserRow::description() const {
    return "Username: " + username + "\nStatus: " + status + "\nGroups: " + groups + "\nLast Logon: " + last_logon +
           "\nPassword Never Expires: " + no_expire + "\nInteractive: " + interactive;
}

bool is_interactive_windows_account(const std::string& name) {
    const std::string u = to_upper_ascii(name);
    return u != "WDAGUTILITYACCOUNT" && u != "DEFAULTACCOUNT" && u != "DSMAINTENANCE";
}

bool is_interactive_posix_account(const PosixUser& user) {
    // Uid 999 is rejected here and 1000 goes on to the shell test. Root is exempt from the limit
    // but not from the shell test.
    if (user.uid < 1000 && user.name != "root")
        return false;
    // An empty shell field in the password database stands for the default shell, so such an
    // account can still log in.
    if (user.shell.empty())
        return true;
    const std::string shell = to_lower_ascii(user.shell);
    return shell != "/bin/false" && shell != "/usr/sbin/nologin" && shell != "/sbin/nologin" && shell != "/dev/null";
}

UserListing list_local_users(const AccountSource& accounts, bool interactive_only) {
    UserListing out;
    try {
        if (accounts.platform == Platform::Windows) {
            if (accounts.windows == nullptr)
                throw AccountError("the Windows account database is not available");
            list_windows(*accounts.windows, interactive_only, out);
        } else {
            if (accounts.posix == nullptr)
                throw AccountError("the password database is not available");
            list_posix(*accounts.posix, interactive_only, out);
        }
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    return out;
}

bool is_system_account(const AccountSource& accounts, const std::optional<std::string>& user) {
    if (!user || user->empty())
        return false;
    if (accounts.platform == Platform::Windows) {
        // Trimmed and upper-cased to match the table, so " System " is found as "SYSTEM".
        const std::string u = to_upper_ascii(trim(*user));
        static const char* const NAMES[] = {
            "SYSTEM",          "NT AUTHORITY\\SYSTEM",          "LOCAL SERVICE",  "NT AUTHORITY\\LOCAL SERVICE",
            "NETWORK SERVICE", "NT AUTHORITY\\NETWORK SERVICE", "ANONYMOUS LOGON"};
        for (const char* name : NAMES)
            if (u == name)
                return true;
        // Machine accounts end in "$". The DWM- and UMFD- names end in a varying number, so only
        // the prefix is compared: "dwm-3" matches.
        return u.ends_with("$") || u.rfind("DWM-", 0) == 0 || u.rfind("UMFD-", 0) == 0;
    }
    if (accounts.posix == nullptr)
        return false;
    try {
        const auto found = accounts.posix->find_user(*user);
        return found && found->uid < 1000 && found->name != "root";
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace ombrel
