// How the console and the report read the coverage ledger: the summary line,
// the colour class of an entry and the storyline's sentence for a gap.
#pragma once

#include <string>
#include <vector>

#include "coverage_ledger.h"

namespace ombrel {

// The section that lists the ledger in the report, and its sentence for a
// scope without gaps.
inline constexpr const char* COVERAGE_HEADING = "Coverage";
inline constexpr const char* NO_GAPS_SENTENCE = "No gaps were recorded in this scope.";

// "Coverage: 3 gaps (1 with lost events)"; the clears of our own rotation
// are no gaps.
std::string coverage_summary(const std::vector<LedgerEntry>& entries);

// "fail" for a gap with lost events, "warn" for the other gaps, "pass" for
// the clears of our own rotation.
const char* gap_class(const LedgerEntry& entry);

// The storyline's sentence for a gap ("The collector was not running from
// 02:10 to 06:45.", "The kernel dropped 25 audit records."); empty for an
// entry that is no gap.
std::string gap_story_sentence(const LedgerEntry& entry);

}  // namespace ombrel
