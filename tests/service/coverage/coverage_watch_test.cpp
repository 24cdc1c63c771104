// The collector's watch over its own coverage, against a real store, a
// scripted `auditctl -s`, and a wall clock and monotonic clock the test moves.
#include "coverage_watch.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

#include "recording_runner.h"
#include "test_support.h"
#include "time_format.h"

namespace ombrel {
namespace {

using namespace std::chrono_literals;

// The exact argument list under which the runner's answers are scripted and its calls counted.
const std::vector<std::string> STATUS{"auditctl", "-s"};

// Holds one store, one runner and two clocks that outlive any single watch, so a test can end a
// watch and start another on the same data, as a restart would.
class CoverageWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Ledger times are local time as text, so a fixed zone keeps the expected strings the same
        // on every machine; tzset makes the new value take effect.
        setenv("TZ", "UTC", 1);
        tzset();
        init_db(db_);
        runner_->answer(STATUS, 0, "enabled 1\nlost 0\nbacklog 0\n");
        context_.config.db_path = db_;
        context_.runner = runner_;
        context_.clock = wall_;
        context_.platform = Platform::Linux;
    }
    // Each call gives a new watch over the same store. The lambda reads mono_ when it is called,
    // so later moves of the clock reach a watch that already exists.
    std::unique_ptr<CoverageWatch> watch() {
        return std::make_unique<CoverageWatch>(context_, [this] { return mono_; });
    }
    // Both clocks move on together, as they do when nothing changes the clock.
    void elapse(std::chrono::seconds d) {
        wall_->advance(d);
        mono_ += d;
    }
    // Replaces the scripted status, so the next cycle reads this counter value.
    void lost(int n) { runner_->answer(STATUS, 0, "enabled 1\nlost " + std::to_string(n) + "\n"); }
    // The bounds span all dates in this text format, so the whole ledger comes back.
    std::vector<LedgerEntry> ledger() { return ledger_entries(db_, "0000-00-00 00:00:00", "9999-12-31 23:59:59"); }

    // Must stay above db_, whose initializer uses it; members are initialized in the order of
    // their declaration.
    test::TempDir dir_;
    std::string db_ = dir_.str("ombrel_audit.db");
    std::shared_ptr<test::RecordingRunner> runner_ = std::make_shared<test::RecordingRunner>();
    std::shared_ptr<FixedClock> wall_ = std::make_shared<FixedClock>(from_local_fields(2026, 12, 14, 2, 10, 0));
    std::chrono::steady_clock::duration mono_ = 1000s;
    StepContext context_;
};

TEST_F(CoverageWatchTest, AFirstStartAndSteadyCyclesRecordNothing) {
    auto w = watch();
    w->service_started();
    for (int i = 0; i < 5; ++i) {
        elapse(5s);
        w->cycle_done();
    }
    EXPECT_TRUE(ledger().empty());
    // One status reading for each cycle and none at the start: five cycles, five runs.
    EXPECT_EQ(runner_->count(STATUS), 5u);
}

TEST_F(CoverageWatchTest, TheTimeDownIsRecordedAndACleanStopToldFromACrash) {
    struct Case {
        const char* name;
        bool clean;
        const char* detail;
    };
    const Case cases[] = {
        {"clean stop", true, "The collector was stopped cleanly."},
        {"killed", false, "The collector ended without a clean stop (killed, crashed or the power lost)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the state as well as the ledger makes each case a first start; otherwise the
        // second case would find the cycle stored by the first.
        Connection(db_).exec("DELETE FROM coverage_ledger; DELETE FROM service_state");
        auto first = watch();
        first->service_started();
        elapse(5s);
        first->cycle_done();  // the last completed cycle
        // The gap must begin at the last completed cycle. In the first case that is 02:10:05, and
        // the restart 4 h 35 min later ends the gap at 06:45:05.
        const std::string last = format_local_datetime(wall_->now());
        if (c.clean)
            first->service_stopping();
        // Destroying the watch does not count as a clean stop; only the service_stopping call
        // above makes the difference between the cases.
        first.reset();
        elapse(std::chrono::hours(4) + 35min);
        watch()->service_started();
        const auto rows = ledger();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].kind, GAP_COLLECTOR_DOWN);
        EXPECT_EQ(rows[0].start, last);
        EXPECT_EQ(rows[0].end, format_local_datetime(wall_->now()));
        EXPECT_EQ(rows[0].detail, c.detail);
    }
}

TEST_F(CoverageWatchTest, AStartWithTheClockSetBackIsAClockChange) {
    auto first = watch();
    first->service_started();
    elapse(5s);
    first->cycle_done();
    first->service_stopping();
    // The last cycle was stored at 02:10:05 and the restart happens at 01:10:05, hence the 3600
    // seconds below.
    wall_->advance(-1h);  // set back while the collector was down
    watch()->service_started();
    const auto rows = ledger();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].kind, GAP_CLOCK_CHANGED);
    EXPECT_NE(rows[0].detail.find("earlier than the last stored cycle"), std::string::npos);
    EXPECT_NE(rows[0].detail.find("by 3600 seconds"), std::string::npos) << rows[0].detail;
    // The time down is still recorded beside the clock change, although its length cannot be told
    // from the wall clock.
    EXPECT_EQ(rows[1].kind, GAP_COLLECTOR_DOWN);
}

