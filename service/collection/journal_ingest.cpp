#include "journal_ingest.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "coverage_ledger.h"
#include "event_vocabulary.h"
#include "linux_ingestor.h"
#include "linux_log_parsers.h"
#include "loss_notices.h"
#include "ombrel_config.h"
#include "ombrel_db.h"
#include "time_format.h"
#include "utf8_repair.h"

namespace ombrel {

namespace {

constexpr std::int64_t USEC_PER_SECOND = 1000000;

double read_kernel_bookmark(const std::string& db_path) {
    const auto stored = get_state(db_path, KERNEL_BOOKMARK_KEY);
    if (!stored)
        return 0.0;
    if (const auto value = parse_bookmark(*stored))
        return *value;
    throw std::runtime_error("could not convert bookmark to a number: '" + *stored + "'");
}

// The ISO 8601 local time of an entry, with its microseconds when non-zero.
std::string iso_text(TimePoint t, std::int64_t micros) {
    std::string out = format_local(t, "%Y-%m-%dT%H:%M:%S");
    if (micros != 0) {
        char frac[16];
        std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(micros));
        out += frac;
    }
    return out;
}

}  // namespace

std::string system_journal_folder() { return sandbox_root().empty() ? std::string() : host_path("/var/log/journal"); }

JournalOpener journal_opener(const std::optional<std::string>& folder) {
    if (!folder)
        return {};
    return [path = *folder] { return open_kernel_journal(path); };
}

namespace {

// The message as a system-log line carries it after the stamp: the host, the
// identifier and a colon, then the kernel's text.
std::string syslog_form(const JournalEntry& entry) {
    std::string line = entry.hostname.empty() ? std::string("localhost") : entry.hostname;
    line.append(" ").append(entry.identifier.empty() ? "kernel" : entry.identifier).append(": ").append(entry.message);
    return line;
}

TimePoint entry_time(const JournalEntry& entry) {
    return TimePoint{std::chrono::duration_cast<TimePoint::duration>(std::chrono::microseconds(entry.realtime_usec))};
}

}  // namespace

std::optional<EventRecord> kernel_journal_event(const JournalEntry& entry) {
    const std::string line = syslog_form(entry);
    std::string scratch;
    const std::string_view message = trim_log_space(repair_utf8(line, scratch));
    auto event = classify_kernel_message(message);
    if (!event)
        return std::nullopt;

    const std::int64_t seconds = entry.realtime_usec >= 0
                                     ? entry.realtime_usec / USEC_PER_SECOND
                                     : -((-entry.realtime_usec + USEC_PER_SECOND - 1) / USEC_PER_SECOND);
    const std::int64_t micros = entry.realtime_usec - seconds * USEC_PER_SECOND;
    const TimePoint at{std::chrono::seconds(seconds)};
    EventRecord r;
    r.event_id = event->event_id;
    r.timestamp = format_local_datetime(at);
    r.timestamp_iso = iso_text(at, micros);
    r.source = "Kernel";
    r.category = std::string(USB_DRIVER_CATEGORY);
    r.details = std::move(event->details);
    return r;
}

void process_kernel_journal(const std::string& db_path, KernelJournal& journal, TimePoint now,
                            std::size_t slice_events) {
    const double bookmark = read_kernel_bookmark(db_path);
    const std::optional<std::string> saved_cursor = get_state(db_path, KERNEL_CURSOR_KEY);

    // The cursor decides what is new, as a file's saved read position does:
    // every entry after it is stored, whatever its stamp (a clock set wrong
    // and back must not hide later entries). The time bookmark decides only
    // where no cursor applies: the first pass, or a cursor vacuumed away.
    const bool resumed = saved_cursor && journal.seek_after_cursor(*saved_cursor);
    if (!resumed)
        journal.seek_time(bookmark > 0 ? static_cast<std::int64_t>(std::floor(bookmark * USEC_PER_SECOND)) - 1 : 0);

    double stored_bookmark = bookmark;
    std::optional<std::string> stored_cursor = saved_cursor;
    double newest = bookmark;
    std::optional<std::string> cursor = saved_cursor;
    std::vector<EventRecord> pending;
    LossTally losses;
    std::int64_t unreadable = 0;

    const auto commit = [&] {
        std::vector<StateEntry> state;
        if (newest > stored_bookmark)
            state.emplace_back(KERNEL_BOOKMARK_KEY, format_bookmark(newest));
        if (cursor && cursor != stored_cursor)
            state.emplace_back(KERNEL_CURSOR_KEY, *cursor);
        if (pending.empty() && state.empty())
            return;
        // The findings go with the entries they were found in: a failed
        // write stores neither, and the next pass finds them again.
        LedgerWrite ledger;
        ledger.entries = losses.entries(KERNEL_JOURNAL_SOURCE);
        if (unreadable > 0) {
            const std::string stamp = format_local_datetime(now);
            ledger.ongoing.push_back(LedgerEntry{GAP_LINES_NOT_UNDERSTOOD, KERNEL_JOURNAL_SOURCE, stamp, stamp,
                                                 unreadable, "Kernel journal entries whose message could not be read.",
                                                 false});
        }
        store_pass(db_path, pending, state, ledger);
        pending.clear();
        losses = {};
        unreadable = 0;
        stored_bookmark = newest;
        stored_cursor = cursor;
    };

    while (const auto entry = journal.next()) {
        cursor = entry->cursor;
        const double time = static_cast<double>(entry->realtime_usec) / USEC_PER_SECOND;
        if (!resumed && !(time > bookmark))
            continue;
        newest = std::max(newest, time);
        // The reader leaves a field it cannot read empty: an entry without
        // its message is a record of the source that did not parse.
        if (entry->message.empty()) {
            ++unreadable;
            continue;
        }
        if (const auto notice = read_loss_notice(syslog_form(*entry)))
            losses.add(*notice, entry_time(*entry));
        if (auto event = kernel_journal_event(*entry)) {
            pending.push_back(std::move(*event));
            if (pending.size() >= slice_events)
                commit();
        }
    }
    commit();
}

}  // namespace ombrel
