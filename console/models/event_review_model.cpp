/*
 * Serves a table of stored events whose ids are held in display order and whose cells are fetched
 * by page when a view asks for them. load empties the table and starts the listing through
 * start_ids, fetching the users first when system accounts are hidden. Unsorted ids come in
 * batches through append_ids and insert_slice, a sorted order comes whole through replace_ids.
 * layout_ numbers the row order, so a page read for an earlier order is dropped. Worker jobs get
 * copies of the request and ids, and the results are applied on the window thread.
 */
#include "models/event_review_model.h"

#include <QTimer>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>

#include "core/event_rows.h"

namespace ombrel {

EventReviewModel::EventReviewModel(QStringList headings, std::string db_path, SystemAccountRule is_system_account,
                                   TaskRunner& tasks, QObject* parent)
    : TableModel(std::move(headings), parent),
      db_path_(std::move(db_path)),
      is_system_account_(std::move(is_system_account)),
      lists_(tasks, this),
      count_(tasks, this),
      page_reads_(tasks, this) {}

EventReviewModel::~EventReviewModel() = default;

int EventReviewModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    // A failed request shows as one row, although fail has emptied ids_.
    return error_ ? 1 : static_cast<int>(ids_.size());
}

std::int64_t EventReviewModel::row_id(int row) const {
    if (error_ || row < 0 || row >= static_cast<int>(ids_.size()))
        return -1;
    return ids_[static_cast<std::size_t>(row)];
}

// Never waits for the store: a cell whose page is not held comes back empty and starts the page's
// read, and dataChanged later makes the view ask again.
QString EventReviewModel::cell(int row, int column) const {
    if (error_) {
        const auto cells = event_review_error_cells(error_->toStdString());
        return row == 0 && column >= 0 && column < static_cast<int>(cells.size())
                   ? QString::fromStdString(cells[static_cast<std::size_t>(column)])
                   : QString();
    }
    if (row < 0 || row >= static_cast<int>(ids_.size()))
        return {};
    // With 128 rows a page, row 300 is offset 44 of page 2.
    const int page = row / page_rows_;
    const int offset = row % page_rows_;
    const auto it = pages_.find(page);
    // A held page can be shorter than the table now needs: one read when 300 rows were listed has
    // 44 rows, so offset 50 has to be read again.
    if (it == pages_.end() || offset >= it->second.rows) {
        request_page(page);
        return {};
    }
    const QStringList& cells = it->second.cells[static_cast<std::size_t>(offset)];
    return column >= 0 && column < cells.size() ? cells[column] : QString();
}

// Must run whenever rows move, since pages are keyed by position and not by id. Raising layout_
// also turns away the result of a read that had already ended. A full text read shares page_reads_
// and is cancelled with the pages.
void EventReviewModel::clear_pages() const {
    pages_.clear();
    page_order_.clear();
    pending_.clear();
    page_reads_.cancel_all();
    ++layout_;
}

