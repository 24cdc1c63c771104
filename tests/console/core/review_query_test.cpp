// The Event Review's SQL answers against the console's in-memory rules: the
// same rows in the same order as reading the whole scope newest first,
// filtering row by row and sorting the table's cells with sort_order, click
// after click, on stores of awkward values.
#include "core/review_query.h"

#include <QString>
#include <QStringList>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>

#include "core/event_rows.h"
#include "ombrel_db.h"
#include "test_support.h"

namespace ombrel {
namespace {

using test::TempDir;

// Both ends belong to the window. The generated stores hold stamps on both ends and one second
// beyond each.
const QueryWindow WEEK{"2025-03-03 00:00:00", "2025-03-09 23:59:59"};

// Qt lower-cases beyond ASCII, so "É" matches "é", and "ß" stays as it is. An absent value reads
// as empty text.
QString folded(const std::optional<std::string>& s) { return QString::fromStdString(s.value_or("")).toLower(); }

// The whole scope read and filtered in memory, then sorted click by click.
std::vector<std::int64_t> reference(const std::string& db, const ReviewRequest& r,
                                    const std::vector<ReviewSort>& clicks) {
    // Newest first is the starting order, so it settles whatever ties the clicks leave.
    const auto rows = fetch_events(db, scope_query(r.window, {}, EventOrder::NewestFirst));
    const QString term = QString::fromStdString(r.search);
    std::vector<std::pair<std::int64_t, QStringList>> kept;
    for (const auto& e : rows) {
        // The term itself is not lower-cased here, so the cases have to give it in lower case. A
        // hit in the details or in the category is enough; the source is not searched.
        if (!term.isEmpty() && !folded(e.details).contains(term) && !folded(e.category).contains(term))
            continue;
        // A failure stays visible even for a listed account. A row without a user reads as
        // "Unknown", which is not among the accounts used with this function, so it stays too.
        if (r.hide_system_accounts && r.system_accounts.contains(probe_user(e.details)) &&
            !is_failure_event(e.event_id, e.details))
            continue;
        QStringList cells;
        // Sorting works on the cells as shown, already cleaned and cut, so two long texts that
        // differ only after the cut are equal here.
        for (const auto& c : event_review_cells(e))
            cells << QString::fromStdString(c);
        kept.emplace_back(e.id, cells);
    }
    // Each click reorders the result of the one before, so earlier clicks decide the ties of later
    // ones. This rests on sort_order leaving equal cells in their present order.
    for (const auto& click : clicks) {
        std::vector<std::string> column;
        for (const auto& k : kept)
            column.push_back(k.second[click.column].toStdString());
        const auto order = sort_order(column, click.reverse);
        std::vector<std::pair<std::int64_t, QStringList>> next;
        for (const auto i : order)
            next.push_back(kept[i]);
        kept = std::move(next);
    }
    std::vector<std::int64_t> ids;
    for (const auto& k : kept)
        ids.push_back(k.first);
    return ids;
}

// The same clicks, but folded by add_sort into one list of keys with the latest click first, and
// answered in a single call. The request is taken by value because its sorts grow here.
std::vector<std::int64_t> from_sql(const std::string& db, ReviewRequest r, const std::vector<ReviewSort>& clicks) {
    for (const auto& c : clicks)
        r.sorts = add_sort(r.sorts, c);
    std::vector<std::int64_t> ids;
    review_ids(db, r, [&](std::vector<std::int64_t>& piece) {
        // Pieces are appended as they come, and a piece without ids must never be handed over.
        EXPECT_FALSE(piece.empty());
        ids.insert(ids.end(), piece.begin(), piece.end());
    });
    return ids;
}

// The ids review_ids lists for the request, in order.
std::vector<std::int64_t> listed(const std::string& db, const ReviewRequest& r) {
    std::vector<std::int64_t> ids;
    review_ids(db, r, [&](std::vector<std::int64_t>& piece) {
        EXPECT_FALSE(piece.empty());
        ids.insert(ids.end(), piece.begin(), piece.end());
    });
    return ids;
}

// An event of one fixed second with its identifier and details.
EventRecord same_second(std::string id, std::string details) {
    // With one stamp for all events, newest first comes down to the higher id first, which makes
    // the expected ties easy to work out.
    EventRecord r;
    r.event_id = std::move(id);
    r.timestamp = "2025-03-04 10:00:00";
    r.category = "c";
    r.details = std::move(details);
    return r;
}

// A store of awkward values, many sharing a timestamp.
void fill(const std::string& db, bool numeric_ids, std::uint32_t seed) {
    init_db(db);
    // Unusual spellings that still count as numbers: blanks around the digits, signs, exponents, a
    // bare leading or trailing point, infinity and a negative zero.
    const std::vector<std::string> ids_numeric = {"10", "9",    "100", " 7 ", "1e1", "-3",        ".5",      "+2",
                                                  "0",  "4625", "1.",  "-.5", "inf", "-Infinity", "\t1E+2 ", "-0"};
    std::vector<std::string> ids_text = ids_numeric;
    // These do not count as numbers, and a single one among the listed rows turns the whole column
    // to text order.
    ids_text.insert(ids_text.end(), {"N/A", "", "abc", "0x10", "1e", ".", "+", "1 2"});
    // The emoji and the private character tell orders apart: by UTF-8 bytes the emoji comes last,
    // by UTF-16 units it comes first. "%", "_", the quote and the backslash have a meaning in SQL
    // patterns or literals but must match as themselves. The long runs of "q" differ only after
    // 120 letters, so their cells are equal and a tie has to be settled.
    const std::vector<std::optional<std::string>> texts = {
        "a", "A", "b", "B", "ab", "Ab", "é", "É", "e", "z", "ß", "\xF0\x9F\x98\x80 emoji", "\xEE\x80\x80 private",
        "\xEF\xBF\xBD", "\xff\xfe bad", "x\x01y", "x\ty", "", std::nullopt, "10", "9", "%", "_", "'", "\\", "50% off",
        "a_b", std::string(120, 'q') + "1", std::string(120, 'q') + "2", std::string(120, 'Q'),
        // At the cut: one past a cell's length; long texts with a dropped or a non-ASCII character early on.
        std::string(100, 'r'), std::string(101, 'r'), std::string(101, 'r') + "tail", std::string(51, 'r') + "tail",
        std::string(60, 's') + "\x01" + std::string(60, 's') + "1",
        std::string(60, 's') + "\x01" + std::string(60, 's') + "2",
        std::string(49, 'c') + "\xc3\xa9" + std::string(60, 'c'), "<b>markup</b>", "İstanbul", "straße"};
    const std::vector<std::string> users = {"alice", "root", "daemon", "bob", "Alice"};
    // One stamp is listed twice to make ties more frequent. The last two lie just outside the
    // week, so every store also holds rows that must not be listed.
    const std::vector<std::string> stamps = {"2025-03-03 00:00:00", "2025-03-04 10:00:00", "2025-03-04 10:00:00",
                                             "2025-03-09 23:59:59", "2025-03-05 01:02:03", "2025-03-02 23:59:59",
                                             "2025-03-10 00:00:00"};
    // The sequence of mt19937 is fixed by the standard, and taking remainders avoids the library's
    // distributions, whose results may differ between implementations. A seed therefore stands for
    // one set of choices.
    std::mt19937 rng(seed);
    std::vector<EventRecord> events;
    for (int i = 0; i < 260; ++i) {
        EventRecord e;
        const auto& ids = numeric_ids ? ids_numeric : ids_text;
        e.event_id = ids[rng() % ids.size()];
        e.timestamp = stamps[rng() % stamps.size()];
        e.source = texts[rng() % texts.size()];
        e.category = texts[rng() % texts.size()];
        // An absent text becomes empty at this point because the details are still built upon;
        // absent details are put in further down, for about one event in 17.
        std::string details = texts[rng() % texts.size()].value_or("");
        // Four shapes: a user, a user with a failure, an object added at the end, and the text as
        // it is. The failures matter to the account filter, which must keep them even for "root"
        // and "daemon".
        switch (rng() % 4) {
            case 0: details = "User: " + users[rng() % users.size()] + " | " + details; break;
            case 1: details = "User: " + users[rng() % users.size()] + " | Outcome: Failure | " + details; break;
            case 2: details += " | Object: /srv/" + std::to_string(rng() % 5); break;
            default: break;
        }
        e.details = rng() % 17 == 0 ? std::nullopt : std::optional<std::string>(details);
        events.push_back(e);
    }
    store_pass(db, events, {});
}

struct Case {
    std::string search;
    bool hide;
    // Clicks in the order made, oldest first, each a column of event_review_cells counted from 0
    // and whether it is reversed.
    std::vector<ReviewSort> clicks;
};

// The case with the columns 1, 2, 1 clicks one column twice: the second click takes the place of
// the first and becomes the leading key. The case with five clicks uses every column.
const std::vector<Case> CASES = {
    {"", false, {}},
    {"", true, {}},
    {"a", false, {}},
    {"é", false, {}},  // matches é and É
    {"%", false, {}},
    {"_", false, {}},
    {"'", false, {}},
    {"\\", false, {}},
    {" | ", false, {}},  // blanks are part of the term
    {"ss", false, {}},   // "straße" lower-cased keeps ß
    {"", false, {{0, false}}},
    {"", false, {{1, false}}},
    {"", false, {{1, true}}},
    {"", false, {{2, false}}},
    {"", false, {{3, true}}},
    {"", false, {{4, false}}},
    {"", false, {{4, true}}},
    {"", false, {{2, false}, {3, false}}},
    {"", false, {{1, false}, {2, true}, {1, true}}},
    {"", false, {{4, false}, {2, false}, {0, true}, {3, false}, {1, false}}},
    {"a", true, {{2, false}, {4, true}}},
    {"q", false, {{4, false}}},  // long details equal in their first 100 characters
};

// The parameter says whether every identifier in the store is a number, which decides between
// order by value and order as text.
class ReviewQueryTest : public ::testing::TestWithParam<bool> {};

TEST_P(ReviewQueryTest, SqlGivesTheInMemoryRowsAndOrder) {
    TempDir dir;
    const std::string db = dir.str("ombrel_audit.db");
    fill(db, GetParam(), GetParam() ? 7 : 11);
    // The store has 260 events, so one value is far below that and the other far above. The rows
    // and their order must not depend on range_rows.
    for (const std::size_t range : {std::size_t{7}, std::size_t{20000}}) {
        for (const auto& c : CASES) {
            SCOPED_TRACE(c.search + (c.hide ? " hide" : "") + " sorts " + std::to_string(c.clicks.size()) + " range " +
                         std::to_string(range));
            ReviewRequest r;
            r.window = WEEK;
            r.search = c.search;
            r.hide_system_accounts = c.hide;
            r.system_accounts = {"root", "daemon"};
            r.range_rows = range;
            // The request carries no sorts of its own: the reference applies the clicks one by
            // one, while from_sql turns them into keys.
            const auto expected = reference(db, r, c.clicks);
            EXPECT_EQ(from_sql(db, r, c.clicks), expected);
        }
    }
}

// The console's way click after click: each click sorts over the order the
// table shows (the last result handed back as the prior order) while the
// rows stay the same; a new search or filter lists afresh with every key.
TEST_P(ReviewQueryTest, ClicksOverTheOrderShownGiveTheInMemoryOrder) {
    TempDir dir;
    const std::string db = dir.str("ombrel_audit.db");
    fill(db, GetParam(), GetParam() ? 5 : 13);
    struct Step {
        std::optional<std::pair<std::string, bool>> listing;  // a new search and filter; else a click
        ReviewSort click;
    };
    // The first step has to be a listing, because a click sorts the ids shown so far and there are
    // none at the start. Two more listings follow later, each of which must forget the clicks
    // before it.
    const std::vector<Step> steps = {
        {{{"", false}}, {}}, {{}, {4, false}},     {{}, {2, false}}, {{}, {1, true}},  {{}, {2, true}},
        {{}, {0, false}},    {{{"a", false}}, {}}, {{}, {3, false}}, {{}, {4, true}},  {{}, {1, false}},
        {{{"", true}}, {}},  {{}, {1, false}},     {{}, {1, true}},  {{}, {2, false}}, {{}, {4, false}},
    };
    for (const std::size_t range : {std::size_t{7}, std::size_t{20000}}) {
        // This request lives through all steps and gathers the search, the filter and the keys.
        // The ids shown are attached only to the copy made in each step, so the request itself
        // still lists from the store alone.
        ReviewRequest r;
        r.window = WEEK;
        r.system_accounts = {"root", "daemon"};
        r.range_rows = range;
        std::vector<ReviewSort> clicks;
        std::vector<std::int64_t> shown;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i) + " range " + std::to_string(range));
            const Step& step = steps[i];
            ReviewRequest now = r;
            if (step.listing) {
                r.search = step.listing->first;
                r.hide_system_accounts = step.listing->second;
                r.sorts.clear();
                clicks.clear();
                now = r;
            } else {
                clicks.push_back(step.click);
                // The reference wants the clicks in the order made, the query wants keys with the
                // latest first, so both lists are kept side by side and must be cleared together.
                r.sorts = add_sort(r.sorts, step.click);
                now = r;
                // The request gets its own copy of the ids, since the local list is replaced at
                // the end of the step.
                now.shown = std::make_shared<const std::vector<std::int64_t>>(shown);
            }
            std::vector<std::int64_t> ids = listed(db, now);
            EXPECT_EQ(ids, reference(db, r, clicks));
            if (!step.listing) {
                EXPECT_EQ(listed(db, r), ids);  // every key from the store: the same order
            }
            // What was listed becomes the prior order of the next click, as in a table that the
            // user goes on sorting.
            shown = std::move(ids);
        }
    }
}

