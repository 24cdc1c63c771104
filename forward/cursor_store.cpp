/*
 * Keeps, in an SQLite file, how far each destination has got and which records were set aside for
 * it. The constructor creates the tables and the other class methods rely on that, while the two
 * free readers may run before a store exists and so look for the file and the table first. Each
 * operation opens its own connection, so the object holds nothing but the path. advance and
 * mark_down write the same row, one clearing the down time and the other setting it.
 */
#include "cursor_store.h"

#include <filesystem>

#include "ombrel_db.h"
#include "time_format.h"

namespace ombrel::forward {
namespace {

std::string now_text() { return format_local_datetime(std::chrono::system_clock::now()); }

}  // namespace

std::string cursor_store_path(const std::string& state_dir) {
    return (std::filesystem::path(state_dir) / "forward.db").string();
}

CursorStore::CursorStore(std::string path) : path_(std::move(path)) {
    std::error_code ec;
    const auto dir = std::filesystem::path(path_).parent_path();
    if (!dir.empty())
        std::filesystem::create_directories(dir, ec);
    Connection c(path_);
    // The primary keys are more than an index: the ON CONFLICT clauses in advance and mark_down
    // and the OR REPLACE in add_dead_letter act on them. Existing tables and their rows are left
    // as they are.
    c.exec(
        "CREATE TABLE IF NOT EXISTS forward_cursor (destination TEXT PRIMARY KEY, seq INTEGER NOT NULL,"
        " updated TEXT, last_contact TEXT, down_since TEXT);"
        "CREATE TABLE IF NOT EXISTS dead_letters (destination TEXT NOT NULL, seq INTEGER NOT NULL,"
        " reason TEXT, record TEXT, stored_at TEXT, PRIMARY KEY (destination, seq));");
}

namespace {

std::optional<CursorState> query_state(Connection& c, const std::string& destination) {
    const auto rows = c.query("SELECT seq, updated, last_contact, down_since FROM forward_cursor WHERE destination = ?",
                              {destination});
    if (rows.empty())
        return std::nullopt;
    const Row& r = rows.front();
    CursorState s;
    s.seq = std::stoll(r.at("seq").value_or("0"));
    s.updated = r.at("updated").value_or("");
    s.last_contact = r.at("last_contact").value_or("");
    s.down_since = r.at("down_since").value_or("");
    return s;
}

}  // namespace

// A destination without a row reads as seq 0 with empty times; read_cursor_state keeps that case
// apart as nullopt.
CursorState CursorStore::state(const std::string& destination) const {
    Connection c(path_);
    return query_state(c, destination).value_or(CursorState{});
}

std::optional<CursorState> read_cursor_state(const std::string& path, const std::string& destination) {
    if (!std::filesystem::exists(path))
        return std::nullopt;
    Connection c(path, OpenMode::ReadOnly);
    // A read-only connection cannot create the table, and selecting from a missing one is an
    // error, so its presence is checked first.
    if (c.query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'forward_cursor'").empty())
        return std::nullopt;
    return query_state(c, destination);
}

// Compares a prefix that includes the blank: for "siem" it counts rows under "siem" and "siem
// ledger" but not "siem2". Unlike LIKE, this takes '%' and '_' in a destination literally.
std::int64_t count_dead_letters(const std::string& path, const std::string& destination) {
    if (!std::filesystem::exists(path))
        return 0;
    Connection c(path, OpenMode::ReadOnly);
    if (c.query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'dead_letters'").empty())
        return 0;
    // The events' letters are kept under the destination, the other streams' under "destination stream".
    const auto rows = c.query(
        "SELECT COUNT(*) AS n FROM dead_letters WHERE destination = ?1 OR substr(destination, 1, length(?1) + 1) = ?1 "
        "|| ' '",
        {destination});
    return std::stoll(rows.front().at("n").value_or("0"));
}

// In the update, the bare seq is the stored value and excluded.seq the new one: with 120 stored,
// advancing to 100 leaves 120. Even then both times are refreshed and down_since is cleared.
void CursorStore::advance(const std::string& destination, std::int64_t seq) {
    Connection c(path_);
    const std::string now = now_text();
    c.execute(
        "INSERT INTO forward_cursor (destination, seq, updated, last_contact, down_since) VALUES (?, ?, ?, ?, NULL)"
        " ON CONFLICT(destination) DO UPDATE SET seq = MAX(seq, excluded.seq), updated = excluded.updated,"
        " last_contact = excluded.last_contact, down_since = NULL",
        {destination, seq, now, now});
}

// COALESCE keeps the first failure: marked at 10:00 and again at 10:05, the row says 10:00 until
// advance clears it. A destination never seen before gets a row at seq 0; an existing seq is
// untouched.
void CursorStore::mark_down(const std::string& destination) {
    Connection c(path_);
    c.execute(
        "INSERT INTO forward_cursor (destination, seq, down_since) VALUES (?, 0, ?)"
        " ON CONFLICT(destination) DO UPDATE SET down_since = COALESCE(down_since, excluded.down_since)",
        {destination, now_text()});
}

void CursorStore::add_dead_letter(const std::string& destination, std::int64_t seq, const std::string& reason,
                                  const std::string& record) {
    Connection c(path_);
    c.execute(
        "INSERT OR REPLACE INTO dead_letters (destination, seq, reason, record, stored_at) VALUES (?, ?, ?, ?, ?)",
        {destination, seq, reason, record, now_text()});
}

std::vector<DeadLetter> CursorStore::dead_letters(const std::string& destination) const {
    Connection c(path_);
    std::vector<DeadLetter> out;
    for (const Row& r : c.query("SELECT seq, reason, record, stored_at FROM dead_letters WHERE destination = ?"
                                " ORDER BY seq",
                                {destination}))
        out.push_back({std::stoll(r.at("seq").value_or("0")), r.at("reason").value_or(""), r.at("record").value_or(""),
                       r.at("stored_at").value_or("")});
    return out;
}

}  // namespace ombrel::forward
