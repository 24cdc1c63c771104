// The activity chart's counts over a real store: per day against SQL, empty
// days, a one-day scope by hour, equal stamps at midnight, the filtered
// series (media rule, vault alerts), the ledger's gaps, and the stop token.
#include "core/activity_chart.h"

#include <gtest/gtest.h>
#include <map>

#include "core/event_query.h"
#include "event_fixtures.h"
#include "ombrel_db.h"
#include "test_support.h"

namespace ombrel {
namespace {

using test::TempDir;
using S = ActivitySeries;

// The default details name just a user, which is enough for the series counted by event id alone.
// The media and vault tests pass their own details, because those two series also depend on the
// text.
EventRecord event(const std::string& id, const std::string& stamp, const std::string& details = "User: alice") {
    return test::stored_event(id, stamp, details);
}

// Minutes and seconds are zero, so a range end built with hour 23 means 23:00:00. The tests still
// expect the whole last day to count, since a scope is widened to full days.
LocalDateTime local(int y, unsigned m, unsigned d, int h = 0) {
    return at_time(Date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)}, h, 0, 0);
}

// Monday 2026-12-14 to Sunday 2026-12-20.
const DateRange WEEK{local(2026, 12, 14), local(2026, 12, 20, 23)};

// GoogleTest builds a new fixture for each test, so every test starts with its own folder and a
// freshly initialised store, and counts cannot leak from one test to the next.
class ActivityChartTest : public ::testing::Test {
protected:
    void SetUp() override { init_db(db); }
    // The ledger defaults to an empty one, so tests about counts alone produce a chart without
    // gaps.
    void store(const std::vector<EventRecord>& events, const LedgerWrite& ledger = {}) {
        store_pass(db, events, {}, ledger);
    }
    // The independent count: the series' ids on one day (or hour) prefix.
    std::int64_t sql_count(S series, const std::string& prefix) {
        // A separate read-only connection keeps this count independent of the code under test.
        Connection c(db, OpenMode::ReadOnly);
        std::int64_t n = 0;
        // Sums one query per event id of the series. This equals the chart's count just for series
        // defined by ids alone, which is why the callers skip media and vault_alerts.
        for (const auto& id : activity_event_ids(series)) {
            Statement st(c.handle(),
                         "SELECT COUNT(*) FROM audit_events WHERE event_id = ? AND substr(timestamp, 1, ?) = ?");
            // The prefix length is bound with the prefix, so a bucket label can be passed as it
            // is: "2026-12-15" compares 10 characters and counts a day, "2026-12-15 09" compares
            // 13 and counts an hour.
            st.bind_all({id, static_cast<std::int64_t>(prefix.size()), prefix});
            // COUNT(*) without GROUP BY yields exactly one row, 0 when nothing matches, so a
            // single step is enough.
            st.step();
            n += st.column_int(0);
        }
        return n;
    }
    // Must stay above db, whose initialiser calls dir.str(): members are initialised in the order
    // of their declaration.
    TempDir dir;
    std::string db = dir.str("ombrel_audit.db");
};

