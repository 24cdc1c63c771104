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

#include "coverage_ledger.h"
#include "event_record.h"
#include "platform/clock.h"
#include "platform/event_log_api.h"
#include "platform/process_account.h"
#include "service_steps.h"
#include "state_keys.h"
#include "windows_event_xml.h"

namespace ombrel {

// The channels read, in order, each with its event ids in query order.
using ChannelList = std::vector<std::pair<std::string, std::vector<int>>>;

inline constexpr std::size_t EVENT_BATCH_SIZE = 10;

// What a stored event says about the channel's own completeness: a 1101
// (audit events dropped) is "Events dropped by the event log"; a 1102
// (Security cleared) or a 104 (the channel in its data cleared) that no
// rotation of ours explains is "Log cleared outside a rotation". A rotation
// of ours explains it when the clearing account is the collector's own (the
// event's SubjectUserSid, or without one its SubjectUserName) and a "Log
// cleared by a rotation" of that channel lies within two minutes of it.
// The ledger entry that says so, or nothing.
std::optional<LedgerEntry> event_log_gap(const std::string& db_path, const std::string& channel,
                                         const EventRecord& record, const ProcessAccount& collector);

// The clearing account of a 1102 or 104 (its field list) is the collector's.
bool cleared_by(const ProcessAccount& collector, const std::string& details);

class WindowsEventIngestor final : public EventIngestor {
public:
    // `collector` is the account the collector runs as (the process's own
    // when not given).
    WindowsEventIngestor(std::string db_path, std::shared_ptr<EventLogApi> api, std::shared_ptr<Clock> clock = nullptr,
                         std::optional<ProcessAccount> collector = std::nullopt);

    static const ChannelList& channels();
    static const std::map<int, std::string>& categories();

    // One pass over every channel; a failure of one channel is logged and the
    // next one follows.
    void collect_logs() override;
    // One pass over one channel. Reading the bookmark may throw; every other
    // failure is logged and ends the pass. The channel's record numbers are
    // read before its query, so every record up to the newest of them has
    // been read once the query is done: when the next pass finds the oldest
    // record still in the log beyond that newest one, the records between
    // were overwritten unread, an "Events dropped by the event log" unless a
    // clear of the channel explains it.
    void process_channel(const std::string& channel, const std::vector<int>& event_ids);
    // The events of a rotation's saved file newer than the channel's
    // bookmark, stored with the bookmark moved, as a pass stores them; so an
    // event written between the last pass and the clear is stored once.
    // Channels that are not collected have nothing to read. Throws on a
    // failed query, fetch, render or store.
    void collect_saved_log(const std::string& channel, const std::string& path) override;
    std::optional<EventRecord> parse_event_xml(std::string_view xml_str) const;

private:
    // Stores every batch of `results` with the channel's bookmark after it.
    void store_results(const std::string& channel, const std::optional<std::string>& bookmark, EventResultSet& results);
    // Compares the range read before this pass with the newest record of the
    // last, and keeps the new newest.
    void check_record_numbers(const std::string& channel, const RecordRange& range);

    std::string db_path_;
    std::shared_ptr<EventLogApi> api_;
    std::shared_ptr<Clock> clock_;
    ProcessAccount collector_;
};

}  // namespace ombrel
