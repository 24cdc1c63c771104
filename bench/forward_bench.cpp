// Forwarding over RELP with TLS to a real rsyslog on loopback, started with
// the user guide's receiver configuration:
//   1. sustained throughput: a backlog of EVENTS events sent by the real
//      forwarding loop, pinned to one core;
//   2. the lag from the store to the receiver's acknowledgement while a
//      collector stores 5,000 events a second in passes of one 5 s cycle.
//   forward_bench WORK_DIR SOURCE_DIR [EVENTS] [LAG_SECONDS]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sched.h>
#include <sys/resource.h>
#include <thread>

#include "cursor_store.h"
#include "forwarder.h"
#include "ombrel_db.h"
#include "record_streams.h"
#include "rsyslog_receiver.h"

namespace {

using namespace std::chrono;
using namespace ombrel;
using namespace ombrel::forward;

// Stores count made-up logons as one pass and moves next past them, so consecutive calls continue
// the numbering: 10,000 from 0 leaves next at 10,000. The user names repeat after 500 events.
void store_events(const std::string& db, std::int64_t count, std::int64_t& next) {
    std::vector<EventRecord> batch;
    batch.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i, ++next) {
        EventRecord r;
        r.event_id = "4624";
        r.timestamp = "2026-12-21 06:00:00";
        r.source = "LinuxAudit";
        r.category = "Logon Success";
        r.details = "User: user" + std::to_string(next % 500) + " | Exe: /usr/sbin/sshd";
        batch.push_back(std::move(r));
    }
    store_pass(db, batch, {});
}

// User plus system time of the calling thread alone, so both readings of a difference have to be
// taken on the thread being measured.
double thread_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Narrows the calling thread to the first CPU it is already allowed to use; a fixed number could
// lie outside the permitted set. Both forwarder threads call it before their run, and the main
// thread is left unpinned.
void pin_to_one_core() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) {
            CPU_ZERO(&set);
            CPU_SET(c, &set);
            sched_setaffinity(0, sizeof set, &set);
            std::printf("forwarder pinned to cpu %d\n", c);
            return;
        }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s WORK_DIR SOURCE_DIR [EVENTS] [LAG_SECONDS]\n", argv[0]);
        return 2;
    }
    const test::fs::path work = argv[1];
    const test::fs::path source = argv[2];
    const std::int64_t events = argc > 3 ? std::atoll(argv[3]) : 200000;
    const int lag_seconds = argc > 4 ? std::atoi(argv[4]) : 60;
    try {
        // WORK_DIR is emptied on each run, so it must hold nothing worth keeping. The certificates
        // are made before the receiver, which is handed their directory.
        test::fs::remove_all(work);
        test::fs::create_directories(work / "certs");
        test::make_test_certificates(work / "certs");
        test::RsyslogReceiver receiver(source, work / "rsyslog", work / "certs", "server");

        ForwardSettings s;
        s.scheme = Scheme::Relp;
        s.host = "127.0.0.1";
        s.port = std::to_string(receiver.relp_port());
        s.destination = "relp://127.0.0.1:" + s.port;
        s.peer_name = "localhost";
        s.ca_file = (work / "certs" / "ca.pem").string();
        s.cert_file = (work / "certs" / "client.pem").string();
        s.key_file = (work / "certs" / "client.key").string();
        s.batch = 5000;
        RecordHost host;
        host.name = "benchhost";
        host.id = "bench";

        // 1. Throughput over a backlog.
        const std::string db = (work / "ombrel_audit.db").string();
        init_db(db);
        std::int64_t next = 0;
        // Passes of at most 10,000 events: a backlog of 25,000 is stored as 10,000, 10,000 and
        // 5,000.
        while (next < events)
            store_events(db, std::min<std::int64_t>(10000, events - next), next);
        {
            CursorStore cursor(cursor_store_path((work / "state1").string()));
            EventStream stream(db, host, s.format);
            Forwarder f(s, {&stream}, cursor, [&s] { return make_transport(s); });
            double wall = 0, cpu = 0;
            std::thread t([&] {
                pin_to_one_core();
                const auto start = steady_clock::now();
                const double cpu0 = thread_cpu_seconds();
                // A default stop_token can never signal a stop, so this run has to end by itself
                // for the join to return; the lag part passes false and a live token instead.
                f.run(std::stop_token{}, true);
                cpu = thread_cpu_seconds() - cpu0;
                wall = duration<double>(steady_clock::now() - start).count();
            });
            // wall and cpu are written by the thread and read only after the join, so they need no
            // lock.
            t.join();
            std::printf(
                "throughput: %lld events over RELP+TLS in %.2f s = %.0f events/s (forwarder cpu %.2f s, %.0f%% of one "
                "core), cursor %lld\n",
                static_cast<long long>(events), wall, static_cast<double>(events) / wall, cpu, 100.0 * cpu / wall,
                static_cast<long long>(f.cursor()));
        }

        // 2. Lag at 5,000 events/s: a pass of 25,000 events each 5 s cycle.
        const std::string db2 = (work / "lag.db").string();
        init_db(db2);
        CursorStore cursor(cursor_store_path((work / "state2").string()));
        EventStream stream(db2, host, s.format);
        Forwarder f(s, {&stream}, cursor, [&s] { return make_transport(s); });
        std::stop_source stop;
        std::thread t([&] {
            pin_to_one_core();
            f.run(stop.get_token(), false);
        });
        constexpr auto CYCLE = seconds(5);
        constexpr std::int64_t PER_CYCLE = 25000;
        std::int64_t stored = 0;
        std::vector<double> lags;
        const auto begin = steady_clock::now();
        // Whole cycles only: 60 seconds give 12, 64 also give 12, and less than 5 give none.
        for (int cycle = 0; cycle < lag_seconds / 5; ++cycle) {
            // Counted from the common start, so delays do not add up; after an overrun the sleep
            // returns at once.
            const auto cycle_start = begin + cycle * CYCLE;
            std::this_thread::sleep_until(cycle_start);
            store_events(db2, PER_CYCLE, stored);
            // The clock starts once the pass is stored, so the write itself is not part of the
            // lag.
            const auto committed = steady_clock::now();
            // stored is the running total, so the third cycle waits for 75,000. The poll gives the
            // lag a grain of about 10 ms; after 20 s the wait is given up and that time goes into
            // the figures.
            while (cursor.cursor(s.destination) < stored && steady_clock::now() < committed + 4 * CYCLE)
                std::this_thread::sleep_for(milliseconds(10));
            lags.push_back(duration<double>(steady_clock::now() - committed).count());
        }
        // This run was given a live token, so the request has to come before the join.
        stop.request_stop();
        t.join();
        // Without a cycle there is no worst value and the mean would divide by zero.
        if (lags.empty())
            return 0;
        // Sorting puts the worst lag last; divided by 5 s it reads as cycles, so 1.5 s is 0.30.
        std::sort(lags.begin(), lags.end());
        double sum = 0;
        for (double l : lags)
            sum += l;
        std::printf(
            "lag at 5,000 events/s (%zu cycles of 25,000 events): mean %.2f s, worst %.2f s = %.2f collector cycles; "
            "cursor %lld of %lld\n",
            lags.size(), sum / static_cast<double>(lags.size()), lags.back(), lags.back() / 5.0,
            static_cast<long long>(cursor.cursor(s.destination)), static_cast<long long>(stored));
        receiver.stop();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "forward_bench: %s\n", e.what());
        return 1;
    }
}
