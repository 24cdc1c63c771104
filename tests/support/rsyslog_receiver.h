// A real rsyslog on loopback for the forwarding tests and benchmark: run as
// an ordinary process with the receiver configuration of the user guide
// (its ports, certificate folder and output file replaced), and the test
// certificates it and the forwarder use.
#pragma once

#include <memory>
#include <string>

#include "test_support.h"

namespace ombrel::test {

// A CA and, signed by it, "server" (localhost), "wrongname" (wrong.example)
// and "client" (auditbox.example): name.pem and name.key in dir.
void make_test_certificates(const fs::path& dir);

// The guide's fenced block that starts with "# ombrel-receiver.conf".
std::string guide_receiver_config(const fs::path& source_dir);

int free_loopback_port();
bool loopback_port_open(int port);

class RsyslogReceiver {
public:
    // Writes dir/rsyslog.conf from the guide with the certificate pair
    // certs/server_cert.{pem,key} and starts rsyslog. Throws std::runtime_error.
    RsyslogReceiver(const fs::path& source_dir, const fs::path& dir, const fs::path& certs,
                    const std::string& server_cert);
    ~RsyslogReceiver();
    void start();
    // SIGTERM and wait, so everything taken is in the file.
    void stop();
    fs::path events() const { return dir_ / "events.jsonl"; }
    int relp_port() const { return relp_port_; }
    int tls_port() const { return tls_port_; }

private:
    fs::path dir_;
    int relp_port_ = 0;
    int tls_port_ = 0;
    std::unique_ptr<ChildProcess> proc_;
};

}  // namespace ombrel::test
