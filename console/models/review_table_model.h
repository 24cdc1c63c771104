// A table whose rows are all in memory (Users, Printing, External Media):
// each row keeps its cells, its tag and the full text of its popup. Sorting
// moves the rows and their persistent indexes together.
#pragma once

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

class ReviewTableModel final : public TableModel {
    Q_OBJECT
public:
    using TableModel::TableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QString cell(int row, int column) const override;
    std::optional<QString> full_text(int row) const override;
    void sort_column(int column, bool reverse) override;

    // One row as it was handed over (in the order shown).
    const TableRow& row(int index) const { return rows_.at(static_cast<std::size_t>(index)); }
    // Replaces every row in one reset.
    void replace_all(std::vector<TableRow> rows);

protected:
    QString tag(int row) const override;

private:
    std::vector<TableRow> rows_;
};

}  // namespace ombrel