TEST(ReviewQuery, OverTheOrderShownOnlyTheRowsShownAreListed) {
    TempDir dir;
    const std::string db = dir.str("ombrel_audit.db");
    init_db(db);
    auto e = same_second;
    // The four events get the ids 1 to 4 in this order.
    store_pass(db, {e("10", "b"), e("9", "a"), e("100", "b"), e("N/A", "a")}, {});
    // Ids far apart take the sorted lookup instead of the dense one.
    for (const auto& shown : {std::vector<std::int64_t>{1, 3, 2}, std::vector<std::int64_t>{1, 3, 2, 1000000000000}}) {
        ReviewRequest r;
        r.window = WEEK;
        r.sorts = {{4, false}};  // ties: the order shown, not newest first
        // The large id is not in the store; it must drop out of the result without an error.
        r.shown = std::make_shared<const std::vector<std::int64_t>>(shown);
        // "a" of row 2 comes first; rows 1 and 3 tie on "b" and stay as shown, where newest first
        // would have put 3 before 1.
        EXPECT_EQ(listed(db, r), (std::vector<std::int64_t>{2, 1, 3}));  // row 4 is stored but not shown
        r.sorts = {{1, true}};  // the shown cells are all numbers ("N/A" is not shown): by value
        // Reversed by value this is 100, 10, 9. As text it would be "9", "100", "10", that is rows
        // 2, 3, 1.
        EXPECT_EQ(listed(db, r), (std::vector<std::int64_t>{3, 1, 2}));
    }
}

