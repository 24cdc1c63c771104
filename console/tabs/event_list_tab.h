// What the Printing and External Media tabs share: a table of the scope's
// events of a few identifiers, newest first, loaded whole through the query
// layer on a worker thread (these sets are small by nature), the row rule of
// the tab, its error row and its popup.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/event_rows.h"
#include "models/task_runner.h"
#include "tabs/console_tab.h"
#include "widgets/review_table.h"

namespace ombrel {

struct EventListShape {
    std::vector<TableColumn> columns;
    std::vector<std::string> event_ids;
    // The row of an event; none drops the event.
    std::function<std::optional<ReviewRow>(const EventRow&)> make_row;
    std::function<std::vector<std::string>(const std::string& error)> error_cells;
    std::vector<std::string> cell_labels;  // the popup text of a row without an entry
    std::string refresh_message;           // debug, at the start of a refresh
    std::string fetched_message;           // debug, before the row count
    std::string error_message;             // error, before the error's text
    QString popup_title;
};

class EventListTab : public ConsoleTab {
public:
    EventListTab(QWidget* parent, const TabContext& context, EventListShape shape);

    void refresh() override { reload(); }
    // Reads the scope's rows off the window thread, then renders them.
    void reload();
    // Replaces the table's rows by the row list, in order.
    void render(const std::vector<ReviewRow>& rows);
    void on_double_click(int row);

    ReviewTable* table() const { return table_; }
    bool loading() const override { return load_.pending(); }

private:
    TabContext context_;
    EventListShape shape_;
    ReviewTable* table_ = nullptr;
    Task load_{context_.tasks, this};
};

}  // namespace ombrel
