// The Windows Event Log as the ingestor sees it: a query over one channel
// yields events in batches, and each event renders as its XML text. The
// wevtapi form lives in event_log_api_windows.cpp; tests use a scripted fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ombrel {

// A failed query, fetch or render, carrying the system's own text.
class EventLogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One event of a result set; its handle is released with the object.
class LoggedEvent {
public:
    virtual ~LoggedEvent() = default;
    // The event as rendered event XML (UTF-8). Throws EventLogError.
    virtual std::string render_xml() = 0;
};

// The result set of one query, oldest event first; released with the object.
class EventResultSet {
public:
    virtual ~EventResultSet() = default;
    // Up to max_count further events; empty once the set is exhausted.
    // Throws EventLogError.
    virtual std::vector<std::unique_ptr<LoggedEvent>> next(std::size_t max_count) = 0;
};

// The record numbers a channel holds now: every record has the number after
// the one before, so the oldest and the count give the newest.
struct RecordRange {
    std::uint64_t oldest = 0;  // 0 for an empty channel
    std::uint64_t count = 0;
    std::uint64_t newest() const { return count == 0 ? 0 : oldest + count - 1; }
};

class EventLogApi {
public:
    virtual ~EventLogApi() = default;
    // Runs an XPath query over the channel named by its path. Throws
    // EventLogError (for example when the channel does not exist).
    virtual std::unique_ptr<EventResultSet> query(const std::string& channel, const std::string& query_text) = 0;
    // Runs the same query over a log saved to a file (a cleared channel's
    // backup). Throws EventLogError (for example when the file is missing).
    virtual std::unique_ptr<EventResultSet> query_file(const std::string& path, const std::string& query_text) = 0;
    // The channel's record numbers, read from the log's own information (no
    // query, no event rendered). Throws EventLogError.
    virtual RecordRange record_range(const std::string& channel) = 0;
};

// The Event Log of this system: the wevtapi calls on Windows; elsewhere a
// log that has no channels, so every query fails with a clear error.
std::unique_ptr<EventLogApi> make_system_event_log_api();

}  // namespace ombrel
