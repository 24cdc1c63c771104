#include "core/review_query.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "core/event_rows.h"
#include "core/memory_release.h"
#include "core/sorted_runs.h"
#include "core/unicode_text.h"
#include "platform/host_info.h"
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
    const PriorRank* rank = nullptr;
};

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The cell a column shows: as stored (limit < 0) or cleaned and cut.
std::string cell_of(const SqlArg& v, std::int64_t limit) {
    const auto text = v.text();
    if (limit < 0)
        return std::string(text.value_or(""));
    return safe_text(text, static_cast<std::size_t>(limit));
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
    // ombrel_key(text, limit): the rule's text key of the cell, the
    // lower-cased text in bytes whose order is the order of the table's
    // strings (UTF-16 code units).
    define_sql_function(c, "ombrel_key", 2, [](std::span<const SqlArg> a, SqlResult& out) {
        out.set_blob(sort_key(cell_of(a[0], a[1].integer())));
    });
    // ombrel_number(text, limit): the cell's value when it reads as a
    // number, else NULL (NaN cannot be ordered either).
    define_sql_function(c, "ombrel_number", 2, [](std::span<const SqlArg> a, SqlResult& out) {
        const std::optional<double> n = read_number(cell_of(a[0], a[1].integer()));
        if (n && *n == *n)
            out.set_real(*n);
    });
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
    // ombrel_rank(id): the row's place in the order shown, NULL when not shown.
    define_sql_function(c, "ombrel_rank", 1, [rank = fc.rank](std::span<const SqlArg> a, SqlResult& out) {
        if (const auto place = rank != nullptr ? rank->find(a[0].integer()) : std::nullopt)
            out.set_integer(*place);
    });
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

std::string filter_sql(const ReviewRequest& r) {
    std::string sql;
    if (!r.search.empty())
        sql += " AND ombrel_match(category, details)";
    if (r.hide_system_accounts && !r.system_accounts.empty())
        sql += " AND NOT ombrel_hidden(event_id, details)";
    return sql;
}

// The expression of a column's cell for the SQL functions.
std::string cell_arguments(int column) {
    switch (column) {
        case 0: return "timestamp, -1";
        case 1: return "event_id, -1";
        case 2: return "category, 50";
        case 3: return "source, 50";
        default: return "details, 100";
    }
}

// The keys selected next to the id in a sorted run: k0, k1, ...
std::string select_keys(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += ", k" + std::to_string(i);
    return out;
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
        FunctionContext fc{request.search, &request.system_accounts, prior ? &*prior : nullptr};
        define_functions(*c, fc);
        const std::string filter = prior ? std::string(" AND ombrel_rank(id) IS NOT NULL") : filter_sql(request);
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
        // The ranges, newest first, shared out in consecutive runs among a
        // few threads, each with its own connection.
        std::vector<KeyRange> ranges;
        for_each_range(*c, request.window, n, stop, [&](const KeyRange& r) {
            ranges.push_back(r);
            return true;
        });
        // Half the CPUs this process may use, from two to eight: the collector
        // and the window keep theirs.
        std::mutex error_mutex;
        std::exception_ptr first_error;
        const std::size_t runs = std::clamp<std::size_t>(
            std::min<std::size_t>(ranges.size(), std::clamp<std::size_t>(usable_cpu_count() / 2, 2, 8)), 1, 8);
        // Each run on a thread of its own with its own connection; the first
        // failure (or the stop) reaches the caller once all have ended.
        using RunWork = std::function<void(std::size_t run, Connection & conn, std::size_t first, std::size_t last)>;
        auto start_runs = [&](const RunWork& work) {
            std::vector<std::jthread> threads;
            for (std::size_t t = 0; t < runs; ++t) {
                // Each thread holds its own copy of the work: the caller's may end first.
                threads.emplace_back([&, t, work] {
                    try {
                        auto conn = open_event_reader(db_path, stop);
                        define_functions(*conn, fc);
                        work(t, *conn, ranges.size() * t / runs, ranges.size() * (t + 1) / runs);
                    } catch (...) {
                        std::lock_guard lock(error_mutex);
                        if (!first_error)
                            first_error = std::current_exception();
                    }
                });
            }
            return threads;
        };
        auto rethrow_failure = [&] {
            throw_if_stopped(stop);
            if (first_error)
                std::rethrow_exception(first_error);
        };
        auto in_parallel = [&](const RunWork& work) {
            start_runs(work);  // the threads join here
            rethrow_failure();
        };

        if (request.sorts.empty()) {
            // Filtered: each run lists its rows' ids; the runs follow each other.
            std::vector<std::vector<std::int64_t>> found(runs);
            in_parallel([&](std::size_t run, Connection& conn, std::size_t first, std::size_t last) {
                Statement st(conn.handle(), std::string("SELECT id FROM audit_events") + RANGE + filter +
                                                " ORDER BY timestamp DESC, id DESC");
                for (std::size_t i = first; i < last; ++i) {
                    throw_if_stopped(stop);
                    bind_range(st, ranges[i]);
                    while (st.step())
                        found[run].push_back(st.column_int(0));
                    st.reset();
                }
            });
            for (auto& ids : found)
                if (!ids.empty())
                    on_ids(ids);
            return;
        }

        // Sorted: each range's keys go into a table of this connection's own
        // temporary database, which the final ORDER BY reads without
        // touching the store. A row's place newest first is its rowid there.
        // A column sorts by number when every listed cell reads as one: a
        // text column shows that at its first row, a column of numbers
        // needs one look at every row.
        std::string columns = "pos INTEGER PRIMARY KEY, id INTEGER";
        std::string keys;
        std::string order;
        std::vector<bool> numeric_keys;
        std::vector<bool> reverse_keys;
        // Over the order shown only the latest click is computed; the row's
        // place there settles its ties, as every earlier key and the order
        // newest first below them did.
        const std::size_t computed = prior ? 1 : request.sorts.size();
        for (std::size_t i = 0; i < computed; ++i) {
            const std::string a = cell_arguments(request.sorts[i].column);
            const std::string text_cell_sql = std::string("SELECT 1 FROM audit_events") + RANGE + filter +
                                              " AND ombrel_number(" + a + ") IS NULL LIMIT 1";
            std::atomic<bool> text_found = false;
            in_parallel([&](std::size_t, Connection& conn, std::size_t first, std::size_t last) {
                Statement text_cell(conn.handle(), text_cell_sql);
                for (std::size_t r = first; r < last && !text_found; ++r) {
                    throw_if_stopped(stop);
                    bind_range(text_cell, ranges[r]);
                    if (text_cell.step())
                        text_found = true;
                    text_cell.reset();
                }
            });
            const bool numeric = !text_found;
            numeric_keys.push_back(numeric);
            const std::string k = "k" + std::to_string(i);
            columns += ", " + k + (numeric ? " REAL" : " BLOB");
            keys += numeric ? ", ombrel_number(" + a + ")" : ", ombrel_key(" + a + ")";
            order += k + (request.sorts[i].reverse ? " DESC, " : ", ");
            reverse_keys.push_back(request.sorts[i].reverse);
        }
        if (prior) {
            const std::string k = "k" + std::to_string(computed);
            columns += ", " + k + " INTEGER";
            keys += ", ombrel_rank(id)";
            order += k + ", ";
            numeric_keys.push_back(true);
            reverse_keys.push_back(false);
        }
        // Each run copies its ranges' keys into a temporary table of its own
        // connection and sorts them there, then hands the sorted rows over
        // as compact keys while the merge here takes them: equal keys in run
        // order and then in place order, which is the order newest first.
        KeyLayout layout;
        for (std::size_t i = 0; i < numeric_keys.size(); ++i)
            layout.keys.push_back({numeric_keys[i], reverse_keys[i]});
        const std::string copy_sql = "INSERT INTO temp.review_sort SELECT NULL, id" + keys + " FROM main.audit_events" +
                                     RANGE + filter + " ORDER BY timestamp DESC, id DESC";
        const std::string sort_sql =
            "SELECT id" + select_keys(numeric_keys.size()) + " FROM temp.review_sort ORDER BY " + order + "pos";
        const std::size_t chunk_rows = std::clamp<std::size_t>(n, 1, 8192);
        std::vector<std::unique_ptr<RunQueue>> queues;
        for (std::size_t t = 0; t < runs; ++t)
            queues.push_back(std::make_unique<RunQueue>());
        {
            auto threads = start_runs([&](std::size_t run, Connection& conn, std::size_t first, std::size_t last) {
                try {
                    conn.exec("CREATE TEMP TABLE review_sort (" + columns + ")");
                    {
                        Statement copy(conn.handle(), copy_sql);
                        for (std::size_t i = first; i < last; ++i) {
                            throw_if_stopped(stop);
                            bind_range(copy, ranges[i]);
                            while (copy.step()) {}
                            copy.reset();
                        }
                    }
                    Statement sorted(conn.handle(), sort_sql);
                    copy_sorted_run(sorted, layout, chunk_rows, *queues[run], stop);
                    queues[run]->finish();
                } catch (...) {
                    queues[run]->finish(std::current_exception());
                    throw;
                }
            });
            try {
                merge_sorted_runs(queues, layout, std::max<std::size_t>(n, 1), on_ids, stop);
            } catch (...) {
                // The runs' own failure is the one to report; the threads join first.
                threads.clear();
                rethrow_failure();
                throw;
            }
        }
        rethrow_failure();
        release_free_memory();  // the runs' keys and chunks, freed on their threads
    } catch (const DbError&) {
        throw_if_stopped(stop);
        throw;
    }
}

}  // namespace ombrel
