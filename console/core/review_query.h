// The Event Review's questions answered by the store: which rows the table
// lists and in which order, for a scope, a search text, the account filter
// and the sorts the auditor clicked. The rows are named by their id only; the
// table reads the cells of the rows on screen through the query layer.
//
// Sorting gives exactly the order of the console's sort rule over the
// table's cells (sort_order): numeric when every listed cell of the column
// reads as a number, else the lower-cased cell text; stable, so rows with
// equal keys keep the order the earlier sorts (and, below them, newest
// first) gave. Everything is read in statements of a bounded number of
// rows: the scope's days side by side on a few threads, each with its own
// connection (or, for a click over the order shown, slices of the shown
// rows' ids), and a sort's keys ordered in memory (core/key_ranks.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/event_query.h"

namespace ombrel {

// One click on a heading: the column (0 Timestamp .. 4 Details) and its direction.
struct ReviewSort {
    int column = 0;
    bool reverse = false;
    bool operator==(const ReviewSort&) const = default;
};

struct ReviewRequest {
    QueryWindow window;
    // The search term (already lower-cased, not trimmed); empty: no search.
    // It must occur in the lower-cased details or category.
    std::string search;
    // With the account filter on: the system accounts among the scope's
    // users. Their rows are left out unless they are failures.
    bool hide_system_accounts = false;
    std::set<std::string> system_accounts;
    // The sorts clicked since the last refresh, the latest first; empty:
    // newest first.
    std::vector<ReviewSort> sorts;
    // The ids in the order the table shows, when that listing is complete
    // and of the same scope, search and account filter as this request.
    // Then a stable sort by the latest click over that order is the latest
    // key and then each row's place in it: only that one key is computed,
    // and the rows listed are the ones shown (rows stored since stay out
    // until the next listing). Empty: every sort key from the store.
    std::shared_ptr<const std::vector<std::int64_t>> shown;
    std::size_t range_rows = 20000;  // rows per statement, and per piece handed on
};

// The distinct users the user probe finds in the scope's events.
std::set<std::string> review_users(const std::string& db_path, const QueryWindow& window, std::stop_token stop = {});

// The ids of the listed rows in display order, handed to on_ids in pieces
// (in order; without a sort the first piece comes after the first range).
// Throws DbError or QueryCancelled.
void review_ids(const std::string& db_path, const ReviewRequest& request,
                const std::function<void(std::vector<std::int64_t>& ids)>& on_ids, std::stop_token stop = {});

// A new sort click on top of the ones before: the latest first, an earlier
// click on the same column dropped (the new one decides that column alone).
std::vector<ReviewSort> add_sort(std::vector<ReviewSort> sorts, ReviewSort latest);

}  // namespace ombrel
