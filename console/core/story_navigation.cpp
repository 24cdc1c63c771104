/*
 * Works out a story's days, pages and search hits from item indexes, tests single rows against the
 * auditor's filter and words the line about hidden signatures. summarise_hidden makes the counts
 * that hidden_line puts into words.
 */
#include "core/story_navigation.h"

#include "core/unicode_text.h"

namespace ombrel {

namespace {

constexpr std::string_view FAILED_LOGON_ID = "4625";

}  // namespace

std::vector<StoryDay> story_days(const Story& story) {
    std::vector<StoryDay> days;
    // Equal date texts share one index in the story: the days are told
    // apart without building an item each.
    for (std::size_t i = 0; i < story.size(); ++i) {
        // A new day starts with zero counts because the lines below count its first item as well.
        if (days.empty() || !story.same_date(days.back().first_item, i))
            days.push_back({std::string(story.date(i)), i, 0, 0});
        ++days.back().items;
        days.back().events += story.count(i);
    }
    return days;
}

// Items count from 0, pages from 1: with 50 to a page, item 49 is on page 1 and item 50 on page 2.
// per_page must not be 0.
std::size_t story_page_of(std::size_t item, std::size_t per_page) { return item / per_page + 1; }

std::optional<std::size_t> find_story_item(const Story& story, std::string_view text, std::size_t from, bool forward) {
    const std::size_t n = story.size();
    if (n == 0 || text.empty())
        return std::nullopt;
    const std::string needle = lower_utf8(text);
    // A from past the end is placed so that the first step lands on item 0 going forward and on
    // the last item going backward: with 5 items, 4 steps on to 0, and 0 steps back to 4.
    const std::size_t start = from < n ? from : (forward ? n - 1 : 0);
    for (std::size_t step = 1; step <= n; ++step) {
        // Adding n first keeps the unsigned index from going below 0.
        const std::size_t i = forward ? (start + step) % n : (start + n - step % n) % n;
        if (lower_utf8(story.text(i)).find(needle) != std::string::npos)
            return i;
    }
    return std::nullopt;
}

const std::vector<StoryKind>& story_kinds() {
    static const std::vector<StoryKind> kinds = {
        {StoryIcon::login, "Logons"},       {StoryIcon::fail, "Failed logons"}, {StoryIcon::logoff, "Logoffs"},
        {StoryIcon::lock, "Locks"},         {StoryIcon::unlock, "Unlocks"},     {StoryIcon::connect, "Connections"},
        {StoryIcon::time, "Clock changes"}, {StoryIcon::system, "System"},      {StoryIcon::power, "Power"},
        {StoryIcon::sleep, "Sleep"},        {StoryIcon::wake, "Wake"},          {StoryIcon::user, "User accounts"},
        {StoryIcon::alert, "Alerts"},       {StoryIcon::warn, "Warnings"},      {StoryIcon::file, "File access"},
        {StoryIcon::print, "Printing"},     {StoryIcon::clean, "Log clears"},   {StoryIcon::usb, "Removable media"},
        {StoryIcon::note, "Other events"},
    };
    return kinds;
}

bool StoryRowFilter::keeps(const StoryRow& row) const {
    if (!active())
        return true;
    const StoryFields fields(row.details);
    const StoryFacts facts = story_facts(row, fields);
    // The user is compared first; the sentence is built only for rows that pass, and only when a
    // kind is asked for.
    if (!user.empty() && lower_utf8(facts.user) != lower_utf8(user))
        return false;
    if (kind && story_sentence(row, fields, facts).icon != *kind)
        return false;
    return true;
}

HiddenSummary summarise_hidden(const std::unordered_set<std::string>& hidden) {
    HiddenSummary summary;
    summary.kinds = hidden.size();
    for (const auto& signature : hidden) {
        // The event id is the whole text before the first colon: 4625:x counts, 46250:x does not,
        // and a signature without a colon adds to kinds only.
        const auto colon = signature.find(':');
        if (colon != std::string::npos && std::string_view(signature).substr(0, colon) == FAILED_LOGON_ID)
            ++summary.failed_logon_kinds;
    }
    return summary;
}

std::string hidden_line(const HiddenSummary& summary) {
    if (summary.kinds == 0)
        return {};
    std::string line = summary.kinds == 1 ? "1 kind of events is hidden."
                                          : std::to_string(summary.kinds) + " kinds of events are hidden.";
    // kinds is above 0 here, so equal counts mean that every hidden kind is failed logons.
    if (summary.failed_logon_kinds == summary.kinds)
        line += summary.kinds == 1 ? " It is failed logons (4625)." : " All of them are failed logons (4625).";
    else if (summary.failed_logon_kinds > 0)
        line += " Failed logons (4625) are among them.";
    return line;
}

}  // namespace ombrel
