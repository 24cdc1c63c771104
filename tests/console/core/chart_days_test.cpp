// Where a chart column lies in the story: the first item of a day (or hour),
// the next day's first item for an empty day, the last item past the end,
// items of days the chart does not know, and an empty story.
#include "core/chart_days.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace ombrel {
namespace {

LocalDateTime local(int y, unsigned m, unsigned d, int h = 0) {
    return at_time(Date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)}, h, 0, 0);
}

// A story of logons of distinct users at the given stamps (no two merge).
Story story_of(const std::vector<std::string>& stamps) {
    StoryAssembler assembler{StoryOptions{}};
    std::vector<std::string> details;
    details.reserve(stamps.size());
    for (std::size_t i = 0; i < stamps.size(); ++i)
        details.push_back("User: user" + std::to_string(i));
    for (std::size_t i = 0; i < stamps.size(); ++i)
        assembler.add(StoryRow{static_cast<std::int64_t>(i + 1), stamps[i], "4624", "Logon Success", details[i]});
    return assembler.take_story();
}

ActivityChart chart_of(const DateRange& range) {
    ActivityChart chart;
    chart.buckets = activity_buckets(range);
    chart.hourly = counts_by_hour(range);
    return chart;
}

TEST(ChartDays, FirstItemOfEachDayColumn) {
    // Mon 2025-03-03 .. Sun 03-09: two items on Monday, none on Tuesday,
    // three on Wednesday, one on Sunday.
    const Story story = story_of({"2025-03-03 08:00:00", "2025-03-03 23:59:59", "2025-03-05 00:00:00",
                                  "2025-03-05 10:00:00", "2025-03-05 11:00:00", "2025-03-09 12:00:00"});
    const ActivityChart chart = chart_of({local(2025, 3, 3), local(2025, 3, 9, 23)});
    ASSERT_EQ(chart.buckets.size(), 7u);
    struct Case {
        std::size_t bucket;
        std::size_t item;
    };
    for (const Case c : {Case{0, 0}, Case{1, 2}, Case{2, 2}, Case{3, 5}, Case{5, 5}, Case{6, 5}}) {
        const auto found = first_story_item_of(story, chart, c.bucket);
        ASSERT_TRUE(found.has_value()) << c.bucket;
        EXPECT_EQ(*found, c.item) << "bucket " << c.bucket;
    }
    EXPECT_FALSE(first_story_item_of(story, chart, 7).has_value());
}

TEST(ChartDays, PastTheLastItemGivesTheLastItem) {
    const Story story = story_of({"2025-03-03 08:00:00", "2025-03-04 08:00:00"});
    const ActivityChart chart = chart_of({local(2025, 3, 3), local(2025, 3, 9, 23)});
    EXPECT_EQ(first_story_item_of(story, chart, 6), std::optional<std::size_t>(1));
}

TEST(ChartDays, HourColumnsOfATwoDayScope) {
    const Story story = story_of({"2025-03-03 00:00:00", "2025-03-03 09:15:00", "2025-03-03 09:45:00",
                                  "2025-03-03 23:59:59", "2025-03-04 00:30:00", "2025-03-04 13:00:00"});
    const ActivityChart chart = chart_of({local(2025, 3, 3), local(2025, 3, 4, 23)});
    ASSERT_TRUE(chart.hourly);
    ASSERT_EQ(chart.buckets.size(), 48u);
    struct Case {
        std::size_t bucket;
        std::size_t item;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{9, 1}, Case{10, 3}, Case{23, 3}, Case{24, 4}, Case{25, 5},
                         Case{37, 5}, Case{47, 5}}) {
        const auto found = first_story_item_of(story, chart, c.bucket);
        ASSERT_TRUE(found.has_value()) << c.bucket;
        EXPECT_EQ(*found, c.item) << "bucket " << c.bucket;
    }
}

TEST(ChartDays, ItemsOfUnknownDaysSortFirstAndAnEmptyStoryHasNone) {
    // A stamp that does not parse keeps its raw text as its date.
    const Story story = story_of({"not a stamp", "2025-03-04 08:00:00"});
    const ActivityChart chart = chart_of({local(2025, 3, 3), local(2025, 3, 9, 23)});
    EXPECT_EQ(first_story_item_of(story, chart, 0), std::optional<std::size_t>(1));
    EXPECT_EQ(first_story_item_of(story, chart, 1), std::optional<std::size_t>(1));
    EXPECT_FALSE(first_story_item_of(Story{}, chart, 0).has_value());
    EXPECT_FALSE(first_story_item_of(story, ActivityChart{}, 0).has_value());
}

}  // namespace
}  // namespace ombrel
