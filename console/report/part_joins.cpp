#include "report/part_joins.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>

#include "report/pdf_page_text.h"
#include "report/private_files.h"
#include "utf8_path.h"

namespace ombrel {

namespace {

// A row's height in lines, roughly: its text over a line's worth.
double row_weight(std::string_view text) { return 1.0 + static_cast<double>(text.size()) / 80.0; }

double weight(const RowTextRecorder& rows, std::size_t from, std::size_t to) {
    double w = 0;
    for (std::size_t i = from; i < to; ++i)
        w += row_weight(rows.row_text(i));
    return w;
}

// The first row of the page whose text is `body` when the page holds nothing
// but rows first..last's tail: the rows are found backwards from last, and
// the first found must start the page.
std::optional<std::size_t> first_row_of_page(const RowTextRecorder& rows, std::size_t first, std::size_t last,
                                             const std::string& body) {
    std::size_t pos = body.size();
    std::optional<std::size_t> found;
    for (std::size_t i = last + 1; i-- > first;) {
        const auto text = rows.row_text(i);
        if (text.empty() || text.size() > pos)
            break;
        const auto at = body.rfind(text, pos - text.size());
        if (at == std::string::npos)
            break;
        pos = at;
        found = i;
    }
    if (!found || pos != 0)
        return std::nullopt;
    return found;
}

// The first row after the first page of a part (rows first..end), which
// must start its second page.
std::optional<std::size_t> first_row_after_page(const RowTextRecorder& rows, std::size_t first, std::size_t end,
                                                const std::string& page1, const std::string& page2) {
    std::size_t at = 0;
    std::size_t i = first;
    for (; i < end; ++i) {
        const auto text = rows.row_text(i);
        const auto found = page1.find(text, at);
        if (text.empty() || found == std::string::npos)
            break;
        at = found + text.size();
    }
    if (i == first || i == end || !page2.starts_with(rows.row_text(i)))
        return std::nullopt;
    return i;
}

bool starts_row(const std::string& path, std::size_t offset) {
    std::ifstream in(utf8_path(path), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    char head[3] = {};
    in.read(head, 3);
    return in.gcount() == 3 && std::string_view(head, 3) == "<tr";
}

// The row at which the join of rows [from, to) breaks into two pages of about
// the same height: one whose row before it is of its own table.
std::optional<std::size_t> balanced_break(const PartIndex& index, const RowTextRecorder& rows, std::size_t from,
                                          std::size_t to) {
    const double half = weight(rows, from, to) / 2;
    std::optional<std::size_t> best;
    double best_gap = 0;
    double before = 0;
    for (std::size_t m = from; m < to; ++m) {
        if (m > from && index.row_table[m] == index.row_table[m - 1] &&
            starts_row(index.parts[index.row_part[m]].path, index.row_offset[m])) {
            const double gap = std::fabs(before - half);
            if (!best || gap < best_gap)
                best = m, best_gap = gap;
        }
        before += row_weight(rows.row_text(m));
    }
    return best;
}

struct JoinRows {
    std::size_t part = 0;
    std::size_t from = 0;           // the first row of the part's last page
    std::optional<std::size_t> to;  // the first row of the next part's second page; none: to the end
    std::optional<std::size_t> page_break;
};

// The join of part k and the next, when it is needed and can be made.
std::optional<JoinRows> join_rows(const PartIndex& index, const RowTextRecorder& rows, std::size_t k,
                                  const std::string& pdf, int pages, const std::string& next_pdf, int next_pages) {
    const auto& a = index.parts[k];
    const auto& b = index.parts[k + 1];
    const bool last = k + 2 == index.parts.size();
    if (pages < 2 || a.rows == 0 || b.rows == 0 || (next_pages < 2 && !last))
        return std::nullopt;
    const std::string tail =
        page_body_text(read_visible_page_texts(pdf, std::vector<int>{pages - 1}).front(), rows.headings());
    const std::size_t a_last = a.first_row + a.rows - 1;
    const auto from = first_row_of_page(rows, a.first_row, a_last, tail);
    if (!from || *from == a.first_row || index.row_table[*from] == PartIndex::NO_TABLE ||
        index.row_table[*from] != index.row_table[*from - 1])
        return std::nullopt;
    JoinRows join{k, *from, std::nullopt, std::nullopt};
    // A full page's rows: the next part's first page, or the average page of this part.
    double full = weight(rows, a.first_row, a_last + 1) / pages;
    if (next_pages >= 2) {
        const auto head = read_visible_page_texts(next_pdf, std::vector<int>{0, 1});
        const auto to =
            first_row_after_page(rows, b.first_row, b.first_row + b.rows, page_body_text(head[0], rows.headings()),
                                 page_body_text(head[1], rows.headings()));
        if (!to || index.row_table[*to] != index.row_table[*to - 1]) {
            if (!last)
                return std::nullopt;
        } else {
            join.to = *to;
            full = std::max(full, weight(rows, b.first_row, *to));
        }
    }
    if (!join.to && (!last || next_pages != 1))
        return std::nullopt;
    if (weight(rows, *from, a_last + 1) >= JOIN_FILL * full)
        return std::nullopt;
    if (join.to) {
        join.page_break = balanced_break(index, rows, *from, *join.to);
        if (!join.page_break)
            return std::nullopt;
    }
    return join;
}

}  // namespace

std::optional<PartJoin> plan_part_join(const PartIndex& index, const RowTextRecorder& rows, std::size_t k,
                                       const std::string& pdf, int pages, const std::string& next_pdf, int next_pages,
                                       const std::string& folder) {
    if (k + 1 >= index.parts.size() || index.row_offset.size() != rows.size())
        return std::nullopt;
    std::optional<JoinRows> join;
    try {
        join = join_rows(index, rows, k, pdf, pages, next_pdf, next_pages);
    } catch (const PdfError&) {
        return std::nullopt;  // its pages cannot be read: the parts merge as printed
    }
    if (!join)
        return std::nullopt;
    char name[32];
    std::snprintf(name, sizeof name, "join-%04zu.html", k + 1);
    const std::string path = folder + "/" + name;
    write_part_range(index, {join->from, join->to, join->page_break}, path);
    return PartJoin{k, !join->to, path};
}

}  // namespace ombrel