// Runs each parameterised test on both kinds of store and gives the runs readable names.
INSTANTIATE_TEST_SUITE_P(EventIds, ReviewQueryTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "AllNumeric" : "SomeText"; });

TEST(ReviewQuery, TheNumericRuleDependsOnTheListedRowsOnly) {
    TempDir dir;
    const std::string db = dir.str("ombrel_audit.db");
    init_db(db);
    auto e = same_second;
    store_pass(db, {e("10", "keep"), e("9", "keep"), e("100", "keep"), e("N/A", "drop")}, {});
    ReviewRequest r;
    r.window = WEEK;
    r.sorts = {{1, false}};
    std::vector<std::int64_t> ids;
    // The callback only appends, so the list has to be cleared between the two calls.
    auto collect = [&](std::vector<std::int64_t>& piece) { ids.insert(ids.end(), piece.begin(), piece.end()); };
    review_ids(db, r, collect);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 3, 2, 4}));  // "10", "100", "9", "N/A" as text
    ids.clear();
    // The term leaves out row 4, the one identifier that is not a number, so the same request now
    // sorts by value although the store has not changed.
    r.search = "keep";
    review_ids(db, r, collect);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 1, 3}));  // 9, 10, 100 by value
}

TEST(ReviewQuery, UsersOfTheScopeAndTheAccountFilter) {
    TempDir dir;
    const std::string db = dir.str("ombrel_audit.db");
    init_db(db);
    // Unlike same_second, this builder takes a stamp of its own and may leave the details absent,
    // which the sixth event needs.
    auto e = [](std::string id, std::string stamp, std::optional<std::string> details) {
        EventRecord r;
        r.event_id = std::move(id);
        r.timestamp = std::move(stamp);
        r.details = std::move(details);
        return r;
    };
    store_pass(db,
               {e("4624", "2025-03-04 10:00:00", "User: root | Exe: /usr/sbin/cron"),  // 1 hidden
                e("4625", "2025-03-04 10:00:01", "User: root | Exe: /usr/bin/su"),     // 2 failure: kept
                e("4624", "2025-03-04 10:00:02", "User: root | Outcome: Failure"),     // 3 failure: kept
                e("4624", "2025-03-04 10:00:03", "User:  alice  | Exe: x"),            // 4
                e("6005", "2025-03-04 10:00:04", "Startup without a user"),            // 5: no user
                e("4624", "2025-03-04 10:00:05", std::nullopt),                        // 6
                e("4624", "2025-03-11 10:00:00", "User: mallory")},                    // outside the scope
               {});
    // Each name appears once and without the blanks around it. "Unknown" stands for rows 5 and 6,
    // and "mallory" is missing because that event lies after the week.
    EXPECT_EQ(review_users(db, WEEK), (std::set<std::string>{"root", "alice", "Unknown"}));
    ReviewRequest r;
    r.window = WEEK;
    r.hide_system_accounts = true;
    r.system_accounts = {"root", "Unknown"};  // even then a row without "User:" stays
    std::vector<std::int64_t> ids;
    review_ids(db, r, [&](std::vector<std::int64_t>& piece) { ids.insert(ids.end(), piece.begin(), piece.end()); });
    // Only row 1 is hidden. Rows 2 and 3 belong to "root" too but are failures, one by its
    // identifier and one by its outcome.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{6, 5, 4, 3, 2}));
}

