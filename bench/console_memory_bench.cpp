// The console's resident memory and its window thread over a generated
// million-event week, with the real main window offscreen: at start (every
// page loaded), after a change of scope to a month, after a report of the
// whole week (HTML, so no browser is needed) and after it is done, each also
// 10 s later. Beside each point: the longest time the window thread was busy
// (at start, from the window shown on: its construction is timed apart),
// and at the end the longest busy window thread per page while that page
// reloads alone. Target: at most 300 MB at every point.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "app/ombrel_gui.h"
#include "event_store_generator.h"
#include "platform/accounts.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "tabs/report_tab.h"
#include "tabs/tab_registry.h"
#include "time_format.h"
#include "widgets/desktop_service.h"
#include "widgets/prompter.h"
#include "window_meter.h"

namespace fs = std::filesystem;
using namespace ombrel;
using ombrel::bench::BusyMeter;

namespace {

double resident_mb() { return static_cast<double>(bench::status_kb("VmRSS")) / 1024.0; }

void run_until(const std::function<bool()>& done, double limit_s = 600) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (t.elapsed() > limit_s * 1000) {
            std::fprintf(stderr, "timed out\n");
            return;
        }
    }
}

void run_for(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool all_loaded(const OmbrelAuditGUI& w) {
    for (const TabSlot& slot : tab_slots())
        if (w.tab(slot.id)->loading())
            return false;
    return true;
}

// Answers what a report asks: go on past the warning, save here.
class ReportPrompts final : public Prompter {
public:
    QString save_path;
    void show_error(QWidget*, const QString&, const QString& text) override {
        std::fprintf(stderr, "error box: %s\n", text.toLocal8Bit().constData());
    }
    void show_warning(QWidget*, const QString&, const QString&) override {}
    void show_info(QWidget*, const QString&, const QString&) override {}
    bool ask_yes_no(QWidget*, const QString&, const QString&) override { return false; }
    bool ask_ok_cancel(QWidget*, const QString&, const QString&) override { return true; }
    QString ask_save_path(QWidget*, const QString&, const QString&, const QString&) override { return save_path; }
};

class NoDesktop final : public DesktopLauncher {
public:
    bool start_detached(const std::vector<std::string>&) override { return true; }
    bool open_url(const QUrl&) override { return true; }
};

void point(const char* name, BusyMeter& busy) {
    std::printf("%-52s %8.1f MB   window thread busy at most %7.1f ms\n", name, resident_mb(), busy.take_ms());
    run_for(10000);
    std::printf("%-52s %8.1f MB   (target <= 300)\n", "    10 s later", resident_mb());
    busy.take_ms();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s WORK_DIR [EVENTS]\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const fs::path work = argv[1];
    fs::create_directories(work / "Vault");
    fs::create_directories(work / "nobrowser");
    const std::uint64_t events = argc > 2 ? std::stoull(argv[2]) : 1'000'000;
    const std::string db = (work / "ombrel_audit.db").string();
    fs::remove(db);
    bench::StoreShape shape;
    shape.events = events;
    const auto store = bench::generate_event_store(db, shape);
    std::printf("== store: %llu events in %s .. %s\n", static_cast<unsigned long long>(store.events),
                store.from.c_str(), store.to.c_str());

    // "Previous Week" is the generated week; "Current Month" holds it too.
    FixedClock clock(from_local_fields(2025, 3, 12, 10, 0, 0));
    ReportPrompts prompter;
    prompter.save_path = QString::fromStdString((work / "week.html").string());
    auto runner = make_system_runner();
    auto accounts = make_posix_accounts();
    NoDesktop launcher;
    BusyMeter busy;
    QElapsedTimer t;
    t.start();
    OmbrelAuditGUI w({db,
                      (work / "Vault").string(),
                      Platform::Linux,
                      {Platform::Linux, accounts.get(), nullptr},
                      &prompter,
                      &clock,
                      runner.get(),
                      {},
                      &launcher});
    w.resize(1280, 860);
    w.show();
    // The window's construction is one stretch of the window thread before
    // anything is on screen; it is shown apart from the loading after it.
    std::printf("%-52s %8.1f ms\n", "window built and shown", t.elapsed() / 1.0);
    busy.reset();
    run_until([&] { return all_loaded(w); });
    std::printf("== every page loaded in %.1f s\n", t.elapsed() / 1000.0);
    point("start", busy);

    const int month = w.scope_combo()->findText("Current Month");
    busy.take_ms();
    t.restart();
    w.scope_combo()->setCurrentIndex(month);
    emit w.scope_combo()->activated(month);
    // The choice itself (every page told to reload) is one stretch of the
    // window thread; it is shown apart from the loading after it.
    std::printf("%-52s %8.1f ms\n", "change of scope handled", t.nsecsElapsed() / 1e6);
    busy.reset();
    run_until([&] { return all_loaded(w); });
    point("after a change of scope to a month", busy);

    // The report in HTML mode: no browser on the path while it starts.
    auto* report = dynamic_cast<ReportTab*>(w.tab(TabId::Report));
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (work / "nobrowser").c_str(), 1);
    t.restart();
    report->generate_report();
    ::setenv("PATH", path.c_str(), 1);
    run_until([&] { return !report->running(); });
    std::printf("== report of %llu events written in %.1f s (%.1f MB)\n", static_cast<unsigned long long>(store.events),
                t.elapsed() / 1000.0,
                fs::exists(work / "week.html") ? static_cast<double>(fs::file_size(work / "week.html")) / 1e6 : 0.0);
    point("after the report", busy);
    fs::remove(work / "week.html");
    point("after the report is closed", busy);

    std::printf("== the longest busy window thread while each page reloads alone\n");
    for (const TabSlot& slot : tab_slots()) {
        if (!slot.refresh_rank)
            continue;
        ConsoleTab* page = w.tab(slot.id);
        busy.take_ms();
        t.restart();
        page->refresh();
        run_until([&] { return !page->loading(); });
        std::printf("  %-30s %8.1f ms busy at most (reloaded in %.1f s)\n", slot.title, busy.take_ms(),
                    t.elapsed() / 1000.0);
    }
    return 0;
}
