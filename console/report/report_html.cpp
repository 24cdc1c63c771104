#include "report/report_html.h"

#include <ostream>

#include "check_names.h"
#include "report/report_section.h"
#include "text_util.h"

namespace ombrel {

namespace {

// The report's style sheet. Beyond the base rules: every text wraps anywhere
// when it must, and tables lay out at the page's width with fixed column
// widths, so no long unbroken value (a command, a path, a hash) can widen a
// table past the page's edge; notes keep their line breaks but wrap; heading
// rows repeat on every page, rows are not split across pages, a heading
// never stands alone at a page's foot, and the closing notes and signature
// stay together.
const char* const STYLE_SHEET =
    "body { font-family: Segoe UI, sans-serif; padding: 40px; color: #333; }\n"
    ".header { display: flex; justify-content: space-between; align-items: center; "
    "border-bottom: 2px solid #007acc; padding-bottom: 10px; margin-bottom: 20px; }\n"
    ".logo { max-height: 60px; }\n"
    "h1 { color: #007acc; margin: 0; }\n"
    "h2 { color: #333; border-bottom: 1px solid #ccc; padding-bottom: 5px; margin-top: 30px; }\n"
    ".meta { font-size: 0.9em; color: #666; margin-bottom: 20px; }\n"
    "table { width: 100%; border-collapse: collapse; margin-top: 10px; font-size: 0.9em; }\n"
    "th, td { border: 1px solid #ddd; padding: 8px; text-align: left; }\n"
    "th { background-color: #f2f2f2; }\n"
    ".fail { color: red; font-weight: bold; }\n"
    ".pass { color: green; font-weight: bold; }\n"
    ".warn { color: orange; font-weight: bold; }\n"
    "body { overflow-wrap: anywhere; }\n"
    "table { table-layout: fixed; }\n"
    "th, td { overflow-wrap: anywhere; vertical-align: top; }\n"
    "thead { display: table-header-group; }\n"
    "tr { break-inside: avoid; }\n"
    "h2, h3 { break-after: avoid; }\n"
    "pre { white-space: pre-wrap; overflow-wrap: anywhere; }\n"
    ".closing { break-inside: avoid; }\n";

}  // namespace

const char* const VAULT_RANGE_SENTENCE =
    "Listed are the saved log files named from the first day of the scope to the day after its last day: "
    "the daily rotation runs just after midnight, so the file holding the last day bears the next day's date.";

std::string status_class(std::string_view status) {
    if (status == STATUS_PASS)
        return "pass";
    if (status == STATUS_FAIL)
        return "fail";
    if (status == STATUS_WARNING)
        return "warn";
    return to_lower_ascii(status);
}

std::string grouped_number(std::size_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

const std::string& document_opening() {
    static const std::string opening = std::string(
                                           "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                                           "<title>Ombrel Audit Report</title>\n<style>\n") +
                                       STYLE_SHEET + "</style>\n</head>\n<body>\n";
    return opening;
}

const std::string& document_closing() {
    static const std::string closing = "</body>\n</html>\n";
    return closing;
}

StreamSink::StreamSink(std::ostream& out) : out_(out) { out_ << document_opening(); }
void StreamSink::text(std::string_view html) { out_ << html; }
void StreamSink::begin_table(std::string_view header_row) { out_ << "<table>\n" << header_row << '\n'; }
void StreamSink::row(std::string_view whole_html, std::string_view) { out_ << whole_html << '\n'; }
void StreamSink::end_table() { out_ << "</table>\n"; }
void StreamSink::finish() {
    out_ << document_closing();
    out_.flush();
}

void compose_report(const ReportFacts& facts, ReportRowSource& rows, HtmlSink& sink) {
    auto sections = make_report_sections();
    compose_sections(sections, facts, rows, sink);
}

}  // namespace ombrel
