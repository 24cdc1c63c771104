// The activity chart on its two pages offscreen over a real store: a click
// or Enter on a day filters Event Review to that day (search kept), Escape
// shows the scope again, a change of scope counts anew and drops the day;
// on the Storyline a chosen day turns to the page holding its first item.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include "console_fakes.h"
#include "event_fixtures.h"
#include "models/task_runner.h"
#include "ombrel_db.h"
#include "page_waits.h"
#include "platform/process.h"
#include "recording_runner.h"
#include "tabs/event_review_tab.h"
#include "tabs/storyline_tab.h"
#include "test_support.h"
#include "time_format.h"
#include "widgets/activity_chart_view.h"

using namespace ombrel;
using namespace ombrel::test;

namespace {

LocalDateTime at(int y, unsigned m, unsigned d, int h, int min, int s) {
    return at_time(Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}}, h, min, s);
}

// The logon of user{n} on a day of the scope (2025-03-03 .. 09); no two merge.
EventRecord logon(int n, int day) {
    char ts[32];
    std::snprintf(ts, sizeof ts, "2025-03-%02d %02d:%02d:00", day, (n / 60) % 24, n % 60);
    return stored_event("4624", ts, "User: user" + std::to_string(n) + " | IP: 10.0.0.1", "Logon Success");
}

// The centre of a day's column on the chart, in its lanes.
QPoint column_centre(const ActivityChartView& chart, std::size_t bucket) {
    const double column = (chart.width() - 170.0 - 10.0) / static_cast<double>(chart.chart().buckets.size());
    return {static_cast<int>(170.0 + column * (static_cast<double>(bucket) + 0.5)), 60};
}

}  // namespace

class ChartPagesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDir> dir_;
    std::string db_;
    FixedClock clock_{from_local_fields(2025, 3, 12, 10, 0, 0)};
    std::unique_ptr<AuditScope> scope_;
    ScriptedPrompter prompter_;
    RecordingRunner runner_;
    FakePosixAccounts accounts_;
    QWidget window_;
    std::unique_ptr<TaskRunner> tasks_;
    RecordingLauncher launcher_;
    DesktopService desktop_{launcher_, Platform::Linux};
    std::unique_ptr<QWidget> page_;

    TabContext context() {
        return TabContext{db_,
                          dir_->str("Vault"),
                          *scope_,
                          AccountSource{Platform::Linux, &accounts_, nullptr},
                          prompter_,
                          runner_,
                          Platform::Linux,
                          &window_,
                          "",
                          {},
                          *tasks_,
                          desktop_};
    }

    template <typename Tab>
    Tab& open() {
        page_ = std::make_unique<QWidget>();
        page_->resize(1000, 800);
        auto* tab = new Tab(page_.get(), context());
        tab->resize(1000, 800);
        page_->show();
        return *tab;
    }

    static bool counted(const ActivityChartView& chart) {
        return QTest::qWaitFor([&] { return !chart.loading() && !chart.chart().buckets.empty(); }, 10000);
    }
    static bool listed(EventReviewTab& tab) {
        return QTest::qWaitFor([&] { return !tab.model().loading(); }, 10000);
    }
    // The timestamps the table lists, all rows fetched.
    static QStringList stamps(EventReviewTab& tab) {
        QStringList out;
        for (int r = 0; r < tab.model().rowCount(); ++r) {
            if (!QTest::qWaitFor([&] { return !tab.model().cell(r, 0).isEmpty(); }, 10000))
                out << "(row not fetched)";
            else
                out << tab.model().cell(r, 0);
        }
        return out;
    }

