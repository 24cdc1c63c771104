/*
 * Looks for a system-audit entry equal in trustee, mask and flags; one with a wider mask does not
 * match.
 */
#include "file_security.h"

namespace ombrel {

bool has_audit_entry(const AuditList& list, const Sid& trustee, std::uint32_t mask, std::uint8_t flags) {
    for (const auto& entry : list.entries) {
        if (entry.type == SYSTEM_AUDIT_ENTRY && entry.sid == trustee && entry.mask == mask && entry.flags == flags)
            return true;
    }
    return false;
}

}  // namespace ombrel
