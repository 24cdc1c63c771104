#include "core/review_query.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "core/event_rows.h"
#include "core/key_ranks.h"
#include "core/memory_release.h"
#include "core/story_reader.h"
#include "core/unicode_text.h"
#include "core/work_pool.h"
#include "sql_functions.h"
#include "text_util.h"

namespace ombrel {

namespace {

// ---- SQL functions: the table's cells and rules, evaluated inside the engine ----

// A row's place in the order shown, looked up by id: a dense table over
// the span of the ids when they are close together (the store's ids are),
// else the (id, place) pairs sorted by id. Read-only once built, so the
// connections of all threads read the one copy.
class PriorRank {
public:
    explicit PriorRank(const std::vector<std::int64_t>& ids) {
        if (ids.empty())
            return;
        const auto [lo, hi] = std::minmax_element(ids.begin(), ids.end());
        const auto span = static_cast<std::uint64_t>(*hi) - static_cast<std::uint64_t>(*lo);
        if (span < 4 * static_cast<std::uint64_t>(ids.size()) + 1024 && ids.size() < UINT32_MAX) {
            base_ = *lo;
            dense_.assign(static_cast<std::size_t>(span) + 1, NONE);
            for (std::size_t i = 0; i < ids.size(); ++i)
                dense_[static_cast<std::size_t>(static_cast<std::uint64_t>(ids[i]) -
                                                static_cast<std::uint64_t>(base_))] = static_cast<std::uint32_t>(i);
            return;
        }
        sparse_.reserve(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i)
            sparse_.emplace_back(ids[i], static_cast<std::int64_t>(i));
        std::sort(sparse_.begin(), sparse_.end());
    }
    // The lowest and highest id shown while they lie close together (the
    // table's dense form); none otherwise.
    std::optional<std::pair<std::int64_t, std::int64_t>> dense_span() const {
        if (dense_.empty())
            return std::nullopt;
        return std::pair{base_, base_ + static_cast<std::int64_t>(dense_.size()) - 1};
    }
    std::optional<std::int64_t> find(std::int64_t id) const {
        if (!dense_.empty()) {
            if (id < base_)
                return std::nullopt;
            const auto at = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(base_);
            if (at >= dense_.size() || dense_[static_cast<std::size_t>(at)] == NONE)
                return std::nullopt;
            return dense_[static_cast<std::size_t>(at)];
        }
        const auto it =
            std::lower_bound(sparse_.begin(), sparse_.end(), std::pair<std::int64_t, std::int64_t>{id, INT64_MIN});
        if (it == sparse_.end() || it->first != id)
            return std::nullopt;
        return it->second;
    }

private:
    static constexpr std::uint32_t NONE = UINT32_MAX;
    std::int64_t base_ = 0;
    std::vector<std::uint32_t> dense_;
    std::vector<std::pair<std::int64_t, std::int64_t>> sparse_;
};

struct FunctionContext {
    std::string search;
    const std::set<std::string>* hidden = nullptr;
};

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The cell a column shows: as stored (limit < 0) or cleaned and cut. A
// NULL shows as the empty cell.
std::string cell_of(std::string_view stored, int limit) {
    if (limit < 0)
        return std::string(stored);
    return safe_text(stored, static_cast<std::size_t>(limit));
}

bool contains_folded(std::optional<std::string_view> text, const std::string& term) {
    if (!text)
        return false;
    if (is_ascii(*text)) {
        thread_local std::string lowered;
        lowered.assign(text->begin(), text->end());
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return lowered.find(term) != std::string::npos;
    }
    return lower_utf8(*text).find(term) != std::string::npos;
}

// The table's cells and rules as SQL functions of the connection. The
// context's set and rank are read-only and outlive the connection.
void define_functions(Connection& c, const FunctionContext& fc) {
    // ombrel_match(category, details): the search term occurs in one of them, lower-cased.
    define_sql_function(c, "ombrel_match", 2, [search = fc.search](std::span<const SqlArg> a, SqlResult& out) {
        out.set_integer(contains_folded(a[1].text(), search) || contains_folded(a[0].text(), search));
    });
    // ombrel_hidden(event_id, details): a system account's row that is no failure.
    define_sql_function(c, "ombrel_hidden", 2, [hidden = fc.hidden](std::span<const SqlArg> a, SqlResult& out) {
        const auto details = a[1].text();
        // A row without "User:" has no user, whatever the accounts say.
        const bool has_user = details && details->find("User:") != std::string_view::npos;
        out.set_integer(has_user && hidden != nullptr && hidden->contains(probe_user(details)) &&
                        !is_failure_event(a[0].text(), details));
    });
    // ombrel_user(details): the user probe.
    define_sql_function(c, "ombrel_user", 1,
                        [](std::span<const SqlArg> a, SqlResult& out) { out.set_text(probe_user(a[0].text())); });
}

// ---- ranges of rows, newest first ----

// Rows lo <= (timestamp, id) < hi. Plain bounds on timestamp let the engine
// narrow its index range; the row values settle equal timestamps.
constexpr const char* RANGE =
    " WHERE timestamp >= ?1 AND timestamp <= ?2 AND (timestamp, id) >= (?1, ?3) AND (timestamp, id) < (?2, ?4)";

struct KeyRange {
    std::string lo_stamp;
    std::int64_t lo_id = 0;
    std::string hi_stamp;
    std::int64_t hi_id = 0;
};

void bind_range(Statement& st, const KeyRange& r) {
    st.bind(1, r.lo_stamp);
    st.bind(2, r.hi_stamp);
    st.bind(3, r.lo_id);
    st.bind(4, r.hi_id);
}

// Reads one day of the scope newest first, in statements of at most n rows
// each (no lock outlives one), and calls row for each row that keep (an SQL
// condition, empty: every row) holds. The columns: 0 the id, 1 the
// timestamp, 2 keep's answer, then the caller's (", a, b").
//
// The first statement is bounded above by the next day's start (which lies
// before the scope's end, so it alone bounds the day; given both, the engine
// would start its index range at the scope's end), or by the scope's end on
// the last day; each next one by the last row read.
constexpr int DAY_COLUMNS = 3;

void read_day(Connection& conn, const EventQuery& day, const std::string& columns, const std::string& keep,
              std::size_t n, const std::stop_token& stop, const std::function<void(const Statement&)>& row) {
    const std::string select = "SELECT id, timestamp, " + (keep.empty() ? std::string("1") : keep) + columns +
                               " FROM audit_events WHERE timestamp >= ?1";
    const std::string order = " ORDER BY timestamp DESC, id DESC LIMIT ?";
    const bool next_day = !day.before.empty() && day.before <= day.window.to;
    Statement first(conn.handle(), select + (next_day ? " AND timestamp < ?2" : " AND timestamp <= ?2") + order);
    Statement next(conn.handle(), select + " AND timestamp <= ?2 AND (timestamp, id) < (?2, ?3)" + order);
    const auto limit = static_cast<std::int64_t>(std::max<std::size_t>(n, 1));
    first.bind(1, day.window.from);
    first.bind(2, next_day ? day.before : day.window.to);
    first.bind(3, limit);
    Statement* st = &first;
    std::string last_stamp;
    for (;;) {
        throw_if_stopped(stop);
        std::int64_t rows = 0, last_id = 0;
        while (st->step()) {
            // Only a full statement's last row is needed to go on from.
            if (++rows == limit) {
                last_id = st->column_int(0);
                last_stamp.assign(st->column_bytes(1));
            }
            if (keep.empty() || st->column_int(2) != 0)
                row(*st);
        }
        st->reset();  // ends the statement: no lock is held from here
        if (rows < limit)
            return;
        st = &next;
        st->bind(1, day.window.from);
        st->bind(2, last_stamp);
        st->bind(3, last_id);
        st->bind(4, limit);
    }
}

// Calls fn with consecutive ranges of at most n rows covering the window,
// newest first. Each bound is found by one short statement on the index.
void for_each_range(Connection& c, const QueryWindow& window, std::size_t n, const std::stop_token& stop,
                    const std::function<bool(const KeyRange&)>& fn) {
    Statement bound(c.handle(),
                    "SELECT timestamp, id FROM audit_events WHERE timestamp >= ?1 AND timestamp <= ?2 "
                    "AND (timestamp, id) < (?2, ?3) ORDER BY timestamp DESC, id DESC LIMIT 1 OFFSET ?4");
    KeyRange range{window.from, INT64_MIN, window.to, INT64_MAX};
    for (;;) {
        throw_if_stopped(stop);
        bound.bind(1, window.from);
        bound.bind(2, range.hi_stamp);
        bound.bind(3, range.hi_id);
        bound.bind(4, static_cast<std::int64_t>(n == 0 ? 0 : n - 1));
        const bool more = bound.step();
        if (more) {
            range.lo_stamp = bound.column_text(0).value_or("");
            range.lo_id = bound.column_int(1);
        } else {
            range.lo_stamp = window.from;
            range.lo_id = INT64_MIN;
        }
        bound.reset();
        if (!fn(range) || !more)
            return;
        range.hi_stamp = range.lo_stamp;
        range.hi_id = range.lo_id;
    }
}

// The search and the account filter as one SQL condition; empty: none.
std::string filter_sql(const ReviewRequest& r) {
    std::string sql;
    if (!r.search.empty())
        sql += "ombrel_match(category, details)";
    if (r.hide_system_accounts && !r.system_accounts.empty())
        sql += std::string(sql.empty() ? "" : " AND ") + "NOT ombrel_hidden(event_id, details)";
    return sql;
}

// The stored column of a table column and how many characters its cell shows (-1: all, as stored).
struct CellColumn {
    const char* name;
    int limit;
};

CellColumn cell_column(int column) {
    switch (column) {
        case 0: return {"timestamp", -1};
        case 1: return {"event_id", -1};
        case 2: return {"category", 50};
        case 3: return {"source", 50};
        default: return {"details", 100};
    }
}

// A sorted column of one day once read: each row's code among the day's
// distinct cells, and each distinct cell's value by the console's sort rule
// either way: its number (while every cell so far reads as one) and its
// text key (the lower-cased cell, compared as bytes). The stored cells are
// dropped once their values are made: a month's details would be hundreds
// of megabytes.
struct DayColumn {
    std::vector<std::uint32_t> codes;
    bool all_numbers = true;
    std::vector<double> numbers;
    std::string key_bytes;
    std::vector<std::size_t> key_ends;

