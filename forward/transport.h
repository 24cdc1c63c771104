// A connection to the receiver. Messages are sent in order; the transport
// says how many of them, from the first sent since open(), the receiver has
// taken, and only those may move the cursor.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "forward_settings.h"

namespace ombrel::forward {

class TransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Transport {
public:
    virtual ~Transport() = default;
    // Connects, with the TLS handshake and the check of the server's name;
    // `backlog` (records waiting) lets a transport size its window.
    virtual void open(std::uint64_t backlog) = 0;
    // Sends one message; returns how many messages sent since open() are
    // known to be taken by now.
    virtual std::uint64_t send(std::string_view message) = 0;
    // Returns once every message sent so far is taken (their count), or throws.
    virtual std::uint64_t settle() = 0;
    virtual void close() noexcept = 0;
};

// The transport a destination names. Throws TransportError when this build
// has none for it.
std::unique_ptr<Transport> make_transport(const ForwardSettings& settings);
// Why this build cannot send to a destination of the scheme (its transport
// library is not part of it); nullopt when it can.
std::optional<std::string> transport_unavailable(Scheme scheme);

std::unique_ptr<Transport> make_relp_transport(const ForwardSettings& settings);
// RFC 5425 (TLS) or, when the settings allow it, the same framing in the clear.
std::unique_ptr<Transport> make_syslog_stream_transport(const ForwardSettings& settings);

}  // namespace ombrel::forward
