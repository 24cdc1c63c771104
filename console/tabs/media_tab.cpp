/*
 * Describes the media list to EventListTab, which does the loading, drawing and popups from this
 * shape.
 */
#include "tabs/media_tab.h"

namespace ombrel {

namespace {

EventListShape media_spec() {
    EventListShape shape;
    shape.columns = {{"Timestamp", 150}, {"Device Name", 300}, {"Instance ID", 400}};
    shape.event_ids = MEDIA_EVENT_IDS;
    // The titles, the cells from media_row and media_error_cells, and the labels must keep one
    // column order.
    shape.make_row = media_row;
    shape.error_cells = media_error_cells;
    shape.cell_labels = MEDIA_CELL_LABELS;
    shape.refresh_message = "Refreshing media logs";
    shape.fetched_message = "Media logs fetched: ";
    shape.error_message = "Error refreshing media logs: ";
    shape.popup_title = "Media Event Details";
    return shape;
}

}  // namespace

MediaTab::MediaTab(QWidget* parent, const TabContext& context) : EventListTab(parent, context, media_spec()) {}

}  // namespace ombrel
