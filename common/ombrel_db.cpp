/*
 * Keeps audit events, service state and health results in a SQLite store, through thin wrappers
 * that turn SQLite's error codes into DbError. Events are written by write_pass(), which gives
 * each one an id, a running seq and a leaf computed from both, in the same transaction as the
 * state that belongs to them. After the commit, store_pass() hands the raw leaves to a buffer in
 * memory shared by the process, from which take_committed_leaves() collects them. init_db() has to
 * run first, since it creates the tables and numbers the rows of an older store.
 */
#include "ombrel_db.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <sqlite3.h>

#include "coverage_ledger.h"
#include "logging.h"
#include "seal_leaf.h"
#include "sha256.h"
#include "time_format.h"

namespace ombrel {

// Extended result codes carry the primary code in their low byte, so the mask folds them together:
// SQLITE_IOERR_READ is 266, and 266 & 0xff is 10, SQLITE_IOERR. Codes not listed, such as
// SQLITE_CONSTRAINT or SQLITE_CORRUPT, give false.
bool DbError::operational() const {
    switch (code_ & 0xff) {
        case SQLITE_ERROR:
        case SQLITE_PERM:
        case SQLITE_ABORT:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_READONLY:
        case SQLITE_INTERRUPT:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_PROTOCOL:
        case SQLITE_SCHEMA: return true;
        default: return false;
    }
}

namespace {

// The message is that of the connection's latest failed call, so this must run before another call
// on the same connection replaces it.
[[noreturn]] void throw_db(sqlite3* db, int rc) {
    const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw DbError(rc, msg != nullptr ? msg : sqlite3_errstr(rc));
}

// IF NOT EXISTS leaves a table that is already there as it is, missing columns included;
// add_event_numbering() brings such a table up to date.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS audit_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    event_id TEXT,
    timestamp DATETIME,
    source TEXT,
    category TEXT,
    details TEXT,
    hash TEXT,
    seq INTEGER,
    leaf TEXT
);
CREATE TABLE IF NOT EXISTS file_integrity (
    path TEXT PRIMARY KEY,
    hash TEXT,
    last_checked DATETIME
);
CREATE TABLE IF NOT EXISTS service_state (
    key TEXT PRIMARY KEY,
    value TEXT
);
CREATE TABLE IF NOT EXISTS system_health (
    check_name TEXT PRIMARY KEY,
    status TEXT,
    details TEXT,
    last_checked DATETIME
);
CREATE INDEX IF NOT EXISTS idx_audit_events_timestamp ON audit_events(timestamp);
CREATE INDEX IF NOT EXISTS idx_audit_events_event_id_timestamp ON audit_events(event_id, timestamp);
)sql";

// Created after a store made without the seq column has been given it.
constexpr const char* SEQ_INDEX = "CREATE UNIQUE INDEX IF NOT EXISTS idx_audit_events_seq ON audit_events(seq)";

// The id is given explicitly, not left to AUTOINCREMENT, because the leaf is computed from it
// before the row exists.
constexpr const char* INSERT_EVENT =
    "INSERT INTO audit_events (id, event_id, timestamp, source, category, details, hash, seq, leaf) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
// REPLACE deletes the old row and inserts another, so the key gets a new rowid, where an UPDATE
// would keep it. set_state_if_row() depends on this difference.
constexpr const char* REPLACE_STATE = "INSERT OR REPLACE INTO service_state (key, value) VALUES (?, ?)";

// read_stored_event() reads these by position, 0 to 8, so the order here and the indexes there
// must change together.
constexpr const char* EVENT_COLUMNS = "id, seq, event_id, timestamp, source, category, details, hash, leaf";

// Gives 0 both when there is no row and when the value is NULL, which SQLite converts to 0.
std::int64_t single_int(Connection& c, std::string_view sql) {
    Statement st(c.handle(), sql);
    return st.step() ? st.column_int(0) : 0;
}

// The id AUTOINCREMENT would give next (never one used before, even by a
// deleted row), and the next seq.
std::pair<std::int64_t, std::int64_t> next_event_keys(Connection& c) {
    // Each part needs its own coalesce, because SQLite's two-argument max() is NULL when either
    // argument is. With 10 in sqlite_sequence and 7 the highest id left, the next id is 11; an
    // empty new store gives 1.
    const std::int64_t id =
        single_int(c,
                   "SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'audit_events'), 0), "
                   "coalesce((SELECT max(id) FROM audit_events), 0)) + 1");
    const std::int64_t seq = single_int(c, "SELECT coalesce(max(seq), 0) + 1 FROM audit_events");
    return {id, seq};
}

