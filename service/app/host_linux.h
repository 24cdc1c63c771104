// The Linux host of the service: a daemon in the foreground.
#pragma once

#include <atomic>

#include "audit_service.h"
#include "host.h"

namespace ombrel {

// The Linux daemon: runs in the foreground until SIGINT or SIGTERM.
class OmbrelAuditService final : public OmbrelAuditServiceBase {
public:
    OmbrelAuditService(ServiceConfig config, ServiceSteps steps);
    ~OmbrelAuditService() override;

    // Start-up and loop; returns after a stop request.
    void main();
    // The signal handler's action; both arguments are ignored.
    void stop(int signum, void* frame);

private:
    void pause();
    void log_stop_once();
    std::atomic<bool> stop_logged_{false};
};

}  // namespace ombrel
