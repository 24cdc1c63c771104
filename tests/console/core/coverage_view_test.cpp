/*
 * Pins the wording the coverage view gives to gaps in the audit record: a story sentence for one
 * gap, a summary line for a list, and a pass, warn or fail class. Ledger entries come from one
 * small builder; the first test walks a table of entry and sentence pairs, the second checks one
 * list against both summary and class. The tests share no state, so their order does not matter.
 */
#include "core/coverage_view.h"

#include <gtest/gtest.h>

namespace ombrel {
namespace {

LedgerEntry gap(const char* kind, std::string start, std::string end, std::optional<std::int64_t> count = {},
                std::string source = "Security") {
    return LedgerEntry{kind, std::move(source), std::move(start), std::move(end), count, "d", false};
}

TEST(CoverageView, OneSentencePerGapInTheStoryline) {
    // A gap within one day shows hours and minutes, while one across midnight shows both full
    // stamps. Seconds are dropped, so 10:00:00 to 10:00:10 reads "from 10:00 to 10:00". A rotation
    // clear yields an empty sentence.
    const std::pair<LedgerEntry, std::string> cases[] = {
        {gap(GAP_COLLECTOR_DOWN, "2026-12-14 02:10:00", "2026-12-14 06:45:00"),
         "The collector was not running from 02:10 to 06:45."},
        {gap(GAP_COLLECTOR_DOWN, "2026-12-13 22:00:00", "2026-12-14 06:45:00"),
         "The collector was not running from 2026-12-13 22:00:00 to 2026-12-14 06:45:00."},
        {gap(GAP_KERNEL_LOST, "2026-12-14 10:00:00", "2026-12-14 10:00:05", 25),
         "The kernel dropped 25 audit records."},
        {gap(GAP_KERNEL_LOST, "2026-12-14 10:00:00", "2026-12-14 10:00:05", 1), "The kernel dropped 1 audit record."},
        {gap(GAP_JOURNAL_SUPPRESSED, "2026-12-14 10:00:00", "2026-12-14 10:00:00", 120),
         "The journal suppressed 120 messages."},
        {gap(GAP_EVENT_LOG_DROPPED, "2026-12-14 10:00:00", "2026-12-14 10:00:00"),
         "The event log dropped some events of Security."},
        {gap(GAP_FOREIGN_CLEAR, "2026-12-14 10:00:00", "2026-12-14 10:00:00"),
         "The log Security was cleared outside a rotation."},
        {gap(GAP_CLOCK_CHANGED, "2026-12-14 10:00:00", "2026-12-14 10:00:00"), "The clock changed at 10:00."},
        {gap(GAP_SOURCE_UNREADABLE, "2026-12-14 10:00:00", "2026-12-14 10:00:10", {}, "audit.log"),
         "audit.log could not be read from 10:00 to 10:00."},
        {gap(GAP_LINES_NOT_UNDERSTOOD, "2026-12-14 10:00:00", "2026-12-14 11:00:00", 3, "audit.log"),
         "3 lines of audit.log were not understood."},
        {gap(GAP_ROTATION_CLEAR, "2026-12-14 10:00:00", "2026-12-14 10:00:00"), ""},
    };
    for (const auto& [entry, sentence] : cases)
        EXPECT_EQ(gap_story_sentence(entry), sentence) << entry.kind;
}

TEST(CoverageView, SummaryCountsGapsAndLossesAndClassesFollow) {
    // Plain letters do for the times, since the results below do not depend on them. The rotation
    // clear is not counted as a gap, which leaves 3 of the 4 entries, and of those just the kernel
    // loss counts as lost events.
    const std::vector<LedgerEntry> entries = {gap(GAP_COLLECTOR_DOWN, "a", "b"), gap(GAP_ROTATION_CLEAR, "a", "b"),
                                              gap(GAP_KERNEL_LOST, "a", "b", 2), gap(GAP_CLOCK_CHANGED, "a", "b")};
    EXPECT_EQ(coverage_summary(entries), "Coverage: 3 gaps (1 with lost events)");
    EXPECT_EQ(coverage_summary({entries[0]}), "Coverage: 1 gap (0 with lost events)");
    EXPECT_EQ(coverage_summary({}), "Coverage: 0 gaps (0 with lost events)");
    EXPECT_STREQ(gap_class(entries[0]), "warn");
    EXPECT_STREQ(gap_class(entries[1]), "pass");
    EXPECT_STREQ(gap_class(entries[2]), "fail");
}

}  // namespace
}  // namespace ombrel