// The leaves of the events this process committed, not yet taken.
struct CommittedLeaves {
    std::mutex mutex;
    // The buffer serves one store at a time; leaves noted for another path replace what it holds.
    std::string db_path;
    // The seq of the first leaf held. Leaves are LEAF_SIZE raw bytes each with no gaps, so the one
    // at offset n * LEAF_SIZE belongs to first_seq + n.
    std::int64_t first_seq = 0;
    std::string leaves;
};
CommittedLeaves& committed_leaves() {
    static CommittedLeaves all;
    return all;
}
// More than this waits in the store: the seal reads it back from there.
constexpr std::size_t COMMITTED_LEAVES_MAX = std::size_t(64) << 20;

}  // namespace

// To be called only once the transaction has committed, or the buffer would hold leaves of events
// that were rolled back.
void note_committed(const std::string& db_path, const WrittenLeaves& written) {
    const std::int64_t first_seq = written.first_seq;
    const std::string& leaves = written.leaves;
    if (leaves.empty())
        return;
    CommittedLeaves& all = committed_leaves();
    const std::lock_guard lock(all.mutex);
    // The batch must start just after the last leaf held: with first_seq 5 and three leaves, only
    // 8 follows. Otherwise the buffer starts again with this batch, because a gap would give later
    // leaves the wrong seq; what is dropped is still in the leaf column.
    const bool follows = !all.leaves.empty() && all.db_path == db_path &&
                         all.first_seq + static_cast<std::int64_t>(all.leaves.size() / LEAF_SIZE) == first_seq;
    if (!follows) {
        all.leaves.clear();
        all.db_path = db_path;
        all.first_seq = first_seq;
    }
    // This batch is dropped along with the rest. The next one finds the buffer empty and starts it
    // at its own first_seq.
    if (all.leaves.size() + leaves.size() > COMMITTED_LEAVES_MAX) {
        all.leaves.clear();
        return;
    }
    all.leaves += leaves;
}

namespace {

// Inserts the events inside the caller's transaction, each with its seq and
// leaf, so no event is ever stored unsealed. Returns the first seq and the
// raw leaves, in order.
WrittenLeaves insert_events(Connection& c, const std::vector<EventRecord>& events) {
    // The empty result needs no special care from the caller, as note_committed() ignores it.
    if (events.empty())
        return {0, {}};
    // Read once and then counted up in memory, which holds only because the caller's transaction
    // covers both this read and the inserts.
    auto [id, seq] = next_event_keys(c);
    const std::int64_t first_seq = seq;
    std::string raw;
    raw.reserve(events.size() * LEAF_SIZE);
    Statement st(c.handle(), INSERT_EVENT);
    // Declared outside the loop because the ninth parameter points at its characters until reset()
    // clears the bindings.
    std::optional<std::string> leaf;
    for (const auto& r : events) {
        // The leaf covers the id and seq as well as the record, so both must be the very values
        // bound below. The raw bytes go to the caller and the hex form to the column.
        const std::string one = event_leaf(id, seq, r);
        raw += one;
        leaf = to_hex(one);
        st.bind(1, id);
        st.bind_text_ref(2, r.event_id);
        st.bind_text_ref(3, r.timestamp);
        st.bind_text_ref(4, r.source);
        st.bind_text_ref(5, r.category);
        st.bind_text_ref(6, r.details);
        st.bind_text_ref(7, r.hash);
        st.bind(8, seq);
        st.bind_text_ref(9, leaf);
        st.step();
        st.reset();
        ++id;
        ++seq;
    }
    return {first_seq, std::move(raw)};
}

bool has_column(Connection& c, std::string_view table, std::string_view column) {
    Statement st(c.handle(), "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
    st.bind(1, std::string(table));
    st.bind(2, std::string(column));
    return st.step();
}

StoredEvent read_stored_event(const Statement& st) {
    StoredEvent e;
    e.id = st.column_int(0);
    // Read as text so that NULL can be told from a number; for NULL, e.seq keeps its default.
    if (const auto seq = st.column_text(1))
        e.seq = std::stoll(*seq);
    e.record.event_id = st.column_text(2);
    e.record.timestamp = st.column_text(3);
    e.record.source = st.column_text(4);
    e.record.category = st.column_text(5);
    e.record.details = st.column_text(6);
    e.record.hash = st.column_text(7);
    e.leaf = st.column_text(8);
    return e;
}

// A store made before events were numbered: gives it the seq and leaf
// columns and numbers its rows in id order, once, when the columns appear.
void add_event_numbering(Connection& c) {
    // Both columns are added in one transaction, so finding seq means leaf is there and the rows
    // have been numbered.
    if (has_column(c, "audit_events", "seq"))
        return;
    // SQLite rolls back ALTER TABLE like other changes, so a failure midway leaves no seq column
    // and the next start does the whole step again.
    c.transaction([&] {
        c.exec("ALTER TABLE audit_events ADD COLUMN seq INTEGER; ALTER TABLE audit_events ADD COLUMN leaf TEXT");
        // Prepared after the ALTER, since both statements name the new columns.
        Statement read(c.handle(), std::string("SELECT ") + EVENT_COLUMNS + " FROM audit_events ORDER BY id");
        Statement update(c.handle(), "UPDATE audit_events SET seq = ?, leaf = ? WHERE id = ?");
        std::int64_t seq = 0;
        // Rows are updated while the scan is still open. It walks by id, which the update leaves
        // alone, so no row is met twice or skipped. Ids 3, 7 and 8 get seq 1, 2 and 3.
        while (read.step()) {
            const StoredEvent e = read_stored_event(read);
            ++seq;
            update.bind_all({seq, to_hex(event_leaf(e.id, seq, e.record)), e.id});
            update.step();
            update.reset();
        }
    });
}

}  // namespace

// ---- Statement ----

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    // The length is passed because a string_view need not end in a NUL. Only the first statement
    // in the text is compiled; Connection::exec() is the one that runs several.
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK)
        throw_db(db_, rc);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// Indexes start at 1. Text is copied by SQLite (SQLITE_TRANSIENT), so the value may be a
