#include "audit_service.h"

#include "logging.h"
#include "ombrel_db.h"

namespace ombrel {

OmbrelAuditServiceBase::OmbrelAuditServiceBase(ServiceConfig config, ServiceSteps steps)
    : config_(std::move(config)), steps_(std::move(steps)) {
    steps_.fill_missing();
}

void OmbrelAuditServiceBase::check_force_rotation() {
    try {
        if (get_state(config_.db_path, FORCE_ROTATION_KEY) != "true") return;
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
        if (get_state(config_.db_path, UPDATE_BASELINE_KEY) != "true") return;
        log_info("Hardware baseline update requested by user.");
        update_hardware_baseline();
        set_state(config_.db_path, UPDATE_BASELINE_KEY, "false");
    } catch (const std::exception& e) {
        log_error(std::string("Error checking baseline update request: ") + e.what());
    }
}

void OmbrelAuditServiceBase::check_fix_requests() {
    try {
        const auto name = get_state(config_.db_path, FIX_REQUEST_KEY);
        if (!name || name->empty() || *name == "false") return;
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

void OmbrelAuditServiceBase::protect_and_check() {
    guarded("vault auditing", [this] { enforce_vault_auditing(); });
    guarded("vault permissions", [this] { enforce_vault_permissions(); });
    guarded("database permissions", [this] { fix_db_permissions(); });
    guarded("system checks", [this] { perform_system_checks(); });
}

void OmbrelAuditServiceBase::run_cycle() {
    check_force_rotation();
    check_baseline_update_request();
    check_fix_requests();
    guarded("event collection", [this] { ingestor().collect_logs(); });
    guarded("rotation check", [this] { check_rotation_needed(); });
    guarded("system checks", [this] { perform_system_checks(); });
}

}  // namespace ombrel
