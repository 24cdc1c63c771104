/*
 * Draws a chart's buckets as one SVG string, appended piece by piece from back to front, because
 * SVG paints later elements over earlier ones. Gap bands come first, then each series' lane with
 * label, base line and bars, then the column labels and the legend. Bands, bars and column labels
 * share one grid: column i starts at LABELS + column * i. The small helpers write the elements,
 * and text content passes through append_outside_text on its way in.
 */
#include "report/activity_svg.h"

#include <algorithm>
#include <cstdio>

#include "report/report_section.h"

namespace ombrel {

namespace {

constexpr double WIDTH = 720;
constexpr double LABELS = 150;  // the lane labels on the left
constexpr double RIGHT = 10;
constexpr double TOP = 4;
constexpr double LANE = 17;  // a lane's height, its bars at most BAR_MAX
constexpr double BAR_MAX = 12;
constexpr const char* TEXT_COLOR = "#222222";
constexpr const char* GAP_STROKE = "#5c5c5c";

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

void text(std::string& svg, double x, double y, const char* anchor, std::string_view content, int size = 10) {
    svg += "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" text-anchor=\"" + anchor + "\" font-size=\"" +
           std::to_string(size) + "\">";
    append_outside_text(svg, content);
    svg += "</text>\n";
}

// fill and extra go into the markup as they stand, so they must be finished attribute text, and
// extra must begin with a space to stay apart from the fill attribute.
void rect(std::string& svg, double x, double y, double w, double h, std::string_view fill,
          std::string_view extra = {}) {
    svg += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) + "\" height=\"" + num(h) + "\" fill=\"";
    svg += fill;
    svg += "\"";
    svg += extra;
    svg += "/>\n";
}

// The gaps overlapping a bucket, as one line of text for its band's title.
std::string gaps_of(const ActivityChart& chart, const ActivityBucket& bucket) {
    std::string out;
    for (const auto& gap : chart.gaps) {
        // The comparison includes both ends, so a gap that only touches the window's edge is
        // listed too. Times compare as text here, which matches time order only while gaps and
        // windows share one format.
        if (gap.start > bucket.window.to || gap.end < bucket.window.from)
            continue;
        if (!out.empty())
            out += "; ";
        out += gap.kind + " (" + gap.source + ") " + gap.start + " to " + gap.end;
    }
    return out;
}

// Each lane's largest count, so a rare series is as readable as a busy one.
std::int64_t lane_max(const ActivityChart& chart, std::size_t series) {
    // Starting from 0 makes a series without events return 0, which the drawing loop takes as a
    // lane without bars.
    std::int64_t m = 0;
    for (const auto& b : chart.buckets)
        m = std::max(m, b.counts[series]);
    return m;
}

}  // namespace

std::string activity_column_label(const ActivityChart& chart, const ActivityBucket& bucket) {
    // With a label shaped YYYY-MM-DD and then a separator and the hour, position 5 starts the
    // month and position 11 the hour. substr throws std::out_of_range if the label is shorter than
    // the start position.
    if (chart.hourly)
        return bucket.label.substr(11, 2);
    return bucket.label.substr(5);
}

