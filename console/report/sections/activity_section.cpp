// "Activity by day" under the Summary: the scope's shape as a picture, and
// beside it the same counts as a table, so the picture adds and hides
// nothing. The counts are read in gather(), before anything is written.
#include "core/activity_chart.h"
#include "report/activity_svg.h"
#include "report/report_gather.h"
#include "report/sections/sections.h"

namespace ombrel {

namespace {

class ActivitySection final : public ReportSection {
public:
    std::string title() const override { return "Activity by day"; }
    bool numbered() const override { return false; }
    void gather(const SectionGathering& g) override {
        chart_ = compute_activity_chart(g.request.db_path, g.request.scope, g.stop);
    }
    void write(SectionContext&, const std::string& heading, HtmlSink& sink) override {
        std::string html = "<div class=\"activity\">\n" + heading;
        if (chart_.hourly)
            html += "<p>A scope of one or two days is counted by hour.</p>\n";
        html += activity_svg(chart_);
        html += "</div>\n";
        sink.text(html);
        if (chart_.buckets.empty())
            return;
        // The counts in a smaller type, so that ten columns keep their words whole.
        sink.text("<div class=\"activity-counts\" style=\"font-size: 8pt;\">\n");
        sink.begin_table(header_row({{chart_.hourly ? "Hour" : "Day", 15},
                                     {"Logons", 9},
                                     {"Failed logons", 9},
                                     {"Process runs", 9},
                                     {"File-access alerts", 11},
                                     {"Vault alerts", 9},
                                     {"Prints", 8},
                                     {"Media events", 9},
                                     {"System changes", 9},
                                     {"Gap", 12}}));
        RowBuilder row;
        for (const auto& b : chart_.buckets) {
            row.clear();
            row.cell(chart_.hourly ? b.label + ":00" : b.label);
            for (const auto& info : activity_series())
                row.cell(std::to_string(b.count(info.series)));
            row.cell(b.gap ? "Gap" : "");
            add_row(sink, row.done());
        }
        sink.end_table();
        sink.text("</div>\n");
    }

private:
    ActivityChart chart_;
};

}  // namespace

std::unique_ptr<ReportSection> make_activity_section() { return std::make_unique<ActivitySection>(); }

}  // namespace ombrel
