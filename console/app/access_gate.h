// The access gate: only members of the local auditors group may open the
// console. On Linux the membership must also be active in the process (the
// group among its supplementary groups); a configured but inactive member is
// told why before being turned away.
#pragma once

#include <string>

#include "account_rules.h"
#include "prompter.h"

namespace ombrel {

inline constexpr const char* AUDITORS_GROUP_POSIX = "auditors";
inline constexpr const char* AUDITORS_GROUP_WINDOWS = "auditors";  // matched without regard to case

// The current user's name as the gate sees it on Linux: USER, else the
// password entry of the process's user id, else the terminal's login name.
std::string current_posix_user(PosixAccounts& accounts);

// True when the current user may use the console. Shows the "Permission
// Issue" warning through the prompter when it applies. Never throws.
bool check_auditor_group(const AccountSource& accounts, Prompter& prompter);

}  // namespace ombrel
