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

#ifdef _WIN32
// What the service framework gives a Windows service: its status reports to
// the service control manager. The handle and the values are those of the
// Windows service calls, kept as plain types so this header needs no OS header.
class WindowsServiceFramework {
public:
    virtual ~WindowsServiceFramework() = default;
    void set_status_handle(void* handle) { status_handle_ = handle; }
    // Reports a state (SERVICE_RUNNING, SERVICE_STOP_PENDING, ...); a pending
    // state counts its checkpoint up.
    void report_status(unsigned long state, unsigned long wait_hint_ms = 0, unsigned long exit_code = 0);

private:
    void* status_handle_ = nullptr;
    unsigned long checkpoint_ = 0;
};

// The Windows service: run by the service control manager through the
// dispatcher, stopped by the stop control.
class OmbrelAuditService final : public WindowsServiceFramework, public OmbrelAuditServiceBase {
public:
    OmbrelAuditService(ServiceConfig config, ServiceSteps steps);
    ~OmbrelAuditService() override;

    // The run: the start-up entry in the event log, then main_windows.
    void run_service();
    // The stop control, called on the framework's control thread.
    void stop_service();
    // Start-up and loop; returns after a stop request. Throws when the vault
    // folder cannot be made.
    void main_windows();

    // The stop event: unnamed, auto-reset, not signalled at creation.
    void* hWaitStop = nullptr;
};
#endif

// Runs the program after the settings, the store and the log are set up;
// returns the exit status.
int run_host(int argc, char** argv);

}  // namespace ombrel
