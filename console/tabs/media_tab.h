// The External Media tab: the scope's device events ("2003", "2100", "6416")
// that concern external storage or optical media, newest first.
#pragma once

#include "tabs/event_list_tab.h"

namespace ombrel {

class MediaTab final : public EventListTab {
public:
    MediaTab(QWidget* parent, const TabContext& context);

    void refresh_media_logs() { reload(); }
    void render_media_table(std::vector<ReviewRow> rows) { render(std::move(rows)); }
    void on_media_double_click(int row) { on_double_click(row); }
};

}  // namespace ombrel