TEST_F(ActivityChartTest, DailyCountsMatchSqlAndEmptyDaysStayZero) {
    std::vector<EventRecord> events = {
        event("4624", "2026-12-13 23:59:59"),  // the day before the scope
        event("4624", "2026-12-21 00:00:00"),  // the day after
        event("4647", "2026-12-15 10:00:00"),  // a logoff counts in no series
    };
    // Monday, Wednesday and Saturday busy; the other days empty.
    const std::map<std::string, std::map<std::string, int>> plan = {
        {"2026-12-14", {{"4624", 5}, {"4625", 2}, {"4688", 30}, {"307", 1}, {"4720", 1}}},
        {"2026-12-16", {{"4624", 1}, {"4663", 4}, {"4656", 1}, {"4719", 1}, {"4616", 1}, {"1102", 1}}},
        {"2026-12-19", {{"4625", 7}, {"307", 3}, {"4726", 2}, {"4728", 1}}},
    };
    // Even i gives 17 o'clock and odd i gives 08, with minutes 30 to 39: i = 0 is 17:30:00, i = 1
    // is 08:31:00. Beyond ten events the stamps repeat, so the 30 process runs also show that
    // equal stamps are counted separately.
    for (const auto& [day, counts] : plan)
        for (const auto& [id, n] : counts)
            for (int i = 0; i < n; ++i)
                events.push_back(event(id, day + " " + (i % 2 ? "08" : "17") + ":3" + std::to_string(i % 10) + ":00"));
    store(events);

    const auto chart = compute_activity_chart(db, WEEK);
    // Seven days are more than the two that are still counted by hour.
    ASSERT_FALSE(chart.hourly);
    ASSERT_EQ(chart.buckets.size(), 7u);
    EXPECT_EQ(chart.buckets.front().label, "2026-12-14");
    EXPECT_EQ(chart.buckets.back().label, "2026-12-20");
    for (const auto& bucket : chart.buckets) {
        SCOPED_TRACE(bucket.label);
        for (const auto& info : activity_series()) {
            if (info.series == S::media || info.series == S::vault_alerts)
                continue;
            // The label doubles as the timestamp prefix for SQL, so this also fails if a bucket
            // carries the wrong day.
            EXPECT_EQ(bucket.count(info.series), sql_count(info.series, bucket.label)) << info.name;
        }
        // Covers every count of an empty day, including the media and vault alerts that the SQL
        // comparison skips.
        if (!plan.contains(bucket.label)) {
            for (const auto n : bucket.counts)
                EXPECT_EQ(n, 0);
        }
    }
    // Written-out numbers are needed because the SQL count takes its ids from activity_event_ids:
    // a wrong id list could make both sides agree. File access on the 16th is 4 of 4663 plus 1 of
    // 4656; system changes on the 19th are 2 of 4726 plus 1 of 4728.
    EXPECT_EQ(chart.buckets[0].count(S::logons), 5);
    EXPECT_EQ(chart.buckets[0].count(S::process_runs), 30);
    EXPECT_EQ(chart.buckets[2].count(S::file_access), 5);
    EXPECT_EQ(chart.buckets[2].count(S::system_changes), 3);
    EXPECT_EQ(chart.buckets[5].count(S::system_changes), 3);
    EXPECT_EQ(chart.total(S::failed_logons), 9);
    // 5 on Monday plus 1 on Wednesday. The two logons just outside the week would make it 8.
    EXPECT_EQ(chart.total(S::logons), 6);
    EXPECT_EQ(chart.total(S::prints), 4);
}

