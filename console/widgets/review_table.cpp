#include "review_table.h"

#include <QHeaderView>
#include <QMouseEvent>

#include "ombrel_utils.h"
#include "slot_guard.h"

namespace ombrel {

ReviewTableModel::ReviewTableModel(QStringList headings, QObject* parent)
    : QAbstractTableModel(parent), headings_(std::move(headings)) {}

int ReviewTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ReviewTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headings_.size());
}

QVariant ReviewTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Entry& e = rows_[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole)
        return index.column() < e.cells.size() ? e.cells[index.column()] : QString();
    if (role == Qt::ForegroundRole && !e.tag.isEmpty()) {
        const auto it = tag_colours_.find(e.tag);
        if (it != tag_colours_.end()) return it->second;
    }
    return {};
}

QVariant ReviewTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < headings_.size())
        return headings_[section];
    return {};
}

void ReviewTableModel::set_tag_colour(const QString& tag, const QColor& colour) { tag_colours_[tag] = colour; }

int ReviewTableModel::replace_all(std::vector<std::pair<QStringList, QString>> rows) {
    beginResetModel();
    const int first = next_id_;
    rows_.clear();
    rows_.reserve(rows.size());
    for (auto& [cells, tag] : rows) rows_.push_back({next_id_++, std::move(cells), std::move(tag)});
    endResetModel();
    return first;
}

int ReviewTableModel::row_id(int row) const { return rows_.at(static_cast<size_t>(row)).id; }

QString ReviewTableModel::cell(int row, int column) const {
    const auto& cells = rows_.at(static_cast<size_t>(row)).cells;
    return column < cells.size() ? cells[column] : QString();
}


void ReviewTableModel::reorder(const std::vector<std::size_t>& order) {
    emit layoutAboutToBeChanged();
    std::vector<Entry> sorted;
    sorted.reserve(rows_.size());
    for (const auto i : order) sorted.push_back(std::move(rows_[i]));
    rows_ = std::move(sorted);
    emit layoutChanged();
}

void sort_treeview_column(ReviewTableModel& model, int column, bool reverse) {
    std::vector<QString> cells;
    cells.reserve(static_cast<size_t>(model.rowCount()));
    for (int r = 0; r < model.rowCount(); ++r) cells.push_back(model.cell(r, column));
    model.reorder(sort_order(cells, reverse));
}

ReviewTable::ReviewTable(const std::vector<TableColumn>& columns, QWidget* parent)
    : QTableView(parent), model_([&] {
          QStringList headings;
          for (const auto& c : columns) headings << c.heading;
          return headings;
      }()) {
    setModel(&model_);
    verticalHeader()->hide();
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int i = 0; i < static_cast<int>(columns.size()); ++i)
        if (columns[static_cast<size_t>(i)].width > 0) setColumnWidth(i, columns[static_cast<size_t>(i)].width);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
            guarded([this](int column) { heading_clicked(column); }));
}

void ReviewTable::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton) return;
    run_guarded([this] {
        if (const auto row = selected_row(); row && activated_) activated_(*row);
    });
}

void ReviewTable::set_rows(std::vector<TableRow> rows) {
    details_.clear();
    std::vector<std::pair<QStringList, QString>> shown;
    shown.reserve(rows.size());
    for (auto& r : rows) shown.emplace_back(std::move(r.cells), std::move(r.tag));
    int id = model_.replace_all(std::move(shown));
    for (auto& r : rows) {
        if (r.full_details) details_[id] = std::move(*r.full_details);
        ++id;
    }
}

std::optional<QString> ReviewTable::details_of(int row_id) const {
    const auto it = details_.find(row_id);
    if (it == details_.end()) return std::nullopt;
    return it->second;
}

std::optional<int> ReviewTable::selected_row() const {
    const auto rows = selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    int first = rows.front().row();
    for (const auto& r : rows) first = std::min(first, r.row());
    return first;
}

void ReviewTable::on_row_activated(std::function<void(int row)> handler) { activated_ = std::move(handler); }

void ReviewTable::heading_clicked(int column) {
    bool& reverse = next_reverse_[column];  // false at first: the first click sorts ascending
    sort_treeview_column(model_, column, reverse);
    reverse = !reverse;
}

}  // namespace ombrel
