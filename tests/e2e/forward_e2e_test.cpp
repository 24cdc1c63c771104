// ombrel_forward of this build against a real rsyslog on loopback, started
// with the receiver configuration of the user guide: the fault suite (the
// forwarder killed, the receiver restarted and stopped for a minute while the
// store grows), refused certificates and refused plaintext.
#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "ombrel_db.h"
#include "rsyslog_receiver.h"
#include "service_sandbox.h"
#include "test_support.h"

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;

// Runs the real ombrel_forward program against a real receiver and compares three things: the
// events in the sandbox's store, the forwarder's saved cursor and the lines the receiver wrote. A
// test first starts a receiver or a bare socket, because the port it gets goes into the settings
// file that the forwarder reads at its start. It then stores events, runs the forwarder in the
// background or once to its end, and checks exit code, log and cursor. The receiver is stopped
// before its file is read for the final counts, so the file no longer changes.
class ForwardE2E : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the sandbox and certificates are not
    // shared between tests. The settings directory has to be there before write_settings puts
    // forwarding.conf in it.
    void SetUp() override {
        init_db(sandbox_.db_path().string());
        fs::create_directories(sandbox_.path("/etc/ombrel-audit"));
        make_test_certificates(certs_.path());
    }

    void write_settings(const std::string& destination, const std::string& extra = "") {
        const fs::path d = certs_.path();
        write_file(conf_path(),
                   "destination = " + destination + "\nformat = json\nca_file = " + (d / "ca.pem").string() +
                       "\ncert_file = " + (d / "client.pem").string() + "\nkey_file = " + (d / "client.key").string() +
                       "\npeer_name = localhost\nhost_id = e2e-host\nretry_max = 3\n" + extra);
    }
    fs::path conf_path() const { return sandbox_.path("/etc/ombrel-audit/forwarding.conf"); }

    // Advances the caller's next, so later calls go on numbering where the last one stopped: 250
    // events from next = 0 become user0 to user249 and leave next at 250. Every seventh event,
    // from 0 on, is a failed log-in. The timestamp is the same for all, so the user number is what
    // makes each record's text unique.
    void store_events(int count, int& next) {
        std::vector<EventRecord> batch;
        for (int i = 0; i < count; ++i, ++next) {
            EventRecord r;
            r.event_id = next % 7 == 0 ? "4625" : "4624";
            r.timestamp = "2026-12-21 06:00:00";
            r.source = "LinuxAudit";
            r.category = next % 7 == 0 ? "Logon Failed" : "Logon Success";
            r.details = "User: user" + std::to_string(next) + " | Exe: /usr/sbin/sshd";
            batch.push_back(std::move(r));
        }
        store_pass(sandbox_.db_path().string(), batch, {});
    }

    std::int64_t store_count() {
        Connection c(sandbox_.db_path().string(), OpenMode::ReadOnly);
        return std::stoll(c.query("SELECT COUNT(*) AS n FROM audit_events").front().at("n").value_or("0"));
    }

    // Gives 0 when the forwarder has not yet created its database, when the table has no row and
    // when the value is NULL. The tests count seq from 1, so 0 means that no event is recorded as
    // forwarded.
    std::int64_t cursor() {
        const fs::path p = sandbox_.path("/var/lib/ombrelaudit-forward/forward.db");
        if (!fs::exists(p))
            return 0;
        Connection c(p.string(), OpenMode::ReadOnly);
        const auto rows = c.query("SELECT seq FROM forward_cursor");
        return rows.empty() ? 0 : std::stoll(rows.front().at("seq").value_or("0"));
    }

    // Each start needs its own tag, which gives it its own log file. The caller owns the process
    // and can replace it after a kill.
    std::unique_ptr<ChildProcess> start_forwarder(const std::string& tag) {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{(binary_dir() / "forward" / "ombrel_forward").string()},
            sandbox_.root() / ("forward-" + tag + ".log"));
    }

    // Blocks until the process ends, for at most 60 s, and returns its exit code. The tests expect
    // 0 for a delivery, 1 for a refused server and 2 for refused settings.
    std::optional<int> forward_once(const fs::path& log) {
        ChildProcess p({(binary_dir() / "forward" / "ombrel_forward").string(), "--once"}, log);
        return p.wait(60s);
    }

    // The receiver's event lines by key (host.id and ombrel.seq), each with the
    // distinct texts it arrived with.
    static std::map<std::pair<std::string, std::int64_t>, std::set<std::string>> received(const fs::path& file,
                                                                                          std::size_t& lines) {
        std::map<std::pair<std::string, std::int64_t>, std::set<std::string>> by_key;
        lines = 0;
        // A receiver that has written nothing may have no file yet; that counts as zero lines.
        if (!fs::exists(file))
            return by_key;
        for (const std::string& line : read_lines(file)) {
            if (line.empty())
                continue;
            // Counted before the filter on event.kind, so a count of 0 proves that nothing at all
            // arrived, not just no events.
            ++lines;
            const auto j = nlohmann::json::parse(line);
            if (j["event"]["kind"] != "event")
                continue;
            // The set folds identical repeats into one. A seq received twice with the same text
            // adds 2 to lines but leaves one text here; a second text means the content changed
            // between deliveries.
            by_key[{j["host"]["id"].get<std::string>(), j["ombrel"]["seq"].get<std::int64_t>()}].insert(line);
        }
        return by_key;
    }

    ServiceSandbox sandbox_;
    TempDir certs_;
};