    DayColumn(CellDictionary& cells, int limit) {
        numbers.reserve(cells.distinct());
        key_ends.reserve(cells.distinct());
        for (std::uint32_t code = 0; code < cells.distinct(); ++code) {
            const std::string cell = cell_of(cells.cell(code), limit);
            if (all_numbers) {
                const std::optional<double> v = read_number(cell);
                all_numbers = v && *v == *v;  // NaN cannot be ordered either
                if (all_numbers)
                    numbers.push_back(*v);
            }
            key_bytes += sort_key(cell);
            key_ends.push_back(key_bytes.size());
        }
        codes = cells.take_codes();
        if (!all_numbers)
            std::vector<double>().swap(numbers);
    }
    std::vector<std::string_view> keys() const {
        std::vector<std::string_view> out;
        out.reserve(key_ends.size());
        std::size_t begin = 0;
        for (const std::size_t end : key_ends) {
            out.push_back(std::string_view(key_bytes).substr(begin, end - begin));
            begin = end;
        }
        return out;
    }
};

// The part of a stored text that its cell depends on. A text whose first
// limit + 1 bytes are plain ASCII, none of them a byte the cell drops, shows
// those bytes cut at limit whatever follows (and so does that prefix itself),
// so the prefix stands for the text among a column's distinct cells: rows
// that differ only far into their details share one cell and one key.
std::string_view cell_source(std::string_view stored, int limit) {
    if (limit < 0)
        return stored;
    const std::size_t keep = std::min(stored.size(), static_cast<std::size_t>(limit) + 1);
    for (std::size_t i = 0; i < keep; ++i) {
        const auto u = static_cast<unsigned char>(stored[i]);
        if (u >= 0x80 || (u < 32 && u != '\t' && u != '\n'))
            return stored;
    }
    return stored.substr(0, keep);
}

// What one day of a sort read: the ids newest first, or, when sorting over
// the order shown, each row's place there instead, and the sorted columns.
struct SortRun {
    std::vector<std::int64_t> ids;
    std::vector<std::uint32_t> places;
    std::vector<CellDictionary> cells;  // while the day is read
    std::vector<int> limits;            // each sorted column's cell length
    std::vector<DayColumn> columns;     // once it is read

