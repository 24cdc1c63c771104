// The loop against a transport that answers like a windowed receiver and can
// be made to fail: the cursor never passes an unacknowledged record, and a
// failure resends from the cursor.
#include "forwarder.h"

#include <deque>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backoff.h"
#include "coverage_ledger.h"
#include "ombrel_db.h"
#include "test_support.h"

namespace ombrel::forward {
namespace {

// Outlives the transports: whatever has to be counted or checked across a reconnect is kept here,
// and each WindowTransport reaches it by reference.
struct Receiver {
    std::vector<std::string> taken;  // what reached the receiver, in order
    int fail_after_sends = -1;       // the send that fails (counted over all sessions)
    int sends = 0;
    bool refuse_open = false;
    std::vector<std::uint64_t> backlogs;  // what each open was told is waiting
};

// Acknowledges a message only once `window` later ones were sent; settle
// acknowledges everything. A message counts as taken when acknowledged.
class WindowTransport final : public Transport {
public:
    WindowTransport(Receiver& r, std::size_t window) : r_(r), window_(window) {}
    void open(std::uint64_t backlog) override {
        r_.backlogs.push_back(backlog);
        if (r_.refuse_open)
            throw TransportError("refused");
    }
    std::uint64_t send(std::string_view m) override {
        // The count goes up whether or not the send fails, so the failure comes once: with 12,
        // sends 0 to 11 pass, the 13th throws, and the count is then 13 and past the match. A
        // negative limit stops before counting.
        if (r_.fail_after_sends >= 0 && r_.sends++ == r_.fail_after_sends)
            throw TransportError("broken pipe");
        pending_.emplace_back(m);
        // With a window of 4, the tenth send leaves 4 pending and 6 acknowledged. The number
        // returned is a running total for this transport, and a new transport starts again at 0,
        // so the caller has to relate it to record numbers itself.
        while (pending_.size() > window_)
            take_one();
        return acked_;
    }
    std::uint64_t settle() override {
        while (!pending_.empty())
            take_one();
        return acked_;
    }
    // Whatever is still pending is dropped with the transport and does not reach taken, as with a
    // lost connection.
    void close() noexcept override {}

private:
    void take_one() {
        r_.taken.push_back(pending_.front());
        pending_.pop_front();
        ++acked_;
    }
    Receiver& r_;
    std::size_t window_;
    std::deque<std::string> pending_;
    std::uint64_t acked_ = 0;
};

class ForwarderTest : public ::testing::Test {
protected:
    void SetUp() override {
        init_db(db_);
        settings_.destination = "relp://127.0.0.1:1";
        settings_.batch = 10;
        // seq_of and the searches below read fields such as seq="4" out of the record text, so the
        // tests ask for this format instead of the default.
        settings_.format = RecordFormat::Rfc5424;
        host_.name = "h";
        host_.id = "id";
    }
    void store(int n, std::size_t details_size = 10) {
        for (int i = 0; i < n; ++i) {
            EventRecord r;
            r.event_id = "4624";
            r.timestamp = "2026-03-14 09:26:53";
            r.source = "LinuxAudit";
            r.category = "Logon Success";
            r.details = "User: u" + std::string(details_size, 'x');
            log_event(db_, r);
        }
    }
    // The forwarder is given a plain pointer to the stream in events_, and calling make again
    // destroys that stream, so a forwarder from an earlier call must not be used afterwards.
    Forwarder make(std::size_t window) {
        events_ = std::make_unique<EventStream>(db_, host_, settings_.format);
        return Forwarder(settings_, {events_.get()}, cursor_,
                         [this, window] { return std::make_unique<WindowTransport>(receiver_, window); });
    }
    static std::int64_t seq_of(const std::string& record) {
        const auto at = record.find("seq=\"") + 5;
        return std::stoll(record.substr(at, record.find('"', at) - at));
    }

