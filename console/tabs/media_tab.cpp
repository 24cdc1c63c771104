#include "media_tab.h"

namespace ombrel {

namespace {

EventListSpec media_spec() {
    EventListSpec spec;
    spec.columns = {{"Timestamp", 150}, {"Device Name", 300}, {"Instance ID", 400}};
    spec.event_ids = MEDIA_EVENT_IDS;
    spec.make_row = media_row;
    spec.error_cells = media_error_cells;
    spec.cell_labels = MEDIA_CELL_LABELS;
    spec.refresh_message = "Refreshing media logs";
    spec.fetched_message = "Media logs fetched: ";
    spec.error_message = "Error refreshing media logs: ";
    spec.popup_title = "Media Event Details";
    return spec;
}

}  // namespace

MediaTab::MediaTab(QWidget* page, const TabContext& context) : EventListTab(page, context, media_spec()) {}

}  // namespace ombrel
