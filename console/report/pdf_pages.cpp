/*
 * Checks PDF files and joins runs of their pages into one numbered file with qpdf. Each input
 * passes check_frame, a cheap look at its bytes, before open_strict parses it. Merging then works
 * in memory on the first input: pages outside its run are removed, the other runs' pages are
 * appended, and only then are the pages numbered, since each label needs the final total. The
 * optional finish comes last because its outline entries point at pages by their place in the
 * merged document.
 */
#include "report/pdf_pages.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include "pdf_attachment.h"
#include "utf8_path.h"

namespace ombrel {

namespace {

// The resource name that number_page both registers in the page's fonts and selects in the label's
// drawing; the two must agree.
const char* const PAGE_FONT = "/OmbrelPageNo";

// The first bytes and the last kilobyte of the file.
void check_frame(const std::string& path) {
    // Opening at the end makes tellg() below give the file's size.
    std::ifstream in(utf8_path(path), std::ios::binary | std::ios::ate);
    if (!in)
        throw PdfError("no PDF file was written");
    const std::streamoff size = in.tellg();
    if (size == 0)
        throw PdfError("the PDF file is empty");
    char head[5] = {};
    in.seekg(0);
    in.read(head, 5);
    if (in.gcount() < 5 || std::string(head, 5) != "%PDF-")
        throw PdfError("the file written is not a PDF");
    if (size < 16)
        throw PdfError("the PDF file is incomplete");
    // A file of 5000 bytes is searched from offset 3976, one of 300 bytes from its start. The
    // marker may stand anywhere in that stretch, so bytes after it are accepted.
    const std::streamoff tail_size = size < 1024 ? size : 1024;
    std::string tail(static_cast<std::size_t>(tail_size), '\0');
    in.seekg(size - tail_size);
    in.read(tail.data(), tail_size);
    if (tail.find("%%EOF") == std::string::npos)
        throw PdfError("the PDF file is incomplete");
}

std::unique_ptr<QPDF> open_strict(const std::string& path) {
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    // By default qpdf tries to rebuild a broken cross-reference table; with that off, such a file
    // raises an error here instead of passing as a repaired one.
    pdf->setAttemptRecovery(false);
    try {
        pdf->processFile(path.c_str());
    } catch (const std::exception& e) {
        throw PdfError(std::string("the PDF file is damaged: ") + e.what());
    }
    return pdf;
}

void number_page(QPDF& pdf, QPDFPageObjectHelper& page, QPDFObjectHandle font, int n, int total) {
    // The box is only read, so no copy of it is made for the page.
    const auto box = page.getMediaBox(false).getArrayAsRectangle();
    const std::string label = "Page " + std::to_string(n) + " of " + std::to_string(total);
    const double size = 9.0;
    // Helvetica's letters and digits average about half an em.
    const double width = static_cast<double>(label.size()) * size * 0.5;
    // "Page 3 of 12" has 12 characters, so its width is taken as 12 * 9 * 0.5 = 54 points; on a
    // page 612 points wide it starts at (612 - 54) / 2 = 279 from the left edge.
    const double x = box.llx + ((box.urx - box.llx) - width) / 2.0;
    const double y = box.lly + 18.0;
    char text[256];
    // The leading newline keeps Q apart from the last token of the page's drawing. The label holds
    // only letters, digits and spaces, so it needs no escaping inside the PDF string.
    std::snprintf(text, sizeof text, "\nQ\nq BT %s %.0f Tf 0.4 g %.2f %.2f Td (%s) Tj ET Q\n", PAGE_FONT, size, x, y,
                  label.c_str());
    // The page's own drawing is wrapped in q/Q so its state cannot move the label.
    page.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
    page.addPageContents(QPDFObjectHandle::newStream(&pdf, text), false);
    // Asking for a copy if shared gives the page a dictionary of its own when its resources are
    // inherited or indirect, so the change stays on this page. That copy is shallow, which is why
    // the font dictionary inside it is looked at separately.
    QPDFObjectHandle resources = page.getAttribute("/Resources", true);
    if (!resources.isDictionary()) {
        resources = QPDFObjectHandle::newDictionary();
        page.getObjectHandle().replaceKey("/Resources", resources);
    }
    QPDFObjectHandle fonts = resources.getKey("/Font");
    if (!fonts.isDictionary()) {
        fonts = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/Font", fonts);
    } else if (fonts.isIndirect()) {
        // Shared between pages: give this page its own copy.
        fonts = fonts.shallowCopy();
        resources.replaceKey("/Font", fonts);
    }
    fonts.replaceKey(PAGE_FONT, font);
}

// Gives the document its information, an outline of the entries (in order,
// one level) shown when it opens, and the attached files.
void add_finish(QPDF& pdf, const std::vector<QPDFPageObjectHelper>& pages, const PdfFinish& finish) {
    QPDFObjectHandle root = pdf.getRoot();
    const PdfInfo& info = finish.info;
    QPDFObjectHandle info_dict = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    info_dict.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(info.title));
    info_dict.replaceKey("/Author", QPDFObjectHandle::newUnicodeString(info.author));
    info_dict.replaceKey("/Subject", QPDFObjectHandle::newUnicodeString(info.subject));
    info_dict.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString(info.creator));
    pdf.getTrailer().replaceKey("/Info", info_dict);