void EventReviewModel::request_page(int page) const {
    // A view asks for many cells of one page before its read ends; the entry in pending_ lets the
    // first request through and stops the rest.
    if (const auto p = pending_.find(page); p != pending_.end() && p->second == layout_)
        return;
    pending_[page] = layout_;
    const std::size_t first = static_cast<std::size_t>(page) * static_cast<std::size_t>(page_rows_);
    // The last page may be partial: of 300 ids, page 2 takes 256 up to 300, which is 44 ids.
    const std::size_t last = std::min(ids_.size(), first + static_cast<std::size_t>(page_rows_));
    std::vector<std::int64_t> ids = ids_.slice(first, last - first);
    const std::uint64_t layout = layout_;
    // cell is const, but the result arrives later and has to change the model and emit its
    // signals.
    auto* self = const_cast<EventReviewModel*>(this);
    page_reads_.start(
        [ids = std::move(ids), db = db_path_](std::stop_token stop) {
            const auto rows = events_by_id(db, ids, stop);
            // The map points into rows, which must stay unchanged until the cells are built.
            std::unordered_map<std::int64_t, const EventRow*> by_id;
            for (const auto& r : rows)
                by_id.emplace(r.id, &r);
            std::vector<QStringList> cells;
            cells.reserve(ids.size());
            // Goes by the ids asked for, not by the order or number of rows read, so cells[i]
            // belongs to the page's row i even when a row is gone.
            for (const auto id : ids) {
                const auto it = by_id.find(id);
                // A row gone from the store since it was listed shows empty cells.
                cells.push_back(it == by_id.end() ? QStringList(5, QString())
                                                  : to_cells(event_review_cells(*it->second)));
            }
            return cells;
        },
        [self, page, layout](std::vector<QStringList> cells) {
            // The rows have moved since the request, so this page number now stands for other ids.
            // pending_ is left alone because it may hold a newer request for the same page.
            if (layout != self->layout_)
                return;
            self->pending_.erase(page);
            const int rows = static_cast<int>(cells.size());
            self->pages_[page] = Page{rows, std::move(cells)};
            self->page_order_.push_back(page);
            // A page read twice stands in page_order_ twice. The check against page keeps its
            // older entry from removing the cells just stored.
            while (self->page_order_.size() > MAX_PAGES) {
                const int old = self->page_order_.front();
                self->page_order_.pop_front();
                if (old != page)
                    self->pages_.erase(old);
            }
            // The range is inclusive: page 2 with 44 rows reports rows 256 to 299. The page is
            // already stored, so a view repainting at once finds it.
            const int first = page * self->page_rows_;
            emit self->dataChanged(self->index(first, 0), self->index(first + rows - 1, self->columnCount() - 1),
                                   {Qt::DisplayRole});
        },
        [self, page, layout](const QString& error) {
            if (layout != self->layout_)
                return;
            self->pending_.erase(page);  // asked again when the view next needs it
            emit self->failed(error);
        });
}

void EventReviewModel::load(const QueryWindow& window, const std::string& search, bool hide_system_accounts) {
    // The old listing and its waiting ids go before the table is reset, so none of them can land
    // in the new one.
    lists_.cancel();
    count_.cancel();
    counted_.reset();
    drop_arriving();
    beginResetModel();
    ids_.clear();
    ids_.shrink_to_fit();
    error_.reset();
    clear_pages();
    endResetModel();
    loading_ = true;
    emit status_changed();

    // Starting from an empty request also forgets the sorts of the previous one.
    request_ = ReviewRequest{};
    request_.window = window;
    request_.search = search;
    request_.hide_system_accounts = hide_system_accounts;
    request_.range_rows = range_rows_;
    if (search.empty() && !hide_system_accounts) {
        // Every row of the scope: a count on the index is much faster than
        // the listing, so the number is known early.
        count_.start(
            [db = db_path_, window](std::stop_token stop) { return count_events(db, scope_query(window), stop); },
            [this](std::int64_t n) {
                // The count can arrive after the listing has ended. finish has then reset
                // counted_, and the number must not come back.
                if (loading_)
                    counted_ = n;
                emit status_changed();
            },
            [](const QString&) {});  // the listing's own count follows
    }
    if (!hide_system_accounts) {
        awaiting_users_ = false;
        start_ids();
        return;
    }
    // The account filter: the scope's distinct users, classified once here
    // and kept for this request's sorts.
    awaiting_users_ = true;
    lists_.start([db = db_path_, window](std::stop_token stop) { return review_users(db, window, stop); },
                 [this](const auto& users) {
                     awaiting_users_ = false;
                     // Without a rule no user counts as a system account, and the set stays empty.
                     for (const auto& u : users)
                         if (is_system_account_ && is_system_account_(u))
                             request_.system_accounts.insert(u);
                     start_ids();
                 },
                 [this](const QString& error) { fail(error); });
}

