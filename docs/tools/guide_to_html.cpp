// Turns the user guide (docs/user-guide.md) into one self-contained HTML
// document for printing: the images are embedded as data addresses, so the
// printer reads no file and no network.
//   ombrel_guide_html GUIDE.md OUTPUT.html
// The guide's own small Markdown: "#" headings, paragraphs, "-" and "1."
// lists, tables of "|" rows, fenced code blocks, and inline `code`,
// **bold**, *italic*, [text](address) and images ![alt](file) on a line of
// their own (a file beside the guide). Every text is escaped.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "guide_markdown.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s GUIDE.md OUTPUT.html\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path guide = argv[1];
        std::ifstream in(guide, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot read " + guide.string());
        std::ostringstream text;
        text << in.rdbuf();
        const std::string html = ombrel::guide::markdown_to_html(text.str(), guide.parent_path());
        const std::filesystem::path out_path = argv[2];
        const std::filesystem::path partial = out_path.string() + ".partial";
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out << html;
            if (!out.flush())
                throw std::runtime_error("cannot write " + partial.string());
        }
        std::filesystem::rename(partial, out_path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ombrel_guide_html: %s\n", e.what());
        return 1;
    }
    return 0;
}
