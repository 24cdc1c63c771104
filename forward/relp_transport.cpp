// RELP through librelp, with its TLS. librelp sends a message only while
// fewer than the window's count are unanswered and answers arrive in order,
// so after the n-th send the first n - window messages are taken for sure.
// To settle the tail, the last message is sent again until the window has
// passed over it: the receiver sees duplicates with the same key. A session
// opened for a backlog gets a wide window (throughput); one opened for the
// trickle of a quiet host the narrowest, so settling costs two duplicates.
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

// librelp's header declares C functions without saying so.
extern "C" {
#include <librelp.h>
}

#include "logging.h"
#include "transport.h"

namespace ombrel::forward {
namespace {

constexpr int WIDE_WINDOW = 128;
constexpr int NARROW_WINDOW = 2;  // librelp's smallest
constexpr std::uint64_t WIDE_FROM_BACKLOG = 1000;
constexpr unsigned TIMEOUT_SECONDS = 10;

std::mutex g_error_mutex;
std::string g_last_error;

void remember_error(void*, char* info, char* message, relpRetVal code) {
    std::lock_guard lock(g_error_mutex);
    g_last_error = std::string(message ? message : "") + (info ? std::string(" (") + info + ")" : "") + " [" +
                   std::to_string(code) + "]";
}

// librelp calls its debug printer unconditionally; it must be set.
void no_debug_output(char*, ...) {}

std::string take_error() {
    std::lock_guard lock(g_error_mutex);
    return std::exchange(g_last_error, {});
}

class RelpTransport final : public Transport {
public:
    explicit RelpTransport(ForwardSettings s) : s_(std::move(s)) {}
    ~RelpTransport() override { close(); }

    void open(std::uint64_t backlog) override {
        close();
        window_ = backlog >= WIDE_FROM_BACKLOG ? WIDE_WINDOW : NARROW_WINDOW;
        check(relpEngineConstruct(&engine_), "cannot start the RELP engine");
        relpEngineSetDbgprint(engine_, no_debug_output);
        relpEngineSetDnsLookupMode(engine_, 0);
        relpEngineSetOnAuthErr(engine_, remember_error);
        relpEngineSetOnErr(engine_, remember_error);
        unsigned char syslog_cmd[] = "syslog";
        check(relpEngineSetEnableCmd(engine_, syslog_cmd, eRelpCmdState_Required), "cannot offer syslog");
        check(relpEngineCltConstruct(engine_, &client_), "cannot make a RELP client");
        relpCltSetTimeout(client_, TIMEOUT_SECONDS);
        relpCltSetConnTimeout(client_, static_cast<int>(TIMEOUT_SECONDS));
        relpCltSetWindowSize(client_, window_);
        check(relpCltEnableTLS(client_), "cannot enable TLS");
        if (!s_.ca_file.empty())
            check(relpCltSetCACert(client_, s_.ca_file.data()), "ca_file refused");
        if (!s_.cert_file.empty()) {
            check(relpCltSetOwnCert(client_, s_.cert_file.data()), "cert_file refused");
            check(relpCltSetPrivKey(client_, s_.key_file.data()), "key_file refused");
        }
        if (s_.tls_verify) {
            char mode[] = "name";
            check(relpCltSetAuthMode(client_, mode), "cannot ask for the server's name");
            check(relpCltAddPermittedPeer(client_, s_.peer_name.data()), "peer_name refused");
        } else {
            // librelp has no unchecked mode that a certificate-holding server
            // accepts: without the name check the chain is still checked.
            char mode[] = "certvalid";
            check(relpCltSetAuthMode(client_, mode), "cannot ask for a valid certificate");
        }
        check(relpCltConnect(client_, 0, reinterpret_cast<unsigned char*>(s_.port.data()),
                             reinterpret_cast<unsigned char*>(s_.host.data())),
              "cannot connect to " + s_.destination);
        sent_ = 0;
        originals_ = 0;
        upto_.clear();
        last_.clear();
    }

    std::uint64_t send(std::string_view message) override {
        last_.assign(message);
        ++originals_;
        raw_send(last_);
        return acknowledged();
    }

    std::uint64_t settle() override {
        if (originals_ == 0)
            return 0;
        if (acknowledged() == originals_)
            return originals_;
        for (int i = 0; i < window_; ++i)
            raw_send(last_);
        return acknowledged();
    }

    void close() noexcept override {
        if (client_)
            relpEngineCltDestruct(engine_, &client_);
        if (engine_)
            relpEngineDestruct(&engine_);
        client_ = nullptr;
        engine_ = nullptr;
    }

private:
    void check(relpRetVal r, const std::string& what) {
        if (r == RELP_RET_OK)
            return;
        const std::string detail = take_error();
        close();
        throw TransportError(what + ": RELP error " + std::to_string(r) + (detail.empty() ? "" : ", " + detail));
    }

    void raw_send(std::string& message) {
        if (!client_)
            throw TransportError("not connected");
        check(relpCltSendSyslog(client_, reinterpret_cast<unsigned char*>(message.data()), message.size()),
              "sending to " + s_.destination + " failed");
        ++sent_;
        upto_.push_back(originals_);
        while (upto_.size() > static_cast<std::size_t>(window_) + 1)
            upto_.pop_front();
    }

    // Originals among the first sent_ - window_ sends.
    std::uint64_t acknowledged() const {
        const auto w = static_cast<std::uint64_t>(window_);
        if (sent_ <= w)
            return 0;
        // upto_.back() belongs to send number sent_; the entry window_ before it to send sent_ - window_.
        return upto_[upto_.size() - 1 - static_cast<std::size_t>(w)];
    }

    ForwardSettings s_;
    relpEngine_t* engine_ = nullptr;
    relpClt_t* client_ = nullptr;
    int window_ = NARROW_WINDOW;
    std::uint64_t sent_ = 0;
    std::uint64_t originals_ = 0;
    std::deque<std::uint64_t> upto_;
    std::string last_;
};

}  // namespace

std::unique_ptr<Transport> make_relp_transport(const ForwardSettings& settings) {
    return std::make_unique<RelpTransport>(settings);
}

}  // namespace ombrel::forward