void EventReviewModel::sort_column(int column, bool reverse) {
    if (error_)
        return;  // the error row stays as it is
    // Earlier sorts are passed along with the new click, so the request carries a combined order
    // and not just the last column.
    request_.sorts = add_sort(request_.sorts, {column, reverse});
    count_.cancel();
    counted_.reset();
    if (awaiting_users_)
        return;  // the listing that follows takes the sort along
    // A complete listing of this request's rows is the order shown: the new
    // click sorts over it. While a listing or sort still runs, the rows shown
    // are not that order yet, and every sort key comes from the store.
    if (!loading_)
        request_.shown = std::make_shared<const std::vector<std::int64_t>>(ids_.to_vector());
    loading_ = true;
    emit status_changed();
    start_ids();
    // start_ids has copied the request, and its job shares the vector. Dropping this reference
    // lets the memory go with the job and keeps a click made during the sort from taking the
    // outdated order as its base.
    request_.shown.reset();
}

// Runs the current request_ and replaces a listing still under way. The job works on its own copy,
// so a later click can change request_ meanwhile.
void EventReviewModel::start_ids() {
    // Without a sort the ids arrive in batches as they are listed; a sort
    // hands over the whole order at its end.
    struct Listed {
        bool progressive = true;
        RowIds all;
    };
    drop_arriving();  // a new listing: what the old one left waiting goes
    lists_.start(
        [this, db = db_path_, request = request_](std::stop_token stop, const TaskChannel& channel) {
            Listed listed{request.sorts.empty(), {}};
            review_ids(
                db, request,
                [&](std::vector<std::int64_t>& ids) {
                    if (listed.progressive) {
                        // The batch is moved to the window thread, where append_ids may touch the
                        // model; this job must not change arriving_ or ids_ itself.
                        channel.send([this, ids = std::move(ids)]() mutable { append_ids(std::move(ids)); });
                    } else {
                        listed.all.append(ids);
                    }
                },
                stop);
            return listed;
        },
        [this](Listed listed) {
            // The job can end while batches still wait for their turn. The flag then leaves finish
            // to the insert_slice call that empties arriving_, so loading_ stays true until the
            // last row is in.
            if (listed.progressive) {
                if (arriving_.empty())
                    finish();
                else
                    finish_after_slices_ = true;
            } else {
                listed.all.shrink_to_fit();
                replace_ids(std::move(listed.all));
            }
        },
        [this](const QString& error) { fail(error); });
}

void EventReviewModel::append_ids(std::vector<std::int64_t> ids) {
    if (ids.empty())
        return;
    arriving_.push_back(std::move(ids));
    schedule_slice();
}

void EventReviewModel::schedule_slice() {
    if (slice_scheduled_)
        return;
    // One timer at a time, however many batches arrive, so that each turn of the event loop
    // inserts a single slice.
    slice_scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the insert, because insert_slice may schedule the next slice; with the
        // flag still set that call would return and the remaining ids would never go in.
        slice_scheduled_ = false;
        insert_slice();
    });
}

// A timer already set is left running with slice_scheduled_ true. It either finds nothing to
// insert or serves the first batch of the next listing.
void EventReviewModel::drop_arriving() {
    arriving_.clear();
    finish_after_slices_ = false;
}

