// The console's three event tables over a generated store of a million
// events in one 7-day scope, measured from the real widgets under the
// offscreen platform: Event Review's first screen after a scope change, its
// count, a search matching about 1% of the rows, a sort by a column, scrolling
// to the end screen by screen; the Printing and External Media loads; the
// process's memory with the three tabs loaded; and the longest time the
// window thread was busy (a 1 ms timer on the window thread measures the gaps
// between its ticks). For comparison the whole scope read and inserted into a
// table in one pass, the way a console reading the scope into memory works.
//
// With DAYS 31 the scope is a month (March 2025) instead of the week.
//
//   console_tables_bench WORK_DIR [EVENTS] [DAYS]
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/event_query.h"
#include "core/event_rows.h"
#include "core/review_query.h"
#include "event_store_generator.h"
#include "models/task_runner.h"
#include "platform/process.h"
#include "tabs/event_review_tab.h"
#include "tabs/media_tab.h"
#include "tabs/printing_tab.h"
#include "time_format.h"
#include "widgets/desktop_service.h"
#include "widgets/prompter.h"
#include "window_meter.h"

namespace fs = std::filesystem;
using namespace ombrel;
using ombrel::bench::BusyMeter;
using ombrel::bench::status_kb;

namespace {

// Runs the event loop until done holds; the milliseconds it took.
double run_until(const std::function<bool()>& done, double limit_s = 120) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        // Each turn handles events for at most about 5 ms, so done is asked again soon after the
        // state changes and the times are good to a few milliseconds.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Running out of time only prints a note. The caller gets roughly the limit as its time
        // and the bench goes on.
        if (t.elapsed() > limit_s * 1000) {
            std::fprintf(stderr, "timed out\n");
            break;
        }
    }
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// The rows the view shows now, all with their cells.
bool screen_filled(EventReviewTab& tab) {
    auto* view = tab.events_tree();
    // An empty table never counts as filled, so waiting on a search without matches would last
    // until the time limit.
    if (tab.model().rowCount() == 0)
        return false;
    // rowAt gives -1 where there is no row. At the top that becomes row 0; at the bottom it means
    // the rows end above the edge of the view, so the last row is taken. Three rows in a tall view
    // give the range 0 to 2.
    const int top = std::max(0, view->rowAt(0));
    int bottom = view->rowAt(view->viewport()->height() - 1);
    if (bottom < 0)
        bottom = tab.model().rowCount() - 1;
    // The first cell stands for its row: while it is empty, the row's text is taken as not there
    // yet.
    for (int r = top; r <= bottom; ++r)
        if (tab.model().cell(r, 0).isEmpty())
            return false;
    return true;
}

LocalDateTime day(int y, unsigned m, unsigned d, int h, int mi, int s) {
    return at_time(Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}}, h, mi, s);
}

