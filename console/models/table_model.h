// What every table of the console shows: headings, rows of plain-text cells
// with at most one tag each (the tag picks the text colour), and a sort by
// one column with the console's one rule in which persistent indexes (the
// selection, the current row) follow their rows. Subclasses hold the rows:
// all in memory (ReviewTableModel) or read page by page from the store
// (EventReviewModel).
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ombrel {

// Cells made by the row rules (UTF-8) as the table shows them.
QStringList to_cells(const std::vector<std::string>& cells);

class TableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TableModel(QStringList headings, QObject* parent = nullptr);

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The model's own sort, so a view's generic sort takes the console's rule too.
    void sort(int column, Qt::SortOrder order) override { sort_column(column, order == Qt::DescendingOrder); }

    void set_tag_colour(const QString& tag, const QColor& colour);

    // Sorts the rows by one column: numeric when every cell of the column
    // reads as a number, else by lower-case text; stable; reverse sorts
    // descending. A model that sorts elsewhere may finish later.
    virtual void sort_column(int column, bool reverse) = 0;
    // The cell text; empty while a row is not loaded.
    virtual QString cell(int row, int column) const = 0;
    // The text the row's popup shows when the model holds it; none for a row
    // without an entry (an error row) and for rows read on demand.
    virtual std::optional<QString> full_text(int) const { return std::nullopt; }

protected:
    virtual QString tag(int) const { return {}; }

private:
    QStringList headings_;
    std::map<QString, QColor> tag_colours_;
};

}  // namespace ombrel
