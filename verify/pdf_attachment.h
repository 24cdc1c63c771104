// Files embedded in a PDF (its list of attached files): how the report
// carries its manifest and how ombrel_verify reads it back.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "report_manifest.h"

class QPDF;

namespace ombrel {

class PdfAttachmentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Attaches (or replaces) the file `name` with this content and MIME type to
// the open document; it is written with the document.
void embed_file(QPDF& pdf, const std::string& name, const std::string& content, const std::string& mime_type);

// The content of the attached file `name`; nullopt when the PDF has none of
// that name. Throws PdfAttachmentError when the file is no readable PDF (or
// this build reads no PDF files).
std::optional<std::string> read_pdf_attachment(const std::string& path, const std::string& name);

// The manifest a report's PDF carries. Throws PdfAttachmentError naming the
// report when it carries none, when it cannot be read, or when the file is
// no readable PDF.
ReportManifest read_report_manifest(const std::string& pdf_path);

}  // namespace ombrel
