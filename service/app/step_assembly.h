// Builds the steps of a cycle from their parts. Each host adds the services of
// its own system (see make_platform_steps in host_linux.cpp and
// host_windows.cpp); everything else is the same on both.
#pragma once

#include <memory>

#include "platform/file_security.h"
#include "platform/service_status.h"
#include "service_steps.h"

namespace ombrel {

// The services of the host's own system that some steps use; empty where the
// platform does without them.
struct PlatformServices {
    std::shared_ptr<ServiceStatusQuery> service_status;  // the service checks of Windows
    std::shared_ptr<FileSecurity> file_security;         // the vault's audit list on Windows
};

// The steps for the platform that context names: its event ingestor, the
// compliance steps, the vault rotation and protection.
ServiceSteps assemble_steps(const StepContext& context, PlatformServices services);

}  // namespace ombrel
