/*
 * Cuts the streamed document into HTML files that each stand alone, and can cut them again at
 * other row boundaries. PartedSink opens a part when something has to be written, starts the next
 * one when the row limit is reached, and repeats the heading of a table that continues. Meanwhile
 * its index records the byte offset, part and table of each row. write_part_range uses that index
 * to copy a row range out of finished parts, and balance() rebuilds the set of parts with it. The
 * offsets hold only while everything written ahead of an indexed position is counted.
 */
#include "report/report_parts.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "report/private_files.h"
#include "utf8_path.h"

namespace ombrel {

namespace {

// Bytes [from, to) of a file.
std::string read_bytes(const std::string& path, std::size_t from, std::size_t to) {
    // Binary mode keeps the bytes as written, so offsets counted while writing also hold here; the
    // caller must pass from <= to.
    std::ifstream in(utf8_path(path), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    std::string buffer(to - from, '\0');
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() != static_cast<std::streamsize>(buffer.size()))
        throw FileError("cannot read " + path);
    return buffer;
}

// The tag that makes a row start a new page, in place of its "<tr".
constexpr std::string_view PAGE_BREAK_ROW = "<tr style=\"break-before: page\"";

}  // namespace

// The range is half-open and counted in rows. Without a from it also takes the text ahead of the
// first row, and without a to the text after the last one. A given from or to must be the number
// of an existing row.
PartIndex::Part write_part_range(const PartIndex& index, const RowRange& range, const std::string& path,
                                 std::vector<std::size_t>* offsets) {
    const std::size_t rows = index.row_offset.size();
    const std::size_t first_row = range.from.value_or(0);
    const std::size_t end_row = range.to.value_or(rows);
    const std::size_t first_part = range.from ? index.row_part[*range.from] : 0;
    const std::size_t last_part = range.to ? index.row_part[*range.to] : index.parts.size() - 1;
    auto out = create_exclusive(path);
    std::size_t written = 0;
    const auto put = [&](std::string_view bytes) {
        *out << bytes;
        written += bytes.size();
    };
    put(document_opening());
    // Row offsets lie behind the table's heading, so a range that starts at a table row has to
    // open the table and repeat the heading itself.
    if (range.from && index.row_table[*range.from] != PartIndex::NO_TABLE) {
        put("<table>\n");
        put(index.headers[index.row_table[*range.from]]);
        put("\n");
    }
    PartIndex::Part part{path, first_row, end_row - first_row, written, 0};
    std::size_t row = first_row;
    // The content bounds leave out each source file's opening, repeated heading and closing, so a
    // table that was split over two parts is joined into one again.
    for (std::size_t p = first_part; p <= last_part; ++p) {
        const auto& source = index.parts[p];
        const std::size_t from = p == first_part && range.from ? index.row_offset[*range.from] : source.content_begin;
        const std::size_t to = p == last_part && range.to ? index.row_offset[*range.to] : source.content_end;
        const std::string bytes = read_bytes(source.path, from, to);
        std::size_t done = 0;  // of bytes
        // Bytes between rows are copied before the row's new offset is noted. With from = 500 and
        // a row at 740, at is 240, and everything up to 240 is written first.
        for (; row < end_row && index.row_part[row] == p; ++row) {
            const std::size_t at = index.row_offset[row] - from;
            put(std::string_view(bytes).substr(done, at - done));
            done = at;
            if (offsets)
                offsets->push_back(written);
            // Only the three bytes "<tr" are replaced; the rest of the row follows unchanged. An
            // unset page_break equals no row.
            if (range.page_break == row && bytes.compare(at, 3, "<tr") == 0) {
                put(PAGE_BREAK_ROW);
                done += 3;
            }
        }
        put(std::string_view(bytes).substr(done));
    }
    part.content_end = written;
    // Cutting in front of a table row leaves that table open, so it is closed here.
    if (range.to && index.row_table[*range.to] != PartIndex::NO_TABLE)
        put("</table>\n");
    put(document_closing());
    close_checked(out, path);
    return part;
}

// Rounds the parts to full rounds of browsers. With 4 browsers, 23 parts become 20 (92 <= 100),
// but 7 become 8, because 4 would make each part too big (28 > 20).
std::size_t balanced_part_count(std::size_t parts, unsigned browsers) {
    if (parts < 2 || browsers < 2)
        return parts;
    // Fewer rounds when the parts grow by a quarter at most: a browser's
    // start costs as much as some hundreds of rows, and a far bigger part
    // risks the print that writes nothing.
    const std::size_t fewer = parts / browsers;
    if (fewer != 0 && parts * 4 <= fewer * browsers * 5)
        return fewer * browsers;
    return (fewer + 1) * browsers;
}

// Needs finish() first, since the old parts are read back from disk. Capping at the row count
// gives each new part at least one row.
void PartedSink::balance(std::size_t count) {
    const std::size_t rows = index_.row_offset.size();
    count = std::min(count, rows);
    if (count < 2 || count == index_.parts.size())
        return;
    // The number goes into the new file names, keeping them apart from the old parts that are
    // still being read.
    ++balanced_;
    PartIndex balanced;
    balanced.headers = index_.headers;
    balanced.row_table = index_.row_table;
    std::vector<std::string> paths;
    for (std::size_t j = 0; j < count; ++j) {
        RowRange range;
        // Ten rows in three parts are cut at 3 and 6, giving 3, 3 and 4 rows. The open ends of the
        // first and last range keep the surrounding text.
        if (j != 0)
            range.from = j * rows / count;
        if (j + 1 != count)
            range.to = (j + 1) * rows / count;
        char name[48];
        std::snprintf(name, sizeof name, "part-%zu-%04zu.html", balanced_, j + 1);
        paths.push_back(folder_ + "/" + name);
        balanced.parts.push_back(write_part_range(index_, range, paths.back(), &balanced.row_offset));
        // write_part_range has just appended this part's offsets; resize gives exactly those new
        // rows the part number j.
        balanced.row_part.resize(balanced.row_offset.size(), static_cast<std::uint32_t>(j));
    }
    // The old files may go only now, as each range above was copied out of them.
    for (const auto& old : parts_) {
        std::error_code ec;
        std::filesystem::remove(utf8_path(old), ec);
    }
    parts_ = std::move(paths);
    index_ = std::move(balanced);
}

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
    // Kept as a copy because later parts repeat the heading after the caller's view may have
    // ended.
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
    // The cut waits for the next row, so a document that ends exactly at the limit gets no empty
    // last part.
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
        // Moved behind the repeated heading, so that a later re-cut does not copy the heading into
        // the middle of a table.
        index_.parts.back().content_begin = written_;
    }
    // Taken before the row is written, so the offset points at the row's first byte.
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

// Even a document without content yields one part, so there is always a file to print.
void PartedSink::finish() {
    if (!out_)
        open_part();
    close_part();
}

}  // namespace ombrel
