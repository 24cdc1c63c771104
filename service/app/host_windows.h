// The Windows host of the service: a service of the service control manager.
#pragma once

#include "audit_service.h"
#include "host.h"

namespace ombrel {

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

}  // namespace ombrel