TEST(ReviewQuery, AStopEndsTheSortAndAMissingStoreFails) {
    TempDir dir;
    const std::string db = dir.str("ombrel_audit.db");
    fill(db, false, 3);
    std::stop_source stop;
    // Stopped before the calls begin, so both the sorted listing and the list of users must give
    // up with QueryCancelled and not return a partial result.
    stop.request_stop();
    ReviewRequest r;
    r.window = WEEK;
    r.sorts = {{4, false}};
    EXPECT_THROW(review_ids(
                     db, r, [](auto&) {}, stop.get_token()),
                 QueryCancelled);
    EXPECT_THROW(review_users(db, WEEK, stop.get_token()), QueryCancelled);
    // Without a stop, a missing store is reported as a DbError, which keeps a failure apart from a
    // cancelled request.
    EXPECT_THROW(review_ids(dir.str("missing.db"), r, [](auto&) {}), DbError);
}

TEST(ReviewQuery, AddSortPutsTheLatestFirstAndDropsTheColumnsEarlierClick) {
    std::vector<ReviewSort> s;
    s = add_sort(s, {2, false});
    s = add_sort(s, {1, false});
    // Column 2 is clicked again: its earlier key goes, so the list stays at two entries, and the
    // new direction replaces the old one at the front.
    s = add_sort(s, {2, true});
    EXPECT_EQ(s, (std::vector<ReviewSort>{{2, true}, {1, false}}));
}

}  // namespace
}  // namespace ombrel
