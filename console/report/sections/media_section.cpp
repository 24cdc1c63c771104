// Every removable-media event of the scope, in stored order.
#include "report/sections/sections.h"

namespace ombrel {

namespace {

// Lists the scope's removable-media events as a table of time, device and instance. The summary
// and the table each walk media_rows on their own, and the table passes rows to the sink as they
// arrive, so this section holds no list of them.
class MediaSection final : public ReportSection {
public:
    std::string title() const override { return "External Media Activity"; }
    std::vector<std::string> summary_lines(SectionContext& ctx) override {
        std::size_t n = 0;
        // The values are ignored; the callback just counts, and no rows gives a count of 0.
        ctx.rows.media_rows([&](std::string_view, std::string_view, std::string_view) { ++n; });
        return {summary_count("External media events", n)};
    }
    void write(SectionContext& ctx, const std::string& heading, HtmlSink& sink) override {
        sink.text(heading);
        sink.begin_table(header_row({{"Timestamp", 20}, {"Device", 35}, {"Instance ID", 45}}));
        RowBuilder row;
        ctx.rows.media_rows([&](std::string_view ts, std::string_view device, std::string_view instance) {
            // One builder serves the whole table, so the previous row's cells must go first.
            row.clear();
            add_row(sink, row.cell(ts).cell(device).cell(instance).done());
        });
        sink.end_table();
    }
};

}  // namespace

std::unique_ptr<ReportSection> make_media_section() { return std::make_unique<MediaSection>(); }

}  // namespace ombrel
