/*
 * Sets up EventListTab for print jobs by giving it the columns, event ids, row builder and texts
 * it works from.
 */
#include "tabs/printing_tab.h"

namespace ombrel {

namespace {

EventListShape printing_spec() {
    EventListShape shape;
    shape.columns = {{"Timestamp", 150}, {"User", 150}, {"Document", 300}, {"Printer", 200}, {"Action", 100}};
    shape.event_ids = PRINT_EVENT_IDS;
    // The lambda gives the builder a std::optional<ReviewRow> result; its cells must follow the
    // order of the columns above.
    shape.make_row = [](const EventRow& e) -> std::optional<ReviewRow> { return print_row(e); };
    shape.error_cells = print_error_cells;
    shape.cell_labels = PRINT_CELL_LABELS;
    shape.refresh_message = "Refreshing printing logs";
    shape.fetched_message = "Printing logs fetched: ";
    shape.error_message = "Error refreshing printing logs: ";
    shape.popup_title = "Print Event Details";
    return shape;
}

}  // namespace

PrintingTab::PrintingTab(QWidget* parent, const TabContext& context) : EventListTab(parent, context, printing_spec()) {}

}  // namespace ombrel
