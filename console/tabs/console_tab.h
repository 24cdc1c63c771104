// What every review tab is: a page of the notebook built with the services
// it needs, owning its widgets and its refresh.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <string>

#include "core/account_rules.h"
#include "core/audit_scope.h"
#include "ombrel_config.h"
#include "widgets/prompter.h"

namespace ombrel {

class CommandRunner;
class ConsoleTab;
class DesktopService;
class TaskRunner;

// The notebook's pages, in order.
enum class TabId { Storyline, Printing, Media, Users, Changes, ManualReview, Validation, EventReview, Archive, Report };

// The services the main window hands to each tab it builds.
struct TabContext {
    std::string db_path;      // the shared store
    std::string vault_path;   // the evidence vault
    const AuditScope& scope;  // the scope every reload reads
    AccountSource accounts;   // the local account databases
    Prompter& prompter;       // every message box and file dialog
    CommandRunner& runner;    // outside commands (the browser)
    Platform platform;        // the system the console runs on
    QWidget* window;          // the main window: parent of popups and dialogs
    std::string logo_path;    // the header's logo file, empty when none was loaded
    // Another tab built before this one (the report reads the Manual Review
    // tab's boxes); null when that tab is not built.
    std::function<ConsoleTab*(TabId)> find_tab;
    TaskRunner& tasks;              // every long job of the page
    const DesktopService& desktop;  // files, folders and addresses opened outside the console
};

// A tab is its notebook page: a widget the notebook owns, and the context of
// its own connections and of the results of its long work.
class ConsoleTab : public QWidget {
    Q_OBJECT
public:
    explicit ConsoleTab(QWidget* parent = nullptr) : QWidget(parent) {}
    ~ConsoleTab() override = default;
    // Reloads the tab's data (the console's refresh of all views, after every
    // accepted change of scope).
    virtual void refresh() = 0;
    // A new review starts (every change of scope): the Manual Review tab clears itself.
    virtual void start_new_review() {}
    // The scope's dates as the header shows them ("2025-03-03 to 2025-03-09").
    virtual void show_scope_dates(const QString&) {}
    // Whether a load of the page is still on its way.
    virtual bool loading() const { return false; }
    // The page's search or find box, which Ctrl+F gives the keyboard; null
    // when the page has none.
    virtual QWidget* search_box() const { return nullptr; }
};

}  // namespace ombrel
