// The activity chart widget offscreen: its colours against the page, the
// accessible name and description (the counts as text), the keyboard (Left,
// Right, Home, End, Enter, Escape) and the mouse choosing a column, the
// painted bars, fail bars and hatched gaps at their places, and the counts
// of a real store arriving off the window thread (a failing store shown as
// such).
#include <QImage>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include "event_fixtures.h"
#include "models/task_runner.h"
#include "ombrel_db.h"
#include "test_support.h"
#include "widgets/activity_chart_view.h"
#include "widgets/theme.h"

using namespace ombrel;
using namespace ombrel::test;

namespace {

// Minutes and seconds are zero, so an hour of 23 means 23:00:00 and not the end of the day.
LocalDateTime local(int y, unsigned m, unsigned d, int h = 0) {
    return at_time(Date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)}, h, 0, 0);
}

// Gives seven day buckets, index 0 for Monday 3 March to index 6 for Sunday 9 March; the tests
// below use these indexes. The end is 23:00:00, yet a store event at 23:59:59 on that Sunday is
// expected in the count.
const DateRange WEEK{local(2025, 3, 3), local(2025, 3, 9, 23)};

// A week with logons on Monday (3) and Wednesday (1), a failed logon on
// Wednesday, and a gap on Friday.
ActivityChart sample_week() {
    ActivityChart chart;
    chart.buckets = activity_buckets(WEEK);
    // The totals are a field of their own, so each count goes into its bucket and into the total
    // of its series. The three calls below give 4 logons and 1 failed logon.
    const auto set = [&](std::size_t day, ActivitySeries s, std::int64_t n) {
        chart.buckets[day].counts[static_cast<std::size_t>(s)] = n;
        chart.totals[static_cast<std::size_t>(s)] += n;
    };
    set(0, ActivitySeries::logons, 3);
    set(2, ActivitySeries::logons, 1);
    set(2, ActivitySeries::failed_logons, 1);
    // The flag on the bucket and the ledger entry are filled in by hand and must agree: index 4 is
    // 7 March, the day in the entry's start and end.
    chart.buckets[4].gap = true;
    LedgerEntry gap;
    gap.kind = "collector_down";
    gap.source = "ombrel_svc";
    gap.start = "2025-03-07 10:00:00";
    gap.end = "2025-03-07 11:00:00";
    chart.gaps.push_back(gap);
    return chart;
}

// Rebuilds the expected description from the same lines, one per row, so that the comparison also
// covers their order and not just a few phrases.
QString joined_lines(const ActivityChart& chart) {
    QStringList lines;
    for (const auto& l : activity_lines(chart))
        lines << QString::fromStdString(l);
    return lines.join('\n');
}

}  // namespace

class ActivityChartViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TaskRunner> tasks_;
    // Built on a reference to the runner, so it is declared after it: members are destroyed in
    // reverse order and the view goes first.
    std::unique_ptr<ActivityChartView> view_;

    // The centre of a column's bar in a lane, near its base.
    QPoint bar_point(std::size_t bucket, std::size_t lane) const {
        // These numbers repeat the widget's own layout and must change with it: 170 pixels of lane
        // labels on the left, a margin of 10 on the right. At a width of 720, seven columns get
        // 540 / 7, about 77 pixels each. Bucket 0 in lane 0 then has its centre at x = 208 and its
        // base at 34, so the point is (208, 31).
        const double column = (view_->width() - 170.0 - 10.0) / static_cast<double>(view_->chart().buckets.size());
        const double base = 22.0 + 14.0 * static_cast<double>(lane + 1) - 2.0;
        return {static_cast<int>(170.0 + column * (static_cast<double>(bucket) + 0.5)), static_cast<int>(base - 3)};
    }

