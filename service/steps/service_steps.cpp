/*
 * Supplies the paths a service run works with and completes a partly filled set of steps.
 * fill_missing() puts an object whose methods do nothing into each empty slot, so callers can use
 * the step pointers without a null check. Slots that already hold a step keep it.
 */
#include "service_steps.h"

namespace ombrel {

ServiceConfig ServiceConfig::from_settings() {
    // The pause is not set here, so it keeps its in-class default of 5000 ms.
    ServiceConfig c;
    c.data_dir = DATA_DIR;
    c.db_path = DB_PATH;
    c.vault_path = VAULT_PATH;
    c.log_dir = LOG_DIR;
    c.seal_dir = SEAL_DIR;
    return c;
}

namespace {

// Stand-ins for steps that this build does not have: they do nothing and log
// nothing, so nothing claims to have run.
struct NoIngestor final : EventIngestor {
    void collect_logs() override {}
};
struct NoRotation final : RotationStep {
    void check_rotation_needed() override {}
    void rotate_logs() override {}
};
struct NoProtection final : ProtectionStep {
    void enforce_vault_auditing() override {}
    void enforce_vault_permissions() override {}
    void fix_db_permissions() override {}
};
struct NoHealthChecks final : HealthCheckStep {
    void perform_system_checks() override {}
};
struct NoBaselines final : BaselineStep {
    void update_hardware_baseline() override {}
};
struct NoRemediation final : RemediationStep {
    void apply_fix(const std::string&) override {}
};
struct NoSeal final : SealStep {
    void seal_evidence() override {}
};

struct NoCoverage final : CoverageStep {
    void service_started() override {}
    void cycle_done() override {}
    void service_stopping() override {}
};

// Stand is named by the caller and Ptr is deduced from the slot.
template <typename Stand, typename Ptr>
void fill(Ptr& p) {
    if (!p)
        p = std::make_unique<Stand>();
}

}  // namespace

ServiceSteps& ServiceSteps::fill_missing() {
    fill<NoIngestor>(ingestor);
    fill<NoRotation>(rotation);
    fill<NoProtection>(protection);
    fill<NoHealthChecks>(health);
    fill<NoBaselines>(baselines);
    fill<NoRemediation>(remediation);
    fill<NoSeal>(seal);
    fill<NoCoverage>(coverage);
    return *this;
}

}  // namespace ombrel