TEST_F(ActivityChartTest, OneDayScopeCountsByHourAndMidnightStampsOpenTheNextDay) {
    store({
        event("4624", "2026-12-15 00:00:00"), event("4625", "2026-12-15 00:00:00"),
        event("4624", "2026-12-15 00:00:00"),  // equal stamps at midnight
        event("4624", "2026-12-14 23:59:59"),  // the second before: another day
        event("4688", "2026-12-15 09:00:00"), event("4688", "2026-12-15 09:59:59"),
        event("4688", "2026-12-15 10:00:00"), event("4624", "2026-12-15 23:59:59"),
        event("4624", "2026-12-16 00:00:00"),  // the next midnight: outside
    });
    // The scope runs from 08:00 to 17:00, yet 24 buckets are expected: the hours of the bounds do
    // not narrow the day.
    const DateRange day{local(2026, 12, 15, 8), local(2026, 12, 15, 17)};
    const auto chart = compute_activity_chart(db, day);
    ASSERT_TRUE(chart.hourly);
    ASSERT_EQ(chart.buckets.size(), 24u);
    EXPECT_EQ(chart.buckets[0].label, "2026-12-15 00");
    EXPECT_EQ(chart.buckets[0].window.from, "2026-12-15 00:00:00");
    // Windows include both ends at one-second resolution, so neighbouring hours share no stamp:
    // 09:59:59 belongs to bucket 9 and 10:00:00 to bucket 10.
    EXPECT_EQ(chart.buckets[0].window.to, "2026-12-15 00:59:59");
    EXPECT_EQ(chart.buckets[0].count(S::logons), 2);
    EXPECT_EQ(chart.buckets[0].count(S::failed_logons), 1);
    EXPECT_EQ(chart.buckets[9].count(S::process_runs), 2);
    EXPECT_EQ(chart.buckets[10].count(S::process_runs), 1);
    EXPECT_EQ(chart.buckets[23].count(S::logons), 1);
    // Two at midnight and one at 23:59:59; the logons one second before and after the day stay
    // out.
    EXPECT_EQ(chart.total(S::logons), 3);
    for (const auto& bucket : chart.buckets) {
        for (const auto& info : activity_series()) {
            if (info.series == S::media || info.series == S::vault_alerts)
                continue;
            EXPECT_EQ(bucket.count(info.series), sql_count(info.series, bucket.label)) << bucket.label;
        }
    }

    // The same midnight stamps in a weekly scope land on the 15th, not the 14th.
    const auto week = compute_activity_chart(db, WEEK);
    EXPECT_EQ(week.buckets[0].count(S::logons), 1);
    EXPECT_EQ(week.buckets[1].count(S::logons), 3);
    EXPECT_EQ(week.buckets[2].count(S::logons), 1);

    // Two days are still counted by hour, three by day.
    EXPECT_EQ(activity_buckets({local(2026, 12, 15), local(2026, 12, 16)}).size(), 48u);
    // The end is midnight at the start of the 17th, and that day still gets its bucket.
    EXPECT_EQ(activity_buckets({local(2026, 12, 15), local(2026, 12, 17)}).size(), 3u);
    // A reversed range gives no buckets instead of throwing, and below it does not count as
    // hourly.
    EXPECT_TRUE(activity_buckets({local(2026, 12, 17), local(2026, 12, 15)}).empty());
    EXPECT_TRUE(counts_by_hour({local(2026, 12, 15), local(2026, 12, 16, 23)}));
    EXPECT_FALSE(counts_by_hour({local(2026, 12, 15), local(2026, 12, 17)}));
    EXPECT_FALSE(counts_by_hour({local(2026, 12, 17), local(2026, 12, 15)}));
}

TEST_F(ActivityChartTest, MediaFollowTheMediaRuleAndVaultAlertsTheStorylineRule) {
    store({
        event("2003", "2026-12-14 10:00:00", "Device: USBSTOR\\Disk | InstanceId: 1"),
        event("2100", "2026-12-14 11:00:00", "Device: USBSTOR\\Disk | InstanceId: 1"),
        event("2003", "2026-12-14 12:00:00", "Device: USB Keyboard | InstanceId: 2"),  // not storage
        event("6416", "2026-12-17 09:00:00", "Device: CDROM drive | InstanceId: 3"),
        event("4663", "2026-12-15 09:00:00", "User: bob | Object: /srv/Vault/a.log | Outcome: Failure"),
        event("4656", "2026-12-15 09:05:00", "User: bob | ObjectName: C:\\Vault\\b.log | Outcome: Failure"),
        event("4663", "2026-12-15 09:10:00", "User: bob | Object: /srv/Vault/a.log | Outcome: Success"),
        event("4663", "2026-12-15 09:20:00", "User: bob | Object: /srv/vault/c.log | Outcome: Failure"),
        event("4663", "2026-12-15 09:30:00", "User: bob | Object: /etc/shadow | Outcome: Failure | Note: Vault"),
    });
    const auto chart = compute_activity_chart(db, WEEK);
    // Two events of the same InstanceId count as two, so devices are not merged; the keyboard has
    // the same id 2003 but is left out by its details.
    EXPECT_EQ(chart.buckets[0].count(S::media), 2);
    EXPECT_EQ(chart.buckets[3].count(S::media), 1);
    EXPECT_EQ(chart.total(S::media), 3);
    // The first two count, one with Object and one with ObjectName. The others miss one condition
    // each: the outcome is Success, the folder is lower-case "vault", or "Vault" stands in the
    // Note and not in the object.
    EXPECT_EQ(chart.buckets[1].count(S::vault_alerts), 2);
    EXPECT_EQ(chart.total(S::vault_alerts), 2);
    // File access ignores outcome and path, so the two alerts are counted here as well: 4 of 4663
    // plus 1 of 4656.
    EXPECT_EQ(chart.buckets[1].count(S::file_access), 5);
}

