/*
 * Sets up a read-only table of whole rows, with sorting by heading click and one handler for
 * opening a row. Both constructors end in set_up, and differ only in whether the table owns its
 * model. A left double click and Enter meet in activate_selected, which picks a row and calls the
 * handler. Sorting goes to the model, while the table remembers each column's next direction.
 */
#include "widgets/review_table.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

#include "core/slot_guard.h"

namespace ombrel {

QStringList headings_of(const std::vector<TableColumn>& columns) {
    QStringList headings;
    for (const auto& c : columns)
        headings << c.heading;
    return headings;
}

// A width of zero or less means the default, and the heading always fits. A column of width 80
// whose heading measures 90 pixels gets max(80, 90 + 24) = 114.
int column_width(const QFontMetrics& heading_font, const TableColumn& column, int default_width) {
    // The heading's padding (4 pixels a side) and the sort indicator's room.
    constexpr int HEADING_ROOM = 8 + 16;
    const int wanted = column.width > 0 ? column.width : default_width;
    return std::max(wanted, heading_font.horizontalAdvance(column.heading) + HEADING_ROOM);
}

void sort_treeview_column(TableModel& model, int column, bool reverse) { model.sort_column(column, reverse); }

// model_ is initialised from own_, so own_ has to be declared before it in the class.
ReviewTable::ReviewTable(const std::vector<TableColumn>& columns, QWidget* parent)
    : QTableView(parent), own_(std::make_unique<ReviewTableModel>(headings_of(columns))), model_(own_.get()) {
    set_up(columns);
}

// Here the model stays the caller's: setModel takes no ownership, so it must outlive its use by
// the table.
ReviewTable::ReviewTable(const std::vector<TableColumn>& columns, TableModel* model, QWidget* parent)
    : QTableView(parent), model_(model) {
    set_up(columns);
}

void ReviewTable::set_up(const std::vector<TableColumn>& columns) {
    // The model must be set before the widths below, since the header has no columns to size until
    // then.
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
    // The last column fills the remaining space, so its width follows the window rather than the
    // value set below.
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The headings are bold: their text is measured in the bold font.
    QFont heading_font = horizontalHeader()->font();
    heading_font.setBold(true);
    const QFontMetrics metrics(heading_font);
    const int default_width = horizontalHeader()->defaultSectionSize();
    for (int i = 0; i < static_cast<int>(columns.size()); ++i)
        setColumnWidth(i, column_width(metrics, columns[static_cast<size_t>(i)], default_width));
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
            guarded([this](int column) { heading_clicked(column); }));
}

void ReviewTable::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    activate_selected();
}

void ReviewTable::keyPressEvent(QKeyEvent* event) {
    // Plain Return is consumed here; with Shift or Ctrl held it goes on to the base class like the
    // other keys.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        event->accept();
        activate_selected();
        return;
    }
    QTableView::keyPressEvent(event);
}

void ReviewTable::activate_selected() {
    run_guarded([this] {
        // The keyboard may move the current row without selecting it (Ctrl
        // with the arrows): Enter then opens the current row.
        std::optional<int> row = selected_row();
        if (!row && currentIndex().isValid())
            row = currentIndex().row();
        if (row && activated_)
            activated_(*row);
    });
}

std::optional<int> ReviewTable::selected_row() const {
    const auto rows = selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    // The selection is not listed in row order, so the topmost row is searched for: with rows 7
    // and 3 selected the result is 3.
    int first = rows.front().row();
    for (const auto& r : rows)
        first = std::min(first, r.row());
    return first;
}

// Replaces any earlier handler; an empty one makes activation do nothing.
void ReviewTable::on_row_activated(std::function<void(int row)> handler) { activated_ = std::move(handler); }

void ReviewTable::heading_clicked(int column) {
    // Each column keeps its own direction: clicking A, B, then A again sorts A ascending, B
    // ascending, then A descending.
    bool& reverse = next_reverse_[column];  // false at first: the first click sorts ascending
    sort_treeview_column(*model_, column, reverse);
    reverse = !reverse;
}

}  // namespace ombrel