std::string activity_svg(const ActivityChart& chart) {
    if (chart.buckets.empty())
        return "<p>The scope holds no days.</p>\n";
    const auto& series = activity_series();
    const double plot = WIDTH - LABELS - RIGHT;
    // The plot is 720 - 150 - 10 = 560 wide, so 7 buckets give columns of 80. The early return for
    // an empty chart keeps this from dividing by zero.
    const double column = plot / static_cast<double>(chart.buckets.size());
    const double lanes_bottom = TOP + LANE * static_cast<double>(series.size());
    const double legend_y = lanes_bottom + 28;
    const double height = legend_y + 16;

    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"activity\" role=\"img\" width=\"" +
                      num(WIDTH) + "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(WIDTH) + " " + num(height) +
                      "\" font-family=\"DejaVu Sans, Liberation Sans, sans-serif\" fill=\"" + TEXT_COLOR +
                      "\">\n<title>Activity by day</title>\n";
    svg +=
        "<defs><pattern id=\"gap-hatch\" patternUnits=\"userSpaceOnUse\" width=\"6\" height=\"6\" "
        "patternTransform=\"rotate(45)\"><line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"";
    svg += GAP_STROKE;
    svg += "\" stroke-width=\"2\"/></pattern></defs>\n";

    // The gap bands first, behind everything.
    for (std::size_t i = 0; i < chart.buckets.size(); ++i) {
        const auto& b = chart.buckets[i];
        if (!b.gap)
            continue;
        const double x = LABELS + column * static_cast<double>(i);
        svg += "<g class=\"gap\"><title>";
        append_outside_text(svg, gaps_of(chart, b));
        svg += "</title>\n";
        rect(svg, x, TOP, column, lanes_bottom - TOP, "url(#gap-hatch)", " fill-opacity=\"0.45\"");
        svg += "</g>\n";
    }

    // One lane per series: its label with its total, a base line, its bars.
    for (std::size_t s = 0; s < series.size(); ++s) {
        const auto& info = series[s];
        // The base line lies 3 above the lane's lower edge. For the first lane that is 4 + 17 - 3
        // = 18, so a full bar of 12 reaches up to 6 and stays below the lane's top at 4.
        const double base = TOP + LANE * static_cast<double>(s + 1) - 3;
        const char* color = info.fail ? CHART_FAIL_COLOR : CHART_BAR_COLOR;
        text(svg, LABELS - 6, base - 5, "end", std::string(info.name) + ": " + std::to_string(chart.totals[s]));
        svg += "<line x1=\"" + num(LABELS) + "\" y1=\"" + num(base) + "\" x2=\"" + num(WIDTH - RIGHT) + "\" y2=\"" +
               num(base) + "\" stroke=\"#8a8a8a\" stroke-width=\"0.5\"/>\n";
        const auto top = lane_max(chart, s);
        // When the lane's largest count is 0 the loop body never runs, and the lane shows just its
        // label and base line.
        for (std::size_t i = 0; i < chart.buckets.size() && top > 0; ++i) {
            const auto n = chart.buckets[i].counts[s];
            if (n == 0)
                continue;
            // Heights scale to the lane's own maximum: with a top of 200, a count of 100 gives 6.
            // A count of 1 would give 0.06, so it is raised to 1 to keep a rare event visible.
            const double h = std::max(1.0, BAR_MAX * static_cast<double>(n) / static_cast<double>(top));
            // The bar fills the middle 70% of its column, leaving 15% free on each side: in a
            // column of 80 it starts 12 in and is 56 wide.
            rect(svg, LABELS + column * (static_cast<double>(i) + 0.15), base - h, column * 0.7, h, color);
        }
    }

    // The column labels; for many columns every other, for hours every third.
    const std::size_t step = chart.hourly ? 3 : (chart.buckets.size() > 16 ? 2 : 1);
    // A day in hours gets labels at 0, 3, 6 and on to 21; 16 daily columns are all labelled, while
    // 17 get every second one.
    for (std::size_t i = 0; i < chart.buckets.size(); i += step)
        text(svg, LABELS + column * (static_cast<double>(i) + 0.5), lanes_bottom + 12, "middle",
             activity_column_label(chart, chart.buckets[i]), 9);
    if (chart.hourly)
        text(svg, LABELS - 6, lanes_bottom + 12, "end", "hour", 9);

    // The legend: colour, fail colour and hatching, each with its words.
    double x = LABELS;
    // x is captured by reference and moves on by width after each entry, so the order of calls
    // sets the layout: the entries start at 150, 290 and 490. A longer label needs a larger width,
    // or the next entry overlaps it.
    const auto entry = [&](std::string_view fill, std::string_view label, double width) {
        rect(svg, x, legend_y - 9, 14, 10, fill, " stroke=\"#5c5c5c\" stroke-width=\"0.5\"");
        text(svg, x + 18, legend_y, "start", label);
        x += width;
    };
    svg += "<g class=\"legend\">\n";
    entry(CHART_BAR_COLOR, "Events per column", 140);
    entry(CHART_FAIL_COLOR, "Failed logons and vault alerts", 200);
    entry("url(#gap-hatch)", "Coverage gap in the ledger", 180);
    svg += "</g>\n</svg>\n";
    return svg;
}

}  // namespace ombrel
