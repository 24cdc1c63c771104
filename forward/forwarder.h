// The forwarding loop: events after the cursor are built into records and
// sent; the cursor moves only as far as the transport says the receiver has
// taken. After a failure the connection is dropped and everything after the
// cursor is sent again, after a back-off that grows up to a cap.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "backoff.h"
#include "cursor_store.h"
#include "event_source.h"
#include "forward_record.h"
#include "forward_settings.h"
#include "transport.h"

namespace ombrel::forward {

using TransportFactory = std::function<std::unique_ptr<Transport>()>;

class Forwarder {
public:
    Forwarder(ForwardSettings settings, EventSource& source, CursorStore& cursor, RecordHost host,
              TransportFactory factory);

    // One round: connects when needed, sends up to one batch and, once the
    // store has nothing more, settles. Returns true when the store is caught
    // up and everything is acknowledged. Throws TransportError on failure
    // (the connection is then closed).
    bool round();
    // Rounds until stop is requested (or, with until_caught_up, until a round
    // is caught up). Failures are logged and retried after the back-off.
    // Returns false when it stopped on a failure with until_caught_up.
    bool run(std::stop_token stop, bool until_caught_up);

    std::int64_t cursor() const;

private:
    void acknowledge(std::uint64_t count);
    void dead_letter(const StoredEvent& event, const std::string& record, const std::string& reason);
    void drop_connection() noexcept;
    void note_failure(const std::string& what);

    ForwardSettings settings_;
    EventSource& source_;
    CursorStore& cursor_;
    RecordHost host_;
    TransportFactory factory_;
    std::unique_ptr<Transport> transport_;
    std::vector<std::int64_t> session_seqs_;  // seq of each message sent in this session
    std::uint64_t session_acked_ = 0;
    std::int64_t last_sent_ = 0;
    bool stall_logged_ = false;
    Backoff backoff_;
};

}  // namespace ombrel::forward
