// The console's tables: a QTableView over a TableModel. A click on a heading
// sorts by that column with the console's one sort rule, ascending first and
// then alternating, each column remembering its direction; the selection
// stays on its rows. Enter on a row opens it as a double click does. A
// column is never narrower than its heading's text. Cells are always plain text. By default the table keeps
// its rows in memory (ReviewTableModel); a tab may hand it a model of its own.
#pragma once

#include <QTableView>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "models/review_table_model.h"

class QFontMetrics;

namespace ombrel {

struct TableColumn {
    QString heading;
    int width = 0;  // pixels; 0 leaves the view's default
};

// The width a column takes: the width asked for (the view's default when
// 0), and never less than the heading's text with its padding and the sort
// arrow's room.
int column_width(const QFontMetrics& heading_font, const TableColumn& column, int default_width);

QStringList headings_of(const std::vector<TableColumn>& columns);

// Sorts the table's rows by one column with the console's rule (numeric when
// every cell reads as a number, else lower-case text; stable).
void sort_treeview_column(TableModel& model, int column, bool reverse);

class ReviewTable final : public QTableView {
    Q_OBJECT
public:
    // A table with its rows in memory.
    explicit ReviewTable(const std::vector<TableColumn>& columns, QWidget* parent = nullptr);
    // A table over the given model (which the caller keeps alive).
    ReviewTable(const std::vector<TableColumn>& columns, TableModel* model, QWidget* parent);

    // The in-memory rows; only for a table made without a model of its own.
    ReviewTableModel& rows() { return *own_; }
    TableModel& table_model() { return *model_; }
    // Replaces every row at once, in order (in-memory tables).
    void set_rows(const std::vector<TableRow>& rows) { own_->replace_all(rows); }
    void set_packed_rows(PackedRows rows) { own_->replace_packed(std::move(rows)); }
    // The first selected row, if any.
    std::optional<int> selected_row() const;
    // Called with the first selected row on a double click of the first
    // button, or on Enter (with the current row when none is selected).
    void on_row_activated(std::function<void(int row)> handler);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void set_up(const std::vector<TableColumn>& columns);
    void heading_clicked(int column);
    void activate_selected();

    std::unique_ptr<ReviewTableModel> own_;
    TableModel* model_ = nullptr;
    std::map<int, bool> next_reverse_;  // per column: the direction of its next sort
    std::function<void(int)> activated_;
};

}  // namespace ombrel
