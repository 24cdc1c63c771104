#include "step_assembly.h"

#include "baselines.h"
#include "coverage_watch.h"
#include "evidence_seal.h"
#include "health_checks.h"
#include "linux_ingestor.h"
#include "platform/event_log_api.h"
#include "protection.h"
#include "remediation.h"
#include "vault.h"
#include "windows_ingestor.h"

namespace ombrel {

ServiceSteps assemble_steps(const StepContext& context, PlatformServices services) {
    ServiceSteps steps;
    // Event collection of the platform whose logic the steps follow.
    if (context.platform == Platform::Windows)
        steps.ingestor =
            std::make_unique<WindowsEventIngestor>(context.config.db_path, make_system_event_log_api(), context.clock);
    else
        steps.ingestor =
            std::make_unique<LinuxEventIngestor>(context.config.db_path, LinuxLogPaths::from_settings(),
                                                 context.clock ? context.clock : std::make_shared<SystemClock>());

    // Compliance. Baselines keep everything in the store, so the checks and the
    // fixes share one and the baseline-update poller may hold its own.
    auto baselines = std::make_shared<Baselines>(context);
    HealthCheckOptions health_options;
    health_options.service_status = std::move(services.service_status);
    steps.health = std::make_unique<HealthChecks>(context, baselines, std::move(health_options));
    steps.baselines = std::make_unique<Baselines>(context);
    steps.remediation = std::make_unique<Remediation>(context, baselines);

    // Vault. The rotation holds a reference to the ingestor and collects
    // before every rotation.
    steps.rotation = std::make_unique<VaultRotation>(context.config, context.runner, context.clock, context.platform,
                                                     *steps.ingestor);
    auto protection = std::make_unique<VaultProtection>(context.config, context.runner, context.platform,
                                                        context.posix_accounts, std::move(services.file_security));
#ifdef OMBREL_PACKAGED
    protection->create_system_group(true);
#endif
    steps.protection = std::move(protection);
    steps.seal =
        std::make_unique<EvidenceSeal>(context.config, context.clock ? context.clock : std::make_shared<SystemClock>(),
                                       make_system_checkpoint_anchor());
    steps.coverage = std::make_unique<CoverageWatch>(context);
    return std::move(steps.fill_missing());
}

}  // namespace ombrel
