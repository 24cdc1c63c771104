// Checking, merging and numbering PDF files with libqpdf.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace ombrel {

class PdfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The page count of a complete PDF file: it must start with "%PDF-", end
// with its end-of-file marker, parse without repair and hold a page.
// Throws PdfError with the reason otherwise.
int verify_pdf_file(const std::string& path);

// Writes the pages of the parts, in order, into one PDF at out_path, with
// "Page N of M" at the foot of every page. Returns the page count M.
int merge_and_number(const std::vector<std::string>& parts, const std::string& out_path);

}  // namespace ombrel
