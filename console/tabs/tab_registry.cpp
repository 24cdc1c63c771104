#include "tab_registry.h"

#include "report_tab.h"
#include "users_tab.h"

namespace ombrel {

namespace {

template <typename Tab>
TabBuilder builder_of() {
    return [](QWidget* page, const TabContext& context) -> std::unique_ptr<ConsoleTab> {
        return std::make_unique<Tab>(page, context);
    };
}

}  // namespace

const std::vector<TabSlot>& tab_slots() {
    // Refresh order: Event Review, Printing, External Media, Users, System
    // Changes, Log Archive, Storyline, System Validation.
    static const std::vector<TabSlot> table = {
        {TabId::Storyline, "Storyline", "Building Storyline Tab", 7, {}},
        {TabId::Printing, "Printing", "Building Printing Tab", 2, {}},
        {TabId::Media, "External Media", "Building Media Tab", 3, {}},
        {TabId::Users, "Users", "Building Users Tab", 4, builder_of<UsersTab>()},
        {TabId::Changes, "System Changes", "Building Changes Tab", 5, {}},
        {TabId::ManualReview, "Manual Review", "Building Manual Review Tab", std::nullopt, {}},
        {TabId::Validation, "System Validation", "Building Validation Tab", 8, {}},
        {TabId::EventReview, "Event Review", "Building Event Review Tab", 1, {}},
        {TabId::Archive, "Log Archive", "Building Archive Tab", 6, {}},
        {TabId::Report, "Generate Audit Report", "Building Report Tab", std::nullopt, builder_of<ReportTab>()},
    };
    return table;
}

}  // namespace ombrel
