/*
 * Keeps a SQLite table of the times when collection had gaps or related incidents. A row is
 * inserted closed, or stays open and is extended until it is closed; once closed it gets a
 * sequence number and a leaf, and the code here leaves it unchanged from then on. Both store_pass
 * and record_ledger write through write_ledger inside a transaction, and its savepoint lets a
 * failed ledger write be undone without losing the work around it. The query functions return
 * nothing when the table is absent, and those that look rows up by sequence number also check that
 * the column exists.
 */
#include "coverage_ledger.h"

#include <algorithm>
#include <functional>
#include <sqlite3.h>

#include "logging.h"
#include "seal_leaf.h"
#include "sha256.h"

namespace ombrel {

namespace {

// A NULL count means the number is not known, which differs from 0. seq and leaf stay NULL until a
// closed row is numbered. AUTOINCREMENT keeps SQLite from reusing an id, and the id is part of the
// leaf.
constexpr const char* LEDGER_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS coverage_ledger (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    kind TEXT NOT NULL,
    source TEXT NOT NULL,
    start_time TEXT NOT NULL,
    end_time TEXT NOT NULL,
    count INTEGER,
    detail TEXT NOT NULL,
    open INTEGER NOT NULL DEFAULT 0,
    seq INTEGER,
    leaf TEXT
);
CREATE INDEX IF NOT EXISTS idx_coverage_ledger_time ON coverage_ledger(start_time, end_time);
)sql";

// After the columns exist (an older store gets them first).
constexpr const char* LEDGER_SEQ_INDEXES = R"sql(
CREATE UNIQUE INDEX IF NOT EXISTS idx_coverage_ledger_seq ON coverage_ledger(seq);
CREATE INDEX IF NOT EXISTS idx_coverage_ledger_unsealed ON coverage_ledger(id) WHERE seq IS NULL AND open = 0;
)sql";

// read_ledger_row reads these by position, so the order must match there. With id selected first
// they fill columns 1 to 7, which puts seq at 8 and leaf at 9.
constexpr const char* LEDGER_ROW_COLUMNS = "kind, source, start_time, end_time, count, detail, open";

// seq and leaf are left out and so start as NULL, which is how number_closed_rows finds the row.
constexpr const char* INSERT_ENTRY =
    "INSERT INTO coverage_ledger (kind, source, start_time, end_time, count, detail, open) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";

DbValue count_value(const std::optional<std::int64_t>& count) {
    if (count)
        return *count;
    return nullptr;
}

// The stored flag comes from the open argument; e.open is ignored.
void insert_entry(Connection& c, const LedgerEntry& e, bool open) {
    c.execute(INSERT_ENTRY,
              {e.kind, e.source, e.start, e.end, count_value(e.count), e.detail, std::int64_t{open ? 1 : 0}});
}

// Lines not understood are counted per source and day; every other ongoing
// gap has one open row per source.
bool per_day(const std::string& kind) { return kind == GAP_LINES_NOT_UNDERSTOOD; }

// Extends the open row for this kind and source, or inserts one if there is none. An extended row
// keeps its start, takes the new end and detail, and adds up the counts: 3 then 4 gives 7, a
// stored NULL plus 4 gives 4, and a missing new count leaves the stored one alone.
void extend_or_open(Connection& c, const LedgerEntry& e) {
    // The placeholders are numbered because ?2 is used more than once and ?6 exists only for kinds
    // counted per day.
    std::string match = "kind = ?4 AND source = ?5 AND open = 1";
    std::vector<DbValue> params{e.end, count_value(e.count), e.detail, e.kind, e.source};
    // The first ten characters of a time serve as its day, so 2025-03-14 23:50 and 2025-03-15
    // 00:10 go into separate rows.
    if (per_day(e.kind)) {
        // Yesterday's count is complete once today's starts.
        c.execute(
            "UPDATE coverage_ledger SET open = 0 WHERE kind = ? AND source = ? AND open = 1 AND "
            "substr(start_time, 1, 10) <> substr(?, 1, 10)",
            {e.kind, e.source, e.start});
        match += " AND substr(start_time, 1, 10) = substr(?6, 1, 10)";
        params.emplace_back(e.start);
    }
    c.execute(
        "UPDATE coverage_ledger SET end_time = ?1, detail = ?3, "
        "count = CASE WHEN ?2 IS NULL THEN count ELSE coalesce(count, 0) + ?2 END WHERE " +
            match,
        params);
    // sqlite3_changes reports on the latest completed write of this connection, so no other write
    // may come between the update and this test. Zero means no open row matched.
    if (sqlite3_changes(c.handle()) == 0)
        insert_entry(c, e, true);
}

