/*
 * Fills in for the PDF text reader in a build without one: the query answers false, and each
 * reading function throws PdfError rather than return text that looks empty.
 */
#include "report/pdf_page_text.h"

#include "report/pdf_pages.h"

namespace ombrel {

bool pdf_text_readable() { return false; }

std::vector<std::string> read_visible_page_texts(const std::string&, unsigned) {
    throw PdfError("this build cannot read a PDF's text");
}

std::vector<std::string> read_visible_page_texts(const std::string&, const std::vector<int>&) {
    throw PdfError("this build cannot read a PDF's text");
}

std::vector<PageTextLayout> read_page_text_layouts(const std::string&) {
    throw PdfError("this build cannot read a PDF's text");
}

}  // namespace ombrel
