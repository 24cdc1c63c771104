// The table models under QAbstractItemModelTester: the in-memory model and
// the lazy Event Review model over a real store. A selected row stays
// selected through a sort; the lazy model lists, pages, sorts, fails and
// cancels as the in-memory rules say.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QtTest>

#include "core/event_rows.h"
#include "core/ombrel_utils.h"
#include "event_fixtures.h"
#include "models/event_review_model.h"
#include "models/task_runner.h"
#include "ombrel_db.h"
#include "test_support.h"
#include "widgets/review_table.h"

using namespace ombrel;
using ombrel::test::cells_of;
using ombrel::test::stored_event;

namespace {

// Runs the in-memory and the lazy table model under Qt's model tester, which fails a test when
// their signals or indexes break the model contract. The shared database is filled once and then
// only read, so expected lists can name rows by id. The lazy model finishes a load or a sort
// later, on the event loop, so a test waits with wait_loaded before it reads ids and with
// wait_cells before it reads stored texts. Sorts build on the order shown before them, which makes
// the order of the calls part of what is tested.
const QStringList HEADINGS = {"Timestamp", "Event_id", "Category", "Source", "Details"};
// Both ends are inclusive: events 4 and 5 lie exactly on them and are listed, while event 7, one
// second past the end, is not.
const QueryWindow WEEK{"2025-03-03 00:00:00", "2025-03-09 23:59:59"};

// Needs a finished listing but no page of cells, as row ids are known before the texts are read.
std::vector<std::int64_t> ids_of(const EventReviewModel& m) {
    std::vector<std::int64_t> out;
    for (int r = 0; r < m.rowCount(); ++r)
        out.push_back(m.row_id(r));
    return out;
}

}  // namespace

// Qt Test runs all private slots on one object, so the runner and the database are shared by the
// tests below.
class TableModelsTest : public QObject {
    Q_OBJECT

    TaskRunner tasks_;

    test::TempDir dir_;
    std::string db_ = dir_.str("ombrel_audit.db");

    // QTRY keeps the event loop turning while it polls, which lets the worker's results arrive. On
    // a timeout it returns from this helper only, and the calling test goes on with its failure
    // recorded.
    void wait_loaded(EventReviewModel& m) { QTRY_VERIFY_WITH_TIMEOUT(!m.loading(), 10000); }
    // Every stored event has a timestamp, so an empty first cell means that the row's page is not
    // in yet.
    void wait_cells(EventReviewModel& m, int row) { QTRY_VERIFY_WITH_TIMEOUT(!m.cell(row, 0).isEmpty(), 10000); }

private slots:
    // Qt Test calls this once, before the first test. The tables must exist before events are
    // stored, and the ids in the trailing comments follow the order of this list.
    void initTestCase() {
        init_db(db_);
        store_pass(db_,
                   {
                       stored_event("4624", "2025-03-04 10:00:00", "User: alice | IP: 1", "Logon Success"),  // 1
                       stored_event("4625", "2025-03-04 10:00:00", "User: root | IP: 2", "Logon Failed"),    // 2
                       stored_event("4624", "2025-03-05 09:00:00", "User: root | IP: 3", "Logon Success"),   // 3
                       stored_event("307", "2025-03-03 00:00:00", "Doc: a | User: bob", "Printing"),         // 4
                       stored_event("10", "2025-03-09 23:59:59", "Other 50% off", "c"),                      // 5
                       stored_event("9", "2025-03-06 12:00:00", "x_y", "B"),                                 // 6
                       stored_event("4647", "2025-03-10 00:00:00", "User: alice", "Logoff"),  // 7: outside
                   },
                   {});
    }

    void in_memory_model_passes_the_tester_through_resets_and_sorts() {
        ReviewTableModel model(QStringList{"Name", "Size"});
        // Attached before the first rows go in, so the tester sees every reset and sort that
        // follows.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Each row lists its cells, its tag and its full details; empty braces leave a part unset.
        model.replace_all({{{"b", "10"}, "t", QString("B")}, {{"a", "9"}, {}, QString("A")}, {{"C", "x"}, {}, {}}});
        model.set_tag_colour("t", QColor("#123456"));
        QCOMPARE(model.data(model.index(0, 0), Qt::ForegroundRole).value<QColor>(), QColor("#123456"));
        model.sort_column(1, false);  // text: "10" < "9" < "x"
        QCOMPARE(cells_of(model, 0), (QStringList{"b", "10"}));
        QCOMPARE(model.full_text(0), std::optional<QString>("B"));
        // Case is folded, so "C" sorts as "c" and comes first in descending order; by raw bytes
        // "b" would lead.
        model.sort_column(0, true);
        QCOMPARE(cells_of(model, 0), (QStringList{"C", "x"}));
        QCOMPARE(model.full_text(0), std::nullopt);
        QCOMPARE(model.data(model.index(1, 0), Qt::ForegroundRole).value<QColor>(),
                 QColor("#123456"));  // "b" kept its tag
        model.sort(1, Qt::AscendingOrder);
        // Emptying a model that has been sorted is a reset of its own and must satisfy the tester
        // too.
        model.replace_all({});
        QCOMPARE(model.rowCount(), 0);
    }