    // dir_ has to stay above db_ and cursor_: members are initialised in declaration order, and
    // both paths come from it.
    test::TempDir dir_;
    std::string db_ = dir_.str("ombrel_audit.db");
    ForwardSettings settings_;
    RecordHost host_;
    std::unique_ptr<EventStream> events_;
    CursorStore cursor_{dir_.str("state/forward.db")};
    Receiver receiver_;
};

TEST_F(ForwarderTest, CursorFollowsOnlyAcknowledgements) {
    store(25);
    Forwarder f = make(4);
    EXPECT_FALSE(f.round());  // 10 sent, 6 acknowledged
    EXPECT_EQ(f.cursor(), 6);
    // Records 11 to 20 go out on the same session: 20 sent less the 4 in the window gives 16. The
    // next batch has 5 records, fewer than 10, so that round settles and the window empties.
    EXPECT_FALSE(f.round());
    EXPECT_EQ(f.cursor(), 16);
    EXPECT_TRUE(f.round()) << "the last 5 and nothing more: settled";
    EXPECT_EQ(f.cursor(), 25);
    ASSERT_EQ(receiver_.taken.size(), 25u);
    for (std::size_t i = 0; i < 25; ++i)
        EXPECT_EQ(seq_of(receiver_.taken[i]), static_cast<std::int64_t>(i + 1));
    store(3);
    EXPECT_TRUE(f.round());
    EXPECT_EQ(f.cursor(), 28);
    // Opened for a backlog of 25 (over a batch), then, once settled, again
    // for the 3 that came later.
    EXPECT_EQ(receiver_.backlogs, (std::vector<std::uint64_t>{25, 3}));
}

TEST_F(ForwarderTest, FailureResendsFromTheCursor) {
    store(30);
    receiver_.fail_after_sends = 12;  // the 13th send breaks
    Forwarder f = make(4);
    EXPECT_FALSE(f.round());
    EXPECT_EQ(f.cursor(), 6);
    // This round sends 11 and 12 before the 13th send breaks. The receiver has by then taken 7 and
    // 8, but the round that throws does not move the cursor from 6, so both are sent again.
    EXPECT_THROW(f.round(), TransportError);
    EXPECT_EQ(f.cursor(), 6) << "nothing past the acknowledged moves";
    // A default stop_token can never ask for a stop. With true, run comes back by itself: true
    // when all is settled, false when the receiver refuses, as in the next test.
    EXPECT_TRUE(f.run(std::stop_token{}, true));
    EXPECT_EQ(f.cursor(), 30);
    std::map<std::int64_t, std::set<std::string>> by_seq;
    for (const auto& r : receiver_.taken)
        by_seq[seq_of(r)].insert(r);
    ASSERT_EQ(by_seq.size(), 30u) << "every seq arrived";
    EXPECT_EQ(by_seq.begin()->first, 1);
    for (const auto& [seq, versions] : by_seq)
        EXPECT_EQ(versions.size(), 1u) << "a duplicate is the same record";
    EXPECT_GT(receiver_.taken.size(), 30u) << "the unacknowledged ones came twice";
}

TEST_F(ForwarderTest, CursorSurvivesARestartAndRefusalKeepsIt) {
    store(12);
    make(2).run(std::stop_token{}, true);
    EXPECT_EQ(cursor_.cursor(settings_.destination), 12);
    receiver_.taken.clear();
    store(2);
    receiver_.refuse_open = true;
    Forwarder again = make(2);
    // Records 13 and 14 wait while open throws; the outage is noted in down_since and the cursor
    // stays. The next successful run clears the note.
    EXPECT_FALSE(again.run(std::stop_token{}, true));
    EXPECT_EQ(again.cursor(), 12);
    EXPECT_FALSE(cursor_.state(settings_.destination).down_since.empty());
    receiver_.refuse_open = false;
    EXPECT_TRUE(again.run(std::stop_token{}, true));
    ASSERT_EQ(receiver_.taken.size(), 2u) << "a new process starts after the cursor";
    EXPECT_EQ(seq_of(receiver_.taken[0]), 13);
    EXPECT_TRUE(cursor_.state(settings_.destination).down_since.empty());
}

TEST_F(ForwarderTest, OversizedRecordBecomesADeadLetter) {
    store(3);
    store(1, 5000);
    store(2);
    settings_.max_record_bytes = 1000;
    EXPECT_TRUE(make(8).run(std::stop_token{}, true));
    // The cursor passes record 4 although it was not sent, so one oversized record does not hold
    // up 5 and 6.
    EXPECT_EQ(cursor_.cursor(settings_.destination), 6);
    ASSERT_EQ(receiver_.taken.size(), 5u);
    const auto dead = cursor_.dead_letters(settings_.destination);
    ASSERT_EQ(dead.size(), 1u);
    EXPECT_EQ(dead[0].seq, 4);
    EXPECT_NE(dead[0].reason.find("over the limit"), std::string::npos);
    EXPECT_NE(dead[0].record.find("seq=\"4\""), std::string::npos) << "the record itself is kept";
}

TEST_F(ForwarderTest, CursorsAreKeptPerDestinationAndNeverGoBack) {
    cursor_.advance("relp://a:1", 10);
    // A lower value is ignored, so the cursor stays at 10; a destination not seen before reads as
    // 0.
    cursor_.advance("relp://a:1", 4);
    cursor_.advance("relp://b:1", 2);
    EXPECT_EQ(cursor_.cursor("relp://a:1"), 10);
    EXPECT_EQ(cursor_.cursor("relp://b:1"), 2);
    EXPECT_EQ(cursor_.cursor("relp://c:1"), 0);
}

TEST_F(ForwarderTest, CheckpointsGoWithTheirOwnCursor) {
    store(4);
    {
        Connection c(db_);
        c.exec("CREATE TABLE IF NOT EXISTS seal_checkpoints (number INTEGER PRIMARY KEY, line TEXT NOT NULL)");
        c.execute("INSERT INTO seal_checkpoints (number, line) VALUES (1, 'checkpoint one'), (2, 'checkpoint two')");
    }
    CheckpointStream checkpoints(db_, host_, settings_.format);
    EventStream events(db_, host_, settings_.format);
    // The position in this list is the argument of cursor(), and here the streams are sent in list
    // order: four events fill taken[0] to taken[3], then come the checkpoints. The second stream
    // keeps its cursor under the destination with a suffix, so the two counts do not mix.
    Forwarder f(settings_, {&events, &checkpoints}, cursor_,
                [this] { return std::make_unique<WindowTransport>(receiver_, 3); });
    EXPECT_TRUE(f.run(std::stop_token{}, true));
    EXPECT_EQ(f.cursor(0), 4);
    EXPECT_EQ(f.cursor(1), 2);
    EXPECT_EQ(cursor_.cursor(settings_.destination + " checkpoints"), 2);
    ASSERT_EQ(receiver_.taken.size(), 6u);
    EXPECT_NE(receiver_.taken[4].find("checkpoint=\"1\""), std::string::npos);
    EXPECT_NE(receiver_.taken[5].find("] checkpoint two"), std::string::npos);
}

TEST_F(ForwarderTest, LedgerEntriesGoOnceClosedAndInOrder) {
    auto entry = [](const char* kind, const char* source, bool open) {
        LedgerEntry e;
        e.kind = kind;
        e.source = source;
        e.start = "2026-03-14 09:00:00";
        e.end = "2026-03-14 09:05:00";
        e.count = 3;
        e.detail = "seen by the test";
        e.open = open;
        return e;
    };
    LedgerWrite first;
    first.entries.push_back(entry(GAP_COLLECTOR_DOWN, "collector", false));
    record_ledger(db_, first);
    // This second entry stays open and the third is closed. One cursor covers the ledger, so
    // sending the third first would move it past the second, which would then be lost; both wait,
    // and run still reports that it is settled.
    LedgerWrite ongoing;
    ongoing.ongoing.push_back(entry(GAP_SOURCE_UNREADABLE, "/var/log/audit/audit.log", true));
    record_ledger(db_, ongoing);
    LedgerWrite later;
    later.entries.push_back(entry(GAP_CLOCK_CHANGED, "clock", false));
    record_ledger(db_, later);

    LedgerStream ledger(db_, host_, settings_.format);
    EventStream events(db_, host_, settings_.format);
    Forwarder f(settings_, {&events, &ledger}, cursor_,
                [this] { return std::make_unique<WindowTransport>(receiver_, 2); });
    EXPECT_TRUE(f.run(std::stop_token{}, true));
    ASSERT_EQ(receiver_.taken.size(), 1u) << "the entry after the open one waits";
    EXPECT_NE(receiver_.taken[0].find("kind=\"Collector not running\""), std::string::npos) << receiver_.taken[0];
    EXPECT_EQ(f.cursor(1), 1);

    LedgerWrite close;
    // The open entry is found by its kind and source, so both must equal what was recorded.
    close.close.emplace_back(GAP_SOURCE_UNREADABLE, "/var/log/audit/audit.log");
    record_ledger(db_, close);
    EXPECT_TRUE(f.run(std::stop_token{}, true));
    ASSERT_EQ(receiver_.taken.size(), 3u);
    EXPECT_NE(receiver_.taken[1].find("kind=\"Source unreadable\""), std::string::npos);
    EXPECT_NE(receiver_.taken[2].find("kind=\"Clock changed\""), std::string::npos);
    EXPECT_EQ(f.cursor(1), 3);
}

TEST(Backoff, DoublesUpToTheCapAndResets) {
    using ms = std::chrono::milliseconds;
    // Doubling 2000 would give 4000, which the cap cuts to 3000 from then on.
    Backoff b(ms(500), ms(3000));
    std::vector<long> waits;
    for (int i = 0; i < 6; ++i)
        waits.push_back(static_cast<long>(b.next().count()));
    EXPECT_EQ(waits, (std::vector<long>{500, 1000, 2000, 3000, 3000, 3000}));
    b.reset();
    EXPECT_EQ(b.next(), ms(500));
}

}  // namespace
}  // namespace ombrel::forward
