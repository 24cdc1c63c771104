/*
 * Puts ledger entries into words by their kind. The summary and the colour class rest on is_gap
 * and loses_events, while the story sentence picks its wording by comparing the kind itself, with
 * span and count_text supplying the times and amounts.
 */
#include "core/coverage_view.h"

namespace ombrel {

namespace {

// "HH:MM" when both times share a day, the whole stamps otherwise.
std::pair<std::string, std::string> span(const LedgerEntry& e) {
    // The first 10 characters are the day and the 5 from position 11 the time, so "2024-03-05
    // 02:10:00" gives "02:10". The length test must come first: substr throws on a stamp shorter
    // than 11 characters.
    const bool same_day = e.start.size() >= 16 && e.end.size() >= 16 && e.start.compare(0, 10, e.end, 0, 10) == 0;
    if (same_day)
        return {e.start.substr(11, 5), e.end.substr(11, 5)};
    return {e.start, e.end};
}

// Without a count the text is "some messages"; 1 gives "1 message", and 0 takes the plural.
std::string count_text(const LedgerEntry& e, const char* one, const char* many) {
    if (!e.count)
        return std::string("some ") + many;
    return std::to_string(*e.count) + " " + (*e.count == 1 ? one : many);
}

}  // namespace

std::string coverage_summary(const std::vector<LedgerEntry>& entries) {
    std::size_t gaps = 0;
    std::size_t lost = 0;
    for (const auto& e : entries) {
        gaps += is_gap(e.kind);
        lost += loses_events(e.kind);
    }
    return "Coverage: " + std::to_string(gaps) + (gaps == 1 ? " gap" : " gaps") + " (" + std::to_string(lost) +
           " with lost events)";
}

const char* gap_class(const LedgerEntry& e) {
    // Must be tested first, as an entry that is no gap would otherwise end up as "warn".
    if (!is_gap(e.kind))
        return "pass";
    return loses_events(e.kind) ? "fail" : "warn";
}

std::string gap_story_sentence(const LedgerEntry& e) {
    const auto [from, to] = span(e);
    if (e.kind == GAP_COLLECTOR_DOWN)
        return "The collector was not running from " + from + " to " + to + ".";
    if (e.kind == GAP_KERNEL_LOST)
        return "The kernel dropped " + count_text(e, "audit record", "audit records") + ".";
    if (e.kind == GAP_JOURNAL_SUPPRESSED)
        return "The journal suppressed " + count_text(e, "message", "messages") + ".";
    if (e.kind == GAP_EVENT_LOG_DROPPED)
        return "The event log dropped " + count_text(e, "event", "events") + " of " + e.source + ".";
    if (e.kind == GAP_FOREIGN_CLEAR)
        return "The log " + e.source + " was cleared outside a rotation.";
    if (e.kind == GAP_CLOCK_CHANGED)
        return "The clock changed at " + from + ".";
    if (e.kind == GAP_SOURCE_UNREADABLE)
        return e.source + " could not be read from " + from + " to " + to + ".";
    if (e.kind == GAP_LINES_NOT_UNDERSTOOD)
        return count_text(e, "line", "lines") + " of " + e.source + " were not understood.";
    // A kind without a sentence above ends here too, so a new gap kind needs its own branch to
    // show up in the story.
    return {};
}

}  // namespace ombrel
