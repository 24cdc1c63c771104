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

// What a finished report's PDF is given besides its pages.
struct PdfFinish {
    std::vector<OutlineEntry> outline;
    PdfInfo info;
    std::vector<PdfAttachment> attachments;
};

// Writes the pages of the parts, in order, into one PDF at out_path, with
// "Page N of M" at the foot of every page. Returns the page count M. The
// first part is the base of the result, so a single part keeps its tags
// (structure tree); the structure trees of several parts cannot be joined,
// so a merge of several parts is written untagged. Without finish the file
// is written without object streams (a third faster at 10,000 pages); with
// it, it gets in the same writing the information, an outline of the entries
// (in order, one level) that opens shown, the attached files, and object
// streams.
int merge_and_number(const std::vector<std::string>& parts, const std::string& out_path);

// A run of pages of one PDF file: count pages from first (0-based).
struct PageRun {
    std::string pdf;
    int first = 0;
    int count = 0;
};

// The same with runs of pages: each file at most once, its pages in order.
int merge_and_number(const std::vector<PageRun>& runs, const std::string& out_path, const PdfFinish* finish = nullptr);

}  // namespace ombrel
