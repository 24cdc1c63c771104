/*
 * Records the times in which events may have been missed: the collector not running, the wall
 * clock jumping, or the kernel dropping audit events. service_started must come first, because it
 * reads the marks of the previous run before overwriting them and sets the reference for the clock
 * comparison. cycle_done then compares both clocks, reads the lost counter on platforms other than
 * Windows, and renews the time of the last cycle. service_stopping leaves the mark that lets the
 * next start tell a clean stop from a sudden end. Findings and state values are gathered first and
 * handed together to store.
 */
#include "coverage_watch.h"

#include <charconv>
#include <cmath>
#include <sstream>

#include "logging.h"
#include "time_format.h"

namespace ombrel {

namespace {

// Returns nullopt for an empty or unreadable text, so a damaged state value is treated like a
// missing one. from_chars does not depend on the locale, unlike strtod.
std::optional<double> read_number(std::string_view text) {
    double value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || r.ec != std::errc())
        return std::nullopt;
    return value;
}

std::string seconds_text(double seconds) { return std::to_string(static_cast<long long>(std::llround(seconds))); }

// The counter's state: "<value> <epoch seconds of the read>".
std::string counter_state(std::int64_t value, TimePoint when) {
    return std::to_string(value) + " " + std::to_string(epoch_seconds(when));
}

// For an event at one moment: start and end are the same stamp, there is no count, and the entry
// is not open.
LedgerEntry single(const char* kind, const char* source, TimePoint t, std::string detail) {
    const std::string stamp = format_local_datetime(t);
    return LedgerEntry{kind, source, stamp, stamp, std::nullopt, std::move(detail), false};
}

}  // namespace

std::optional<std::int64_t> parse_lost_counter(std::string_view output) {
    std::istringstream in{std::string(output)};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        std::string value;
        // The first word must be exactly "lost", so "lost 12" gives 12 while names that merely
        // contain the word are passed over.
        if (!(words >> name >> value) || name != "lost")
            continue;
        std::int64_t n = 0;
        const auto r = std::from_chars(value.data(), value.data() + value.size(), n);
        // The whole word must be a number that fits and is not negative; "12x" or "-1" is skipped
        // and the search goes on with the next line.
        if (r.ec == std::errc() && r.ptr == value.data() + value.size() && n >= 0)
            return n;
    }
    return std::nullopt;
}

CoverageWatch::CoverageWatch(const StepContext& context, Monotonic monotonic)
    : config_(context.config),
      runner_(context.runner),
      clock_(context.clock ? context.clock : std::make_shared<SystemClock>()),
      platform_(context.platform),
      monotonic_(std::move(monotonic)) {}

CoverageWatch::Monotonic CoverageWatch::default_monotonic() {
    return [] { return std::chrono::steady_clock::now().time_since_epoch(); };
}

void CoverageWatch::store(const std::vector<StateEntry>& state, const LedgerWrite& ledger) {
    // A failure to record is logged and goes no further, so the collector keeps running without
    // this pass's coverage data.
    try {
        store_pass(config_.db_path, {}, state, ledger);
    } catch (const std::exception& e) {
        log_error(std::string("Error recording the collector's coverage: ") + e.what());
    }
}

void CoverageWatch::service_started() {
    const TimePoint now = clock_->now();
    LedgerWrite ledger;
    try {
        const auto last_text = get_state(config_.db_path, LAST_CYCLE_KEY);
        const auto last_seconds = last_text ? read_number(*last_text) : std::nullopt;
        // On the first start there is no earlier cycle and so no gap to report. Otherwise the gap
        // runs from the last cycle to now: a last cycle at 10:00 and a start at 10:20 give an
        // entry for those 20 minutes, even after a clean stop.
        if (last_seconds) {
            const TimePoint last = from_epoch_seconds(*last_seconds);
            // A run that was killed leaves "running" behind, and a missing value does not equal
            // "stopped" either, so both count as unclean.
            const bool clean = get_state(config_.db_path, RUN_STATE_KEY) == "stopped";
            LedgerEntry down{GAP_COLLECTOR_DOWN,
                             COLLECTOR_SOURCE,
                             format_local_datetime(last),
                             format_local_datetime(std::max(now, last)),
                             std::nullopt,
                             clean ? "The collector was stopped cleanly."
                                   : "The collector ended without a clean stop (killed, crashed or the power lost).",
                             false};
            ledger.entries.push_back(std::move(down));
            if (now < last)
                ledger.entries.push_back(
                    single(GAP_CLOCK_CHANGED, CLOCK_SOURCE, now,
                           "The clock at start (" + format_local_datetime(now) +
                               ") is earlier than the last stored cycle (" + format_local_datetime(last) + "), by " +
                               seconds_text(epoch_seconds(last) - epoch_seconds(now)) + " seconds."));
        }
    } catch (const std::exception& e) {
        log_error(std::string("Error reading the collector's last cycle: ") + e.what());
    }
    // Gives the first cycle_done a pair to compare with, so a clock change during the first cycle
    // is noticed as well.
    previous_ = {{now, monotonic_()}};
    // Must follow the reads above, as it replaces both values they depend on.
    store({{RUN_STATE_KEY, "running"}, {LAST_CYCLE_KEY, std::to_string(epoch_seconds(now))}}, ledger);
}

