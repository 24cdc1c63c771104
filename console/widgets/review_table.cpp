#include "widgets/review_table.h"

#include <QHeaderView>
#include <QMouseEvent>

#include "core/slot_guard.h"

namespace ombrel {

QStringList headings_of(const std::vector<TableColumn>& columns) {
    QStringList headings;
    for (const auto& c : columns)
        headings << c.heading;
    return headings;
}

void sort_treeview_column(TableModel& model, int column, bool reverse) { model.sort_column(column, reverse); }

ReviewTable::ReviewTable(const std::vector<TableColumn>& columns, QWidget* parent)
    : QTableView(parent), own_(std::make_unique<ReviewTableModel>(headings_of(columns))), model_(own_.get()) {
    set_up(columns);
}

ReviewTable::ReviewTable(const std::vector<TableColumn>& columns, TableModel* model, QWidget* parent)
    : QTableView(parent), model_(model) {
    set_up(columns);
}

void ReviewTable::set_up(const std::vector<TableColumn>& columns) {
    setModel(model_);
    verticalHeader()->hide();
    // Rows of one height: the view needs no per-row measure, however many rows.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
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
        if (columns[static_cast<size_t>(i)].width > 0)
            setColumnWidth(i, columns[static_cast<size_t>(i)].width);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
            guarded([this](int column) { heading_clicked(column); }));
}

void ReviewTable::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    run_guarded([this] {
        if (const auto row = selected_row(); row && activated_)
            activated_(*row);
    });
}

std::optional<int> ReviewTable::selected_row() const {
    const auto rows = selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    int first = rows.front().row();
    for (const auto& r : rows)
        first = std::min(first, r.row());
    return first;
}

void ReviewTable::on_row_activated(std::function<void(int row)> handler) { activated_ = std::move(handler); }

void ReviewTable::heading_clicked(int column) {
    bool& reverse = next_reverse_[column];  // false at first: the first click sorts ascending
    sort_treeview_column(*model_, column, reverse);
    reverse = !reverse;
}

}  // namespace ombrel
