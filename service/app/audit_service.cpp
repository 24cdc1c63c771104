#include "audit_service.h"

#include <algorithm>
#include <string_view>

#include "check_names.h"
#include "logging.h"
#include "ombrel_db.h"

namespace ombrel {

OmbrelAuditServiceBase::OmbrelAuditServiceBase(ServiceConfig config, ServiceSteps steps)
    : config_(std::move(config)), steps_(std::move(steps)) {
    steps_.fill_missing();
}

void OmbrelAuditServiceBase::check_force_rotation() {
    try {
        if (get_state(config_.db_path, FORCE_ROTATION_KEY) != "true")
            return;
        log_info("Force rotation requested by user.");
        ingestor().collect_logs();
        rotate_logs();
        set_state(config_.db_path, FORCE_ROTATION_KEY, "false");
    } catch (const std::exception& e) {
        log_error(std::string("Error checking force rotation: ") + e.what());
    }
}

void OmbrelAuditServiceBase::check_baseline_update_request() {
    try {
        if (get_state(config_.db_path, UPDATE_BASELINE_KEY) != "true")
            return;
        log_info("Hardware baseline update requested by user.");
        update_hardware_baseline();
        set_state(config_.db_path, UPDATE_BASELINE_KEY, "false");
    } catch (const std::exception& e) {
        log_error(std::string("Error checking baseline update request: ") + e.what());
    }
}

// A request longer than every check name names no check: it is refused in one
// line showing its start, without reading the whole value into memory.
bool OmbrelAuditServiceBase::refuse_oversized_fix_request() {
    const auto head = get_state_head(config_.db_path, FIX_REQUEST_KEY, REFUSED_REQUEST_SHOWN);
    if (!head || static_cast<std::size_t>(head->bytes) <= max_check_name_length())
        return false;
    log_error("Refused a fix request of " + std::to_string(head->bytes) +
              " bytes, longer than any check name: " + head->head);
    // A request the console wrote meanwhile is a new row and stays.
    set_state_if_row(config_.db_path, FIX_REQUEST_KEY, head->row, "false");
    return true;
}

void OmbrelAuditServiceBase::check_fix_requests() {
    try {
        if (refuse_oversized_fix_request())
            return;
        const auto name = get_state(config_.db_path, FIX_REQUEST_KEY);
        if (!name || name->empty() || *name == "false")
            return;
        log_info("Processing fix request for: " + *name);
        apply_fix(*name);
        // A request the console wrote while the fix ran is kept for the next cycle.
        set_state_if(config_.db_path, FIX_REQUEST_KEY, *name, "false");
        perform_system_checks();
    } catch (const std::exception& e) {
        log_error(std::string("Error checking fix requests: ") + e.what());
    }
}

void OmbrelAuditServiceBase::guarded(const char* what, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        log_error(std::string("Unexpected error in ") + what + ": " + e.what());
    } catch (...) {
        log_error(std::string("Unexpected error in ") + what);
    }
}

std::size_t max_check_name_length() {
    std::size_t longest = 0;
    for (const char* name : ALL_CHECKS)
        longest = std::max(longest, std::string_view(name).size());
    return longest;
}

void OmbrelAuditServiceBase::protect_and_check() {
    guarded("coverage at start", [this] { steps_.coverage->service_started(); });
    guarded("vault auditing", [this] { enforce_vault_auditing(); });
    guarded("vault permissions", [this] { enforce_vault_permissions(); });
    guarded("database permissions", [this] { fix_db_permissions(); });
    guarded("evidence seal", [this] { seal_evidence(); });
    guarded("system checks", [this] { perform_system_checks(); });
    mark_log_cycle();  // an error repeated every cycle is then counted, not written again
}

void OmbrelAuditServiceBase::check_store() {
    // A link planted at the journal path would stop every write.
    remove_journal_link(config_.db_path);
    if (store_has_tables(config_.db_path))
        return;
    // Deleted (or emptied) while the service runs: the tables and the
    // auditors' access come back before the cycle goes on.
    log_warning("The store has lost its tables; creating them again: " + config_.db_path);
    init_db(config_.db_path);
    fix_db_permissions();
}

void OmbrelAuditServiceBase::run_cycle() {
    guarded("store check", [this] { check_store(); });
    check_force_rotation();
    check_baseline_update_request();
    check_fix_requests();
    guarded("event collection", [this] { ingestor().collect_logs(); });
    guarded("rotation check", [this] { check_rotation_needed(); });
    guarded("evidence seal", [this] { seal_evidence(); });
    guarded("system checks", [this] { perform_system_checks(); });
    guarded("coverage", [this] { steps_.coverage->cycle_done(); });
    mark_log_cycle();  // an error repeated every cycle is then counted, not written again
}

void OmbrelAuditServiceBase::finish() {
    guarded("coverage at stop", [this] { steps_.coverage->service_stopping(); });
}

}  // namespace ombrel
