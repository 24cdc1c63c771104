// The storyline over a generated week of 1,000,000 events, measured the
// console's way and the plain way beside it.
//   storyline_bench WORK [EVENTS]
// writes WORK/store-EVENTS.db once (the console benchmarks' generated week) and runs
// each measurement in a process of its own, so each reports its own peak
// memory:
//   tab:  the real Storyline tab offscreen. After a change of scope (the
//         console's refresh) the time until the first page is drawn and until
//         the whole assembly is done, the longest time the window thread was
//         busy (a 1 ms timer's longest gap), and the process's peak resident
//         memory; best and worst of three, then once with the system box off.
//   part: every row of the scope read into memory in one query on the window
//         thread and assembled there in one pass.
// Figures are printed as "key=value" lines and as a table with the goals.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/audit_scope.h"
#include "core/event_query.h"
#include "core/storyline.h"
#include "event_store_generator.h"
#include "models/task_runner.h"
#include "ombrel_db.h"
#include "platform/process.h"
#include "tabs/storyline_tab.h"
#include "time_format.h"
#include "widgets/desktop_service.h"
#include "widgets/prompter.h"

using namespace ombrel;

namespace {

// "VmHWM" or "VmRSS" of this process, in kB.
long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + std::strlen(key) + 1, nullptr, 10);
    return -1;
}

class PrintingPrompter final : public Prompter {
public:
    void show_error(QWidget*, const QString& title, const QString& text) override { print("error", title, text); }
    void show_warning(QWidget*, const QString& title, const QString& text) override { print("warning", title, text); }
    void show_info(QWidget*, const QString&, const QString&) override {}
    bool ask_yes_no(QWidget*, const QString&, const QString&) override { return false; }
    bool ask_ok_cancel(QWidget*, const QString&, const QString&) override { return false; }
    QString ask_save_path(QWidget*, const QString&, const QString&, const QString&) override { return {}; }

private:
    static void print(const char* kind, const QString& title, const QString& text) {
        std::fprintf(stderr, "%s box: %s: %s\n", kind, title.toUtf8().constData(), text.toUtf8().constData());
    }
};

// The longest stretch the window thread spent away from its event loop.
class StallMeter {
public:
    StallMeter() {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0)
                worst_ = std::max(worst_, now - last_);
            last_ = now;
        });
        clock_.start();
        timer_.start();
    }
    void reset() {
        worst_ = 0;
        last_ = -1;
    }
    double worst_ms() const { return static_cast<double>(worst_) / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 worst_ = 0;
};

struct Run {
    double first_page_ms = -1;
    double assembly_ms = 0;
    double worst_busy_ms = 0;
};

// One assembly started by start(): times to the first page drawn and to the end.
Run measure(StorylineTab& tab, StallMeter& stalls, const std::function<void()>& start) {
    Run run;
    QEventLoop loop;
    QElapsedTimer t;
    const auto page = QObject::connect(&tab, &StorylineTab::page_rendered, [&] {
        if (run.first_page_ms < 0)
            run.first_page_ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    });
    const auto done = QObject::connect(&tab, &StorylineTab::assembly_finished, [&] {
        run.assembly_ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        loop.quit();
    });
    stalls.reset();
    t.start();
    start();
    loop.exec();
    // A few more turns of the loop: what follows the last result counts too.
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
    run.worst_busy_ms = stalls.worst_ms();
    QObject::disconnect(page);
    QObject::disconnect(done);
    return run;
}

