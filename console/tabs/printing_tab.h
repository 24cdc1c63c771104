// The Printing tab: the scope's print jobs (event "307"), newest first.
#pragma once

#include "tabs/event_list_tab.h"

namespace ombrel {

class PrintingTab final : public EventListTab {
public:
    PrintingTab(QWidget* parent, const TabContext& context);

    void refresh_printing_logs() { reload(); }
    void render_print_table(std::vector<ReviewRow> rows) { render(std::move(rows)); }
    void on_print_double_click(int row) { on_double_click(row); }
};

}  // namespace ombrel
