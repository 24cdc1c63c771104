/*
 * Compares the last stored event with the forwarder's acknowledged cursor and turns the difference
 * into a status, a sentence and, for a long outage, a ledger entry. read_forwarding_inputs gathers
 * the values from the event database, the settings file and the cursor store. forwarding_verdict
 * then judges them as of the time it is given and stores nothing, so its caller has to record both
 * the row and the ledger entry.
 */
#include "forwarding_check.h"

#include <filesystem>

#include "check_names.h"
#include "cursor_store.h"
#include "forward_record.h"
#include "forward_settings.h"
#include "time_format.h"

namespace ombrel {
namespace {

// Seconds from a stored local time to now; nullopt for an unreadable text.
std::optional<long long> seconds_since(const std::string& local, TimePoint now) {
    const auto then = forward::system_local_to_utc(local);
    if (!then)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(now - *then).count();
}

}  // namespace

ForwardingVerdict forwarding_verdict(const ForwardingInputs& in, TimePoint now) {
    ForwardingVerdict v{STATUS_PASS, "", std::nullopt};
    // A cursor ahead of the store counts as nothing waiting, which keeps a negative number out of
    // the texts below.
    const std::int64_t waiting = in.stored > in.forwarded ? in.stored - in.forwarded : 0;
    const auto age = seconds_since(in.oldest_waiting, now);
    const auto down = seconds_since(in.down_since, now);
    // Built before the early return for an empty backlog, so an outage is reported even while no
    // event waits.
    if (down && *down >= in.stall_seconds) {
        LedgerEntry e;
        e.kind = GAP_FORWARDING_STALLED;
        e.source = in.destination;
        e.start = in.down_since;
        e.end = format_local_datetime(now);
        e.detail = std::to_string(waiting) + " events waiting";
        e.open = true;
        v.stalled = e;
    }
    const std::string dead = in.dead_letters > 0 ? " " + std::to_string(in.dead_letters) +
                                                       " records kept as dead letters in the forwarder's store."
                                                 : "";
    if (in.dead_letters > 0)
        v.status = STATUS_WARNING;
    if (waiting == 0) {
        v.details = "All " + std::to_string(in.stored) + " events forwarded to " + in.destination + "." + dead;
        return v;
    }
    const std::string lag =
        std::to_string(waiting) + " events (" + (age ? std::to_string(*age) + " s" : "age unknown") + ")";
    // With 120 stored and 100 forwarded, 20 events wait: at an age of 60 s the check can still
    // pass, at 61 s it warns. An unknown age warns too, because the delay cannot be shown to be
    // short.
    if ((!age || *age > FORWARDING_LAG_WARNING_SECONDS) || v.stalled) {
        v.status = STATUS_WARNING;
        v.details = lag + " not yet forwarded to " + in.destination;
        if (!in.down_since.empty())
            v.details += "; unreachable since " + in.down_since;
        v.details += "." + dead;
        return v;
    }
    v.details = lag + " on their way to " + in.destination + "." + dead;
    return v;
}

std::optional<ForwardingInputs> read_forwarding_inputs(const std::string& db_path, const std::string& settings_path,
                                                       const std::string& state_dir) {
    if (!std::filesystem::exists(settings_path))
        return std::nullopt;
    const forward::ForwardSettings settings = forward::load_forward_settings(settings_path);
    ForwardingInputs in;
    in.destination = settings.destination;
    in.stall_seconds = settings.stall_seconds;
    in.stored = last_event_seq(db_path);
    // Without a saved cursor the defaults stay: forwarded is 0, so the whole store counts as
    // waiting, and no outage is known.
    if (const auto st = forward::read_cursor_state(forward::cursor_store_path(state_dir), settings.destination)) {
        in.forwarded = st->seq;
        in.down_since = st->down_since;
    }
    in.dead_letters = forward::count_dead_letters(forward::cursor_store_path(state_dir), settings.destination);
    // One event is enough here, since only the first one after the cursor supplies the waiting
    // time.
    const auto next = read_events_after_seq(db_path, in.forwarded, 1);
    if (!next.empty())
        in.oldest_waiting = next.front().record.timestamp.value_or("");
    return in;
}

}  // namespace ombrel
