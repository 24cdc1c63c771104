// The coverage ledger: what the collector could not see. One row per gap
// (the collector down, records the kernel or the journal dropped, a log
// cleared or cut by someone else, a clock jump, a source that could not be
// read, lines that did not parse), written in the same transaction as the
// cycle's work it was found in. Times are local "%Y-%m-%d %H:%M:%S" text like
// the events' own, so a scope compares with them as text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel_db.h"

namespace ombrel {

// The kinds, as the console and the report show them.
inline constexpr const char* GAP_COLLECTOR_DOWN = "Collector not running";
inline constexpr const char* GAP_KERNEL_LOST = "Audit records lost by the kernel";
inline constexpr const char* GAP_JOURNAL_SUPPRESSED = "Journal messages suppressed";
inline constexpr const char* GAP_EVENT_LOG_DROPPED = "Events dropped by the event log";
inline constexpr const char* GAP_FOREIGN_CLEAR = "Log cleared outside a rotation";
inline constexpr const char* GAP_ROTATION_CLEAR = "Log cleared by a rotation";
inline constexpr const char* GAP_CLOCK_CHANGED = "Clock changed";
inline constexpr const char* GAP_SOURCE_UNREADABLE = "Source unreadable";
inline constexpr const char* GAP_LINES_NOT_UNDERSTOOD = "Lines not understood";
// Not a gap of the host's own record: the central log system's copy is
// behind while the forwarder cannot reach it.
inline constexpr const char* GAP_FORWARDING_STALLED = "Forwarding stalled";

// Every kind, in the order the user guide explains them.
const std::vector<std::string_view>& ledger_kinds();
// A gap is every entry but the clears of our own rotation.
bool is_gap(std::string_view kind);
// Gaps in which events were lost (not merely unseen for a while).
bool loses_events(std::string_view kind);

struct LedgerEntry {
    std::string kind;
    std::string source;
    std::string start;  // local "%Y-%m-%d %H:%M:%S"
    std::string end;    // the same as start for a single time
    std::optional<std::int64_t> count;
    std::string detail;
    // Still growing: an unreadable source not yet read again, or today's
    // count of lines not understood. A closed row never changes again.
    bool open = false;
};

// The fields of an entry in one fixed order and form, the text a seal signs
// once the row is closed.
std::string canonical_ledger_row(const LedgerEntry& entry);

// What one transaction adds to the ledger.
struct LedgerWrite {
    // Closed rows, inserted as they stand.
    std::vector<LedgerEntry> entries;
    // Ongoing gaps: an open row of the same kind and source (and, for lines
    // not understood, the same day) gets the new end, the count added and the
    // new detail; without one, an open row is started.
    std::vector<LedgerEntry> ongoing;
    // (kind, source): their open rows are closed.
    std::vector<std::pair<std::string, std::string>> close;

    bool empty() const { return entries.empty() && ongoing.empty() && close.empty(); }
    void add(LedgerWrite&& other);
};

// Creates the table and its index when missing.
void create_ledger_table(Connection& c);

// Writes w inside the caller's transaction under a savepoint of its own: a
// ledger that cannot be written is logged and rolled back alone, and the
// caller's other writes go on. False when it could not be written.
bool write_ledger(Connection& c, const LedgerWrite& w) noexcept;

// A collector pass with its ledger findings: events, state entries and
// ledger in one transaction (the ledger under its savepoint).
void store_pass(const std::string& db_path, const std::vector<EventRecord>& events,
                const std::vector<StateEntry>& state, const LedgerWrite& ledger);

// The ledger alone, in a transaction of its own; a failure is logged, never
// thrown, so a ledger that cannot be written stops nothing.
void record_ledger(const std::string& db_path, const LedgerWrite& w) noexcept;

// Every entry that overlaps [from, to] (local times, both included), oldest
// first.
std::vector<LedgerEntry> ledger_entries(Connection& c, const std::string& from, const std::string& to);
std::vector<LedgerEntry> ledger_entries(const std::string& db_path, const std::string& from, const std::string& to);

// The rows after a row id, in id order, with their ids (the forwarder's reading).
std::vector<std::pair<std::int64_t, LedgerEntry>> ledger_entries_after(Connection& c, std::int64_t after_id,
                                                                       std::size_t limit);

// Sealing: every row gets the next seq (1, 2, 3, ... without gaps, in the
// order rows closed) and the hex of its leaf in the transaction that closes
// it; an open row has neither. The seal takes the leaves in like the events'.
std::string ledger_leaf(std::int64_t id, std::int64_t seq, const LedgerEntry& entry);

// Seq and stored leaf (hex) of the numbered rows after after_seq, in seq
// order, at most limit.
std::vector<std::pair<std::int64_t, std::optional<std::string>>> read_ledger_leaves_after_seq(Connection& c,
                                                                                              std::int64_t after_seq,
                                                                                              std::size_t limit);

// A stored row as the verifier reads it.
struct StoredLedgerRow {
    std::int64_t id = 0;
    std::optional<std::int64_t> seq;
    LedgerEntry entry;
    std::optional<std::string> leaf;  // hex, as stored
};
// Every row: the numbered ones in seq order, then the rest (open rows).
void for_each_ledger_row(Connection& c, const std::function<void(const StoredLedgerRow&)>& fn);
// The table has its seq and leaf columns (a store not opened by a collector
// since the ledger was sealed has not).
bool ledger_rows_numbered(Connection& c);
// The row numbered seq; nullopt when there is none.
std::optional<StoredLedgerRow> ledger_row_at_seq(Connection& c, std::int64_t seq);

// The store has a ledger table (an older store may not have one yet).
bool has_ledger_table(Connection& c);

}  // namespace ombrel