void CoverageWatch::check_clock(TimePoint now, LedgerWrite& ledger) {
    const auto mono = monotonic_();
    if (previous_) {
        const double wall = epoch_seconds(now) - epoch_seconds(previous_->first);
        const double steady = std::chrono::duration<double>(mono - previous_->second).count();
        // Both clocks should advance equally. If the wall clock gained 3600 s while the steady
        // clock gained 60 s, moved is 3540 and the clock went forward; a negative result means
        // back.
        const double moved = wall - steady;
        if (std::abs(moved) > static_cast<double>(CLOCK_TOLERANCE.count()))
            ledger.entries.push_back(single(GAP_CLOCK_CHANGED, CLOCK_SOURCE, now,
                                            std::string("The wall clock moved ") + (moved > 0 ? "forward" : "back") +
                                                " by " + seconds_text(std::abs(moved)) +
                                                " seconds against the monotonic clock."));
    }
    // Replaced after every comparison, so one jump is reported once and not again in the next
    // cycle.
    previous_ = {{now, mono}};
}

void CoverageWatch::check_lost_counter(TimePoint now, LedgerWrite& ledger, std::vector<StateEntry>& state) {
    if (platform_ == Platform::Windows || !runner_)
        return;
    std::optional<std::int64_t> lost;
    std::string error;
    try {
        Command command{{"auditctl", "-s"}};
        // Bounds the wait, since this command runs within the collector's cycle.
        command.timeout = std::chrono::seconds(30);
        const CommandResult r = runner_->run(command);
        if (r.exit_code != 0)
            error = "auditctl -s ended with status " + std::to_string(r.exit_code);
        else if (!(lost = parse_lost_counter(r.out)))
            error = "auditctl -s printed no lost counter";
    } catch (const std::exception& e) {
        error = std::string("auditctl -s: ") + e.what();
    }
    if (!lost) {
        // Never a silent zero: the counter that cannot be read is a gap of its own.
        const std::string stamp = format_local_datetime(now);
        ledger.ongoing.push_back(
            LedgerEntry{GAP_SOURCE_UNREADABLE, LOST_COUNTER_SOURCE, stamp, stamp, std::nullopt, error, true});
        counter_unreadable_ = true;
        return;
    }
    // The flag limits the close request to the first good read after failed ones.
    if (counter_unreadable_) {
        ledger.close.emplace_back(GAP_SOURCE_UNREADABLE, LOST_COUNTER_SOURCE);
        counter_unreadable_ = false;
    }
    // The stored text holds value and time, as counter_state writes them. If either cannot be
    // read, before stays empty: this read becomes the new starting point and no loss is reported.
    const auto stored = get_state(config_.db_path, LOST_COUNTER_KEY);
    std::optional<std::int64_t> before;
    TimePoint since = now;
    if (stored) {
        std::istringstream in(*stored);
        std::int64_t value = 0;
        double when = 0;
        if (in >> value >> when) {
            before = value;
            since = from_epoch_seconds(when);
        }
    }
    // A counter that went down was reset by a reboot: nothing was lost.
    if (before && *lost > *before)
        ledger.entries.push_back(LedgerEntry{
            GAP_KERNEL_LOST, LOST_COUNTER_SOURCE, format_local_datetime(since), format_local_datetime(now),
            *lost - *before,
            "The kernel's lost counter rose from " + std::to_string(*before) + " to " + std::to_string(*lost) + ".",
            false});
    // Written only on a first read or a change, so the stored time is that of the last change. A
    // rise from 5 to 8 therefore reports 3 events since the time saved with the 5; a drop from 8
    // to 0 just stores the 0.
    if (!before || *lost != *before)
        state.emplace_back(LOST_COUNTER_KEY, counter_state(*lost, now));
}

void CoverageWatch::cycle_done() {
    const TimePoint now = clock_->now();
    LedgerWrite ledger;
    std::vector<StateEntry> state;
    check_clock(now, ledger);
    try {
        // An exception here, such as from reading the state, is logged, and the cycle time and any
        // clock entry are still stored below.
        check_lost_counter(now, ledger, state);
    } catch (const std::exception& e) {
        log_error(std::string("Error reading the kernel's lost counter: ") + e.what());
    }
    state.emplace_back(LAST_CYCLE_KEY, std::to_string(epoch_seconds(now)));
    store(state, ledger);
}

void CoverageWatch::service_stopping() {
    // The time is saved along with the mark, so the next start counts the gap from the stop and
    // not from the last finished cycle.
    store({{RUN_STATE_KEY, "stopped"}, {LAST_CYCLE_KEY, std::to_string(epoch_seconds(clock_->now()))}}, {});
}

}  // namespace ombrel