private slots:
    void init() {
        dir_ = std::make_unique<TempDir>();
        db_ = dir_->str("ombrel_audit.db");
        init_db(db_);
        scope_ = std::make_unique<AuditScope>(clock_);
        scope_->set_name(SCOPE_CUSTOM);
        scope_->set_custom({at(2025, 3, 3, 0, 0, 0), at(2025, 3, 9, 23, 59, 59)});
        tasks_ = std::make_unique<TaskRunner>(4);
    }
    void cleanup() {
        page_.reset();
        tasks_.reset();
    }

    void event_review_filters_to_the_chosen_day() {
        store_pass(db_,
                   {stored_event("4624", "2025-03-03 00:00:00", "User: alice | first"),
                    stored_event("4624", "2025-03-04 23:59:59", "User: alice | tuesday late"),
                    stored_event("4625", "2025-03-05 00:00:00", "User: bob | wednesday midnight"),
                    stored_event("4624", "2025-03-05 12:00:00", "User: carol | wednesday noon"),
                    stored_event("4624", "2025-03-05 23:59:59", "User: carol | wednesday late"),
                    stored_event("4624", "2025-03-09 23:59:59", "User: dave | sunday")},
                   {});
        auto& tab = open<EventReviewTab>();
        ActivityChartView& chart = *tab.activity_chart();
        QVERIFY(counted(chart));
        QVERIFY(listed(tab));
        QCOMPARE(tab.model().rowCount(), 6);
        QVERIFY(chart.accessibleDescription().contains("2025-03-05: 2 logons, 1 failed logon."));

        // A click on Wednesday lists Wednesday only, both ends of the day included.
        QTest::mouseClick(&chart, Qt::LeftButton, {}, column_centre(chart, 2));
        QVERIFY(listed(tab));
        QCOMPARE(stamps(tab), QStringList({"2025-03-05 23:59:59", "2025-03-05 12:00:00", "2025-03-05 00:00:00"}));
        QCOMPARE(tab.status_label()->text(), QString("3 events"));

        // The search still applies within the day.
        tab.search_entry()->setText("NOON");
        QTest::mouseClick(tab.go_button(), Qt::LeftButton);
        QVERIFY(listed(tab));
        QCOMPARE(stamps(tab), QStringList({"2025-03-05 12:00:00"}));
        tab.search_entry()->clear();

        // Enter on the day to the left: Tuesday.
        chart.setFocus();
        QTest::keyClick(&chart, Qt::Key_Left);
        QTest::keyClick(&chart, Qt::Key_Return);
        QVERIFY(listed(tab));
        QCOMPARE(stamps(tab), QStringList({"2025-03-04 23:59:59"}));

        // Escape: the whole scope again.
        QTest::keyClick(&chart, Qt::Key_Escape);
        QVERIFY(listed(tab));
        QCOMPARE(tab.model().rowCount(), 6);

        // A change of scope counts anew and drops a chosen day.
        chart.choose(6);
        QVERIFY(listed(tab));
        QCOMPARE(stamps(tab), QStringList({"2025-03-09 23:59:59"}));
        scope_->set_custom({at(2025, 3, 3, 0, 0, 0), at(2025, 3, 5, 23, 59, 59)});
        tab.refresh();
        QVERIFY(!chart.chosen().has_value());
        QVERIFY(counted(chart));
        QVERIFY(listed(tab));
        QCOMPARE(chart.chart().buckets.size(), std::size_t(3));
        QCOMPARE(tab.model().rowCount(), 5);
    }

    void storyline_turns_to_the_page_of_the_chosen_day() {
        // Monday: 70 items (pages 1 and 2); Wednesday: 40 (pages 2 and 3);
        // Saturday: 1 (page 3).
        std::vector<EventRecord> events;
        for (int n = 0; n < 70; ++n)
            events.push_back(logon(n, 3));
        for (int n = 0; n < 40; ++n)
            events.push_back(logon(100 + n, 5));
        events.push_back(logon(500, 8));
        store_pass(db_, events, {});
        auto& tab = open<StorylineTab>();
        ActivityChartView& chart = *tab.activity_chart();
        QVERIFY(counted(chart));
        QVERIFY(settled(tab));
        QCOMPARE(tab.story_size(), std::size_t(111));
        QCOMPARE(tab.page_label()->text(), QString("Page 1 of 3"));

        struct Case {
            std::size_t day;  // the chart's column
            std::size_t page;
        };
        // Tuesday holds nothing: the next day's first item, on page 2.
        for (const Case c : {Case{2, 2}, Case{5, 3}, Case{0, 1}, Case{1, 2}, Case{6, 3}}) {
            chart.choose(c.day);
            QCOMPARE(tab.story_page(), c.page);
            QCOMPARE(tab.page_label()->text(), QString("Page %1 of 3").arg(c.page));
        }
        // By the keyboard: from Monday, two to the right and Enter.
        chart.setFocus();
        QTest::keyClick(&chart, Qt::Key_Home);
        QTest::keyClick(&chart, Qt::Key_Return);
        QCOMPARE(tab.story_page(), std::size_t(1));
        QTest::keyClick(&chart, Qt::Key_Right);
        QTest::keyClick(&chart, Qt::Key_Right);
        QTest::keyClick(&chart, Qt::Key_Enter);
        QCOMPARE(tab.story_page(), std::size_t(2));
        // Escape clears the choice and leaves the page where it is.
        QTest::keyClick(&chart, Qt::Key_Escape);
        QVERIFY(!chart.chosen().has_value());
        QCOMPARE(tab.story_page(), std::size_t(2));

        // A day chosen while the story is assembled is turned to when it is done.
        tab.fetch_story_data();
        chart.choose(5);
        QVERIFY(settled(tab));
        QCOMPARE(tab.story_page(), std::size_t(3));
    }
};

QTEST_MAIN(ChartPagesTest)
#include "test_chart_pages.moc"
