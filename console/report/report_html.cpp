#include "report_html.h"

#include <ostream>

#include "check_names.h"
#include "text_util.h"

namespace ombrel {

namespace {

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
    ".warn { color: orange; font-weight: bold; }\n";

std::string header_row(std::initializer_list<const char*> headings) {
    std::string out = "<tr>";
    for (const char* h : headings) out.append("<th>").append(h).append("</th>");
    out += "</tr>";
    return out;
}

// A tr of escaped cells; a cell's class (escaped too) when given.
class RowBuilder {
public:
    RowBuilder& cell(std::string_view text, std::string_view css_class = {}) {
        if (css_class.empty()) {
            html_ += "<td>";
        } else {
            html_ += "<td class=\"";
            append_html_escaped(html_, css_class);
            html_ += "\">";
        }
        append_html_escaped(html_, text);
        html_ += "</td>";
        return *this;
    }
    // The finished row; the builder starts afresh.
    std::string_view done() {
        html_ += "</tr>";
        return html_;
    }
    void clear() { html_ = "<tr>"; }

private:
    std::string html_ = "<tr>";
};

std::string integrity_class(std::string_view integrity) {
    if (integrity == "Verified") return "pass";
    if (integrity == "Not recorded") return "warn";
    return "fail";
}

void section_heading(HtmlSink& sink, const char* heading) { sink.text(std::string("<h2>") + heading + "</h2>\n"); }

void manual_check_line(std::string& out, const char* label, bool ticked) {
    out.append("<p>").append(label).append(ticked ? "<span class=\"pass\">PASS</span>"
                                                  : "<span class=\"fail\">FAIL</span>");
    out += "</p>\n";
}

}  // namespace

const char* const VAULT_RANGE_SENTENCE =
    "Listed are the saved log files named from the first day of the scope to the day after its last day: "
    "the daily rotation runs just after midnight, so the file holding the last day bears the next day's date.";

std::string status_class(std::string_view status) {
    if (status == STATUS_PASS) return "pass";
    if (status == STATUS_FAIL) return "fail";
    if (status == STATUS_WARNING) return "warn";
    return to_lower_ascii(status);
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
void StreamSink::row(std::string_view row_html) { out_ << row_html << '\n'; }
void StreamSink::end_table() { out_ << "</table>\n"; }
void StreamSink::finish() {
    out_ << document_closing();
    out_.flush();
}

void compose_report(const ReportFacts& facts, ReportRowSource& rows, HtmlSink& sink) {
    std::string html;
    html += "<div class=\"header\">\n<img class=\"logo\" alt=\"Ombrel Audit\" src=\"data:image/png;base64,";
    html += facts.logo_base64;
    html += "\">\n<div style=\"text-align: right;\"><h1>Evidence Report</h1></div>\n</div>\n";
    html += "<div class=\"meta\">\n<p><strong>Generated:</strong> ";
    append_html_escaped(html, facts.generated);
    html += "</p>\n<p><strong>Scope:</strong> ";
    append_html_escaped(html, facts.scope_start);
    html += " to ";
    append_html_escaped(html, facts.scope_end);
    html += "</p>\n<p><strong>Auditor:</strong> ";
    append_html_escaped(html, facts.auditor);
    html += "</p>\n</div>\n";
    sink.text(html);

    RowBuilder row;

    section_heading(sink, "1. Log Files in Scope");
    sink.text(std::string("<p>") + VAULT_RANGE_SENTENCE + "</p>\n");
    sink.begin_table(header_row({"Filename", "Hash (SHA-256)", "Integrity"}));
    for (const auto& file : facts.vault_files) {
        row.clear();
        sink.row(row.cell(file.name).cell(file.hash).cell(file.integrity, integrity_class(file.integrity)).done());
    }
    sink.end_table();

    section_heading(sink, "2. Printing Activity");
    sink.begin_table(header_row({"Timestamp", "Details"}));
    rows.print_rows([&](std::string_view ts, std::string_view details) {
        row.clear();
        sink.row(row.cell(ts).cell(details).done());
    });
    sink.end_table();

    section_heading(sink, "3. External Media Activity");
    sink.begin_table(header_row({"Timestamp", "Device", "Instance ID"}));
    rows.media_rows([&](std::string_view ts, std::string_view device, std::string_view instance) {
        row.clear();
        sink.row(row.cell(ts).cell(device).cell(instance).done());
    });
    sink.end_table();

    section_heading(sink, "4. Event Storyline (User Activity)");
    sink.begin_table(header_row({"Timestamp", "Event", "Details"}));
    std::string event;
    rows.story_rows([&](std::string_view ts, std::string_view id, std::string_view category, std::string_view details) {
        event.assign(category).append(" (").append(id).append(")");
        row.clear();
        sink.row(row.cell(ts).cell(event).cell(details).done());
    });
    sink.end_table();

    section_heading(sink, "5. System Configuration");
    sink.begin_table(header_row({"Check", "Status", "Details"}));
    for (const auto& check : facts.health) {
        const auto get = [&](const char* key) {
            const auto it = check.find(key);
            return it == check.end() ? std::string() : it->second;
        };
        const std::string name = get("check_name");
        if (name.starts_with("Vault:")) continue;
        const std::string status = get("status");
        row.clear();
        sink.row(row.cell(name).cell(status, status_class(status)).cell(get("details")).done());
    }
    sink.end_table();

    section_heading(sink, "6. Users");
    sink.begin_table(header_row({"Username", "Status", "Groups", "Last Logon", "Pwd Never Expires"}));
    for (const auto& account : facts.accounts) {
        row.clear();
        for (const auto& value : account) row.cell(value);
        sink.row(row.done());
    }
    sink.end_table();

    html.clear();
    html += "<h2>7. Manual Checks</h2>\n";
    manual_check_line(html, "[PE-3] Tamper Evidence: ", facts.tamper_checked);
    manual_check_line(html, "[MP-4] Media Transfer: ", facts.media_checked);
    html += "<h3>Manual Review Notes</h3>\n<pre>";
    append_html_escaped(html, facts.manual_notes);
    html += "</pre>\n<h2>Auditor Notes</h2>\n<pre>";
    append_html_escaped(html, facts.auditor_notes);
    html += "</pre>\n<br><br><br>\n<p>__________________________<br>Signature</p>\n";
    sink.text(html);
    sink.finish();
}

}  // namespace ombrel
