#include "core/chart_days.h"

#include <map>
#include <string>

namespace ombrel {

namespace {

// The place of an item among the buckets, by the story's own date text and
// "%H:%M": the bucket's index + 1. An item whose date the chart does not know
// (a stamp that did not parse) is 0, before every bucket: it belongs to none.
class BucketOrder {
public:
    explicit BucketOrder(const ActivityChart& chart) : hourly_(chart.hourly) {
        for (std::size_t i = 0; i < chart.buckets.size(); ++i)
            if (const auto stamp = parse_story_stamp(chart.buckets[i].window.from))
                first_of_day_.emplace(stamp->date, i);  // keeps the day's first bucket
    }
    std::size_t of(const StoryItem& item) const {
        const auto it = first_of_day_.find(item.date);
        if (it == first_of_day_.end())
            return 0;
        if (!hourly_ || item.time.size() < 2)
            return it->second + 1;
        const int hour = (item.time[0] - '0') * 10 + (item.time[1] - '0');
        return it->second + 1 + static_cast<std::size_t>(hour < 0 || hour > 23 ? 0 : hour);
    }

private:
    bool hourly_;
    std::map<std::string, std::size_t> first_of_day_;
};

}  // namespace

std::optional<std::size_t> first_story_item_of(const Story& story, const ActivityChart& chart, std::size_t bucket) {
    if (story.empty() || bucket >= chart.buckets.size())
        return std::nullopt;
    const BucketOrder order(chart);
    std::size_t low = 0;
    std::size_t high = story.size();
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (order.of(story.item(mid)) < bucket + 1)
            low = mid + 1;
        else
            high = mid;
    }
    return low < story.size() ? low : story.size() - 1;
}

}  // namespace ombrel
