// The console's one way to read audit_events: the scope's day bounds bound as
// parameters, rows in timestamp order and then id order (so equal timestamps
// always come the same way), read in batches of short statements. Between two
// statements no lock is held, so the collector's writes wait at most for one
// batch. Every read opens its own read-only connection, so it may run on any
// thread, and stops soon after its stop token is requested.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "core/ombrel_utils.h"
#include "ombrel_db.h"

namespace ombrel {

// One stored event. The text columns the store allows to be NULL stay nullopt.
struct EventRow {
    std::int64_t id = 0;
    std::string timestamp;
    std::optional<std::string> event_id;
    std::optional<std::string> source;
    std::optional<std::string> category;
    std::optional<std::string> details;
    bool operator==(const EventRow&) const = default;
};

enum class EventOrder {
    OldestFirst,  // timestamp ascending, then id ascending
    NewestFirst,  // timestamp descending, then id descending
};

struct EventQuery {
    QueryWindow window;  // the scope's day bounds, both included
    // Beside the window: only rows whose timestamp sorts before this one
    // (where the next part of the scope starts); empty: no such bound.
    std::string before;
    std::vector<std::string> event_ids;  // only these identifiers; empty: every event
    EventOrder order = EventOrder::OldestFirst;
    std::size_t batch_rows = 5000;  // rows per statement
};

// The scope's query over every event, or over the given identifiers.
EventQuery scope_query(const QueryWindow& window, std::vector<std::string> event_ids = {},
                       EventOrder order = EventOrder::OldestFirst);

// A read stopped by its stop token.
class QueryCancelled : public std::runtime_error {
public:
    QueryCancelled() : std::runtime_error("query cancelled") {}
};

// A read-only connection whose statements stop when stop is requested. A
// missing file is an error, never created.
std::unique_ptr<Connection> open_event_reader(const std::string& db_path, std::stop_token stop = {});

// Reads the query's events in order and hands each batch (never empty) to
// on_batch, which may keep the rows (they are moved out). Throws DbError when
// the store fails, QueryCancelled when stop is requested.
void read_events(const std::string& db_path, const EventQuery& query,
                 const std::function<void(std::vector<EventRow>& batch)>& on_batch, std::stop_token stop = {});

// read_events with the reading on a thread of its own, a few batches ahead,
// so reading the store and handling the rows overlap. on_batch runs on the
// calling thread; a failure on either side ends both and reaches the caller.
void read_events_ahead(const std::string& db_path, const EventQuery& query, std::stop_token stop,
                       const std::function<void(std::vector<EventRow>&)>& on_batch);

// Every event of the query at once (the small sets: printing, media).
std::vector<EventRow> fetch_events(const std::string& db_path, const EventQuery& query, std::stop_token stop = {});

// The number of events of the query, counted on the index.
std::int64_t count_events(const std::string& db_path, const EventQuery& query, std::stop_token stop = {});

// The rows with these ids, in the order of ids (ids not stored are left
// out): the cells of a table's page, or the full text of one row.
std::vector<EventRow> events_by_id(const std::string& db_path, const std::vector<std::int64_t>& ids,
                                   std::stop_token stop = {});

// Throws QueryCancelled when stop is requested; turns the engine's
// "interrupted" error of a stopped statement into QueryCancelled too.
void throw_if_stopped(const std::stop_token& stop);

}  // namespace ombrel