void wait_idle(StorylineTab& tab) {
    while (tab.assembling())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

void print_run(const char* name, const Run& r) {
    std::printf("%s_first_page_ms=%.1f\n%s_assembly_ms=%.1f\n%s_worst_busy_ms=%.1f\n", name, r.first_page_ms, name,
                r.assembly_ms, name, r.worst_busy_ms);
}

int run_tab(const std::string& db, bool month) {
    // "Previous Week": 2025-03-03 .. 09; or "Previous Month": March 2025.
    FixedClock clock(month ? from_local_fields(2025, 4, 12, 12, 0, 0) : from_local_fields(2025, 3, 12, 12, 0, 0));
    AuditScope scope(clock);
    if (month)
        scope.set_name(SCOPE_PREVIOUS_MONTH);
    PrintingPrompter prompter;
    const auto runner = make_system_runner();
    const auto posix = make_posix_accounts("/etc/passwd", "/etc/group");
    TaskRunner tasks;
    SystemLauncher launcher;
    DesktopService desktop(launcher, Platform::Linux);
    QWidget window;
    QWidget page;
    page.resize(1200, 800);
    page.show();
    StallMeter stalls;
    const TabContext context{.db_path = db,
                             .vault_path = {},
                             .scope = scope,
                             .accounts = {Platform::Linux, posix.get(), nullptr},
                             .prompter = prompter,
                             .runner = *runner,
                             .platform = Platform::Linux,
                             .window = &window,
                             .logo_path = {},
                             .find_tab = {},
                             .tasks = tasks,
                             .desktop = desktop};
    StorylineTab tab(&page, context);  // the first assembly starts with the tab
    wait_idle(tab);

    {
        // The loop alone, for the machine's own noise.
        stalls.reset();
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        std::printf("idle_worst_busy_ms=%.1f\n", stalls.worst_ms());
    }
    // The console's refresh after a change of scope, three times.
    {
        // The query layer's read of the scope alone, for comparison.
        const auto t0 = std::chrono::steady_clock::now();
        std::size_t rows = 0;
        read_events(db, scope_query(scope.window()), [&](std::vector<EventRow>& batch) { rows += batch.size(); });
        std::printf("read_alone_ms=%.1f\nread_alone_rows=%zu\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(), rows);
    }
    std::vector<Run> runs;
    for (int i = 0; i < 3; ++i)
        runs.push_back(measure(tab, stalls, [&] { tab.refresh(); }));
    auto best = runs.front(), worst = runs.front();
    for (const auto& r : runs) {
        best.first_page_ms = std::min(best.first_page_ms, r.first_page_ms);
        best.assembly_ms = std::min(best.assembly_ms, r.assembly_ms);
        best.worst_busy_ms = std::min(best.worst_busy_ms, r.worst_busy_ms);
        worst.first_page_ms = std::max(worst.first_page_ms, r.first_page_ms);
        worst.assembly_ms = std::max(worst.assembly_ms, r.assembly_ms);
        worst.worst_busy_ms = std::max(worst.worst_busy_ms, r.worst_busy_ms);
    }
    print_run("tab_best", best);
    print_run("tab_worst", worst);
    std::printf("tab_items=%zu\ntab_rows_kept=%zu\n", tab.story_size(), tab.story() ? tab.story()->rows_kept() : 0);
    // The items and their row ids, in bytes a kept row (the texts aside).
    if (tab.story() && tab.story()->rows_kept() > 0)
        std::printf("tab_story_bytes_per_row=%.1f\n",
                    static_cast<double>(tab.story()->bytes()) / static_cast<double>(tab.story()->rows_kept()));

    // A scope change arriving while an assembly runs stops it and starts anew.
    const Run restarted = measure(tab, stalls, [&] {
        tab.refresh();
        QTimer::singleShot(300, &tab, [&] { tab.refresh(); });
    });
    print_run("tab_restarted", restarted);

    // The system box off: the system-account rule once per distinct user.
    const Run system_off = measure(tab, stalls, [&] { tab.show_system()->setChecked(false); });
    print_run("tab_system_off", system_off);
    std::printf("tab_system_off_items=%zu\n", tab.story_size());

    // A page turn in the middle of the story.
    tab.show_system()->setChecked(true);
    wait_idle(tab);
    for (int i = 0; i < 100; ++i)
        tab.next_story_page();
    QElapsedTimer t;
    t.start();
    tab.next_story_page();
    std::printf("tab_page_turn_ms=%.1f\n", static_cast<double>(t.nsecsElapsed()) / 1e6);
    {
        // A page turn with its layout and painting.
        stalls.reset();
        QEventLoop loop;
        tab.next_story_page();
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        loop.exec();
        std::printf("tab_page_turn_busy_ms=%.1f\n", stalls.worst_ms());
    }
    std::printf("tab_peak_rss_kb=%ld\ntab_rss_kb=%ld\n", status_kb("VmHWM:"), status_kb("VmRSS:"));
    return 0;
}

// Every row of the scope in memory, read and assembled in one go on the
// window thread: the window is frozen for all of it.
int run_part(const std::string& db) {
    const long before = status_kb("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    Connection c(db);
    const std::vector<Row> rows = c.query(
        "SELECT timestamp, event_id, category, details FROM audit_events WHERE timestamp BETWEEN ? AND ? "
        "ORDER BY timestamp ASC",
        {std::string("2025-03-03 00:00:00"), std::string("2025-03-09 23:59:59")});
    const auto queried = std::chrono::steady_clock::now();
    StoryOptions options;
    options.platform = Platform::Linux;
    StoryAssembler assembler(options);
    std::int64_t i = 0;
    auto text = [](const Row& r, const char* column) -> std::string_view {
        const auto& v = r.at(column);
        return v ? std::string_view(*v) : std::string_view();
    };
    for (const auto& r : rows)
        assembler.add({i++, text(r, "timestamp"), text(r, "event_id"), text(r, "category"), text(r, "details")});
    const auto done = std::chrono::steady_clock::now();
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    std::printf("part_rows=%zu\npart_items=%zu\npart_query_ms=%.1f\npart_assembly_ms=%.1f\npart_window_busy_ms=%.1f\n",
                rows.size(), assembler.story().size(), ms(start, queried), ms(queried, done), ms(start, done));
    std::printf("part_peak_rss_kb=%ld\npart_rows_kb=%ld\n", status_kb("VmHWM:"), status_kb("VmRSS:") - before);
    return 0;
}

std::map<std::string, std::string> run_child(const std::vector<std::string>& argv) {
    Command command{argv};
    command.timeout = std::chrono::minutes(10);
    command.capture_stderr = true;
    const CommandResult r = make_system_runner()->run(command);
    std::fputs(r.err.c_str(), stderr);
    if (r.exit_code != 0)
        throw std::runtime_error(argv[1] + " run failed with status " + std::to_string(r.exit_code));
    std::map<std::string, std::string> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::printf("%s\n", line.c_str());
        if (const auto eq = line.find('='); eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

double num(const std::map<std::string, std::string>& m, const std::string& key) {
    const auto it = m.find(key);
    return it == m.end() ? -1 : std::strtod(it->second.c_str(), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && (std::string(argv[1]) == "tab" || std::string(argv[1]) == "part")) {
        const bool month = argc > 3 && std::string(argv[3]) == "month";
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return std::string(argv[1]) == "tab" ? run_tab(argv[2], month) : run_part(argv[2]);
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s WORK [EVENTS] [DAYS]\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path work = argv[1];
        std::filesystem::create_directories(work);
        bench::StoreShape shape;
        if (argc > 2)
            shape.events = std::strtoull(argv[2], nullptr, 10);
        // DAYS 31: a month of events from 1 March, the scope "Previous Month".
        const bool month = argc > 3 && std::strtol(argv[3], nullptr, 10) == 31;
        if (month) {
            shape.first_day = "2025-03-01";
            shape.days = 31;
        }
        const std::string db =
            (work / ("store-" + std::to_string(shape.events) + (month ? "-month" : "") + ".db")).string();
        if (!std::filesystem::exists(db)) {
            const auto t0 = std::chrono::steady_clock::now();
            bench::generate_event_store(db, shape);
            std::printf("generated %llu events in %.1f s\n", static_cast<unsigned long long>(shape.events),
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        const std::string self = std::filesystem::canonical("/proc/self/exe").string();
        std::printf("== the console's way: the Storyline tab, assembled on a worker thread\n");
        const auto tab = run_child({self, "tab", db, month ? "month" : "week"});
        // The plain way holds every row in memory: for the week only.
        std::map<std::string, std::string> part;
        if (!month) {
            std::printf("== the plain way: all rows in memory, read and assembled on the window thread\n");
            part = run_child({self, "part", db});
        }
        std::printf("== side by side (%llu events)\n", static_cast<unsigned long long>(shape.events));
        std::printf("  %-46s %12s %12s\n", "", "console", "plain");
        std::printf("  %-46s %12.0f %12.0f\n", "first page drawn after a scope change, ms",
                    num(tab, "tab_worst_first_page_ms"), num(part, "part_window_busy_ms"));
        std::printf("  %-46s %12.0f %12.0f\n", "whole assembly, ms", num(tab, "tab_worst_assembly_ms"),
                    num(part, "part_window_busy_ms"));
        std::printf("  %-46s %12.1f %12.0f\n", "window thread busy at most, ms", num(tab, "tab_worst_worst_busy_ms"),
                    num(part, "part_window_busy_ms"));
        std::printf("  %-46s %12.0f %12.0f\n", "peak resident, MB", num(tab, "tab_peak_rss_kb") / 1024,
                    num(part, "part_peak_rss_kb") / 1024);
        int missed = 0;
        auto goal = [&](const char* what, double value, double limit) {
            const bool ok = value >= 0 && value <= limit;
            missed += ok ? 0 : 1;
            std::printf("  %s %s: %.1f (goal <= %.0f)\n", ok ? "met:   " : "MISSED:", what, value, limit);
        };
        std::printf("== goals\n");
        goal("first page after a scope change, ms", num(tab, "tab_worst_first_page_ms"), 500);
        goal("whole assembly, ms", num(tab, "tab_worst_assembly_ms"), 3000);
        goal("console resident, MB", num(tab, "tab_peak_rss_kb") / 1024, 300);
        goal("window thread busy, ms",
             std::max({num(tab, "tab_worst_worst_busy_ms"), num(tab, "tab_restarted_worst_busy_ms"),
                       num(tab, "tab_system_off_worst_busy_ms")}),
             50);
        return missed == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "storyline_bench: %s\n", e.what());
        return 1;
    }
}
