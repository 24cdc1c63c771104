// Builds without libqpdf (the Windows collector's build) read no PDF files.
#include "pdf_attachment.h"

namespace ombrel {

std::optional<std::string> read_pdf_attachment(const std::string&, const std::string&) {
    throw PdfAttachmentError("this build of ombrel_verify cannot read PDF files");
}

}  // namespace ombrel