    void packed_rows_give_back_every_text_of_each_row() {
        PackedRows rows;
        const std::string long_text(300, 'x');  // a length that takes two bytes
        // The third cell holds a tab between two multi-byte characters, so neither a tab nor
        // non-ASCII text may upset the borders between packed cells.
        rows.add({"a", "", "\xc3\xbc\t\xe2\x82\xac"}, long_text, "locked", {"", "9"});
        rows.add({"b"}, std::nullopt);
        QCOMPARE(rows.size(), std::size_t{2});
        const TableRow first = rows.row(0);
        QCOMPARE(first.cells, (QStringList{"a", "", QString::fromUtf8("\xc3\xbc\t\xe2\x82\xac")}));
        QCOMPARE(first.tag, QString("locked"));
        QCOMPARE(first.full_details, std::optional<QString>(QString::fromStdString(long_text)));
        QCOMPARE(first.sort_cells, (QStringList{"", "9"}));
        QCOMPARE(rows.sort_cell(0, 1), std::string_view("9"));
        // Asking past a row's sort cells gives an empty text and no error, as does asking past its
        // cells below.
        QCOMPARE(rows.sort_cell(0, 4), std::string_view());
        QCOMPARE(rows.cell(0, 7), std::string_view());  // past its cells
        QCOMPARE(rows.cell_count(1), std::size_t{1});
        QCOMPARE(rows.tag(1), std::string_view());
        QVERIFY(!rows.full_details(1));
        // Each entry names the old position of the row that goes there, so {1, 0} swaps the two
        // rows and the long details move to row 1.
        rows.reorder({1, 0});
        QCOMPARE(rows.cell(0, 0), std::string_view("b"));
        QCOMPARE(rows.full_details(1), std::optional<std::string_view>(long_text));
        // An order must name as many rows as there are; one entry for two rows is refused.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, rows.reorder({0}));
    }

    void the_in_memory_model_sorts_by_the_sort_cells_where_a_row_has_them() {
        ReviewTableModel model(QStringList{"Name", "Size"});
        // Sort cells line up with the columns and hold the plain value behind the shown text: 1.5
        // KB is 1536. The third row has none, so its shown text is compared instead.
        model.replace_all({{{"big", "1.5 KB"}, {}, {}, {"", "1536"}},
                           {{"small", "900 B"}, {}, {}, {"", "900"}},
                           {{"none", "2 KB"}, {}, {}, {}}});
        model.sort_column(1, false);                   // by number: 900 < 1536, and "2 KB" is no number, so all by text
        QCOMPARE(model.cell(0, 0), QString("big"));    // "1536"
        QCOMPARE(model.cell(1, 0), QString("none"));   // "2 kb"
        QCOMPARE(model.cell(2, 0), QString("small"));  // "900"
        // The sort cells must move with their row, or the next sort would use another row's
        // values.
        QCOMPARE(model.row(0).sort_cells, (QStringList{"", "1536"}));
    }

