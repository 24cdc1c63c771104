#include "report/report_parts.h"

#include <cstdio>

#include "report/private_files.h"

namespace ombrel {

PartedSink::PartedSink(std::string folder, std::size_t max_rows)
    : folder_(std::move(folder)), max_rows_(max_rows == 0 ? 1 : max_rows) {}

void PartedSink::put(std::string_view html) {
    *out_ << html;
    written_ += html.size();
}

void PartedSink::open_part() {
    char name[32];
    std::snprintf(name, sizeof name, "part-%04zu.html", parts_.size() + 1);
    parts_.push_back(folder_ + "/" + name);
    out_ = create_exclusive(parts_.back());
    written_ = 0;
    put(document_opening());
    part_rows_ = 0;
    index_.parts.push_back({parts_.back(), total_rows_, 0, written_, 0});
}

void PartedSink::close_part() {
    if (!out_)
        return;
    index_.parts.back().content_end = written_;
    put(document_closing());
    close_checked(out_, parts_.back());
}

void PartedSink::text(std::string_view html) {
    if (!out_)
        open_part();
    put(html);
}

void PartedSink::begin_table(std::string_view header_row) {
    if (!out_)
        open_part();
    header_row_ = header_row;
    index_.headers.push_back(header_row_);
    in_table_ = true;
    put("<table>\n");
    put(header_row_);
    put("\n");
}

void PartedSink::row(std::string_view, std::string_view row_html) {
    if (!out_)
        open_part();
    if (part_rows_ == max_rows_) {
        // The table goes on in the next part under its heading row again.
        index_.parts.back().content_end = written_;
        put("</table>\n");
        *out_ << document_closing();
        close_checked(out_, parts_.back());
        open_part();
        if (in_table_) {
            put("<table>\n");
            put(header_row_);
            put("\n");
        }
        index_.parts.back().content_begin = written_;
    }
    index_.row_offset.push_back(written_);
    index_.row_table.push_back(in_table_ ? static_cast<std::uint32_t>(index_.headers.size() - 1) : PartIndex::NO_TABLE);
    index_.row_part.push_back(static_cast<std::uint32_t>(parts_.size() - 1));
    ++index_.parts.back().rows;
    put(row_html);
    put("\n");
    ++part_rows_;
    ++total_rows_;
}

void PartedSink::end_table() {
    if (!out_)
        open_part();
    put("</table>\n");
    in_table_ = false;
}

void PartedSink::finish() {
    if (!out_)
        open_part();
    close_part();
}

}  // namespace ombrel
