// The Event Review table over a store of any size. The model holds the ids
// of the listed rows in display order, never their texts: the cells of the
// rows on screen are read a page at a time (a few pages are kept), the full
// text only for the row asked for. Listing, counting, the search, the account
// filter and the sorts run in SQL off the window thread with their own
// connections; a newer request cancels the older one, and the window thread
// only takes the results.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/review_query.h"
#include "core/row_ids.h"
#include "models/table_model.h"
#include "models/task_runner.h"

namespace ombrel {

class EventReviewModel final : public TableModel {
    Q_OBJECT
public:
    // Whether a user name is a system account (the console's rule); asked on
    // the window thread, once per distinct user of the scope and request.
    using SystemAccountRule = std::function<bool(const std::string& user)>;

    EventReviewModel(QStringList headings, std::string db_path, SystemAccountRule is_system_account, TaskRunner& tasks,
                     QObject* parent = nullptr);
    ~EventReviewModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QString cell(int row, int column) const override;
    void sort_column(int column, bool reverse) override;

    // Lists the scope's rows for the search term (lower-cased, untrimmed)
    // and the account filter, newest first. Cancels whatever ran before.
    void load(const QueryWindow& window, const std::string& search, bool hide_system_accounts);
    bool loading() const { return loading_; }
    // While a listing without a search or the account filter runs: its
    // number of rows, from a plain count that runs beside it and ends much
    // sooner. nullopt otherwise (then the listing's rows are the count).
    std::optional<std::int64_t> counted() const { return counted_; }
    // The error of the last request, shown as the single error row.
    const std::optional<QString>& error() const { return error_; }
    std::int64_t row_id(int row) const;
    // Reads the row's full text on the worker and hands it to done on the
    // window thread; on a failure done gets the text built from the cells.
    void request_full_text(int row, std::function<void(const QString& text)> done);

    // Tuning, for tests and the benchmark.
    void set_page_rows(int rows) { page_rows_ = rows; }
    void set_range_rows(std::size_t rows) { range_rows_ = rows; }
    void set_insert_slice(std::size_t rows) { insert_slice_ = std::max<std::size_t>(rows, 1); }

signals:
    // Loading started or ended, or the number of rows changed.
    void status_changed();
    // A request failed with the store's error text.
    void failed(const QString& error);

private:
    struct Page {
        int rows = 0;  // how many of its rows were listed when it was read
        std::vector<QStringList> cells;
    };

    void start_ids();
    // Listed ids as they arrive: they wait, and go into the table a slice
    // per turn of the event loop (insert_slice), however many pieces arrive
    // together. Inserting rows updates the view and its header on the window
    // thread at a cost that grows with the rows inserted at once.
    void append_ids(std::vector<std::int64_t> ids);
    void insert_slice();
    void schedule_slice();
    void drop_arriving();
    void replace_ids(RowIds ids);
    void finish();
    void fail(const QString& error);
    void clear_pages() const;
    void request_page(int page) const;

    std::string db_path_;
    SystemAccountRule is_system_account_;
    ReviewRequest request_;
    bool awaiting_users_ = false;
    bool loading_ = false;
    std::optional<QString> error_;
    std::optional<std::int64_t> counted_;
    RowIds ids_;                                      // the listed rows in display order, compactly
    std::deque<std::vector<std::int64_t>> arriving_;  // listed, not yet in the table
    bool slice_scheduled_ = false;
    bool finish_after_slices_ = false;  // the listing ended while ids still waited
    std::size_t insert_slice_ = 20000;  // ids inserted a turn at most
    int page_rows_ = 128;
    std::size_t range_rows_ = 20000;
    static constexpr std::size_t MAX_PAGES = 48;
    mutable std::map<int, Page> pages_;
    mutable std::deque<int> page_order_;            // oldest read first
    mutable std::map<int, std::uint64_t> pending_;  // page -> generation of its request
    mutable std::uint64_t layout_ = 0;              // changes whenever rows move
    // The listing (users, ids, sorts: newest wins) and the pages of cells
    // (side by side, dropped together when the rows move).
    Task lists_;
    Task count_;
    mutable TaskGroup page_reads_;
};

}  // namespace ombrel