    void a_selected_row_stays_selected_through_sorts() {
        ReviewTable table({{"Name", 100}, {"Size", 0}});
        QAbstractItemModelTester tester(&table.rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        table.set_rows({{{"b", "10"}, {}, {}}, {{"a", "9"}, {}, {}}, {{"c", "100"}, {}, {}}, {{"d", "1"}, {}, {}}});
        table.selectRow(0);  // "b"
        // The current cell is separate from the selection in Qt, so it is set and checked on its
        // own.
        table.setCurrentIndex(table.rows().index(0, 1));
        for (int click = 0; click < 4; ++click) {
            // Emitting the header's signal runs the table's click handling without a real mouse
            // event. The clicks alternate between the two columns.
            emit table.horizontalHeader()->sectionClicked(click % 2);
            const auto row = table.selected_row();
            QVERIFY(row);
            QCOMPARE(table.rows().cell(*row, 0), QString("b"));
            // Exactly one row may be selected: the old position must not stay marked beside the
            // new one.
            QCOMPARE(table.selectionModel()->selectedRows().size(), 1);
            QCOMPARE(table.currentIndex().row(), *row);
        }
    }

    void lazy_model_lists_newest_first_and_reads_cells_by_page() {
        EventReviewModel model(
            HEADINGS, db_, [](const std::string&) { return false; }, tasks_);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // With two rows to a page and small listing ranges, the six rows cannot arrive in one
        // piece, so the joins between pieces are tested as well.
        model.set_page_rows(2);
        model.set_range_rows(2);
        QSignalSpy status(&model, &EventReviewModel::status_changed);
        model.load(WEEK, "", false);
        // Loading must be true as soon as load returns; otherwise wait_loaded would pass before
        // the listing had begun.
        QVERIFY(model.loading());
        wait_loaded(model);
        QVERIFY(status.count() >= 2);
        // Newest stamp first. Events 1 and 2 share a stamp, and the higher id goes first.
        QCOMPARE(ids_of(model), (std::vector<std::int64_t>{5, 6, 3, 2, 1, 4}));
        wait_cells(model, 0);
        QCOMPARE(cells_of(model, 0), (QStringList{"2025-03-09 23:59:59", "10", "c", "LinuxAudit", "Other 50% off"}));
        // Row 5 lies on the third page and row 0 on the first, so its cells need a wait of their
        // own.
        wait_cells(model, 5);
        QCOMPARE(cells_of(model, 5),
                 (QStringList{"2025-03-03 00:00:00", "307", "Printing", "LinuxAudit", "Doc: a | User: bob"}));
        QString text;
        // Row 3 is event 2. The text comes through the callback, which writes to a local, so the
        // test has to wait for it here.
        model.request_full_text(3, [&](const QString& t) { text = t; });
        QTRY_VERIFY(!text.isEmpty());
        QCOMPARE(text,
                 QString("Timestamp: 2025-03-04 10:00:00\nID: 4625\nCategory: Logon Failed\nSource: LinuxAudit\n\n"
                         "Details:\nUser: root | IP: 2"));
    }

    void lazy_model_sorts_in_sql_and_keeps_the_selection() {
        EventReviewModel model(
            HEADINGS, db_, [](const std::string&) { return false; }, tasks_);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The table shows the lazy model handed to it, so header clicks below sort through that
        // model.
        ReviewTable table({{"Timestamp", 140}, {"Event_id", 60}, {"Category", 150}, {"Source", 150}, {"Details", 500}},
                          &model, nullptr);
        model.load(WEEK, "", false);
        wait_loaded(model);
        table.selectRow(2);  // id 3
        QCOMPARE(model.row_id(*table.selected_row()), std::int64_t{3});
        // By value the order is 9, 10, 307, 4624, 4624, 4625; as text "10" would come before "9".
        // Events 3 and 1 tie at 4624 and stay newest first.
        emit table.horizontalHeader()->sectionClicked(1);  // every id is a number: by value, ties newest first
        wait_loaded(model);
        QCOMPARE(ids_of(model), (std::vector<std::int64_t>{6, 5, 4, 3, 1, 2}));
        QCOMPARE(model.row_id(*table.selected_row()), std::int64_t{3});
        // Folding matters for event 5: its category "c" comes before "Logon Failed", whereas by
        // raw bytes it would follow "Printing".
        emit table.horizontalHeader()->sectionClicked(2);  // category as lower-case text
        wait_loaded(model);
        QCOMPARE(ids_of(model), (std::vector<std::int64_t>{6, 5, 2, 3, 1, 4}));
        QCOMPARE(model.row_id(*table.selected_row()), std::int64_t{3});
        // Only the keys are reversed: events 3 and 1, both "Logon Success", stay in that order and
        // do not become 1 and 3.
        emit table.horizontalHeader()->sectionClicked(2);  // descending; equal keys keep the order before
        wait_loaded(model);
        QCOMPARE(ids_of(model), (std::vector<std::int64_t>{4, 3, 1, 2, 5, 6}));
        wait_cells(model, 0);
        QCOMPARE(model.cell(0, 2), QString("Printing"));
        // A refresh lists newest first again.
        model.load(WEEK, "", false);
        wait_loaded(model);
        QCOMPARE(ids_of(model), (std::vector<std::int64_t>{5, 6, 3, 2, 1, 4}));
    }

    // Clicks on the same rows sort over the order shown; a new search lists
    // afresh. Each result is the in-memory rule applied to the rows as the
    // table showed them just before.
    void lazy_model_clicks_follow_the_in_memory_rule_across_searches() {
        EventReviewModel model(
            HEADINGS, db_, [](const std::string&) { return false; }, tasks_);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // One action on the model: a new search when search is set, otherwise a sort of the given
        // column.
        struct Step {
            std::optional<std::string> search;  // a new listing; else a click
            int column = 0;
            bool reverse = false;
        };
        // {""} holds a search that is empty but set, so it lists the whole window; {{}, 2, false}
        // holds none and sorts column 2 ascending.
        const std::vector<Step> steps = {{""},           {{}, 2, false}, {{}, 1, true}, {{}, 2, true}, {{}, 0, false},
                                         {"logon"},      {{}, 1, false}, {{}, 4, true}, {{}, 1, true}, {"user"},
                                         {{}, 2, false}, {{}, 3, false}, {{}, 4, false}};
        // The rows as the previous step left them. Each expected order starts from here, so ties
        // depend on the earlier clicks.
        std::vector<std::pair<std::int64_t, QStringList>> shown;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            std::vector<std::int64_t> expected;
            if (step.search) {
                model.load(WEEK, *step.search, false);
            } else {
                std::vector<std::string> column;
                for (const auto& row : shown)
                    column.push_back(row.second[step.column].toStdString());
                // sort_order returns positions in the old order, which are turned into ids: with
                // ids 6, 5 shown and positions 1, 0 the expected ids are 5, 6.
                for (const auto at : sort_order(column, step.reverse))
                    expected.push_back(shown[at].first);
                model.sort_column(step.column, step.reverse);
            }
            wait_loaded(model);
            // A new search has no expected order here; its rows only become the base for the
            // clicks after it.
            if (!step.search)
                QCOMPARE(ids_of(model), expected);
            shown.clear();
            for (int r = 0; r < model.rowCount(); ++r) {
                // Cells arrive by page, so each row is waited for before its texts are kept for
                // the next step.
                wait_cells(model, r);
                shown.emplace_back(model.row_id(r), cells_of(model, r));
            }
        }
        QCOMPARE(shown.size(), std::size_t{4});  // the last search: rows 1, 2, 3 and 4
    }

