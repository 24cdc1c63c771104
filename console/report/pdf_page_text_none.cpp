#include "report/pdf_page_text.h"

#include "report/pdf_pages.h"

namespace ombrel {

bool pdf_text_readable() { return false; }

std::vector<std::string> read_visible_page_texts(const std::string&, unsigned) {
    throw PdfError("this build cannot read a PDF's text");
}

}  // namespace ombrel
