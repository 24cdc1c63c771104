#include "report/report_parts.h"

#include <cstdio>

#include "report/private_files.h"

namespace ombrel {

PartedSink::PartedSink(std::string folder, std::size_t max_rows)
    : folder_(std::move(folder)), max_rows_(max_rows == 0 ? 1 : max_rows) {}

void PartedSink::open_part() {
    char name[32];
    std::snprintf(name, sizeof name, "part-%04zu.html", parts_.size() + 1);
    parts_.push_back(folder_ + "/" + name);
    out_ = create_exclusive(parts_.back());
    *out_ << document_opening();
    part_rows_ = 0;
}

void PartedSink::close_part() {
    if (!out_)
        return;
    *out_ << document_closing();
    close_checked(out_, parts_.back());
}

void PartedSink::text(std::string_view html) {
    if (!out_)
        open_part();
    *out_ << html;
}

void PartedSink::begin_table(std::string_view header_row) {
    if (!out_)
        open_part();
    header_row_ = header_row;
    in_table_ = true;
    *out_ << "<table>\n" << header_row_ << '\n';
}

void PartedSink::row(std::string_view, std::string_view row_html) {
    if (!out_)
        open_part();
    if (part_rows_ == max_rows_) {
        // The table goes on in the next part under its heading row again.
        *out_ << "</table>\n";
        close_part();
        open_part();
        if (in_table_)
            *out_ << "<table>\n" << header_row_ << '\n';
    }
    *out_ << row_html << '\n';
    ++part_rows_;
    ++total_rows_;
}

void PartedSink::end_table() {
    if (!out_)
        open_part();
    *out_ << "</table>\n";
    in_table_ = false;
}

void PartedSink::finish() {
    if (!out_)
        open_part();
    close_part();
}

}  // namespace ombrel