    void lazy_model_search_and_account_filter() {
        std::vector<std::string> asked;
        EventReviewModel model(
            HEADINGS, db_,
            [&](const std::string& u) {
                // Notes the accounts the filter asks about; the list is read only after the last
                // listing has ended.
                asked.push_back(u);
                return u == "root";
            },
            tasks_);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        struct Case {
            std::string search;
            bool hide;
            std::vector<std::int64_t> ids;
        };
        // "%" and "_" are wildcards in SQL LIKE; taken as such, they would match far more than the
        // one event that contains the character.
        const std::vector<Case> cases = {
            {"logon", false, {3, 2, 1}},    // category
            {"user: root", false, {3, 2}},  // details, case folded
            {"%", false, {5}},              // literal
            {"_", false, {6}},
            {"linuxaudit", false, {}},    // the source is not searched
            {"4624", false, {}},          // nor the identifier
            {"", true, {5, 6, 2, 1, 4}},  // root's success hidden, its failure kept
            {"logon", true, {2, 1}},
        };
        // The same model serves every case, so each load must fully replace the rows of the one
        // before.
        for (const auto& c : cases) {
            model.load(WEEK, c.search, c.hide);
            wait_loaded(model);
            QCOMPARE(ids_of(model), c.ids);
        }
        // How often and in what order an account is asked about does not matter, so the names are
        // sorted and repeats removed.
        std::sort(asked.begin(), asked.end());
        asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
        // "Unknown" stands for events 5 and 6, whose details name no user. Upper case sorts first
        // by bytes.
        QCOMPARE(asked, (std::vector<std::string>{"Unknown", "alice", "bob", "root"}));
    }

