// The forwarding loop: the items of each stream after its cursor are sent in
// order; a cursor moves only as far as the transport says the receiver has
// taken. After a failure the connection is dropped and everything after the
// cursors is sent again, after a back-off that grows up to a cap.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "backoff.h"
#include "cursor_store.h"
#include "forward_settings.h"
#include "record_streams.h"
#include "transport.h"

namespace ombrel::forward {

using TransportFactory = std::function<std::unique_ptr<Transport>()>;

class Forwarder {
public:
    // The first stream is the events; its cursor is kept under the
    // destination itself, the others' under "destination name".
    Forwarder(ForwardSettings settings, std::vector<RecordStream*> streams, CursorStore& cursor,
              TransportFactory factory);

    // One round: connects when needed, sends up to one batch of each stream
    // and, once no stream has more, settles. Returns true when everything is
    // sent and acknowledged. Throws TransportError on failure (the connection
    // is then closed).
    bool round();
    // Rounds until stop is requested (or, with until_caught_up, until a round
    // is caught up). Failures are logged and retried after the back-off.
    // Returns false when it stopped on a failure with until_caught_up.
    bool run(std::stop_token stop, bool until_caught_up);

    // The acknowledged key of stream i (0: the events).
    std::int64_t cursor(std::size_t stream = 0) const;

private:
    struct Sent {
        std::size_t stream;
        std::int64_t key;
    };
    std::string cursor_key(std::size_t stream) const;
    void acknowledge(std::uint64_t count);
    void dead_letter(std::size_t stream, const OutgoingRecord& item, const std::string& reason);
    void drop_connection() noexcept;
    void note_failure(const std::string& what);

    ForwardSettings settings_;
    std::vector<RecordStream*> streams_;
    CursorStore& cursor_;
    TransportFactory factory_;
    std::unique_ptr<Transport> transport_;
    std::deque<Sent> session_;         // the messages of this session not yet acknowledged
    std::uint64_t session_base_ = 0;   // how many acknowledged ones were dropped from its front
    std::uint64_t session_acked_ = 0;  // acknowledged in this session
    bool marked_down_ = false;
    bool bulk_session_ = false;  // opened for a backlog; reopened once it is settled
    std::vector<std::int64_t> last_sent_;
    bool stall_logged_ = false;
    Backoff backoff_;
};

}  // namespace ombrel::forward
