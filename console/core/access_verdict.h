// Who may use the console and the report: only members of the local
// auditors group. On Linux the membership must also be active in the process
// (the group among its supplementary groups). The verdict says which case
// applies; each program tells the user in its own way.
#pragma once

#include <string>

#include "core/account_rules.h"

namespace ombrel {

inline constexpr const char* AUDITORS_GROUP_POSIX = "auditors";
inline constexpr const char* AUDITORS_GROUP_WINDOWS = "auditors";  // matched without regard to case

enum class AccessVerdict {
    Allowed,
    InactiveMember,  // configured in the group, but not active in this session
    Denied,
};

inline constexpr const char* INACTIVE_MEMBER_TEXT =
    "You are a member of the 'auditors' group, but it is not active in this session.\n\n"
    "Please log out and log back in, or run 'newgrp auditors' to apply permissions.";

// The current user's name as the gate sees it on Linux: USER, else the
// password entry of the process's user id, else the terminal's login name.
std::string current_posix_user(PosixAccounts& accounts);

// The verdict for the current user. An account database that cannot be read
// denies (the error is logged). Never throws.
AccessVerdict check_auditor_access(const AccountSource& accounts);

}  // namespace ombrel