    // Ready for the first computed sorts' columns.
    void start(const std::vector<ReviewSort>& sorts, std::size_t computed) {
        cells.resize(computed);
        for (std::size_t k = 0; k < computed; ++k)
            limits.push_back(cell_column(sorts[k].column).limit);
    }

    // A row read by read_day, the columns' stored cells after its own.
    void add(const Statement& st, const PriorRank* prior) {
        const std::int64_t id = st.column_int(0);
        if (prior != nullptr) {
            const auto place = prior->find(id);
            if (!place)
                return;                                            // not shown: not listed
            places.push_back(static_cast<std::uint32_t>(*place));  // the id is the one shown there
        } else {
            ids.push_back(id);
        }
        for (std::size_t k = 0; k < cells.size(); ++k)
            cells[k].add(cell_source(st.column_bytes(DAY_COLUMNS + static_cast<int>(k)), limits[k]));
    }
    void finish() {
        for (std::size_t k = 0; k < cells.size(); ++k) {
            cells[k].finish_adding();
            columns.emplace_back(cells[k], limits[k]);
            cells[k] = CellDictionary();
        }
        std::vector<CellDictionary>().swap(cells);
    }
};

// The ranks of a sorted column's values over all days: by number when every
// listed cell reads as one, else by text key.
ValueRanks rank_column(const std::vector<const DayColumn*>& days, bool reverse, std::size_t threads) {
    if (std::all_of(days.begin(), days.end(), [](const DayColumn* d) { return d->all_numbers; })) {
        std::vector<std::vector<double>> numbers;
        for (const auto* d : days)
            numbers.push_back(d->numbers);
        return rank_values(numbers, reverse, threads);
    }
    std::vector<std::vector<std::string_view>> keys;
    for (const auto* d : days)
        keys.push_back(d->keys());
    return rank_values(keys, reverse, threads);
}

// The shown rows read by id: the span of their ids in slices, one slice
// after another on up to threads threads, each with its own connection and
// in statements of at most n rows (no lock outlives one). The columns as
// read_day's: 0 the id, then two unused, then the sorted one.
std::vector<SortRun> read_shown_by_id(const std::string& db_path, const PriorRank& prior, const std::string& columns,
                                      const std::vector<ReviewSort>& sorts, std::size_t n, std::size_t threads,
                                      const std::stop_token& stop) {
    const auto [lo, hi] = *prior.dense_span();
    const std::size_t slices = std::max<std::size_t>(4 * threads, 1);
    const auto span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1;
    const std::uint64_t width = (span + slices - 1) / slices;
    std::vector<SortRun> read(slices);
    run_side_by_side(slices, threads, [&](std::size_t k) {
        throw_if_stopped(stop);
        SortRun& run = read[k];
        run.start(sorts, 1);
        const std::uint64_t first = static_cast<std::uint64_t>(k) * width;
        if (first < span) {
            auto conn = open_event_reader(db_path, stop);
            Statement st(conn->handle(), "SELECT id, NULL, 1" + columns +
                                             " FROM audit_events WHERE id >= ?1 AND id <= ?2 ORDER BY id LIMIT ?3");
            const auto limit = static_cast<std::int64_t>(std::max<std::size_t>(n, 1));
            std::int64_t from = lo + static_cast<std::int64_t>(first);
            const std::int64_t to = lo + static_cast<std::int64_t>(std::min(span, first + width) - 1);
            for (;;) {
                throw_if_stopped(stop);
                st.bind(1, from);
                st.bind(2, to);
                st.bind(3, limit);
                std::int64_t rows = 0, last = 0;
                while (st.step()) {
                    ++rows;
                    last = st.column_int(0);
                    run.add(st, &prior);
                }
                st.reset();
                if (rows < limit || last >= to)
                    break;
                from = last + 1;
            }
        }
        run.finish();
    });
    throw_if_stopped(stop);
    return read;
}

}  // namespace

std::vector<ReviewSort> add_sort(std::vector<ReviewSort> sorts, ReviewSort latest) {
    std::erase_if(sorts, [&](const ReviewSort& s) { return s.column == latest.column; });
    sorts.insert(sorts.begin(), latest);
    return sorts;
}

std::set<std::string> review_users(const std::string& db_path, const QueryWindow& window, std::stop_token stop) {
    try {
        auto c = open_event_reader(db_path, stop);
        FunctionContext fc;
        define_functions(*c, fc);
        std::set<std::string> users;
        Statement st(c->handle(), std::string("SELECT DISTINCT ombrel_user(details) FROM audit_events") + RANGE);
        for_each_range(*c, window, 50000, stop, [&](const KeyRange& r) {
            bind_range(st, r);
            while (st.step())
                users.insert(st.column_text(0).value_or(""));
            st.reset();
            return true;
        });
        return users;
    } catch (const DbError&) {
        throw_if_stopped(stop);
        throw;
    }
}

void review_ids(const std::string& db_path, const ReviewRequest& request,
                const std::function<void(std::vector<std::int64_t>&)>& on_ids, std::stop_token stop) {
    try {
        auto c = open_event_reader(db_path, stop);
        // With the order shown, the rows listed are those shown, found by
        // their place instead of the search and the account filter.
        std::optional<PriorRank> prior;
        if (request.shown && !request.sorts.empty())
            prior.emplace(*request.shown);
        FunctionContext fc{request.search, &request.system_accounts};
        define_functions(*c, fc);
        // Over the order shown the run leaves out the rows not shown itself.
        const std::string filter = prior ? std::string() : filter_sql(request);
        const std::size_t n = request.range_rows;

        if (request.sorts.empty() && filter.empty()) {
            // Every row of the scope: batches after the last id read, one pass over the index.
            Statement st(c->handle(),
                         "SELECT id FROM audit_events WHERE timestamp >= ?1 AND timestamp <= ?2 "
                         "AND (timestamp, id) < (?2, ?3) ORDER BY timestamp DESC, id DESC LIMIT ?4");
            std::string hi_stamp = request.window.to;
            std::int64_t hi_id = INT64_MAX;
            for (;;) {
                throw_if_stopped(stop);
                st.bind(1, request.window.from);
                st.bind(2, hi_stamp);
                st.bind(3, hi_id);
                st.bind(4, static_cast<std::int64_t>(std::max<std::size_t>(n, 1)));
                std::vector<std::int64_t> ids;
                bool more = st.step();
                while (more) {
                    ids.push_back(st.column_int(0));
                    more = st.step();
                    if (!more)
                        break;
                }
                st.reset();
                if (!ids.empty()) {
                    // The next batch starts below the last row read.
                    hi_id = ids.back();
                    Statement stamp(c->handle(), "SELECT timestamp FROM audit_events WHERE id = ?");
                    stamp.bind(1, hi_id);
                    if (stamp.step())
                        hi_stamp = stamp.column_text(0).value_or("");
                }
                if (ids.empty())
                    return;
                const bool last = ids.size() < std::max<std::size_t>(n, 1);
                on_ids(ids);
                if (last)
                    return;
            }
        }
        // The scope's days, newest first, shared out among a few threads;
        // each day is read by a connection of its own, newest first, and
        // the days' results follow each other.
        std::vector<EventQuery> days = story_day_queries(request.window);
        std::reverse(days.begin(), days.end());
        const std::size_t threads = reading_threads();
        // Each day's rows to row, then (on the same thread) done for the day.
        auto each_day = [&](const std::string& columns,
                            const std::function<void(std::size_t day, const Statement& st)>& row,
                            const std::function<void(std::size_t day)>& done = {}) {
            run_side_by_side(days.size(), threads, [&](std::size_t day) {
                throw_if_stopped(stop);
                auto conn = open_event_reader(db_path, stop);
                define_functions(*conn, fc);
                read_day(*conn, days[day], columns, filter, n, stop, [&](const Statement& st) { row(day, st); });
                conn.reset();
                if (done)
                    done(day);
            });
            throw_if_stopped(stop);
        };

        if (request.sorts.empty()) {
            // Filtered: each day lists its rows' ids.
            std::vector<std::vector<std::int64_t>> found(days.size());
            each_day("", [&](std::size_t day, const Statement& st) { found[day].push_back(st.column_int(0)); });
            for (auto& ids : found)
                if (!ids.empty())
                    on_ids(ids);
            return;
        }

        // Sorted: each day is read newest first, keeping per sorted column
        // each distinct cell once and each row's code there
        // (core/key_ranks.h). The keys are made from the distinct cells only,
        // ranked over all days, and the rows put in order by their ranks in
        // memory; rows with equal keys keep their order newest first. Over
        // the order shown only the latest click is computed; the row's place
        // there settles its ties, as every earlier key and the order newest
        // first below them did, so one counting pass by that key over the
        // places gives the order.
        const std::size_t computed = prior ? 1 : request.sorts.size();
        std::string columns;
        for (std::size_t i = 0; i < computed; ++i)
            columns += std::string(", ") + cell_column(request.sorts[i].column).name;
        std::vector<SortRun> read;
        if (prior && prior->dense_span()) {
            // Over the order shown with its ids close together, the order the
            // rows are read in does not matter (the place settles the ties):
            // they are read by id, in slices of the table itself, side by side.
            read = read_shown_by_id(db_path, *prior, columns, request.sorts, n, threads, stop);
        } else {
            read.resize(days.size());
            for (auto& run : read)
                run.start(request.sorts, computed);
            each_day(
                columns, [&](std::size_t day, const Statement& st) { read[day].add(st, prior ? &*prior : nullptr); },
                [&](std::size_t day) { read[day].finish(); });
        }
        const std::size_t piece = std::max<std::size_t>(n, 1);
        // Hands the ids on in pieces of n, in order.
        auto hand_on = [&](std::size_t rows, const auto& id_at) {
            std::vector<std::int64_t> ids;
            ids.reserve(std::min(piece, rows));
            for (std::size_t i = 0; i < rows; ++i) {
                ids.push_back(id_at(i));
                if (ids.size() >= piece) {
                    throw_if_stopped(stop);
                    on_ids(ids);
                    ids.clear();
                }
            }
            if (!ids.empty())
                on_ids(ids);
        };
        if (prior) {
            // Over the order shown: each shown row's rank of the latest key
            // by its place, then one stable pass by rank over the places.
            std::vector<const DayColumn*> parts;
            for (const auto& run : read)
                parts.push_back(&run.columns[0]);
            const ValueRanks ranks = rank_column(parts, request.sorts[0].reverse, threads);
            throw_if_stopped(stop);
            std::vector<std::uint32_t> by_place(request.shown->size(), NO_RANK);
            for (std::size_t p = 0; p < read.size(); ++p) {
                const auto& codes = read[p].columns[0].codes;
                const auto& places = read[p].places;
                for (std::size_t i = 0; i < places.size(); ++i)
                    by_place[places[i]] = ranks.rank[p][codes[i]];
            }
            read.clear();
            std::vector<std::uint32_t> order = order_places_by_rank(by_place, ranks.count);
            std::vector<std::uint32_t>().swap(by_place);
            const std::vector<std::int64_t>& shown = *request.shown;
            hand_on(order.size(), [&](std::size_t i) { return shown[order[i]]; });
            std::vector<std::uint32_t>().swap(order);
            release_free_memory();
            return;
        }
        std::size_t rows = 0;
        for (const auto& run : read)
            rows += run.ids.size();
        std::vector<RowKey> keys;
        for (std::size_t i = 0; i < computed; ++i) {
            throw_if_stopped(stop);
            std::vector<const DayColumn*> parts;
            std::vector<const std::vector<std::uint32_t>*> codes;
            for (const auto& run : read) {
                parts.push_back(&run.columns[i]);
                codes.push_back(&run.columns[i].codes);
            }
            keys.push_back(row_key(codes, rank_column(parts, request.sorts[i].reverse, threads)));
        }
        for (auto& run : read)
            std::vector<DayColumn>().swap(run.columns);
        throw_if_stopped(stop);
        std::vector<std::uint32_t> order = order_by_keys(keys, rows);
        keys.clear();
        std::vector<std::int64_t> all_ids;
        all_ids.reserve(rows);
        for (auto& run : read) {
            all_ids.insert(all_ids.end(), run.ids.begin(), run.ids.end());
            std::vector<std::int64_t>().swap(run.ids);
        }
        hand_on(order.size(), [&](std::size_t i) { return all_ids[order[i]]; });
        // A month's order, ids and keys are freed before the free memory is
        // handed back to the system.
        std::vector<std::uint32_t>().swap(order);
        std::vector<std::int64_t>().swap(all_ids);
        read.clear();
        release_free_memory();
    } catch (const DbError&) {
        throw_if_stopped(stop);
        throw;
    }
}

}  // namespace ombrel
