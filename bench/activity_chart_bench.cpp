// The activity chart over a generated week of 4,000,000 events: the whole
// week by day and one day by hour, each the median of 5 runs, with a count
// checked against a plain SQL count of the same store.
//   activity_chart_bench WORK_DIR [EVENTS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/activity_chart.h"
#include "event_store_generator.h"
#include "ombrel_db.h"

using namespace ombrel;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

LocalDateTime day_at(const std::string& date, int hour) {
    const auto d = parse_entry_date(date);
    return at_time(*d, hour, 0, 0);
}

double median_seconds(const std::string& db, const DateRange& range, ActivityChart& out) {
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
        const auto t = Steady::now();
        out = compute_activity_chart(db, range);
        runs.push_back(std::chrono::duration<double>(Steady::now() - t).count());
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: activity_chart_bench WORK_DIR [EVENTS]\n";
        return 2;
    }
    const fs::path work = argv[1];
    fs::create_directories(work);
    const std::string db = (work / "store.db").string();
    bench::StoreShape shape;
    shape.events = argc > 2 ? std::stoull(argv[2]) : 4'000'000;
    // A store left by an earlier run of the same size is used again.
    const auto stored = static_cast<std::int64_t>(bench::reuse_or_generate_event_store(db, shape));
    std::printf("== activity chart: %lld generated events in one week\n", static_cast<long long>(stored));

    const auto first = *parse_entry_date(shape.first_day);
    const auto last = std::chrono::year_month_day(std::chrono::sys_days(first) + std::chrono::days(shape.days - 1));
    ActivityChart week;
    const double week_s = median_seconds(db, {at_time(first, 0, 0, 0), at_time(last, 23, 59, 59)}, week);
    ActivityChart day;
    const double day_s = median_seconds(db, {day_at(shape.first_day, 0), day_at(shape.first_day, 23)}, day);

    // The check: logons of the week by a plain count.
    Connection c(db, OpenMode::ReadOnly);
    Statement st(c.handle(), "SELECT COUNT(*) FROM audit_events WHERE event_id = '4624' AND timestamp BETWEEN ? AND ?");
    st.bind_all({week.buckets.front().window.from, week.buckets.back().window.to});
    st.step();
    const auto logons = st.column_int(0);

    std::printf("  %-58s %.3f\n", "week by day (7 buckets), median of 5, s  [goal <= 1]", week_s);
    std::printf("  %-58s %.3f\n", "one day by hour (24 buckets), median of 5, s", day_s);
    for (const auto& info : activity_series())
        std::printf("  %-58s %lld\n", (std::string("week: ") + info.name).c_str(),
                    static_cast<long long>(week.total(info.series)));
    std::printf("  %-58s %s\n", "logons equal a plain SQL count",
                logons == week.total(ActivitySeries::logons) ? "yes" : "NO");
    return logons == week.total(ActivitySeries::logons) && week_s <= 1.0 ? 0 : 1;
}
