/*
 * Turns the core's access verdict into yes or no: only Allowed passes, and an inactive member also
 * sees a warning.
 */
#include "app/access_gate.h"

#include <QString>

namespace ombrel {

bool check_auditor_group(const AccountSource& accounts, Prompter& prompter) {
    const AccessVerdict verdict = check_auditor_access(accounts);
    if (verdict == AccessVerdict::InactiveMember)
        prompter.show_warning(nullptr, "Permission Issue", INACTIVE_MEMBER_TEXT);
    return verdict == AccessVerdict::Allowed;
}

}  // namespace ombrel
