// The compliance health checks: one run measures every condition of the
// host in a fixed order and records one system_health row per check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "baselines.h"
#include "forward_settings.h"
#include "platform/service_status.h"
#include "service_steps.h"

namespace ombrel {

// Free bytes of the volume holding a folder; throws when it cannot be read.
using FreeSpaceProbe = std::function<std::uintmax_t(const std::filesystem::path&)>;

// The bytes that unprivileged writers may still use on the folder's volume.
std::uintmax_t available_space(const std::filesystem::path& folder);

struct HealthCheckOptions {
    // The password file whose text the Linux guest check searches.
    std::string passwd_path = host_path("/etc/passwd");
    FreeSpaceProbe free_space = available_space;
    // The service manager, for the Windows time-sync check.
    std::shared_ptr<ServiceStatusQuery> service_status;
    // The forwarder's settings file and state folder, for the forwarding check.
    std::string forwarding_settings_path = forward::default_settings_path();
    std::string forwarding_state_dir = forward::default_state_dir();
};

class HealthChecks final : public HealthCheckStep {
public:
    HealthChecks(StepContext context, std::shared_ptr<Baselines> baselines, HealthCheckOptions options = {});

    // Never fails towards its caller: a failure of the first step, or of a
    // step's error row, ends the run with one error line in the log.
    void perform_system_checks() override;

private:
    void check_vault_capacity();
    void check_database_size();
    void check_logon_auditing();
    void check_windows_time_service();
    void check_defender_signatures();
    void check_windows_guest();
    void check_event_log_enabled(const char* name, const char* channel, const char* pass_details,
                                 const char* fail_details);
    void check_linux_service(const char* name, const char* unit, const char* pass_details, const char* fail_details);
    void check_linux_time_sync();
    void check_clamav();
    void check_linux_guest();
    void check_log_continuity();
    void check_forwarding();

    // The row a step writes when it fails: its status and details, the
    // error's text appended unless the step records only a fixed text.
    struct ErrorRow {
        const char* status;
        std::string details;
        bool with_error_text = true;
    };
    // Runs one step; an error becomes the step's error row, and a failure to
    // write that row escapes and ends the run.
    void step(const char* name, const ErrorRow& error_row, const std::function<void()>& body);
    void write(const char* name, const char* status, const std::string& details);

    StepContext context_;
    std::shared_ptr<Baselines> baselines_;
    HealthCheckOptions options_;
};

}  // namespace ombrel
