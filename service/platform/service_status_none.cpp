// Builds for other systems have no Windows service manager: every query
// fails with a clear error.
#include "service_status.h"

namespace ombrel {

namespace {

class NoServiceManager final : public ServiceStatusQuery {
public:
    ServiceRunState current_state(const std::string& service_name) override {
        throw ServiceStatusError("the Windows service manager is not available on this system (service " +
                                 service_name + ")");
    }
};

}  // namespace

std::unique_ptr<ServiceStatusQuery> make_service_status_query() { return std::make_unique<NoServiceManager>(); }

}  // namespace ombrel
