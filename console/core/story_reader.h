// The storyline of a scope read from the store: the scope cut at its day
// boundaries, the days read and assembled on a few threads (each day its own
// reader and assembler, the first day first), and the days' stories joined in
// order, so a month takes about the time of its longest share. The result is
// the story a single pass over the whole scope gives.
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/event_query.h"
#include "core/storyline.h"

namespace ombrel {

// The scope's parts: each part's query starts at its bound and stops before
// the next one's. One part when the scope's bounds are not dates.
std::vector<EventQuery> story_day_queries(const QueryWindow& window);

struct StoryProgress {
    // Once, as soon as the first page_items items are final (the days read
    // from the first on hold more than that, however many of the first days
    // are empty); maybe never for a small scope. Any thread.
    std::function<void(std::vector<StoryItem> first_page, std::size_t rows)> first_page;
    // The rows read so far and the items of the parts done, now and then. Any thread.
    std::function<void(std::size_t rows, std::size_t items)> progress;
};

struct ReadStory {
    Story story;
    std::size_t rows = 0;  // rows read
};

// Reads and assembles the scope's story with the options (gaps, hidden
// signatures, the system filter); threads: how many days at once (0:
// reading_threads(), the CPUs but the window's one, two to eight). The system-account rule is asked once per user,
// one call at a time. Throws DbError or QueryCancelled.
ReadStory read_story(const std::string& db_path, const QueryWindow& window, StoryOptions options,
                     std::size_t page_items, const StoryProgress& progress, std::stop_token stop,
                     std::size_t threads = 0);

}  // namespace ombrel
