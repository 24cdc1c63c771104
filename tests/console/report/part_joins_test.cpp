// Joins of printed parts, with the real Chromium: a document cut into parts
// whose last pages hold a few rows prints with near-empty pages before its
// joins; with the joins planned, every page before a join is at least
// MIN_FILL full, and every row is in the PDF's text once, whole and in order.
#include "report/part_joins.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>

#include "platform/process.h"
#include "report/pdf_page_text.h"
#include "report/pdf_printer.h"
#include "report/private_files.h"
#include "report/report_section.h"
#include "test_support.h"

namespace ombrel {
namespace {

using test::TempDir;

// The least fill of a page before a join that the joins must give.
constexpr double MIN_FILL = 0.4;

// The height a page's text spans, from its top word to its bottom word, the
// page label that the merge drew at its foot left out.
double text_span(const PageTextLayout& page) {
    double top = page.height, bottom = 0;
    for (const auto& word : page.words) {
        if (word.bottom > page.height - 45)
            continue;
        top = std::min(top, word.top);
        bottom = std::max(bottom, word.bottom);
    }
    return bottom > top ? bottom - top : 0;
}

// Every page's text span as a share of the fullest page's.
std::vector<double> page_fills(const std::string& pdf) {
    std::vector<double> spans;
    for (const auto& page : read_page_text_layouts(pdf))
        spans.push_back(text_span(page));
    const double full = *std::max_element(spans.begin(), spans.end());
    for (auto& s : spans)
        s /= full;
    return spans;
}

class PartJoins : public ::testing::Test {
protected:
    void SetUp() override {
        if (!get_pdf_generator())
            GTEST_SKIP() << "no Chromium installed (scripts/deps installs it)";
        // A section heading, then one long table of one- and two-line rows
        // (each with its own key "row-N"), and a closing sentence; cut into
        // parts of PART rows, so each part's last page holds a few rows.
        PartedSink parted(dir_.str(), PART);
        TeeSink sink(parted, recorder_);
        sink.text("<h2>1. Rows</h2>\n<p>Every row of the table.</p>\n");
        sink.begin_table(header_row({{"Key", 20}, {"Details", 80}}));
        for (int i = 0; i < ROWS; ++i) {
            RowBuilder row;
            std::string details = "User: alice | Exe: /usr/bin/tool | Outcome: Success";
            if (i % 7 == 3)
                details += " | Arguments: --one --two --three --four --five --six --seven --eight --nine";
            row.cell("row-" + std::to_string(i) + "-end").cell(details).done();
            add_row(sink, row);
        }
        sink.end_table();
        sink.text("<p>End of the rows.</p>\n");
        sink.finish();
        parts_ = parted.parts();
        index_ = parted.index();
    }

    PrintedPdf print(const std::string& pdf, bool joins) {
        PrintSettings settings = PrintSettings::for_this_process();
        settings.temp_root = dir_.str();
        if (joins)
            settings.plan_join = [&](std::size_t k, const std::string& pdf, int pages, const std::string& next_pdf,
                                     int next_pages) {
                return plan_part_join(index_, recorder_, k, pdf, pages, next_pdf, next_pages, dir_.str());
            };
        PrivateDir work(dir_.str(), "work-");
        return print_parts_to_pdf(*runner_, *get_pdf_generator(), parts_, work.path(), pdf, settings);
    }

    // The fills of the pages before the joins.
    std::vector<double> fills_before_joins(const std::string& pdf, const PrintedPdf& printed) {
        const auto fills = page_fills(pdf);
        std::vector<double> out;
        for (const int join : printed.joins)
            out.push_back(fills.at(static_cast<std::size_t>(join - 1)));
        return out;
    }

