#include "event_review_model.h"

#include <memory>
#include <unordered_map>

#include "event_rows.h"

namespace ombrel {

EventReviewModel::EventReviewModel(QStringList headings, std::string db_path, SystemAccountRule is_system_account,
                                   QObject* parent)
    : TableModel(std::move(headings), parent),
      db_path_(std::move(db_path)),
      is_system_account_(std::move(is_system_account)) {}

EventReviewModel::~EventReviewModel() = default;

int EventReviewModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return error_ ? 1 : static_cast<int>(ids_.size());
}

std::int64_t EventReviewModel::row_id(int row) const {
    if (error_ || row < 0 || row >= static_cast<int>(ids_.size())) return -1;
    return ids_[static_cast<std::size_t>(row)];
}

QString EventReviewModel::cell(int row, int column) const {
    if (error_) {
        const auto cells = event_review_error_cells(error_->toStdString());
        return row == 0 && column >= 0 && column < static_cast<int>(cells.size())
                   ? QString::fromStdString(cells[static_cast<std::size_t>(column)])
                   : QString();
    }
    if (row < 0 || row >= static_cast<int>(ids_.size())) return {};
    const int page = row / page_rows_;
    const int offset = row % page_rows_;
    const auto it = pages_.find(page);
    if (it == pages_.end() || offset >= it->second.rows) {
        request_page(page);
        return {};
    }
    const QStringList& cells = it->second.cells[static_cast<std::size_t>(offset)];
    return column >= 0 && column < cells.size() ? cells[column] : QString();
}

void EventReviewModel::clear_pages() const {
    pages_.clear();
    page_order_.clear();
    pending_.clear();
    pages_worker_.cancel_all();
    ++layout_;
}

void EventReviewModel::request_page(int page) const {
    if (const auto p = pending_.find(page); p != pending_.end() && p->second == layout_) return;
    pending_[page] = layout_;
    const std::size_t first = static_cast<std::size_t>(page) * static_cast<std::size_t>(page_rows_);
    const std::size_t last = std::min(ids_.size(), first + static_cast<std::size_t>(page_rows_));
    std::vector<std::int64_t> ids(ids_.begin() + static_cast<std::ptrdiff_t>(first),
                                  ids_.begin() + static_cast<std::ptrdiff_t>(last));
    const std::uint64_t layout = layout_;
    auto* self = const_cast<EventReviewModel*>(this);
    pages_worker_.post(
        [self, page, layout, ids = std::move(ids), db = db_path_](std::stop_token stop) {
            std::vector<QStringList> cells;
            try {
                const auto rows = events_by_id(db, ids, stop);
                std::unordered_map<std::int64_t, const EventRow*> by_id;
                for (const auto& r : rows) by_id.emplace(r.id, &r);
                cells.reserve(ids.size());
                for (const auto id : ids) {
                    const auto it = by_id.find(id);
                    // A row gone from the store since it was listed shows empty cells.
                    cells.push_back(it == by_id.end() ? QStringList(5, QString())
                                                      : to_cells(event_review_cells(*it->second)));
                }
            } catch (const QueryCancelled&) {
                return;
            } catch (const std::exception& e) {
                const QString error = QString::fromUtf8(e.what());
                self->pages_worker_.to_window([self, page, layout, error] {
                    if (layout != self->layout_) return;
                    self->pending_.erase(page);  // asked again when the view next needs it
                    emit self->failed(error);
                });
                return;
            }
            self->pages_worker_.to_window([self, page, layout, cells = std::move(cells)]() mutable {
                if (layout != self->layout_) return;
                self->pending_.erase(page);
                const int rows = static_cast<int>(cells.size());
                self->pages_[page] = Page{rows, std::move(cells)};
                self->page_order_.push_back(page);
                while (self->page_order_.size() > MAX_PAGES) {
                    const int old = self->page_order_.front();
                    self->page_order_.pop_front();
                    if (old != page) self->pages_.erase(old);
                }
                const int first = page * self->page_rows_;
                emit self->dataChanged(self->index(first, 0), self->index(first + rows - 1, self->columnCount() - 1),
                                       {Qt::DisplayRole});
            });
        },
        false);
}

void EventReviewModel::load(const QueryWindow& window, const std::string& search, bool hide_system_accounts) {
    const std::uint64_t gen = ++generation_;
    beginResetModel();
    ids_.clear();
    ids_.shrink_to_fit();
    error_.reset();
    clear_pages();
    endResetModel();
    loading_ = true;
    emit status_changed();

    request_ = ReviewRequest{};
    request_.window = window;
    request_.search = search;
    request_.hide_system_accounts = hide_system_accounts;
    request_.range_rows = range_rows_;
    if (!hide_system_accounts) {
        awaiting_users_ = false;
        start_ids(gen);
        return;
    }
    // The account filter: the scope's distinct users, classified once here
    // and kept for this request's sorts.
    awaiting_users_ = true;
    lists_worker_.post(
        [this, gen, db = db_path_, window](std::stop_token stop) {
            try {
                auto users = review_users(db, window, stop);
                lists_worker_.to_window([this, gen, users = std::move(users)] {
                    if (gen != generation_) return;
                    awaiting_users_ = false;
                    for (const auto& u : users)
                        if (is_system_account_ && is_system_account_(u)) request_.system_accounts.insert(u);
                    start_ids(gen);
                });
            } catch (const QueryCancelled&) {
            } catch (const std::exception& e) {
                const QString error = QString::fromUtf8(e.what());
                lists_worker_.to_window([this, gen, error] { fail(gen, error); });
            }
        },
        true);
}

