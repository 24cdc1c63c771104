/*
 * Reads the Windows event log channels into the database and records in a ledger where events were
 * lost or a log was cleared. collect_logs handles the channels one after another: process_channel
 * notes the record-number range, queries what lies after the bookmark, stores the results in
 * batches and then compares the range with the newest number seen before. collect_saved_log sends
 * a saved log file through the same storing step and bookmark. Bookmarks and newest record numbers
 * live in the database under a key per channel, so a pass goes on where the last one stopped.
 */
#include "windows_ingestor.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "coverage_ledger.h"
#include "event_vocabulary.h"
#include "logging.h"
#include "ombrel_db.h"
#include "time_format.h"
#include "time_parse.h"

namespace ombrel {

namespace {

std::string bookmark_key(const std::string& channel) { return BOOKMARK_PREFIX + channel; }

// Our rotation's clear and the 1102 it causes lie this close together.
constexpr std::chrono::seconds ROTATION_CLEAR_WINDOW{120};

// Writes "2024-05-01 09:05:00": zero-padded fields of fixed width, so that for four-digit years
// the order of the texts is the order of the times.
std::string stored_text(std::chrono::local_seconds t) {
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{t - day};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

// One "key: value" of a record's field list ("a: 1 | b: 2"); empty when absent.
std::string detail_field(const std::string& details, const std::string& key) {
    // The separator in front makes the whole key match, so "Channel" is not found inside a longer
    // name. It also means that the very first piece of the details cannot be found.
    const std::string marker = " | " + key + ": ";
    auto at = details.find(marker);
    if (at == std::string::npos)
        return {};
    at += marker.size();
    const auto end = details.find(" | ", at);
    return details.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

bool same_name(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has. The casts are needed since tolower is undefined for negative values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A rotation of ours saved the channel within the window around `when`.
bool rotation_near(const std::string& db_path, const std::string& channel, std::chrono::local_seconds when) {
    // For a clear at 12:00:00 the ledger is searched from 11:58:00 to 12:02:00. The entry must
    // also name the same channel, so rotating one log does not explain the clearing of another.
    for (const auto& e :
         ledger_entries(db_path, stored_text(when - ROTATION_CLEAR_WINDOW), stored_text(when + ROTATION_CLEAR_WINDOW)))
        if (e.kind == GAP_ROTATION_CLEAR && e.source == channel)
            return true;
    return false;
}

// "<newest record number> <local time it was read>" under the channel's key.
struct SeenRecords {
    std::uint64_t newest = 0;
    std::string at;
};

std::optional<SeenRecords> read_seen(const std::optional<std::string>& value) {
    if (!value)
        return std::nullopt;
    // Split at the first blank only, because the time after it contains a blank itself.
    const auto space = value->find(' ');
    if (space == std::string::npos || space == 0)
        return std::nullopt;
    SeenRecords seen;
    for (std::size_t i = 0; i < space; ++i) {
        const char ch = (*value)[i];
        // At most 19 digits are taken; the largest such number still fits in 64 bits, so the sum
        // below cannot overflow.
        if (ch < '0' || ch > '9' || i >= 19)
            return std::nullopt;
        seen.newest = seen.newest * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    seen.at = value->substr(space + 1);
    return seen;
}

}  // namespace

bool cleared_by(const ProcessAccount& collector, const std::string& details) {
    // When the event names a SID, the SID alone decides, and a collector without one does not
    // match. The account name is compared only when the event has no SID.
    const std::string sid = detail_field(details, "SubjectUserSid");
    if (!sid.empty())
        return !collector.sid.empty() && same_name(sid, collector.sid);
    const std::string name = detail_field(details, "SubjectUserName");
    return !name.empty() && std::any_of(collector.names.begin(), collector.names.end(),
                                        [&](const std::string& own) { return same_name(own, name); });
}

std::optional<LedgerEntry> event_log_gap(const std::string& db_path, const std::string& channel,
                                         const EventRecord& record, const ProcessAccount& collector) {
    if (!record.timestamp)
        return std::nullopt;
    const std::string& at = *record.timestamp;
    // The entry covers a single moment and has no count, as no number of dropped events is read
    // from the record.
    if (record.event_id == event_ids::AUDIT_EVENTS_DROPPED)
        return LedgerEntry{GAP_EVENT_LOG_DROPPED,
                           channel,
                           at,
                           at,
                           std::nullopt,
                           "The event log dropped audit events of " + channel + " (event 1101).",
                           false};
    std::string cleared;
    if (record.event_id == event_ids::AUDIT_LOG_CLEARED) {
        cleared = channel;
    } else if (record.event_id == event_ids::SYSTEM_LOG_CLEARED) {
        // The cleared channel's name is in the event's data; it replaces
        // the System element's own Channel in the field list.
        cleared = detail_field(record.details.value_or(""), "Channel");
        if (cleared.empty())
            cleared = channel;
    } else {
        return std::nullopt;
    }
    // The rotation search needs a real time, so a timestamp that cannot be read gives no entry.
    const auto when = read_stored_time(at);
    if (!when)
        return std::nullopt;
    // The collector's own account cleared it while a rotation of ours saved
    // this channel: our clear.
    if (cleared_by(collector, record.details.value_or("")) && rotation_near(db_path, cleared, *when))
        return std::nullopt;
    // Reached when another account cleared the log, or when our account did so with no rotation of
    // that channel nearby. Neither the account nor the timing is enough alone to call the clear
    // ours.
    return LedgerEntry{GAP_FOREIGN_CLEAR,
                       cleared,
                       at,
                       at,
                       std::nullopt,
                       "The " + cleared + " log was cleared (event " + record.event_id.value_or("") +
                           ") with no rotation of ours at that time.",
                       false};
}

// A null clock is replaced by the system clock, since parse_event_xml dereferences it. Without a
// given account, that of the running process is read once, here.
WindowsEventIngestor::WindowsEventIngestor(std::string db_path, std::shared_ptr<EventLogApi> api,
                                           std::shared_ptr<Clock> clock, std::optional<ProcessAccount> collector)
    : db_path_(std::move(db_path)),
      api_(std::move(api)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      collector_(collector ? std::move(*collector) : current_process_account()) {}

const ChannelList& WindowsEventIngestor::channels() {
    using namespace event_ids;
    const auto numbers = [](std::initializer_list<std::string_view> ids) {
        std::vector<int> out;
        for (const auto id : ids)
            out.push_back(event_number(id));
        return out;
    };
    // Built once, on the first call. The ids for cleared logs and dropped audit events must stay
    // listed, because event_log_gap sees only records that these filters let through.
    static const ChannelList list = {
        {"Security", numbers({LOGON_SUCCESS,        LOGON_FAILED,       LOGOFF,
                              SESSION_LOCKED,       SESSION_UNLOCKED,   SESSION_RECONNECTED,
                              SESSION_DISCONNECTED, SYSTEM_TIME_CHANGE, FILE_ACCESS,
                              FILE_ACCESS_REQUEST,  AUDIT_LOG_CLEARED,  AUDIT_POLICY_CHANGE,
                              USER_CREATED,         USER_ENABLED,       PASSWORD_CHANGED,
                              PASSWORD_RESET,       USER_DISABLED,      USER_DELETED,
                              USER_CHANGED,         USER_LOCKED_OUT,    USER_UNLOCKED,
                              AUDIT_EVENTS_DROPPED})},
        {"System", numbers({SYSTEM_STARTUP, SYSTEM_SHUTDOWN, SHUTDOWN_INITIATED, UNEXPECTED_SHUTDOWN, SYSTEM_SLEEP,
                            WAKE_OR_TIME_CHANGE, SYSTEM_LOG_CLEARED})},
        {"Microsoft-Windows-PrintService/Operational", numbers({DOCUMENT_PRINTED})},
        {"Microsoft-Windows-DriverFrameworks-UserMode/Operational",
         numbers({DEVICE_ARRIVAL, DEVICE_REMOVAL, DEVICE_RECOGNIZED})},
    };
    return list;
}

const std::map<int, std::string>& WindowsEventIngestor::categories() {
    static const std::map<int, std::string> table = [] {
        std::map<int, std::string> out;
        // emplace keeps the first category when the vocabulary lists an id twice for Windows.
        for (const auto& entry : EVENT_CATEGORIES)
            if ((entry.sides & ON_WINDOWS) != 0)
                out.emplace(event_number(entry.event_id), entry.category);
        return out;
    }();
    return table;
}

std::optional<EventRecord> WindowsEventIngestor::parse_event_xml(std::string_view xml_str) const {
    return ombrel::parse_event_xml(xml_str, *clock_);
}

void WindowsEventIngestor::collect_logs() {
    for (const auto& [channel, event_ids] : channels()) {
        // Caught per channel, so one that fails does not keep the others from being read.
        try {
            process_channel(channel, event_ids);
        } catch (const std::exception& e) {
            log_error("Error processing channel " + channel + ": " + e.what());
        }
    }
}

void WindowsEventIngestor::process_channel(const std::string& channel, const std::vector<int>& event_ids) {
    const std::optional<std::string> bookmark = get_state(db_path_, bookmark_key(channel));
    std::optional<RecordRange> range;
    try {
        // Read before the query: records written in between may be fetched already but are not yet
        // counted as seen. A failure here only leaves out the number check; the events are still
        // collected.
        range = api_->record_range(channel);
    } catch (const EventLogError& e) {
        log_warning("Cannot read the record numbers of " + channel + ": " + e.what());
    }
    try {
        const auto results = api_->query(channel, build_event_query(event_ids, bookmark));
        store_results(channel, bookmark, *results);
    } catch (const std::exception& e) {
        log_error("EvtQuery failed for " + channel + ": " + e.what());
        // Leaving here keeps the stored newest number as it was, so records that this pass failed
        // to read are not marked as seen.
        return;
    }
    if (range)
        check_record_numbers(channel, *range);
}

void WindowsEventIngestor::check_record_numbers(const std::string& channel, const RecordRange& range) {
    const std::string key = RECORD_NUMBER_PREFIX + channel;
    const auto seen = read_seen(get_state(db_path_, key));
    // An empty channel tells nothing new; a newest record we already know
    // needs no write.
    if (range.count == 0 || (seen && seen->newest == range.newest()))
        return;
    const std::string now = format_local_datetime(clock_->now());
    LedgerWrite ledger;
    // With 100 as the newest seen and 151 as the oldest now, records 101 to 150 are gone and lost
    // is 50. An oldest of 101 follows on directly and is no gap. Without a stored number there is
    // nothing to compare, and the newest is simply saved.
    if (seen && range.oldest > seen->newest + 1) {
        bool cleared = false;
        // A clear since the last reading also makes old numbers vanish. It has its own ledger
        // entry, so the missing records are not reported a second time as overwritten.
        for (const auto& e : ledger_entries(db_path_, seen->at, "9999-12-31 23:59:59"))
            cleared = cleared || ((e.kind == GAP_ROTATION_CLEAR || e.kind == GAP_FOREIGN_CLEAR) && e.source == channel);
        const std::uint64_t lost = range.oldest - seen->newest - 1;
        if (!cleared)
            ledger.entries.push_back(
                LedgerEntry{GAP_EVENT_LOG_DROPPED, channel, seen->at, now, static_cast<std::int64_t>(lost),
                            "Records " + std::to_string(seen->newest + 1) + " to " + std::to_string(range.oldest - 1) +
                                " of " + channel + " were overwritten before they were read.",
                            false});
    }
    // A newest record below the last one: the channel was made anew, its
    // numbers start again.
    store_pass(db_path_, {}, {{key, std::to_string(range.newest()) + " " + now}}, ledger);
}

void WindowsEventIngestor::collect_saved_log(const std::string& channel, const std::string& path) {
    for (const auto& [name, event_ids] : channels()) {
        // A channel that is not in the list matches nothing, and the call ends without reading the
        // file.
        if (name != channel)
            continue;
        const std::optional<std::string> bookmark = get_state(db_path_, bookmark_key(channel));
        // The channel's live bookmark applies to the file too, so events up to it are not stored
        // again. Errors are not caught here and reach the caller.
        const auto results = api_->query_file(path, build_event_query(event_ids, bookmark));
        store_results(channel, bookmark, *results);
        return;
    }
}

void WindowsEventIngestor::store_results(const std::string& channel, const std::optional<std::string>& bookmark,
                                         EventResultSet& results) {
    const std::string key = bookmark_key(channel);
    // Starts at the old bookmark and only moves forward, across all batches of this result set.
    std::string latest = bookmark.value_or("");
    while (true) {
        const auto batch = results.next(EVENT_BATCH_SIZE);
        if (batch.empty())
            break;
        // The batch's records and the bookmark after it are written
        // together: a failure inside a batch stores none of it, and the
        // next pass fetches the whole batch again.
        std::vector<EventRecord> records;
        LedgerWrite ledger;
        for (const auto& event : batch) {
            auto record = parse_event_xml(event->render_xml());
            // An event that does not parse is passed over, without a record or a ledger entry, and
            // the rest of the batch goes on.
            if (!record)
                continue;
            if (auto gap = event_log_gap(db_path_, channel, *record, collector_))
                ledger.entries.push_back(std::move(*gap));
            // An unreadable time would sort after every real one and
            // stop the channel for good: it does not move the bookmark.
            const std::string& iso = *record->timestamp_iso;
            // The times are compared as text, which follows time order as long as they are written
            // in the same form. iso refers into the record, so this must come before the record is
            // moved away.
            if (is_event_time(iso) && (latest.empty() || iso > latest))
                latest = iso;
            records.push_back(std::move(*record));
        }
        std::vector<StateEntry> state;
        // With no bookmark yet and no readable time so far, no state is written, and the next
        // query still runs without a time condition.
        if (!latest.empty())
            state.emplace_back(key, latest);
        store_pass(db_path_, records, state, ledger);
    }
}

}  // namespace ombrel