void figure(const char* name, double value, const char* unit, const char* target = "") {
    std::printf("%-58s %10.1f %s %s\n", name, value, unit, target);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s WORK_DIR [EVENTS] [DAYS]\n", argv[0]);
        return 2;
    }
    // Must come before the QApplication, which picks its platform plugin while it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const fs::path work = argv[1];
    fs::create_directories(work);
    const std::uint64_t events = argc > 2 ? std::stoull(argv[2]) : 1'000'000;
    const std::string db = (work / "ombrel_audit.db").string();
    // The store is built anew on every run, whatever an earlier run left in the directory.
    fs::remove(db);

    QElapsedTimer gen_timer;
    gen_timer.start();
    bench::StoreShape shape;
    shape.events = events;
    shape.days = argc > 3 ? std::stoi(argv[3]) : 7;
    // A week from Monday 3 March, or a month from 1 March.
    if (shape.days != 7)
        shape.first_day = "2025-03-01";
    // Has to name the same day as shape.first_day, because the measured scope is built from this
    // date and the store from the shape.
    const Date first_day = std::chrono::year{2025} / std::chrono::March / (shape.days == 7 ? 3 : 1);
    // Calendar dates have no day arithmetic, hence the way through sys_days. Seven days from 3
    // March end on 9 March, 31 days from 1 March on 31 March.
    const Date last_day{std::chrono::sys_days(first_day) + std::chrono::days(shape.days - 1)};
    const auto store = bench::generate_event_store(db, shape);
    std::printf(
        "== store: %llu events in %s .. %s (%llu print, %llu device, %llu media, %llu match \"%s\"), "
        "written in %.1f s\n",
        static_cast<unsigned long long>(store.events), store.from.c_str(), store.to.c_str(),
        static_cast<unsigned long long>(store.print_events), static_cast<unsigned long long>(store.device_events),
        static_cast<unsigned long long>(store.media_events), static_cast<unsigned long long>(store.search_matches),
        store.search_term.c_str(), gen_timer.elapsed() / 1000.0);

    // A fixed time keeps the run independent of the day it is started on.
    FixedClock clock(from_local_fields(2025, 3, 12, 10, 0, 0));
    AuditScope scope(clock);
    scope.set_name(SCOPE_CUSTOM);
    // A small other scope first: the measured change of scope goes to the big one.
    scope.set_custom({day(2025, 3, 3, 0, 0, 0), day(2025, 3, 3, 0, 0, 0)});
    SilentPrompter prompter;
    auto runner = make_system_runner();
    auto accounts = make_posix_accounts();
    TaskRunner tasks;
    SystemLauncher launcher;
    DesktopService desktop(launcher, Platform::Linux);
    QWidget window;
    window.resize(1200, 800);
    // All three tabs get this one context, so the scope set later for Event Review also decides
    // what Printing and External Media load. The objects in it are declared before the tabs and
    // therefore destroyed after them.
    TabContext context{db,
                       (work / "Vault").string(),
                       scope,
                       AccountSource{Platform::Linux, accounts.get(), nullptr},
                       prompter,
                       *runner,
                       Platform::Linux,
                       &window,
                       "",
                       {},
                       tasks,
                       desktop};

    // Taken after the store is generated and before any query or tab, as the base for the memory
    // added, printed at the end.
    const long rss_start = status_kb("VmRSS");
    BusyMeter busy;
    double worst_busy = 0;
    // Closes a measured step. The busy time covers everything since the last reset, not just the
    // span given in ms, and the reset here starts the next step. Work that should not count is
    // dropped by calling busy.reset() directly, since only this lambda feeds worst_busy.
    auto step = [&](const char* name, double ms, const char* target) {
        figure(name, ms, "ms", target);
        worst_busy = std::max(worst_busy, busy.worst_ms());
        std::printf("%-58s %10.1f ms\n", "    longest window-thread busy in this step", busy.worst_ms());
        busy.reset();
    };

    std::printf("== the SQL alone (review_ids on this thread, no widgets)\n");
    {
        ReviewRequest r;
        r.window = QueryWindow{store.from, store.to};
        auto time_ids = [&](const char* name) {
            QElapsedTimer s;
            s.start();
            std::size_t n = 0;
            // The ids arrive in blocks and are only counted, so no time goes into keeping them.
            review_ids(db, r, [&](std::vector<std::int64_t>& ids) { n += ids.size(); });
            std::printf("%-58s %10.1f ms (%zu rows)\n", name, static_cast<double>(s.nsecsElapsed()) / 1e6, n);
        };
        time_ids("list every id newest first");
        {
            QElapsedTimer s;
            s.start();
            // The same window as the listing above, to set the cost of counting beside that of
            // listing.
            const auto n = count_events(db, scope_query(r.window));
            std::printf("%-58s %10.1f ms (%lld rows)\n", "count the scope's rows (plain COUNT)",
                        static_cast<double>(s.nsecsElapsed()) / 1e6, static_cast<long long>(n));
        }
        r.search = store.search_term;
        time_ids("list the ids of the 1% search");
        // The search has to go before the sorts are timed, or they would order only the matching
        // rows.
        r.search.clear();
        // Columns count from 0 in the order of the table's headings: Timestamp 0, Event_id 1,
        // Category 2, Details 4.
        r.sorts = {{4, false}};
        time_ids("list the ids sorted by Details");
        r.sorts = {{2, false}};
        time_ids("list the ids sorted by Category");
        r.sorts = {{1, false}};
        time_ids("list the ids sorted by Event_id");
        // Clicks after clicks: every earlier key again, or the one new key
        // over the order shown (the last result as the prior order).
        std::vector<std::int64_t> shown;
        r.sorts = {{4, false}};
        // Keeps the ids in Details order, the order a user would have on screen before clicking
        // Category.
        review_ids(db, r, [&](std::vector<std::int64_t>& ids) { shown.insert(shown.end(), ids.begin(), ids.end()); });
        r.sorts = add_sort(r.sorts, {2, false});
        time_ids("list the ids sorted by Category, then Details (every key)");
        // The prior order must be the result of all sort keys but the newest. Rows of equal
        // Category can then be ranked by their place in it, which already follows Details. A copy
        // is handed over because the vector is filled again below.
        r.shown = std::make_shared<const std::vector<std::int64_t>>(shown);
        time_ids("  the same over the order shown (one key and the place)");
        // Dropped so that the next figure really sorts by every key and does not lean on the
        // earlier order.
        r.shown.reset();
        r.sorts = add_sort(r.sorts, {1, false});
        time_ids("list sorted by Event_id, Category, Details (every key)");
        shown.clear();
        // The order before the third click: Category first, Details within it. It is listed
        // without a prior order and becomes the prior order for the Event_id sort.
        r.sorts = {{2, false}, {4, false}};
        review_ids(db, r, [&](std::vector<std::int64_t>& ids) { shown.insert(shown.end(), ids.begin(), ids.end()); });
        r.sorts = add_sort(r.sorts, {1, false});
        r.shown = std::make_shared<const std::vector<std::int64_t>>(std::move(shown));
        time_ids("  the same over the order shown (one key and the place)");
        r.shown.reset();
    }

    figure("resident at start / after the SQL alone", static_cast<double>(rss_start) / 1024.0, "MB");
    figure("    after the SQL alone", static_cast<double>(status_kb("VmRSS")) / 1024.0, "MB");
    std::printf("== Event Review (lazy model, SQL on a worker)\n");
    QWidget review_page;
    review_page.resize(1200, 760);
    EventReviewTab review(&review_page, context);
    review_page.show();
    // Lets the load of the small scope finish, so that no earlier listing runs into the timed one.
    // The reset after it also drops the gap left by the SQL part, which held this thread.
    run_until([&] { return !review.model().loading(); });
    busy.reset();

    QElapsedTimer t;
    // Set before the clock starts, so the figures run from the refresh on.
    scope.set_custom({at_time(first_day, 0, 0, 0), at_time(last_day, 23, 59, 59)});
    t.start();
    review.refresh();
    // The label reads "N events" once the count is known, the listing may still run.
    auto count_shown = [&] { return review.status_label()->text().endsWith("events"); };
    double first = -1, count = -1;
    // Notes the first moment each condition holds, in whichever order they come, and ends once
    // both have. A value of -1 means not seen yet, and is what gets printed if the time limit
    // strikes first.
    run_until([&] {
        const double now = static_cast<double>(t.nsecsElapsed()) / 1e6;
        if (first < 0 && screen_filled(review))
            first = now;
        if (count < 0 && count_shown())
            count = now;
        return first >= 0 && count >= 0;
    });
    const double listed = std::max(count, run_until([&] { return !review.model().loading(); }) + count);
    // The busy time printed with it reaches past the first screen, to the end of the listing
    // waited for above.
    step("first screen after the scope change", first, "(target <= 300)");
    figure("count shown (\"N events\")", count, "ms", "(target <= 500)");
    figure("every id listed", listed, "ms", "");
    std::printf("%-58s %10d rows, label \"%s\"\n", "    listed", review.model().rowCount(),
                review.status_label()->text().toUtf8().constData());

    review.search_entry()->setText(QString::fromStdString(store.search_term));
    t.restart();
    review.go_button()->click();
    // done is asked before any event is handled. The click must therefore already have set
    // loading() or cleared the rows, or the old screen would end the wait at once.
    run_until([&] { return !review.model().loading() && screen_filled(review); });
    step("search matching ~1% (Go to first screen and count)", static_cast<double>(t.nsecsElapsed()) / 1e6,
         "(target <= 1500)");
    std::printf("%-58s %10d rows\n", "    matched", review.model().rowCount());
    review.search_entry()->setText("");
    t.restart();
    review.show_system()->setChecked(false);  // the account filter: the scope's users, then the listing
    run_until([&] { return !review.model().loading() && screen_filled(review); });
    step("account filter on (box unticked, to first screen and count)", static_cast<double>(t.nsecsElapsed()) / 1e6,
         "");
    std::printf("%-58s %10d rows\n", "    listed", review.model().rowCount());
    // Brings the system accounts back before the sorts. This listing is not timed, and the reset
    // below keeps its busy time out of the next step.
    review.show_system()->setChecked(true);
    run_until([&] { return !review.model().loading() && screen_filled(review); });
    busy.reset();

    // Details, Category, Event_id: the same sequence of columns as in the SQL part, so the two
    // sets of figures can be compared.
    for (const int column : {4, 2, 1}) {
        t.restart();
        // Emitting the header's signal starts what is connected to a click, without a mouse event.
        emit review.events_tree()->horizontalHeader()->sectionClicked(column);
        run_until([&] { return !review.model().loading() && screen_filled(review); });
        const std::string name =
            "sort by column " + std::to_string(column) + " (" +
            review.model().headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().toStdString() + ")";
        step(name.c_str(), static_cast<double>(t.nsecsElapsed()) / 1e6, "(target <= 1000)");
    }

    // Scrolling: a screen down at a time over the first screens, then jumps through the table to its end.
    QScrollBar* bar = review.events_tree()->verticalScrollBar();
    double worst_screen = 0;
    // Times one move from setting the bar until every visible row has its first cell. Only the
    // slowest move is kept, as an average would hide a single slow screen.
    auto scroll_to = [&](int value) {
        QElapsedTimer s;
        s.start();
        bar->setValue(value);
        run_until([&] { return screen_filled(review); });
        worst_screen = std::max(worst_screen, static_cast<double>(s.nsecsElapsed()) / 1e6);
    };
    for (int i = 0; i < 20; ++i)
        scroll_to(bar->value() + bar->pageStep());
    // The division is in whole numbers and can fall short of the end: a maximum of 999,970 gives
    // steps of 49,998 and a last jump to 999,960. The separate move to the maximum after the loop
    // covers the rest.
    for (int i = 1; i <= 20; ++i)
        scroll_to(bar->maximum() / 20 * i);
    scroll_to(bar->maximum());
    step("scrolling, worst screen (page downs, jumps, the end)", worst_screen, "(target <= 100)");

    figure("resident with Event Review loaded (and sorted)", static_cast<double>(status_kb("VmRSS")) / 1024.0, "MB");
    std::printf("== Printing and External Media (loaded whole, on a worker)\n");
    // Declared before the tabs so that they outlive them. They are never shown, so the two figures
    // are for loading and not for painting.
    QWidget printing_page, media_page;
    t.restart();
    // Nothing else here asks for the load, so the constructor starts it and the time includes
    // building the tab.
    PrintingTab printing(&printing_page, context);
    run_until([&] { return !printing.loading(); });
    step("Printing tab loaded", static_cast<double>(t.nsecsElapsed()) / 1e6, "");
    std::printf("%-58s %10d rows\n", "    rows", printing.table()->rows().rowCount());
    figure("    resident after it", static_cast<double>(status_kb("VmRSS")) / 1024.0, "MB");
    t.restart();
    MediaTab media(&media_page, context);
    run_until([&] { return !media.loading(); });
    step("External Media tab loaded", static_cast<double>(t.nsecsElapsed()) / 1e6, "");
    std::printf("%-58s %10d rows\n", "    rows", media.table()->rows().rowCount());

    // Read before the comparison below, which holds the whole scope in memory and would spoil the
    // figure for the tabs.
    const long rss_tabs = status_kb("VmRSS");
    std::printf("== memory and the window thread\n");
    figure("resident with the three tabs loaded", static_cast<double>(rss_tabs) / 1024.0, "MB", "(target < 300)");
    // VmHWM is the kernel's high-water mark for the process, so generating the store and the SQL
    // part count towards it too.
    figure("peak resident so far", static_cast<double>(status_kb("VmHWM")) / 1024.0, "MB", "");
    figure("longest window-thread busy over all of the above", worst_busy, "ms", "(target <= 50)");

    std::printf("== for comparison: the whole scope read and inserted in one pass on the window thread\n");
    {
        t.restart();
        // Runs on the window thread on purpose, as the comparison needs. worst_busy is already
        // printed, so this stretch does not touch it.
        const auto rows = fetch_events(db, scope_query(scope.window(), {}, EventOrder::NewestFirst));
        const double read_ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        ReviewTable table({{"Timestamp", 140}, {"Event_id", 60}, {"Category", 150}, {"Source", 150}, {"Details", 500}});
        std::vector<TableRow> shown;
        shown.reserve(rows.size());
        // Every row gets its cells and its full text up front. The fetched rows stay alive beside
        // them until the block ends, so the resident figure below includes both.
        for (const auto& e : rows)
            shown.push_back({to_cells(event_review_cells(e)), {}, QString::fromStdString(event_review_full_text(e))});
        table.set_rows(std::move(shown));
        table.resize(1200, 700);
        table.show();
        // Showing the table only queues its layout and painting; handling the events here brings
        // them into the measured time.
        QCoreApplication::processEvents();
        const double all_ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        figure("read every row of the scope", read_ms, "ms", "");
        figure("read, build and insert every row (window thread busy)", all_ms, "ms", "");
        t.restart();
        // No event loop runs between the click and the reading of the clock, so the repaint after
        // the sort is left out.
        emit table.horizontalHeader()->sectionClicked(4);
        figure("in-memory sort by Details", static_cast<double>(t.nsecsElapsed()) / 1e6, "ms", "");
        figure("resident with that one table (and the lazy tabs)", static_cast<double>(status_kb("VmRSS")) / 1024.0,
               "MB");
        // Both readings were taken before the comparison, so its table is not in the difference,
        // but whatever the SQL part left resident is.
        std::printf("%-58s %10.1f MB\n", "    the three lazy tabs had added",
                    static_cast<double>(rss_tabs - rss_start) / 1024.0);
    }
    // The targets are only printed beside the figures; missing one does not change the exit code.
    return 0;
}