// The entry of a row selected as kind, source, start_time, end_time, count,
// detail, open from column `first` on.
LedgerEntry read_ledger_row(const Statement& st, int first) {
    LedgerEntry e;
    e.kind = st.column_text(first).value_or("");
    e.source = st.column_text(first + 1).value_or("");
    e.start = st.column_text(first + 2).value_or("");
    e.end = st.column_text(first + 3).value_or("");
    // An integer read of NULL gives 0 in SQLite, so the text form is checked first to keep an
    // unknown count apart from a real 0.
    if (st.column_text(first + 4))
        e.count = st.column_int(first + 4);
    e.detail = st.column_text(first + 5).value_or("");
    e.open = st.column_int(first + 6) != 0;
    return e;
}

// Every row closed since the last numbering gets the next seq and its leaf,
// in id order: a closed row never changes again, so its leaf holds for good.
void number_closed_rows(Connection& c) {
    Statement read(c.handle(), std::string("SELECT id, ") + LEDGER_ROW_COLUMNS +
                                   " FROM coverage_ledger WHERE seq IS NULL AND open = 0 ORDER BY id");
    // The rows are collected before any is updated, because the updates change the very columns
    // the query selects on.
    std::vector<std::pair<std::int64_t, LedgerEntry>> rows;
    while (read.step())
        rows.emplace_back(read.column_int(0), read_ledger_row(read, 1));
    if (rows.empty())
        return;
    Statement last(c.handle(), "SELECT coalesce(max(seq), 0) FROM coverage_ledger");
    last.step();
    // If the highest seq is 7 and rows 12 and 15 are closed, they get 8 and 9. Row 13, still open,
    // gets a later number when it closes, so seq order can differ from id order. An empty ledger
    // starts at 1.
    std::int64_t seq = last.column_int(0);
    Statement update(c.handle(), "UPDATE coverage_ledger SET seq = ?, leaf = ? WHERE id = ?");
    for (const auto& [id, entry] : rows) {
        ++seq;
        update.bind_all({seq, to_hex(ledger_leaf(id, seq, entry)), id});
        update.step();
        // SQLite refuses new bindings on a stepped statement until it is reset.
        update.reset();
    }
}

bool has_seq_column(Connection& c) {
    return !c.query("SELECT 1 AS x FROM pragma_table_info('coverage_ledger') WHERE name = 'seq'").empty();
}

// Closing follows extending, so a gap named in both lists gets its final end time and count before
// it closes. Numbering comes last to take in the rows closed by this same write.
void write_all(Connection& c, const LedgerWrite& w) {
    for (const auto& e : w.entries)
        insert_entry(c, e, false);
    for (const auto& e : w.ongoing)
        extend_or_open(c, e);
    for (const auto& [kind, source] : w.close)
        c.execute("UPDATE coverage_ledger SET open = 0 WHERE kind = ? AND source = ? AND open = 1", {kind, source});
    number_closed_rows(c);
}

}  // namespace

const std::vector<std::string_view>& ledger_kinds() {
    static const std::vector<std::string_view> kinds = {
        GAP_COLLECTOR_DOWN,       GAP_KERNEL_LOST,       GAP_JOURNAL_SUPPRESSED, GAP_EVENT_LOG_DROPPED,
        GAP_FOREIGN_CLEAR,        GAP_ROTATION_CLEAR,    GAP_CLOCK_CHANGED,      GAP_SOURCE_UNREADABLE,
        GAP_LINES_NOT_UNDERSTOOD, GAP_FORWARDING_STALLED};
    return kinds;
}

// Works by exclusion, as does loses_events: a new kind counts as a gap that loses events unless it
// is named in these tests.
bool is_gap(std::string_view kind) { return kind != GAP_ROTATION_CLEAR && kind != GAP_FORWARDING_STALLED; }

bool loses_events(std::string_view kind) {
    return is_gap(kind) && kind != GAP_COLLECTOR_DOWN && kind != GAP_CLOCK_CHANGED && kind != GAP_SOURCE_UNREADABLE;
}

std::string canonical_ledger_row(const LedgerEntry& e) {
    // Unit separators between the fields: none of them holds that byte in
    // any form the collector writes.
    const char sep = '\x1f';
    std::string out = e.kind;
    for (const std::string* field : {&e.source, &e.start, &e.end})
        out += sep + *field;
    // A missing count leaves the field empty while zero is written as 0, so the two give different
    // text.
    out += sep + (e.count ? std::to_string(*e.count) : std::string());
    out += sep + e.detail;
    return out;
}