void EventReviewModel::sort_column(int column, bool reverse) {
    if (error_) return;  // the error row stays as it is
    request_.sorts = add_sort(request_.sorts, {column, reverse});
    if (awaiting_users_) return;  // the listing that follows takes the sort along
    // A complete listing of this request's rows is the order shown: the new
    // click sorts over it. While a listing or sort still runs, the rows shown
    // are not that order yet, and every sort key comes from the store.
    if (!loading_) request_.shown = std::make_shared<const std::vector<std::int64_t>>(ids_);
    const std::uint64_t gen = ++generation_;
    loading_ = true;
    emit status_changed();
    start_ids(gen);
    request_.shown.reset();
}

void EventReviewModel::start_ids(std::uint64_t gen) {
    lists_worker_.post(
        [this, gen, db = db_path_, request = request_](std::stop_token stop) {
            try {
                const bool progressive = request.sorts.empty();
                std::vector<std::int64_t> all;
                review_ids(
                    db, request,
                    [&](std::vector<std::int64_t>& ids) {
                        if (progressive) {
                            lists_worker_.to_window(
                                [this, gen, ids = std::move(ids)]() mutable { append_ids(gen, std::move(ids)); });
                        } else {
                            all.insert(all.end(), ids.begin(), ids.end());
                        }
                    },
                    stop);
                if (progressive) {
                    lists_worker_.to_window([this, gen] { finish(gen); });
                } else {
                    lists_worker_.to_window(
                        [this, gen, all = std::move(all)]() mutable { replace_ids(gen, std::move(all)); });
                }
            } catch (const QueryCancelled&) {
            } catch (const std::exception& e) {
                const QString error = QString::fromUtf8(e.what());
                lists_worker_.to_window([this, gen, error] { fail(gen, error); });
            }
        },
        true);
}

void EventReviewModel::append_ids(std::uint64_t gen, std::vector<std::int64_t> ids) {
    if (gen != generation_ || ids.empty()) return;
    const int first = static_cast<int>(ids_.size());
    // A page read while it was the last, partial one is read again in full.
    if (first % page_rows_ != 0) {
        pages_.erase(first / page_rows_);
        pending_.erase(first / page_rows_);
    }
    beginInsertRows({}, first, first + static_cast<int>(ids.size()) - 1);
    ids_.insert(ids_.end(), ids.begin(), ids.end());
    endInsertRows();
    emit status_changed();
}

void EventReviewModel::replace_ids(std::uint64_t gen, std::vector<std::int64_t> ids) {
    if (gen != generation_) return;
    loading_ = false;
    if (ids.size() != ids_.size() || ids_.empty()) {
        // Not the same rows (a sort clicked while the listing still ran).
        beginResetModel();
        ids_ = std::move(ids);
        clear_pages();
        endResetModel();
        emit status_changed();
        return;
    }
    // The same rows in a new order: the persistent indexes follow their ids.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    std::unordered_map<std::int64_t, int> wanted;
    for (const auto& index : from) wanted.emplace(ids_[static_cast<std::size_t>(index.row())], -1);
    for (std::size_t i = 0; i < ids.size() && !wanted.empty(); ++i)
        if (const auto it = wanted.find(ids[i]); it != wanted.end()) it->second = static_cast<int>(i);
    QModelIndexList to;
    to.reserve(from.size());
    for (const auto& index : from) {
        const int row = wanted.at(ids_[static_cast<std::size_t>(index.row())]);
        to << (row < 0 ? QModelIndex() : createIndex(row, index.column()));
    }
    ids_ = std::move(ids);
    clear_pages();
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    emit status_changed();
}

void EventReviewModel::finish(std::uint64_t gen) {
    if (gen != generation_) return;
    loading_ = false;
    emit status_changed();
}

void EventReviewModel::fail(std::uint64_t gen, const QString& error) {
    if (gen != generation_) return;
    beginResetModel();
    ids_.clear();
    error_ = error;
    clear_pages();
    endResetModel();
    loading_ = false;
    emit failed(error);
    emit status_changed();
}

void EventReviewModel::request_full_text(int row, std::function<void(const QString&)> done) {
    QStringList cells;
    for (int c = 0; c < columnCount(); ++c) cells << cell(row, c);
    std::vector<std::string> shown;
    for (const auto& c : cells) shown.push_back(c.toStdString());
    const QString fallback = QString::fromStdString(text_from_cells(EVENT_CELL_LABELS, shown));
    const std::int64_t id = row_id(row);
    if (id < 0) {
        done(fallback);  // the error row has no entry
        return;
    }
    pages_worker_.post(
        [this, id, fallback, done = std::move(done), db = db_path_](std::stop_token stop) {
            QString text = fallback;
            try {
                const auto rows = events_by_id(db, {id}, stop);
                if (!rows.empty()) text = QString::fromStdString(event_review_full_text(rows.front()));
            } catch (const QueryCancelled&) {
                return;
            } catch (const std::exception& e) {
                const QString error = QString::fromUtf8(e.what());
                pages_worker_.to_window([this, error] { emit failed(error); });
            }
            pages_worker_.to_window([done, text] { done(text); });
        },
        false);
}

}  // namespace ombrel
