/*
 * Holds the fixed table that ties each page to its title, its debug message, its place in the
 * refresh and its builder. The order of the entries is the order of the pages, while the refresh
 * follows the separate rank: Storyline stands first but has rank 7.
 */
#include "tabs/tab_registry.h"

#include "tabs/event_review_tab.h"
#include "tabs/log_archive_tab.h"
#include "tabs/manual_review_tab.h"
#include "tabs/media_tab.h"
#include "tabs/printing_tab.h"
#include "tabs/report_tab.h"
#include "tabs/storyline_tab.h"
#include "tabs/system_changes_tab.h"
#include "tabs/system_validation_tab.h"
#include "tabs/users_tab.h"

namespace ombrel {

namespace {

// Makes a builder for one page class. Each call creates a new page without a parent, so the caller
// must take it over.
template <typename Tab>
TabBuilder builder_of() {
    return [](const TabContext& context) -> ConsoleTab* { return new Tab(nullptr, context); };
}

}  // namespace

// The table is built on the first call and lives until the program ends; every call returns the
// same one. The ranks run from 1 to 8, each used once.
const std::vector<TabSlot>& tab_slots() {
    // Refresh order: Event Review, Printing, External Media, Users, System
    // Changes, Log Archive, Storyline, System Validation.
    static const std::vector<TabSlot> table = {
        {TabId::Storyline, "Storyline", "Building Storyline Tab", 7, builder_of<StorylineTab>()},
        {TabId::Printing, "Printing", "Building Printing Tab", 2, builder_of<PrintingTab>()},
        {TabId::Media, "External Media", "Building Media Tab", 3, builder_of<MediaTab>()},
        {TabId::Users, "Users", "Building Users Tab", 4, builder_of<UsersTab>()},
        {TabId::Changes, "System Changes", "Building Changes Tab", 5, builder_of<SystemChangesTab>()},
        {TabId::ManualReview, "Manual Review", "Building Manual Review Tab", std::nullopt,
         builder_of<ManualReviewTab>()},
        {TabId::Validation, "System Validation", "Building Validation Tab", 8, builder_of<SystemValidationTab>()},
        {TabId::EventReview, "Event Review", "Building Event Review Tab", 1, builder_of<EventReviewTab>()},
        {TabId::Archive, "Log Archive", "Building Archive Tab", 6, builder_of<LogArchiveTab>()},
        {TabId::Report, "Generate Audit Report", "Building Report Tab", std::nullopt, builder_of<ReportTab>()},
    };
    return table;
}

}  // namespace ombrel
