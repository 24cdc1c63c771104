/*
 * Picks the transport by scheme: RELP has its own, every other scheme shares the syslog stream,
 * and none is reported unavailable.
 */
#include "transport.h"

namespace ombrel::forward {

std::unique_ptr<Transport> make_transport(const ForwardSettings& settings) {
    if (settings.scheme == Scheme::Relp)
        return make_relp_transport(settings);
    return make_syslog_stream_transport(settings);
}

std::optional<std::string> transport_unavailable(Scheme) { return std::nullopt; }

}  // namespace ombrel::forward
