// The console's side of the access gate: the verdict shown as the window
// shows things (the "Permission Issue" warning for a member whose group is
// not active yet).
#pragma once

#include "core/access_verdict.h"
#include "widgets/prompter.h"

namespace ombrel {

// True when the current user may use the console. Shows the "Permission
// Issue" warning through the prompter when it applies. Never throws.
bool check_auditor_group(const AccountSource& accounts, Prompter& prompter);

}  // namespace ombrel
