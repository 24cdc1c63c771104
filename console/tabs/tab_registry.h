// The notebook's ten pages, in order, with the builder of each tab that
// exists. A page whose tab is not built yet stays an empty page. A new tab
// joins by naming its builder in tab_registry.cpp.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "console_tab.h"

namespace ombrel {

using TabBuilder = std::function<std::unique_ptr<ConsoleTab>(QWidget* page, const TabContext& context)>;

struct TabSlot {
    TabId id;
    const char* title;
    const char* debug_message;
    // Place in the console's refresh of all views; none for the pages it
    // leaves alone (Manual Review and the report).
    std::optional<int> refresh_rank;
    TabBuilder builder;  // empty while the tab is not built
};

// The ten slots in notebook order.
const std::vector<TabSlot>& tab_slots();

}  // namespace ombrel
