#include "access_gate.h"

#include <QString>

#include <algorithm>

#include "logging.h"

namespace ombrel {

namespace {

bool equals_ignoring_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool check_windows(WindowsAccounts& accounts) {
    const auto user = accounts.current_user();
    if (!user) throw AccountError("the current user's name could not be read");
    const auto groups = accounts.local_groups(*user);
    return std::any_of(groups.begin(), groups.end(),
                       [](const std::string& g) { return equals_ignoring_case(g, AUDITORS_GROUP_WINDOWS); });
}

bool check_posix(PosixAccounts& accounts, Prompter& prompter) {
    const std::string user = current_posix_user(accounts);
    const auto group = accounts.find_group(AUDITORS_GROUP_POSIX);
    if (!group) return false;  // no group: nobody is configured, nobody is active

    bool configured = std::find(group->members.begin(), group->members.end(), user) != group->members.end();
    if (!configured && !user.empty()) {
        const auto entry = accounts.find_user(user);
        configured = entry && entry->gid == group->gid;
    }
    const auto ids = accounts.process_group_ids();
    const bool active = std::find(ids.begin(), ids.end(), group->gid) != ids.end();

    if (configured && !active) {
        prompter.show_warning(nullptr, "Permission Issue",
                              "You are a member of the 'auditors' group, but it is not active in this session.\n\n"
                              "Please log out and log back in, or run 'newgrp auditors' to apply permissions.");
        return false;
    }
    return active;
}

}  // namespace

std::string current_posix_user(PosixAccounts& accounts) {
    if (auto env = accounts.env_user(); env && !env->empty()) return *env;
    try {
        if (const auto entry = accounts.find_user(accounts.process_uid())) return entry->name;
    } catch (const AccountError&) {
        // fall through to the terminal's login name
    }
    return accounts.login_name().value_or("");
}

bool check_auditor_group(const AccountSource& accounts, Prompter& prompter) {
    try {
        if (accounts.platform == Platform::Windows) {
            if (accounts.windows == nullptr) throw AccountError("the Windows account database is not available");
            return check_windows(*accounts.windows);
        }
        if (accounts.posix == nullptr) throw AccountError("the password database is not available");
        return check_posix(*accounts.posix, prompter);
    } catch (const std::exception& e) {
        log_error(std::string("Error checking group membership: ") + e.what());
        return false;
    }
}

}  // namespace ombrel
