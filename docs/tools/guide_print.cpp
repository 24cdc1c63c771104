// Prints the user guide's HTML to a verified PDF through the report's own
// printing path (headless Chromium, private profile, no network, a PDF
// accepted only when complete):  ombrel_guide_print GUIDE.html GUIDE.pdf
#include <cstdio>
#include <exception>

#include "platform/process.h"
#include "report/pdf_printer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s GUIDE.html GUIDE.pdf\n", argv[0]);
        return 2;
    }
    try {
        const auto generator = ombrel::get_pdf_generator();
        if (!generator) {
            std::fprintf(stderr, "ombrel_guide_print: no Chromium-family browser found (install chromium)\n");
            return 1;
        }
        const auto runner = ombrel::make_system_runner();
        ombrel::print_html_to_verified_pdf(*runner, *generator, argv[1], argv[2],
                                           ombrel::PrintSettings::for_this_process());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ombrel_guide_print: %s\n", e.what());
        return 1;
    }
    return 0;
}
