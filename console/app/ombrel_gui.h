// The auditor console's main window: title, icons, the header bar with the
// logo and the scope selector, the notebook of ten review pages, and the
// scope changes that start a new review. The tabs are built from the tab
// registry and own their widgets; this window only wires them together.
#pragma once

#include <QImage>
#include <QMainWindow>

#include <memory>
#include <string>
#include <vector>

#include "core/account_rules.h"
#include "core/audit_scope.h"
#include "models/task_runner.h"
#include "tabs/console_tab.h"
#include "tabs/tab_registry.h"
#include "widgets/desktop_service.h"
#include "widgets/prompter.h"

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QTabWidget;

namespace ombrel {

class CommandRunner;
class DesktopLauncher;

// Everything the console needs from outside, so tests can give fakes.
struct ConsoleServices {
    std::string db_path;
    std::string vault_path;
    Platform platform = BUILD_PLATFORM;
    AccountSource accounts;
    Prompter* prompter = nullptr;
    const Clock* clock = nullptr;
    CommandRunner* runner = nullptr;
    // Where get_resource_path looks, in order.
    std::vector<std::string> resource_folders;
    // What opens files, folders and addresses; null for the system's own.
    DesktopLauncher* launcher = nullptr;
};

// The folders the real console searches for its resource files: the
// executable's folder, the install folder of the images, the working folder.
std::vector<std::string> default_resource_folders();

// A logo higher than 50 pixels is reduced by its height / 40 (rounded down)
// when that is above 1, keeping every n-th pixel; otherwise 1.
int logo_reduction_factor(int height);
QImage reduce_logo(const QImage& logo);

// The window's size: 1200 by 800, made smaller to fit the screen's free area
// (a large text scale on a small screen).
QSize fitted_window_size(const QSize& wanted, const QSize& available);

// The texts of the start-up boxes.
extern const char* const ACCESS_DENIED_TEXT;
QString database_error_text(const QString& error);

class OmbrelAuditGUI final : public QMainWindow {
    Q_OBJECT
public:
    // Builds the window (title, size, icons, logo, maximised state), resets
    // the manual checks of the new review, then the styles, the header and
    // the tabs. Throws DbError when the reset cannot write the store.
    explicit OmbrelAuditGUI(ConsoleServices services);
    ~OmbrelAuditGUI() override;

    std::string get_resource_path(const std::string& filename) const;
    void refresh_data();
    void on_scope_change();
    void check_scope_for_today();
    void update_scope_label(bool custom = false);
    void open_user_guide();

    const AuditScope& scope() const { return scope_; }
    QFrame* header_frame() const { return header_frame_; }
    QLabel* logo_label() const { return logo_label_; }
    QComboBox* scope_combo() const { return scope_combo_; }
    QPushButton* guide_button() const { return guide_button_; }
    QLabel* lbl_scope_dates() const { return lbl_scope_dates_; }
    QTabWidget* notebook() const { return notebook_; }
    const QImage& logo_img() const { return logo_img_; }
    const std::string& icon_path_png() const { return icon_path_png_; }
    const std::string& icon_path_ico() const { return icon_path_ico_; }
    // The page of a slot.
    ConsoleTab* tab(TabId id) const;
    QWidget* page(TabId id) const { return tab(id); }

private:
    struct BuiltTab {
        const TabSlot* slot;
        ConsoleTab* tab;  // owned by the notebook
    };

    void load_icons();
    void load_logo();
    void reset_manual_checks();
    // Clears the manual record for a new scope, asking first when that
    // would discard typed notes; false when the auditor keeps them.
    bool start_new_review();
    // The selector and its label back on the scope in force.
    void show_selection();
    void setup_styles();
    void create_header();
    void create_tabs();
    QString dialog_icon_path() const;
    // The keyboard's way through the header, the tabs and the pages; Ctrl+F.
    void set_up_keyboard();

    ConsoleServices services_;
    AuditScope scope_;
    std::unique_ptr<DesktopLauncher> own_launcher_;  // when the services give none
    std::unique_ptr<DesktopService> desktop_;
    // Every page's long work; the pages (children of this window) go after
    // it, and their tasks only drop what it still delivers.
    std::unique_ptr<TaskRunner> tasks_;
    std::string icon_path_ico_;
    std::string icon_path_png_;
    std::string logo_path_;
    QImage logo_img_;
    QFrame* header_frame_ = nullptr;
    QLabel* logo_label_ = nullptr;
    QComboBox* scope_combo_ = nullptr;
    QPushButton* guide_button_ = nullptr;
    QLabel* lbl_scope_dates_ = nullptr;
    QTabWidget* notebook_ = nullptr;
    std::vector<BuiltTab> tabs_;
};

// The console's start: the access gate, then the window. On a denial or an
// unusable store it shows the box, and the window is null with the exit
// status to end with.
struct ConsoleStart {
    std::unique_ptr<OmbrelAuditGUI> window;
    int exit_status = 0;
};
ConsoleStart start_console(ConsoleServices services);

}  // namespace ombrel
