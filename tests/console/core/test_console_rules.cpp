// The console's pure rules: scope dates, entry dates, safe_text, the sort
// rule, the logo rule, the resource lookup and the command line.
#include <QImage>
#include <QtTest>

#include "app/ombrel_gui.h"
#include "core/audit_scope.h"
#include "core/ombrel_utils.h"
#include "test_support.h"
#include "time_format.h"

using namespace ombrel;

namespace {

// The default time, 12:30:15, is the one that appears as the end of the open scopes in the
// expected texts, so changing a default breaks those rows. Fixing the clock keeps the results the
// same on whatever day the tests run.
FixedClock clock_at(int y, int m, int d, int hh = 12, int mm = 30, int ss = 15) {
    return FixedClock(from_local_fields(y, m, d, hh, mm, ss));
}

QString range_text(const DateRange& r) {
    return QString::fromStdString(format_datetime(r.start) + " / " + format_datetime(r.end));
}

// sort_order gives positions, not texts. This turns the positions back into cells, so a row can
// state its expected result as readable text. The cells come back untrimmed and in their own case.
QStringList sorted(const QStringList& cells, bool reverse) {
    std::vector<std::string> v;
    for (const auto& cell : cells)
        v.push_back(cell.toStdString());
    QStringList out;
    for (const auto i : sort_order(v, reverse))
        out << QString::fromStdString(v[i]);
    return out;
}

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data is not a test itself: it fills
// the table for the slot of the same name without the suffix, which then runs once for each row.
// Renaming one of such a pair means renaming the other.
class ConsoleRulesTest : public QObject {
    Q_OBJECT
private slots:
    void scope_dates_data() {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("expected");
        // Weeks run from Monday to Sunday. 10, 12 and 16 March 2025 are the Monday, Wednesday and
        // Sunday of one week, so all three must give the same previous week, 3 to 9 March. The
        // Sunday row would fail if weeks began on Sunday.
        const QString prev_week = "2025-03-03 00:00:00 / 2025-03-09 23:59:59.999999";
        QTest::newRow("previous week on a Monday") << QDate(2025, 3, 10) << "Previous Week" << prev_week;
        QTest::newRow("previous week on a Wednesday") << QDate(2025, 3, 12) << "Previous Week" << prev_week;
        QTest::newRow("previous week on a Sunday") << QDate(2025, 3, 16) << "Previous Week" << prev_week;
        // A scope that is still running ends at the clock's time, not at the end of the day, while
        // a finished one ends at the last microsecond of its last day.
        QTest::newRow("present week on a Sunday") << QDate(2025, 3, 16) << "Present Week"
                                                  << "2025-03-10 00:00:00 / 2025-03-16 12:30:15";
        QTest::newRow("present week on a Monday") << QDate(2025, 3, 10) << "Present Week"
                                                  << "2025-03-10 00:00:00 / 2025-03-10 12:30:15";
        // Stepping back from January must lower the year as well as wrap the month to 12.
        QTest::newRow("previous month in January") << QDate(2025, 1, 15) << "Previous Month"
                                                   << "2024-12-01 00:00:00 / 2024-12-31 23:59:59.999999";
        // The end of the previous month depends on its real length: from 1 March 2024 it is 29
        // February.
        QTest::newRow("previous month on March 1 of a leap year") << QDate(2024, 3, 1) << "Previous Month"
                                                                  << "2024-02-01 00:00:00 / 2024-02-29 23:59:59.999999";
        QTest::newRow("current month on the first") << QDate(2025, 4, 1) << "Current Month"
                                                    << "2025-04-01 00:00:00 / 2025-04-01 12:30:15";
        QTest::newRow("current month mid-month") << QDate(2025, 3, 12) << "Current Month"
                                                 << "2025-03-01 00:00:00 / 2025-03-12 12:30:15";
        // With no pair given, both ends are the present moment, so the range has no length. The
        // unknown name below falls back to the same result instead of failing.
        QTest::newRow("custom without a range") << QDate(2025, 3, 12) << "Custom"
                                                << "2025-03-12 12:30:15 / 2025-03-12 12:30:15";
        QTest::newRow("unknown name") << QDate(2025, 3, 12) << "Yesterday"
                                      << "2025-03-12 12:30:15 / 2025-03-12 12:30:15";
    }
    void scope_dates() {
        QFETCH(QDate, today);
        QFETCH(QString, scope);
        QFETCH(QString, expected);
        const FixedClock clock = clock_at(today.year(), today.month(), today.day());
        QCOMPARE(range_text(get_date_range(scope.toStdString(), clock)), expected);
    }

