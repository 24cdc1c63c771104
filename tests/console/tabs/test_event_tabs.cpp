// The Printing, External Media and Event Review tabs offscreen over a real
// store: their rows against the row rules applied to the whole scope read
// newest first (the same cells, order and full texts, equal timestamps
// included), search and filter, the count, the popups and their titles, the
// error rows for a missing, corrupt and locked store, and a reload after a
// change of scope.
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <csignal>

#include "console_fakes.h"
#include "event_fixtures.h"
#include "models/task_runner.h"
#include "ombrel_db.h"
#include "platform/process.h"
#include "recording_runner.h"
#include "tabs/event_review_tab.h"
#include "tabs/media_tab.h"
#include "tabs/printing_tab.h"
#include "test_support.h"
#include "time_format.h"
#include "widgets/detail_popup.h"

using namespace ombrel;
using namespace ombrel::test;

namespace {
// The defaults suit the printing and media events, whose rows take nothing from category or
// source; the logon and boot events pass both. A nullopt for details stores an event that has
// none, which is a different case from an empty string.
EventRecord ev(std::string id, std::string stamp, std::optional<std::string> details, std::string category = "Cat",
               std::string source = "Src") {
    return stored_event(std::move(id), std::move(stamp), std::move(details), std::move(category), std::move(source));
}
}  // namespace

namespace {

// QCOMPARE needs the same type on both sides, so the expected std::string cells become a
// QStringList to stand against cells_of().
QStringList q(const std::vector<std::string>& v) {
    QStringList out;
    for (const auto& s : v)
        out << QString::fromStdString(s);
    return out;
}

// A popup that is closed but not yet destroyed is skipped, because only visible ones count. With
// several open, the last in Qt's list wins, and that list promises no opening order, so the tests
// close one popup before they open the next.
DetailPopup* last_popup() {
    DetailPopup* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<DetailPopup*>(w); p != nullptr && p->isVisible())
            found = p;
    return found;
}

LocalDateTime at(int y, unsigned m, unsigned d, int h, int min, int s) {
    return at_time(Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}}, h, min, s);
}

}  // namespace

// QtTest runs init() before and cleanup() after each test slot, so each starts with a new
// directory, store and scope. The other members live as long as the test object and are shared by
// all slots, which is why init() also resets the accounts.
class EventTabsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDir> dir_;
    std::string db_;
    // The clock stands at 12 March 2025, just after the custom week of 3 to 9 March that init()
    // sets.
    FixedClock clock_{from_local_fields(2025, 3, 12, 10, 0, 0)};
    std::unique_ptr<AuditScope> scope_;
    ScriptedPrompter prompter_;
    RecordingRunner runner_;
    FakePosixAccounts accounts_;
    QWidget window_;
    TaskRunner tasks_;
    RecordingLauncher launcher_;
    DesktopService desktop_{launcher_, Platform::Linux};

    // The store path is a parameter so that the error tests can point a tab at a missing or
    // corrupt store and keep the rest of the fixture. It dereferences scope_, so it may be called
    // only after init(). The tabs see later changes to that same scope.
    TabContext context(const std::string& db) {
        return TabContext{db,
                          dir_->str("Vault"),
                          *scope_,
                          AccountSource{Platform::Linux, &accounts_, nullptr},
                          prompter_,
                          runner_,
                          Platform::Linux,
                          &window_,
                          "",
                          {},
                          tasks_,
                          desktop_};
    }

    // For the tabs that answer loading() themselves; the review tab keeps that state in its model
    // and has its own helper. The macro spins the event loop while it polls, which lets results
    // from the workers reach the tab.
    template <typename Tab>
    void wait(Tab& tab) {
        QTRY_VERIFY_WITH_TIMEOUT(!tab.loading(), 15000);
    }
    void wait_review(EventReviewTab& tab) { QTRY_VERIFY_WITH_TIMEOUT(!tab.model().loading(), 15000); }
    // The end of loading settles the number of rows, but the cell texts may come later. Column 0
    // holds the timestamp, which every stored event has, so a non-empty cell there means that the
    // row has been filled in.
    void wait_cells(EventReviewTab& tab, int row) {
        QTRY_VERIFY_WITH_TIMEOUT(!tab.model().cell(row, 0).isEmpty(), 15000);
    }

    // The scope as the tabs read it, newest first, equal stamps by id.
    std::vector<EventRow> scope_rows(const std::vector<std::string>& ids) {
        // Reading oldest first and reversing the whole list also flips events with equal stamps,
        // so the higher id comes first. An empty id list puts no limit on the kind of event.
        auto rows = fetch_events(db_, scope_query(scope_->window(), ids, EventOrder::OldestFirst));
        std::reverse(rows.begin(), rows.end());
        return rows;
    }

