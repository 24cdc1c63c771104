#include "report/pdf_text_check.h"

#include <algorithm>
#include <memory>

#include "platform/host_info.h"
#include "report/pdf_page_text.h"
#include "report/pdf_pages.h"

namespace ombrel {

namespace {

// Appends the comparable form of one UTF-8 text.
void append_comparable(std::string& out, std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c > 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else if (c == 0xef && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0xac) {
            // U+FB00..U+FB04: ff, fi, fl, ffi, ffl.
            static const char* const LIGATURES[] = {"ff", "fi", "fl", "ffi", "ffl"};
            const auto low = static_cast<unsigned char>(utf8[i + 2]);
            if (low >= 0x80 && low <= 0x84)
                out += LIGATURES[low - 0x80];
            i += 2;
        }
    }
}

// The character references that escaping writes, read back; any other is kept as it stands.
void append_unescaped(std::string& out, std::string_view text) {
    static const std::pair<std::string_view, char> REFS[] = {{"&amp;", '&'},  {"&lt;", '<'},    {"&gt;", '>'},
                                                             {"&quot;", '"'}, {"&#x27;", '\''}, {"&#39;", '\''}};
    std::size_t i = 0;
    while (i < text.size()) {
        const auto amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            append_comparable(out, text.substr(i));
            return;
        }
        append_comparable(out, text.substr(i, amp - i));
        bool read = false;
        for (const auto& [ref, c] : REFS) {
            if (text.substr(amp, ref.size()) == ref) {
                out += c;
                i = amp + ref.size();
                read = true;
                break;
            }
        }
        if (!read) {
            out += '&';
            i = amp + 1;
        }
    }
}

// The page's visible text, comparable, with the page label that the merge
// drew at its foot removed, and the heading row that a table repeats at the
// top of a page it goes on to.
std::string page_text(std::string_view visible, int number, int total, const std::vector<std::string>& headings) {
    std::string text = page_body_text(visible, headings);
    const std::string label = "Page" + std::to_string(number) + "of" + std::to_string(total);
    if (text.ends_with(label))
        text.resize(text.size() - label.size());
    return text;
}

}  // namespace

std::string page_body_text(std::string_view visible, const std::vector<std::string>& headings) {
    std::string text = comparable_text(visible);
    for (const auto& heading : headings)
        if (text.starts_with(heading))
            return text.substr(heading.size());
    return text;
}

std::string comparable_text(std::string_view utf8) {
    std::string out;
    append_comparable(out, utf8);
    return out;
}

std::string row_comparable_text(std::string_view row_html) {
    std::string out;
    std::size_t i = 0;
    while (i < row_html.size()) {
        const auto open = row_html.find('<', i);
        append_unescaped(out, row_html.substr(i, open == std::string_view::npos ? std::string_view::npos : open - i));
        if (open == std::string_view::npos)
            break;
        const auto close = row_html.find('>', open);
        if (close == std::string_view::npos)
            break;
        i = close + 1;
    }
    return out;
}

void RowTextRecorder::text(std::string_view html) {
    for (auto open = html.find("<h2>"); open != std::string_view::npos; open = html.find("<h2>", open + 4)) {
        const auto close = html.find("</h2>", open);
        if (close == std::string_view::npos)
            return;
        std::string title(html.substr(open + 4, close - open - 4));
        // Headings are fixed texts; an ampersand is the only reference they may hold.
        for (auto amp = title.find("&amp;"); amp != std::string::npos; amp = title.find("&amp;", amp + 1))
            title.erase(amp + 1, 4);
        sections_.push_back(std::move(title));
    }
}

void RowTextRecorder::begin_table(std::string_view header_row) {
    std::string heading = row_comparable_text(header_row);
    for (const auto& known : headings_)
        if (known == heading)
            return;
    headings_.push_back(std::move(heading));
}

void RowTextRecorder::row(std::string_view, std::string_view row_html) {
    all_ += row_comparable_text(row_html);
    ends_.push_back(all_.size());
}

std::string_view RowTextRecorder::row_text(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(all_).substr(begin, ends_[i] - begin);
}

std::vector<OutlineEntry> check_pdf_text(const std::string& pdf_path, const RowTextRecorder& rows) {
    return check_page_texts(read_visible_page_texts(pdf_path, usable_cpu_count()), rows);
}

std::vector<OutlineEntry> check_page_texts(std::vector<std::string> pages, const RowTextRecorder& rows) {
    // The pages' text in order. Rows are searched one after the other, so
    // the text between them (headings, sentences) is passed over; a row
    // taller than a page goes on after the next page's heading row, which
    // page_text removes.
    std::string text;
    std::vector<std::size_t> page_starts;
    const int total = static_cast<int>(pages.size());
    for (int p = 0; p < total; ++p) {
        auto& page = pages[static_cast<std::size_t>(p)];
        page_starts.push_back(text.size());
        text += page_text(page, p + 1, total, rows.headings());
        std::string().swap(page);
    }
    std::vector<OutlineEntry> outline;
    std::size_t from = 0;
    for (const auto& title : rows.sections()) {
        const std::string wanted = comparable_text(title);
        const auto found = text.find(wanted, from);
        if (found == std::string::npos)
            throw PdfError("the PDF's text does not hold the heading \"" + title + "\"");
        const auto page = std::upper_bound(page_starts.begin(), page_starts.end(), found) - page_starts.begin() - 1;
        outline.push_back({title, static_cast<int>(page)});
        from = found + wanted.size();
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto row = rows.row_text(i);
        const auto found = text.find(row, at);
        if (found == std::string::npos)
            throw PdfError("the PDF's text does not hold table row " + std::to_string(i + 1) + " of " +
                           std::to_string(rows.size()) + " whole");
        at = found + row.size();
    }
    return outline;
}

}  // namespace ombrel
