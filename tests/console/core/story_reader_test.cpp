// The storyline read from a real store day by day on several threads: the
// same story as one pass over the whole scope (repeats merged, gaps in place,
// the system filter and hidden signatures applied, odd stamps in their day),
// the first page early, the account rule asked once per user, and a stop.
#include "core/story_reader.h"

#include <gtest/gtest.h>
#include <random>

#include "ombrel_db.h"
#include "test_support.h"

namespace ombrel {
namespace {

using test::TempDir;

const QueryWindow SCOPE{"2025-03-03 00:00:00", "2025-03-09 23:59:59"};

// A week of events with runs of repeats (many across midnight), a few
// stamps of odd forms and some outside the scope.
void fill(const std::string& db) {
    init_db(db);
    std::vector<EventRecord> events;
    std::mt19937 rng(5);
    const std::vector<std::string> users = {"alice", "bob", "daemon"};
    const std::vector<std::string> odd = {"2025-03-04 23:59:59.5", "2025-03-05",          "2025-03-05T01:00:00",
                                          "2025-03-02 23:59:59",   "2025-03-10 00:00:00", "2025-03-06 24:00:00"};
    for (int i = 0; i < 3000; ++i) {
        EventRecord e;
        const int day = 3 + i * 7 / 3000;
        const int second = (i * 7 % 3000) * 86400 / 3000;
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2025-03-%02d %02d:%02d:%02d", day, second / 3600, second / 60 % 60,
                      second % 60);
        e.timestamp = i % 97 == 0 ? odd[rng() % odd.size()] : std::string(stamp);
        // Long runs of one sentence, so repeats span the cuts between days.
        const bool logon = (i / 40) % 2 == 0;
        e.event_id = logon ? "4624" : (rng() % 5 == 0 ? "4625" : "4634");
        e.category = "Logon";
        e.source = "Security";
        e.details = "User: " + users[(i / 120) % users.size()];
        events.push_back(e);
    }
    store_pass(db, events, {});
}

std::vector<std::string> texts_of(const Story& story) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < story.size(); ++i) {
        const StoryItem item = story.item(i);
        std::string line = item.date + " " + item.time + " " + item.text + " " + item.color + " " + item.event_id;
        for (const auto id : item.row_ids)
            line += " " + std::to_string(id);
        out.push_back(line);
    }
    return out;
}

// The story of one pass over every row of the scope.
Story one_pass(const std::string& db, StoryOptions options) {
    const auto rows = fetch_events(db, scope_query(SCOPE));
    auto view = [](const std::optional<std::string>& s) { return s ? std::string_view(*s) : std::string_view(); };
    std::vector<StoryRow> views;
    for (const auto& r : rows)
        views.push_back({r.id, r.timestamp, view(r.event_id), view(r.category), view(r.details)});
    return assemble_story(views, std::move(options));
}

StoryOptions options(bool show_system) {
    StoryOptions o;
    o.platform = Platform::Linux;
    o.show_system = show_system;
    o.is_system_account = [](const std::string& user) { return user == "daemon"; };
    o.hidden = {"4634:User bob logged off."};
    auto gap = [](const char* start) { return LedgerEntry{GAP_COLLECTOR_DOWN, "src", start, start, {}, "d", false}; };
    o.gaps = {gap("2025-03-01 10:00:00"), gap("2025-03-04 12:00:00"), gap("2025-03-05 00:00:00"),
              gap("2025-03-09 23:59:59"), gap("2025-03-12 00:00:00")};
    return o;
}

