// Rewrites a PDF in place with an identifier worked out from its contents
// instead of a random one, and its creation and change dates set to
// SOURCE_DATE_EPOCH (removed when that is not set), so printing the same
// document twice gives the same bytes (the package builds reproducibly):
//   ombrel_pdf_fixed_id FILE.pdf
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <cstdlib>
#include <ctime>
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
            QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
            if (info.isDictionary()) {
                const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
                if (epoch != nullptr && *epoch != '\0') {
                    const std::time_t when = static_cast<std::time_t>(std::strtoll(epoch, nullptr, 10));
                    std::tm utc{};
                    gmtime_r(&when, &utc);
                    char date[32];
                    std::strftime(date, sizeof date, "D:%Y%m%d%H%M%S+00'00'", &utc);
                    info.replaceKey("/CreationDate", QPDFObjectHandle::newString(date));
                    info.replaceKey("/ModDate", QPDFObjectHandle::newString(date));
                } else {
                    info.removeKey("/CreationDate");
                    info.removeKey("/ModDate");
                }
            }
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
