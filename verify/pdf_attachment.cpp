/*
 * Puts a named file into the embedded-file list of an open PDF and fetches it again by that name.
 * Embedding changes only the document in memory, so the caller still has to write it. Reading
 * opens the path itself and keeps a missing name, which gives nullopt, apart from a failure, which
 * throws.
 */
#include "pdf_attachment.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEFStreamObjectHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>

namespace ombrel {

void embed_file(QPDF& pdf, const std::string& name, const std::string& content, const std::string& mime_type) {
    auto stream = QPDFEFStreamObjectHelper::createEFStream(pdf, content);
    stream.setSubtype(mime_type);
    auto file_spec = QPDFFileSpecObjectHelper::createFileSpec(pdf, name, stream);
    QPDFEmbeddedFileDocumentHelper(pdf).replaceEmbeddedFile(name, file_spec);
}

std::optional<std::string> read_pdf_attachment(const std::string& path, const std::string& name) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // With recovery off, qpdf reports a damaged file as an error and does not try to rebuild it.
    pdf.setAttemptRecovery(false);
    try {
        pdf.processFile(path.c_str());
        auto file_spec = QPDFEmbeddedFileDocumentHelper(pdf).getEmbeddedFile(name);
        if (!file_spec)
            return std::nullopt;
        QPDFObjectHandle stream = file_spec->getEmbeddedFileStream();
        if (!stream.isStream())
            return std::nullopt;
        // Undoes general-purpose filters such as Flate, so a stream compressed on writing comes
        // back as the bytes that were embedded.
        const auto data = stream.getStreamData(qpdf_dl_generalized);
        return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    } catch (const std::exception& e) {
        throw PdfAttachmentError(std::string("cannot read the PDF file: ") + e.what());
    }
}

}  // namespace ombrel
