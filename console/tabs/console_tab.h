// What every review tab is: a class built into its notebook page with the
// services it needs, owning its widgets and its refresh.
#pragma once

#include <QString>

#include <functional>
#include <string>

#include "account_rules.h"
#include "audit_scope.h"
#include "ombrel_config.h"
#include "prompter.h"

class QWidget;

namespace ombrel {

class CommandRunner;
class ConsoleTab;

// The notebook's pages, in order.
enum class TabId { Storyline, Printing, Media, Users, Changes, ManualReview, Validation, EventReview, Archive, Report };

// The services the main window hands to each tab it builds.
struct TabContext {
    std::string db_path;      // the shared store
    std::string vault_path;   // the evidence vault
    const AuditScope& scope;  // the scope every reload reads
    AccountSource accounts;   // the local account databases
    Prompter& prompter;       // every message box and file dialog
    CommandRunner& runner;    // outside commands (xdg-open, the browser)
    Platform platform;        // the system the console runs on
    QWidget* window;          // the main window: parent of popups and dialogs
    std::string logo_path;    // the header's logo file, empty when none was loaded
    // Another tab built before this one (the report reads the Manual Review
    // tab's boxes); null when that tab is not built.
    std::function<ConsoleTab*(TabId)> find_tab;
};

class ConsoleTab {
public:
    virtual ~ConsoleTab() = default;
    // Reloads the tab's data (the console's refresh of all views, after every
    // accepted change of scope).
    virtual void refresh() = 0;
    // A new review starts (every change of scope): the Manual Review tab clears itself.
    virtual void start_new_review() {}
    // The scope's dates as the header shows them ("2025-03-03 to 2025-03-09").
    virtual void show_scope_dates(const QString&) {}
};

}  // namespace ombrel
