/*
 * Fetches the manifest from a report's PDF in two steps, the attachment and then its JSON, and
 * turns a failure in either into a PdfAttachmentError that names the report's path.
 */
#include "pdf_attachment.h"

namespace ombrel {

ReportManifest read_report_manifest(const std::string& pdf_path) {
    std::optional<std::string> json;
    try {
        json = read_pdf_attachment(pdf_path, REPORT_MANIFEST_NAME);
    } catch (const PdfAttachmentError& e) {
        throw PdfAttachmentError("the report " + pdf_path + ": " + e.what());
    }
    if (!json)
        throw PdfAttachmentError("the report " + pdf_path + " carries no manifest");
    auto manifest = parse_manifest(*json);
    if (!manifest)
        throw PdfAttachmentError("the manifest of the report " + pdf_path + " cannot be read");
    return *manifest;
}

}  // namespace ombrel
