/*
 * Runs rsyslogd as a child process with the configuration block cut out of the user guide, so a
 * test of the forwarder also tests the published example. The constructor picks two loopback
 * ports, rewrites the guide's paths and ports, writes rsyslog.conf and calls start(), which
 * returns once both ports accept connections. The ports and the file stay the same for the life of
 * the object, so start() after stop() brings the receiver back at the same place. The certificates
 * are named in the configuration by path and have to exist before the constructor runs.
 */
#include "rsyslog_receiver.h"

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;

// ChildProcess appends to its output file, so the log gathers the output of each command run so
// far and the error text shows all of it. No status within 60 seconds counts as a failure, and p's
// destructor then kills the command.
void run_ok(const std::vector<std::string>& argv, const fs::path& log) {
    ChildProcess p(argv, log);
    const auto rc = p.wait(60s);
    if (!rc || *rc != 0)
        throw std::runtime_error(argv[0] + " failed: " + read_file(log));
}

// Throws when nothing matched: a guide whose wording has changed must fail the test here rather
// than leave a system path or a fixed port in the configuration.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    std::size_t at = 0;
    int count = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Continues behind the inserted text. A replacement such as "/tmp/x/var/spool/rsyslog"
        // contains the "/var/spool/rsyslog" it replaces and would otherwise be matched again
        // without end.
        at += to.size();
        ++count;
    }
    if (count == 0)
        throw std::runtime_error("\"" + from + "\" is not in the guide's receiver example");
    return text;
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

void make_test_certificates(const fs::path& d) {
    const fs::path log = d / "openssl.log";
    run_ok({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (d / "ca.key").string(), "-out",
            (d / "ca.pem").string(), "-days", "2", "-subj", "/CN=Ombrel Test CA"},
           log);
    // Each name goes through a key and request, an extension file, and a signature by the CA. The
    // host name is also put in subjectAltName through the extension file, because the request made
    // here carries it just as the subject's CN.
    for (const auto& [name, cn] : {std::pair<std::string, std::string>{"server", "localhost"},
                                   {"wrongname", "wrong.example"},
                                   {"client", "auditbox.example"}}) {
        run_ok({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", (d / (name + ".key")).string(), "-out",
                (d / (name + ".csr")).string(), "-subj", "/CN=" + cn},
               log);
        write_file(d / (name + ".ext"), "subjectAltName=DNS:" + cn +
                                            "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth,clientAuth\n");
        run_ok({"openssl", "x509", "-req", "-in", (d / (name + ".csr")).string(), "-CA", (d / "ca.pem").string(),
                "-CAkey", (d / "ca.key").string(), "-CAcreateserial", "-out", (d / (name + ".pem")).string(), "-days",
                "2", "-extfile", (d / (name + ".ext")).string()},
               log);
    }
}

// Copies from the marker line, which is kept, up to the closing fence, which is not. A guide that
// cannot be opened yields no lines and ends in the same error as a guide without the block.
std::string guide_receiver_config(const fs::path& source_dir) {
    std::ifstream in(source_dir / "docs" / "user-guide.md");
    std::string line, block;
    bool in_block = false;
    while (std::getline(in, line)) {
        if (!in_block && line.rfind("# ombrel-receiver.conf", 0) == 0)
            in_block = true;
        if (in_block && line.rfind("```", 0) == 0)
            break;
        if (in_block)
            block += line + "\n";
    }
    if (block.empty())
        throw std::runtime_error("the user guide has no receiver example");
    return block;
}

int free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the kernel choose; getsockname then reads the choice back. The socket is closed
    // before returning so that rsyslogd can bind the port itself.
    sockaddr_in a = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool loopback_port_open(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

RsyslogReceiver::RsyslogReceiver(const fs::path& source_dir, const fs::path& dir, const fs::path& certs,
                                 const std::string& server_cert)
    : dir_(dir) {
    fs::create_directories(dir / "spool");
    relp_port_ = free_loopback_port();
    tls_port_ = free_loopback_port();
    std::string conf = guide_receiver_config(source_dir);
    // The longer prefix has to go first, since the next replacement would also consume it and
    // leave nothing to find here. With server_cert "wrongname", ".../ombrel/server.pem" becomes
    // "wrongname.pem" in the certs folder.
    conf = replace_all(conf, "/etc/rsyslog.d/ombrel/server.", (certs / server_cert).string() + ".");
    conf = replace_all(conf, "/etc/rsyslog.d/ombrel/", (certs / "").string());
    conf = replace_all(conf, "/var/spool/rsyslog", (dir / "spool").string());
    conf = replace_all(conf, "/var/log/ombrel/events.jsonl", events().string());
    conf = replace_all(conf, "port=\"2514\"", "port=\"" + std::to_string(relp_port_) + "\"");
    conf = replace_all(conf, "port=\"6514\"", "port=\"" + std::to_string(tls_port_) + "\"");
    write_file(dir / "rsyslog.conf", conf);
    start();
}

RsyslogReceiver::~RsyslogReceiver() {
    try {
        stop();
    } catch (...) {}
}

void RsyslogReceiver::start() {
    // With -n rsyslogd stays in the foreground, so the child's process id is the daemon's own and
    // stop() signals the right process.
    proc_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"rsyslogd", "-n", "-f", (dir_ / "rsyslog.conf").string(), "-i",
                                 (dir_ / "rsyslog.pid").string()},
        dir_ / "rsyslog.out");
    if (!wait_until([&] { return loopback_port_open(relp_port_) && loopback_port_open(tls_port_); }, 20s))
        throw std::runtime_error("rsyslog did not start: " + read_file(dir_ / "rsyslog.out"));
}

void RsyslogReceiver::stop() {
    if (!proc_)
        return;
    proc_->signal(SIGTERM);
    const bool ended = proc_->wait(30s).has_value();
    // Dropped before the error is thrown: the ChildProcess destructor kills a daemon that ignored
    // SIGTERM, and a later stop() finds nothing to do.
    proc_.reset();
    if (!ended)
        throw std::runtime_error("rsyslog did not stop");
}

}  // namespace ombrel::test
