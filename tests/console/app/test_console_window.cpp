// The main window offscreen: start-up, header, notebook, scope changes, the
// date dialogs, the detail popup and the Users tab, over a real SQLite file,
// a fixed clock, fake account databases and a scripted prompter. The
// keyboard's way through the window (Tab order, Ctrl+F) and the names a
// screen reader hears.
#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <functional>

#include "app/ombrel_gui.h"
#include "console_fakes.h"
#include "core/slot_guard.h"
#include "ombrel_db.h"
#include "page_waits.h"
#include "platform/process.h"
#include "recording_runner.h"
#include "tabs/event_review_tab.h"
#include "tabs/storyline_tab.h"
#include "tabs/tab_registry.h"
#include "tabs/users_tab.h"
#include "test_support.h"
#include "theme_checks.h"
#include "time_format.h"
#include "widgets/date_dialogs.h"
#include "widgets/detail_popup.h"
#include "widgets/review_table.h"

using namespace ombrel;
using namespace ombrel::test;
namespace fs = std::filesystem;

namespace {

// A key without a row reads as <absent>, which keeps it apart from a key that holds an empty text:
// a reset leaves manual_check_notes empty, while a rotation that was not requested leaves no row
// at all.
std::string state(const std::string& db, const std::string& key) { return get_state(db, key).value_or("<absent>"); }

// Runs fn on the next turn of the event loop (while a nested dialog waits).
void soon(std::function<void()> fn) { QTimer::singleShot(0, qApp, std::move(fn)); }

// Returns the first visible top-level widget of type T, or null. Hidden windows are passed over,
// so a popup that was closed but not yet deleted is not found. With two open windows of one type
// the choice is not fixed, so close the first before opening the next.
template <typename T>
T* open_window_of_type() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t != nullptr && t->isVisible())
            return t;
    return nullptr;
}

Date ymd(int y, unsigned m, unsigned d) {
    return Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

}  // namespace

// init() replaces the folder, database, clock and fakes before each test, and windows hold
// pointers to these members. A window must therefore not outlive its test, which holds as long as
// tests keep windows in local variables.
class ConsoleWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDir> dir_;
    // Read by services() at each call, so a test can point it at another file first, as the
    // unusable-store test does.
    std::string db_;
    std::unique_ptr<FixedClock> clock_;
    ScriptedPrompter prompter_;
    ombrel::test::RecordingRunner runner_;
    RecordingLauncher launcher_;
    FakePosixAccounts accounts_;
    // Folders in which the window looks for its icons, logo and user guide; init() fills it with a
    // private copy.
    std::vector<std::string> resources_;

    // Bundles the fixture for one window. The prompter, clock, runner, launcher and accounts go in
    // by address, so a change that a test makes to accounts_ afterwards is seen at the next
    // reload. The Windows accounts belong to the caller and must outlive the window.
    ConsoleServices services(Platform platform = Platform::Linux, WindowsAccounts* windows = nullptr) {
        AccountSource src{platform, &accounts_, windows};
        return {db_, dir_->str("Vault"), platform, src, &prompter_, clock_.get(), &runner_, resources_, &launcher_};
    }

    // Waits for every page's load (read off the window thread) to arrive.
    static bool all_settled(const OmbrelAuditGUI& w) {
        for (const TabSlot& slot : tab_slots())
            if (!ombrel::test::settled(*w.tab(slot.id)))
                return false;
        return true;
    }

    // Builds the window directly instead of through start_console(), then waits for the first
    // loads. That wait matters to tests that compare accounts_.users_calls before and after an
    // action: a late first load would be counted as a reload.
    std::unique_ptr<OmbrelAuditGUI> window(Platform platform = Platform::Linux, WindowsAccounts* windows = nullptr) {
        auto w = std::make_unique<OmbrelAuditGUI>(services(platform, windows));
        // qFail() records the failure but does not leave the test. QFAIL cannot be used here, as
        // it contains a plain return and this function returns a value.
        if (!all_settled(*w))
            QTest::qFail("the pages' loads did not arrive", __FILE__, __LINE__);
        return w;
    }

    static UsersTab* users_tab(OmbrelAuditGUI& w) { return dynamic_cast<UsersTab*>(w.tab(TabId::Users)); }

    // Plays a user's choice. Qt emits activated for user input only, not for setCurrentIndex(), so
    // it is emitted by hand. This also lets a test choose the scope that is already selected,
    // where setCurrentIndex() changes nothing.
    static void choose_scope(OmbrelAuditGUI& w, const QString& name) {
        const int index = w.scope_combo()->findText(name);
        w.scope_combo()->setCurrentIndex(index);
        emit w.scope_combo()->activated(index);
    }

