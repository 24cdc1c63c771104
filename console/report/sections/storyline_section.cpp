// The user activity of the scope, oldest first: every event but those of
// system accounts (their failed logons stay).
#include "report/sections/sections.h"

namespace ombrel {

namespace {

// Writes the user activity as a three-column table, streaming rows from story_rows into the sink.
// The choice and order of the rows are left to story_rows, which the summary count also uses, so
// both follow the same selection.
class StorylineSection final : public ReportSection {
public:
    std::string title() const override { return "Event Storyline (User Activity)"; }
    std::vector<std::string> summary_lines(SectionContext& ctx) override {
        std::size_t n = 0;
        ctx.rows.story_rows([&](std::string_view, std::string_view, std::string_view, std::string_view) { ++n; });
        return {summary_count("Storyline rows", n)};
    }
    void write(SectionContext& ctx, const std::string& heading, HtmlSink& sink) override {
        sink.text(heading);
        sink.begin_table(header_row({{"Timestamp", 20}, {"Event", 22}, {"Details", 58}}));
        RowBuilder row;
        // Kept outside the callback so that its buffer is reused from row to row.
        std::string event;
        ctx.rows.story_rows(
            [&](std::string_view ts, std::string_view id, std::string_view category, std::string_view details) {
                // assign replaces the previous row's text before the rest is appended. Category
                // "Logon" with id "4624" becomes "Logon (4624)".
                event.assign(category).append(" (").append(id).append(")");
                row.clear();
                add_row(sink, row.cell(ts).cell(event).cell(details).done());
            });
        sink.end_table();
    }
};

}  // namespace

std::unique_ptr<ReportSection> make_storyline_section() { return std::make_unique<StorylineSection>(); }

}  // namespace ombrel
