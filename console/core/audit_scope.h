// The console's audit scope, as every tab and the report read it: the name
// chosen in the header and, once accepted, the custom range.
#pragma once

#include <optional>
#include <string>

#include "core/ombrel_utils.h"

namespace ombrel {

class AuditScope {
public:
    explicit AuditScope(const Clock& clock) : clock_(clock) {}

    const std::string& name() const { return name_; }
    void set_name(std::string name) { name_ = std::move(name); }
    const std::optional<DateRange>& custom() const { return custom_; }
    void set_custom(const DateRange& range) { custom_ = range; }

    // The custom pair when the scope is "Custom", else get_date_range of the name.
    DateRange range() const;
    QueryWindow window() const { return query_window(range()); }
    bool includes_today() const { return ombrel::includes_today(range(), clock_); }
    const Clock& clock() const { return clock_; }

private:
    const Clock& clock_;
    std::string name_ = SCOPE_PREVIOUS_WEEK;
    std::optional<DateRange> custom_;
};

// Leaves the request to rotate (save and clear) the system logs now for the
// collector, so a scope that includes today sees every event. Throws DbError.
void request_log_rotation(const std::string& db_path);

}  // namespace ombrel