void EventReviewModel::insert_slice() {
    if (arriving_.empty())
        return;
    std::vector<std::int64_t> ids;
    if (arriving_.front().size() <= insert_slice_) {
        ids = std::move(arriving_.front());
        arriving_.pop_front();
    } else {
        // A batch of 50,000 ids with a slice of 20,000 goes in as 20,000, 20,000 and 10,000.
        auto& front = arriving_.front();
        const auto cut = front.begin() + static_cast<std::ptrdiff_t>(insert_slice_);
        ids.assign(front.begin(), cut);
        front.erase(front.begin(), cut);
    }
    const int first = static_cast<int>(ids_.size());
    // A page read while it was the last, partial one is read again in full.
    if (first % page_rows_ != 0) {
        // With 300 rows listed, 300 % 128 is 44, so page 2 is dropped and pages 0 and 1 stay.
        // Dropping the pending_ entry lets a new read start beside the old one, whose short result
        // cell notices by its row count.
        pages_.erase(first / page_rows_);
        pending_.erase(first / page_rows_);
    }
    // The last row is inclusive, and ids_ may grow only after this call, since rowCount reads it.
    // layout_ stays as it is: appending moves no row, so page reads under way remain valid.
    beginInsertRows({}, first, first + static_cast<int>(ids.size()) - 1);
    ids_.append(ids);
    endInsertRows();
    if (!arriving_.empty()) {
        // More ids wait for the next turn; once none do, the flag is read and cleared in one step
        // so that finish runs once.
        schedule_slice();
    } else if (std::exchange(finish_after_slices_, false)) {
        finish();
        return;  // finish() tells the status
    }
    emit status_changed();
}

// Takes the complete order of a sort and ends the loading. With equal row counts it changes the
// layout instead of resetting the model, so persistent indexes such as a view's selection survive.
void EventReviewModel::replace_ids(RowIds ids) {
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
    // Holds just the ids that persistent indexes point at, so no map of the whole table is built;
    // -1 means not found yet.
    std::unordered_map<std::int64_t, int> wanted;
    for (const auto& index : from)
        wanted.emplace(ids_[static_cast<std::size_t>(index.row())], -1);
    // One pass over the new order finds their rows, and it is skipped when there are no persistent
    // indexes.
    for (std::size_t i = 0; i < ids.size() && !wanted.empty(); ++i)
        if (const auto it = wanted.find(ids[i]); it != wanted.end())
            it->second = static_cast<int>(i);
    QModelIndexList to;
    to.reserve(from.size());
    for (const auto& index : from) {
        // Looks up the old row's id, so ids_ must still hold the old order here. An id missing
        // from the new order keeps -1 and its index becomes invalid.
        const int row = wanted.at(ids_[static_cast<std::size_t>(index.row())]);
        to << (row < 0 ? QModelIndex() : createIndex(row, index.column()));
    }
    ids_ = std::move(ids);
    // Comes before layoutChanged, because views then ask for cells and would get those of the old
    // order.
    clear_pages();
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    emit status_changed();
}

void EventReviewModel::finish() {
    // From here ids_ is a complete listing, which sort_column may hand to the next sort as its
    // base.
    loading_ = false;
    ids_.shrink_to_fit();
    // The listing's own number holds from now on (rows stored meanwhile included).
    counted_.reset();
    emit status_changed();
}

// Ends the request with the error row in place of the ids. error_ is set inside the reset because
// rowCount and cell switch on it, and it holds until the next load, as sort_column does nothing
// meanwhile.
void EventReviewModel::fail(const QString& error) {
    count_.cancel();
    counted_.reset();
    drop_arriving();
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
    // Cells whose page is not held yet come back empty here, so the fallback may lack text the
    // store could still give.
    for (int c = 0; c < columnCount(); ++c)
        cells << cell(row, c);
    std::vector<std::string> shown;
    for (const auto& c : cells)
        shown.push_back(c.toStdString());
    const QString fallback = QString::fromStdString(text_from_cells(EVENT_CELL_LABELS, shown));
    // The read goes by id, so it finds the right event even if the table gains rows meanwhile.
    const std::int64_t id = row_id(row);
    if (id < 0) {
        done(fallback);  // the error row has no entry
        return;
    }
    page_reads_.start(
        [id, fallback, db = db_path_](std::stop_token stop) {
            const auto rows = events_by_id(db, {id}, stop);
            // An event gone from the store since it was listed gets the text of its cells.
            return rows.empty() ? fallback : QString::fromStdString(event_review_full_text(rows.front()));
        },
        [done](const QString& text) { done(text); },
        [this, fallback, done](const QString& error) {
            emit failed(error);
            done(fallback);
        });
}

}  // namespace ombrel
