#include "core/review_query.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cstring>
#include <limits>
#include <optional>
#include <sqlite3.h>
#include <thread>

#include "core/event_rows.h"
#include "core/unicode_text.h"
#include "platform/host_info.h"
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

std::optional<std::string_view> arg_text(sqlite3_value* v) {
    if (sqlite3_value_type(v) == SQLITE_NULL)
        return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return std::string_view(p != nullptr ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The cell a column shows: as stored (limit < 0) or cleaned and cut.
std::string cell_of(sqlite3_value* v, int limit) {
    const auto text = arg_text(v);
    if (limit < 0)
        return std::string(text.value_or(""));
    return safe_text(text, static_cast<std::size_t>(limit));
}

// ombrel_key(text, limit): the rule's text key of the cell, the lower-cased
// text in bytes whose order is the order of the table's strings (UTF-16 code
// units).
void key_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const std::string key = sort_key(cell_of(argv[0], sqlite3_value_int(argv[1])));
    sqlite3_result_blob(ctx, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
}

// ombrel_number(text, limit): the cell's value when it reads as a number, else NULL.
void number_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const std::string cell = cell_of(argv[0], sqlite3_value_int(argv[1]));
    const std::optional<double> n = read_number(cell);
    if (n && *n == *n) {
        sqlite3_result_double(ctx, *n);
    } else {
        sqlite3_result_null(ctx);  // not a number (NaN cannot be ordered either)
    }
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

// ombrel_match(category, details): the search term occurs in one of them, lower-cased.
void match_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* fc = static_cast<const FunctionContext*>(sqlite3_user_data(ctx));
    sqlite3_result_int(
        ctx, contains_folded(arg_text(argv[1]), fc->search) || contains_folded(arg_text(argv[0]), fc->search));
}

// ombrel_hidden(event_id, details): a system account's row that is no failure.
void hidden_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* fc = static_cast<const FunctionContext*>(sqlite3_user_data(ctx));
    const auto details = arg_text(argv[1]);
    // A row without "User:" has no user, whatever the accounts say.
    const bool has_user = details && details->find("User:") != std::string_view::npos;
    sqlite3_result_int(
        ctx, has_user && fc->hidden->contains(probe_user(details)) && !is_failure_event(arg_text(argv[0]), details));
}

// ombrel_rank(id): the row's place in the order shown, NULL when not shown.
void rank_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* fc = static_cast<const FunctionContext*>(sqlite3_user_data(ctx));
    const auto place = fc->rank != nullptr ? fc->rank->find(sqlite3_value_int64(argv[0])) : std::nullopt;
    if (place) {
        sqlite3_result_int64(ctx, *place);
    } else {
        sqlite3_result_null(ctx);
    }
}

// ombrel_user(details): the user probe.
void user_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const std::string user = probe_user(arg_text(argv[0]));
    sqlite3_result_text(ctx, user.data(), static_cast<int>(user.size()), SQLITE_TRANSIENT);
}

void define(Connection& c, const char* name, int args, void (*fn)(sqlite3_context*, int, sqlite3_value**),
            FunctionContext* fc) {
    const int rc = sqlite3_create_function_v2(c.handle(), name, args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, fc, fn,
                                              nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw DbError(rc, sqlite3_errmsg(c.handle()));
}

void define_functions(Connection& c, FunctionContext* fc) {
    define(c, "ombrel_key", 2, key_function, fc);
    define(c, "ombrel_number", 2, number_function, fc);
    define(c, "ombrel_match", 2, match_function, fc);
    define(c, "ombrel_hidden", 2, hidden_function, fc);
    define(c, "ombrel_user", 1, user_function, fc);
    define(c, "ombrel_rank", 1, rank_function, fc);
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

// One thread's share of a sort: its connection (holding the temporary
// table), and the sorted statement, stepped to its current row.
struct SortedRun {
    std::unique_ptr<Connection> connection;
    sqlite3_stmt* stmt = nullptr;
    bool has_row = false;
    std::vector<bool> numeric;

    SortedRun() = default;
    SortedRun(const SortedRun&) = delete;
    SortedRun& operator=(const SortedRun&) = delete;
    SortedRun(SortedRun&&) = delete;
    ~SortedRun() { sqlite3_finalize(stmt); }

    // Prepares the sorted read and steps to its first row: the sort itself.
    void open(std::unique_ptr<Connection> c, const std::string& sql, const std::vector<bool>& numeric_keys) {
        connection = std::move(c);
        numeric = numeric_keys;
        const int rc = sqlite3_prepare_v2(connection->handle(), sql.c_str(), -1, &stmt, nullptr);
        if (rc != SQLITE_OK)
            throw DbError(rc, sqlite3_errmsg(connection->handle()));
        step();
    }
    void step() {
        const int rc = sqlite3_step(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            throw DbError(rc, sqlite3_errmsg(connection->handle()));
        has_row = rc == SQLITE_ROW;
    }
    std::int64_t id() const { return sqlite3_column_int64(stmt, 0); }
    // Compares this row's key i with another run's: <0, 0, >0.
    int compare(const SortedRun& other, std::size_t i) const {
        const int col = static_cast<int>(i) + 1;
        if (numeric[i]) {
            const double a = sqlite3_column_double(stmt, col), b = sqlite3_column_double(other.stmt, col);
            return a < b ? -1 : (b < a ? 1 : 0);
        }
        const auto* a = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, col));
        const int na = sqlite3_column_bytes(stmt, col);
        const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(other.stmt, col));
        const int nb = sqlite3_column_bytes(other.stmt, col);
        const int common = std::min(na, nb);
        const int c = common == 0 ? 0 : std::memcmp(a, b, static_cast<std::size_t>(common));
        if (c != 0)
            return c;
        return na < nb ? -1 : (nb < na ? 1 : 0);
    }
};

