// The notebook's ten pages, in order, with the builder of each. A new tab
// joins by naming its page class in tab_registry.cpp.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "tabs/console_tab.h"

namespace ombrel {

// Builds the page without a parent; the notebook takes it over.
using TabBuilder = std::function<ConsoleTab*(const TabContext& context)>;

struct TabSlot {
    TabId id;
    const char* title;
    const char* debug_message;
    // Place in the console's refresh of all views; none for the pages it
    // leaves alone (Manual Review and the report).
    std::optional<int> refresh_rank;
    TabBuilder builder;
};

// The ten slots in notebook order.
const std::vector<TabSlot>& tab_slots();

}  // namespace ombrel
