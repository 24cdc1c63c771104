/*
 * Reduces a day's ledger entries to one status and one sentence, ranking lost events above gaps in
 * observation.
 */
#include "log_continuity.h"

#include "check_names.h"

namespace ombrel {

std::string gap_sentence(const LedgerEntry& e) {
    if (e.kind == GAP_COLLECTOR_DOWN)
        return e.kind + " from " + e.start + " to " + e.end + ".";
    if (e.kind == GAP_SOURCE_UNREADABLE)
        return e.kind + ": " + e.source + " from " + e.start + " to " + e.end + ".";
    // Reached only by kinds not handled above; an entry without a count falls through to the form
    // naming its source and time.
    if (e.count)
        return e.kind + ": " + std::to_string(*e.count) + " since " + e.start + ".";
    return e.kind + ": " + e.source + " at " + e.start + ".";
}

ContinuityVerdict continuity_verdict(const std::vector<LedgerEntry>& last_day) {
    const LedgerEntry* newest_loss = nullptr;
    const LedgerEntry* newest_gap = nullptr;
    // Oldest first, so the last one seen is the newest.
    for (const auto& e : last_day) {
        if (!is_gap(e.kind))
            continue;
        newest_gap = &e;
        if (loses_events(e.kind))
            newest_loss = &e;
    }
    // Losses are tested first: a loss at 08:00 still gives FAIL when an unreadable source follows
    // at 09:00.
    if (newest_loss)
        return {STATUS_FAIL, gap_sentence(*newest_loss)};
    if (newest_gap)
        return {STATUS_WARNING, gap_sentence(*newest_gap)};
    return {STATUS_PASS, "No gaps in the last 24 hours."};
}

}  // namespace ombrel