// Merges the sorted runs: the smallest head first; on equal keys the
// earlier run, whose rows come first newest first.
void merge_runs(std::vector<SortedRun>& runs, const std::vector<bool>& reverse, std::size_t piece,
                const std::function<void(std::vector<std::int64_t>&)>& on_ids, const std::stop_token& stop) {
    auto before = [&](const SortedRun& a, const SortedRun& b) {
        for (std::size_t i = 0; i < reverse.size(); ++i) {
            const int c = a.compare(b, i);
            if (c != 0)
                return reverse[i] ? c > 0 : c < 0;
        }
        return false;
    };
    std::vector<std::int64_t> ids;
    ids.reserve(piece);
    for (;;) {
        SortedRun* best = nullptr;
        for (auto& r : runs)
            if (r.has_row && (best == nullptr || before(r, *best)))
                best = &r;
        if (best == nullptr)
            break;
        ids.push_back(best->id());
        best->step();
        if (ids.size() >= piece) {
            throw_if_stopped(stop);
            on_ids(ids);
            ids.clear();
        }
    }
    if (!ids.empty())
        on_ids(ids);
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
        define_functions(*c, &fc);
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
        define_functions(*c, &fc);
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
        const std::size_t runs = std::clamp<std::size_t>(
            std::min<std::size_t>(ranges.size(), std::clamp<std::size_t>(usable_cpu_count() / 2, 2, 8)), 1, 8);
        // The contexts of the runs' SQL functions live as long as their connections.
        std::vector<FunctionContext> contexts(runs, fc);
        auto in_parallel = [&](const std::function<void(std::size_t run, std::unique_ptr<Connection> & c,
                                                        std::size_t first, std::size_t last)>& work) {
            std::vector<std::thread> threads;
            std::vector<std::string> errors(runs);
            for (std::size_t t = 0; t < runs; ++t) {
                threads.emplace_back([&, t] {
                    try {
                        auto conn = open_event_reader(db_path, stop);
                        define_functions(*conn, &contexts[t]);
                        work(t, conn, ranges.size() * t / runs, ranges.size() * (t + 1) / runs);
                    } catch (const std::exception& e) {
                        errors[t] = e.what();
                    }
                });
            }
            for (auto& th : threads)
                th.join();
            throw_if_stopped(stop);
            for (const auto& e : errors)
                if (!e.empty())
                    throw DbError(SQLITE_ERROR, e);
        };

        if (request.sorts.empty()) {
            // Filtered: each run lists its rows' ids; the runs follow each other.
            std::vector<std::vector<std::int64_t>> found(runs);
            in_parallel([&](std::size_t run, std::unique_ptr<Connection>& conn, std::size_t first, std::size_t last) {
                Statement st(conn->handle(), std::string("SELECT id FROM audit_events") + RANGE + filter +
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
            in_parallel([&](std::size_t, std::unique_ptr<Connection>& conn, std::size_t first, std::size_t last) {
                Statement text_cell(conn->handle(), text_cell_sql);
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
        // connection and sorts them there; the sorted runs are then merged
        // here, equal keys in run order and then in place order, which is the
        // order newest first.
        std::vector<SortedRun> sorted(runs);
        const std::string copy_sql = "INSERT INTO temp.review_sort SELECT NULL, id" + keys + " FROM main.audit_events" +
                                     RANGE + filter + " ORDER BY timestamp DESC, id DESC";
        const std::string sort_sql =
            "SELECT id" + select_keys(numeric_keys.size()) + " FROM temp.review_sort ORDER BY " + order + "pos";
        in_parallel([&](std::size_t run, std::unique_ptr<Connection>& conn, std::size_t first, std::size_t last) {
            conn->exec("CREATE TEMP TABLE review_sort (" + columns + ")");
            {
                Statement copy(conn->handle(), copy_sql);
                for (std::size_t i = first; i < last; ++i) {
                    throw_if_stopped(stop);
                    bind_range(copy, ranges[i]);
                    while (copy.step()) {}
                    copy.reset();
                }
            }
            sorted[run].open(std::move(conn), sort_sql, numeric_keys);
        });
        merge_runs(sorted, reverse_keys, std::max<std::size_t>(n, 1), on_ids, stop);
    } catch (const DbError&) {
        throw_if_stopped(stop);
        throw;
    }
}

}  // namespace ombrel