    static constexpr int PART = 56;
    // The last part's few rows fit on one page: its join runs to the end.
    static constexpr int ROWS = 4 * PART + 12;
    TempDir dir_;
    RowTextRecorder recorder_;
    std::vector<std::string> parts_;
    PartIndex index_;
    std::unique_ptr<CommandRunner> runner_ = make_system_runner();
};

TEST_F(PartJoins, NoNearEmptyPageBeforeAJoinAndEveryRowOnce) {
    ASSERT_EQ(parts_.size(), 5u);
    // As printed, the parts leave near-empty pages before their joins.
    const std::string plain = dir_.str("plain.pdf");
    const auto as_printed = print(plain, false);
    ASSERT_EQ(as_printed.joins.size(), 4u);
    const auto plain_fills = fills_before_joins(plain, as_printed);
    EXPECT_LT(*std::min_element(plain_fills.begin(), plain_fills.end()), MIN_FILL)
        << "the fixture must leave a near-empty page at a join: " << testing::PrintToString(page_fills(plain));

    const std::string joined = dir_.str("joined.pdf");
    const auto printed = print(joined, true);
    EXPECT_GE(printed.joins.size(), 4u);
    // The last join prints the last part's few rows on the page before it: one page less.
    EXPECT_EQ(printed.pages, as_printed.pages - 1);
    for (const double fill : fills_before_joins(joined, printed))
        EXPECT_GE(fill, MIN_FILL) << testing::PrintToString(page_fills(joined));

    // Every row whole and in order, heading rows repeated where the table goes on...
    EXPECT_NO_THROW(check_pdf_text(joined, recorder_));
    // ...and each row once: no row of a join's pages is left on a page it replaced.
    std::map<std::string, int> seen;
    for (const auto& page : read_page_text_layouts(joined))
        for (const auto& word : page.words)
            if (word.text.starts_with("row-"))
                ++seen[word.text];
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(ROWS));
    for (const auto& [key, n] : seen)
        EXPECT_EQ(n, 1) << key;
    // Every page that a table goes on to starts with the heading row.
    const auto layouts = read_page_text_layouts(joined);
    for (std::size_t p = 1; p + 1 < layouts.size(); ++p) {
        ASSERT_FALSE(layouts[p].words.empty());
        EXPECT_EQ(layouts[p].words.front().text, "Key") << "page " << p + 1;
    }
}

// A join is planned only where a part's last page is nearly empty, and never
// across a page that cannot be read as rows: a stand-in print of other text.
TEST_F(PartJoins, NoJoinWhereTheRowsAreNotFound) {
    const std::string plain = dir_.str("plain.pdf");
    PrivateDir work(dir_.str(), "work-");
    PrintSettings settings = PrintSettings::for_this_process();
    settings.temp_root = dir_.str();
    std::vector<std::string> pdfs;
    std::vector<int> pages;
    // The parts printed alone, then a plan over the first part put in every place.
    for (std::size_t k = 0; k < parts_.size(); ++k) {
        pdfs.push_back(work.file("p" + std::to_string(k) + ".pdf"));
        print_html_to_verified_pdf(*runner_, *get_pdf_generator(), parts_[k], pdfs.back(), settings);
        pages.push_back(verify_pdf_file(pdfs.back()));
    }
    // Each part's last page holds few rows: every pair is joined.
    for (std::size_t k = 0; k + 1 < parts_.size(); ++k) {
        const auto join =
            plan_part_join(index_, recorder_, k, pdfs[k], pages[k], pdfs[k + 1], pages[k + 1], work.path());
        ASSERT_TRUE(join) << "join " << k + 1;
        EXPECT_EQ(join->part, k);
        EXPECT_EQ(join->to_end, k + 2 == parts_.size());
    }
    // Pages that do not hold the parts' rows give no join.
    for (std::size_t k = 0; k + 1 < parts_.size(); ++k)
        EXPECT_FALSE(plan_part_join(index_, recorder_, k, pdfs[0], pages[0], pdfs[0], pages[0], dir_.str()));
}

}  // namespace
}  // namespace ombrel
