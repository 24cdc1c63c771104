// ombrel_forward: sends the stored events to the organisation's log engine
// over RELP or syslog over TLS, from a cursor of its own. It only reads the
// evidence store.
#include <csignal>
#include <cstring>
#include <iostream>
#include <stop_token>

#include "cursor_store.h"
#include "forward_settings.h"
#include "forwarder.h"
#include "host_identity.h"
#include "logging.h"
#include "ombrel_config.h"
#include "record_streams.h"
#include "transport.h"

namespace {

// Global because a signal handler takes no argument of its own; run gets its token.
std::stop_source g_stop;

// Just requests the stop. run notices it between rounds or during a pause, then closes the
// connection.
extern "C" void on_signal(int) { g_stop.request_stop(); }

constexpr const char* USAGE =
    "Usage: ombrel_forward [--config FILE] [--once]\n"
    "Sends the events of the Ombrel Audit store to a central log system.\n"
    "  --config FILE  settings file (default /etc/ombrel-audit/forwarding.conf)\n"
    "  --once         forward until the receiver has everything, then exit\n"
    "  --version      print the version\n"
    "  --help         print this help\n"
    "Exit status: 0 done, 1 forwarding failed (--once), 2 bad settings or usage.\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace ombrel;
    using namespace ombrel::forward;
    std::string config = default_settings_path();
    bool once = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::cout << USAGE;
            return 0;
        } else if (a == "--version") {
            std::cout << "ombrel_forward " << VERSION << "\n";
            return 0;
        } else if (a == "--once") {
            once = true;
        } else if (a == "--config" && i + 1 < argc) {
            // Takes the next argument as the file name. A --config at the very end fails the test
            // above and is reported as unknown.
            config = argv[++i];
        } else {
            std::cerr << "ombrel_forward: unknown argument \"" << a << "\"\n" << USAGE;
            return 2;
        }
    }
    log_to_stderr();
    ForwardSettings settings;
    try {
        settings = load_forward_settings(config);
    } catch (const SettingsError& e) {
        std::cerr << "ombrel_forward: " << e.what() << "\n";
        return 2;
    }
    // Asked once up front, so a scheme that cannot be used ends the program instead of failing and
    // being retried in run.
    if (const auto reason = transport_unavailable(settings.scheme)) {
        std::cerr << "ombrel_forward: " << *reason << "\n";
        return 1;
    }
    if (!settings.tls_verify && settings.scheme == Scheme::SyslogTls)
        log_warning(
            "Forwarding: tls_verify = no, the server's certificate is not checked; anyone on the path can "
            "read and change the events");
    if (!settings.tls_verify && settings.scheme == Scheme::Relp)
        log_warning(
            "Forwarding: tls_verify = no, the server's name is not checked (only that ca_file signed its "
            "certificate); any holder of such a certificate can receive the events");
    if (settings.scheme == Scheme::SyslogTcp)
        log_warning("Forwarding: syslog+tcp sends the events in the clear (allow_plaintext = yes)");

#ifdef SIGPIPE
    // Writing to a connection the receiver has closed then returns an error, which can be retried,
    // instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);

    RecordHost host;
    host.name = local_host_name();
    // The id is half of the idempotency key, so it must not be empty: the setting comes first,
    // then the machine id, then the host name. A changed id makes events sent again look new to
    // the receiver.
    host.id = settings.host_id.empty() ? machine_id() : settings.host_id;
    if (host.id.empty())
        host.id = host.name;
    host.enterprise_id = settings.enterprise_id;
    try {
        // The forwarder keeps a reference to the cursor store and pointers to the streams, so
        // these are declared first and destroyed after it.
        CursorStore cursor(cursor_store_path(default_state_dir()));
        EventStream events(DB_PATH, host, settings.format);
        CheckpointStream checkpoints(DB_PATH, host, settings.format);
        LedgerStream ledger(DB_PATH, host, settings.format);
        // The events must come first: stream 0 uses the bare destination as its cursor key, and
        // the stall message counts its backlog. The factory is called again for each new
        // connection and reads settings by reference.
        Forwarder forwarder(settings, {&events, &checkpoints, &ledger}, cursor,
                            [&settings] { return make_transport(settings); });
        log_info("Forwarding to " + settings.destination + " from seq " + std::to_string(forwarder.cursor()));
        const bool ok = forwarder.run(g_stop.get_token(), once);
        // Without --once, run returns only after a stop request, and then with true, so a normal
        // shutdown exits with 0.
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        // Reached by failures outside run's own retry loop, such as an exception while the stores
        // are being opened.
        log_error(std::string("Forwarding: ") + e.what());
        return 1;
    }
}
