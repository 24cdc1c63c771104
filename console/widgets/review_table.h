// The console's tables: a QTableView over a model of text rows. Each row has
// an identifier, at most one tag (which picks its text colour) and, kept by
// the table, the full text its detail popup shows. A click on a heading sorts
// by that column with the console's one sort rule; each column remembers its
// direction. Cells are always plain text.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>
#include <QTableView>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace ombrel {

// One row to insert: its cells, its tag and the text its popup shows (none
// for a row that has no entry, such as an error row).
struct TableRow {
    QStringList cells;
    QString tag;
    std::optional<QString> full_details;
};

struct TableColumn {
    QString heading;
    int width = 0;  // pixels; 0 leaves the view's default
};

class ReviewTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ReviewTableModel(QStringList headings, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void set_tag_colour(const QString& tag, const QColor& colour);
    // Replaces every row in one reset (fast for large tables); returns the
    // identifier of the first new row, the others following in order.
    int replace_all(std::vector<std::pair<QStringList, QString>> rows);
    int row_id(int row) const;
    QString cell(int row, int column) const;
    // Reorders the rows; order[i] is the present index of the row that goes to i.
    void reorder(const std::vector<std::size_t>& order);

private:
    struct Entry {
        int id;
        QStringList cells;
        QString tag;
    };
    QStringList headings_;
    std::vector<Entry> rows_;
    std::map<QString, QColor> tag_colours_;
    int next_id_ = 1;
};

// Sorts the table's rows by one column with the console's rule (numeric when
// every cell reads as a number, else lower-case text; stable).
void sort_treeview_column(ReviewTableModel& model, int column, bool reverse);

class ReviewTable final : public QTableView {
    Q_OBJECT
public:
    explicit ReviewTable(const std::vector<TableColumn>& columns, QWidget* parent = nullptr);

    ReviewTableModel& rows() { return model_; }
    // Replaces every row at once, in order.
    void set_rows(std::vector<TableRow> rows);
    std::optional<QString> details_of(int row_id) const;
    // The first selected row, if any.
    std::optional<int> selected_row() const;
    // Called with the first selected row on a double click of the first button.
    void on_row_activated(std::function<void(int row)> handler);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void heading_clicked(int column);

    ReviewTableModel model_;
    std::map<int, bool> next_reverse_;  // per column: the direction of its next sort
    std::map<int, QString> details_;
    std::function<void(int)> activated_;
};

}  // namespace ombrel
