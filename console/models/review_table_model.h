// A table whose rows are all in memory (Users, Printing, External Media):
// each row keeps its cells, its tag and the full text of its popup. Sorting
// moves the rows and their persistent indexes together. The rows are held
// packed (PackedRows): every text of every row in one UTF-8 buffer, a few
// bytes a row beside it, so tens of thousands of rows cost their bytes and
// not an allocation for each cell; a cell becomes a QString when it is shown.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/table_model.h"

namespace ombrel {

// One row to show: its cells, its tag and the text its popup shows (none for
// a row that has no entry, such as an error row).
struct TableRow {
    QStringList cells;
    QString tag;
    std::optional<QString> full_details;
    // What a column sorts by where it differs from the cell shown (a size
    // shown with its unit sorts by its bytes); an empty entry sorts by the cell.
    QStringList sort_cells = {};
};

// Rows for the table, packed; made anywhere (a worker builds a page's rows
// from the row rules' UTF-8 texts) and handed to the model whole.
class PackedRows {
public:
    void add(const std::vector<std::string>& cells, const std::optional<std::string>& full_details,
             std::string_view tag = {}, const std::vector<std::string>& sort_cells = {});
    void add(const TableRow& row);
    std::size_t size() const { return starts_.size(); }
    bool empty() const { return starts_.empty(); }
    void reserve(std::size_t rows, std::size_t bytes);
    // Gives the spare capacity back.
    void shrink_to_fit();

    std::size_t cell_count(std::size_t row) const { return header(row).cells; }
    std::string_view cell(std::size_t row, std::size_t column) const;
    std::string_view tag(std::size_t row) const;
    std::optional<std::string_view> full_details(std::size_t row) const;
    // The sort cell of a column; empty when the row has none there.
    std::string_view sort_cell(std::size_t row, std::size_t column) const;
    TableRow row(std::size_t row) const;
    // Puts the rows in a new order: order[new] = old.
    void reorder(const std::vector<std::size_t>& order);

private:
    // A row: its counts, then its pieces (cells, tag, the full text if any,
    // sort cells), each a length and its bytes.
    struct Header {
        std::size_t cells = 0;
        bool full = false;
        std::size_t sort_cells = 0;
        std::size_t first = 0;  // where the first piece starts
    };
    Header header(std::size_t row) const;
    // The piece at index (0: the first cell) of a row.
    std::string_view piece(std::size_t row, std::size_t index) const;
    void put_number(std::size_t n);
    void put_piece(std::string_view text);

    std::string bytes_;
    std::vector<std::size_t> starts_;  // each row's first byte, in the order shown
};

class ReviewTableModel final : public TableModel {
    Q_OBJECT
public:
    using TableModel::TableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QString cell(int row, int column) const override;
    std::optional<QString> full_text(int row) const override;
    void sort_column(int column, bool reverse) override;

    // One row as it was handed over (in the order shown).
    TableRow row(int index) const;
    // Replaces every row in one reset.
    void replace_all(const std::vector<TableRow>& rows);
    void replace_packed(PackedRows rows);

protected:
    QString tag(int row) const override;

private:
    PackedRows rows_;
};

}  // namespace ombrel
