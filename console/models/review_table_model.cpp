/*
 * Holds table rows packed into one byte string and serves them to a Qt view. PackedRows writes
 * each row as three numbers followed by length-prefixed pieces, and starts_ keeps the offset where
 * each row begins. Reading decodes a row from its offset on demand, and sorting moves the offsets
 * while the bytes stay in place. ReviewTableModel turns the pieces into QStrings and tells the
 * views about resets and new orders.
 */
#include "models/review_table_model.h"

#include <stdexcept>

#include "core/ombrel_utils.h"

namespace ombrel {

namespace {

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace

// ---- PackedRows ----

// Numbers as 7 bits a byte, the low bits first; the high bit says more follow.
void PackedRows::put_number(std::size_t n) {
    // 300 becomes the bytes 0xAC and 0x02: its low seven bits are 44, stored with the high bit
    // set, and 300 >> 7 leaves 2.
    while (n >= 0x80) {
        bytes_.push_back(static_cast<char>((n & 0x7f) | 0x80));
        n >>= 7;
    }
    bytes_.push_back(static_cast<char>(n));
}

void PackedRows::put_piece(std::string_view text) {
    put_number(text.size());
    bytes_.append(text);
}

namespace {

// Moves at past the number, so that calls can follow one another. The bytes 0xAC and 0x02 give 44
// + (2 << 7) = 300. There is no check for the end of the string, so at must stand on a number
// written by put_number.
std::size_t take_number(const std::string& bytes, std::size_t& at) {
    std::size_t n = 0;
    for (int shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(bytes[at++]);
        n |= static_cast<std::size_t>(b & 0x7f) << shift;
        if ((b & 0x80) == 0)
            return n;
    }
}

}  // namespace

void PackedRows::add(const std::vector<std::string>& cells, const std::optional<std::string>& full_details,
                     std::string_view tag, const std::vector<std::string>& sort_cells) {
    // The offset is taken before anything is written, and the order of the writes below is the
    // format that header, piece and the accessors rely on. With five cells the tag is piece 5;
    // full details, if present, are piece 6 and the sort cells start at 7, otherwise they start at
    // 6.
    starts_.push_back(bytes_.size());
    put_number(cells.size());
    put_number(full_details ? 1 : 0);
    put_number(sort_cells.size());
    for (const auto& c : cells)
        put_piece(c);
    put_piece(tag);
    if (full_details)
        put_piece(*full_details);
    for (const auto& c : sort_cells)
        put_piece(c);
}

void PackedRows::add(const TableRow& row) {
    std::vector<std::string> cells, sort_cells;
    cells.reserve(static_cast<std::size_t>(row.cells.size()));
    for (const auto& c : row.cells)
        cells.push_back(utf8(c));
    for (const auto& c : row.sort_cells)
        sort_cells.push_back(utf8(c));
    add(cells, row.full_details ? std::optional<std::string>(utf8(*row.full_details)) : std::nullopt, utf8(row.tag),
        sort_cells);
}

void PackedRows::reserve(std::size_t rows, std::size_t bytes) {
    starts_.reserve(rows);
    bytes_.reserve(bytes);
}

void PackedRows::shrink_to_fit() {
    starts_.shrink_to_fit();
    bytes_.shrink_to_fit();
}

PackedRows::Header PackedRows::header(std::size_t row) const {
    std::size_t at = starts_.at(row);
    Header h;
    h.cells = take_number(bytes_, at);
    h.full = take_number(bytes_, at) != 0;
    h.sort_cells = take_number(bytes_, at);
    // After the three numbers, at stands on the length of the row's first piece.
    h.first = at;
    return h;
}

// Walks over the lengths from the row's start, so later pieces cost more steps. An index past the
// row's last piece would run into whatever follows, so callers check it against the header first.
// The view points into bytes_ and is good until rows are added or replaced.
std::string_view PackedRows::piece(std::size_t row, std::size_t index) const {
    std::size_t at = header(row).first;
    for (std::size_t i = 0;; ++i) {
        const std::size_t length = take_number(bytes_, at);
        if (i == index)
            return std::string_view(bytes_).substr(at, length);
        at += length;
    }
}

std::string_view PackedRows::cell(std::size_t row, std::size_t column) const {
    return column < header(row).cells ? piece(row, column) : std::string_view();
}

std::string_view PackedRows::tag(std::size_t row) const { return piece(row, header(row).cells); }

// The flag keeps absent details apart from details that are present but empty.
std::optional<std::string_view> PackedRows::full_details(std::size_t row) const {
    const Header h = header(row);
    if (!h.full)
        return std::nullopt;
    return piece(row, h.cells + 1);
}

std::string_view PackedRows::sort_cell(std::size_t row, std::size_t column) const {
    const Header h = header(row);
    // The position skips the cells, the tag and the details if there are any: with five cells and
    // details, sort cell 0 is piece 5 + 1 + 1 = 7.
    return column < h.sort_cells ? piece(row, h.cells + 1 + (h.full ? 1 : 0) + column) : std::string_view();
}

TableRow PackedRows::row(std::size_t row) const {
    const Header h = header(row);
    TableRow out;
    for (std::size_t c = 0; c < h.cells; ++c)
        out.cells << q(piece(row, c));
    out.tag = q(piece(row, h.cells));
    if (h.full)
        out.full_details = q(piece(row, h.cells + 1));
    for (std::size_t c = 0; c < h.sort_cells; ++c)
        out.sort_cells << q(piece(row, h.cells + 1 + (h.full ? 1 : 0) + c));
    return out;
}

// order[new] is the old row, and each old row must stand in it once; the length is checked here,
// duplicates are not. Starts of 0, 40, 90 with order 2, 0, 1 become 90, 0, 40. An old row out of
// range throws before starts_ is changed.
void PackedRows::reorder(const std::vector<std::size_t>& order) {
    if (order.size() != starts_.size())
        throw std::invalid_argument("PackedRows::reorder: not one place per row");
    std::vector<std::size_t> moved;
    moved.reserve(order.size());
    for (const std::size_t old : order)
        moved.push_back(starts_.at(old));
    starts_ = std::move(moved);
}

// ---- ReviewTableModel ----

int ReviewTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QString ReviewTableModel::cell(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0)
        return {};
    return q(rows_.cell(static_cast<std::size_t>(row), static_cast<std::size_t>(column)));
}

// nullopt stands both for a row outside the table and for a row without full details.
std::optional<QString> ReviewTableModel::full_text(int row) const {
    if (row < 0 || row >= rowCount())
        return std::nullopt;
    const auto text = rows_.full_details(static_cast<std::size_t>(row));
    return text ? std::optional<QString>(q(*text)) : std::nullopt;
}

QString ReviewTableModel::tag(int row) const { return q(rows_.tag(static_cast<std::size_t>(row))); }

TableRow ReviewTableModel::row(int index) const {
    if (index < 0 || index >= rowCount())
        throw std::out_of_range("ReviewTableModel::row");
    return rows_.row(static_cast<std::size_t>(index));
}

void ReviewTableModel::replace_all(const std::vector<TableRow>& rows) {
    PackedRows packed;
    for (const auto& r : rows)
        packed.add(r);
    replace_packed(std::move(packed));
}

void ReviewTableModel::replace_packed(PackedRows rows) {
    beginResetModel();
    rows_ = std::move(rows);
    // Gives back spare capacity once, as the packed rows are complete here.
    rows_.shrink_to_fit();
    endResetModel();
}

// Sorts by the hidden sort cells where a row has them, then carries the persistent indexes to the
// new rows.
void ReviewTableModel::sort_column(int column, bool reverse) {
    std::vector<std::string> cells;
    cells.reserve(rows_.size());
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        const std::string_view key =
            column < 0 ? std::string_view() : rows_.sort_cell(r, static_cast<std::size_t>(column));
        // A row with no sort cell for the column, or an empty one, is sorted by its shown text. A
        // negative column gives all rows the same empty key.
        cells.emplace_back(!key.empty() || column < 0 ? key : rows_.cell(r, static_cast<std::size_t>(column)));
    }
    const std::vector<std::size_t> order = sort_order(cells, reverse);  // order[new] = old
    // The swap frees the key copies before the views start their own work; clear would keep the
    // vector's memory.
    std::vector<std::string>().swap(cells);

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Turns order round, from old row to new: order 2, 0, 1 gives new_row 1, 2, 0, so old row 2 is
    // now row 0.
    std::vector<int> new_row(rows_.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        new_row[order[i]] = static_cast<int>(i);
    rows_.reorder(order);
    // These indexes still carry the old row numbers although rows_ has been reordered, which is
    // why new_row can be looked up by index.row().
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const auto& index : from)
        to << createIndex(new_row[static_cast<std::size_t>(index.row())], index.column());
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace ombrel
