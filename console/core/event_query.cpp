#include "core/event_query.h"

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace ombrel {

namespace {

constexpr const char* COLUMNS = "SELECT id, timestamp, event_id, source, category, details FROM audit_events";

std::string placeholders(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += i == 0 ? "?" : ", ?";
    return out;
}

// Whether the query's upper bound is its "before" alone: when that lies
// before the window's end, "timestamp < before" implies the end. The engine
// bounds its index range by one plain bound a side, and given both it takes
// the window's end: a part of the scope read oldest first would then scan
// on over every later row to find its last one. Newest first, the window's
// end moves down batch by batch and stays the bound.
bool before_bounds(const EventQuery& q) {
    return q.order == EventOrder::OldestFirst && !q.before.empty() && q.before <= q.window.to;
}

// The scope's condition with its parameters, in binding order; by_before:
// before_bounds of the query the statement is for (fixed for the statement,
// as its bounds move batch by batch).
std::string scope_condition(const EventQuery& q, bool by_before) {
    std::string sql = by_before ? " WHERE timestamp >= ? AND timestamp < ?" : " WHERE timestamp BETWEEN ? AND ?";
    if (!by_before && !q.before.empty())
        sql += " AND timestamp < ?";
    if (!q.event_ids.empty())
        sql += " AND event_id IN (" + placeholders(q.event_ids.size()) + ")";
    return sql;
}

int bind_scope(Statement& st, const EventQuery& q, bool by_before) {
    int i = 1;
    st.bind(i++, q.window.from);
    if (by_before) {
        st.bind(i++, q.before);  // the window's end is implied
    } else {
        st.bind(i++, q.window.to);
        if (!q.before.empty())
            st.bind(i++, q.before);
    }
    for (const auto& id : q.event_ids)
        st.bind(i++, id);
    return i;
}

EventRow read_row(const Statement& st) {
    EventRow row;
    row.id = st.column_int(0);
    row.timestamp = st.column_text(1).value_or("");
    row.event_id = st.column_text(2);
    row.source = st.column_text(3);
    row.category = st.column_text(4);
    row.details = st.column_text(5);
    return row;
}

// Runs fn, turning the error of a statement stopped by the token into QueryCancelled.
template <typename Fn>
auto stoppable(const std::stop_token& stop, Fn&& fn) {
    try {
        return fn();
    } catch (const DbError&) {
        throw_if_stopped(stop);
        throw;
    }
}

}  // namespace

void throw_if_stopped(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw QueryCancelled();
}

EventQuery scope_query(const QueryWindow& window, std::vector<std::string> event_ids, EventOrder order) {
    EventQuery q;
    q.window = window;
    q.event_ids = std::move(event_ids);
    q.order = order;
    return q;
}

std::unique_ptr<Connection> open_event_reader(const std::string& db_path, std::stop_token stop) {
    auto c = std::make_unique<Connection>(db_path, OpenMode::ReadOnly);
    c->interrupt_on(std::move(stop));
    return c;
}

void read_events(const std::string& db_path, const EventQuery& query,
                 const std::function<void(std::vector<EventRow>&)>& on_batch, std::stop_token stop) {
    stoppable(stop, [&] {
        throw_if_stopped(stop);
        const auto c = open_event_reader(db_path, stop);
        const bool newest = query.order == EventOrder::NewestFirst;
        const std::string order = newest ? " ORDER BY timestamp DESC, id DESC" : " ORDER BY timestamp, id";
        const bool by_before = before_bounds(query);
        const std::string where = scope_condition(query, by_before);
        // Each batch starts after the last row of the one before, by
        // (timestamp, id). The engine narrows its index range only by plain
        // bounds on timestamp, so the scope's bound on that side moves along
        // with the batches; the row value then settles equal timestamps.
        Statement st(c->handle(), COLUMNS + where +
                                      (newest ? " AND (timestamp, id) < (?, ?)" : " AND (timestamp, id) > (?, ?)") +
                                      order + " LIMIT ?");
        const auto limit = static_cast<std::int64_t>(query.batch_rows == 0 ? 5000 : query.batch_rows);
        EventQuery moving = query;
        std::int64_t after_id = newest ? INT64_MAX : INT64_MIN;
        std::string after_stamp = newest ? query.window.to : query.window.from;
        for (;;) {
            int i = bind_scope(st, moving, by_before);
            st.bind(i++, after_stamp);
            st.bind(i++, after_id);
            st.bind(i, limit);
            std::vector<EventRow> batch;
            batch.reserve(static_cast<std::size_t>(limit));
            while (st.step())
                batch.push_back(read_row(st));
            st.reset();  // ends the statement: no lock is held from here
            if (batch.empty())
                return;
            after_stamp = batch.back().timestamp;
            after_id = batch.back().id;
            (newest ? moving.window.to : moving.window.from) = after_stamp;
            const bool last = static_cast<std::int64_t>(batch.size()) < limit;
            throw_if_stopped(stop);
            on_batch(batch);
            if (last)
                return;
        }
    });
}

std::vector<EventRow> fetch_events(const std::string& db_path, const EventQuery& query, std::stop_token stop) {
    std::vector<EventRow> rows;
    read_events(
        db_path, query,
        [&](std::vector<EventRow>& batch) {
            if (rows.empty()) {
                rows = std::move(batch);
            } else {
                rows.insert(rows.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
            }
        },
        std::move(stop));
    return rows;
}

std::int64_t count_events(const std::string& db_path, const EventQuery& query, std::stop_token stop) {
    return stoppable(stop, [&] {
        throw_if_stopped(stop);
        const auto c = open_event_reader(db_path, stop);
        const bool by_before = before_bounds(query);
        Statement st(c->handle(), "SELECT COUNT(*) FROM audit_events" + scope_condition(query, by_before));
        bind_scope(st, query, by_before);
        st.step();
        return st.column_int(0);
    });
}

std::vector<EventRow> events_by_id(const std::string& db_path, const std::vector<std::int64_t>& ids,
                                   std::stop_token stop) {
    if (ids.empty())
        return {};
    return stoppable(stop, [&] {
        throw_if_stopped(stop);
        const auto c = open_event_reader(db_path, stop);
        constexpr std::size_t CHUNK = 500;
        std::unordered_map<std::int64_t, EventRow> found;
        found.reserve(ids.size());
        for (std::size_t start = 0; start < ids.size(); start += CHUNK) {
            const std::size_t n = std::min(CHUNK, ids.size() - start);
            Statement st(c->handle(), std::string(COLUMNS) + " WHERE id IN (" + placeholders(n) + ")");
            for (std::size_t i = 0; i < n; ++i)
                st.bind(static_cast<int>(i) + 1, ids[start + i]);
            while (st.step()) {
                EventRow row = read_row(st);
                const auto id = row.id;
                found.emplace(id, std::move(row));
            }
        }
        std::vector<EventRow> out;
        out.reserve(found.size());
        for (const auto id : ids)
            if (const auto it = found.find(id); it != found.end())
                out.push_back(it->second);
        return out;
    });
}

void read_events_ahead(const std::string& db_path, const EventQuery& query, std::stop_token stop,
                       const std::function<void(std::vector<EventRow>&)>& on_batch) {
    constexpr std::size_t AHEAD = 4;
    std::mutex m;
    std::condition_variable_any cv;
    std::deque<std::vector<EventRow>> queue;
    bool done = false;
    bool abandoned = false;
    std::exception_ptr error;
    std::jthread reader([&] {
        try {
            read_events(
                db_path, query,
                [&](std::vector<EventRow>& batch) {
                    std::unique_lock lock(m);
                    cv.wait(lock, stop, [&] { return queue.size() < AHEAD || abandoned; });
                    if (abandoned || stop.stop_requested())
                        throw QueryCancelled();
                    queue.push_back(std::move(batch));
                    cv.notify_all();
                },
                stop);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    try {
        for (;;) {
            if (stop.stop_requested())
                throw QueryCancelled();
            std::vector<EventRow> batch;
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return !queue.empty() || done; });
                if (queue.empty())
                    break;
                batch = std::move(queue.front());
                queue.pop_front();
                cv.notify_all();
            }
            on_batch(batch);
        }
    } catch (...) {
        {
            std::lock_guard lock(m);
            abandoned = true;
            cv.notify_all();
        }
        throw;
    }
    reader.join();
    if (error)
        std::rethrow_exception(error);
}

}  // namespace ombrel
