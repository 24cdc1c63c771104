/*
 * Turns the chosen scope into a date range, and requests log rotation through a stored state flag.
 */
#include "core/audit_scope.h"

#include "ombrel_db.h"
#include "state_keys.h"

namespace ombrel {

DateRange AuditScope::range() const {
    if (name_ == SCOPE_CUSTOM && custom_)
        return *custom_;
    return get_date_range(name_, clock_);
}

void request_log_rotation(const std::string& db_path) { set_state(db_path, FORCE_ROTATION_KEY, "true"); }

}  // namespace ombrel
