// Finding one's way through a long story: the scope's days with their counts
// and where each begins, a find over the sentences, the filter by kind and
// by user that the assembly applies to the rows, and the line that says how
// much the hidden signatures take away. Pure code over the assembled story.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/storyline.h"

namespace ombrel {

// One day of the story: its heading text, its first item, how many items
// and how many events (merged ones counted) it holds.
struct StoryDay {
    std::string date;
    std::size_t first_item = 0;
    std::size_t items = 0;
    std::size_t events = 0;
};

// The days in story order; consecutive items of one date form one day.
std::vector<StoryDay> story_days(const Story& story);

// The page (from 1) that holds an item, per_page items to a page.
std::size_t story_page_of(std::size_t item, std::size_t per_page);

// The next item after `from` (the previous one before it when backward)
// whose sentence holds the text, without regard to case, going round the
// end; `from` itself is found last. nullopt when none holds it or the text
// is empty.
std::optional<std::size_t> find_story_item(const Story& story, std::string_view text, std::size_t from, bool forward);

// The kinds of the filter: each icon with its name.
struct StoryKind {
    StoryIcon icon;
    const char* name;
};
const std::vector<StoryKind>& story_kinds();

// The rows the auditor asked to see: one kind (the sentence's icon) and one
// user (the story's user, without regard to case); both empty keep all.
struct StoryRowFilter {
    std::optional<StoryIcon> kind;
    std::string user;
    bool active() const { return kind.has_value() || !user.empty(); }
    bool keeps(const StoryRow& row) const;
};

// What the hidden signatures take away: how many there are, and how many
// of them hide failed logons (event 4625).
struct HiddenSummary {
    std::size_t kinds = 0;
    std::size_t failed_logon_kinds = 0;
};
HiddenSummary summarise_hidden(const std::unordered_set<std::string>& hidden);
// "N kinds of events are hidden." ("1 kind of events is hidden."), naming the
// failed logons among them; empty when nothing is hidden.
std::string hidden_line(const HiddenSummary& summary);

}  // namespace ombrel
