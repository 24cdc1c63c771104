#include "audit_scope.h"

namespace ombrel {

DateRange AuditScope::range() const {
    if (name_ == SCOPE_CUSTOM && custom_) return *custom_;
    return get_date_range(name_, clock_);
}

}  // namespace ombrel
