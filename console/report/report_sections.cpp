/*
 * Builds the report's sections, takes them from gathering to a finished document, and supplies the
 * markup their writers share. The order of calls is make_report_sections, gather_sections, then
 * compose_sections, because sections write from what they stored while gathering. compose_sections
 * passes one context through all of them, first to collect summary lines and then to write. Table
 * cells go through RowBuilder, which escapes them and keeps a shortened printed form beside the
 * whole one when a text is too long.
 */
#include "report/report_section.h"
#include "report/sections/sections.h"
#include "sha256.h"
#include "text_util.h"

namespace ombrel {

// The report, section by section, in print order. To add a section, write a
// class deriving from ReportSection in its own file under sections/ (its
// data gathered in gather() or read from the shared facts, its markup in
// write(), its count in summary_lines()), declare its make function in
// sections/sections.h and add that function here at its place. Headings are
// numbered by place, so the sections after it renumber themselves.
ReportSections make_report_sections() {
    using Maker = std::unique_ptr<ReportSection> (*)();
    static constexpr Maker order[] = {
        make_summary_section,        // Summary (unnumbered)
        make_activity_section,       // Activity by day (unnumbered)
        make_coverage_section,       // Coverage (unnumbered)
        make_vault_files_section,    // Log Files in Scope
        make_printing_section,       // Printing Activity
        make_media_section,          // External Media Activity
        make_storyline_section,      // Event Storyline (User Activity)
        make_system_config_section,  // System Configuration
        make_users_section,          // Users
        make_manual_checks_section,  // Manual Checks
        make_evidence_seal_section,  // Evidence Seal
        make_auditor_notes_section,  // Auditor Notes and the signature (unnumbered)
    };
    // New objects on each call, since sections hold the data they gathered; one report's data
    // stays out of the next.
    ReportSections sections;
    for (Maker make : order)
        sections.push_back(make());
    return sections;
}

std::vector<std::string> section_headings(const ReportSections& sections) {
    std::vector<std::string> headings;
    int number = 0;
    for (const auto& section : sections) {
        // The counter moves only for numbered sections: numbered, unnumbered, numbered gives "1.",
        // no number, "2.".
        std::string text = section->numbered() ? std::to_string(++number) + ". " + section->title() : section->title();
        headings.push_back(std::move(text));
    }
    return headings;
}

// Sections gather one after another, and an exception from one stops the rest before any output
// exists.
void gather_sections(ReportSections& sections, const SectionGathering& gathering) {
    for (auto& section : sections)
        section->gather(gathering);
}

namespace {

void write_header(const ReportFacts& facts, HtmlSink& sink) {
    std::string html;
    html += "<div class=\"header\">\n<img class=\"logo\" alt=\"Ombrel Audit\" src=\"data:image/png;base64,";
    // Inserted unescaped inside a quoted attribute, so it must hold base64 text only.
    html += facts.logo_base64;
    html += "\">\n<div style=\"text-align: right;\"><h1>Evidence Report</h1></div>\n</div>\n";
    html += "<div class=\"meta\">\n<p><strong>Generated:</strong> ";
    append_outside_text(html, facts.generated);
    html += "</p>\n<p><strong>Scope:</strong> ";
    append_outside_text(html, facts.scope_start);
    html += " to ";
    append_outside_text(html, facts.scope_end);
    html += "</p>\n<p><strong>Auditor:</strong> ";
    append_outside_text(html, facts.auditor);
    html += "</p>\n</div>\n";
    sink.text(html);
}

}  // namespace

void compose_sections(ReportSections& sections, const ReportFacts& facts, ReportRowSource& rows, HtmlSink& sink) {
    SectionContext ctx{facts, rows, {}};
    // A separate pass, because the Summary stands first in the list yet prints lines that come
    // from sections after it.
    for (auto& section : sections)
        for (auto& line : section->summary_lines(ctx))
            ctx.summary_lines.push_back(std::move(line));
    write_header(facts, sink);
    const auto headings = section_headings(sections);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        std::string heading = "<h2>";
        // Titles go in unescaped, so a title with "&" or "<" has to be given as markup already.
        heading += headings[i];
        heading += "</h2>\n";
        sections[i]->write(ctx, heading, sink);
    }
    // Reached only when every section was written; an exception from a writer leaves the sink
    // unfinished.
    sink.finish();
}