// temporary.
void Statement::bind(int index, const DbValue& value) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value)) {
        rc = sqlite3_bind_null(stmt_, index);
    } else if (const auto* s = std::get_if<std::string>(&value)) {
        rc = sqlite3_bind_text(stmt_, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
        rc = sqlite3_bind_int64(stmt_, index, *i);
    } else {
        rc = sqlite3_bind_double(stmt_, index, std::get<double>(value));
    }
    if (rc != SQLITE_OK)
        throw_db(db_, rc);
}

// Spares the copy that bind() makes: SQLite keeps the pointer (SQLITE_STATIC), so the text must
// stay alive and unchanged until reset(), a new binding or the end of the statement. An absent
// value binds NULL, an empty string stays empty text.
void Statement::bind_text_ref(int index, const std::optional<std::string>& text) {
    const int rc = text ? sqlite3_bind_text(stmt_, index, text->data(), static_cast<int>(text->size()), SQLITE_STATIC)
                        : sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK)
        throw_db(db_, rc);
}

void Statement::bind_all(const std::vector<DbValue>& values) {
    for (size_t i = 0; i < values.size(); ++i)
        bind(static_cast<int>(i) + 1, values[i]);
}

// True means a row is ready to read, false that the statement has finished. A statement without
// results does all its work in the first call and returns false.
bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw_db(db_, rc);
}

// The code from sqlite3_reset only repeats the failure of the last step, which step() has already
// thrown. Clearing the bindings also drops the pointers left by bind_text_ref().
void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int i) const { return sqlite3_column_name(stmt_, i); }

std::optional<std::string> Statement::column_text(int i) const {
    // The type has to be asked before the text is fetched, because a conversion may change what
    // SQLite reports.
    if (sqlite3_column_type(stmt_, i) == SQLITE_NULL)
        return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    // Asked after the text, so it is the length of the converted form; using it keeps embedded NUL
    // characters.
    const int n = sqlite3_column_bytes(stmt_, i);
    return std::string(text != nullptr ? text : "", static_cast<size_t>(n));
}

std::int64_t Statement::column_int(int i) const { return sqlite3_column_int64(stmt_, i); }

double Statement::column_double(int i) const { return sqlite3_column_double(stmt_, i); }

bool Statement::column_is_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

// The view points into SQLite's own memory and ends with the next step, reset or conversion of the
// column, so copy what must last. NULL and an empty value look the same here.
std::string_view Statement::column_bytes(int i) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
    return std::string_view(p != nullptr ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
}

// ---- Connection ----

