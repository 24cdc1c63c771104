// Where a column of the activity chart lies in the storyline: the first story
// item of that day (or hour), found by halving, since the story runs oldest
// first. Pure: the Storyline page turns to the page that holds it.
#pragma once

#include <cstddef>
#include <optional>

#include "core/activity_chart.h"
#include "core/storyline.h"

namespace ombrel {

// The index of the first item at or after the bucket's start; the last item
// when every item is older; nullopt for an empty story or a bucket outside the chart.
std::optional<std::size_t> first_story_item_of(const Story& story, const ActivityChart& chart, std::size_t bucket);

}  // namespace ombrel