private slots:
    // QtTest calls this before each test function, and before each row of a data-driven one, so no
    // row sees the state left by another.
    void init() {
        dir_ = std::make_unique<TempDir>();
        db_ = dir_->str("ombrel_audit.db");
        init_db(db_);
        // The scope tests count from this day: the week began on Monday 2025-03-10, and the
        // previous one ran from 2025-03-03 to 2025-03-09.
        clock_ = std::make_unique<FixedClock>(from_local_fields(2025, 3, 12, 10, 0, 0));  // a Wednesday
        prompter_ = ScriptedPrompter();
        runner_.clear_calls();
        // Any command that a test has not scripted gets a default result.
        runner_.fallback(CommandResult{});
        launcher_ = RecordingLauncher();
        accounts_ = FakePosixAccounts();
        accounts_.user_env = "alice";
        // Tests address these by row: daemon is 1 and disappears from the interactive list, alice
        // is 2, and the name that looks like markup is 3.
        accounts_.user_list = {{"root", 0, 0, "", "/root", "/bin/bash"},
                               {"daemon", 1, 1, "", "/", "/usr/sbin/nologin"},
                               {"alice", 1000, 1000, "", "/home/alice", "/bin/bash"},
                               {"<img src=x>", 1001, 1000, "", "/", "/bin/sh"}};
        // auditors stays last, because the access test removes it with pop_back().
        accounts_.group_list = {{"root", 0, {}}, {"daemon", 1, {}}, {"alice", 1000, {}}, {"auditors", 1500, {"alice"}}};
        // The session holds 1500, the id of auditors, so the access gate lets alice in unless a
        // test takes it away.
        accounts_.group_ids = {1000, 1500};
        // A copy lets tests delete or overwrite images without touching the source folder.
        fs::copy(OMBREL_RESOURCE_SOURCE_DIR, dir_->path() / "res");
        resources_ = {dir_->str("res")};
    }
    // QtTest runs this after a failed test too. Closing what is left open keeps
    // open_window_of_type() from finding a popup of an earlier test.
    void cleanup() {
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
        QCoreApplication::processEvents();
    }

    void start_up_builds_the_window_and_resets_the_review() {
        // The stored values differ from the reset ones, so the checks below can tell a reset from
        // untouched rows.
        set_state(db_, "manual_check_tamper", "1");
        set_state(db_, "manual_check_visitor", "1");
        set_state(db_, "manual_check_notes", "old notes");
        ConsoleStart start = start_console(services());
        QVERIFY(start.window);
        QCOMPARE(start.exit_status, 0);
        OmbrelAuditGUI& w = *start.window;
        QVERIFY(prompter_.calls.empty());
        QCOMPARE(state(db_, "manual_check_tamper"), std::string("0"));
        QCOMPARE(state(db_, "manual_check_visitor"), std::string("0"));
        QCOMPARE(state(db_, "manual_check_notes"), std::string(""));
        QCOMPARE(state(db_, "force_rotation_request"), std::string("<absent>"));  // no question at start

        QCOMPARE(w.windowTitle(), QString("Ombrel Audit - Compliance Suite"));
        QVERIFY(w.windowState() & Qt::WindowMaximized);
        QVERIFY(!w.windowIcon().isNull());
        QVERIFY(!QApplication::windowIcon().isNull());  // the default of every later window

        // The minimum and maximum are checked beside the height, since only the three together
        // show that the header cannot be stretched or squeezed.
        QCOMPARE(w.header_frame()->height(), 60);
        QCOMPARE(w.header_frame()->minimumHeight(), 60);
        QCOMPARE(w.header_frame()->maximumHeight(), 60);
        QStringList header_texts;
        for (auto* label : w.header_frame()->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                header_texts << label->text();
        QVERIFY(header_texts.contains("Ombrel Audit"));
        QVERIFY(header_texts.contains("Audit Scope:"));
        QVERIFY(!w.scope_combo()->isEditable());
        QStringList scopes;
        for (int i = 0; i < w.scope_combo()->count(); ++i)
            scopes << w.scope_combo()->itemText(i);
        QCOMPARE(scopes, (QStringList{"Previous Week", "Present Week", "Current Month", "Previous Month", "Custom"}));
        QCOMPARE(w.scope_combo()->currentText(), QString("Previous Week"));
        // The scope at start is the last full week, Monday to Sunday, before Wednesday 2025-03-12.
        QCOMPARE(w.lbl_scope_dates()->text(), QString("2025-03-03 to 2025-03-09"));
        // A widget takes on its style when it is polished, which otherwise waits until it is first
        // shown; this window has not been shown by the test.
        w.lbl_scope_dates()->ensurePolished();
        QVERIFY(w.lbl_scope_dates()->font().italic());

        QStringList titles;
        for (int i = 0; i < w.notebook()->count(); ++i)
            titles << w.notebook()->tabText(i);
        // The order matters as well as the names: a TabId is used as the index of its page in the
        // notebook.
        QCOMPARE(titles,
                 (QStringList{"Storyline", "Printing", "External Media", "Users", "System Changes", "Manual Review",
                              "System Validation", "Event Review", "Log Archive", "Generate Audit Report"}));
        // Every page is its tab, and the Users tab is filled.
        for (const TabSlot& slot : tab_slots())
            QCOMPARE(w.notebook()->widget(static_cast<int>(slot.id)), w.page(slot.id));
        QVERIFY(all_settled(w));
        QVERIFY(w.tab(TabId::Storyline) != nullptr);
        QVERIFY(users_tab(w) != nullptr);
        // One row for each account that init() sets up, system accounts included, as the
        // interactive filter is off at first.
        QCOMPARE(users_tab(w)->users_tree()->rows().rowCount(), 4);

        // The logo: 200 pixels high, reduced by 5.
        QVERIFY(!w.logo_img().isNull());
        QCOMPARE(w.logo_img().height(), 200);
        QVERIFY(w.logo_label() != nullptr);
        // 200 / 5 = 40, which fits into the header's 60 pixels.
        QCOMPARE(w.logo_label()->pixmap().height(), 40);
    }

    void the_window_is_never_larger_than_the_screen() {
        struct Case {
            QSize available, expected;
        };
        // Width and height are limited separately: for 1100x900 the width drops to 1100 while the
        // height stays at the wanted 800. An empty size sets no limit, so the window does not
        // shrink to nothing.
        for (const Case& c : std::vector<Case>{{{1920, 1040}, {1200, 800}},
                                               {{960, 510}, {960, 510}},  // 1920x1080 at scale 2, less a panel
                                               {{1100, 900}, {1100, 800}},
                                               {{0, 0}, {1200, 800}}})  // no screen known
            QCOMPARE(fitted_window_size({1200, 800}, c.available), c.expected);
    }

    void the_keyboard_reaches_the_header_tabs_and_each_pages_search() {
        ConsoleStart start = start_console(services());
        OmbrelAuditGUI& w = *start.window;
        w.show();
        w.activateWindow();
        // hasFocus() is true only inside the active window, so the focus checks mean nothing
        // before the activation has arrived.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTabBar* tabs = w.notebook()->tabBar();
        QTRY_VERIFY(tabs->hasFocus());  // keys typed at start never change the scope

        // The header in order, then the tabs.
        w.scope_combo()->setFocus(Qt::TabFocusReason);
        QVERIFY(w.scope_combo()->hasFocus());
        QTest::keyClick(w.scope_combo(), Qt::Key_Tab);
        QVERIFY(w.guide_button()->hasFocus());
        QTest::keyClick(w.guide_button(), Qt::Key_Tab);
        QVERIFY(tabs->hasFocus());
        // Backtab is the key Qt reports for Shift+Tab; it has to retrace the same chain.
        QTest::keyClick(tabs, Qt::Key_Backtab);
        QVERIFY(w.guide_button()->hasFocus());

        // Ctrl+F: the find box of the Storyline, the search of Event Review.
        QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
        auto* story = static_cast<StorylineTab*>(w.tab(TabId::Storyline));
        QVERIFY(story->find_entry()->hasFocus());
        w.notebook()->setCurrentWidget(w.tab(TabId::EventReview));
        QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(static_cast<EventReviewTab*>(w.tab(TabId::EventReview))->search_entry()->hasFocus());
        w.notebook()->setCurrentWidget(w.tab(TabId::Users));  // no search box: the focus stays
        // The focus is put on a known widget first; a shortcut that moved it on a page without a
        // search box would show in the last check.
        tabs->setFocus();
        QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(tabs->hasFocus());
    }

    void every_control_has_an_accessible_name() {
        ConsoleStart start = start_console(services());
        OmbrelAuditGUI& w = *start.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Tables, editors and fields are taken as the first child of their type on the page, so a
        // second one placed before them would be checked in their stead.
        const std::vector<std::pair<QWidget*, QString>> names = {
            {w.scope_combo(), "Audit Scope"},
            {w.notebook()->tabBar(), "Review tabs"},
            {w.tab(TabId::Printing)->findChild<ReviewTable*>(), "Printing"},
            {w.tab(TabId::Media)->findChild<ReviewTable*>(), "External Media"},
            {w.tab(TabId::Users)->findChild<ReviewTable*>(), "Users"},
            {w.tab(TabId::EventReview)->findChild<ReviewTable*>(), "Event Review"},
            {w.tab(TabId::Archive)->findChild<ReviewTable*>(), "Log Archive"},
            {w.tab(TabId::ManualReview)->findChild<QPlainTextEdit*>(), "Auditor Notes (Manual Review)"},
            {w.tab(TabId::Report)->findChild<QPlainTextEdit*>(), "Report Notes"},
            {w.tab(TabId::Report)->findChild<QLineEdit*>(), "Auditor Name"},
        };
        for (const auto& [widget, name] : names) {
            // A control that is gone fails here instead of crashing on the next line.
            QVERIFY(widget != nullptr);
            QCOMPARE(widget->accessibleName(), name);
        }
        // A selector reads as its choice; its description says what it chooses.
        QAccessibleInterface* scope = QAccessible::queryAccessibleInterface(w.scope_combo());
        QCOMPARE(scope->text(QAccessible::Name), QString("Previous Week"));
        QVERIFY(scope->text(QAccessible::Description).startsWith("Audit Scope"));
        // Beyond the table: whatever the keyboard can reach says what it is.
        QStringList unnamed;
        // Only the current page's widgets are visible, so each tab has to be brought to the front
        // before its controls can be examined.
        for (int t = 0; t < w.notebook()->count(); ++t) {
            w.notebook()->setCurrentIndex(t);
            QCoreApplication::processEvents();
            for (QWidget* widget : w.findChildren<QWidget*>()) {
                // Widgets that Tab cannot reach, and those on hidden pages, are left out.
                if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isVisible())
                    continue;
                QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
                // No accessibility interface at all counts the same as an empty name: in both
                // cases a screen reader has nothing to say.
                if (iface == nullptr || iface->text(QAccessible::Name).trimmed().isEmpty())
                    unnamed << QString("%1 on %2").arg(widget->metaObject()->className(), w.notebook()->tabText(t));
            }
        }
        // Several widgets of one class on one tab give the same text and are reported once.
        unnamed.removeDuplicates();
        if (!unnamed.isEmpty())
            qWarning() << unnamed;
        QCOMPARE(unnamed, QStringList{});
    }

    // Run by ctest with a 1920x1080 offscreen screen at QT_SCALE_FACTOR=2 and
    // at a font DPI of 168: the window fits the screen, no control is
    // squeezed below the size its text needs, no heading is cut.
    void the_window_fits_the_screen_and_nothing_is_cut() {
        // The variable marks the runs that ctest starts with a scaled screen; at normal size the
        // test is skipped, not passed.
        if (qEnvironmentVariableIsEmpty("OMBREL_SCALING_CHECK"))
            QSKIP("run under a scaled screen only (ctest's scaling runs)");
        // A failed and a warning result are stored before the start, so the pages are measured
        // with findings in the database.
        update_health_check(db_, "System Integrity: Audit Service", "FAIL", "auditd is not running");
        update_health_check(db_, "Audit Policy: Logon/Logoff", "WARNING", "not audited");
        ConsoleStart start = start_console(services());
        OmbrelAuditGUI& w = *start.window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY(all_settled(w));
        const QRect screen = w.screen()->availableGeometry();
        qInfo() << "screen" << screen << "scale" << w.devicePixelRatio() << "window" << w.frameGeometry() << "needs"
                << w.minimumSizeHint();
        // The smallest size the window accepts has to fit, otherwise the layout would push it
        // beyond the screen whatever size was asked for.
        QVERIFY(w.minimumSizeHint().width() <= screen.width());
        QVERIFY(w.minimumSizeHint().height() <= screen.height());
        QVERIFY(screen.contains(w.geometry()));
        QStringList cut;
        for (int t = 0; t < w.notebook()->count(); ++t) {
            w.notebook()->setCurrentIndex(t);
            QCoreApplication::processEvents();
            const QString tab = w.notebook()->tabText(t);
            for (ReviewTable* table : w.notebook()->widget(t)->findChildren<ReviewTable*>()) {
                QHeaderView* header = table->horizontalHeader();
                // A column narrower than its heading's size hint would cut the heading.
                for (int c = 0; c + 1 < header->count(); ++c)  // the last one stretches
                    if (table->columnWidth(c) < header->sectionSizeHint(c))
                        cut << QString("%1: heading %2")
                                   .arg(tab, table->model()->headerData(c, Qt::Horizontal).toString());
            }
            for (QWidget* widget : w.findChildren<QWidget*>()) {
                // Only widgets whose text can be cut are measured: buttons, combo boxes and labels
                // that do not wrap. A wrapping label may be narrower than its text, as it grows in
                // height instead.
                if (!widget->isVisible() ||
                    !(qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
                      (qobject_cast<QLabel*>(widget) && !static_cast<QLabel*>(widget)->wordWrap())))
                    continue;
                // The tab bar's scroll arrows are drawn by the bar, not cut text:
                // where the ten titles do not fit the width, they scroll, each whole.
                if (qobject_cast<QTabBar*>(widget->parentWidget()))
                    continue;
                // A layout under pressure can leave a widget smaller than its minimum size hint,
                // and that is when text gets cut. The entry records both sizes, so a failure can
                // be traced to its control.
                if (widget->width() < widget->minimumSizeHint().width() ||
                    widget->height() < widget->minimumSizeHint().height())
                    cut << QString("%1: %2 \"%3\" %4x%5 < %6x%7")
                               .arg(tab, widget->metaObject()->className(), widget->property("text").toString())
                               .arg(widget->width())
                               .arg(widget->height())
                               .arg(widget->minimumSizeHint().width())
                               .arg(widget->minimumSizeHint().height());
            }
        }
        cut.removeDuplicates();
        // The whole list is printed first, because QCOMPARE on two lists reports only where they
        // begin to differ.
        if (!cut.isEmpty())
            qWarning() << cut;
        QCOMPARE(cut, QStringList{});
    }

    void missing_logo_falls_back_to_the_icon_and_missing_files_leave_them_out() {
        fs::remove(dir_->path() / "res" / "ombrelapplogo.png");
        fs::remove(dir_->path() / "res" / "ombrelauditicon.ico");  // the optional Windows icon
        auto w = window();
        QCOMPARE(w->logo_img().height(), 256);  // the icon, 256 high, shown reduced by 6
        // 256 / 6 is 42.67, so a height of 43 shows that the reduction does not cut the fraction
        // off.
        QCOMPARE(w->logo_label()->pixmap().height(), 43);
        QVERIFY(QString::fromStdString(w->icon_path_png()).endsWith("res/ombrelauditicon.png"));
        QCOMPARE(QString::fromStdString(w->icon_path_ico()), QString("ombrelauditicon.ico"));  // not found: bare name

        fs::remove(dir_->path() / "res" / "ombrelauditicon.png");
        // With both icons gone, an image that exists but cannot be decoded is treated like a
        // missing one: the window still opens, without a logo.
        test::write_file(dir_->path() / "res" / "ombrelapplogo.png", "not an image");
        auto bare = window();
        QVERIFY(bare->logo_img().isNull());
        QVERIFY(bare->logo_label() == nullptr);
    }

    void access_gate_denials_end_with_a_failure_status() {
        // This is the inactive-member case: the database lists alice, but the session lacks 1500.
        // The gate first shows its warning, then the start adds its own error and ends.
        accounts_.group_ids = {1000};  // alice is listed but the group is not active
        ConsoleStart start = start_console(services());
        QVERIFY(!start.window);
        QCOMPARE(start.exit_status, 1);
        QCOMPARE(prompter_.titles(), (QStringList{"Permission Issue", "Access Denied"}));
        QCOMPARE(prompter_.calls[1].kind, QString("error"));
        QCOMPARE(
            prompter_.calls[1].text,
            QString("Permission Denied.\n\nYou must be a member of the 'auditors' group to access this application."));
        // The review reset comes after the gate, so a user who is turned away leaves the stored
        // review as it was.
        QCOMPARE(state(db_, "manual_check_tamper"), std::string("<absent>"));  // nothing written

        prompter_.calls.clear();
        // auditors is the last entry. Without it the gate refuses silently, and only the start's
        // own error is left.
        accounts_.group_list.pop_back();  // no auditors group: nobody, and no warning
        QCOMPARE(start_console(services()).exit_status, 1);
        QCOMPARE(prompter_.titles(), (QStringList{"Access Denied"}));
    }

    void unusable_store_at_start_shows_the_database_error() {
        // SQLite creates a missing file but not missing folders, so opening fails for any user,
        // whatever their rights.
        db_ = dir_->str("missing/folder/ombrel_audit.db");
        ConsoleStart start = start_console(services());
        QVERIFY(!start.window);
        QCOMPARE(start.exit_status, 1);
        QCOMPARE(prompter_.titles(), (QStringList{"Database Error"}));
        const QString text = prompter_.calls[0].text;
        // The beginning and the end of the message are checked apart, which leaves the wording
        // between them open.
        QVERIFY(text.startsWith("Unable to access the database.\n\nError: unable to open database file\n\n"));
        QVERIFY(
            text.endsWith("Possible causes:\n1. You are not a member of the 'auditors' group.\n"
                          "2. You need to log out and log back in to apply group membership.\n"
                          "3. The service has not set permissions correctly (try restarting the service)."));

        // A database file without its tables is unusable too.
        prompter_.calls.clear();
        db_ = dir_->str("empty.db");
        // SQLite takes an empty file as a valid empty database, so opening works and the first
        // query fails instead. The start has to catch that as well.
        test::write_file(db_, "");
        QCOMPARE(start_console(services()).exit_status, 1);
        QVERIFY(prompter_.calls.at(0).text.contains("Error: no such table: service_state"));
    }

    // Each row gives the scope, the answer prepared for the question, and what must follow: the
    // label, whether the question came, the stored rotation request and whether the review was
    // cleared.
    void scope_change_starts_a_new_review_and_asks_only_when_today_is_in_scope_data() {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("cleared");
        // The present week ends today, 2025-03-12, and not on Sunday, so today is always part of
        // it and the question must come.
        QTest::newRow("present week, yes")
            << "Present Week" << true << "2025-03-10 to 2025-03-12" << true << "true" << true;
        // Answering no leaves out only the rotation request; the scope still changes and the old
        // review is cleared.
        QTest::newRow("present week, no")
            << "Present Week" << false << "2025-03-10 to 2025-03-12" << true << "<absent>" << true;
        QTest::newRow("current month, yes")
            << "Current Month" << true << "2025-03-01 to 2025-03-12" << true << "true" << true;
        // The prepared yes goes unused: the range ends in February, so nothing is asked and no
        // request is written.
        QTest::newRow("previous month") << "Previous Month" << true << "2025-02-01 to 2025-02-28" << false << "<absent>"
                                        << true;
        // The scope already selected: the review goes on, the tabs still reload.
        QTest::newRow("previous week again")
            << "Previous Week" << true << "2025-03-03 to 2025-03-09" << false << "<absent>" << false;
    }
    void scope_change_starts_a_new_review_and_asks_only_when_today_is_in_scope() {
        QFETCH(QString, scope);
        QFETCH(bool, answer);
        QFETCH(QString, label);
        QFETCH(bool, asked);
        QFETCH(QString, request);
        QFETCH(bool, cleared);
        auto w = window();
        // Written after the window is built, so a cleared value can only come from the scope
        // change.
        set_state(db_, "manual_check_tamper", "1");
        set_state(db_, "manual_check_notes", "typed");
        // The fake counts enumerations of the user list, which serves as a sign that the Users tab
        // has reloaded.
        const int before = accounts_.users_calls;
        prompter_.answers = {answer};
        choose_scope(*w, scope);
        QCOMPARE(w->lbl_scope_dates()->text(), label);
        QCOMPARE(QString::fromStdString(w->scope().name()), scope);
        QCOMPARE(state(db_, "manual_check_tamper"), std::string(cleared ? "0" : "1"));
        QCOMPARE(state(db_, "manual_check_notes"), std::string(cleared ? "" : "typed"));
        QCOMPARE(QString::fromStdString(state(db_, "force_rotation_request")), request);
        // The titles are compared as a whole list, so an extra box fails the test just as a
        // missing one does.
        QStringList expected;
        if (asked)
            expected << "Audit Scope";
        if (asked && answer)
            expected << "Processing";
        QCOMPARE(prompter_.titles(), expected);
        if (asked) {
            QCOMPARE(prompter_.calls[0].kind, QString("yes_no"));
            QCOMPARE(prompter_.calls[0].text,
                     QString("Including 'Today' in the scope requires rotating (saving and clearing) the current "
                             "system logs to ensure all events are captured.\n\nProceed?"));
        }
        if (asked && answer)
            QCOMPARE(prompter_.calls[1].text,
                     QString("Log rotation requested. Please wait a few moments for the logs to update."));
        // The reload runs off the window thread, so its count may rise only after choose_scope()
        // has returned.
        QTRY_VERIFY(accounts_.users_calls > before);  // the Users tab reloaded
    }

    void a_failed_rotation_request_shows_the_error_and_still_reloads() {
        auto w = window();
        Connection c(db_);
        // The trigger refuses just this one key. The review reset writes other keys to the same
        // table and still works, so the failure hits the rotation request alone.
        c.exec(
            "CREATE TRIGGER refuse BEFORE INSERT ON service_state WHEN NEW.key = 'force_rotation_request' "
            "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
        prompter_.answers = {true};
        const int before = accounts_.users_calls;
        choose_scope(*w, "Present Week");
        // The error takes the place of the "Processing" message; the two must not appear together.
        QCOMPARE(prompter_.titles(), (QStringList{"Audit Scope", "Error"}));
        QCOMPARE(prompter_.calls[1].text, QString("Failed to request log rotation.\n\nDetails: disk says no"));
        QTRY_VERIFY(accounts_.users_calls > before);
    }

    void a_failed_review_reset_ends_the_change_and_the_window_stays() {
        auto w = window();
        Connection c(db_);
        // With the table gone, the review reset fails, and the steps after it must not run.
        c.exec("DROP TABLE service_state");
        const int before = accounts_.users_calls;
        choose_scope(*w, "Previous Month");  // the guard reports the error on standard error
        // The combo box had already moved when the slot ran, and it is not moved back here, unlike
        // after a cancelled range dialog.
        QCOMPARE(w->scope_combo()->currentText(), QString("Previous Month"));
        QCOMPARE(w->lbl_scope_dates()->text(), QString("2025-03-03 to 2025-03-09"));  // labels keep the old scope
        // Waiting first gives a wrongly started reload time to be counted; without it the next
        // check could pass too early.
        QVERIFY(all_settled(*w));
        QCOMPARE(accounts_.users_calls, before);
        QVERIFY(prompter_.calls.empty());
    }

    void cancelling_the_range_dialog_keeps_the_scope_and_its_review() {
        auto w = window();
        choose_scope(*w, "Present Week");  // answered no
        QTRY_VERIFY(all_settled(*w));      // its reloads are done before they are counted
        prompter_.calls.clear();
        // Set after the scope change, which clears the review, so the mark survives only if
        // cancelling does not clear it again.
        set_state(db_, "manual_check_visitor", "1");
        const int before = accounts_.users_calls;
        bool saw_dialog = false;
        // Queued before the choice, because choose_scope() comes back only after the dialog has
        // closed; the steps run inside the dialog's own event loop. A failing QVERIFY leaves just
        // this lambda, so the flag is checked outside to prove that it ran this far.
        soon([&] {
            auto* d = open_window_of_type<SimpleCalendarDialog>();
            QVERIFY(d != nullptr);
            saw_dialog = true;
            QVERIFY(!d->isModal());
            QVERIFY(QApplication::activeModalWidget() == nullptr);  // the main window stays usable
            QCOMPARE(d->windowTitle(), QString("Select Date Range"));
            // Without an earlier custom range, both ends start as today by the fixed clock.
            QCOMPARE(d->start_entry()->text(), QString("2025-03-12"));
            QCOMPARE(d->end_entry()->text(), QString("2025-03-12"));
            d->cancel_button()->click();
        });
        choose_scope(*w, "Custom");
        QVERIFY(saw_dialog);
        // The selector goes back to the scope in force, whose review goes on.
        QCOMPARE(w->scope_combo()->currentText(), QString("Present Week"));
        QCOMPARE(QString::fromStdString(w->scope().name()), QString("Present Week"));
        QCOMPARE(w->lbl_scope_dates()->text(), QString("2025-03-10 to 2025-03-12"));
        QVERIFY(all_settled(*w));
        QCOMPARE(accounts_.users_calls, before);  // nothing reloaded
        QVERIFY(prompter_.calls.empty());         // no question
        QCOMPARE(state(db_, "manual_check_visitor"), std::string("1"));
    }

    void accepting_a_custom_range_asks_only_when_it_includes_today_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("asked");
        // The unpadded start also shows that the label is written in the full form: 2025-3-1
        // becomes 2025-03-01.
        QTest::newRow("ends before today") << "2025-3-1"
                                           << "2025-03-11" << false;
        QTest::newRow("one day, today") << "2025-03-12"
                                        << "2025-03-12" << true;
        QTest::newRow("ends after today") << "2025-03-12"
                                          << "2025-04-30" << true;
        // The end lies after today here too, but the range does not contain today, so comparing
        // the end alone would ask wrongly.
        QTest::newRow("starts after today") << "2025-03-13"
                                            << "2025-04-30" << false;
    }
    void accepting_a_custom_range_asks_only_when_it_includes_today() {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(bool, asked);
        auto w = window();
        const int before = accounts_.users_calls;
        soon([&] {
            auto* d = open_window_of_type<SimpleCalendarDialog>();
            QVERIFY(d != nullptr);
            d->start_entry()->setText(start);
            d->end_entry()->setText(end);
            d->ok_button()->click();
        });
        choose_scope(*w, "Custom");
        QCOMPARE(w->scope_combo()->currentText(), QString("Custom"));
        // The expected label is built from the parsed dates, not from the typed text, which may be
        // in the short form.
        const auto s = parse_entry_date(start.toStdString());
        const auto e = parse_entry_date(end.toStdString());
        QCOMPARE(w->lbl_scope_dates()->text(), QString::fromStdString(format_date(*s) + " to " + format_date(*e)));
        // The end runs to the last second of its day; at midnight the whole last day would fall
        // out of the scope.
        QCOMPARE(QString::fromStdString(format_datetime(w->scope().range().end)),
                 QString::fromStdString(format_date(*e) + " 23:59:59"));
        // Only the question is looked for, as nothing else is prepared: with no answer scripted,
        // the rotation is declined.
        QCOMPARE(prompter_.titles().contains("Audit Scope"), asked);
        QTRY_VERIFY(accounts_.users_calls > before);
    }

    void range_dialog_checks_its_entries_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("error");  // empty: accepted
        QTest::newRow("short forms") << "2025-3-5"
                                     << "2025-3-5"
                                     << "";
        QTest::newRow("no such day") << "2025-02-30"
                                     << "2025-03-05"
                                     << "Invalid Date";
        QTest::newRow("day first") << "2025-03-01"
                                   << "05/03/2025"
                                   << "Invalid Date";
        // The entry is not trimmed: a leading blank makes the date invalid.
        QTest::newRow("leading blank") << " 2025-03-01"
                                       << "2025-03-05"
                                       << "Invalid Date";
        // Both dates are valid by themselves, so only the check of their order can refuse them.
        QTest::newRow("start after end") << "2025-03-06"
                                         << "2025-03-05"
                                         << "Invalid Range";
    }
    void range_dialog_checks_its_entries() {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, error);
        // Declared before the dialog and so destroyed after it. The other way round, the parent
        // would delete a child that lives on the stack.
        QWidget parent;
        SimpleCalendarDialog d(&parent, {}, *clock_, prompter_);
        d.show();
        d.start_entry()->setText(start);
        d.end_entry()->setText(end);
        d.ok_button()->click();
        if (error.isEmpty()) {
            QVERIFY(prompter_.calls.empty());
            QVERIFY(d.result().has_value());
            // The same day at both ends is a valid range and covers that whole day.
            QCOMPARE(QString::fromStdString(format_datetime(d.result()->start)), QString("2025-03-05 00:00:00"));
            QCOMPARE(QString::fromStdString(format_datetime(d.result()->end)), QString("2025-03-05 23:59:59"));
            QVERIFY(!d.isVisible());
        } else {
            QCOMPARE(prompter_.titles(), QStringList{error});
            QCOMPARE(prompter_.calls[0].text, error == "Invalid Date"
                                                  ? QString("Please use YYYY-MM-DD format.")
                                                  : QString("Start date cannot be after end date."));
            QVERIFY(!d.result().has_value());
            QVERIFY(d.isVisible());  // stays open with the entries as typed
            QCOMPARE(d.start_entry()->text(), start);
        }
    }

    void picking_a_day_fills_the_entry() {
        QWidget parent;
        SimpleCalendarDialog d(&parent, {}, *clock_, prompter_);
        d.show();
        d.end_entry()->setText("2024-12-24");
        // pick_end() opens a modal picker and waits for it, so the click has to be queued before
        // the call.
        soon([&] {
            auto* picker = qobject_cast<CalendarPicker*>(QApplication::activeModalWidget());
            QVERIFY(picker != nullptr);  // the picker takes the grab
            // The picker opens at the month of the date in the entry, not at the clock's March
            // 2025.
            QCOMPARE(picker->month_label_text(), QString("December 2024"));
            picker->day_button(20)->click();
        });
        d.pick_end();
        QCOMPARE(d.end_entry()->text(), QString("2024-12-20"));

        d.start_entry()->setText("not a date");
        soon([&] {
            auto* picker = qobject_cast<CalendarPicker*>(QApplication::activeModalWidget());
            QVERIFY(picker != nullptr);
            // Text that is not a date falls back to the clock's day, and the picker still opens.
            QCOMPARE(picker->month_label_text(), QString("March 2025"));  // today's month
            picker->reject();                                             // closed by its frame: nothing changes
        });
        d.pick_start();
        QCOMPARE(d.start_entry()->text(), QString("not a date"));
    }

    void calendar_picker_months_and_grid() {
        std::optional<Date> chosen;
        // The start on the 31st matters: February has no such day, so stepping by month cannot
        // simply keep the day number.
        CalendarPicker p(
            nullptr, [&](Date d) { chosen = d; }, ymd(2025, 1, 31), {}, *clock_);
        QCOMPARE(p.windowTitle(), QString("Select Date"));
        QVERIFY(p.isModal());
        QCOMPARE(p.month_label_text(), QString("January 2025"));
        p.next_month();
        // Going forward lands on the first day of the next month, so 2025-01-31 becomes
        // 2025-02-01.
        QVERIFY(p.shown_date() == ymd(2025, 2, 1));
        QCOMPARE(p.month_label_text(), QString("February 2025"));
        QVERIFY(p.day_button(28) != nullptr);
        QVERIFY(p.day_button(29) == nullptr);
        p.prev_month();
        p.prev_month();
        // Going back lands on the last day of the month before: 2025-02-01 gives 2025-01-31, and
        // that gives 2024-12-31, across the year's end.
        QVERIFY(p.shown_date() == ymd(2024, 12, 31));
        QCOMPARE(p.month_label_text(), QString("December 2024"));
        p.next_month();
        p.next_month();
        p.next_month();  // March 2025: the 1st is a Saturday
        QCOMPARE(p.month_label_text(), QString("March 2025"));
        // Cells are row and column from 0, with Monday as column 0, so Saturday the 1st is column
        // 5. Day 31 lies 30 places on: 5 + 30 = 35, which is row 5, column 0.
        QCOMPARE(*p.day_cell(1), std::make_pair(0, 5));
        QCOMPARE(*p.day_cell(3), std::make_pair(1, 0));  // Monday starts a row
        QCOMPARE(*p.day_cell(31), std::make_pair(5, 0));
        // The colours come from the theme, so it has to be applied before the buttons' painted
        // pixels are read.
        apply_console_theme();
        QCOMPARE(painted_at(p.day_button(12)), QColor(COLOR_ACCENT));  // today
        QCOMPARE(painted_at(p.day_button(11)), QColor(COLOR_PANEL));
        p.show();
        // Choosing a day does two things: it hands the full date to the callback and closes the
        // picker.
        p.select_date(5);
        QVERIFY(chosen.has_value());
        QVERIFY(*chosen == ymd(2025, 3, 5));
        QVERIFY(!p.isVisible());
    }

    void detail_popup_layout() {
        QWidget parent;
        // 2000 lines make 10000 characters, far more than the 400 pixel high window can show at
        // once.
        const QString long_text = QString("line\n").repeated(2000);
        DetailPopup* plain = show_detail_popup(&parent, "User Details", {}, long_text);
        QCOMPARE(plain->windowTitle(), QString("User Details"));
        QCOMPARE(plain->size(), QSize(600, 400));
        QVERIFY(plain->isWindow());
        QVERIFY(!plain->isModal());
        QVERIFY(plain->header_panel() != nullptr);
        // The header panel is there even with no rows to put into it; it is just empty.
        QVERIFY(plain->header_panel()->findChildren<QLabel*>().isEmpty());  // no rows
        // No actions were passed, so there is no button row; the story popup below gets one
        // because it has them.
        QVERIFY(plain->button_row() == nullptr);
        QVERIFY(plain->body()->isReadOnly());
        QCOMPARE(plain->body()->toPlainText(), long_text);  // whole, not cut
        QVERIFY(plain->findChildren<QPushButton*>().isEmpty());

        int hidden = 0, unhidden = 0;
        // A QPointer turns null when its widget is deleted, which lets the last check see that the
        // popup is gone without touching freed memory.
        QPointer<DetailPopup> story = show_detail_popup(
            &parent, "Event Details", {{"Timestamp", "2025-03-10 08:00:00"}, {"Event ID", "<b>4624</b>"}}, "details",
            StoryItemActions{[&] { ++hidden; }, [&] { ++unhidden; }});
        QVERIFY(plain->isVisible());  // several popups at once
        const auto labels = story->header_panel()->findChildren<QLabel*>();
        // Two rows with a name and a value label each, in order: index 0 is the first name and
        // index 3 the second value.
        QCOMPARE(labels.size(), 4);
        QCOMPARE(labels[0]->text(), QString("Timestamp:"));
        QCOMPARE(labels[3]->text(), QString("<b>4624</b>"));
        // Plain text has to be set on the label, because a QLabel's default format would show this
        // value as bold 4624.
        QCOMPARE(labels[3]->textFormat(), Qt::PlainText);
        QVERIFY(story->button_row() != nullptr);
        QPushButton* hide = nullptr;
        for (auto* b : story->findChildren<QPushButton*>())
            if (b->text() == "Hide Similar Events")
                hide = b;
        QVERIFY(hide != nullptr);
        hide->click();
        QCOMPARE(hidden, 1);
        QCOMPARE(unhidden, 0);
        // Clicking an action closes the popup, but its deletion waits for the event loop, hence
        // the retry.
        QTRY_VERIFY(story.isNull());  // closed and deleted
    }

    void users_tab_on_linux() {
        auto w = window();
        UsersTab* tab = users_tab(*w);
        ReviewTableModel& rows = tab->users_tree()->rows();
        QStringList headings;
        for (int c = 0; c < rows.columnCount(); ++c)
            headings << rows.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        QCOMPARE(headings,
                 (QStringList{"Username", "Status", "Groups", "Last Logon", "Pwd Never Expires", "Interactive"}));
        QCOMPARE(tab->users_tree()->columnWidth(0), 150);
        QCOMPARE(tab->users_tree()->columnWidth(2), 300);
        QCOMPARE(rows.rowCount(), 4);
        QCOMPARE(rows.cell(3, 0), QString("<img src=x>"));  // markup stays text
        QCOMPARE(rows.data(rows.index(3, 0), Qt::DisplayRole).toString(), QString("<img src=x>"));
        QVERIFY(!rows.data(rows.index(3, 0), Qt::ToolTipRole).isValid());  // no tooltip could read it as markup
        QCOMPARE(rows.cell(2, 2), QString("alice, auditors"));
        QVERIFY(!rows.data(rows.index(2, 0), Qt::ForegroundRole).isValid());  // no tags on Linux

        tab->interactive_only()->setChecked(true);  // re-enumerates
        QVERIFY(settled(*tab));
        // daemon drops out because of its uid and shell, which moves alice from row 2 to row 1.
        QCOMPARE(rows.rowCount(), 3);
        QCOMPARE(rows.cell(1, 0), QString("alice"));
        tab->interactive_only()->setChecked(false);
        QVERIFY(settled(*tab));
        QCOMPARE(rows.rowCount(), 4);

        // A heading click sorts ascending, the next reverses; a refresh restores enumeration order.
        QHeaderView* header = tab->users_tree()->horizontalHeader();
        // The signal is emitted directly, as a click on the heading would do. In ascending order
        // "<" comes before the letters.
        emit header->sectionClicked(0);
        QCOMPARE(rows.cell(0, 0), QString("<img src=x>"));
        QCOMPARE(rows.cell(1, 0), QString("alice"));
        emit header->sectionClicked(0);
        QCOMPARE(rows.cell(0, 0), QString("root"));
        tab->refresh_button()->click();
        QVERIFY(settled(*tab));
        QCOMPARE(rows.cell(0, 0), QString("root"));
        QCOMPARE(rows.cell(1, 0), QString("daemon"));

        // The handler takes the row as shown in the table; after the refresh alice is at 2 again.
        tab->on_user_double_click(2);
        auto* popup = open_window_of_type<DetailPopup>();
        QVERIFY(popup != nullptr);
        QCOMPARE(popup->windowTitle(), QString("User Details"));
        QVERIFY(popup->button_row() == nullptr);
        QCOMPARE(popup->body()->toPlainText(),
                 QString("Username: alice\nStatus: Active\nGroups: alice, auditors\nLast Logon: Unknown\n"
                         "Password Never Expires: Unknown\nInteractive: Yes"));
        popup->close();

        // Long group lists are cut in the table and whole in the popup.
        std::vector<std::string> many;
        for (int i = 0; i < 30; ++i) {
            const std::string g = "group" + std::to_string(i);
            // Thirty more groups for alice make the list far longer than the cell's limit.
            accounts_.group_list.push_back({g, static_cast<std::uint32_t>(2000 + i), {"alice"}});
        }
        tab->refresh_users_list();
        QVERIFY(settled(*tab));
        // 100 characters of the list plus the three dots.
        QCOMPARE(rows.cell(2, 2).size(), 103);
        QVERIFY(rows.cell(2, 2).endsWith("..."));
        tab->on_user_double_click(2);
        popup = open_window_of_type<DetailPopup>();
        // The last group is followed directly by the next field, so the popup's list was not cut
        // at the end.
        QVERIFY(popup->body()->toPlainText().contains("group29\nLast Logon"));
        popup->close();

        // A failure keeps the rows before it and adds the error row; its popup is built from the cells.
        accounts_.user_list.insert(accounts_.user_list.begin() + 1, {"orphan", 1003, 4242, "", "/", "/bin/bash"});
        tab->refresh_users_list();
        QVERIFY(settled(*tab));
        QCOMPARE(rows.rowCount(), 2);
        QCOMPARE(rows.cell(1, 0), QString("Error"));
        QVERIFY(rows.cell(1, 1).contains("4242"));
        tab->on_user_double_click(1);
        popup = open_window_of_type<DetailPopup>();
        QVERIFY(popup->body()->toPlainText().startsWith("Username: Error\nStatus: no group with id 4242"));
        // The error row fills only its first cells, so the popup shows the remaining labels with
        // nothing after them.
        QVERIFY(popup->body()->toPlainText().endsWith("\nLast Logon: \nPassword Never Expires: \nInteractive: "));
    }

    void users_tab_on_windows_colours_its_rows() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        FakeWindowsAccounts win;
        win.me = "alice";
        // The first two accounts carry two flags each, so their colours also show which flag wins:
        // disabled over locked, locked over a password that does not expire.
        win.user_list = {{"Administrator", UF_ACCOUNTDISABLE | UF_LOCKOUT, 0},
                         {"alice", UF_LOCKOUT | UF_DONT_EXPIRE_PASSWD, 1741600000},
                         {"bob", UF_DONT_EXPIRE_PASSWD, 0},
                         {"carol", 0, 0}};
        // Each user has an entry, if only an empty one, so that no group lookup fails here.
        win.groups_of = {{"Administrator", {"Administrators"}}, {"alice", {"Auditors"}}, {"bob", {}}, {"carol", {}}};
        auto w = window(Platform::Windows, &win);
        ReviewTableModel& rows = users_tab(*w)->users_tree()->rows();
        QCOMPARE(rows.rowCount(), 4);
        // Reads the text colour of a row's first cell. A row without a tag has no such value,
        // which the last check of this test asks for directly.
        auto colour = [&](int r) { return rows.data(rows.index(r, 0), Qt::ForegroundRole).value<QColor>(); };
        QCOMPARE(rows.cell(0, 1), QString("Disabled"));
        QCOMPARE(colour(0), QColor("#9e9e9e"));  // greyed, 4.5:1 or more on the rows
        QCOMPARE(rows.cell(1, 1), QString("Locked"));
        QCOMPARE(rows.cell(1, 4), QString("Yes"));
        QCOMPARE(colour(1), QColor("#ff5f5f"));
        // 1741600000 is 09:46:40 in UTC, the zone set at the top; the seconds are dropped.
        QCOMPARE(rows.cell(1, 3), QString("2025-03-10 09:46"));
        QCOMPARE(colour(2), QColor("#ff9800"));
        QCOMPARE(rows.cell(2, 3), QString("Never"));
        // carol has no flags and so no tag: the model returns nothing, and the view uses its
        // normal text colour.
        QVERIFY(!rows.data(rows.index(3, 0), Qt::ForegroundRole).isValid());
    }

    void table_rows_keep_their_popup_text_through_sorts() {
        ReviewTable table({{"Name", 100}, {"Size", 0}});
        // The popup text belongs to the row and not to its position. The third row has none, as an
        // error row would.
        table.set_rows({{{"b", "10"}, {}, QString("text of b")},
                        {{"a", "9"}, {}, QString("text of a")},
                        {{"Error", "100"}, {}, std::nullopt}});
        ReviewTableModel& rows = table.rows();
        // The tester listens to the model's signals from here on and reports a broken sort or
        // reset as a test failure.
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto text_of = [&](int r) { return rows.full_text(r).value_or("<none>"); };
        // Compared as text, the order would be 10, 100, 9; the expected 9 in front shows that
        // numbers are compared by value.
        emit table.horizontalHeader()->sectionClicked(1);  // numeric: 9, 10, 100
        QCOMPARE(rows.cell(0, 0), QString("a"));
        QCOMPARE(text_of(0), QString("text of a"));
        QCOMPARE(text_of(2), QString("<none>"));
        emit table.horizontalHeader()->sectionClicked(0);  // another column starts ascending
        QCOMPARE(rows.cell(0, 0), QString("a"));
        // The order is a, b, Error, so letter case is ignored; by character code the capital E
        // would come first.
        QCOMPARE(rows.cell(2, 0), QString("Error"));
        // Each column remembers its own direction. Size was sorted ascending by its first click,
        // so this second one reverses it, although Name was sorted in between.
        emit table.horizontalHeader()->sectionClicked(1);  // the first column's direction was kept: now descending
        QCOMPARE(rows.cell(0, 1), QString("100"));
        QCOMPARE(text_of(1), QString("text of b"));
        int activated = -1;
        table.on_row_activated([&](int r) { activated = r; });
        table.show();
        table.selectRow(1);
        // Mouse events for an item view go to its viewport, and visualRect() gives the cell's
        // place in the viewport's coordinates. The table has to be shown and laid out first.
        QTest::mouseDClick(table.viewport(), Qt::LeftButton, {}, table.visualRect(rows.index(1, 0)).center());
        QCOMPARE(activated, 1);
        activated = -1;
        QTest::mouseDClick(table.viewport(), Qt::RightButton, {}, table.visualRect(rows.index(1, 0)).center());
        QCOMPARE(activated, -1);  // only the first button opens a popup
        // An empty list is a valid content and clears the rows that were there.
        table.set_rows({});
        QCOMPARE(rows.rowCount(), 0);
    }

    void refresh_data_reloads_the_built_tabs_in_order() {
        QStringList refreshed;
        // Tabs without a rank, Manual Review and Generate Audit Report, are not reloaded. The rank
        // is put in front of the title so that a plain text sort gives the reload order, which
        // works while the ranks have one digit.
        for (const TabSlot& s : tab_slots())
            if (s.refresh_rank)
                refreshed << QString::number(*s.refresh_rank) + ":" + s.title;
        refreshed.sort();
        QCOMPARE(refreshed, (QStringList{"1:Event Review", "2:Printing", "3:External Media", "4:Users",
                                         "5:System Changes", "6:Log Archive", "7:Storyline", "8:System Validation"}));
        auto w = window();
        const int before = accounts_.users_calls;
        w->refresh_data();
        QVERIFY(all_settled(*w));
        // Exactly one more enumeration: a refresh must not load the Users tab twice.
        QCOMPARE(accounts_.users_calls, before + 1);
    }

    void user_guide() {
        auto w = window();
        // The copied resource folder holds no guide at this point, so the window has to report it
        // and start nothing.
        w->open_user_guide();
        QCOMPARE(prompter_.titles(), QStringList{"Error"});
        QCOMPARE(prompter_.calls[0].text, QString("User Guide not found."));
        QVERIFY(launcher_.started.empty());
        test::write_file(dir_->path() / "res" / "Ombrel_Audit_User_Guide.pdf", "%PDF-1.4\n");
        // The same window finds the file that was written a moment ago, so the search is made at
        // each call and its earlier failure is not remembered.
        w->open_user_guide();
        const auto calls = launcher_.started;
        QCOMPARE(calls.size(), size_t(1));
        QCOMPARE(QString::fromStdString(calls[0][0]), QString("xdg-open"));
        QVERIFY(QString::fromStdString(calls[0][1]).endsWith("res/Ombrel_Audit_User_Guide.pdf"));
    }

    void the_real_prompter_shows_texts_as_plain_text() {
        QtPrompter real;
        QString seen_text;
        Qt::TextFormat seen_format = Qt::AutoText;
        // ask_yes_no() waits inside its message box, so the lambda has to be queued first. It
        // copies the text and format out, because the box is gone by the time they are compared.
        soon([&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            seen_text = box->text();
            seen_format = box->textFormat();
            box->button(QMessageBox::Yes)->click();
        });
        QVERIFY(real.ask_yes_no(nullptr, "Audit Scope", "<b>user</b>"));
        QCOMPARE(seen_text, QString("<b>user</b>"));
        // With Qt's automatic format, the tags in the text would be taken as markup and vanish
        // from the message.
        QCOMPARE(seen_format, Qt::PlainText);
    }

    void the_guard_keeps_a_throwing_slot_inside() {
        QPushButton button;
        int ran = 0;
        // Qt does not support exceptions that pass through its signal delivery. The wrapper has to
        // stop them before they reach click().
        QObject::connect(&button, &QPushButton::clicked, &button, guarded([&](bool) {
            ++ran;
            throw DbError(5, "database is locked");
        }));
        button.click();
        button.click();
        // The second click counts too: an exception in the first run does not break the
        // connection.
        QCOMPARE(ran, 2);
        // The return value tells the caller whether the function ran through: false after an
        // exception, true otherwise.
        QVERIFY(!run_guarded([] { throw std::runtime_error("x"); }));
        QVERIFY(run_guarded([] {}));
    }
};

// The generated main() creates the QApplication that the widgets and the timer in soon() depend
// on.
QTEST_MAIN(ConsoleWindowTest)
#include "test_console_window.moc"