    void custom_range_is_returned_unchanged_and_bounds_take_whole_days() {
        const FixedClock clock = clock_at(2025, 3, 12);
        using namespace std::chrono;
        const Date d{year{2025}, month{3}, day{5}};
        // This pair ends on a whole second, unlike the computed finished scopes with their
        // .999999, so the equality check below also shows that a given pair is not adjusted.
        const DateRange custom{at_time(d, 0, 0, 0), at_time(d, 23, 59, 59)};
        const DateRange r = get_date_range("Custom", clock, custom.start, custom.end);
        QVERIFY(r == custom);
        // The scope itself ends at 12:30:15, but the query bounds are widened to whole days and
        // written to the second, so the upper bound becomes 23:59:59 of the same day.
        const QueryWindow w = query_window(get_date_range("Present Week", clock));
        QCOMPARE(QString::fromStdString(w.from), QString("2025-03-10 00:00:00"));
        QCOMPARE(QString::fromStdString(w.to), QString("2025-03-12 23:59:59"));
        // With today at 12 March, the custom day is 5 March and the previous week ended on the
        // 9th, so neither reaches today. The current month runs from the 1st up to now and does.
        QVERIFY(!includes_today(custom, clock));
        QVERIFY(includes_today(get_date_range("Current Month", clock), clock));
        QVERIFY(!includes_today(get_date_range("Previous Week", clock), clock));
        QVERIFY(!includes_today(get_date_range("Previous Month", clock), clock));
    }

    void the_console_scope_reads_the_custom_pair_only_for_custom() {
        const FixedClock clock = clock_at(2025, 3, 12);
        AuditScope scope(clock);
        // A new scope starts at Previous Week without any call to set_name. Seen from Wednesday 12
        // March, its window is 3 to 9 March.
        QCOMPARE(QString::fromStdString(scope.name()), QString("Previous Week"));
        QCOMPARE(QString::fromStdString(scope.window().from), QString("2025-03-03 00:00:00"));
        QCOMPARE(QString::fromStdString(scope.window().to), QString("2025-03-09 23:59:59"));
        scope.set_name("Custom");  // chosen, no range accepted yet: (now, now)
        // The pair (now, now) is 12:30:15 at both ends, and the window widens it to the start of
        // that day.
        QCOMPARE(QString::fromStdString(scope.window().from), QString("2025-03-12 00:00:00"));
        using namespace std::chrono;
        const Date d{year{2025}, month{1}, day{20}};
        // The name is already Custom, so the new pair must show in the window at once, without
        // choosing the scope again.
        scope.set_custom({at_time(d, 0, 0, 0), at_time(d, 23, 59, 59)});
        QCOMPARE(QString::fromStdString(scope.window().from), QString("2025-01-20 00:00:00"));
        QCOMPARE(QString::fromStdString(scope.window().to), QString("2025-01-20 23:59:59"));
        QVERIFY(!scope.includes_today());
        scope.set_name("Current Month");  // the old pair stays, unread
        QCOMPARE(QString::fromStdString(scope.window().from), QString("2025-03-01 00:00:00"));
        QVERIFY(scope.includes_today());
        // Changing the name must not clear the stored pair, even though the window above is now
        // worked out from the clock.
        QVERIFY(scope.custom().has_value());
    }

    // The accepted form is year first with four digits, then a month and a day of one or two
    // digits each. The whole text must match, so a blank at either end is refused, and the date
    // must exist: 2025-02-30 has the right form but is no day of the calendar.
    void entry_dates_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");  // empty: refused
        QTest::newRow("short month and day") << "2025-3-5"
                                             << "2025-03-05";
        QTest::newRow("full form") << "2024-02-29"
                                   << "2024-02-29";
        QTest::newRow("no such day") << "2025-02-30"
                                     << "";
        QTest::newRow("not a leap year") << "2025-02-29"
                                         << "";
        QTest::newRow("day first") << "05/03/2025"
                                   << "";
        QTest::newRow("leading blank") << " 2025-03-05"
                                       << "";
        QTest::newRow("trailing blank") << "2025-03-05 "
                                        << "";
        QTest::newRow("month 13") << "2025-13-01"
                                  << "";
        QTest::newRow("three-digit day") << "2025-03-005"
                                         << "";
        QTest::newRow("two-digit year") << "25-03-05"
                                        << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void entry_dates() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto d = parse_entry_date(text.toStdString());
        // A refused text gives no date and becomes a null QString here. QString treats null and
        // empty as equal in comparisons, so it matches the expected column.
        QCOMPARE(d ? QString::fromStdString(format_date(*d)) : QString(), expected);
    }

