/*
 * Decides whether the current user may pass the auditors gate. check_auditor_access picks the
 * checker for the platform and turns its exceptions into a logged denial, so the checkers can
 * simply throw when an account cannot be read. The Windows check is one search of the user's local
 * groups, while the POSIX check compares what the account databases say with the group ids the
 * process really holds.
 */
#include "core/access_verdict.h"

#include <algorithm>

#include "logging.h"

namespace ombrel {

namespace {

bool equals_ignoring_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

AccessVerdict check_windows(WindowsAccounts& accounts) {
    const auto user = accounts.current_user();
    if (!user)
        throw AccountError("the current user's name could not be read");
    const auto groups = accounts.local_groups(*user);
    const bool member = std::any_of(groups.begin(), groups.end(), [](const std::string& g) {
        return equals_ignoring_case(g, AUDITORS_GROUP_WINDOWS);
    });
    return member ? AccessVerdict::Allowed : AccessVerdict::Denied;
}

AccessVerdict check_posix(PosixAccounts& accounts) {
    const std::string user = current_posix_user(accounts);
    const auto group = accounts.find_group(AUDITORS_GROUP_POSIX);
    if (!group)
        return AccessVerdict::Denied;  // no group: nobody is configured, nobody is active

    bool configured = std::find(group->members.begin(), group->members.end(), user) != group->members.end();
    // A group's member list commonly leaves out users who have it as their primary group, so the
    // gid of the password entry is compared too. An empty name skips this lookup.
    if (!configured && !user.empty()) {
        const auto entry = accounts.find_user(user);
        configured = entry && entry->gid == group->gid;
    }
    const auto ids = accounts.process_group_ids();
    const bool active = std::find(ids.begin(), ids.end(), group->gid) != ids.end();

    // A user just added to the group is in its member list while the running process still has its
    // old group ids: configured but not active. An active group id is enough for Allowed, even
    // when the name matched nothing.
    if (configured && !active)
        return AccessVerdict::InactiveMember;
    return active ? AccessVerdict::Allowed : AccessVerdict::Denied;
}

}  // namespace

std::string current_posix_user(PosixAccounts& accounts) {
    if (auto env = accounts.env_user(); env && !env->empty())
        return *env;
    try {
        if (const auto entry = accounts.find_user(accounts.process_uid()))
            return entry->name;
    } catch (const AccountError&) {
        // fall through to the terminal's login name
    }
    return accounts.login_name().value_or("");
}

AccessVerdict check_auditor_access(const AccountSource& accounts) {
    try {
        if (accounts.platform == Platform::Windows) {
            if (accounts.windows == nullptr)
                throw AccountError("the Windows account database is not available");
            return check_windows(*accounts.windows);
        }
        if (accounts.posix == nullptr)
            throw AccountError("the password database is not available");
        return check_posix(*accounts.posix);
    } catch (const std::exception& e) {
        log_error(std::string("Error checking group membership: ") + e.what());
        return AccessVerdict::Denied;
    }
}

}  // namespace ombrel
