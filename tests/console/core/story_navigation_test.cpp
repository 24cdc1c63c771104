// The story's navigation aids, pure: the days with their counts, the page of
// an item, find going round, the kind and user filter of the rows, and the
// line about hidden signatures.
#include "core/story_navigation.h"

#include <gtest/gtest.h>

namespace ombrel {
namespace {

StoryRow row(std::int64_t id, std::string_view ts, std::string_view event_id, std::string_view details) {
    return {id, ts, event_id, "", details};
}

TEST(StoryNavigation, DaysCountTheirItemsAndMergedEvents) {
    const std::vector<StoryRow> rows = {
        row(1, "2025-03-03 09:00:00", "4624", "User: alice"), row(2, "2025-03-03 09:01:00", "4624", "User: alice"),
        row(3, "2025-03-03 09:02:00", "4647", "User: alice"), row(4, "2025-03-04 08:00:00", "4624", "User: bob"),
        row(5, "2025-03-06 08:00:00", "4624", "User: bob"),
    };
    StoryOptions options;
    options.platform = Platform::Linux;
    const Story story = assemble_story(rows, options);
    const std::vector<StoryDay> days = story_days(story);
    ASSERT_EQ(days.size(), 3u);
    EXPECT_EQ(days[0].date, "Monday, March 03, 2025");
    EXPECT_EQ(days[0].first_item, 0u);
    EXPECT_EQ(days[0].items, 2u);   // the two logons merged, the logoff
    EXPECT_EQ(days[0].events, 3u);  // merged ones counted
    EXPECT_EQ(days[1].first_item, 2u);
    EXPECT_EQ(days[2].date, "Thursday, March 06, 2025");
    EXPECT_EQ(days[2].first_item, 3u);
    EXPECT_TRUE(story_days(Story{}).empty());
}

TEST(StoryNavigation, PageOfAnItem) {
    for (const auto& [item, page] :
         std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {49, 1}, {50, 2}, {120, 3}})
        EXPECT_EQ(story_page_of(item, 50), page) << item;
}

TEST(StoryNavigation, FindGoesRoundWithoutRegardToCase) {
    std::vector<std::string> users = {"alice", "bob", "ALICIA", "carol"};
    // The rows view these texts: they live as long as the rows.
    std::vector<std::string> details, stamps;
    for (std::size_t i = 0; i < users.size(); ++i) {
        details.push_back("User: " + users[i]);
        stamps.push_back("2025-03-03 09:0" + std::to_string(i) + ":00");
    }
    std::vector<StoryRow> rows;
    for (std::size_t i = 0; i < users.size(); ++i)
        rows.push_back(row(static_cast<std::int64_t>(i + 1), stamps[i], "4624", details[i]));
    StoryOptions options;
    options.platform = Platform::Linux;
    const Story story = assemble_story(rows, options);
    ASSERT_EQ(story.size(), 4u);
    struct Case {
        std::string text;
        std::size_t from;
        bool forward;
        std::optional<std::size_t> expected;
    };
    for (const Case& c : std::vector<Case>{
             {"alic", 3, true, 0},   // from the end round to the start
             {"alic", 0, true, 2},   // the next one, case aside
             {"alic", 2, true, 0},   // round again
             {"ALIC", 2, false, 0},  // backward
             {"alic", 0, false, 2},  // backward round the start
             {"bob", 1, true, 1},    // the only match is found from itself
             {"dave", 0, true, std::nullopt},
             {"", 0, true, std::nullopt},
         })
        EXPECT_EQ(find_story_item(story, c.text, c.from, c.forward), c.expected) << c.text << " from " << c.from;
    EXPECT_EQ(find_story_item(Story{}, "alice", 0, true), std::nullopt);
}

TEST(StoryNavigation, TheRowFilterKeepsOneKindAndOneUser) {
    const StoryRow alice_in = row(1, "2025-03-03 09:00:00", "4624", "User: alice");
    const StoryRow bob_failed = row(2, "2025-03-03 09:00:00", "4625", "User: bob");
    const StoryRow alice_out = row(3, "2025-03-03 09:00:00", "4647", "User: alice");
    struct Case {
        StoryRowFilter filter;
        std::vector<bool> kept;  // alice_in, bob_failed, alice_out
    };
    for (const Case& c : std::vector<Case>{
             {{}, {true, true, true}},
             {{StoryIcon::fail, ""}, {false, true, false}},
             {{std::nullopt, "Alice"}, {true, false, true}},
             {{StoryIcon::login, "alice"}, {true, false, false}},
             {{StoryIcon::fail, "alice"}, {false, false, false}},
         }) {
        EXPECT_EQ(c.filter.active(), c.filter.kind.has_value() || !c.filter.user.empty());
        EXPECT_EQ((std::vector<bool>{c.filter.keeps(alice_in), c.filter.keeps(bob_failed), c.filter.keeps(alice_out)}),
                  c.kept);
    }
    EXPECT_EQ(story_kinds().size(), 19u);  // every icon of the story has a kind
}

TEST(StoryNavigation, TheHiddenLine) {
    struct Case {
        std::unordered_set<std::string> hidden;
        std::string line;
    };
    for (const Case& c : std::vector<Case>{
             {{}, ""},
             {{"4624:User alice logged in."}, "1 kind of events is hidden."},
             {{"4625:Failed logon for bob."}, "1 kind of events is hidden. It is failed logons (4625)."},
             {{"4624:a", "4647:b"}, "2 kinds of events are hidden."},
             {{"4624:a", "4625:b", "4647:c"}, "3 kinds of events are hidden. Failed logons (4625) are among them."},
             {{"4625:a", "4625:b"}, "2 kinds of events are hidden. All of them are failed logons (4625)."},
             {{"46250:a", "x4625:b"}, "2 kinds of events are hidden."},  // other ids that hold the digits
         })
        EXPECT_EQ(hidden_line(summarise_hidden(c.hidden)), c.line);
}

}  // namespace
}  // namespace ombrel
