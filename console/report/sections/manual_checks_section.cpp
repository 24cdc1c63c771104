// The two physical checks of the Manual Review tab and its stored notes.
#include "report/sections/sections.h"
#include "text_util.h"

namespace ombrel {

namespace {

// Shows the reviewer's two tick boxes as PASS or FAIL lines, followed by the notes, all read from
// the shared report facts. An unticked box reads as FAIL, so a check nobody has made looks the
// same as one that did not hold. The summary line counts the same two flags.
void check_line(std::string& out, const char* label, bool ticked) {
    out.append("<p>").append(label).append(ticked ? "<span class=\"pass\">PASS</span>"
                                                  : "<span class=\"fail\">FAIL</span>");
    out += "</p>\n";
}

class ManualChecksSection final : public ReportSection {
public:
    std::string title() const override { return "Manual Checks"; }
    std::vector<std::string> summary_lines(SectionContext& ctx) override {
        // A ticked box counts as 1 and an unticked one as 0, so one tick gives "1 of 2 confirmed".
        const int confirmed = int{ctx.facts.tamper_checked} + int{ctx.facts.media_checked};
        return {"Manual checks: " + std::to_string(confirmed) + " of 2 confirmed"};
    }
    void write(SectionContext& ctx, const std::string& heading, HtmlSink& sink) override {
        std::string html = heading;
        check_line(html, "[PE-3] Tamper Evidence: ", ctx.facts.tamper_checked);
        check_line(html, "[MP-4] Media Transfer: ", ctx.facts.media_checked);
        // The pre element keeps the line breaks and spacing of the notes as they were typed.
        html += "<h3>Manual Review Notes</h3>\n<pre>";
        append_outside_text(html, ctx.facts.manual_notes);
        html += "</pre>\n";
        sink.text(html);
    }
};

}  // namespace

std::unique_ptr<ReportSection> make_manual_checks_section() { return std::make_unique<ManualChecksSection>(); }

}  // namespace ombrel
