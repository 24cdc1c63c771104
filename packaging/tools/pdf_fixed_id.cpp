// Rewrites a PDF in place with an identifier worked out from its contents
// instead of a random one, so printing the same document twice gives the
// same bytes (the package builds reproducibly):  ombrel_pdf_fixed_id FILE.pdf
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.pdf\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const std::string rewritten = path + ".fixed-id";
    try {
        {
            QPDF pdf;
            pdf.processFile(path.c_str());
            // A kept first identifier would carry the random one over.
            pdf.getTrailer().removeKey("/ID");
            QPDFWriter writer(pdf, rewritten.c_str());
            writer.setDeterministicID(true);
            writer.write();
        }
        std::filesystem::rename(rewritten, path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ombrel_pdf_fixed_id: %s: %s\n", path.c_str(), e.what());
        std::error_code ec;
        std::filesystem::remove(rewritten, ec);
        return 1;
    }
    return 0;
}
