// The Summary after the meta block: where and by whom the report was made,
// the zone of its times, its scope, and one count line per section.
#include "report/sections/sections.h"
#include "text_util.h"

namespace ombrel {

namespace {

void fact(std::string& html, const char* label, std::string_view value) {
    html.append("<p><strong>").append(label).append(":</strong> ");
    append_outside_text(html, value);
    html += "</p>\n";
}

class SummarySection final : public ReportSection {
public:
    std::string title() const override { return "Summary"; }
    bool numbered() const override { return false; }
    void write(SectionContext& ctx, const std::string& heading, HtmlSink& sink) override {
        const ReportFacts& f = ctx.facts;
        std::string html = "<div class=\"summary\">\n" + heading;
        fact(html, "Host", f.host);
        fact(html, "Operating system", f.os);
        fact(html, "Made with", f.tool);
        fact(html, "Account", f.account);
        fact(html, "Scope", f.scope_start + " to " + f.scope_end);
        html += "<p>";
        append_outside_text(html, f.time_zones);
        html += "</p>\n<ul>\n";
        for (const auto& line : ctx.summary_lines) {
            html += "<li>";
            append_outside_text(html, line);
            html += "</li>\n";
        }
        html += "</ul>\n</div>\n";
        sink.text(html);
    }
};

}  // namespace

std::unique_ptr<ReportSection> make_summary_section() { return std::make_unique<SummarySection>(); }

}  // namespace ombrel
