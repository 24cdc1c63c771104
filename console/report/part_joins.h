// Joins of printed parts that leave no near-empty page. Each part is a
// document of its own, so its last page ends where its rows end, however few
// are left for it. Where a part's last page holds less than JOIN_FILL of a
// page, the rows of that page and of the next part's first page are printed
// again as one small document broken between them at the middle, and its two
// pages take the place of the two printed ones: every page before a join is
// then about half full or more, and the pages after it stay as printed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report/pdf_printer.h"
#include "report/pdf_text_check.h"
#include "report/report_parts.h"

namespace ombrel {

// The least share of a page (by the rows' estimated heights) that the last
// page of a part must fill to be left as printed.
inline constexpr double JOIN_FILL = 0.6;

// Plans the join of printed parts k and k + 1 from the rows found on their
// pages: the join's document is written into folder ("join-0001.html" for
// the first join, ...). No join where the last page of part k is full enough,
// nor where the rows cannot be found for sure on the printed pages (a row
// taller than a page, a page that starts with a heading): the two parts
// merge as printed.
std::optional<PartJoin> plan_part_join(const PartIndex& index, const RowTextRecorder& rows, std::size_t k,
                                       const std::string& pdf, int pages, const std::string& next_pdf, int next_pages,
                                       const std::string& folder);

}  // namespace ombrel
