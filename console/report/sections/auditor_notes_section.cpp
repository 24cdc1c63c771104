// The auditor's notes and the signature line that close the report.
#include "sections.h"
#include "text_util.h"

namespace ombrel {

namespace {

class AuditorNotesSection final : public ReportSection {
public:
    std::string title() const override { return "Auditor Notes"; }
    bool numbered() const override { return false; }
    void write(SectionContext& ctx, const std::string& heading, HtmlSink& sink) override {
        std::string html = heading;
        html += "<pre>";
        append_html_escaped(html, ctx.facts.auditor_notes);
        html += "</pre>\n<br><br><br>\n<p>__________________________<br>Signature</p>\n";
        sink.text(html);
    }
};

}  // namespace

std::unique_ptr<ReportSection> make_auditor_notes_section() { return std::make_unique<AuditorNotesSection>(); }

}  // namespace ombrel