TEST_F(CoverageWatchTest, TheWallClockMovingAgainstTheMonotonicClockIsAChange) {
    struct Case {
        // Added to the wall clock on top of the 5 s that both clocks move. With 3 s the wall clock
        // gains 8 s against 5 s, a drift of 3; a drift of 2 s either way is tolerated.
        std::chrono::seconds wall_extra;
        const char* expected;  // nothing for a drift within the tolerance
    };
    const Case cases[] = {
        {2s, nullptr},
        {-2s, nullptr},
        {3s, "The wall clock moved forward by 3 seconds against the monotonic clock."},
        {-3600s, "The wall clock moved back by 3600 seconds against the monotonic clock."},
    };
    for (const auto& c : cases) {
        // Each case a first start.
        Connection(db_).exec("DELETE FROM coverage_ledger; DELETE FROM service_state");
        auto w = watch();
        w->service_started();
        elapse(5s);
        wall_->advance(c.wall_extra);
        w->cycle_done();
        const auto rows = ledger();
        if (!c.expected) {
            EXPECT_TRUE(rows.empty()) << c.wall_extra.count();
            // No row is expected here, so the checks on rows[0] must not run.
            continue;
        }
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].kind, GAP_CLOCK_CHANGED);
        EXPECT_EQ(rows[0].detail, c.expected);
    }
}

TEST_F(CoverageWatchTest, TheLostCounterRisingIsALossAndFallingIsAReboot) {
    lost(17);
    auto w = watch();
    w->service_started();
    elapse(5s);
    w->cycle_done();  // first reading: nothing to compare with
    EXPECT_TRUE(ledger().empty());
    // The time of the first reading. The loss may have happened at any moment since then, so the
    // gap starts here and not at the cycle that noticed it.
    const std::string since = format_local_datetime(wall_->now());
    lost(42);
    elapse(5s);
    w->cycle_done();
    lost(42);
    elapse(5s);
    w->cycle_done();
    lost(3);  // a reboot reset the counter
    elapse(5s);
    w->cycle_done();
    const auto rows = ledger();
    // The readings 17, 42, 42 and 3 give a single row of 42 - 17 = 25: an unchanged counter and a
    // falling one add nothing.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind, GAP_KERNEL_LOST);
    EXPECT_EQ(rows[0].count, 25);
    EXPECT_EQ(rows[0].start, since);
    EXPECT_EQ(rows[0].detail, "The kernel's lost counter rose from 17 to 42.");
    // Compared with 3, not 42, so the new loss is 5 - 3 = 2. Against 42 it would look like another
    // fall and go unrecorded.
    lost(5);
    elapse(5s);
    w->cycle_done();
    EXPECT_EQ(ledger().back().count, 2);  // counted on from the reset value
}

TEST_F(CoverageWatchTest, ACounterThatCannotBeReadIsAnUnreadableSourceNeverAZero) {
    struct Case {
        const char* name;
        // Run after one good reading, it changes what the next status command gives.
        std::function<void()> breakage;
        const char* detail;
    };
    const Case cases[] = {
        {"not installed", [&] { runner_->forget(STATUS); }, "auditctl -s: auditctl -s: no such program"},
        {"fails", [&] { runner_->answer(STATUS, 1, ""); }, "auditctl -s ended with status 1"},
        {"no counter", [&] { runner_->answer(STATUS, 0, "enabled 1\n"); }, "auditctl -s printed no lost counter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection(db_).exec("DELETE FROM coverage_ledger; DELETE FROM service_state");
        lost(10);
        auto w = watch();
        w->service_started();
        elapse(5s);
        w->cycle_done();
        c.breakage();
        // Two failed cycles in a row must share one ledger entry instead of adding one each.
        for (int i = 0; i < 2; ++i) {
            elapse(5s);
            w->cycle_done();
        }
        // The counter comes back with its old value, so no loss is due. Had the failures been
        // taken as zero, this would look like a rise of 10.
        lost(10);
        elapse(5s);
        w->cycle_done();
        const auto rows = ledger();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].kind, GAP_SOURCE_UNREADABLE);
        EXPECT_EQ(rows[0].source, LOST_COUNTER_SOURCE);
        EXPECT_EQ(rows[0].detail, c.detail);
        // The last failed cycle came 5 s before the cycle that read the counter again, and the gap
        // ends there.
        EXPECT_EQ(rows[0].end, format_local_datetime(wall_->now() - 5s));
        EXPECT_FALSE(rows[0].open);  // read again, so closed
    }
}

TEST(LostCounter, TheLostLineOfTheStatus) {
    // The value must come from the lost line and not from the other numbers, such as the pid.
    EXPECT_EQ(parse_lost_counter("enabled 1\nfailure 1\npid 612\nlost 42\nbacklog 0\n"), 42);
    // Zero is a valid reading, distinct from no result, and the last line needs no newline.
    EXPECT_EQ(parse_lost_counter("lost 0"), 0);
    // No result for a missing line, a missing value, a negative number, trailing characters after
    // the digits, or a longer word that merely begins with "lost".
    for (const char* bad : {"", "enabled 1\n", "lost\n", "lost -3\n", "lost 4x\n", "lostx 4\n"})
        EXPECT_FALSE(parse_lost_counter(bad)) << bad;
}

}  // namespace
}  // namespace ombrel
