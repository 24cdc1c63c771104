// Syslog over a stream with RFC 5425's octet-counted framing ("LEN SP MSG"),
// over TLS (OpenSSL, the server's certificate checked against ca_file and
// its name against peer_name) or, only when allowed, in the clear. The
// protocol has no answers: a batch counts as taken once it is written out
// and the connection is still open afterwards.
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "logging.h"
#include "transport.h"

namespace ombrel::forward {
namespace {

// Framed messages gather up to 65536 bytes before a write, so small records share one.
constexpr std::size_t FLUSH_AT = 64 * 1024;
// Becomes whole seconds in connect_socket(): 10000 gives 10 s. A value under 1000 would give 0,
// which means no timeout at all.
constexpr int TIMEOUT_MS = 10000;

// Empties OpenSSL's error queue for this thread, joining the entries with "; ", so that a later
// failure doesn't report old ones.
std::string ssl_error_text() {
    std::string out;
    while (const unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty())
            out += "; ";
        out += buf;
    }
    return out.empty() ? "no detail" : out;
}

// Messages are framed into buffer_ by send(), written out by flush() and counted as taken only by
// settle(). A failure on the connection goes through fail(), which closes it before throwing, so
// the caller has to open() again, and that starts the counts and the buffer afresh.
class SyslogStreamTransport final : public Transport {
public:
    explicit SyslogStreamTransport(ForwardSettings s) : s_(std::move(s)), tls_(s_.scheme == Scheme::SyslogTls) {}
    ~SyslogStreamTransport() override { close(); }

    void open(std::uint64_t) override {
        close();
        connect_socket();
        if (tls_)
            start_tls();
        // Counts run from this open(), and frames left over from a broken connection are dropped,
        // so unconfirmed messages must be sent again by the caller.
        written_ = queued_ = 0;
        buffer_.clear();
    }

    std::uint64_t send(std::string_view message) override {
        // The length is in bytes, not characters, and leaves out itself and the space: "hello" is
        // framed as "5 hello".
        buffer_ += std::to_string(message.size());
        buffer_ += ' ';
        buffer_.append(message);
        ++queued_;
        if (buffer_.size() >= FLUSH_AT)
            flush();
        // Nothing is confirmed before settle(), even when this call has just flushed.
        return 0;
    }

    std::uint64_t settle() override {
        flush();
        confirm_alive();
        return written_;
    }

    // Can be called repeatedly and on a half-opened connection, since each handle is reset once
    // released. The TLS session goes first because SSL_shutdown still writes its closing alert to
    // the socket, and SSL_free leaves a descriptor given by SSL_set_fd open.
    void close() noexcept override {
        if (ssl_) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
            ssl_ = nullptr;
        }
        if (ctx_) {
            SSL_CTX_free(ctx_);
            ctx_ = nullptr;
        }
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    [[noreturn]] void fail(const std::string& what) {
        close();
        throw TransportError(what);
    }

    void connect_socket() {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (const int rc = getaddrinfo(s_.host.c_str(), s_.port.c_str(), &hints, &found); rc != 0)
            fail("cannot resolve " + s_.host + ": " + gai_strerror(rc));
        // Tries each resolved address in turn, such as IPv6 and then IPv4, and keeps the first
        // that connects.
        for (addrinfo* a = found; a; a = a->ai_next) {
            fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd_ < 0)
                continue;
            if (::connect(fd_, a->ai_addr, a->ai_addrlen) == 0)
                break;
            ::close(fd_);
            // Marks the descriptor as gone, so that the test after the loop sees a failure and
            // close() doesn't close the same number twice.
            fd_ = -1;
        }
        freeaddrinfo(found);
        if (fd_ < 0)
            fail("cannot connect to " + s_.destination);
        // Bounds each blocking send and receive from here on, the TLS handshake included.
        timeval tv{TIMEOUT_MS / 1000, 0};
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }

