// The auditor's notes and the signature line that close the report, kept
// together on one page with the report's name, scope and host beside the
// signature, so a last page never holds a signature that names nothing.
#include "report/sections/sections.h"
#include "text_util.h"

namespace ombrel {

namespace {

class AuditorNotesSection final : public ReportSection {
public:
    std::string title() const override { return "Auditor Notes"; }
    bool numbered() const override { return false; }
    void write(SectionContext& ctx, const std::string& heading, HtmlSink& sink) override {
        const ReportFacts& f = ctx.facts;
        std::string html = "<div class=\"closing\">\n" + heading;
        html += "<pre>";
        append_outside_text(html, f.auditor_notes);
        html += "</pre>\n<br><br><br>\n<p>__________________________<br>Signature</p>\n<p class=\"meta\">";
        append_outside_text(html, "Ombrel Audit Report, scope " + f.scope_start + " to " + f.scope_end + ", host " +
                                      f.host + ", auditor " + f.auditor);
        html += "</p>\n</div>\n";
        sink.text(html);
    }
};

}  // namespace

std::unique_ptr<ReportSection> make_auditor_notes_section() { return std::make_unique<AuditorNotesSection>(); }

}  // namespace ombrel
