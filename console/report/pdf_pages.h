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

// Writes the pages of the parts, in order, into one PDF at out_path (without
// object streams), with "Page N of M" at the foot of every page. Returns the
// page count M. The
// first part is the base of the result, so a single part keeps its tags
// (structure tree); the structure trees of several parts cannot be joined,
// so a merge of several parts is written untagged.
int merge_and_number(const std::vector<std::string>& parts, const std::string& out_path);

// A run of pages of one PDF file: count pages from first (0-based).
struct PageRun {
    std::string pdf;
    int first = 0;
    int count = 0;
};

// The same with runs of pages: each file at most once, its pages in order.
int merge_and_number(const std::vector<PageRun>& runs, const std::string& out_path);

// The document information of the finished report.
struct PdfInfo {
    std::string title;
    std::string author;
    std::string subject;
    std::string creator;
};

// One bookmark: its title and the page (0-based) it opens.
struct OutlineEntry {
    std::string title;
    int page = 0;
};

// A file carried inside the PDF (its list of attached files).
struct PdfAttachment {
    std::string name;
    std::string content;
    std::string mime_type;
};

// Writes the PDF at in_path to out_path with the given information, an
// outline of the entries (in order, one level), opened with the outline
// shown, and the attached files.
void set_outline_and_info(const std::string& in_path, const std::string& out_path,
                          const std::vector<OutlineEntry>& outline, const PdfInfo& info,
                          const std::vector<PdfAttachment>& attachments = {});

}  // namespace ombrel
