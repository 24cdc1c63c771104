// The state of an installed Windows service, read from the service manager.
// The Windows build has the real query; tests hand the checks a fake.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace ombrel {

// The manager could not be opened, the service does not exist, or its status
// could not be read. The text carries the system's message.
class ServiceStatusError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ServiceRunState {
    Stopped,
    StartPending,
    StopPending,
    Running,
    ContinuePending,
    PausePending,
    Paused,
    Unknown,  // a state the manager reports that is none of the above
};

class ServiceStatusQuery {
public:
    virtual ~ServiceStatusQuery() = default;
    // The current state of the named service on the local machine. Throws
    // ServiceStatusError.
    virtual ServiceRunState current_state(const std::string& service_name) = 0;
};

// Opens the local service manager with connect rights and the service with
// status-query rights for each query, and closes both on every path. On
// other systems every query fails.
std::unique_ptr<ServiceStatusQuery> make_service_status_query();

}  // namespace ombrel
