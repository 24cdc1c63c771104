// The shared store: one SQLite file, four tables, and the operations both
// programs use. Every operation opens its own connection, waits up to five
// seconds for a lock, commits and closes, on every path. Failures reach the
// caller as DbError carrying SQLite's own text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "event_record.h"
#include "platform/clock.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ombrel {

class DbError : public std::runtime_error {
public:
    DbError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }
    // True for the engine's operational failures: the file cannot be opened
    // or written (missing folder, no permission, read-only file, missing
    // table, busy or locked, I/O error, disk full). False for the others,
    // such as a file that is no database.
    bool operational() const;

private:
    int code_;
};

using DbValue = std::variant<std::nullptr_t, std::string, std::int64_t, double>;
// A result row: column name to text, nullopt for NULL.
using Row = std::map<std::string, std::optional<std::string>>;
// A system_health row; a NULL column reads as empty text.
struct HealthCheckRow {
    std::string check_name;
    std::string status;
    std::string details;
    std::string last_checked;
    bool operator==(const HealthCheckRow&) const = default;
};
using StateEntry = std::pair<std::string, std::string>;

inline constexpr int BUSY_TIMEOUT_MS = 5000;

class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int index, const DbValue& value);  // 1-based
    void bind_all(const std::vector<DbValue>& values);
    // Binds text without copying it (NULL for nullopt): the text must stay
    // alive and unchanged until the statement is stepped and reset.
    void bind_text_ref(int index, const std::optional<std::string>& text);
    // Steps once; true while a row is ready.
    bool step();
    void reset();
    int column_count() const;
    std::string column_name(int i) const;
    std::optional<std::string> column_text(int i) const;
    std::int64_t column_int(int i) const;
    double column_double(int i) const;
    bool column_is_null(int i) const;
    // The column's bytes without a copy, valid until the next step or reset.
    std::string_view column_bytes(int i) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

enum class OpenMode {
    ReadWrite,  // creates the file when missing
    ReadOnly,   // a missing file is an error; nothing is ever written
};

class Connection {
public:
    explicit Connection(const std::string& path, OpenMode mode = OpenMode::ReadWrite);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return db_; }
    // From now on a statement of this connection stops with DbError (SQLite's
    // "interrupted") soon after stop is requested, even in the middle of a
    // long scan. The token must outlive the connection's statements.
    void interrupt_on(std::stop_token stop);
    // Runs one or more statements without parameters.
    void exec(std::string_view sql);
    void execute(std::string_view sql, const std::vector<DbValue>& params = {});
    std::vector<Row> query(std::string_view sql, const std::vector<DbValue>& params = {});

    // Runs fn inside one transaction (BEGIN IMMEDIATE by default, so a writer
    // takes its lock up front); rolls back if fn throws.
    template <typename Fn>
    void transaction(Fn&& fn, std::string_view begin = "BEGIN IMMEDIATE") {
        exec(begin);
        try {
            fn();
            exec("COMMIT");
        } catch (...) {
            rollback_quietly();
            throw;
        }
    }

private:
    void rollback_quietly() noexcept;
    sqlite3* db_ = nullptr;
    std::stop_token stop_;
};

// Creates the database's folder when missing, then the four tables and the
// indexes on timestamp, on (event_id, timestamp) and on seq when missing.
// Changes nothing that is already there, except that a store made before
// events were numbered gets its seq and leaf columns, its rows numbered in id
// order.
void init_db(const std::string& db_path);

// True when the store holds all four tables (opening it creates an empty
// file where none is).
bool store_has_tables(const std::string& db_path);

// The rollback journal the engine keeps beside the store.
std::string journal_path(const std::string& db_path);
// A link found at the journal path stops every write; the service removes
// the link itself (never its target) and logs it. True when one was removed.
bool remove_journal_link(const std::string& db_path);

// The load-time initialisation: init_db, with any failure logged at debug
// level and otherwise ignored.
void init_db_on_load(const std::string& db_path);

