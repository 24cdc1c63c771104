// The host of the service on this platform, and the program's dispatch.
#pragma once

#include "audit_service.h"

namespace ombrel {

#ifndef _WIN32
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
#endif

// Runs the program after the settings, the store and the log are set up;
// returns the exit status.
int run_host(int argc, char** argv);

}  // namespace ombrel
