// Event collection on Windows: one pass per Event Log channel, from the
// channel's bookmark on, ten events at a time; every event's XML is turned
// into an EventRecord of the shared vocabulary and stored.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "event_record.h"
#include "platform/clock.h"
#include "platform/event_log_api.h"
#include "service_steps.h"

namespace ombrel {

// A map from text to text that keeps the order in which keys were first
// set; setting a key again replaces its value in place.
class OrderedFields {
public:
    void set(const std::string& key, std::string value);
    const std::string* find(const std::string& key) const;
    bool contains(const std::string& key) const { return find(key) != nullptr; }
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
    std::map<std::string, std::size_t, std::less<>> index_;
};

// The channels read, in order, each with its event ids in query order.
using ChannelList = std::vector<std::pair<std::string, std::vector<int>>>;

inline constexpr std::size_t EVENT_BATCH_SIZE = 10;
inline constexpr const char* BOOKMARK_PREFIX = "bookmark_";

// The event query of one pass: the id filter, with the time condition when
// the channel has a bookmark.
std::string build_event_query(const std::vector<int>& event_ids, const std::optional<std::string>& bookmark);

// Turns one event's XML into a record, or nullopt when the text is not XML or
// the event has no System element or no EventID. `now` gives the timestamp
// when TimeCreated cannot be read.
std::optional<EventRecord> parse_event_xml(std::string_view xml_str, const Clock& now);

class WindowsEventIngestor final : public EventIngestor {
public:
    WindowsEventIngestor(std::string db_path, std::shared_ptr<EventLogApi> api,
                         std::shared_ptr<Clock> clock = nullptr);

    static const ChannelList& channels();
    static const std::map<int, std::string>& categories();

    // One pass over every channel; a failure of one channel is logged and the
    // next one follows.
    void collect_logs() override;
    // One pass over one channel. Reading the bookmark may throw; every other
    // failure is logged and ends the pass.
    void process_channel(const std::string& channel, const std::vector<int>& event_ids);
    std::optional<EventRecord> parse_event_xml(std::string_view xml_str) const;

private:
    std::string db_path_;
    std::shared_ptr<EventLogApi> api_;
    std::shared_ptr<Clock> clock_;
};

}  // namespace ombrel