Connection::Connection(const std::string& path, OpenMode mode) {
    // A symbolic link at the store's path is refused, not followed. A reader
    // is used by one thread at a time (each reading thread opens its own), so
    // the engine takes no lock of its own on every call: a month's sort or
    // storyline makes several calls for each of millions of rows.
    const int flags = (mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX
                                                  : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                      SQLITE_OPEN_NOFOLLOW;
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle. The message is copied before the handle is
        // closed, and closing happens here because the destructor does not run when the
        // constructor throws.
        const std::string msg = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw DbError(rc, msg);
    }
    // A locked store is waited for this long before a call fails with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
}

Connection::~Connection() { sqlite3_close_v2(db_); }

// Once a stop is requested, the handler returns 1 and the running statement fails with
// SQLITE_INTERRUPT, which reaches the caller as a DbError whose operational() is true. The handler
// holds this object's address, so the connection must not move afterwards.
void Connection::interrupt_on(std::stop_token stop) {
    stop_ = std::move(stop);
    // Checked every few thousand virtual-machine steps: cheap, and a stop
    // takes effect within a millisecond or so.
    sqlite3_progress_handler(
        db_, 4000, [](void* self) { return static_cast<Connection*>(self)->stop_.stop_requested() ? 1 : 0; }, this);
}

void Connection::exec(std::string_view sql) {
    // sqlite3_exec needs a NUL-terminated string, which a string_view does not promise.
    const std::string text(sql);
    char* err = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // Copied first, as the text belongs to SQLite and is released on the next line.
        const std::string msg = err != nullptr ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        throw DbError(rc, msg);
    }
}

void Connection::execute(std::string_view sql, const std::vector<DbValue>& params) {
    Statement st(db_, sql);
    st.bind_all(params);
    // Stepped to the end so that the statement completes; rows it yields are discarded.
    while (st.step()) {}
}

std::vector<Row> Connection::query(std::string_view sql, const std::vector<DbValue>& params) {
    Statement st(db_, sql);
    st.bind_all(params);
    std::vector<Row> rows;
    while (st.step()) {
        Row row;
        // Values come back as text whatever their type, so a count of 4 is "4", and NULL is
        // nullopt. Two columns of the same name would share one entry, hence the aliases in the
        // queries.
        for (int i = 0; i < st.column_count(); ++i)
            row[st.column_name(i)] = st.column_text(i);
        rows.push_back(std::move(row));
    }
    return rows;
}

void Connection::rollback_quietly() noexcept {
    // Autocommit is off only inside a transaction. SQLite ends some transactions itself, after a
    // full disk for instance, and then there is nothing left to roll back. The result is ignored
    // so that the first error stays the one reported.
    if (sqlite3_get_autocommit(db_) == 0)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// ---- operations ----

void init_db(const std::string& db_path) {
    // A bare file name has no parent folder, and nothing is created for it.
    const std::filesystem::path folder = std::filesystem::path(db_path).parent_path();
    if (!folder.empty()) {
        std::error_code ignored;  // a failure shows up as the open error below
        std::filesystem::create_directories(folder, ignored);
    }
    Connection c(db_path);
    // Deferred, so an existing database that is read-only still initialises:
    // statements that find their table already there write nothing.
    c.transaction(
        [&] {
            c.exec(SCHEMA);
            create_ledger_table(c);
        },
        "BEGIN");
    add_event_numbering(c);
    // Has to follow the numbering, because an older table has no seq column to index until then.
    c.exec(SEQ_INDEX);
}

// The name SQLite itself gives the rollback journal of a database.
std::string journal_path(const std::string& db_path) { return db_path + "-journal"; }

bool store_has_tables(const std::string& db_path) {
    Connection c(db_path);
    const auto rows = c.query(
        "SELECT count(*) AS n FROM sqlite_master WHERE type = 'table' AND name IN "
        "('audit_events', 'file_integrity', 'service_state', 'system_health')");
    // The count reaches 4 only when each of the named tables exists; it is compared as text
    // because query() returns text.
    return !rows.empty() && rows.front().at("n") == "4";
}

bool remove_journal_link(const std::string& db_path) {
    const std::filesystem::path journal = journal_path(db_path);
    std::error_code ec;
    // symlink_status looks at the link itself, not its target. A missing journal or an ordinary
    // file gives false.
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(journal, ec)))
        return false;
    // remove() takes the link itself away, never what it points to.
    if (!std::filesystem::remove(journal, ec) || ec) {
        log_error("Cannot remove the link at the store's journal path " + journal.string() + ": " + ec.message());
        return false;
    }
    log_warning("Removed a link at the store's journal path: " + journal.string());
    return true;
}