void LedgerWrite::add(LedgerWrite&& other) {
    std::move(other.entries.begin(), other.entries.end(), std::back_inserter(entries));
    std::move(other.ongoing.begin(), other.ongoing.end(), std::back_inserter(ongoing));
    std::move(other.close.begin(), other.close.end(), std::back_inserter(close));
    // Moved-from strings are left in an unspecified state, so the source is emptied outright.
    other = {};
}

// The id and seq are hashed along with the fields, so the same entry at another position has
// another leaf. The order of the calls is part of the format: changing it would make stored leaves
// stop matching. The open flag is left out, as only closed rows are numbered.
std::string ledger_leaf(std::int64_t id, std::int64_t seq, const LedgerEntry& e) {
    return LeafEncoder(LEAF_TAG_LEDGER_ROW)
        .integer(id)
        .integer(seq)
        .text(std::string_view(e.kind))
        .text(std::string_view(e.source))
        .text(std::string_view(e.start))
        .text(std::string_view(e.end))
        .integer(e.count)
        .text(std::string_view(e.detail))
        .finish();
}

// Can be run repeatedly on the same store. CREATE TABLE IF NOT EXISTS leaves an older table as it
// is, so the missing columns must be added before the indexes that name seq.
void create_ledger_table(Connection& c) {
    c.exec(LEDGER_SCHEMA);
    // A store whose ledger was made before its rows were sealed: the columns
    // are added and the rows closed by then numbered once, in id order.
    if (!has_seq_column(c)) {
        c.exec("ALTER TABLE coverage_ledger ADD COLUMN seq INTEGER; ALTER TABLE coverage_ledger ADD COLUMN leaf TEXT");
        number_closed_rows(c);
    }
    c.exec(LEDGER_SEQ_INDEXES);
}

bool has_ledger_table(Connection& c) {
    return !c.query("SELECT 1 AS x FROM sqlite_master WHERE type = 'table' AND name = 'coverage_ledger'").empty();
}

// Returns false on failure instead of throwing, and leaves it to the caller whether the
// surrounding transaction goes on. An empty write returns true without touching the database, so
// it does not create the table either.
bool write_ledger(Connection& c, const LedgerWrite& w) noexcept {
    if (w.empty())
        return true;
    try {
        c.exec("SAVEPOINT ledger");
        try {
            // A store made before the ledger existed gets its table here.
            create_ledger_table(c);
            write_all(c, w);
            c.exec("RELEASE ledger");
            return true;
        } catch (...) {
            // ROLLBACK TO undoes the changes but keeps the savepoint on SQLite's stack; the
            // RELEASE after it takes it off.
            c.exec("ROLLBACK TO ledger");
            c.exec("RELEASE ledger");
            throw;
        }
    } catch (const std::exception& e) {
        // Logging can itself throw, and an exception leaving a noexcept function would end the
        // program.
        try {
            log_error(std::string("Error writing the coverage ledger: ") + e.what());
        } catch (...) {}
    } catch (...) {}
    return false;
}

// Events, state and ledger share one transaction. The result of write_ledger is not checked, so a
// failed ledger write does not keep the events from being stored.
void store_pass(const std::string& db_path, const std::vector<EventRecord>& events,
                const std::vector<StateEntry>& state, const LedgerWrite& ledger) {
    Connection c(db_path);
    WrittenLeaves leaves;
    c.transaction([&] {
        leaves = write_pass(c, events, state);
        write_ledger(c, ledger);
    });
    // Comes after the transaction, so an exception thrown from it skips this call and leaves of a
    // failed pass are not reported as committed.
    note_committed(db_path, leaves);
}

// Opening the database or committing can fail outside write_ledger, so those errors are caught and
// logged here.
void record_ledger(const std::string& db_path, const LedgerWrite& w) noexcept {
    if (w.empty())
        return;
    try {
        Connection c(db_path);
        // write_ledger logs its own failure and leaves an empty transaction.
        c.transaction([&] { write_ledger(c, w); });
    } catch (const std::exception& e) {
        try {
            log_error(std::string("Error writing the coverage ledger: ") + e.what());
        } catch (...) {}
    }
}

