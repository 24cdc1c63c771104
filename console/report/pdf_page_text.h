// Reading the visible text of a PDF's pages, for the check that a printed
// report holds every row whole. The reader is poppler where the build has it;
// a build without a PDF text reader (the Windows cross-build) says so, and
// its reports are accepted on the PDF's own checks alone.
#pragma once

#include <string>
#include <vector>

namespace ombrel {

// Whether this build can read a PDF's text.
bool pdf_text_readable();

// The UTF-8 text of every page's visible area (its crop box), in the order
// it was drawn. Runs of pages are read on up to `threads` threads. Throws
// PdfError when the PDF or a page cannot be read.
std::vector<std::string> read_visible_page_texts(const std::string& pdf_path, unsigned threads);

// Where a page's words are, from its top (in points).
struct PageTextLayout {
    double height = 0;  // the page's
    struct Box {
        double top = 0;
        double bottom = 0;
        std::string text;
    };
    std::vector<Box> words;
};
std::vector<PageTextLayout> read_page_text_layouts(const std::string& pdf_path);

// The same text of a few pages (0-based numbers), in the order asked for.
std::vector<std::string> read_visible_page_texts(const std::string& pdf_path, const std::vector<int>& pages);

}  // namespace ombrel
