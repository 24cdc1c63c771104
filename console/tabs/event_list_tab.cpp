/*
 * Fills a review table with the scope's events, using the texts and row rule in the shape it is
 * given. A reload empties the table, fetches and packs the rows on a worker, then hands them to
 * the table or shows an error row. A double click opens a row's stored text, or one built from its
 * cells. The first load starts in the constructor, so a new tab needs no separate refresh.
 */
#include "tabs/event_list_tab.h"

#include <QVBoxLayout>

#include "core/memory_release.h"
#include "logging.h"
#include "widgets/detail_popup.h"

namespace ombrel {

EventListTab::EventListTab(QWidget* parent, const TabContext& context, EventListShape shape)
    : ConsoleTab(parent), context_(context), shape_(std::move(shape)) {
    QWidget* const page = this;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 10, 10, 10);
    table_ = new ReviewTable(shape_.columns, page);
    layout->addWidget(table_);
    table_->on_row_activated([this](int row) { on_double_click(row); });
    // Must come last, since reload uses the table at once.
    reload();
}

void EventListTab::reload() {
    log_debug(shape_.refresh_message);
    // Emptied first, so that rows of the former scope are not shown while the new ones load.
    table_->set_rows({});
    // Built before the worker starts, so a later change of scope does not affect a query already
    // under way.
    const EventQuery query = scope_query(context_.scope.window(), shape_.event_ids, EventOrder::NewestFirst);
    // The rows are packed on the worker: the window thread only takes them.
    struct Fetched {
        std::size_t events = 0;
        PackedRows rows;
    };
    // The worker gets copies of the query, path and row rule and does not touch the tab; the two
    // callbacks after it are the ones that use the widgets.
    load_.start(
        [query, db = context_.db_path, make_row = shape_.make_row](std::stop_token stop) {
            auto events = fetch_events(db, query, stop);
            Fetched fetched{events.size(), {}};
            for (auto& e : events) {
                if (const auto row = make_row(e))
                    fetched.rows.add(row->values, row->full_details);
                e = EventRow{};  // each event's texts go as soon as its row is packed
            }
            fetched.rows.shrink_to_fit();
            // Swapping with an empty vector gives up the capacity too, which clear() would not
            // guarantee. It must come before release_free_memory to have an effect there.
            decltype(events)().swap(events);
            release_free_memory();  // the events read are gone: their memory goes back
            return fetched;
        },
        [this](Fetched fetched) {
            // Counts the events read, including those that make_row dropped, so the number can
            // exceed the rows shown.
            log_debug(shape_.fetched_message + std::to_string(fetched.events) + " rows");
            table_->set_packed_rows(std::move(fetched.rows));
        },
        [this](const QString& error) {
            log_error(shape_.error_message + error.toStdString());
            // A failure takes the place of the data as a single row without stored details, so a
            // double click on it builds its text from the cells.
            table_->set_rows({TableRow{to_cells(shape_.error_cells(error.toStdString())), {}, std::nullopt}});
        });
}

// Packs rows that the caller already has, without the worker, and replaces the table's content.
void EventListTab::render(const std::vector<ReviewRow>& rows) {
    PackedRows packed;
    for (const auto& r : rows)
        packed.add(r.values, r.full_details);
    table_->set_packed_rows(std::move(packed));
}

void EventListTab::on_double_click(int row) {
    QString text;
    // Rows with a stored full text show it as it is; the others are put together from the visible
    // cells and the shape's labels.
    if (const auto full = table_->rows().full_text(row)) {
        text = *full;
    } else {
        std::vector<std::string> cells;
        for (int c = 0; c < table_->rows().columnCount(); ++c)
            cells.push_back(table_->rows().cell(row, c).toStdString());
        text = QString::fromStdString(text_from_cells(shape_.cell_labels, cells));
    }
    show_detail_popup(context_.window, shape_.popup_title, {}, text);
}

}  // namespace ombrel