// Failure to initialise is logged at debug level and does not stop the caller. The inner try is
// there because logging may throw as well.
void init_db_on_load(const std::string& db_path) {
    try {
        init_db(db_path);
    } catch (const std::exception& e) {
        try {
            log_debug(std::string("DB Init on import failed (likely permissions): ") + e.what());
        } catch (...) {}
    }
}

// Goes through store_pass(), so a single event is numbered and given its leaf like those of a
// batch.
void log_event(const std::string& db_path, const EventRecord& record) { store_pass(db_path, {record}, {}); }

std::vector<StoredEvent> read_events_after_seq(const std::string& db_path, std::int64_t after_seq, std::size_t limit) {
    Connection c(db_path, OpenMode::ReadOnly);
    return read_events_after_seq(c, after_seq, limit);
}

// The bound is exclusive, so the last seq received is the next after_seq: with seqs 1 to 5 and a
// limit of 2, starting from 0 gives 1 and 2, then 2 gives 3 and 4. Rows whose seq is NULL do not
// match.
std::vector<StoredEvent> read_events_after_seq(Connection& c, std::int64_t after_seq, std::size_t limit) {
    Statement st(c.handle(),
                 std::string("SELECT ") + EVENT_COLUMNS + " FROM audit_events WHERE seq > ? ORDER BY seq LIMIT ?");
    st.bind_all({after_seq, static_cast<std::int64_t>(limit)});
    std::vector<StoredEvent> out;
    while (st.step())
        out.push_back(read_stored_event(st));
    return out;
}

// Pages like read_events_after_seq() but leaves the event texts out; a leaf that is NULL comes
// back as nullopt.
std::vector<std::pair<std::int64_t, std::optional<std::string>>> read_event_leaves_after_seq(Connection& c,
                                                                                             std::int64_t after_seq,
                                                                                             std::size_t limit) {
    Statement st(c.handle(), "SELECT seq, leaf FROM audit_events WHERE seq > ? ORDER BY seq LIMIT ?");
    st.bind_all({after_seq, static_cast<std::int64_t>(limit)});
    std::vector<std::pair<std::int64_t, std::optional<std::string>>> out;
    while (st.step())
        out.emplace_back(st.column_int(0), st.column_text(1));
    return out;
}

std::pair<std::int64_t, std::string> take_committed_leaves(const std::string& db_path) {
    CommittedLeaves& all = committed_leaves();
    const std::lock_guard lock(all.mutex);
    // Leaves held for another store stay where they are.
    if (all.db_path != db_path)
        return {0, {}};
    std::pair<std::int64_t, std::string> out{all.first_seq, std::move(all.leaves)};
    // A moved-from string has no promised content, so it is cleared explicitly. Each leaf is thus
    // handed out once, and the next batch noted starts the buffer anew.
    all.leaves.clear();
    return out;
}

std::int64_t last_event_seq(const std::string& db_path) {
    Connection c(db_path, OpenMode::ReadOnly);
    return single_int(c, "SELECT coalesce(max(seq), 0) FROM audit_events");
}

// A missing key and a key whose value is NULL both give nullopt.
std::optional<std::string> get_state(const std::string& db_path, const std::string& key) {
    Connection c(db_path);
    Statement st(c.handle(), "SELECT value FROM service_state WHERE key = ?");
    st.bind(1, key);
    if (!st.step())
        return std::nullopt;
    return st.column_text(0);
}

void set_state(const std::string& db_path, const std::string& key, const std::string& value) {
    Connection c(db_path);
    c.execute(REPLACE_STATE, {key, value});
}

// Compares and writes in one UPDATE, so no other writer can come between the two. False means the
// key is missing, its value differs or it is NULL, which equals nothing in SQL. Writing the same
// value again still counts as a change.
bool set_state_if(const std::string& db_path, const std::string& key, const std::string& expected,
                  const std::string& value) {
    Connection c(db_path);
    c.execute("UPDATE service_state SET value = ? WHERE key = ? AND value = ?", {value, key, expected});
    return sqlite3_changes(c.handle()) > 0;
}

