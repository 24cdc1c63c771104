// The Windows build has no transports yet: librelp and a TLS library are not
// part of it. Every destination is refused with the same clear reason, before
// anything is read or sent.
#include "transport.h"

namespace ombrel::forward {

namespace {

std::string scheme_name(Scheme scheme) {
    switch (scheme) {
        case Scheme::Relp: return "relp";
        case Scheme::SyslogTls: return "syslog+tls";
        case Scheme::SyslogTcp: return "syslog+tcp";
    }
    return "this";
}

}  // namespace

std::optional<std::string> transport_unavailable(Scheme scheme) {
    return "sending over " + scheme_name(scheme) +
           " is not available in this build of ombrel_forward (the Windows build has no RELP or TLS library)";
}

std::unique_ptr<Transport> make_transport(const ForwardSettings& settings) {
    throw TransportError(*transport_unavailable(settings.scheme));
}

}  // namespace ombrel::forward