TEST_F(ForwardE2E, NothingLostThroughCrashesRestartsAndAnOutage) {
    constexpr int TOTAL = 100000;
    TempDir rdir;
    RsyslogReceiver receiver(OMBREL_SOURCE_DIR, rdir.path(), certs_.path(), "server");
    write_settings("relp://127.0.0.1:" + std::to_string(receiver.relp_port()));

    // The collector's side: 100,000 events in passes of 250, about 2,500 a second.
    std::atomic<bool> generating{true};
    // Joined also when an assertion below ends the test early, so its message is reported.
    std::jthread generator([&] {
        int next = 0;
        while (next < TOTAL) {
            // The last pass is cut to what is left. 100,000 events make 400 passes, so the pauses
            // alone take 40 s and the store grows while forwarder and receiver are disturbed.
            store_events(std::min(250, TOTAL - next), next);
            std::this_thread::sleep_for(100ms);
        }
        generating = false;
    });

    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    // Adds the seed to each failure message, so the same series of pauses can be drawn again.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::uniform_int_distribution<int> pause_ms(300, 2500);

    int starts = 0;
    auto forwarder = start_forwarder(std::to_string(starts++));
    // Ten kills at random moments, the receiver restarted after every second
    // one, and stopped for 60 s after the sixth.
    for (int kill = 1; kill <= 10; ++kill) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
        // SIGKILL cannot be caught, so the forwarder has no chance to finish or save anything.
        // Duplicates at the receiver are therefore allowed below; losses are not.
        forwarder->signal(SIGKILL);
        // The killed process must be gone before the next one starts, so that two forwarders never
        // work on the same cursor database.
        ASSERT_TRUE(forwarder->wait(10s).has_value());
        forwarder = start_forwarder(std::to_string(starts++));
        if (kill % 2 == 0) {
            // The new forwarder is already running, so it meets the receiver's restart while at
            // work and not only at its own start.
            receiver.stop();
            receiver.start();
        }
        if (kill == 6) {
            receiver.stop();
            // The end of the outage is fixed first, so the pause, the kill and the restart below
            // count towards the 60 s instead of lengthening it.
            const auto back = std::chrono::steady_clock::now() + 60s;
            // The forwarder keeps being killed while its receiver is away.
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
            forwarder->signal(SIGKILL);
            ASSERT_TRUE(forwarder->wait(10s).has_value());
            forwarder = start_forwarder(std::to_string(starts++));
            std::this_thread::sleep_until(back);
            receiver.start();
        }
    }
    // After the join the store no longer grows, so the count taken next is final.
    generator.join();
    ASSERT_FALSE(generating);
    const std::int64_t stored = store_count();
    ASSERT_EQ(stored, TOTAL);
    // With seq running from 1 without holes, the last event's seq equals the row count, so this
    // equality means the whole store was forwarded.
    ASSERT_TRUE(wait_until([&] { return cursor() == stored; }, 120s, 200ms))
        << "cursor " << cursor() << " of " << stored;
    forwarder->signal(SIGTERM);
    EXPECT_EQ(forwarder->wait(20s), 0);
    receiver.stop();

    std::size_t lines = 0;
    const auto by_key = received(receiver.events(), lines);
    EXPECT_EQ(static_cast<std::int64_t>(by_key.size()), stored) << "distinct keys = the store's count";
    std::int64_t missing = 0, changed = 0;
    // The key count alone could hide a missing seq behind a stray key. Looking up each seq under
    // the configured host_id rules that out.
    for (std::int64_t seq = 1; seq <= stored; ++seq) {
        const auto it = by_key.find({"e2e-host", seq});
        if (it == by_key.end())
            ++missing;
        else if (it->second.size() != 1)
            ++changed;
    }
    EXPECT_EQ(missing, 0) << "every seq from 1 to N arrived";
    EXPECT_EQ(changed, 0) << "every duplicate has the same content";
    std::cout << "[ forward ] " << stored << " events, " << lines << " lines received ("
              << (lines - static_cast<std::size_t>(by_key.size())) << " duplicates), " << starts
              << " forwarder starts\n";
}

