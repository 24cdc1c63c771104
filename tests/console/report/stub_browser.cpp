// The tests' stand-in for Edge on Windows: takes the browser's arguments,
// reads the HTML file named last and writes a small valid one-page PDF to the
// path of "--print-to-pdf=". It records its arguments (one per line) in
// "<the PDF>.args" so tests can check what reached it. Exit 0 on success,
// 3 when the HTML cannot be read, 4 when the PDF cannot be written.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "report/small_pdf.h"

namespace {

int run(const std::vector<std::filesystem::path>& args) {
    std::filesystem::path pdf;
    const std::wstring flag = L"--print-to-pdf=";
    for (const auto& arg : args) {
        const std::wstring text = arg.wstring();
        if (text.rfind(flag, 0) == 0)
            pdf = std::filesystem::path(text.substr(flag.size()));
    }
    if (args.empty() || pdf.empty())
        return 2;
    std::ifstream html(args.back(), std::ios::binary);
    if (!html)
        return 3;
    std::ofstream out(pdf, std::ios::binary | std::ios::trunc);
    out << ombrel::test::one_page_pdf("stub page");
    std::ofstream record(std::filesystem::path(pdf.wstring() + L".args"), std::ios::binary | std::ios::trunc);
    for (const auto& arg : args) {
        const std::u8string text = arg.u8string();
        record.write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size()));
        record << "\n";
    }
    return out.flush() ? 0 : 4;
}

}  // namespace

// The wide entry point, so arguments with any letters arrive whole.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::filesystem::path> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return run(args);
}