// Stores one event (with its seq and leaf, as store_pass does).
void log_event(const std::string& db_path, const EventRecord& record);

// A stored audit_events row as the seal and the forwarder read it. Every
// event the collector stores gets the next seq (1, 2, 3, ... without gaps) and
// the hex of its leaf (seal_leaf.h) in the transaction that stores it.
struct StoredEvent {
    std::int64_t id = 0;
    std::optional<std::int64_t> seq;  // NULL only for a row no collector wrote
    EventRecord record;               // timestamp_iso is never stored
    std::optional<std::string> leaf;  // hex, as stored
};

// The events whose seq is greater than after_seq, in seq order, at most limit.
std::vector<StoredEvent> read_events_after_seq(const std::string& db_path, std::int64_t after_seq, std::size_t limit);
std::vector<StoredEvent> read_events_after_seq(Connection& c, std::int64_t after_seq, std::size_t limit);
// Only the seq and the stored leaf (hex) of the events after after_seq, in
// seq order, at most limit: what the seal takes in each cycle.
std::vector<std::pair<std::int64_t, std::optional<std::string>>> read_event_leaves_after_seq(Connection& c,
                                                                                             std::int64_t after_seq,
                                                                                             std::size_t limit);
// The raw leaves of the events this process committed to that store since
// the last call, in seq order, with the seq of the first (the seal takes them
// without reading the rows back; what is not here it reads from the store).
std::pair<std::int64_t, std::string> take_committed_leaves(const std::string& db_path);
// The highest seq stored, 0 for none.
std::int64_t last_event_seq(const std::string& db_path);

// nullopt when the key is absent or holds NULL.
std::optional<std::string> get_state(const std::string& db_path, const std::string& key);
void set_state(const std::string& db_path, const std::string& key, const std::string& value);
// The size in bytes of a state value and its first head_bytes bytes, read
// without loading the whole value (a request may be hundreds of megabytes);
// nullopt when the key is absent or NULL. `row` tells a later write apart:
// the replacing write gives the key a new row.
struct StateHead {
    std::int64_t row = 0;
    std::int64_t bytes = 0;
    std::string head;
};
std::optional<StateHead> get_state_head(const std::string& db_path, const std::string& key, std::size_t head_bytes);
// Writes value under key only while the key still holds the row that
// get_state_head saw; returns whether it wrote.
bool set_state_if_row(const std::string& db_path, const std::string& key, std::int64_t row, const std::string& value);

// Writes value under key only while the key still holds expected, in one
// statement; returns whether it wrote.
bool set_state_if(const std::string& db_path, const std::string& key, const std::string& expected,
                  const std::string& value);

// Every system_health row, ordered by check_name in byte order.
std::vector<HealthCheckRow> get_health_checks(const std::string& db_path);
void update_health_check(const std::string& db_path, const std::string& name, const std::string& status,
                         const std::string& details);
void update_health_check(const std::string& db_path, const std::string& name, const std::string& status,
                         const std::string& details, TimePoint now);

// One collector pass: inserts the events (each with its seq and leaf) and
// writes the state entries (a source's bookmark and read position) in a
// single transaction, so a failure stores none of them.
void store_pass(const std::string& db_path, const std::vector<EventRecord>& events,
                const std::vector<StateEntry>& state);
// The seq of the first event a pass wrote and the raw leaves of its events.
struct WrittenLeaves {
    std::int64_t first_seq = 0;
    std::string leaves;
};
// The writes of a pass inside the caller's open transaction. Once that
// transaction has committed, hand the result to note_committed.
WrittenLeaves write_pass(Connection& c, const std::vector<EventRecord>& events, const std::vector<StateEntry>& state);
// Keeps the leaves of committed events for the next sealing, so the seal
// need not read them back from the store.
void note_committed(const std::string& db_path, const WrittenLeaves& written);

}  // namespace ombrel
