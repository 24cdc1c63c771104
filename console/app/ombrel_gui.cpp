/*
 * Starts the auditor console and runs its main window. start_console checks group membership
 * first, then constructs the window, which loads the images, clears the manual review record and
 * only then builds the header and the tabs. Picking a scope in the header goes through
 * on_scope_change, which prepares a candidate scope, clears the review if the period really
 * changes, commits the candidate to scope_ and refreshes the pages. The pages are reached through
 * tabs_, which create_tabs fills once, so labels and refreshes cover them only after that step.
 */
#include "app/ombrel_gui.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "app/access_gate.h"
#include "core/manual_review_record.h"
#include "core/slot_guard.h"
#include "logging.h"
#include "ombrel_db.h"
#include "tabs/manual_review_tab.h"
#include "widgets/date_dialogs.h"
#include "widgets/qt_text.h"
#include "widgets/review_table.h"
#include "widgets/theme.h"

#ifndef OMBREL_INSTALLED_RESOURCE_DIR
// Fallback for builds that do not define the install folder, so that default_resource_folders
// still compiles.
#define OMBREL_INSTALLED_RESOURCE_DIR ""
#endif

namespace ombrel {

namespace {

constexpr const char* ICON_ICO = "ombrelauditicon.ico";
constexpr const char* ICON_PNG = "ombrelauditicon.png";
constexpr const char* LOGO_PNG = "ombrelapplogo.png";
constexpr const char* USER_GUIDE = "Ombrel_Audit_User_Guide.pdf";

// The store cannot be used for the start's reset of the manual checks.
class StoreUnusable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The error_code overload makes a failed lookup, such as an unreadable folder, count as "not
// there" instead of throwing.
bool file_exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

}  // namespace

const char* const ACCESS_DENIED_TEXT =
    "Permission Denied.\n\nYou must be a member of the 'auditors' group to access this application.";

QString database_error_text(const QString& error) {
    return "Unable to access the database.\n\nError: " + error +
           "\n\nPossible causes:\n"
           "1. You are not a member of the 'auditors' group.\n"
           "2. You need to log out and log back in to apply group membership.\n"
           "3. The service has not set permissions correctly (try restarting the service).";
}

std::vector<std::string> default_resource_folders() {
    // applicationDirPath needs the application object, so main calls this only after it has made
    // its QApplication.
    return {QCoreApplication::applicationDirPath().toStdString(), OMBREL_INSTALLED_RESOURCE_DIR,
            QDir::currentPath().toStdString()};
}

// Integer division decides the step: heights of 51 to 79 still give 1, 80 gives 2 and 120 gives 3.
// The result is at least 1, so reduce_logo can divide by it.
int logo_reduction_factor(int height) {
    if (height <= 50)
        return 1;
    const int n = height / 40;
    return n > 1 ? n : 1;
}

QImage reduce_logo(const QImage& logo) {
    const int n = logo_reduction_factor(logo.height());
    if (n == 1)
        return logo;
    // One 32-bit format for source and result, so that pixel and setPixel exchange plain ARGB
    // values whatever format the file had.
    const QImage source = logo.convertToFormat(QImage::Format_ARGB32);
    // Sizes are rounded up so a partial last step still gives a pixel. With n = 2, a width of 101
    // gives 51 columns, and the last one reads source column 50 * 2 = 100, still inside the image.
    QImage out((source.width() + n - 1) / n, (source.height() + n - 1) / n, QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            out.setPixel(x, y, source.pixel(x * n, y * n));
    return out;
}

OmbrelAuditGUI::OmbrelAuditGUI(ConsoleServices services)
    : services_(std::move(services)), scope_(*services_.clock), tasks_(std::make_unique<TaskRunner>()) {
    // After this, services_.launcher is set whether or not the caller gave one. own_launcher_ is
    // declared before desktop_, so it is destroyed after the service that was built on it.
    if (services_.launcher == nullptr) {
        own_launcher_ = std::make_unique<SystemLauncher>();
        services_.launcher = own_launcher_.get();
    }
    desktop_ = std::make_unique<DesktopService>(*services_.launcher, services_.platform);
    setWindowTitle("Ombrel Audit - Compliance Suite");
    // 1200 by 800, or less where the screen is smaller (a large text scale).
    if (const QScreen* shown_on = screen())
        resize(fitted_window_size(QSize(1200, 800), shown_on->availableGeometry().size()));
    else
        resize(1200, 800);

    log_debug("Loading icons");
    // The icons come before the logo because load_logo falls back to the PNG path found here.
    load_icons();
    load_logo();
    setWindowState(windowState() | Qt::WindowMaximized);

    // Runs before the header and the tabs exist, so an unusable store ends the construction before
    // any page is built.
    reset_manual_checks();

    log_debug("Setting up styles");
    setup_styles();
    log_debug("Creating header");
    create_header();
    log_debug("Creating tabs");
    create_tabs();
    set_up_keyboard();
    log_debug("Initialization complete");
}

// Defined here because the header only forward-declares DesktopLauncher, and destroying its
// unique_ptr needs the complete type.
OmbrelAuditGUI::~OmbrelAuditGUI() = default;

std::string OmbrelAuditGUI::get_resource_path(const std::string& filename) const {
    // The qualified name is needed: unqualified, the call would find this member again instead of
    // the free function.
    return ombrel::get_resource_path(filename, services_.resource_folders);
}

// On Windows the ICO file is set first, but a readable PNG then replaces it on every platform, so
// the ICO stays only when the PNG is missing or unreadable. Both paths are kept, for the dialogs
// and for the logo's fallback.
void OmbrelAuditGUI::load_icons() {
    icon_path_ico_ = get_resource_path(ICON_ICO);
    icon_path_png_ = get_resource_path(ICON_PNG);
    if (services_.platform == Platform::Windows && file_exists(icon_path_ico_)) {
        const QIcon ico(q(icon_path_ico_));
        if (ico.isNull())
            log_error("Failed to load window icon: cannot read " + icon_path_ico_);
        else
            setWindowIcon(ico);
    }
    if (!file_exists(icon_path_png_))
        return;
    QImageReader reader(q(icon_path_png_));
    const QImage image = reader.read();
    if (image.isNull()) {
        log_error("Failed to load window icon: " + reader.errorString().toStdString());
        return;
    }
    const QIcon icon(QPixmap::fromImage(image));
    setWindowIcon(icon);
    QApplication::setWindowIcon(icon);  // the default icon of every later window
}

void OmbrelAuditGUI::load_logo() {
    // Image and path are set together and only on success. A failed attempt leaves logo_img_ null,
    // which is what the fallback below tests, and logo_path_ never names a file that could not be
    // read.
    auto try_load = [this](const std::string& path, const char* failure_prefix) {
        QImageReader reader(q(path));
        QImage image = reader.read();
        if (image.isNull()) {
            log_error(std::string(failure_prefix) + path + ": " + reader.errorString().toStdString());
            return;
        }
        logo_img_ = std::move(image);
        logo_path_ = path;
    };
    const std::string logo = get_resource_path(LOGO_PNG);
    if (file_exists(logo))
        try_load(logo, "Failed to load logo image from ");
    if (logo_img_.isNull() && file_exists(icon_path_png_))
        try_load(icon_path_png_, "Failed to load fallback logo from ");
}

void OmbrelAuditGUI::reset_manual_checks() {
    try {
        ManualReviewRecord(services_.db_path).reset();
    } catch (const DbError& e) {
        // Only operational errors become StoreUnusable, which start_console answers with the
        // database box. Other database errors pass through it and end in main's general failure
        // report.
        if (!e.operational())
            throw;
        throw StoreUnusable(e.what());
    }
}

void OmbrelAuditGUI::setup_styles() { theme::apply(*qApp); }

void OmbrelAuditGUI::create_header() {
    auto* central = new QWidget(this);
    central->setObjectName("CentralArea");
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setCentralWidget(central);

    header_frame_ = new QFrame(central);
    header_frame_->setObjectName("HeaderFrame");
    header_frame_->setFixedHeight(60);
    auto* bar = new QHBoxLayout(header_frame_);
    bar->setContentsMargins(0, 0, 20, 0);
    bar->setSpacing(0);

    if (!logo_img_.isNull()) {
        // logo_label_ is set inside this step, so the title's spacing below depends on the label
        // and not on the image.
        run_guarded([&] {
            const QImage shown = reduce_logo(logo_img_);
            logo_label_ = new QLabel(header_frame_);
            logo_label_->setPixmap(QPixmap::fromImage(shown));
            logo_label_->setContentsMargins(0, 5, 0, 5);
            bar->addSpacing(20);
            bar->addWidget(logo_label_);
            bar->addSpacing(5);
        });
    }
    auto* title = new QLabel("Ombrel Audit", header_frame_);
    title->setProperty("class", "Header");
    // The left margin normally comes with the logo; without one the title needs its own 20 pixels.
    if (logo_label_ == nullptr)
        bar->addSpacing(20);
    bar->addWidget(title);
    bar->addSpacing(20);
    bar->addStretch(1);

    auto* scope_label = new QLabel("Audit Scope:", header_frame_);
    bar->addSpacing(5);
    bar->addWidget(scope_label);
    bar->addSpacing(5);
    scope_combo_ = new QComboBox(header_frame_);
    scope_combo_->setEditable(false);
    for (const char* name : SCOPE_NAMES)
        scope_combo_->addItem(name);
    scope_combo_->setCurrentIndex(0);
    scope_combo_->setFocusPolicy(Qt::StrongFocus);  // the keyboard reaches it; the wheel alone does not
    scope_combo_->setAccessibleName("Audit Scope");
    scope_combo_->setAccessibleDescription("Audit Scope: the period under review");
    scope_label->setBuddy(scope_combo_);
    bar->addWidget(scope_combo_);
    bar->addSpacing(10);
    lbl_scope_dates_ = new QLabel(header_frame_);
    lbl_scope_dates_->setTextFormat(Qt::PlainText);
    theme::set_look(lbl_scope_dates_, theme::look::SCOPE_DATES);
    bar->addWidget(lbl_scope_dates_);
    bar->addSpacing(10);
    auto* guide = new QPushButton("Open User Guide (PDF)", header_frame_);
    guide_button_ = guide;
    bar->addSpacing(10);
    bar->addWidget(guide);

    layout->addWidget(header_frame_);
    // activated fires only when the user picks an entry, even the one already shown. So
    // setCurrentIndex in show_selection does not come back here, and picking the custom scope
    // again reopens its date dialog.
    connect(scope_combo_, &QComboBox::activated, this, guarded([this](int) { on_scope_change(); }));
    connect(guide, &QPushButton::clicked, this, guarded([this](bool) { open_user_guide(); }));
    // tabs_ is still empty here, so this sets only the header's label; create_tabs repeats the
    // call for the pages.
    update_scope_label();
}

void OmbrelAuditGUI::create_tabs() {
    notebook_ = new QTabWidget(centralWidget());
    auto* holder = new QVBoxLayout();
    holder->setContentsMargins(10, 10, 10, 10);
    holder->addWidget(notebook_);
    // The stretch of 1 gives the notebook all the height that the fixed 60 pixel header leaves.
    static_cast<QVBoxLayout*>(centralWidget()->layout())->addLayout(holder, 1);

    for (const TabSlot& slot : tab_slots()) {
        log_debug(slot.debug_message);
        // find_tab searches tabs_ at the time it is called. A builder that uses it straight away
        // gets null for its own page and for later ones; once all the tabs are built, each slot is
        // found.
        const TabContext context{.db_path = services_.db_path,
                                 .vault_path = services_.vault_path,
                                 .scope = scope_,
                                 .accounts = services_.accounts,
                                 .prompter = *services_.prompter,
                                 .runner = *services_.runner,
                                 .platform = services_.platform,
                                 .window = this,
                                 .logo_path = logo_path_,
                                 .find_tab = [this](TabId id) { return tab(id); },
                                 .tasks = *tasks_,
                                 .desktop = *desktop_};
        ConsoleTab* page = slot.builder(context);
        notebook_->addTab(page, slot.title);
        // Keeps the address of the registry's slot, not a copy, so the slots must outlive this
        // window.
        tabs_.push_back({&slot, page});
        // A screen reader names each table after its tab.
        for (ReviewTable* table : page->findChildren<ReviewTable*>())
            if (table->accessibleName().isEmpty())
                table->setAccessibleName(slot.title);
    }
    update_scope_label();
    // The pages, not the read-only selector, take the keyboard first, so keys
    // typed at start never change the scope.
    notebook_->tabBar()->setFocus();
}

QSize fitted_window_size(const QSize& wanted, const QSize& available) {
    // With no usable screen size the wanted size stands. Otherwise each side is limited by itself:
    // 1200 by 800 on a free area of 1920 by 700 gives 1200 by 700.
    if (!available.isValid() || available.isEmpty())
        return wanted;
    return wanted.boundedTo(available);
}

void OmbrelAuditGUI::set_up_keyboard() {
    // Header first (scope, guide), then the tabs, then the page.
    setTabOrder(scope_combo_, guide_button_);
    // Each call links one pair, so the second must start where the first ended to form a single
    // chain.
    setTabOrder(guide_button_, notebook_->tabBar());
    notebook_->setAccessibleName("Review pages");
    notebook_->tabBar()->setAccessibleName("Review tabs");
    // Ctrl+F: the shown page's search or find box.
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, guarded([this] {
                auto* page = qobject_cast<ConsoleTab*>(notebook_->currentWidget());
                // Does nothing when the current page has no search box. In a line edit the old
                // text is selected, so typing replaces it.
                if (QWidget* box = page ? page->search_box() : nullptr) {
                    box->setFocus(Qt::ShortcutFocusReason);
                    if (auto* line = qobject_cast<QLineEdit*>(box))
                        line->selectAll();
                }
            }));
}

ConsoleTab* OmbrelAuditGUI::tab(TabId id) const {
    for (const auto& t : tabs_)
        if (t.slot->id == id)
            return t.tab;
    return nullptr;
}

// Only tabs with a refresh rank take part, lowest rank first, whatever their order in the
// notebook. The sort is not stable, so tabs that depend on each other's order need different
// ranks.
void OmbrelAuditGUI::refresh_data() {
    log_debug("Refreshing all data views");
    // Pointers into tabs_ stay valid because only create_tabs adds to it.
    std::vector<const BuiltTab*> order;
    for (const auto& t : tabs_)
        if (t.slot->refresh_rank)
            order.push_back(&t);
    std::sort(order.begin(), order.end(),
              [](const BuiltTab* a, const BuiltTab* b) { return *a->slot->refresh_rank < *b->slot->refresh_rank; });
    for (const BuiltTab* t : order)
        t->tab->refresh();
}

QString OmbrelAuditGUI::dialog_icon_path() const {
    return q(services_.platform == Platform::Windows ? icon_path_ico_ : icon_path_png_);
}

// Works on a candidate scope and touches scope_ only after the auditor has passed every question.
// Both ways out before that call show_selection, because the selector already shows the rejected
// choice.
void OmbrelAuditGUI::on_scope_change() {
    const std::string name = scope_combo_->currentText().toStdString();
    log_debug("Scope changed to: " + name);
    // The scope as it will be; the present one stays in force until the
    // change is accepted.
    AuditScope next(scope_.clock());
    next.set_name(name);
    // Carries the last custom range along, so that switching to a named scope does not lose it; a
    // new range from the dialog replaces it below.
    if (scope_.custom())
        next.set_custom(*scope_.custom());
    if (name == SCOPE_CUSTOM) {
        SimpleCalendarDialog dialog(this, dialog_icon_path(), *services_.clock, *services_.prompter);
        const auto result = dialog.run();
        if (!result) {
            show_selection();  // cancelled: the scope and its review stay as they were
            return;
        }
        next.set_custom(*result);
    }
    const QueryWindow from = scope_.window();
    const QueryWindow to = next.window();
    // The window is compared as well as the name, since a new custom range keeps the same name.
    // Confirming the custom dialog with the same dates is therefore no change.
    const bool changed = next.name() != scope_.name() || from.from != to.from || from.to != to.to;
    // Only a real change of scope starts a new review; choosing the scope
    // already shown keeps the manual checks and notes.
    if (changed && !start_new_review()) {
        show_selection();
        return;
    }
    scope_.set_name(next.name());
    if (next.custom())
        scope_.set_custom(*next.custom());
    update_scope_label(name == SCOPE_CUSTOM);
    // Also runs when the same scope is picked again, so the auditor can ask for another log
    // rotation that way. Refusing it does not undo the scope, and the pages are refreshed in
    // either case.
    check_scope_for_today();
    refresh_data();
}

// Asks only when typed notes would be lost; a refusal returns before anything is cleared.
bool OmbrelAuditGUI::start_new_review() {
    auto* manual = dynamic_cast<ManualReviewTab*>(tab(TabId::ManualReview));
    if (manual != nullptr && manual->has_typed_notes() &&
        !services_.prompter->ask_yes_no(this, "Manual Review", NEW_REVIEW_QUESTION))
        return false;
    // The store goes first: if this throws, the pages have not yet been told to start over.
    ManualReviewRecord(services_.db_path).reset();
    for (const auto& t : tabs_)
        t.tab->start_new_review();
    return true;
}

void OmbrelAuditGUI::show_selection() {
    // findText gives -1 for an unknown name; max turns that into the first entry, so the selector
    // is not left blank.
    scope_combo_->setCurrentIndex(std::max(0, scope_combo_->findText(q(scope_.name()))));
    update_scope_label(scope_.name() == SCOPE_CUSTOM);
}

void OmbrelAuditGUI::check_scope_for_today() {
    if (!scope_.includes_today())
        return;
    const bool yes = services_.prompter->ask_yes_no(
        this, "Audit Scope",
        "Including 'Today' in the scope requires rotating (saving and clearing) the current system logs to ensure "
        "all events are captured.\n\nProceed?");
    if (!yes)
        return;
    // A failed request ends in an error box here and does not reach on_scope_change, which goes on
    // to refresh the pages.
    try {
        request_log_rotation(services_.db_path);
    } catch (const std::exception& e) {
        services_.prompter->show_error(this, "Error",
                                       QString("Failed to request log rotation.\n\nDetails: ") + e.what());
        return;
    }
    services_.prompter->show_info(this, "Processing",
                                  "Log rotation requested. Please wait a few moments for the logs to update.");
}

// The custom range is used only when the caller asks for it and one has been set; otherwise the
// dates come from the scope's name and the clock. Header and pages get the same text.
void OmbrelAuditGUI::update_scope_label(bool custom) {
    const DateRange range =
        custom && scope_.custom() ? *scope_.custom() : get_date_range(scope_.name(), *services_.clock);
    const QString text = q(format_date(range.start) + " to " + format_date(range.end));
    lbl_scope_dates_->setText(text);
    for (const auto& t : tabs_)
        t.tab->show_scope_dates(text);
}

void OmbrelAuditGUI::open_user_guide() {
    const std::string path = get_resource_path(USER_GUIDE);
    if (!file_exists(path)) {
        services_.prompter->show_error(this, "Error", "User Guide not found.");
        return;
    }
    // A missing guide gets an error box above, while a failure to open it is only logged.
    try {
        desktop_->open_file(path);
    } catch (const DesktopError& e) {
        log_error(std::string("Cannot open the user guide: ") + e.what());
    }
}

ConsoleStart start_console(ConsoleServices services) {
    log_debug("Initializing OmbrelAuditGUI");
    log_debug("Checking auditor group membership");
    // The gate comes before the window because constructing the window already resets the manual
    // checks; a denied user must not cause that.
    if (!check_auditor_group(services.accounts, *services.prompter)) {
        log_warning("Access denied: User not in auditors group");
        services.prompter->show_error(nullptr, "Access Denied", ACCESS_DENIED_TEXT);
        return {nullptr, 1};
    }
    // Taken before services is moved into the window. The catch below still needs the prompter,
    // and by then the moved-from services must not be relied on.
    Prompter& prompter = *services.prompter;
    try {
        auto window = std::make_unique<OmbrelAuditGUI>(std::move(services));
        window->show();
        return {std::move(window), 0};
    } catch (const StoreUnusable& e) {
        log_error(std::string("DB Error: ") + e.what());
        prompter.show_error(nullptr, "Database Error", database_error_text(QString::fromUtf8(e.what())));
        return {nullptr, 1};
    }
}

}  // namespace ombrel