TEST_F(ForwardE2E, SyslogOverTlsDelivers) {
    TempDir rdir;
    RsyslogReceiver receiver(OMBREL_SOURCE_DIR, rdir.path(), certs_.path(), "server");
    write_settings("syslog+tls://127.0.0.1:" + std::to_string(receiver.tls_port()));
    int next = 0;
    store_events(3000, next);
    EXPECT_EQ(forward_once(sandbox_.root() / "tls.log"), 0) << read_file(sandbox_.root() / "tls.log");
    EXPECT_EQ(cursor(), 3000);
    // Syslog has no acknowledgement: the receiver writes what it was sent on
    // its own time, so the test waits for the file before stopping it.
    std::size_t lines = 0;
    // The result is not checked here: after a timeout the counts below fail and show how many
    // events came.
    wait_until([&] { return received(receiver.events(), lines).size() >= 3000; }, 30s, 200ms);
    receiver.stop();
    const auto by_key = received(receiver.events(), lines);
    EXPECT_EQ(by_key.size(), 3000u);
    // Equal to the number of keys, so in an undisturbed run no event came twice and no line of
    // another kind was written.
    EXPECT_EQ(lines, 3000u);
}

TEST_F(ForwardE2E, ServerWithTheWrongNameIsRefusedUnlessTheCheckIsOff) {
    TempDir rdir;
    RsyslogReceiver receiver(OMBREL_SOURCE_DIR, rdir.path(), certs_.path(), "wrongname");
    int next = 0;
    store_events(50, next);
    for (const std::string& destination : {"relp://127.0.0.1:" + std::to_string(receiver.relp_port()),
                                           "syslog+tls://127.0.0.1:" + std::to_string(receiver.tls_port())}) {
        write_settings(destination);
        const fs::path log = sandbox_.root() / "wrong.log";
        EXPECT_EQ(forward_once(log), 1) << destination << ": " << read_file(log);
        // The cursor must stay at 0: had it moved, the refused events would be skipped once the
        // server is accepted.
        EXPECT_EQ(cursor(), 0) << destination;
    }
    receiver.stop();
    std::size_t lines = 0;
    // Called only for the line count it sets; the map is not needed.
    received(receiver.events(), lines);
    EXPECT_EQ(lines, 0u) << "nothing was sent";

    // Switched off by tls_verify = no, with a WARNING at every start.
    receiver.start();
    // The first run delivers all 50 events and the second finds nothing new, yet it must still
    // exit with 0 and log the warning.
    for (int start = 0; start < 2; ++start) {
        write_settings("relp://127.0.0.1:" + std::to_string(receiver.relp_port()), "tls_verify = no\n");
        const fs::path log = sandbox_.root() / ("unchecked-" + std::to_string(start) + ".log");
        EXPECT_EQ(forward_once(log), 0) << read_file(log);
        EXPECT_NE(read_file(log).find("WARNING Forwarding: tls_verify = no"), std::string::npos) << read_file(log);
    }
    EXPECT_EQ(cursor(), 50);
    receiver.stop();
    EXPECT_EQ(received(receiver.events(), lines).size(), 50u);
}

TEST_F(ForwardE2E, PlaintextAndBadSettingsAreRefusedBeforeSending) {
    // A plain listener that counts who connects.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the system picks a free one; getsockname then writes it back
    // into the address for the destination below.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::listen(fd, 4);
    int next = 0;
    store_events(5, next);
    const std::string plain = "syslog+tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    struct Case {
        std::string settings;
        std::string message;
    };
    for (const Case& c :
         {Case{"destination = " + plain + "\n", "line 1: syslog+tcp sends the events in the clear"},
          Case{"destination = " + plain + "\nallow_plaintext = maybe\n", "line 2: allow_plaintext must be yes or no"},
          Case{"# empty\n", "line 2: no destination is set"}}) {
        write_file(conf_path(), c.settings);
        const fs::path log = sandbox_.root() / "plain.log";
        EXPECT_EQ(forward_once(log), 2) << c.settings;
        EXPECT_NE(read_file(log).find(c.message), std::string::npos) << read_file(log);
    }
    fs::remove(conf_path());
    const fs::path log = sandbox_.root() / "missing.log";
    EXPECT_EQ(forward_once(log), 2);
    EXPECT_NE(read_file(log).find("forwarding.conf: cannot be read"), std::string::npos) << read_file(log);
    // A connection made during any of the four runs would still be queued on the listening socket,
    // so one check at the end covers them all.
    EXPECT_LT(::accept(fd, nullptr, nullptr), 0) << "nobody connected";
    ::close(fd);
}

}  // namespace
}  // namespace ombrel::test
