// What the collector could not see in the scope: the ledger's summary line,
// then every entry that overlaps the scope, oldest first, or the sentence
// that there was none. Unnumbered, so the numbered sections keep theirs.
#include <algorithm>

#include "core/coverage_view.h"
#include "report/sections/sections.h"

namespace ombrel {

namespace {

class CoverageSection final : public ReportSection {
public:
    std::string title() const override { return COVERAGE_HEADING; }
    bool numbered() const override { return false; }
    std::vector<std::string> summary_lines(SectionContext& ctx) override {
        return {coverage_summary(ctx.facts.coverage)};
    }
    void write(SectionContext& ctx, const std::string& heading, HtmlSink& sink) override {
        const auto& entries = ctx.facts.coverage;
        std::string html = heading + "<p>";
        append_outside_text(html, coverage_summary(entries));
        html += "</p>\n";
        if (std::none_of(entries.begin(), entries.end(), [](const LedgerEntry& e) { return is_gap(e.kind); }))
            html.append("<p>").append(NO_GAPS_SENTENCE).append("</p>\n");
        sink.text(html);
        if (entries.empty())
            return;
        RowBuilder row;
        sink.begin_table(
            header_row({{"Kind", 18}, {"Source", 12}, {"From", 15}, {"To", 15}, {"Count", 8}, {"Detail", 32}}));
        for (const auto& e : entries) {
            row.clear();
            add_row(sink, row.cell(e.kind, gap_class(e))
                              .cell(e.source)
                              .cell(e.start)
                              .cell(e.end)
                              .cell(e.count ? std::to_string(*e.count) : std::string())
                              .cell(e.detail)
                              .done());
        }
        sink.end_table();
    }
};

}  // namespace

std::unique_ptr<ReportSection> make_coverage_section() { return std::make_unique<CoverageSection>(); }

}  // namespace ombrel
