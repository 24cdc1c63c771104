// Windows event XML, as the Event Log renders it: the query text of one pass
// and the reading of one event into an EventRecord. Pure: no Event Log, no
// store, so the rules are tested on XML files alone.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "event_record.h"
#include "platform/clock.h"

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

// True when a TimeCreated text reads as a time. An event whose time does not
// read keeps the current time as its timestamp but never becomes a bookmark.
bool is_event_time(const std::string& time_created);

// The event query of one pass: the id filter, with the time condition when
// the channel has a bookmark.
std::string build_event_query(const std::vector<int>& event_ids, const std::optional<std::string>& bookmark);

// Turns one event's XML into a record, or nullopt when the text is not XML or
// the event has no System element or no EventID. `now` gives the timestamp
// when TimeCreated cannot be read.
std::optional<EventRecord> parse_event_xml(std::string_view xml_str, const Clock& now);

}  // namespace ombrel
