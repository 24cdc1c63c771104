// The collector's service object: start-up steps, one cycle of the loop, and
// the three pollers of the console's requests in service_state.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "service_steps.h"
#include "state_keys.h"

namespace ombrel {

// How much of a refused request the log shows.
inline constexpr std::size_t REFUSED_REQUEST_SHOWN = 100;

// The length of the longest health-check name: no fix request is longer.
std::size_t max_check_name_length();

class OmbrelAuditServiceBase {
public:
    OmbrelAuditServiceBase(ServiceConfig config, ServiceSteps steps);
    virtual ~OmbrelAuditServiceBase() = default;

    // True from construction until a stop request; written from a signal
    // handler or the service control thread, read by the loop.
    std::atomic<bool> running{true};

    EventIngestor& ingestor() { return *steps_.ingestor; }
    const ServiceConfig& config() const { return config_; }

    void check_force_rotation();
    void check_baseline_update_request();
    void check_fix_requests();

    void enforce_vault_auditing() { steps_.protection->enforce_vault_auditing(); }
    void enforce_vault_permissions() { steps_.protection->enforce_vault_permissions(); }
    void fix_db_permissions() { steps_.protection->fix_db_permissions(); }
    void check_rotation_needed() { steps_.rotation->check_rotation_needed(); }
    void rotate_logs() { steps_.rotation->rotate_logs(); }
    void perform_system_checks() { steps_.health->perform_system_checks(); }
    void update_hardware_baseline() { steps_.baselines->update_hardware_baseline(); }
    void apply_fix(const std::string& name) { steps_.remediation->apply_fix(name); }

    // The three protection steps and the first health checks, as at start-up,
    // after the ledger has its entry for the time the collector was down.
    void protect_and_check();
    // After the last cycle of a clean stop.
    void finish();
    // One cycle: the store check, the three pollers, collection, the daily
    // rotation check and the health checks, in that order.
    void run_cycle();
    // A link at the journal path is removed; a store without its tables gets
    // them again, and the store's permission fix runs again.
    void check_store();

private:
    bool refuse_oversized_fix_request();
    // Runs one step of the cycle; a failure that the step let escape is
    // logged and the cycle goes on.
    void guarded(const char* what, const std::function<void()>& step);

    ServiceConfig config_;
    ServiceSteps steps_;
};

}  // namespace ombrel