private slots:
    // Qt Test calls this before each test function, so no choice, chart or signal count carries
    // over. The width of 720 keeps the week's columns wide enough for the scans of 6 pixels to
    // either side to stay inside one column.
    void init() {
        tasks_ = std::make_unique<TaskRunner>(2);
        view_ = std::make_unique<ActivityChartView>(*tasks_);
        view_->resize(720, view_->sizeHint().height());
    }
    void cleanup() {
        // The view goes before the runner it was given.
        view_.reset();
        tasks_.reset();
    }

    void colours_meet_aa_against_the_page() {
        for (const char* colour : {theme::CHART_BAR, theme::CHART_FAIL, theme::CHART_GAP, theme::FG}) {
            const double ratio = theme::contrast_ratio(QColor(colour), QColor(theme::BG));
            QVERIFY2(ratio >= 4.5, qPrintable(QString("%1: %2").arg(colour).arg(ratio)));
        }
        // The fail colour is a colour of its own, not the bar's.
        QVERIFY(QColor(theme::CHART_FAIL) != QColor(theme::CHART_BAR));
    }

    void accessible_text_lists_the_counts() {
        view_->set_chart(sample_week());
        QCOMPARE(view_->accessibleName(), QString("Activity by day"));
        const QString text = view_->accessibleDescription();
        QCOMPARE(text, joined_lines(view_->chart()));
        // The full stop right after the logons shows that a series with no count that day is left
        // out; the next check covers the singular forms.
        QVERIFY(text.contains("2025-03-03: 3 logons."));
        QVERIFY(text.contains("2025-03-05: 1 logon, 1 failed logon."));
        QVERIFY(text.contains("Gap: collector_down (ombrel_svc) from 2025-03-07 10:00:00"));
        QCOMPARE(view_->focusPolicy(), Qt::StrongFocus);

        ActivityChart day;
        // One day split by the hour, with no counts and no gaps: the description must still say
        // something instead of being empty.
        day.buckets = activity_buckets({local(2025, 3, 3), local(2025, 3, 3, 23)});
        day.hourly = true;
        view_->set_chart(std::move(day));
        QCOMPARE(view_->accessibleName(), QString("Activity by hour"));
        QCOMPARE(view_->accessibleDescription(), QString("No activity in the scope."));
    }

    void keyboard_moves_chooses_and_clears() {
        view_->set_chart(sample_week());
        view_->show();
        QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
        view_->setFocus();
        QSignalSpy spy(view_.get(), &ActivityChartView::chosen_changed);
        // The column the keyboard stands on and the chosen one are separate states, and emitted is
        // the running total of signals, not the number from this step.
        struct Step {
            int key;
            std::size_t current;
            std::optional<std::size_t> chosen;
            int emitted;
        };
        // The steps share one view, so each starts where the last one ended and their order
        // matters. Return chooses column 2, End moves to 6 while 2 stays chosen, and only Enter
        // then chooses 6. Escape clears the choice but leaves the current column at 0.
        const Step steps[] = {
            {Qt::Key_Left, 0, std::nullopt, 0},  // stays at the first column
            {Qt::Key_Right, 1, std::nullopt, 0},
            {Qt::Key_Right, 2, std::nullopt, 0},
            {Qt::Key_Return, 2, 2, 1},
            {Qt::Key_End, 6, 2, 1},
            {Qt::Key_Right, 6, 2, 1},  // stays at the last column
            {Qt::Key_Enter, 6, 6, 2},
            {Qt::Key_Home, 0, 6, 2},
            {Qt::Key_Escape, 0, std::nullopt, 3},
            {Qt::Key_Escape, 0, std::nullopt, 3},  // nothing left to clear
        };
        for (const auto& step : steps) {
            QTest::keyClick(view_.get(), static_cast<Qt::Key>(step.key));
            QCOMPARE(view_->current(), step.current);
            QCOMPARE(view_->chosen(), step.chosen);
            QCOMPARE(spy.count(), step.emitted);
        }
        // Index 3 is Thursday 6 March, and its window runs to the last second of that day, both
        // ends included.
        view_->choose(3);
        const auto window = view_->chosen_window();
        QVERIFY(window.has_value());
        QCOMPARE(QString::fromStdString(window->from), QString("2025-03-06 00:00:00"));
        QCOMPARE(QString::fromStdString(window->to), QString("2025-03-06 23:59:59"));
    }

    void click_chooses_the_column_under_the_pointer() {
        view_->set_chart(sample_week());
        view_->show();
        QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
        QSignalSpy spy(view_.get(), &ActivityChartView::chosen_changed);
        // Each bucket differs from the one before, so every click is a real change and gives one
        // signal, three in all. Lane 3 has no bar in the sample week, which shows that a click on
        // the empty part of a column counts too.
        for (std::size_t bucket : {std::size_t(5), std::size_t(0), std::size_t(6)}) {
            QTest::mouseClick(view_.get(), Qt::LeftButton, {}, bar_point(bucket, 3));
            QCOMPARE(view_->chosen(), std::optional<std::size_t>(bucket));
            QCOMPARE(view_->current(), bucket);
        }
        QCOMPARE(spy.count(), 3);
        QVERIFY(view_->hasFocus());
        // On the lane labels: no column.
        QTest::mouseClick(view_.get(), Qt::LeftButton, {}, QPoint(40, 40));
        // The point lies left of x = 170, where the columns start; the choice from the last click
        // stays and nothing is emitted.
        QCOMPARE(view_->chosen(), std::optional<std::size_t>(6));
        QCOMPARE(spy.count(), 3);
        QVERIFY(!view_->bucket_at(QPoint(40, 40)).has_value());
    }

    void paints_bars_fail_bars_and_hatched_gaps_in_their_places() {
        view_->set_chart(sample_week());
        const QImage image = view_->grab().toImage();
        // The image is in device pixels while the points are in widget coordinates. At a ratio of
        // 2, for example, (208, 31) is read at (416, 62).
        const auto colour_at = [&](QPoint p) { return image.pixelColor(p * image.devicePixelRatio()); };
        // Monday's logons (lane 0) at the bar colour; Wednesday's failed logon
        // (lane 1) in the fail colour; Tuesday empty; Friday hatched.
        QCOMPARE(colour_at(bar_point(0, 0)), QColor(theme::CHART_BAR));
        QCOMPARE(colour_at(bar_point(2, 1)), QColor(theme::CHART_FAIL));
        QCOMPARE(colour_at(bar_point(1, 0)), QColor(theme::BG));
        // Monday has logons but no failed ones, so its column is bare in lane 1: a bar must not
        // spill into the next lane.
        QCOMPARE(colour_at(bar_point(0, 1)), QColor(theme::BG));
        int hatch = 0;
        int page = 0;
        // Friday's column in a lane without bars. A single pixel could fall on a hatch line or
        // between two, so 13 neighbouring pixels are read and both colours must turn up.
        const QPoint centre = bar_point(4, 4);
        for (int dx = -6; dx <= 6; ++dx) {
            const QColor c = colour_at(centre + QPoint(dx, 0));
            hatch += c == QColor(theme::CHART_GAP);
            page += c == QColor(theme::BG);
        }
        QVERIFY2(hatch > 0 && page > 0, "the gap's band is hatched: lines with the page between them");
        // The same scan over Thursday, the column just before, proves that the hatching stops at
        // the edge of its own day.
        for (int dx = -6; dx <= 6; ++dx)
            QVERIFY(colour_at(bar_point(3, 4) + QPoint(dx, 0)) != QColor(theme::CHART_GAP));
    }

    void counts_a_real_store_off_the_window_thread() {
        TempDir dir;
        const std::string db = dir.str("ombrel_audit.db");
        init_db(db);
        // The logons sit on the limits of the week: its first second, its last second, and the
        // first second after it. The last must be left out, so two logons are expected and not
        // three.
        store_pass(db,
                   {stored_event("4624", "2025-03-03 00:00:00", "User: alice"),
                    stored_event("4624", "2025-03-09 23:59:59", "User: bob"),
                    stored_event("4625", "2025-03-05 12:00:00", "User: eve"),
                    stored_event("4624", "2025-03-10 00:00:00", "User: next week")},
                   {});
        // The spy is in place before the load, so the signal cannot be missed. The loading state
        // is checked before the wait, while the result is still to come.
        QSignalSpy spy(view_.get(), &ActivityChartView::chart_changed);
        view_->load(db, WEEK);
        QVERIFY(view_->loading());
        QVERIFY(spy.wait(10000));
        QVERIFY(!view_->loading());
        QVERIFY(view_->error().isEmpty());
        QCOMPARE(view_->chart().total(ActivitySeries::logons), 2);
        QCOMPARE(view_->chart().total(ActivitySeries::failed_logons), 1);
        QVERIFY(view_->accessibleDescription().contains("2025-03-09: 1 logon."));

        // A choice does not survive a new count of the scope.
        view_->choose(1);
        // The choice is gone as soon as load returns, before the new counts arrive. The wait after
        // it lets this load finish, so that its signal is not taken for that of the next one.
        view_->load(db, WEEK);
        QVERIFY(!view_->chosen().has_value());
        QVERIFY(spy.wait(10000));

        // A store that is not a database: the failure in words, no counts.
        const std::string bad = dir.str("bad.db");
        write_file(bad, "this is not a database, not even close to one, and long enough to be read");
        // The same view held good counts a moment ago, so this also shows that a failure removes
        // the old buckets instead of leaving them under the error.
        view_->load(bad, WEEK);
        QVERIFY(spy.wait(10000));
        QVERIFY(!view_->error().isEmpty());
        QCOMPARE(view_->accessibleDescription(), view_->error());
        QVERIFY(view_->chart().buckets.empty());
    }
};

// Supplies the application object that widgets need. The include below it is required because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ActivityChartViewTest)
#include "test_activity_chart_view.moc"
