// Builds for other systems have no Windows Event Log: a query names a channel
// that cannot exist here.
#include "event_log_api.h"

namespace ombrel {

namespace {

class NoEventLog final : public EventLogApi {
public:
    std::unique_ptr<EventResultSet> query(const std::string& channel, const std::string&) override {
        throw EventLogError("the Windows Event Log is not available on this system (channel " + channel + ")");
    }
    std::unique_ptr<EventResultSet> query_file(const std::string& path, const std::string&) override {
        throw EventLogError("the Windows Event Log is not available on this system (file " + path + ")");
    }
    RecordRange record_range(const std::string& channel) override {
        throw EventLogError("the Windows Event Log is not available on this system (channel " + channel + ")");
    }
};

}  // namespace

std::unique_ptr<EventLogApi> make_system_event_log_api() { return std::make_unique<NoEventLog>(); }

}  // namespace ombrel