    // The day plays no part in the title, so both the first and the last day of a month are tried.
    void month_titles() {
        using namespace std::chrono;
        QCOMPARE(QString::fromStdString(month_title(Date{year{2025}, month{3}, day{1}})), QString("March 2025"));
        QCOMPARE(QString::fromStdString(month_title(Date{year{2024}, month{12}, day{31}})), QString("December 2024"));
    }

    void safe_text_cases_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");
        // The literal is split after \x01 because a hex escape takes in as many hex digits as
        // follow: written together, \x01b would be the single character 0x1B. The carriage return
        // goes with the other controls.
        QTest::newRow("controls removed, tab and newline kept") << QString(
                                                                       "a\x01"
                                                                       "b\tc\nd\re\x1f")
                                                                << 0 << QString("ab\tc\nde");
        // The three dots come on top of the limit, so a cut text is 103 characters long here. They
        // appear only if something was cut: the next row, at exactly 100, gets none.
        QTest::newRow("120 characters cut at 100") << QString(120, 'x') << 100 << QString(100, 'x') + "...";
        QTest::newRow("exactly the limit") << QString(100, 'x') << 100 << QString(100, 'x');
        QTest::newRow("limit 0 cuts nothing") << QString(120, 'x') << 0 << QString(120, 'x');
        // Cleaning comes before counting. The input has five characters, but four are left once
        // the control is gone, and the cut at 3 gives "abc". Cutting first would leave only "ab"
        // before the dots.
        QTest::newRow("cut after cleaning") << QString(
                                                   "ab\x02"
                                                   "cd")
                                            << 3 << QString("abc...");
        // Each é takes two bytes in UTF-8. A limit counted in bytes would keep only one of them.
        QTest::newRow("characters, not bytes")
            << QString::fromUtf8("\xc3\xa9\xc3\xa9\xc3\xa9") << 2 << QString::fromUtf8("\xc3\xa9\xc3\xa9...");
        QTest::newRow("markup is left as text") << QString("<img src=x>") << 0 << QString("<img src=x>");
        // Characters that reorder or hide text are replaced by their visible code point instead of
        // being dropped, so the reader can see that they were there.
        QTest::newRow("a right-to-left override is shown")
            << QString::fromUtf8("invoice_\xe2\x80\xaegpj.exe") << 0 << QString("invoice_<U+202E>gpj.exe");
        QTest::newRow("invisible characters are shown") << QString::fromUtf8(
                                                               "a\xe2\x80\x8b"
                                                               "b\xe2\x81\xa9")
                                                        << 0 << QString("a<U+200B>b<U+2069>");
    }
    void safe_text_cases() {
        QFETCH(QString, input);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(safe_text(input.toStdString(), static_cast<size_t>(limit))), expected);
        // The quick look agrees: the texts it passes are the ones left as they are.
        QCOMPARE(safe_text_unchanged(input.toStdString(), static_cast<size_t>(limit)), expected == input);
    }

    void safe_text_of_absent_text_is_empty() {
        QCOMPARE(QString::fromStdString(safe_text(std::nullopt, 10)), QString());
        const QString s = QString::fromStdString(safe_text(std::string(120, 'y'), 100));
        QCOMPARE(s.size(), 103);
        QVERIFY(s.endsWith("..."));
    }

    void sort_rule_data() {
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<bool>("reverse");
        QTest::addColumn<QStringList>("expected");
        // Compared as text, "10" and "100" would come before "9".
        QTest::newRow("numbers by value") << QStringList{"10", "9", "100"} << false << QStringList{"9", "10", "100"};
        QTest::newRow("numbers descending") << QStringList{"10", "9", "100"} << true << QStringList{"100", "10", "9"};
        // The column is compared by value only if all its cells read as numbers. One N/A switches
        // every cell to text order, which puts "100" before "9".
        QTest::newRow("one N/A makes the column text")
            << QStringList{"10", "9", "N/A", "100"} << false << QStringList{"10", "100", "9", "N/A"};
        // Blanks around a number do not stop it from being read: the values are 2.5, 10, -3 and
        // 0.5. The cells themselves come back with their blanks.
        QTest::newRow("floats with blanks and exponents")
            << QStringList{" 2.5", "1e1 ", "-3", ".5"} << false << QStringList{"-3", ".5", " 2.5", "1e1 "};
        QTest::newRow("text ignores case")
            << QStringList{"bob", "Alice", "carol"} << false << QStringList{"Alice", "bob", "carol"};
        QTest::newRow("an empty cell makes the column text")
            << QStringList{"2", "", "1"} << false << QStringList{"", "1", "2"};
    }
    void sort_rule() {
        QFETCH(QStringList, cells);
        QFETCH(bool, reverse);
        QFETCH(QStringList, expected);
        QCOMPARE(sorted(cells, reverse), expected);
    }

    void sort_is_stable_both_ways() {
        // Equal keys keep their present order, ascending and descending alike.
        const std::vector<std::string> cells = {"b", "A", "a", "B", "a"};
        // The keys for "a" stand at 1, 2 and 4, those for "b" at 0 and 3. Descending swaps the two
        // groups but keeps the order inside them. Simply reversing the ascending result would give
        // 3, 0, 4, 2, 1 and fail.
        QCOMPARE(sort_order(cells, false), (std::vector<size_t>{1, 2, 4, 0, 3}));
        QCOMPARE(sort_order(cells, true), (std::vector<size_t>{0, 3, 1, 2, 4}));
    }

    // The factors fit a whole-number division of the height by 40, with 1 as the least: 512 gives
    // 12, 79 gives 1, and 80 is the first height to be halved. The shown height rounds up, since a
    // started step still keeps its pixel: 512 / 12 is 42.67, hence 43.
    void logo_rule_data() {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("factor");
        QTest::addColumn<int>("shown_height");
        QTest::newRow("512 px") << 512 << 12 << 43;
        QTest::newRow("200 px") << 200 << 5 << 40;
        QTest::newRow("60 px stays") << 60 << 1 << 60;
        QTest::newRow("79 px stays") << 79 << 1 << 79;
        QTest::newRow("80 px halves") << 80 << 2 << 40;
        QTest::newRow("50 px stays") << 50 << 1 << 50;
    }
    void logo_rule() {
        QFETCH(int, height);
        QFETCH(int, factor);
        QFETCH(int, shown_height);
        QCOMPARE(logo_reduction_factor(height), factor);
        QImage img(30, height, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, so the background is set first. White also makes
        // blending visible: a smoothing reduction would mix it into the two marked pixels, and the
        // exact colour checks would fail.
        img.fill(Qt::white);
        img.setPixel(0, 0, qRgb(255, 0, 0));
        if (factor > 1)
            img.setPixel(factor, factor, qRgb(0, 0, 255));
        const QImage shown = reduce_logo(img);
        QCOMPARE(shown.height(), shown_height);
        QCOMPARE(QColor(shown.pixel(0, 0)), QColor(255, 0, 0));
        if (factor > 1)
            QCOMPARE(QColor(shown.pixel(1, 1)), QColor(0, 0, 255));  // every n-th pixel kept
    }

    void resource_lookup_takes_the_first_folder_that_has_the_file() {
        test::TempDir a, b;
        test::write_file(b.path() / "ombrelapplogo.png", "x");
        // Folder a exists and holds a file, but not the one asked for, so the search must go on to
        // b.
        test::write_file(a.path() / "other.png", "x");
        QCOMPARE(QString::fromStdString(get_resource_path("ombrelapplogo.png", {a.str(), "", b.str()})),
                 QString::fromStdString((b.path() / "ombrelapplogo.png").string()));
        // Now both folders hold the file, and the earlier one in the list wins.
        test::write_file(a.path() / "ombrelapplogo.png", "x");
        QCOMPARE(QString::fromStdString(get_resource_path("ombrelapplogo.png", {a.str(), b.str()})),
                 QString::fromStdString((a.path() / "ombrelapplogo.png").string()));
        // If no folder has the file, the bare name comes back, not an empty text or an error.
        QCOMPARE(QString::fromStdString(get_resource_path("missing.pdf", {a.str(), b.str()})), QString("missing.pdf"));
    }

    void command_line() {
        QVERIFY(!parse_command_line({}).debug);
        QVERIFY(parse_command_line({"--debug"}).debug);
        QVERIFY(parse_command_line({"--help"}).help);
        const auto bad = parse_command_line({"--debug", "--verbose"});
        // QVERIFY leaves the test function when it fails, so the optional is read on the next line
        // only if it holds a value.
        QVERIFY(bad.error.has_value());
        QVERIFY(QString::fromStdString(*bad.error).contains("--verbose"));
        const QString usage = QString::fromStdString(usage_text("ombrel_gui"));
        QVERIFY(usage.contains("Ombrel Audit GUI"));
        QVERIFY(usage.contains("Enable debug logging"));
    }
};

// Supplies main, which creates the application object and runs the class. The include after it is
// needed because a Q_OBJECT class defined in a .cpp file has its generated code in the matching
// .moc.
QTEST_MAIN(ConsoleRulesTest)
#include "test_console_rules.moc"
