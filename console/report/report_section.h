// One section of the evidence report, and the markup its writer builds with.
// The report is an ordered list of these (report_sections.cpp): each section
// gathers its own data beside its writer, and its heading is numbered by its
// place in the list.
#pragma once

#include <initializer_list>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel_db.h"
#include "report/report_html.h"

namespace ombrel {

struct ReportRequest;
struct ReportManifest;

// What a section may read while it gathers: the request (store, vault, scope,
// accounts), the one reading of the health rows, and the report's stop token.
struct SectionGathering {
    const ReportRequest& request;
    const std::vector<HealthCheckRow>& health;
    std::stop_token stop;
};

// What a section writes from: the facts every section shares, the event rows
// of the scope, and (for the Summary) the other sections' summary lines.
struct SectionContext {
    const ReportFacts& facts;
    ReportRowSource& rows;
    std::vector<std::string> summary_lines;
};

class ReportSection {
public:
    virtual ~ReportSection() = default;
    // The heading's text without its number ("Printing Activity").
    virtual std::string title() const = 0;
    // Numbered sections are counted "1.", "2.", ... in list order.
    virtual bool numbered() const { return true; }
    // Reads the section's own data before anything is written. Sections whose
    // data comes with the shared facts or the event rows need none.
    virtual void gather(const SectionGathering&) {}
    // The section's lines for the Summary; called for every section before
    // any section is written.
    virtual std::vector<std::string> summary_lines(SectionContext&) { return {}; }
    // Writes the section; heading is its complete h2 element.
    virtual void write(SectionContext& ctx, const std::string& heading, HtmlSink& sink) = 0;
    // Adds what the section states about the evidence to the manifest the
    // PDF carries; called after the section is written.
    virtual void add_to_manifest(ReportManifest&) const {}
};

using ReportSections = std::vector<std::unique_ptr<ReportSection>>;

// The report's sections in print order (see report_sections.cpp).
ReportSections make_report_sections();

// The h2 heading of every section in order: "N. Title" for numbered ones.
std::vector<std::string> section_headings(const ReportSections& sections);

// Gathers every section's own data, in order.
void gather_sections(ReportSections& sections, const SectionGathering& gathering);

// Writes the whole document (header, meta block, every section) into the sink
// and finishes it.
void compose_sections(ReportSections& sections, const ReportFacts& facts, ReportRowSource& rows, HtmlSink& sink);

// ---- Markup shared by the section writers.

// One column of a table: its heading (a fixed text, inserted as it is) and
// its share of the page's width in percent.
struct Column {
    const char* heading;
    int width_percent;
};
// A table's column widths and its heading row in a thead, so that the
// heading row repeats on every page the table goes on to.
std::string header_row(std::initializer_list<Column> columns);

// The most of one cell's text that is printed, in bytes of UTF-8. One value
// of megabytes would hold the browser for minutes and its memory in
// gigabytes; the HTML kept holds it whole.
inline constexpr std::size_t PRINTED_CELL_MAX = 64 * 1024;

// A text as printed: up to PRINTED_CELL_MAX bytes (cut between characters)
// followed by "… [N characters in all, SHA-256 <hex>]" (the hash of the whole
// text), or the text itself when it is not longer.
std::string printed_cell_text(std::string_view text);

// Appends a text from outside (store, vault, accounts, notes, entries) to
// markup: format controls shown as escapes, then escaped for HTML.
void append_outside_text(std::string& html, std::string_view text);

// A tr of cells from outside texts; a cell's class (escaped too) when given.
// It builds the row's whole and printed forms (see HtmlSink::row).
class RowBuilder {
public:
    RowBuilder& cell(std::string_view text, std::string_view css_class = {});
    // Ends the row; call clear() before the next one.
    RowBuilder& done();
    std::string_view whole() const { return html_; }
    std::string_view printed() const { return cut_ ? std::string_view(printed_) : std::string_view(html_); }
    void clear();

private:
    std::string html_ = "<tr>";
    std::string printed_;  // only when a cell was cut
    bool cut_ = false;
};

// Hands a finished row to the sink in both forms.
inline void add_row(HtmlSink& sink, const RowBuilder& row) { sink.row(row.whole(), row.printed()); }

// "Print jobs: 312" or, with counts of some kinds, "System checks: 9 (1 FAIL,
// 1 WARNING)": the kinds in the order given, those with a count of 0 left out.
std::string summary_count(std::string_view label, std::size_t total,
                          const std::vector<std::pair<std::string, std::size_t>>& kinds = {});

}  // namespace ombrel
