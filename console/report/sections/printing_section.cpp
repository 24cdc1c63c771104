// Every print job of the scope, in stored order, with its whole details text.
#include "report/sections/sections.h"

namespace ombrel {

namespace {

// Lists the scope's print jobs as a table of time and details. Counting and writing are two
// separate walks over print_rows, and the section keeps nothing between them.
class PrintingSection final : public ReportSection {
public:
    std::string title() const override { return "Printing Activity"; }
    std::vector<std::string> summary_lines(SectionContext& ctx) override {
        std::size_t n = 0;
        // Counts calls and ignores the values, so a scope without jobs yields 0.
        ctx.rows.print_rows([&](std::string_view, std::string_view) { ++n; });
        return {summary_count("Print jobs", n)};
    }
    void write(SectionContext& ctx, const std::string& heading, HtmlSink& sink) override {
        sink.text(heading);
        sink.begin_table(header_row({{"Timestamp", 20}, {"Details", 80}}));
        RowBuilder row;
        ctx.rows.print_rows([&](std::string_view ts, std::string_view details) {
            // The builder is shared by all rows; without the clear, a row would start with the
            // cells of the one before.
            row.clear();
            add_row(sink, row.cell(ts).cell(details).done());
        });
        sink.end_table();
    }
};

}  // namespace

std::unique_ptr<ReportSection> make_printing_section() { return std::make_unique<PrintingSection>(); }

}  // namespace ombrel
