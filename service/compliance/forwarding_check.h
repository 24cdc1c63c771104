// The "Forwarding" check: how far the forwarder's acknowledged cursor is
// behind the store, in events and in time, read from the forwarder's own
// files (never written). A destination unreachable for longer than its
// stall_after also makes a "Forwarding stalled" ledger entry, open while it lasts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "check_names.h"
#include "coverage_ledger.h"
#include "platform/clock.h"

namespace ombrel {

struct ForwardingInputs {
    std::string destination;
    std::int64_t stored = 0;     // the store's last seq
    std::int64_t forwarded = 0;  // the forwarder's acknowledged cursor
    std::string oldest_waiting;  // local time of the first event not yet forwarded
    std::string down_since;      // empty while the destination answers
    int stall_seconds = 300;
    std::int64_t dead_letters = 0;  // records the receiver could not be sent
};

struct ForwardingVerdict {
    const char* status;
    std::string details;
    std::optional<LedgerEntry> stalled;  // the ongoing ledger entry, while stalled
};

// Events waiting longer than this turn the check into a WARNING.
inline constexpr int FORWARDING_LAG_WARNING_SECONDS = 60;

ForwardingVerdict forwarding_verdict(const ForwardingInputs& in, TimePoint now);

// nullopt when forwarding is not set up (no settings file). A settings file
// the forwarder would refuse throws with its message.
std::optional<ForwardingInputs> read_forwarding_inputs(const std::string& db_path, const std::string& settings_path,
                                                       const std::string& state_dir);

}  // namespace ombrel
