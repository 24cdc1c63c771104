// The collector's watch over its own coverage. At start it records the time
// it was not running (since the last completed cycle, told apart as a clean
// stop or not) and a clock that is now earlier than that cycle; after every
// cycle it compares the wall clock with the monotonic clock and reads the
// kernel audit subsystem's lost counter. Each finding is a ledger entry.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "coverage_ledger.h"
#include "service_steps.h"

namespace ombrel {

inline constexpr const char* LAST_CYCLE_KEY = "collector_last_cycle";
inline constexpr const char* RUN_STATE_KEY = "collector_run_state";
inline constexpr const char* LOST_COUNTER_KEY = "audit_lost_counter";
inline constexpr const char* LOST_COUNTER_SOURCE = "Kernel audit lost counter";
inline constexpr const char* COLLECTOR_SOURCE = "ombrel_svc";
inline constexpr const char* CLOCK_SOURCE = "System clock";

// The wall clock may drift this far against the monotonic clock between two
// cycles before it counts as changed.
inline constexpr std::chrono::seconds CLOCK_TOLERANCE{2};

// The value of the "lost" line of `auditctl -s`; nothing when there is none.
std::optional<std::int64_t> parse_lost_counter(std::string_view status_output);

class CoverageWatch final : public CoverageStep {
public:
    using Monotonic = std::function<std::chrono::steady_clock::duration()>;

    CoverageWatch(const StepContext& context, Monotonic monotonic = default_monotonic());

    void service_started() override;
    void cycle_done() override;
    void service_stopping() override;

    static Monotonic default_monotonic();

private:
    void check_clock(TimePoint now, LedgerWrite& ledger);
    void check_lost_counter(TimePoint now, LedgerWrite& ledger, std::vector<StateEntry>& state);
    void store(const std::vector<StateEntry>& state, const LedgerWrite& ledger);

    ServiceConfig config_;
    std::shared_ptr<CommandRunner> runner_;
    std::shared_ptr<Clock> clock_;
    Platform platform_;
    Monotonic monotonic_;
    // The previous cycle's two clocks.
    std::optional<std::pair<TimePoint, std::chrono::steady_clock::duration>> previous_;
    // Whether the counter's "Source unreadable" row may be open.
    bool counter_unreadable_ = true;
};

}  // namespace ombrel