TEST_F(ActivityChartTest, LedgerGapsMarkTheDaysTheyOverlap) {
    LedgerWrite ledger;
    // The first gap crosses midnight and so touches two days. The kernel loss starts and ends in
    // the week's last second, which tests a gap without length at the edge of the scope.
    ledger.entries = {
        {GAP_COLLECTOR_DOWN, "collector", "2026-12-15 22:00:00", "2026-12-16 06:00:00", std::nullopt, "d", false},
        {GAP_ROTATION_CLEAR, "Security", "2026-12-18 10:00:00", "2026-12-18 10:00:00", std::nullopt, "d", false},
        {GAP_KERNEL_LOST, "audit", "2026-12-20 23:59:59", "2026-12-20 23:59:59", 4, "d", false},
        {GAP_COLLECTOR_DOWN, "collector", "2026-12-10 00:00:00", "2026-12-11 00:00:00", std::nullopt, "d", false},
    };
    store({event("4624", "2026-12-15 12:00:00")}, ledger);
    const auto chart = compute_activity_chart(db, WEEK);
    ASSERT_EQ(chart.gaps.size(), 2u);  // the rotation's own clear is no gap; the old one is outside
    EXPECT_EQ(chart.gaps[0].kind, GAP_COLLECTOR_DOWN);
    EXPECT_EQ(chart.gaps[1].kind, GAP_KERNEL_LOST);
    std::vector<bool> marked;
    for (const auto& b : chart.buckets)
        marked.push_back(b.gap);
    EXPECT_EQ(marked, (std::vector<bool>{false, true, true, false, false, false, true}));

    const auto lines = activity_lines(chart);
    // One line for the single day with events and one for each of the two gaps; days with zero
    // counts get no line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "2026-12-15: 1 logon.");
    EXPECT_EQ(lines[1], "Gap: Collector not running (collector) from 2026-12-15 22:00:00 to 2026-12-16 06:00:00.");
}

TEST_F(ActivityChartTest, LinesNameEveryCountAndAStoreWithoutLedgerHasNoGaps) {
    store({event("4624", "2026-12-14 08:00:00"), event("4624", "2026-12-14 09:00:00"),
           event("4625", "2026-12-14 09:00:00")});
    // Removes the table that init_db made, to stand for a store without a ledger. The chart must
    // then report no gaps and still count events.
    Connection(db, OpenMode::ReadWrite).exec("DROP TABLE coverage_ledger");
    const auto chart = compute_activity_chart(db, WEEK);
    EXPECT_TRUE(chart.gaps.empty());
    // The noun follows the number, and series with a zero count are not named.
    EXPECT_EQ(activity_lines(chart), std::vector<std::string>{"2026-12-14: 2 logons, 1 failed logon."});
    EXPECT_EQ(activity_lines(ActivityChart{}), std::vector<std::string>{"No activity in the scope."});
}

TEST_F(ActivityChartTest, StopTokenAndMissingStore) {
    store({event("4624", "2026-12-14 08:00:00")});
    std::stop_source stop;
    // The stop is requested before the call, so the result does not depend on timing.
    stop.request_stop();
    EXPECT_THROW(compute_activity_chart(db, WEEK, stop.get_token()), QueryCancelled);
    EXPECT_THROW(compute_activity_chart(dir.str("missing.db"), WEEK), DbError);
    // SQLite can create a file when it opens a missing one; asking for a chart must not leave an
    // empty store behind.
    EXPECT_FALSE(std::filesystem::exists(dir.str("missing.db")));
}

}  // namespace
}  // namespace ombrel