    // The first input is the base of the output, so an outline it brought along would otherwise
    // stay.
    root.removeKey("/Outlines");
    std::vector<QPDFObjectHandle> items;
    // Made before the entries because each of them refers to it as its parent.
    QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    outlines.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
    for (const auto& entry : finish.outline) {
        // An entry whose page does not exist is left out, and its neighbours are linked to each
        // other.
        if (entry.page < 0 || entry.page >= static_cast<int>(pages.size()))
            continue;
        QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        item.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(entry.title));
        item.replaceKey("/Parent", outlines);
        item.replaceKey("/Dest",
                        QPDFObjectHandle::newArray({pages[static_cast<std::size_t>(entry.page)].getObjectHandle(),
                                                    QPDFObjectHandle::newName("/Fit")}));
        // Entries form a doubly linked list: each new one points back to the last one kept, which
        // then points forward to it.
        if (!items.empty()) {
            item.replaceKey("/Prev", items.back());
            items.back().replaceKey("/Next", item);
        }
        items.push_back(item);
    }
    if (!items.empty()) {
        outlines.replaceKey("/First", items.front());
        outlines.replaceKey("/Last", items.back());
        // A positive count marks the outline as open; with one level it is simply the number of
        // entries.
        outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(items.size())));
        root.replaceKey("/Outlines", outlines);
        root.replaceKey("/PageMode", QPDFObjectHandle::newName("/UseOutlines"));
    }
    for (const auto& file : finish.attachments)
        embed_file(pdf, file.name, file.content, file.mime_type);
}

// Turns the 0-based run into the 1-based pages a reader expects: first 2 and count 3 read as pages
// 3 to 5.
std::string run_range_error(const PageRun& run, int size) {
    return run.pdf + " has " + std::to_string(size) + " pages, not pages " + std::to_string(run.first + 1) + " to " +
           std::to_string(run.first + run.count);
}

}  // namespace

int verify_pdf_file(const std::string& path) {
    check_frame(path);
    auto pdf = open_strict(path);
    const auto pages = QPDFPageDocumentHelper(*pdf).getAllPages().size();
    if (pages == 0)
        throw PdfError("the PDF file has no pages");
    return static_cast<int>(pages);
}

int merge_and_number(const std::vector<std::string>& parts, const std::string& out_path) {
    std::vector<PageRun> runs;
    // A count of -1 takes the whole file, whatever its length.
    for (const auto& part : parts)
        runs.push_back({part, 0, -1});
    return merge_and_number(runs, out_path);
}

int merge_and_number(const std::vector<PageRun>& all_runs, const std::string& out_path, const PdfFinish* finish) {
    std::vector<PageRun> runs;
    // Empty runs go before any file is opened, so the base is the first file that gives pages. A
    // part whose pages were all replaced by joins arrives here with a count of 0.
    for (const auto& run : all_runs)
        if (run.count != 0)
            runs.push_back(run);
    if (runs.empty())
        throw PdfError("nothing to merge");
    // The files stay open until the merged file is written: their objects are
    // copied from them lazily.
    std::vector<std::unique_ptr<QPDF>> inputs;
    for (const auto& run : runs) {
        check_frame(run.pdf);
        // Kept in step with runs: inputs[i] is the open file of runs[i], which run_pages relies
        // on.
        inputs.push_back(open_strict(run.pdf));
    }
    // The pages of a run; a count below 0 takes every page from first on.
    const auto run_pages = [&](std::size_t i) {
        auto pages = QPDFPageDocumentHelper(*inputs[i]).getAllPages();
        const int size = static_cast<int>(pages.size());
        const int first = runs[i].first;
        const int end = runs[i].count < 0 ? size : first + runs[i].count;
        if (first < 0 || end > size)
            throw PdfError(run_range_error(runs[i], size));
        return std::vector<QPDFPageObjectHelper>(pages.begin() + first, pages.begin() + end);
    };
    // The output is the first input itself, changed in memory; its file on disk is not written by
    // this.
    QPDF& out = *inputs.front();
    QPDFPageDocumentHelper out_pages(out);
    {
        // The first file is the base: its pages outside its run go.
        const auto kept = run_pages(0);
        // The loop walks a vector of its own, so removing pages from the document does not disturb
        // it. Pages are matched by object identity because positions shift as pages go.
        for (auto& page : out_pages.getAllPages())
            if (std::none_of(kept.begin(), kept.end(), [&](const QPDFPageObjectHelper& k) {
                    return k.getObjectHandle().isSameObjectAs(page.getObjectHandle());
                }))
                out_pages.removePage(page);
    }
    for (std::size_t i = 1; i < inputs.size(); ++i)
        for (auto& page : run_pages(i))
            out_pages.addPage(page, false);
    if (inputs.size() > 1) {
        // The first file's structure tree would describe its pages only.
        QPDFObjectHandle root = out.getRoot();
        root.removeKey("/StructTreeRoot");
        root.removeKey("/MarkInfo");
        for (auto& page : out_pages.getAllPages())
            page.getObjectHandle().removeKey("/StructParents");
    }
    // Read again after all removals and additions, so index and number follow the merged order.
    auto pages = out_pages.getAllPages();
    const int total = static_cast<int>(pages.size());
    if (total == 0)
        throw PdfError("the parts hold no pages");
    // One indirect font object serves all the pages. Helvetica is one of the standard PDF fonts,
    // so no font file is embedded.
    QPDFObjectHandle font = out.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    int n = 0;
    for (auto& page : pages)
        number_page(out, page, font, ++n, total);
    if (finish)
        add_finish(out, pages, *finish);
    try {
        // Data of the other inputs is read during this writing, so the error caught below can come
        // from an input as well as from the output file.
        QPDFWriter writer(out, out_path.c_str());
        writer.setObjectStreamMode(finish ? qpdf_o_generate : qpdf_o_disable);
        writer.write();
    } catch (const std::exception& e) {
        throw PdfError(std::string("cannot write the merged PDF: ") + e.what());
    }
    return total;
}

}  // namespace ombrel
