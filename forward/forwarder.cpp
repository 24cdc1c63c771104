#include "forwarder.h"

#include <thread>

#include "logging.h"

namespace ombrel::forward {
namespace {

constexpr auto IDLE_POLL = std::chrono::milliseconds(500);

void sleep_for(std::stop_token stop, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
            std::chrono::milliseconds(100), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                until - std::chrono::steady_clock::now())));
}

}  // namespace

Forwarder::Forwarder(ForwardSettings settings, EventSource& source, CursorStore& cursor, RecordHost host,
                     TransportFactory factory)
    : settings_(std::move(settings)),
      source_(source),
      cursor_(cursor),
      host_(std::move(host)),
      factory_(std::move(factory)),
      backoff_(std::chrono::milliseconds(500), std::chrono::seconds(settings_.retry_max_seconds)) {}

std::int64_t Forwarder::cursor() const { return cursor_.cursor(settings_.destination); }

void Forwarder::acknowledge(std::uint64_t count) {
    if (count <= session_acked_ || count > session_seqs_.size()) return;
    session_acked_ = count;
    cursor_.advance(settings_.destination, session_seqs_[count - 1]);
}

void Forwarder::dead_letter(const StoredEvent& event, const std::string& record, const std::string& reason) {
    // Everything before it must be taken first, or the cursor would pass
    // records still in flight.
    acknowledge(transport_->settle());
    cursor_.add_dead_letter(settings_.destination, event.seq, reason, record);
    cursor_.advance(settings_.destination, event.seq);
    log_error("Forwarding: seq " + std::to_string(event.seq) + " kept as a dead letter: " + reason);
}

void Forwarder::drop_connection() noexcept {
    if (transport_) transport_->close();
    transport_.reset();
    session_seqs_.clear();
    session_acked_ = 0;
    last_sent_ = 0;
}

bool Forwarder::round() {
    try {
        if (!transport_) {
            auto t = factory_();
            t->open();
            transport_ = std::move(t);
            last_sent_ = cursor();
        }
        const auto events = source_.read_after(last_sent_, settings_.batch);
        std::uint64_t taken = session_acked_;
        for (const StoredEvent& e : events) {
            const std::string record = build_record(e, host_, settings_.format);
            last_sent_ = e.seq;
            if (record.size() > settings_.max_record_bytes) {
                dead_letter(e, record, "record of " + std::to_string(record.size()) + " bytes is over the limit of " +
                                           std::to_string(settings_.max_record_bytes));
                continue;
            }
            session_seqs_.push_back(e.seq);
            taken = transport_->send(record);
            if (taken > session_acked_ + 4096) acknowledge(taken);
        }
        const bool caught_up = static_cast<int>(events.size()) < settings_.batch;
        acknowledge(caught_up ? transport_->settle() : taken);
        if (caught_up && session_acked_ == session_seqs_.size() && !session_seqs_.empty())
            cursor_.advance(settings_.destination, session_seqs_.back());
        if (events.empty() && session_seqs_.empty()) cursor_.advance(settings_.destination, cursor());
        return caught_up && session_acked_ == session_seqs_.size();
    } catch (...) {
        drop_connection();
        throw;
    }
}

void Forwarder::note_failure(const std::string& what) {
    cursor_.mark_down(settings_.destination);
    log_warning("Forwarding: " + what);
    const CursorState st = cursor_.state(settings_.destination);
    const auto since = system_local_to_utc(st.down_since);
    if (!stall_logged_ && since &&
        std::chrono::system_clock::now() - *since >= std::chrono::seconds(settings_.stall_seconds)) {
        stall_logged_ = true;
        log_error("Forwarding stalled: " + settings_.destination + " unreachable since " + st.down_since + ", " +
                  std::to_string(source_.newest() - st.seq) + " events waiting");
    }
}

bool Forwarder::run(std::stop_token stop, bool until_caught_up) {
    while (!stop.stop_requested()) {
        try {
            const bool caught_up = round();
            backoff_.reset();
            stall_logged_ = false;
            if (caught_up) {
                if (until_caught_up) return true;
                sleep_for(stop, IDLE_POLL);
            }
        } catch (const std::exception& e) {
            note_failure(e.what());
            if (until_caught_up) return false;
            sleep_for(stop, backoff_.next());
        }
    }
    drop_connection();
    return true;
}

}  // namespace ombrel::forward
