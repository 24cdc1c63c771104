// The steps one service cycle drives. Each step handles and logs its own
// failures, so a failed step never ends the loop.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "ombrel_config.h"
#include "platform/accounts.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace ombrel {

// Where the service keeps its data and how long it pauses between cycles.
struct ServiceConfig {
    std::string data_dir;
    std::string db_path;
    std::string vault_path;
    std::string log_dir;
    std::chrono::milliseconds pause{5000};
    std::string seal_dir;  // empty: nothing is sealed

    static ServiceConfig from_settings();
};

// One pass over every event source of the platform.
class EventIngestor {
public:
    virtual ~EventIngestor() = default;
    virtual void collect_logs() = 0;
    // False when a source of the last collect_logs() could not be read to its
    // end or stored: a rotation must not move a log that was not collected.
    virtual bool last_collection_complete() const { return true; }
    // Stores what a log saved to `path` (a channel just cleared by a
    // rotation) holds beyond what the last collection of `channel` stored.
    // Throws when the file could not be read whole. Sources without a saved
    // form have nothing to read.
    virtual void collect_saved_log(const std::string& /*channel*/, const std::string& /*path*/) {}
};

// Saving the system logs into the vault.
class RotationStep {
public:
    virtual ~RotationStep() = default;
    virtual void check_rotation_needed() = 0;
    virtual void rotate_logs() = 0;
};

// Access rights and auditing of the vault and the store.
class ProtectionStep {
public:
    virtual ~ProtectionStep() = default;
    virtual void enforce_vault_auditing() = 0;
    virtual void enforce_vault_permissions() = 0;
    virtual void fix_db_permissions() = 0;
};

// Sealing the stored evidence: new leaves, a signed checkpoint, the seal's
// own health row.
class SealStep {
public:
    virtual ~SealStep() = default;
    virtual void seal_evidence() = 0;
};

class HealthCheckStep {
public:
    virtual ~HealthCheckStep() = default;
    virtual void perform_system_checks() = 0;
};

class BaselineStep {
public:
    virtual ~BaselineStep() = default;
    virtual void update_hardware_baseline() = 0;
};

class RemediationStep {
public:
    virtual ~RemediationStep() = default;
    virtual void apply_fix(const std::string& check_name) = 0;
};

// What the collector notices about its own coverage, for the ledger: its
// stops and starts, jumps of the clock, the kernel's count of lost records.
class CoverageStep {
public:
    virtual ~CoverageStep() = default;
    // At start-up, before the first cycle.
    virtual void service_started() = 0;
    // At the end of every cycle.
    virtual void cycle_done() = 0;
    // After the last cycle of a clean stop.
    virtual void service_stopping() = 0;
};

struct ServiceSteps {
    std::unique_ptr<EventIngestor> ingestor;
    std::unique_ptr<RotationStep> rotation;
    std::unique_ptr<ProtectionStep> protection;
    std::unique_ptr<HealthCheckStep> health;
    std::unique_ptr<BaselineStep> baselines;
    std::unique_ptr<RemediationStep> remediation;
    std::unique_ptr<SealStep> seal;
    std::unique_ptr<CoverageStep> coverage;

    // Gives every step left empty a stand-in that does nothing.
    ServiceSteps& fill_missing();
};

// What the steps share: the paths, the command runner, the clock, the
// platform whose logic they follow (a value, so tests run the Windows logic
// on Linux with fakes) and the account database of that platform.
struct StepContext {
    ServiceConfig config;
    std::shared_ptr<CommandRunner> runner;
    std::shared_ptr<Clock> clock;
    Platform platform = BUILD_PLATFORM;
    std::shared_ptr<PosixAccounts> posix_accounts;      // set on Linux
    std::shared_ptr<WindowsAccounts> windows_accounts;  // set on Windows
};

// The steps of this build's platform, made by the host of the build
// (service/app/host_linux.cpp or host_windows.cpp).
ServiceSteps make_platform_steps(const StepContext& context);

}  // namespace ombrel
