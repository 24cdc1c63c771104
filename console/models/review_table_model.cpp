#include "models/review_table_model.h"

#include "core/ombrel_utils.h"

namespace ombrel {

int ReviewTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QString ReviewTableModel::cell(int row, int column) const {
    if (row < 0 || row >= rowCount())
        return {};
    const auto& cells = rows_[static_cast<std::size_t>(row)].cells;
    return column >= 0 && column < cells.size() ? cells[column] : QString();
}

std::optional<QString> ReviewTableModel::full_text(int row) const {
    if (row < 0 || row >= rowCount())
        return std::nullopt;
    return rows_[static_cast<std::size_t>(row)].full_details;
}

QString ReviewTableModel::tag(int row) const { return rows_[static_cast<std::size_t>(row)].tag; }

void ReviewTableModel::replace_all(std::vector<TableRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void ReviewTableModel::sort_column(int column, bool reverse) {
    std::vector<std::string> cells;
    cells.reserve(rows_.size());
    for (int r = 0; r < rowCount(); ++r) {
        const QStringList& keys = rows_[static_cast<std::size_t>(r)].sort_cells;
        const bool keyed = column >= 0 && column < keys.size() && !keys[column].isEmpty();
        cells.push_back((keyed ? keys[column] : cell(r, column)).toStdString());
    }
    const std::vector<std::size_t> order = sort_order(cells, reverse);  // order[new] = old

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> new_row(rows_.size());
    std::vector<TableRow> sorted;
    sorted.reserve(rows_.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        new_row[order[i]] = static_cast<int>(i);
        sorted.push_back(std::move(rows_[order[i]]));
    }
    rows_ = std::move(sorted);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const auto& index : from)
        to << createIndex(new_row[static_cast<std::size_t>(index.row())], index.column());
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace ombrel
