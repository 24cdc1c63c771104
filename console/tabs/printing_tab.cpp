#include "printing_tab.h"

namespace ombrel {

namespace {

EventListSpec printing_spec() {
    EventListSpec spec;
    spec.columns = {{"Timestamp", 150}, {"User", 150}, {"Document", 300}, {"Printer", 200}, {"Action", 100}};
    spec.event_ids = PRINT_EVENT_IDS;
    spec.make_row = [](const EventRow& e) -> std::optional<ReviewRow> { return print_row(e); };
    spec.error_cells = print_error_cells;
    spec.cell_labels = PRINT_CELL_LABELS;
    spec.refresh_message = "Refreshing printing logs";
    spec.fetched_message = "Printing logs fetched: ";
    spec.error_message = "Error refreshing printing logs: ";
    spec.popup_title = "Print Event Details";
    return spec;
}

}  // namespace

PrintingTab::PrintingTab(QWidget* page, const TabContext& context) : EventListTab(page, context, printing_spec()) {}

}  // namespace ombrel