std::string summary_count(std::string_view label, std::size_t total,
                          const std::vector<std::pair<std::string, std::size_t>>& kinds) {
    std::string line(label);
    line += ": " + grouped_number(total);
    std::vector<std::string> parts;
    for (const auto& [kind, n] : kinds)
        if (n != 0)
            parts.push_back(grouped_number(n) + " " + kind);
    // With a total of 9, FAIL 1 and WARNING 0 the line ends in "9 (1 FAIL)"; when all kinds are 0
    // there are no brackets.
    if (!parts.empty())
        line += " (" + join(parts, ", ") + ")";
    return line;
}

std::string header_row(std::initializer_list<Column> columns) {
    // The widths share one string with the headings, so wherever the heading row is repeated the
    // columns keep their widths. Their sum is not checked.
    std::string out = "<colgroup>";
    for (const auto& c : columns)
        out.append("<col style=\"width: ").append(std::to_string(c.width_percent)).append("%\">");
    out += "</colgroup>\n<thead><tr>";
    for (const auto& c : columns)
        out.append("<th>").append(c.heading).append("</th>");
    out += "</tr></thead>";
    return out;
}

std::string printed_cell_text(std::string_view text) {
    if (text.size() <= PRINTED_CELL_MAX)
        return std::string(text);
    std::size_t cut = PRINTED_CELL_MAX;
    // text[cut] is the first byte left out, and it exists because the text is longer than the
    // limit. While it is a UTF-8 continuation byte the cut would split a character, so it moves
    // back: a three-byte character starting at 65,535 is dropped whole and 65,535 bytes stay.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    std::size_t characters = 0;
    // Counts the bytes that start a character, so a two-byte letter counts once.
    for (const char c : text)
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    Sha256 hash;
    // Hashes the raw bytes before any escaping, so the result can be compared with the stored
    // value.
    hash.update(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    std::string out(text.substr(0, cut));
    out += "\u2026 [" + grouped_number(characters) + " characters in all, SHA-256 " + to_hex(hash.finish()) + "]";
    return out;
}

void append_outside_text(std::string& html, std::string_view text) {
    // Controls are turned into escapes first, so whatever that step yields is HTML-escaped as
    // well.
    append_html_escaped(html, show_format_controls(text));
}

namespace {

void open_cell(std::string& html, std::string_view css_class) {
    if (css_class.empty()) {
        html += "<td>";
        return;
    }
    html += "<td class=\"";
    append_html_escaped(html, css_class);
    html += "\">";
}

}  // namespace

RowBuilder& RowBuilder::cell(std::string_view text, std::string_view css_class) {
    // Marks where this cell begins in html_, so the row before it, or the cell alone, can be
    // copied to printed_.
    const std::size_t start = html_.size();
    open_cell(html_, css_class);
    append_outside_text(html_, text);
    html_ += "</td>";
    // The limit applies to the raw text; escaping may make the markup longer.
    if (text.size() > PRINTED_CELL_MAX) {
        // The first cut cell starts printed_ with a copy of the row so far. In a row of short,
        // long, short, printed_ gets the first cell here, then the shortened one, and the last
        // through the branch below. Rows without a cut cell never fill it.
        if (!cut_)
            printed_.assign(html_, 0, start);
        cut_ = true;
        open_cell(printed_, css_class);
        append_outside_text(printed_, printed_cell_text(text));
        printed_ += "</td>";
    } else if (cut_) {
        printed_.append(html_, start);
    }
    return *this;
}

RowBuilder& RowBuilder::done() {
    html_ += "</tr>";
    // Without a cut cell printed() returns html_, which is already ended.
    if (cut_)
        printed_ += "</tr>";
    return *this;
}

// Restores the opening tag the next row needs. Views taken from whole() or printed() do not
// survive this, so a row must reach the sink first.
void RowBuilder::clear() {
    html_ = "<tr>";
    printed_.clear();
    cut_ = false;
}

}  // namespace ombrel