// Finds rows that overlap the range, both ends included: for 10:00 to 12:00 a row from 09:00 to
// 10:00 counts, one from 12:01 does not. Times are compared as text, so the arguments must have
// the stored format.
std::vector<LedgerEntry> ledger_entries(Connection& c, const std::string& from, const std::string& to) {
    std::vector<LedgerEntry> out;
    if (!has_ledger_table(c))
        return out;
    Statement st(c.handle(), std::string("SELECT ") + LEDGER_ROW_COLUMNS +
                                 " FROM coverage_ledger "
                                 "WHERE start_time <= ? AND end_time >= ? ORDER BY start_time, id");
    // The end of the range is bound first, because the query tests start_time before end_time.
    st.bind_all({to, from});
    while (st.step())
        out.push_back(read_ledger_row(st, 0));
    return out;
}

// Reads one page, open rows included; passing the last id returned as after_id gives the next
// page.
std::vector<std::pair<std::int64_t, LedgerEntry>> ledger_entries_after(Connection& c, std::int64_t after_id,
                                                                       std::size_t limit) {
    std::vector<std::pair<std::int64_t, LedgerEntry>> out;
    if (!has_ledger_table(c))
        return out;
    Statement st(c.handle(), std::string("SELECT id, ") + LEDGER_ROW_COLUMNS +
                                 " FROM coverage_ledger "
                                 "WHERE id > ? ORDER BY id LIMIT ?");
    st.bind_all({after_id, static_cast<std::int64_t>(limit)});
    while (st.step())
        out.emplace_back(st.column_int(0), read_ledger_row(st, 1));
    return out;
}

// Pages by seq in the same way. Rows not yet numbered drop out because NULL > ? is not true, and a
// numbered row without a leaf comes back with an empty optional.
std::vector<std::pair<std::int64_t, std::optional<std::string>>> read_ledger_leaves_after_seq(Connection& c,
                                                                                              std::int64_t after_seq,
                                                                                              std::size_t limit) {
    std::vector<std::pair<std::int64_t, std::optional<std::string>>> out;
    if (!ledger_rows_numbered(c))
        return out;
    Statement st(c.handle(), "SELECT seq, leaf FROM coverage_ledger WHERE seq > ? ORDER BY seq LIMIT ?");
    st.bind_all({after_seq, static_cast<std::int64_t>(limit)});
    while (st.step())
        out.emplace_back(st.column_int(0), st.column_text(1));
    return out;
}

namespace {

// Selected as id, the entry's columns, seq, leaf.
StoredLedgerRow read_stored_ledger_row(const Statement& st) {
    StoredLedgerRow row;
    row.id = st.column_int(0);
    row.entry = read_ledger_row(st, 1);
    // Tested for NULL first so that an unnumbered row has no seq rather than 0.
    if (st.column_text(8))
        row.seq = st.column_int(8);
    row.leaf = st.column_text(9);
    return row;
}

}  // namespace

// Numbered rows come first in seq order, then the rest by id, since seq IS NULL sorts 0 before 1.
// For a table without those columns, two NULLs fill their places so that the same reader works.
// Rows are passed on one at a time while the query is still open.
void for_each_ledger_row(Connection& c, const std::function<void(const StoredLedgerRow&)>& fn) {
    if (!has_ledger_table(c))
        return;
    const bool numbered = has_seq_column(c);
    Statement st(c.handle(), std::string("SELECT id, ") + LEDGER_ROW_COLUMNS +
                                 (numbered ? ", seq, leaf FROM coverage_ledger ORDER BY seq IS NULL, seq, id"
                                           : ", NULL, NULL FROM coverage_ledger ORDER BY id"));
    while (st.step())
        fn(read_stored_ledger_row(st));
}

bool ledger_rows_numbered(Connection& c) { return has_ledger_table(c) && has_seq_column(c); }

// The unique index on seq allows at most one match, so a single step is enough.
std::optional<StoredLedgerRow> ledger_row_at_seq(Connection& c, std::int64_t seq) {
    if (!ledger_rows_numbered(c))
        return std::nullopt;
    Statement st(c.handle(),
                 std::string("SELECT id, ") + LEDGER_ROW_COLUMNS + ", seq, leaf FROM coverage_ledger WHERE seq = ?");
    st.bind_all({seq});
    if (!st.step())
        return std::nullopt;
    return read_stored_ledger_row(st);
}

std::vector<LedgerEntry> ledger_entries(const std::string& db_path, const std::string& from, const std::string& to) {
    // Opened read-only, since a lookup has nothing to write.
    Connection c(db_path, OpenMode::ReadOnly);
    return ledger_entries(c, from, to);
}

}  // namespace ombrel
