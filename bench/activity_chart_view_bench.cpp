// The console's activity chart over a generated week of 4,000,000 events:
// the real chart widget, shown offscreen, counts the week by day and one day
// by hour through the task helper while a 1 ms timer ticks on the window
// thread. Reported: the time until the counts are drawn and the longest gap
// between two ticks (how long the window thread was busy), worst of 3.
//   activity_chart_view_bench WORK_DIR [EVENTS]
// WORK_DIR/store.db is the activity chart bench's store, used again when it
// holds the same number of events.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "event_store_generator.h"
#include "models/task_runner.h"
#include "widgets/activity_chart_view.h"
#include "window_meter.h"

using namespace ombrel;
namespace fs = std::filesystem;

namespace {

struct Run {
    double seconds = 0;
    double busy_ms = 0;
    bool ok = false;
};

// One count of the range by the shown widget, the meter running throughout.
Run count_once(ActivityChartView& view, bench::BusyMeter& meter, const std::string& db, const DateRange& range) {
    QEventLoop loop;
    const auto done = QObject::connect(&view, &ActivityChartView::chart_changed, &loop, &QEventLoop::quit);
    QTimer::singleShot(120'000, &loop, &QEventLoop::quit);
    meter.reset();
    QElapsedTimer clock;
    clock.start();
    view.load(db, range);
    loop.exec();
    // Let the repaint of the new counts happen under the meter as well.
    QCoreApplication::processEvents();
    QObject::disconnect(done);
    Run run;
    run.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    run.busy_ms = meter.take_ms();
    run.ok = view.error().isEmpty() && !view.chart().buckets.empty();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: activity_chart_view_bench WORK_DIR [EVENTS]\n";
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const fs::path work = argv[1];
    fs::create_directories(work);
    const std::string db = (work / "store.db").string();
    bench::StoreShape shape;
    shape.events = argc > 2 ? std::stoull(argv[2]) : 4'000'000;
    // A store left by an earlier run of the same size is used again.
    const auto stored = static_cast<std::int64_t>(bench::reuse_or_generate_event_store(db, shape));
    std::printf("== activity chart in the console: %lld generated events in one week\n",
                static_cast<long long>(stored));

    const auto first = *parse_entry_date(shape.first_day);
    const auto last = std::chrono::year_month_day(std::chrono::sys_days(first) + std::chrono::days(shape.days - 1));
    const DateRange week{at_time(first, 0, 0, 0), at_time(last, 23, 59, 59)};
    const DateRange day{at_time(first, 0, 0, 0), at_time(first, 23, 59, 59)};

    TaskRunner tasks;
    ActivityChartView view(tasks);
    view.resize(1200, view.sizeHint().height());
    view.show();
    bench::BusyMeter meter;
    QCoreApplication::processEvents();

    bool ok = true;
    double worst_busy = 0;
    for (const auto& [name, range] : {std::pair{"week by day", week}, std::pair{"one day by hour", day}}) {
        Run worst;
        for (int i = 0; i < 3; ++i) {
            const Run r = count_once(view, meter, db, range);
            ok = ok && r.ok;
            worst.seconds = std::max(worst.seconds, r.seconds);
            worst.busy_ms = std::max(worst.busy_ms, r.busy_ms);
        }
        worst_busy = std::max(worst_busy, worst.busy_ms);
        std::printf("  %-58s %.3f\n", (std::string(name) + ": counted and drawn, worst of 3, s").c_str(),
                    worst.seconds);
        std::printf("  %-58s %.1f\n", (std::string(name) + ": window thread busy at most, ms  [goal <= 50]").c_str(),
                    worst.busy_ms);
    }
    std::printf("  %-58s %lld\n", "one day: logons drawn",
                static_cast<long long>(view.chart().total(ActivitySeries::logons)));
    std::printf("busy_ms=%.1f\n", worst_busy);
    return ok && worst_busy <= 50.0 ? 0 : 1;
}
