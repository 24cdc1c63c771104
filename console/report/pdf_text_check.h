// The check that a printed PDF holds every table row of its document whole:
// the text of each page's visible area (its crop box), in the order it was
// drawn, must hold every composed row's cells one after the other. A value
// that widens its table past the page's edge, or a print that stops early,
// leaves a row that is not found, and the PDF is not accepted.
//
// Only the printable ASCII characters of both sides are compared, after the
// white space is removed: a glyph missing from every font has no reliable
// text in the PDF, and the line breaks of a wrapped cell are not in the
// document. A cut value still fails, since it loses its tail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report/pdf_pages.h"
#include "report/report_html.h"

namespace ombrel {

// The comparable form of a text: its printable ASCII characters without white
// space; the Latin ligatures U+FB00–U+FB04 become their letters first.
std::string comparable_text(std::string_view utf8);

// Records the comparable form of every data row handed to it, as printed.
class RowTextRecorder final : public HtmlSink {
public:
    // Records the section headings (h2 elements) of the markup.
    void text(std::string_view html) override;
    void begin_table(std::string_view header_row) override;
    void row(std::string_view whole_html, std::string_view printed_html) override;
    void end_table() override {}
    void finish() override {}

    std::size_t size() const { return ends_.size(); }
    std::string_view row_text(std::size_t i) const;
    // The comparable heading rows of the tables, each once.
    const std::vector<std::string>& headings() const { return headings_; }
    // The section headings in document order, as written.
    const std::vector<std::string>& sections() const { return sections_; }

private:
    std::vector<std::string> headings_;
    std::vector<std::string> sections_;
    std::string all_;
    std::vector<std::size_t> ends_;
};

// The comparable text of one data row given as its tr element: the cells'
// text with their markup removed and the character references read.
std::string row_comparable_text(std::string_view row_html);

// A page's comparable text without the heading row that a table repeats at
// the top of a page it goes on to.
std::string page_body_text(std::string_view visible, const std::vector<std::string>& headings);

// Throws PdfError naming the first row (or section heading) that the
// pages' visible text (every page's, in order) does not hold whole. Returns
// the page (0-based) of every section heading, for the outline.
std::vector<OutlineEntry> check_page_texts(std::vector<std::string> pages, const RowTextRecorder& rows);

// The same check of a PDF file's pages.
std::vector<OutlineEntry> check_pdf_text(const std::string& pdf_path, const RowTextRecorder& rows);

}  // namespace ombrel
