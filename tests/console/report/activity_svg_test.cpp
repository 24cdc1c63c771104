// The report's activity picture: well-formed SVG, one bar per count in its
// series' lane and colour, hatched bands on the gap columns, a legend, and
// every outside text (a gap's source, detail) shown as text.
#include "report/activity_svg.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace ombrel {
namespace {

using S = ActivitySeries;

// Midnight at the start of day d of December 2026. The charts in these tests are built from such
// days, so local(14) to local(20) is the week labelled "12-14" to "12-20".
LocalDateTime local(unsigned d) {
    return at_time(Date{std::chrono::year(2026), std::chrono::month(12), std::chrono::day(d)}, 0, 0, 0);
}

// A week whose counts and gaps are small enough to check by hand. Column 0 is 14 December, so
// column 4 is the 18th. Logons fall on two columns and the other counted series on one each;
// process runs stay at zero, to show that an empty series still gets its legend entry.
ActivityChart week() {
    ActivityChart chart;
    chart.buckets = activity_buckets({local(14), local(20)});
    chart.buckets[0].counts[static_cast<std::size_t>(S::logons)] = 40;
    chart.buckets[1].counts[static_cast<std::size_t>(S::logons)] = 3;
    chart.buckets[1].counts[static_cast<std::size_t>(S::failed_logons)] = 2;
    chart.buckets[4].counts[static_cast<std::size_t>(S::vault_alerts)] = 1;
    chart.buckets[4].counts[static_cast<std::size_t>(S::media)] = 5;
    // The flags are set by hand and must agree with chart.gaps below: a gap from 22:00 on the 16th
    // to 06:00 on the 17th touches two days, which are columns 2 and 3.
    chart.buckets[2].gap = chart.buckets[3].gap = true;
    chart.gaps = {{GAP_COLLECTOR_DOWN, "<script>alert('x')</script>", "2026-12-16 22:00:00", "2026-12-17 06:00:00",
                   std::nullopt, "d", false}};
    // The legend's numbers come from the totals, so they are summed from the columns: logons 40 +
    // 3 give the expected "Logons: 43".
    for (const auto& b : chart.buckets)
        for (std::size_t i = 0; i < ACTIVITY_SERIES_COUNT; ++i)
            chart.totals[i] += b.counts[i];
    return chart;
}

struct Drawn {
    std::map<std::string, int> rects_by_fill;
    std::vector<std::string> texts;
    std::vector<std::string> titles;
    std::set<std::string> elements;
};

// Reads the picture back as XML, so the tests see text with its escapes resolved. The loop also
// ends at a parse error, which is why the error is checked after it.
Drawn read_svg(const std::string& svg) {
    Drawn d;
    QXmlStreamReader xml(QString::fromStdString(svg));
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // Taken as a copy before readElementText moves the reader on to the element's end.
        const auto name = xml.name().toString().toStdString();
        d.elements.insert(name);
        if (name == "rect")
            ++d.rects_by_fill[xml.attributes().value("fill").toString().toStdString()];
        if (name == "text")
            d.texts.push_back(xml.readElementText().toStdString());
        if (name == "title")
            d.titles.push_back(xml.readElementText().toStdString());
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return d;
}

TEST(ActivitySvg, BarsLanesGapsAndLegend) {
    const auto chart = week();
    const auto svg = activity_svg(chart);
    Drawn d = read_svg(svg);
    // Bars: logons 2, media 1 in the bar colour; failed logons 1 and vault
    // alerts 1 in the fail colour; the legend's swatches one of each.
    EXPECT_EQ(d.rects_by_fill[CHART_BAR_COLOR], 3 + 1);
    EXPECT_EQ(d.rects_by_fill[CHART_FAIL_COLOR], 2 + 1);
    // One hatched band for each of the two gap columns, and the legend's swatch.
    EXPECT_EQ(d.rects_by_fill["url(#gap-hatch)"], 2 + 1);
    for (const char* label :
         {"Logons: 43", "Failed logons: 2", "Vault alerts: 1", "Media events: 5", "Process runs: 0",
          "Events per column", "Failed logons and vault alerts", "Coverage gap in the ledger", "12-14", "12-20"})
        EXPECT_NE(std::find(d.texts.begin(), d.texts.end(), label), d.texts.end()) << label;
    // The whole set is compared, so an element that got in through a gap's text would show up here
    // as an extra name.
    EXPECT_EQ(d.elements, (std::set<std::string>{"svg", "title", "defs", "pattern", "line", "g", "rect", "text"}));
    EXPECT_EQ(activity_svg(ActivityChart{}), "<p>The scope holds no days.</p>\n");
}

TEST(ActivitySvg, OutsideTextIsEscaped) {
    const auto svg = activity_svg(week());
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    const Drawn d = read_svg(svg);
    const std::string band =
        "Collector not running (<script>alert('x')</script>) 2026-12-16 22:00:00 to 2026-12-17 06:00:00";
    // The parser has turned the escapes back into characters, so the title must equal the raw
    // text, while the search above shows that the markup never appears unescaped in the file.
    EXPECT_EQ(std::count(d.titles.begin(), d.titles.end(), band), 2) << "one title per hatched column";
}

TEST(ActivitySvg, HoursAreLabelledByHour) {
    ActivityChart chart;
    // Start and end are the same midnight, yet hour 21 must be drawn: the columns cover the whole
    // day that the scope touches.
    chart.buckets = activity_buckets({local(15), local(15)});
    chart.hourly = true;
    const Drawn d = read_svg(activity_svg(chart));
    for (const char* label : {"00", "03", "21", "hour"})
        EXPECT_NE(std::find(d.texts.begin(), d.texts.end(), label), d.texts.end()) << label;
    // The hour labels are thinned out: "00" and "03" are drawn, "01" is not.
    EXPECT_EQ(std::find(d.texts.begin(), d.texts.end(), "01"), d.texts.end());
}

}  // namespace
}  // namespace ombrel