private slots:
    // The schema must exist before store_pass() writes, and the scope must exist before any test
    // calls context().
    void init() {
        dir_ = std::make_unique<TempDir>();
        db_ = dir_->str("ombrel_audit.db");
        init_db(db_);
        scope_ = std::make_unique<AuditScope>(clock_);
        scope_->set_name(SCOPE_CUSTOM);
        // Both ends belong to the scope: the fixture has events at exactly 00:00:00 on 3 March and
        // 23:59:59 on 9 March that must be listed, and others one second outside each end that
        // must not.
        scope_->set_custom({at(2025, 3, 3, 0, 0, 0), at(2025, 3, 9, 23, 59, 59)});
        accounts_ = FakePosixAccounts();
        // For the system account filter, daemon with uid 1 is the account whose logon gets hidden,
        // while alice with uid 1000 is an ordinary user whose logon stays.
        accounts_.user_list = {{"root", 0, 0, "", "/root", "/bin/bash"},
                               {"daemon", 1, 1, "", "/", "/usr/sbin/nologin"},
                               {"alice", 1000, 1000, "", "/home/alice", "/bin/bash"}};
        // 1 << 20 is 1,048,576 characters, far over the 100 that a cell keeps, so a cut cell and
        // an uncut full text are easy to tell apart.
        const std::string big(1 << 20, 'W');
        // Of these 14 events 12 fall within the scope. Their order here matters where stamps are
        // equal: alice's print job is stored before bob's, so bob's has the later id and is listed
        // first. The control character after bob and the invalid bytes after the markup test how
        // odd text is shown.
        store_pass(
            db_,
            {
                ev("307", "2025-03-04 10:00:00", "Doc: Job 1 | User: alice | Printer: P1 | Action: Printed"),
                ev("307", "2025-03-04 10:00:00", "Printer: P2 | Action: Printed | User: bob\x01 | Doc: " + big),
                ev("307", "2025-03-09 23:59:59", "User: carol"),
                ev("307", "2025-03-10 00:00:00", "Doc: next week | User: x"),
                ev("307", "2025-03-02 23:59:59", "Doc: last week | User: x"),
                ev("2003", "2025-03-05 08:00:00",
                   "Device: USB Mass Storage | InstanceID: 1-1 | Raw: usb-storage: USB Mass Storage device detected"),
                ev("2100", "2025-03-05 08:00:00", "Device: USB Device | InstanceID: 1-1 | Action: Disconnected"),
                ev("6416", "2025-03-06 09:00:00", "Device: SWD\\USBSTOR\\DISK | InstanceId: "),
                ev("2003", "2025-03-03 00:00:00", "Device: Optical Drive (CDROM/DVD) (sr0) | InstanceID: sr0"),
                ev("2003", "2025-03-07 00:00:00", std::nullopt),
                ev("4624", "2025-03-05 12:00:00", "User: daemon | Exe: /usr/sbin/cron", "Logon Success", "LinuxAudit"),
                ev("4625", "2025-03-05 12:00:01", "User: daemon | Exe: /bin/su", "Logon Failed", "LinuxAudit"),
                ev("4624", "2025-03-05 12:00:02", "User: alice | <b>markup</b> \xff\xfe", "Logon Success",
                   "<i>LinuxAudit</i>"),
                ev("6005", "2025-03-05 12:00:03", "no user here 50%_'\\", "System Startup", "Kernel"),
            },
            {});
    }
    void cleanup() {
        // The shared window_ is left alone because later slots use it again as the window of their
        // tabs.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != &window_)
                w->close();
        // Events queued by the closes are handled now, so that they do not run into the next test.
        QCoreApplication::processEvents();
    }

    void printing_rows_are_the_scopes_print_events_newest_first() {
        QWidget page;
        PrintingTab tab(&page, context(db_));
        wait(tab);
        const auto& m = tab.table()->rows();
        std::vector<std::vector<std::string>> expected;
        std::vector<std::string> texts;
        for (const auto& e : scope_rows(PRINT_EVENT_IDS)) {
            const auto f = parse_detail_fields(e.details);
            // A field absent from the details reads as an empty string, as for carol's event,
            // which has only a user.
            auto get = [&](const char* k) { return f.contains(k) ? f.at(k) : std::string(); };
            // User, document and printer are cut to 100 characters for the cell, but the full text
            // below uses the uncut values.
            expected.push_back({e.timestamp, safe_text(get("User"), 100), safe_text(get("Doc"), 100),
                                safe_text(get("Printer"), 100), get("Action")});
            texts.push_back("Timestamp: " + e.timestamp + "\nUser: " + get("User") + "\nDocument: " + get("Doc") +
                            "\nPrinter: " + get("Printer") + "\nAction: " + get("Action") + "\n\nRaw Details:\n" +
                            e.details.value_or(""));
        }
        QCOMPARE(m.rowCount(), 3);
        // The loop below indexes expected and texts by model row, so both counts are pinned first.
        QCOMPARE(static_cast<int>(expected.size()), 3);
        for (int r = 0; r < m.rowCount(); ++r) {
            QCOMPARE(cells_of(m, r), q(expected[static_cast<std::size_t>(r)]));
            QCOMPARE(*m.full_text(r), QString::fromStdString(texts[static_cast<std::size_t>(r)]));
        }
        QCOMPARE(m.cell(0, 1), QString("carol"));
        QCOMPARE(m.cell(1, 1), QString("bob"));  // equal stamps: the later id first
        // The document cell is the 100 characters kept plus three more for the cut.
        QCOMPARE(m.cell(1, 2).size(), 103);
        QCOMPARE(tab.table()->columnWidth(2), 300);
        QCOMPARE(m.headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Printer"));

        tab.table()->show();
        tab.table()->selectRow(2);
        // The handler is called directly with the selected row, and the popup is there on return,
        // so no wait is needed. Row 2 is the oldest event, alice's.
        tab.on_print_double_click(*tab.table()->selected_row());
        DetailPopup* popup = last_popup();
        QVERIFY(popup);
        QCOMPARE(popup->windowTitle(), QString("Print Event Details"));
        QCOMPARE(popup->body()->toPlainText(), QString::fromStdString(texts[2]));
        QVERIFY(!popup->button_row());
    }

    // Five 2003, 2100 and 6416 events lie in the scope, but only three become rows. The disconnect
    // of a plain "USB Device" and the event without details are left out.
    void media_rows_keep_only_media_events() {
        QWidget page;
        MediaTab tab(&page, context(db_));
        wait(tab);
        const auto& m = tab.table()->rows();
        QCOMPARE(m.rowCount(), 3);
        // This event spells its key InstanceId and gives it no value, so the third cell is empty.
        QCOMPARE(cells_of(m, 0), (QStringList{"2025-03-06 09:00:00", "SWD\\USBSTOR\\DISK", ""}));
        QCOMPARE(cells_of(m, 1), (QStringList{"2025-03-05 08:00:00", "USB Mass Storage", "1-1"}));
        QCOMPARE(cells_of(m, 2), (QStringList{"2025-03-03 00:00:00", "Optical Drive (CDROM/DVD) (sr0)", "sr0"}));
        int expected_rows = 0;
        for (const auto& e : scope_rows(MEDIA_EVENT_IDS)) {
            // Skipped events have no row in the tab, so expected_rows advances only for kept ones
            // and doubles as the model row to compare with.
            if (!is_removable_media_event(parse_detail_fields(e.details), e.details))
                continue;
            QCOMPARE(*m.full_text(expected_rows), QString::fromStdString(media_row(e)->full_details));
            ++expected_rows;
        }
        // Shows that the loop compared all three rows and did not pass by skipping them.
        QCOMPARE(expected_rows, 3);
        tab.table()->selectRow(1);
        tab.on_media_double_click(1);
        QVERIFY(last_popup());
        QCOMPARE(last_popup()->windowTitle(), QString("Media Event Details"));
        QVERIFY(last_popup()->body()->toPlainText().startsWith(
            "Timestamp: 2025-03-05 08:00:00\nDevice: USB Mass Storage\n"));
    }

    void a_scope_change_reloads_and_an_empty_scope_is_an_empty_table() {
        QWidget printing_page, review_page;  // each tab is built into a page of its own
        PrintingTab printing(&printing_page, context(db_));
        EventReviewTab review(&review_page, context(db_));
        wait(printing);
        wait_review(review);
        // Start and end are the same second, which is a valid scope of one second. It holds just
        // the "next week" print event, so both tabs must show one row.
        scope_->set_custom({at(2025, 3, 10, 0, 0, 0), at(2025, 3, 10, 0, 0, 0)});
        // A scope change takes effect in the tabs through refresh(). The waits that follow rely on
        // loading() being true by the time refresh() returns; otherwise they would end at once on
        // the old rows.
        printing.refresh();
        review.refresh();
        wait(printing);
        wait_review(review);
        QCOMPARE(printing.table()->rows().rowCount(), 1);
        QCOMPARE(printing.table()->rows().cell(0, 2), QString("next week"));
        QCOMPARE(review.model().rowCount(), 1);
        // No event is from 2024. An empty result must give no rows at all, unlike a failed read,
        // which gives one error row.
        scope_->set_custom({at(2024, 1, 1, 0, 0, 0), at(2024, 1, 2, 0, 0, 0)});
        printing.refresh();
        review.refresh();
        wait(printing);
        wait_review(review);
        QCOMPARE(printing.table()->rows().rowCount(), 0);
        QCOMPARE(review.model().rowCount(), 0);
        QCOMPARE(review.status_label()->text(), QString("0 events"));
    }

    void event_review_lists_every_event_with_its_cells_and_text() {
        QWidget page;
        EventReviewTab tab(&page, context(db_));
        // Checked before the event loop has run, so no result can have been delivered yet.
        QCOMPARE(tab.status_label()->text(), QString::fromUtf8("Loading\u2026"));
        wait_review(tab);
        const auto expected = scope_rows({});
        QCOMPARE(tab.model().rowCount(), static_cast<int>(expected.size()));
        QCOMPARE(tab.status_label()->text(), QString("%1 events").arg(expected.size()));
        for (int r = 0; r < tab.model().rowCount(); ++r) {
            // Cell texts are fetched after the row count, so each row is awaited before its cells
            // are compared.
            wait_cells(tab, r);
            QCOMPARE(cells_of(tab.model(), r), q(event_review_cells(expected[static_cast<std::size_t>(r)])));
        }
        const QStringList headings = {"Timestamp", "Event_id", "Category", "Source", "Details"};
        for (int c = 0; c < 5; ++c)
            QCOMPARE(tab.model().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), headings[c]);
        // At least the width asked for, and never narrower than the bold heading.
        QFont bold = tab.events_tree()->horizontalHeader()->font();
        bold.setBold(true);
        for (int c = 0; c < 5; ++c)
            QVERIFY(tab.events_tree()->columnWidth(c) > QFontMetrics(bold).horizontalAdvance(headings[c]));
        QVERIFY(tab.events_tree()->columnWidth(1) >= 60);
        QCOMPARE(tab.events_tree()->columnWidth(4), 500);

        // The full text of the row double-clicked, read for that row.
        const int big = [&] {
            for (int r = 0; r < static_cast<int>(expected.size()); ++r)
                if (expected[static_cast<std::size_t>(r)].details->size() > 1000)
                    return r;
            return -1;
        }();
        QVERIFY(big >= 0);
        tab.events_tree()->show();
        tab.events_tree()->selectRow(big);
        // visualRect() is in viewport coordinates, so the click goes to the viewport and not to
        // the view itself.
        QTest::mouseDClick(tab.events_tree()->viewport(), Qt::LeftButton, {},
                           tab.events_tree()->visualRect(tab.model().index(big, 0)).center());
        // The full text is read from the store after the click, so the popup appears later and has
        // to be polled for.
        QTRY_VERIFY(last_popup());
        QCOMPARE(last_popup()->windowTitle(), QString("Event Details"));
        QCOMPARE(last_popup()->body()->toPlainText(),
                 QString::fromStdString(event_review_full_text(expected[static_cast<std::size_t>(big)])));
        // The cell stays cut at 100 plus three characters although the popup has just shown the
        // whole text.
        QCOMPARE(tab.model().cell(big, 4).size(), 103);

        // By keyboard: Escape closes the popup, Enter on a row opens that row's.
        QPointer<DetailPopup> shown = last_popup();
        // The popup has to be on screen before a key is sent to it.
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        QTest::keyClick(shown->body(), Qt::Key_Escape);
        // The QPointer turns null only when the popup is destroyed, so this asks for more than a
        // hidden window.
        QTRY_VERIFY(shown.isNull());
        tab.events_tree()->setFocus();
        tab.events_tree()->selectRow(0);
        QTest::keyClick(tab.events_tree(), Qt::Key_Down);  // the arrows move the selection
        QCOMPARE(tab.events_tree()->selected_row(), std::optional<int>(1));
        QTest::keyClick(tab.events_tree(), Qt::Key_Return);
        QTRY_VERIFY(last_popup());
        // Row 1 is the 2003 event of 7 March that was stored without details, so this also covers
        // the full text of such an event.
        QCOMPARE(last_popup()->body()->toPlainText(), QString::fromStdString(event_review_full_text(expected[1])));
        QTest::keyClick(last_popup()->body(), Qt::Key_Escape);
        QTRY_VERIFY(!last_popup());
        // Ctrl with the arrows moves the current row without selecting it: Enter opens that row.
        tab.events_tree()->clearSelection();
        // NoUpdate moves the current index to row 0 and leaves the selection empty, the state from
        // which Ctrl+Down goes to row 1.
        tab.events_tree()->selectionModel()->setCurrentIndex(tab.model().index(0, 0), QItemSelectionModel::NoUpdate);
        QTest::keyClick(tab.events_tree(), Qt::Key_Down, Qt::ControlModifier);
        QVERIFY(!tab.events_tree()->selected_row());
        QTest::keyClick(tab.events_tree(), Qt::Key_Return);
        QTRY_VERIFY(last_popup());
        QCOMPARE(last_popup()->body()->toPlainText(), QString::fromStdString(event_review_full_text(expected[1])));
        last_popup()->close();
        QTRY_VERIFY(!last_popup());
        QCOMPARE(tab.search_entry()->accessibleName(), QString("Search events"));
        // QCOMPARE wants equal types, hence the cast; the check is that both accessors return the
        // same widget.
        QCOMPARE(tab.search_box(), static_cast<QWidget*>(tab.search_entry()));
    }

    void event_review_search_runs_on_go_and_the_box_filters_system_accounts() {
        QWidget page;
        EventReviewTab tab(&page, context(db_));
        wait_review(tab);
        const int all = tab.model().rowCount();
        // Gives each row as "timestamp id" in display order, so one comparison covers both which
        // events were found and their order.
        auto listed = [&] {
            QStringList out;
            for (int r = 0; r < tab.model().rowCount(); ++r) {
                wait_cells(tab, r);
                out << tab.model().cell(r, 0) + " " + tab.model().cell(r, 1);
            }
            return out;
        };
        // The term matches the categories "Logon Success" and "Logon Failed" although it is typed
        // in capitals, so the search ignores case.
        const QStringList logons = {"2025-03-05 12:00:02 4624", "2025-03-05 12:00:01 4625", "2025-03-05 12:00:00 4624"};
        tab.search_entry()->setText("LOGON");
        QTest::keyClick(tab.search_entry(), Qt::Key_Return);  // Return runs the search as Go does
        wait_review(tab);
        QCOMPARE(listed(), logons);
        tab.search_entry()->setText("");
        tab.go_button()->click();
        wait_review(tab);
        QCOMPARE(tab.model().rowCount(), all);
        tab.search_entry()->setText("LOGON");
        tab.go_button()->click();
        wait_review(tab);
        QCOMPARE(listed(), logons);
        // In an SQL LIKE pattern % and _ are wildcards, and a quote ends a string. Each must match
        // only itself here, which leaves the one event whose details contain this text.
        tab.search_entry()->setText("50%_'\\");  // literal, quotes and backslash included
        tab.go_button()->click();
        wait_review(tab);
        QCOMPARE(listed(), (QStringList{"2025-03-05 12:00:03 6005"}));
        tab.search_entry()->setText(" daemon");  // the blank is part of the term
        tab.go_button()->click();
        wait_review(tab);
        QCOMPARE(tab.model().rowCount(), 2);
        // Three events have this word in their source and none in the other columns, so zero rows
        // shows that the source is left out.
        tab.search_entry()->setText("linuxaudit");  // the source is not searched
        tab.go_button()->click();
        wait_review(tab);
        QCOMPARE(tab.model().rowCount(), 0);

        // Setting the text starts no search by itself; the refresh from the toggle below picks up
        // the empty term.
        tab.search_entry()->setText("");
        tab.show_system()->setChecked(false);  // a toggle refreshes
        wait_review(tab);
        // daemon's cron logon is hidden, its failed su stays; rows without a user stay.
        QCOMPARE(tab.model().rowCount(), all - 1);
        QVERIFY(!listed().contains("2025-03-05 12:00:00 4624"));
        QVERIFY(listed().contains("2025-03-05 12:00:01 4625"));
        tab.show_system()->setChecked(true);
        wait_review(tab);
        QCOMPARE(tab.model().rowCount(), all);
    }

    void error_rows_for_a_missing_a_corrupt_and_a_locked_store() {
        const std::string corrupt = dir_->str("corrupt.db");
        // 8192 bytes of x do not begin with the SQLite header, so the file exists but cannot be
        // read as a database.
        write_file(corrupt, std::string(8192, 'x'));
        for (const std::string& db : {dir_->str("missing/ombrel_audit.db"), corrupt}) {
            QWidget printing_page, media_page, review_page;
            PrintingTab printing(&printing_page, context(db));
            MediaTab media(&media_page, context(db));
            EventReviewTab review(&review_page, context(db));
            wait(printing);
            wait(media);
            wait_review(review);
            const auto& p = printing.table()->rows();
            QCOMPARE(p.rowCount(), 1);
            // The printing error row has the fixed label in the timestamp column and the error
            // message in the user column; the rest is empty.
            QCOMPARE(p.cell(0, 0), QString("Error loading data"));
            QVERIFY(!p.cell(0, 1).isEmpty());
            QCOMPARE(p.cell(0, 4), QString());
            // An error row has no stored event behind it and so no full text. The popup below is
            // put together from the cells and has no raw details part.
            QCOMPARE(p.full_text(0), std::nullopt);
            printing.on_print_double_click(0);
            QCOMPARE(last_popup()->body()->toPlainText(),
                     "Timestamp: Error loading data\nUser: " + p.cell(0, 1) + "\nDocument: \nPrinter: \nAction: ");
            const auto& m = media.table()->rows();
            QCOMPARE(cells_of(m, 0), (QStringList{"Error loading data", m.cell(0, 1), ""}));
            QCOMPARE(review.model().rowCount(), 1);
            QCOMPARE(review.model().cell(0, 0), QString("Error loading data"));
            // Event Review puts the message in its last column, Details, where the printing and
            // media tabs use their second one.
            QVERIFY(!review.model().cell(0, 4).isEmpty());
            // Closed first, so that last_popup() below can find only the review tab's popup.
            last_popup()->close();
            review.on_event_double_click(0);
            QTRY_VERIFY(last_popup() && last_popup()->windowTitle() == "Event Details");
            QVERIFY(last_popup()->body()->toPlainText().startsWith("Timestamp: Error loading data\nID: \n"));
            // Called by hand because QtTest runs it only after the whole slot, and the next store
            // in the loop must start with no popup open.
            cleanup();
        }
        // Reading a missing store must fail without creating it.
        QVERIFY(!std::filesystem::exists(dir_->str("missing/ombrel_audit.db")));

        // Locked by another process: the window keeps running while the read waits, then the error row.
        // The lock is held until the error row is seen, however many of the page's reads queue on the
        // workers (two processors give two workers, so a read may start only when another has given up).
        const auto out = dir_->path() / "holder.txt";
        ChildProcess holder({(binary_dir() / "tests" / "db_lock_holder").string(), db_, "120"}, out);
        // The tab may be built only once the other process reports the lock, or its read could
        // finish before the lock is taken.
        QVERIFY(
            wait_until([&] { return read_file(out).find("locked") != std::string::npos; }, std::chrono::seconds(10)));
        QWidget page;
        EventReviewTab review(&page, context(db_));
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        // The timer fires on the GUI thread, so it ticks only while that thread's event loop is
        // free.
        timer.start(20);
        QTRY_VERIFY_WITH_TIMEOUT(!review.model().loading(), 60000);
        // More than 50 ticks at 20 ms apart is over a second of waiting on the lock. A read that
        // blocked the GUI thread would leave the count near zero.
        QVERIFY(ticks > 50);  // the event loop ran all along
        QCOMPARE(review.model().cell(0, 4), QString("database is locked"));
        holder.signal(SIGKILL);  // the lock goes with its process
        // The kernel drops the lock when the process ends, so its exit is awaited before the tab
        // reads again.
        QVERIFY(holder.wait(std::chrono::seconds(15)).has_value());
        review.refresh();
        wait_review(review);
        // An error would show as a single row, so more than one means that real events are listed
        // again.
        QVERIFY(review.model().rowCount() > 1);  // nothing was lost
    }
};

// The macro creates the QApplication before the test object, which the QWidget member window_
// depends on.
QTEST_MAIN(EventTabsTest)
#include "test_event_tabs.moc"