// Returns the value's rowid, its full size in bytes and at most head_bytes from its start, without
// loading the rest. The rowid is what set_state_if_row() takes.
std::optional<StateHead> get_state_head(const std::string& db_path, const std::string& key, std::size_t head_bytes) {
    Connection c(db_path);
    std::optional<StateHead> out;
    // One transaction keeps the rowid pointing at the same row between the query and the opening
    // of the blob. Plain BEGIN is deferred, so reading takes no write lock.
    c.transaction(
        [&] {
            // NULL is filtered out because sqlite3_blob_open fails on it; such a key gives
            // nullopt, like a missing one.
            const auto rows =
                c.query("SELECT rowid AS r FROM service_state WHERE key = ? AND value IS NOT NULL", {key});
            if (rows.empty())
                return;
            const std::int64_t row = std::stoll(rows.front().at("r").value_or("0"));
            // Incremental I/O reads the first bytes through the overflow pages
            // and learns the size from the record header alone.
            sqlite3_blob* blob = nullptr;
            const int rc = sqlite3_blob_open(c.handle(), "main", "service_state", "value", row, 0, &blob);
            if (rc != SQLITE_OK) {
                sqlite3_blob_close(blob);
                throw_db(c.handle(), rc);
            }
            StateHead head{row, sqlite3_blob_bytes(blob), {}};
            // With head_bytes 64, a value of 10 bytes gives a head of 10 and one of 5000 a head of
            // 64, while bytes keeps the full size.
            head.head.resize(static_cast<std::size_t>(std::min<std::int64_t>(head.bytes, head_bytes)));
            const int read = sqlite3_blob_read(blob, head.head.data(), static_cast<int>(head.head.size()), 0);
            // Closed before the result is checked, so the handle is released on failure too.
            sqlite3_blob_close(blob);
            if (read != SQLITE_OK)
                throw_db(c.handle(), read);
            out = std::move(head);
        },
        "BEGIN");
    return out;
}

// Writes only while the key still has the row seen by get_state_head(). After set_state() the
// rowid is another one and this returns false; a value changed by UPDATE keeps its rowid and still
// matches.
bool set_state_if_row(const std::string& db_path, const std::string& key, std::int64_t row, const std::string& value) {
    Connection c(db_path);
    c.execute("UPDATE service_state SET value = ? WHERE key = ? AND rowid = ?", {value, key, row});
    return sqlite3_changes(c.handle()) > 0;
}

std::vector<HealthCheckRow> get_health_checks(const std::string& db_path) {
    // Names sort by byte value, so capitals come before small letters, and NULL columns are
    // returned as empty strings.
    Connection c(db_path);
    Statement st(c.handle(),
                 "SELECT check_name, status, details, last_checked FROM system_health "
                 "ORDER BY check_name COLLATE BINARY ASC");
    std::vector<HealthCheckRow> rows;
    while (st.step())
        rows.push_back({st.column_text(0).value_or(""), st.column_text(1).value_or(""), st.column_text(2).value_or(""),
                        st.column_text(3).value_or("")});
    return rows;
}

void update_health_check(const std::string& db_path, const std::string& name, const std::string& status,
                         const std::string& details) {
    update_health_check(db_path, name, status, details, std::chrono::system_clock::now());
}

void update_health_check(const std::string& db_path, const std::string& name, const std::string& status,
                         const std::string& details, TimePoint now) {
    Connection c(db_path);
    // The check name is the primary key, so a new result replaces the previous one and no history
    // is kept.
    c.execute(
        "INSERT OR REPLACE INTO system_health (check_name, status, details, last_checked) "
        "VALUES (?, ?, ?, ?)",
        {name, status, details, format_local_datetime_micros(now)});
}

void store_pass(const std::string& db_path, const std::vector<EventRecord>& events,
                const std::vector<StateEntry>& state) {
    Connection c(db_path);
    WrittenLeaves leaves;
    // Events and state commit together or not at all, so the stored state cannot run ahead of the
    // events it was saved with.
    c.transaction([&] { leaves = write_pass(c, events, state); });
    // Reached only when the transaction did not throw.
    note_committed(db_path, leaves);
}

// Opens no transaction itself: the caller must be inside one, and pass the returned leaves to
// note_committed() after the commit.
WrittenLeaves write_pass(Connection& c, const std::vector<EventRecord>& events, const std::vector<StateEntry>& state) {
    WrittenLeaves leaves = insert_events(c, events);
    Statement replace(c.handle(), REPLACE_STATE);
    // Entries are written in order, so of two with the same key the later one stays.
    for (const auto& [key, value] : state) {
        replace.bind_all({key, value});
        replace.step();
        replace.reset();
    }
    return leaves;
}

}  // namespace ombrel
