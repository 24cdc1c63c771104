// The messages in which the kernel, the journal or the syslog daemon say that
// they dropped records: audit backlog overflows, journald's "Suppressed N
// messages" and "Missed N kernel messages", rsyslog's rate-limit losses. A
// pure reading of one line, and a tally that turns a pass's notices into
// ledger entries.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coverage_ledger.h"
#include "platform/clock.h"

namespace ombrel {

struct LossNotice {
    const char* kind;                   // GAP_KERNEL_LOST or GAP_JOURNAL_SUPPRESSED
    std::optional<std::int64_t> count;  // the number the message gives, if any
    std::string message;                // the message from its reporter on
};

// The notice a system-log line carries, if any.
std::optional<LossNotice> read_loss_notice(std::string_view line);

// A pass's notices, one ledger entry per kind: from the first to the last
// notice, the counts summed (a notice without a number counts as one).
class LossTally {
public:
    void add(const LossNotice& notice, TimePoint when);
    bool empty() const { return kinds_.empty(); }
    std::vector<LedgerEntry> entries(const std::string& source) const;

private:
    struct Tally {
        TimePoint first;
        TimePoint last;
        std::int64_t count = 0;
        std::int64_t notices = 0;
        std::string first_message;
    };
    std::map<std::string, Tally> kinds_;
};

}  // namespace ombrel
