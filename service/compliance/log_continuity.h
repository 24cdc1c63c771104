// The verdict of "System Integrity: Log Continuity" from the coverage
// ledger of the last 24 hours: PASS without gaps, WARNING when events were
// only unseen for a while (the collector down, the clock changed, a source
// unreadable), FAIL when events were lost. The details name the newest gap
// of the kind that decided.
#pragma once

#include <string>
#include <vector>

#include "coverage_ledger.h"

namespace ombrel {

struct ContinuityVerdict {
    const char* status;
    std::string details;
};

ContinuityVerdict continuity_verdict(const std::vector<LedgerEntry>& last_day);

// The sentence that names one gap ("Collector not running from <a> to <b>.").
std::string gap_sentence(const LedgerEntry& entry);

}  // namespace ombrel