TEST(StoryReader, DaysReadSideBySideGiveTheOnePassStory) {
    TempDir dir;
    const std::string db = dir.str("store.db");
    fill(db);
    for (const bool show_system : {true, false}) {
        const auto expected = texts_of(one_pass(db, options(show_system)));
        ASSERT_GT(expected.size(), 50u);
        for (const std::size_t threads : {std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
            SCOPED_TRACE("threads " + std::to_string(threads) + (show_system ? "" : " system off"));
            std::vector<std::string> first_page;
            std::size_t progress_calls = 0;
            StoryProgress progress;
            progress.first_page = [&](std::vector<StoryItem> page, std::size_t) {
                EXPECT_TRUE(first_page.empty());
                for (const auto& item : page)
                    first_page.push_back(item.date + " " + item.time + " " + item.text + " " + item.color + " " +
                                         item.event_id);
            };
            progress.progress = [&](std::size_t, std::size_t) { ++progress_calls; };
            const ReadStory read = read_story(db, SCOPE, options(show_system), 5, progress, {}, threads);
            const auto got = texts_of(read.story);
            EXPECT_EQ(got, expected);
            EXPECT_EQ(read.rows, fetch_events(db, scope_query(SCOPE)).size());
            // The first page: the story's first five items, without their ids.
            ASSERT_EQ(first_page.size(), 5u);
            for (std::size_t i = 0; i < 5; ++i)
                EXPECT_EQ(got[i].rfind(first_page[i], 0), 0u) << got[i];
            EXPECT_GT(progress_calls, 0u);
        }
    }
}

// A month whose first days hold no event, or only a gap and a few rows: the
// first page still comes while the days after them are read, and it is the
// story's first page, its items joined across the days as the story's are.
TEST(StoryReader, TheFirstPageComesEarlyWhenTheFirstDaysHoldLessThanAPage) {
    TempDir dir;
    const std::string db = dir.str("store.db");
    fill(db);
    for (const char* from : {"2025-02-20 00:00:00", "2025-03-01 00:00:00", "2025-03-02 00:00:00"}) {
        const QueryWindow scope{from, SCOPE.to};
        for (const std::size_t page_items : {std::size_t{3}, std::size_t{12}}) {
            SCOPED_TRACE(std::string(from) + " page of " + std::to_string(page_items));
            std::vector<StoryItem> first_page;
            std::size_t rows_then = 0;
            StoryProgress progress;
            progress.first_page = [&](std::vector<StoryItem> page, std::size_t rows) {
                first_page = std::move(page);
                rows_then = rows;
            };
            const ReadStory read = read_story(db, scope, options(true), page_items, progress, {}, 1);
            ASSERT_EQ(first_page.size(), page_items);
            EXPECT_LT(rows_then, read.rows);  // before the last days were read
            for (std::size_t i = 0; i < page_items; ++i) {
                const StoryItem want = read.story.item(i);
                EXPECT_EQ(first_page[i].date + first_page[i].time + first_page[i].text,
                          want.date + want.time + want.text);
                EXPECT_EQ(first_page[i].count, want.count) << i;
                EXPECT_EQ(first_page[i].row_ids, want.row_ids) << i;
            }
        }
    }
}

TEST(StoryReader, TheSystemRuleIsAskedOncePerUserAcrossTheDays) {
    TempDir dir;
    const std::string db = dir.str("store.db");
    fill(db);
    StoryOptions o = options(false);
    std::map<std::string, int> asked;
    o.is_system_account = [&](const std::string& user) {
        ++asked[user];  // never two at once: the map needs no lock
        return user == "daemon";
    };
    read_story(db, SCOPE, std::move(o), 50, {}, {}, 4);
    EXPECT_EQ(asked, (std::map<std::string, int>{{"alice", 1}, {"bob", 1}, {"daemon", 1}}));
}

TEST(StoryReader, TheDaysTileTheScopeWhateverTheStampsForm) {
    const auto parts = story_day_queries(SCOPE);
    ASSERT_EQ(parts.size(), 7u);
    EXPECT_EQ(parts.front().window.from, SCOPE.from);
    EXPECT_EQ(parts.front().before, "2025-03-04");
    EXPECT_EQ(parts[3].window.from, "2025-03-06");
    EXPECT_EQ(parts[3].before, "2025-03-07");
    EXPECT_EQ(parts.back().window.from, "2025-03-09");
    EXPECT_TRUE(parts.back().before.empty());
    for (const auto& p : parts)
        EXPECT_EQ(p.window.to, SCOPE.to);
    // A scope of one day, and bounds that are not dates: one part.
    EXPECT_EQ(story_day_queries({"2025-03-03 00:00:00", "2025-03-03 23:59:59"}).size(), 1u);
    EXPECT_EQ(story_day_queries({"yesterday", "2025-03-03 23:59:59"}).size(), 1u);
    EXPECT_EQ(story_day_queries({"2025-03-09 00:00:00", "2025-03-03 23:59:59"}).size(), 1u);
    // Across the end of a month and a leap day.
    const auto leap = story_day_queries({"2024-02-28 00:00:00", "2024-03-01 23:59:59"});
    ASSERT_EQ(leap.size(), 3u);
    EXPECT_EQ(leap[1].window.from, "2024-02-29");
    EXPECT_EQ(leap[2].window.from, "2024-03-01");
}

TEST(StoryReader, AStopEndsTheReadAndAMissingStoreFails) {
    TempDir dir;
    const std::string db = dir.str("store.db");
    fill(db);
    std::stop_source stop;
    StoryProgress progress;
    progress.progress = [&](std::size_t, std::size_t) { stop.request_stop(); };
    EXPECT_THROW(read_story(db, SCOPE, options(true), 50, progress, stop.get_token(), 3), QueryCancelled);
    EXPECT_THROW(read_story(dir.str("missing.db"), SCOPE, options(true), 50, {}, {}, 3), DbError);
}

}  // namespace
}  // namespace ombrel
