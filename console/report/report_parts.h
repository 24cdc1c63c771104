// Sinks that cut the document into parts and copy it to two places. One
// browser print silently writes nothing for a table of some 25,000 rows or
// more, so large reports are printed as parts of at most PART_ROWS table rows:
// each part is a complete document with the same style sheet, and a table
// that goes on in the next part repeats its heading row there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "report/report_html.h"

namespace ombrel {

// A browser's start costs about as much of a CPU as printing 800 rows, so
// bigger parts print faster in all, up to where a print writes nothing (parts
// of 12,800 rows did). Measured with bench/report_bench at 100,000 events on
// 8 CPUs, with the parts cut again for 8 browsers: 5,000-row parts (24 parts)
// took 54 s and 106 s where 2,500-row parts (40) took 83 s and 173 s, in two
// runs of both orders on a loaded machine.
inline constexpr std::size_t PART_ROWS = 5000;

// Where every row of the parted document is, so that a stretch of it across
// a join of two parts can be written again as a document of its own.
struct PartIndex {
    struct Part {
        std::string path;
        std::size_t first_row = 0;  // global index of its first row
        std::size_t rows = 0;
        std::size_t content_begin = 0;  // after its opening (and a table's heading row it repeats)
        std::size_t content_end = 0;    // before the end it was given (a table's end, the closing)
    };
    std::vector<Part> parts;
    std::vector<std::string> headers;      // every table's heading row
    std::vector<std::size_t> row_offset;   // per row: where it starts in its part's file
    std::vector<std::uint32_t> row_table;  // per row: its table, an index into headers
    std::vector<std::uint32_t> row_part;   // per row: its part
    static constexpr std::uint32_t NO_TABLE = 0xffffffff;
};

// A stretch of the parted document, from the start of row `from` (none: the
// document's start) to the start of row `to` (none: its end), with the row
// page_break, when given, made to start a new page.
struct RowRange {
    std::optional<std::size_t> from;
    std::optional<std::size_t> to;
    std::optional<std::size_t> page_break;
};

// Writes the stretch as a document of its own (created exclusively): the
// heading row of a table it starts inside comes first, and a table it ends
// inside is ended. Returns its part entry, with the offsets of its rows in it
// appended to offsets.
PartIndex::Part write_part_range(const PartIndex& index, const RowRange& range, const std::string& path,
                                 std::vector<std::size_t>* offsets = nullptr);

// The number of parts that a document first cut into `parts` is cut into
// again for `browsers` browsers: a multiple of their number, so that none is
// left printing alone at the end; the next lower multiple when the parts
// grow by a quarter at most, else the next higher.
std::size_t balanced_part_count(std::size_t parts, unsigned browsers);

// Writes "part-0001.html", "part-0002.html", ... into a folder, each created
// exclusively with owner-only rights. The parts hold the printed form of the rows.
class PartedSink final : public HtmlSink {
public:
    explicit PartedSink(std::string folder, std::size_t max_rows = PART_ROWS);
    void text(std::string_view html) override;
    void begin_table(std::string_view header_row) override;
    void row(std::string_view whole_html, std::string_view printed_html) override;
    void end_table() override;
    void finish() override;

    // The parts written so far, in order.
    const std::vector<std::string>& parts() const { return parts_; }
    std::size_t rows_written() const { return total_rows_; }
    const PartIndex& index() const { return index_; }
    // Cuts the finished document again into `count` parts of as near the
    // same number of rows as can be ("part-1-0001.html", ...), so that a pool
    // of browsers ends them together; the former parts are removed.
    void balance(std::size_t count);

private:
    void open_part();
    void close_part();
    void put(std::string_view html);

    std::string folder_;
    std::size_t max_rows_;
    std::vector<std::string> parts_;
    std::unique_ptr<std::ostream> out_;
    std::size_t written_ = 0;  // bytes of the open part
    std::string header_row_;
    bool in_table_ = false;
    std::size_t part_rows_ = 0;
    std::size_t total_rows_ = 0;
    PartIndex index_;
    std::size_t balanced_ = 0;  // times cut again
};

// Hands everything to two sinks.
class TeeSink final : public HtmlSink {
public:
    TeeSink(HtmlSink& a, HtmlSink& b) : a_(a), b_(b) {}
    void text(std::string_view html) override { a_.text(html), b_.text(html); }
    void begin_table(std::string_view header_row) override { a_.begin_table(header_row), b_.begin_table(header_row); }
    void row(std::string_view whole, std::string_view printed) override {
        a_.row(whole, printed), b_.row(whole, printed);
    }
    void end_table() override { a_.end_table(), b_.end_table(); }
    void finish() override { a_.finish(), b_.finish(); }

private:
    HtmlSink& a_;
    HtmlSink& b_;
};

// Calls a function every `every` rows with the count so far (progress), and
// passes everything on.
class CountingSink final : public HtmlSink {
public:
    CountingSink(HtmlSink& next, std::size_t every, std::function<void(std::size_t)> tick)
        : next_(next), every_(every), tick_(std::move(tick)) {}
    void text(std::string_view html) override { next_.text(html); }
    void begin_table(std::string_view header_row) override { next_.begin_table(header_row); }
    void row(std::string_view whole, std::string_view printed) override {
        next_.row(whole, printed);
        if (++rows_ % every_ == 0 && tick_)
            tick_(rows_);
    }
    void end_table() override { next_.end_table(); }
    void finish() override { next_.finish(); }
    std::size_t rows() const { return rows_; }

private:
    HtmlSink& next_;
    std::size_t every_;
    std::function<void(std::size_t)> tick_;
    std::size_t rows_ = 0;
};

}  // namespace ombrel
