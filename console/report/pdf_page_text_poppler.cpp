/*
 * Reads the text of a PDF with poppler, either as one string per page or as words with their
 * positions. Each reader opens the file through open_document, and a file or page that cannot be
 * read ends in PdfError; page numbers are 0-based in the code and 1-based in the messages. The
 * threaded reader opens the file once to count its pages and once more in each run.
 */
#include <algorithm>
#include <memory>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>
#include <thread>

#include "report/pdf_page_text.h"
#include "report/pdf_pages.h"

namespace ombrel {

namespace {

std::unique_ptr<poppler::document> open_document(const std::string& pdf_path) {
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf_path));
    // Poppler gives a null pointer for a file it cannot load, but a real document for one still
    // locked by a password, so both are tested.
    if (!doc || doc->is_locked())
        throw PdfError("the PDF's text cannot be read");
    return doc;
}

std::string visible_text(const poppler::document& doc, int p) {
    std::unique_ptr<poppler::page> page(doc.create_page(p));
    if (!page)
        throw PdfError("page " + std::to_string(p + 1) + " of the PDF cannot be read");
    // The byte array carries no terminating zero, so the string is built from its length.
    const auto bytes = page->text(page->page_rect(poppler::crop_box), poppler::page::raw_order_layout).to_utf8();
    return std::string(bytes.data(), bytes.size());
}

}  // namespace

bool pdf_text_readable() { return true; }

std::vector<std::string> read_visible_page_texts(const std::string& pdf_path, const std::vector<int>& pages) {
    const auto doc = open_document(pdf_path);
    std::vector<std::string> texts;
    for (const int p : pages) {
        if (p < 0 || p >= doc->pages())
            throw PdfError("the PDF has no page " + std::to_string(p + 1));
        texts.push_back(visible_text(*doc, p));
    }
    return texts;
}

std::vector<PageTextLayout> read_page_text_layouts(const std::string& pdf_path) {
    const auto doc = open_document(pdf_path);
    std::vector<PageTextLayout> layouts;
    for (int p = 0; p < doc->pages(); ++p) {
        std::unique_ptr<poppler::page> page(doc->create_page(p));
        if (!page)
            throw PdfError("page " + std::to_string(p + 1) + " of the PDF cannot be read");
        PageTextLayout layout;
        layout.height = page->page_rect(poppler::media_box).height();
        for (const auto& box : page->text_list()) {
            const auto rect = box.bbox();
            const auto bytes = box.text().to_utf8();
            layout.words.push_back({rect.top(), rect.bottom(), std::string(bytes.data(), bytes.size())});
        }
        layouts.push_back(std::move(layout));
    }
    return layouts;
}

// Reading the text is most of the check's time, so runs of pages are read at
// once, each by its own document.
std::vector<std::string> read_visible_page_texts(const std::string& pdf_path, unsigned threads) {
    const int pages = open_document(pdf_path)->pages();
    std::vector<std::string> texts(static_cast<std::size_t>(pages));
    constexpr int PAGES_PER_THREAD_AT_LEAST = 64;
    // 200 pages with 8 threads give 200 / 64 = 3 runs; 50 pages give 0, raised to 1. Taking at
    // least 1 for threads keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    const int runs = std::clamp(pages / PAGES_PER_THREAD_AT_LEAST, 1, static_cast<int>(std::max(threads, 1u)));
    std::vector<std::string> errors(static_cast<std::size_t>(runs));
    const auto read_run = [&](int run) {
        try {
            const auto doc = open_document(pdf_path);
            // The runs interleave: with 3 of them, run 1 reads pages 1, 4, 7 and so on. Each slot
            // of the presized vector has one writer, so no lock is needed.
            for (int p = run; p < pages; p += runs)
                texts[static_cast<std::size_t>(p)] = visible_text(*doc, p);
        } catch (const std::exception& e) {
            // An exception leaving a thread's function would end the process, so its message is
            // kept and thrown again after the joins.
            errors[static_cast<std::size_t>(run)] = e.what();
        }
    };
    std::vector<std::thread> workers;
    for (int run = 1; run < runs; ++run)
        workers.emplace_back(read_run, run);
    // The calling thread takes run 0 itself, so a short document starts no thread.
    read_run(0);
    for (auto& w : workers)
        w.join();
    for (const auto& e : errors)
        if (!e.empty())
            throw PdfError(e);
    return texts;
}

}  // namespace ombrel
