/*
 * Answers a view's questions about headings, column count, text and text colour, leaving the
 * storage of rows to subclasses. data() is the centre: it fetches text and tag through the virtual
 * cell() and tag(), then looks the tag up in the colours registered by set_tag_colour().
 */
#include "models/table_model.h"

namespace ombrel {

QStringList to_cells(const std::vector<std::string>& cells) {
    QStringList out;
    out.reserve(static_cast<qsizetype>(cells.size()));
    for (const auto& c : cells)
        out << QString::fromStdString(c);
    return out;
}

TableModel::TableModel(QStringList headings, QObject* parent)
    : QAbstractTableModel(parent), headings_(std::move(headings)) {}

int TableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headings_.size());
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headings_.size())
        return headings_[section];
    return {};
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
    // An index that is invalid, out of range or has a parent ends here, so cell() and tag() get a
    // row and column within the table.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role == Qt::DisplayRole)
        return cell(index.row(), index.column());
    if (role == Qt::ForegroundRole) {
        const QString t = tag(index.row());
        if (t.isEmpty())
            return {};
        // A tag without a registered colour falls through to an empty answer, which leaves the
        // view its default text colour.
        const auto it = tag_colours_.find(t);
        if (it != tag_colours_.end())
            return it->second;
    }
    return {};
}

void TableModel::set_tag_colour(const QString& tag, const QColor& colour) { tag_colours_[tag] = colour; }

}  // namespace ombrel