    void the_count_of_a_plain_listing_comes_before_the_listing_ends() {
        // A database of its own, so the 20000 rows stay out of the lists that the other tests
        // expect.
        test::TempDir dir;
        const std::string db = dir.str("big.db");
        init_db(db);
        std::vector<EventRecord> events;
        // The events are all alike, so only their ids can set the order of the listing.
        for (int i = 0; i < 20000; ++i)
            events.push_back(stored_event("4624", "2025-03-04 10:00:00", "User: alice", "Logon Success"));
        store_pass(db, events, {});
        EventReviewModel model(
            HEADINGS, db, [](const std::string&) { return false; }, tasks_);
        model.set_range_rows(20);                         // many short statements: the listing takes a while
        std::vector<std::pair<bool, std::int64_t>> seen;  // (loading, count) whenever the count was known
        // Connected before load, so no early status change is missed.
        connect(&model, &EventReviewModel::status_changed, this, [&] {
            if (model.counted())
                seen.emplace_back(model.loading(), *model.counted());
        });
        model.load(WEEK, "", false);
        wait_loaded(model);
        QCOMPARE(model.rowCount(), 20000);
        // Without this check, a count that never came would leave the loop below empty and the
        // test would pass.
        QVERIFY(!seen.empty());
        for (const auto& [loading, count] : seen) {
            QVERIFY(loading);  // only while the listing runs
            QCOMPARE(count, std::int64_t{20000});
        }
        QCOMPARE(model.counted(), std::nullopt);  // from now on the listing's rows count
        // Kept for comparison with the second listing, whose rows enter the table in slices.
        const std::vector<std::int64_t> listed = ids_of(model);

        // Ids that arrive in one piece go into the table a slice per turn of
        // the event loop, in their order; the listing ends once all are in.
        model.set_range_rows(50000);
        model.set_insert_slice(3000);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        model.load(WEEK, "", false);
        wait_loaded(model);
        // 20000 rows in slices of 3000 make six full slices and one of 2000, hence seven
        // insertions.
        QCOMPARE(inserted.count(), 7);
        // The signal's arguments 1 and 2 are the first and last inserted row, both inclusive, so
        // the size is their difference plus one.
        for (const auto& args : inserted)
            QVERIFY(args.at(2).toInt() - args.at(1).toInt() + 1 <= 3000);
        QCOMPARE(ids_of(model), listed);
        QVERIFY(!model.loading());
        // A search or the account filter has no plain count; a sort drops it.
        seen.clear();
        // Every event matches "alice", so the listing is as long as before, yet no count may be
        // reported for it.
        model.load(WEEK, "alice", false);
        wait_loaded(model);
        model.load(WEEK, "", true);
        wait_loaded(model);
        QVERIFY(seen.empty());
        model.load(WEEK, "", false);
        // Sent while the listing still runs. The count must be gone as soon as the call returns,
        // and all 20000 rows must still arrive in the end.
        model.sort_column(4, false);
        QCOMPARE(model.counted(), std::nullopt);
        wait_loaded(model);
        QCOMPARE(model.rowCount(), 20000);
    }

    void a_newer_request_cancels_the_older_and_errors_give_the_error_row() {
        EventReviewModel model(
            HEADINGS, db_, [](const std::string&) { return false; }, tasks_);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The smallest range makes the first listing take many steps, and the next two requests
        // follow without a wait.
        model.set_range_rows(1);
        model.load(WEEK, "", false);
        model.load(WEEK, "logon", false);
        model.sort_column(0, false);
        wait_loaded(model);
        // Only the "logon" events are left and they are sorted by time, so the sort applied to the
        // second search and nothing of the first came through.
        QCOMPARE(ids_of(model), (std::vector<std::int64_t>{2, 1, 3}));  // equal stamps stay newest first

        // The folder "missing" is never created, so the database cannot be opened. The account
        // check is left empty because the load below does not use the filter.
        EventReviewModel broken(HEADINGS, dir_.str("missing/ombrel_audit.db"), {}, tasks_);
        QAbstractItemModelTester tester2(&broken, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy failed(&broken, &EventReviewModel::failed);
        broken.load(WEEK, "", false);
        wait_loaded(broken);
        // A failed load ends like any other, but with a single row that carries the message, and
        // failed is emitted once.
        QCOMPARE(broken.rowCount(), 1);
        QCOMPARE(failed.count(), 1);
        QVERIFY(broken.error());
        QCOMPARE(broken.cell(0, 0), QString("Error loading data"));
        QCOMPARE(broken.cell(0, 1), QString());
        QCOMPARE(broken.cell(0, 4), *broken.error());
        QString text;
        // The error row's text is there when the call returns, unlike a stored event's, which has
        // to be waited for.
        broken.request_full_text(0, [&](const QString& t) { text = t; });
        QCOMPARE(text, "Timestamp: Error loading data\nID: \nCategory: \nSource: \nDetails: " + *broken.error());
        // The error row comes from no query, so a sort must neither remove it nor list again.
        broken.sort_column(0, false);  // the error row stays
        QCOMPARE(broken.rowCount(), 1);
    }
};

// Creates the QApplication that the table widgets need, then runs the private slots.
QTEST_MAIN(TableModelsTest)
#include "test_table_models.moc"
