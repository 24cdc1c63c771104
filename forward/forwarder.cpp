/*
 * Moves records from the streams to the receiver and advances the stored cursors as they are
 * acknowledged. run repeats round, which connects if needed, reads after last_sent_ and sends.
 * session_ holds what was sent but not yet acknowledged, in sending order across the streams, so
 * that a plain count from the transport can be turned back into stream keys. A failure discards
 * the session, and the next round starts again from the cursors, so a record can be sent twice.
 */
#include "forwarder.h"

#include <map>
#include <thread>

#include "logging.h"

namespace ombrel::forward {
namespace {

constexpr auto IDLE_POLL = std::chrono::milliseconds(500);
// Cursor writes while a long backlog streams out, in acknowledged messages.
constexpr std::uint64_t CURSOR_STEP = 4096;

// Sleeps in slices of at most 100 ms, so a stop request does not have to wait out a long back-off.
void sleep_for(std::stop_token stop, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!stop.stop_requested()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100)));
    }
}

}  // namespace

// The parameters are moved from, so last_sent_ and backoff_ read the members instead; streams_ and
// settings_ must stay declared before them in the class.
Forwarder::Forwarder(ForwardSettings settings, std::vector<RecordStream*> streams, CursorStore& cursor,
                     TransportFactory factory)
    : settings_(std::move(settings)),
      streams_(std::move(streams)),
      cursor_(cursor),
      factory_(std::move(factory)),
      last_sent_(streams_.size(), 0),
      backoff_(std::chrono::milliseconds(500), std::chrono::seconds(settings_.retry_max_seconds)) {}

std::string Forwarder::cursor_key(std::size_t stream) const {
    return stream == 0 ? settings_.destination : settings_.destination + " " + streams_[stream]->name();
}

std::int64_t Forwarder::cursor(std::size_t stream) const { return cursor_.cursor(cursor_key(stream)); }

// count is the session's running total, not an increment. With 5 sent and a count of 3, three
// entries are popped and both counters become 3, leaving 2. A repeated or lower count, or one
// above what was sent, changes nothing.
void Forwarder::acknowledge(std::uint64_t count) {
    if (count <= session_acked_ || count > session_base_ + session_.size())
        return;
    // Keeps the last key per stream, so a long run of acknowledgements costs one cursor write for
    // each stream reached.
    std::map<std::size_t, std::int64_t> reached;
    for (; session_acked_ < count; ++session_acked_, ++session_base_) {
        reached[session_.front().stream] = session_.front().key;
        session_.pop_front();
    }
    for (const auto& [stream, key] : reached)
        cursor_.advance(cursor_key(stream), key);
    marked_down_ = false;
}

void Forwarder::dead_letter(std::size_t stream, const OutgoingRecord& item, const std::string& reason) {
    // Everything before it must be taken first, or the cursor would pass
    // records still in flight.
    acknowledge(transport_->settle());
    // Stored before the cursor moves: if this fails, the record is still after the cursor and is
    // met again.
    cursor_.add_dead_letter(cursor_key(stream), item.key, reason, item.record);
    cursor_.advance(cursor_key(stream), item.key);
    log_error("Forwarding: " + streams_[stream]->name() + " " + std::to_string(item.key) +
              " kept as a dead letter: " + reason);
}

void Forwarder::drop_connection() noexcept {
    if (transport_)
        transport_->close();
    transport_.reset();
    // Counts belong to one connection, so they restart with the next; unacknowledged records are
    // read again from the streams.
    session_.clear();
    session_base_ = 0;
    session_acked_ = 0;
}

bool Forwarder::round() {
    try {
        if (!transport_) {
            std::uint64_t backlog = 0;
            for (std::size_t s = 0; s < streams_.size(); ++s) {
                last_sent_[s] = cursor(s);
                // A cursor beyond the newest key would give a negative difference, which the
                // unsigned cast would turn into a huge backlog.
                backlog += static_cast<std::uint64_t>(std::max<std::int64_t>(0, streams_[s]->newest() - last_sent_[s]));
            }
            auto t = factory_();
            t->open(backlog);
            // Kept only once open has succeeded, so a failed open leaves no transport and the next
            // round connects anew.
            transport_ = std::move(t);
            bulk_session_ = backlog >= static_cast<std::uint64_t>(settings_.batch);
        }
        bool more = false;
        std::uint64_t taken = session_acked_;
        for (std::size_t s = 0; s < streams_.size(); ++s) {
            const auto items = streams_[s]->read_after(last_sent_[s], settings_.batch);
            // A full batch may have more behind it; a stream holding exactly one batch costs one
            // extra round.
            more = more || static_cast<int>(items.size()) >= settings_.batch;
            for (const OutgoingRecord& item : items) {
                last_sent_[s] = item.key;
                if (item.record.size() > settings_.max_record_bytes) {
                    dead_letter(s, item,
                                "record of " + std::to_string(item.record.size()) + " bytes is over the limit of " +
                                    std::to_string(settings_.max_record_bytes));
                    continue;
                }
                // Queued before sending, because the count returned by send may already include
                // this record.
                session_.push_back({s, item.key});
                taken = transport_->send(item.record);
                if (taken >= session_acked_ + CURSOR_STEP)
                    acknowledge(taken);
            }
        }
        // While more is waiting, the round does not stop for outstanding acknowledgements; the
        // last one settles.
        acknowledge(more ? taken : transport_->settle());
        if (marked_down_) {
            // The receiver is back, even with nothing new to take.
            cursor_.advance(cursor_key(0), cursor(0));
            marked_down_ = false;
        }
        const bool done = !more && session_.empty();
        // A session opened for a backlog has done its work; the next one is
        // sized for what is waiting then.
        if (done && bulk_session_)
            drop_connection();
        return done;
    } catch (...) {
        drop_connection();
        throw;
    }
}

void Forwarder::note_failure(const std::string& what) {
    cursor_.mark_down(settings_.destination);
    marked_down_ = true;
    log_warning("Forwarding: " + what);
    const CursorState st = cursor_.state(settings_.destination);
    const auto since = system_local_to_utc(st.down_since);
    // Logged once per outage: run clears the flag after a round that succeeds. An unreadable
    // down_since counts as no stall.
    if (!stall_logged_ && since &&
        std::chrono::system_clock::now() - *since >= std::chrono::seconds(settings_.stall_seconds)) {
        stall_logged_ = true;
        log_error("Forwarding stalled: " + settings_.destination + " unreachable since " + st.down_since + ", " +
                  std::to_string(streams_.front()->newest() - st.seq) + " events waiting");
    }
}

bool Forwarder::run(std::stop_token stop, bool until_caught_up) {
    while (!stop.stop_requested()) {
        try {
            // A round that succeeds but is not caught up is followed by the next without a pause.
            const bool caught_up = round();
            backoff_.reset();
            stall_logged_ = false;
            if (caught_up) {
                if (until_caught_up)
                    return true;
                sleep_for(stop, IDLE_POLL);
            }
        } catch (const std::exception& e) {
            note_failure(e.what());
            if (until_caught_up)
                return false;
            sleep_for(stop, backoff_.next());
        }
    }
    drop_connection();
    return true;
}

}  // namespace ombrel::forward