    void start_tls() {
        ctx_ = SSL_CTX_new(TLS_client_method());
        if (!ctx_)
            fail("TLS: " + ssl_error_text());
        SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
        if (s_.tls_verify) {
            if (SSL_CTX_load_verify_locations(ctx_, s_.ca_file.c_str(), nullptr) != 1)
                fail("TLS: ca_file " + s_.ca_file + " refused: " + ssl_error_text());
            // With SSL_VERIFY_PEER, a client handshake fails when the server's certificate doesn't
            // verify.
            SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        } else {
            // Without tls_verify the handshake goes on whatever certificate the server shows, and
            // ca_file isn't loaded.
            SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
        }
        if (!s_.cert_file.empty()) {
            if (SSL_CTX_use_certificate_chain_file(ctx_, s_.cert_file.c_str()) != 1 ||
                SSL_CTX_use_PrivateKey_file(ctx_, s_.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
                fail("TLS: client certificate refused: " + ssl_error_text());
        }
        ssl_ = SSL_new(ctx_);
        if (!ssl_)
            fail("TLS: " + ssl_error_text());
        // Names the wanted host in the handshake (SNI), for servers that choose their certificate
        // by it; this checks nothing by itself.
        SSL_set_tlsext_host_name(ssl_, s_.peer_name.c_str());
        if (s_.tls_verify) {
            // A wildcard must fill a whole label: "*.example.org" can match, "log*.example.org"
            // can't. The name check is part of certificate verification, so it has to be set
            // before SSL_connect.
            SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            if (SSL_set1_host(ssl_, s_.peer_name.c_str()) != 1)
                fail("TLS: peer_name refused");
        }
        SSL_set_fd(ssl_, fd_);
        if (SSL_connect(ssl_) != 1) {
            // The verification result says more than the error queue when the certificate was the
            // cause. It is read before fail(), which frees ssl_.
            const long verdict = SSL_get_verify_result(ssl_);
            std::string why = verdict != X509_V_OK ? X509_verify_cert_error_string(verdict) : ssl_error_text();
            fail("TLS handshake with " + s_.destination + " refused: " + why);
        }
    }

    void write_all(const char* data, std::size_t len) {
        while (len > 0) {
            if (tls_) {
                // SSL_write takes an int length, so one call is capped at 1 GiB and the loop
                // writes the rest.
                const int n = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(len, 1 << 30)));
                if (n <= 0)
                    fail("writing to " + s_.destination + " failed: " + ssl_error_text());
                data += n;
                len -= static_cast<std::size_t>(n);
            } else {
                // MSG_NOSIGNAL turns a write to a closed connection into an error return instead
                // of a SIGPIPE that would end the process. A short write is normal, and the loop
                // goes on from where it stopped.
                const ssize_t n = ::send(fd_, data, len, MSG_NOSIGNAL);
                if (n <= 0)
                    fail("writing to " + s_.destination + " failed");
                data += n;
                len -= static_cast<std::size_t>(n);
            }
        }
    }

    void flush() {
        if (fd_ < 0)
            throw TransportError("not connected");
        write_all(buffer_.data(), buffer_.size());
        buffer_.clear();
        // Reached only when the whole buffer went out, since write_all() throws otherwise;
        // written_ therefore never counts a partly written batch.
        written_ = queued_;
    }

    // A receiver that went away shows as end of stream or an error on the
    // socket; a syslog receiver otherwise never writes.
    void confirm_alive() {
        pollfd p{fd_, POLLIN, 0};
        // A zero timeout asks for the present state without waiting; nothing pending means no sign
        // of a close.
        const int r = ::poll(&p, 1, 0);
        if (r < 0)
            fail("cannot check the connection to " + s_.destination);
        if (r == 0 && !(p.revents & (POLLERR | POLLHUP)))
            return;
        char byte;
        if (tls_) {
            const int n = SSL_peek(ssl_, &byte, 1);
            if (n > 0)
                return;
        } else if (::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
            return;
        }
        fail("the connection to " + s_.destination + " was closed");
    }

    ForwardSettings s_;
    bool tls_;
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string buffer_;
    std::uint64_t queued_ = 0;
    std::uint64_t written_ = 0;
};

}  // namespace

std::unique_ptr<Transport> make_syslog_stream_transport(const ForwardSettings& settings) {
    return std::make_unique<SyslogStreamTransport>(settings);
}

}  // namespace ombrel::forward
