// The compliance tabs offscreen over a real SQLite file and a real vault
// folder: the System Changes panes and the baseline request, the validation
// cards and the fix request with its waiting state, the manual record and
// its saves, the archive rows and the integrity column, and each tab's
// error state when it cannot load while the window is built.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QtTest>

#include <filesystem>

#include "app/ombrel_gui.h"
#include "baseline_compare.h"
#include "console_fakes.h"
#include "evidence_seal.h"
#include "models/task_runner.h"
#include "ombrel_db.h"
#include "page_waits.h"
#include "recording_runner.h"
#include "seal_record.h"
#include "sha256.h"
#include "tabs/log_archive_tab.h"
#include "tabs/manual_review_tab.h"
#include "tabs/system_changes_tab.h"
#include "tabs/system_validation_tab.h"
#include "test_support.h"
#include "theme_checks.h"
#include "time_format.h"

using namespace ombrel;
using namespace ombrel::test;
namespace fs = std::filesystem;

namespace {

// A checkpoint receiver that drops what it is sent, so the seal made in the archive test leaves
// its trace only in the test's own folder.
struct NoAnchor final : CheckpointAnchor {
    void send(const std::string&) override {}
};

// The marker separates a key that was not written from one stored as empty text. Both outcomes are
// checked for the notes: a cancelled save leaves "<absent>", a cleared record leaves "".
std::string state(const std::string& db, const std::string& key) { return get_state(db, key).value_or("<absent>"); }

// Whether nothing between the widget and the frame was hidden (widgets that
// are leaving are hidden at once; new ones show at the next turn of the loop).
bool kept(QWidget* w, QWidget* frame) {
    // The walk stops below the frame, so the frame's own visibility does not count. A fresh child
    // that was not shown yet also reports isHidden(), so the explicit show/hide attribute is
    // needed to tell it from a widget hidden on purpose.
    for (; w != nullptr && w != frame; w = w->parentWidget())
        if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide))
            return false;
    // A widget that is not under the frame also ends here, after the parents run out, so callers
    // pass only widgets found inside the frame.
    return true;
}

// The cards on the validation tab, top to bottom.
QList<QFrame*> cards_of(SystemValidationTab& tab) {
    QList<QFrame*> out;
    QLayout* layout = tab.valid_scroll_frame()->layout();
    // Goes by layout position, which is what makes the result run top to bottom. Spacers and
    // nested layouts have no widget and are skipped.
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* item = layout->itemAt(i)->widget();
        if (item == nullptr || !kept(item, tab.valid_scroll_frame()))
            continue;
        // findChild looks below the item and not at the item itself, so the card has to sit inside
        // a wrapping widget. Items without a card, such as a placeholder label, add nothing.
        if (auto* card = item->findChild<QFrame*>("CheckCard"))
            out << card;
    }
    return out;
}

QString card_text(QFrame* card, const char* name) {
    auto* label = card->findChild<QLabel*>(name);
    return label ? label->text() : QString("<none>");
}

// Collects labels at any depth below the frame. Tests compare the whole list, so an unexpected
// extra label fails them as well.
QStringList visible_labels(QWidget* frame) {
    QStringList out;
    for (QLabel* l : frame->findChildren<QLabel*>())
        if (kept(l, frame))
            out << l->text();
    return out;
}

// The colour of the text at the start of a pane's line.
QColor line_colour(QPlainTextEdit* pane, int line) {
    QTextCursor c(pane->document()->findBlockByNumber(line));
    // charFormat() reports the character just before the cursor, so after one step to the right it
    // describes the first character of the line.
    c.movePosition(QTextCursor::Right);
    return c.charFormat().foreground().color();
}

}  // namespace

// One object serves all the tests, so init() has to renew what a test may change. Tests that look
// at one tab go through build(); tests of the whole window go through services(). Both reach the
// same store, scripted prompter and recording fakes.
class ComplianceTabsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDir> dir_;
    std::string db_;
    fs::path vault_;
    std::unique_ptr<FixedClock> clock_;
    // Built on *clock_ and declared after it, so it is destroyed before the clock it was given.
    std::unique_ptr<AuditScope> scope_;
    ScriptedPrompter prompter_;
    RecordingRunner runner_;
    FakePosixAccounts accounts_;
    std::unique_ptr<QWidget> page_;
    TaskRunner tasks_;
    RecordingLauncher launcher_;
    // Takes launcher_ in its initialiser, so launcher_ must stay declared above it.
    DesktopService desktop_{launcher_, Platform::Linux};

    // Dereferences scope_, so it can be called only after init(). The lookup of other tabs answers
    // null because a tab built here stands alone, without a window.
    TabContext context() {
        return TabContext{.db_path = db_,
                          .vault_path = vault_.string(),
                          .scope = *scope_,
                          .accounts = AccountSource{Platform::Linux, &accounts_, nullptr},
                          .prompter = prompter_,
                          .runner = runner_,
                          .platform = Platform::Linux,
                          .window = nullptr,
                          .logo_path = {},
                          .find_tab = [](TabId) { return nullptr; },
                          .tasks = tasks_,
                          .desktop = desktop_};
    }

    template <typename Tab>
    std::unique_ptr<Tab> build() {
        // Replacing page_ destroys the previous page. A test that builds twice must let its first
        // tab go before the second call, as the seal test does with an inner block.
        page_ = std::make_unique<QWidget>();
        page_->resize(1100, 700);
        auto tab = std::make_unique<Tab>(page_.get(), context());
        page_->show();
        // Tests check the tab's content straight after build(), so the first load has to be over
        // when it returns.
        expect_settled(*tab);
        return tab;
    }

    // Hands out pointers to members of the fixture, so a window made from it must not outlive the
    // test. It keeps the address of accounts_, and changes made to the accounts after this call
    // are therefore still seen.
    ConsoleServices services() {
        return {db_,        vault_.string(), Platform::Linux, AccountSource{Platform::Linux, &accounts_, nullptr},
                &prompter_, clock_.get(),    &runner_,        {},
                &launcher_};
    }

    // Writes a check result the way the collector would. The fix test calls it twice with one name
    // to turn a check from FAIL to PASS.
    void health(const std::string& name, const std::string& status, const std::string& details) {
        update_health_check(db_, name, status, details);
    }

    // A file saved into the vault with its hash row, as the collector does.
    void archive(const std::string& name, const std::string& content) {
        // The file must be written first, because the hash in the row is computed from the file on
        // disk. The row's name is "Vault: " plus the file name, which is how the row and the file
        // are paired.
        write_file(vault_ / name, content);
        update_health_check(db_, "Vault: " + name, "ARCHIVED", "Hash: " + sha256_file_hex((vault_ / name).string()));
    }

    // Finds a row by its file name in column 0 and gives -1 when there is none. Look the row up
    // again after a refresh or a sort, since positions may change.
    static int row_of(ReviewTableModel& rows, const QString& name) {
        for (int r = 0; r < rows.rowCount(); ++r)
            if (rows.cell(r, 0) == name)
                return r;
        return -1;
    }

private slots:
    void init() {
        // A new folder for each test, so no database, vault file or seal carries over from the one
        // before.
        dir_ = std::make_unique<TempDir>();
        db_ = dir_->str("data/ombrel_audit.db");
        init_db(db_);
        vault_ = dir_->path() / "data" / "Vault";
        fs::create_directories(vault_);
        // 12 March 2025 is a Wednesday, so "Previous Week" runs from Monday 2025-03-03 to Sunday
        // 2025-03-09. The window test relies on these dates, and the seal test on the time
        // 10:00:00.
        clock_ = std::make_unique<FixedClock>(from_local_fields(2025, 3, 12, 10, 0, 0));
        scope_ = std::make_unique<AuditScope>(*clock_);
        // The fakes are members and live through all the tests. Without this reset, recorded
        // calls, unused answers or a refusing launcher would leak into the next test.
        prompter_ = ScriptedPrompter();
        launcher_ = RecordingLauncher();
        runner_.clear_calls();
        runner_.fallback(CommandResult{});
        accounts_ = FakePosixAccounts();
        // An ordinary user without an auditors group is enough for a single tab. The test that
        // goes through start_console() replaces the groups.
        accounts_.user_list = {{"alice", 1000, 1000, "", "/home/alice", "/bin/bash"}};
        accounts_.group_list = {{"alice", 1000, {}}};
    }
    void cleanup() {
        // Qt Test calls this after the test function has returned, so the test's local tab pointer
        // is already gone when its page is destroyed.
        page_.reset();
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
        // Lets events that are already queued run now, rather than in the middle of the next test.
        QCoreApplication::processEvents();
    }

    // ---- System Changes ----

    void changes_panes_show_the_stored_differences() {
        // "Disk: ssd" is second in the baseline and first in the snapshot, yet must not be
        // reported: the comparison goes by content, not by position. That leaves one entry missing
        // and one new.
        set_state(db_, "hardware_baseline", to_json_list({"USB: stick", "Disk: ssd"}));
        set_state(db_, "current_hardware_snapshot", to_json_list({"Disk: ssd", "USB: <b>new</b>"}));
        set_state(db_, "policy_baseline", to_json_list({"-w /etc/passwd"}));
        set_state(db_, "current_policy_snapshot", to_json_list({"-w /etc/passwd"}));
        auto tab = build<SystemChangesTab>();
        // The tags must come back as typed. Had the pane read the entry as HTML, the plain text
        // would hold "new" without them.
        QCOMPARE(tab->hw_text()->toPlainText(), QString("MISSING:\n- USB: stick\nNEW:\n+ USB: <b>new</b>\n"));
        QCOMPARE(line_colour(tab->hw_text(), 0), QColor("#ff5f5f"));
        QCOMPARE(line_colour(tab->hw_text(), 2), QColor("#ff9800"));
        QVERIFY(line_colour(tab->hw_text(), 1) != QColor("#ff5f5f"));  // entry lines keep the pane's colour
        QCOMPARE(tab->pol_text()->toPlainText(), QString("Audit policy matches baseline."));
        QVERIFY(!tab->hw_text()->isReadOnly());  // writable, and whatever is typed goes at the next refresh

        tab->hw_text()->appendPlainText("typed by the auditor");
        // The snapshot now equals the baseline, so the pane shows the message, an empty line and
        // then the list itself. The typed line must be gone.
        set_state(db_, "current_hardware_snapshot", to_json_list({"USB: stick", "Disk: ssd"}));
        tab->refresh_button()->click();
        // The button only starts the reload, so the pane may be read once the tab has settled.
        QVERIFY(settled(*tab));
        QCOMPARE(tab->hw_text()->toPlainText(), QString("Hardware matches baseline.\n\nUSB: stick\nDisk: ssd"));
    }

    void changes_before_the_first_run_of_the_checks() {
        // init_db() leaves the baseline and snapshot keys unset, so both panes show their text for
        // a missing baseline.
        auto tab = build<SystemChangesTab>();
        QCOMPARE(tab->hw_text()->toPlainText(), QString("No baseline found."));
        QCOMPARE(tab->pol_text()->toPlainText(), QString("No policy baseline found."));
    }

    void baseline_request_asks_first_data() {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("boxes");
        // Answering no ends after the question, so one box is expected and the key stays absent.
        // Answering yes writes "true" and opens a second box.
        QTest::newRow("no") << false << "<absent>" << QStringList{"Update Baseline"};
        QTest::newRow("yes") << true << "true" << QStringList{"Update Baseline", "Request Sent"};
    }
    void baseline_request_asks_first() {
        QFETCH(bool, answer);
        QFETCH(QString, stored);
        QFETCH(QStringList, boxes);
        auto tab = build<SystemChangesTab>();
        prompter_.answers = {answer};
        // The click returns after the boxes were answered and the key was written, so the checks
        // below need no waiting.
        tab->update_button()->click();
        QCOMPARE(QString::fromStdString(state(db_, "update_baseline_request")), stored);
        QCOMPARE(prompter_.titles(), boxes);
        QCOMPARE(prompter_.calls[0].text, QString("Set CURRENT system state as new trusted baseline?"));
        // The second call exists only after a yes; reading it after a no would go past the end of
        // the list.
        if (answer)
            QCOMPARE(prompter_.calls[1].text, QString("Baseline update requested."));
    }

    // ---- System Validation ----

    void validation_cards_in_name_order_with_colours_and_fix_buttons() {
        // The rows are stored out of name order on purpose: Storage, Audit Policy, Hardware. The
        // cards must come out as Audit Policy, Hardware, Storage, and the "Vault:" row must not
        // become a card.
        health("Storage: Vault Capacity", "PASS", "Healthy. 40GB free space available.");
        health("Audit Policy: Logon/Logoff", "WARNING", "Logon/Logoff auditing may not be fully enabled.");
        // 151 characters is one more than the card shows in full, the shortest text that is cut.
        health("Hardware: Peripheral Baseline", "FAIL", std::string(151, 'd'));
        health("Vault: 20250314_101500_audit.log", "ARCHIVED", "Hash: ab");
        auto tab = build<SystemValidationTab>();
        const auto cards = cards_of(*tab);
        // A failed QCOMPARE leaves the test function, so this also guards the three indexed reads
        // below.
        QCOMPARE(cards.size(), 3);
        QCOMPARE(card_text(cards[0], "CheckName"), QString("Audit Policy: Logon/Logoff"));
        QCOMPARE(card_text(cards[1], "CheckName"), QString("Hardware: Peripheral Baseline"));
        QCOMPARE(card_text(cards[2], "CheckName"), QString("Storage: Vault Capacity"));
        QCOMPARE(card_text(cards[0], "CheckStatus"), QString("Status: WARNING"));
        // The next checks read colours as they are painted, so the theme has to be in force first.
        apply_console_theme();
        QCOMPARE(painted_at(cards[0]->findChild<QFrame*>("Stripe")), QColor("#ff9800"));
        QCOMPARE(painted_at(cards[1]->findChild<QFrame*>("Stripe")), QColor("#f44336"));
        QCOMPARE(painted_at(cards[2]->findChild<QFrame*>("Stripe")), QColor("#4caf50"));
        QCOMPARE(text_colour(cards[1]->findChild<QLabel*>("CheckStatus")), QColor(theme::STATUS_FAIL_TEXT));
        QVERIFY(cards[0]->findChild<QPushButton*>("FixNow") != nullptr);
        QVERIFY(cards[1]->findChild<QPushButton*>("FixNow") != nullptr);
        // A passing check gets no button at all, not a disabled one.
        QVERIFY(cards[2]->findChild<QPushButton*>("FixNow") == nullptr);
        // A screen reader hears which check each button fixes.
        QCOMPARE(cards[0]->findChild<QPushButton*>("FixNow")->accessibleName(),
                 QString("Fix Now: Audit Policy: Logon/Logoff"));
        QCOMPARE(cards[1]->findChild<QPushButton*>("FixNow")->accessibleName(),
                 QString("Fix Now: Hardware: Peripheral Baseline"));
        QCOMPARE(card_text(cards[1], "CheckDetails"), QString(150, 'd') + "..." + "... (See report for full details)");
        // 150 letters, three dots from the cut and the 33 characters of the closing note make 186.
        QCOMPARE(card_text(cards[1], "CheckDetails").size(), 186);
    }

    void validation_without_check_rows_shows_the_placeholder() {
        // An archived file is stored in the same table as the checks. With nothing but such a row,
        // the tab must behave as if there were no checks.
        health("Vault: a.log", "ARCHIVED", "Hash: 1");
        auto tab = build<SystemValidationTab>();
        QVERIFY(cards_of(*tab).isEmpty());
        QCOMPARE(visible_labels(tab->valid_scroll_frame()), QStringList{"No health check data available yet."});
    }

    void fix_now_answered_no_writes_nothing() {
        health("Storage: Database Size", "WARNING", "Could not determine DB size: x");
        auto tab = build<SystemValidationTab>();
        // The answer is put in place before the click, because the box asks for it during the
        // click.
        prompter_.answers = {false};
        cards_of(*tab)[0]->findChild<QPushButton*>("FixNow")->click();
        QCOMPARE(state(db_, "fix_request"), std::string("<absent>"));
        QCOMPARE(prompter_.titles(), QStringList{"Confirm Fix"});
        QCOMPARE(prompter_.calls[0].text, QString("Attempt to automatically fix 'Storage: Database Size'?\n\n"
                                                  "Note: This may require a system reboot or service restart."));
        // Without a request there is nothing to wait for, so the tab must not begin reading again
        // by itself.
        QVERIFY(!tab->rechecking());
    }

    // The request waits on its card, the other buttons are disabled, and the
    // tab reads again by itself until the collector took it and the card passes.
    void fix_request_waits_for_the_collector_and_the_card_passes() {
        health("Storage: Database Size", "WARNING", "Could not determine DB size: x");
        health("System Integrity: Time Sync", "FAIL", "Time sync service is NOT running.");
        auto tab = build<SystemValidationTab>();
        // Shortens the repeated reading so the test sees several rounds quickly. It is set before
        // the click that starts them.
        tab->set_recheck_interval(std::chrono::milliseconds(50));
        prompter_.answers = {true};
        // Cards are in name order, so "Storage: Database Size" is card 0 and "System Integrity:
        // Time Sync" is card 1.
        cards_of(*tab)[1]->findChild<QPushButton*>("FixNow")->click();
        QVERIFY(settled(*tab));
        QCOMPARE(state(db_, "fix_request"), std::string("System Integrity: Time Sync"));
        QCOMPARE(prompter_.titles(), (QStringList{"Confirm Fix", "Request Sent"}));
        QCOMPARE(prompter_.calls[1].text, QString("Fix request sent to the collector service.\n"
                                                  "Please wait a moment and click 'Refresh Checks'."));
        // The cards are fetched again after each load, because a reload can replace them and the
        // earlier pointers would then be stale.
        auto cards = cards_of(*tab);
        QCOMPARE(card_text(cards[1], "FixPending"), QString::fromUtf8("Fix requested — waiting for the collector…"));
        // On the card that waits, the text takes the place of the button. The other card keeps its
        // button, but disabled.
        QVERIFY(cards[1]->findChild<QPushButton*>("FixNow") == nullptr);
        QVERIFY(!cards[0]->findChild<QPushButton*>("FixNow")->isEnabled());
        QVERIFY(tab->rechecking());

        // Still waiting after a few reads.
        QTest::qWait(200);
        // 200 ms leaves room for about four reads at 50 ms. The waiting text must survive them,
        // since the key still holds the request.
        cards = cards_of(*tab);
        QCOMPARE(card_text(cards[1], "FixPending"), QString::fromUtf8("Fix requested — waiting for the collector…"));

        // The collector takes the request, resets the key and runs the checks.
        set_state(db_, "fix_request", "false");
        health("System Integrity: Time Sync", "PASS", "Chrony is running.");
        // A read may fall between the two writes above and find the request gone but the check
        // still failing, so the status is polled. cards_of() is evaluated anew on each try and so
        // looks at the current cards.
        QTRY_COMPARE(card_text(cards_of(*tab)[1], "CheckStatus"), QString("Status: PASS"));
        cards = cards_of(*tab);
        QCOMPARE(card_text(cards[1], "FixPending"), QString("<none>"));
        // The first check still stands at WARNING, so it keeps its button, and with no request
        // waiting the button can be used again.
        QVERIFY(cards[0]->findChild<QPushButton*>("FixNow")->isEnabled());
        QTRY_VERIFY(!tab->rechecking());
    }

    void a_request_left_pending_shows_at_the_first_load() {
        health("Storage: Database Size", "WARNING", "x");
        // The request is in the store before the tab exists, so the waiting state has to come from
        // the stored key and not from a click in this tab.
        set_state(db_, "fix_request", "Storage: Database Size");
        auto tab = build<SystemValidationTab>();
        QCOMPARE(card_text(cards_of(*tab)[0], "FixPending"),
                 QString::fromUtf8("Fix requested — waiting for the collector…"));
        QVERIFY(tab->rechecking());

        // A waiting name that no card shows still holds back every other request.
        health("Storage: Vault Capacity", "FAIL", "Critical: Low disk space.");
        // The name differs from the card's in case only. Names are matched exactly, so no card
        // shows the waiting text, but the request still disables both buttons.
        set_state(db_, "fix_request", "storage: database size");
        tab->refresh_button()->click();
        QVERIFY(settled(*tab));
        for (QFrame* card : cards_of(*tab)) {
            QCOMPARE(card_text(card, "FixPending"), QString("<none>"));
            // Both checks are short of PASS, so both cards have a button to look at.
            QVERIFY(!card->findChild<QPushButton*>("FixNow")->isEnabled());
        }
    }

    // ---- Manual Review ----

    void manual_review_loads_only_exact_ones() {
        // Only the exact text "1" counts as ticked. "true" is read as not ticked, although other
        // keys in the same store use that word.
        set_state(db_, "manual_check_tamper", "true");
        set_state(db_, "manual_check_visitor", "1");
        set_state(db_, "manual_check_notes", "kept notes");
        auto tab = build<ManualReviewTab>();
        QVERIFY(!tab->var_tamper()->isChecked());
        QVERIFY(tab->var_visitor()->isChecked());
        QCOMPARE(tab->manual_notes()->toPlainText(), QString("kept notes"));
        QCOMPARE(tab->manual_notes()->accessibleName(), QString("Auditor Notes (Manual Review)"));
        QCOMPARE(tab->var_tamper()->text(), QString(TAMPER_CHECK_TEXT));
        QVERIFY(!tab->save_waiting());  // loading is not a change
    }

    void ticking_box_two_alone_stores_both_keys() {
        auto tab = build<ManualReviewTab>();
        // A tick is stored during the click, unlike the notes, which wait for the save delay. The
        // box that was not touched is written too, as "0".
        tab->var_visitor()->click();
        QCOMPARE(state(db_, "manual_check_tamper"), std::string("0"));
        QCOMPARE(state(db_, "manual_check_visitor"), std::string("1"));
    }

    void notes_reach_the_store_without_key_events_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        // The notes are stored with the blanks at both ends removed, so text made only of blanks
        // is stored as an empty string and not left out.
        QTest::newRow("paste") << "  pasted with the mouse \n"
                               << "pasted with the mouse";
        QTest::newRow("only blanks") << " \n\t \n"
                                     << "";
    }
    void notes_reach_the_store_without_key_events() {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        // With an earlier value in the store, the "only blanks" row has to replace "before" with
        // "". Without it, a save that did not run would be harder to tell from one that did.
        set_state(db_, "manual_check_notes", "before");
        auto tab = build<ManualReviewTab>();
        tab->manual_notes()->clear();
        tab->set_save_delay(std::chrono::milliseconds(20));
        tab->manual_notes()->insertPlainText(text);  // as a paste, a drop or an input method does
        // Checked before the event loop runs again, so the delayed save cannot have happened yet.
        QVERIFY(tab->save_waiting());
        QTRY_COMPARE(QString::fromStdString(state(db_, "manual_check_notes")), stored);
        QVERIFY(!tab->save_waiting());
    }

    void the_report_flushes_notes_not_saved_yet() {
        auto tab = build<ManualReviewTab>();
        // With an hour's delay the timer cannot fire during the test, so whatever reaches the
        // store was put there by flush_notes().
        tab->set_save_delay(std::chrono::hours(1));
        QTest::keyClicks(tab->manual_notes(), "seals checked");
        QCOMPARE(state(db_, "manual_check_notes"), std::string("<absent>"));
        QVERIFY(tab->flush_notes());
        QCOMPARE(state(db_, "manual_check_notes"), std::string("seals checked"));
        QVERIFY(!tab->save_waiting());
    }

    void a_failed_save_is_shown_and_retried() {
        auto tab = build<ManualReviewTab>();
        tab->set_save_delay(std::chrono::milliseconds(10));
        {
            // The trigger is part of the database file and stays in force after this connection
            // closes, so it also stops the writes made by the tab.
            Connection c(db_);
            // It refuses inserts of the notes key alone; other keys can still be written. The
            // message given to RAISE is the one that must appear in the tab.
            c.exec(
                "CREATE TRIGGER refuse BEFORE INSERT ON service_state WHEN NEW.key = 'manual_check_notes' "
                "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
        }
        tab->manual_notes()->insertPlainText("important");
        // isVisibleTo() asks whether the label would show if the page were shown, so the answer
        // does not depend on the state of the window itself.
        QTRY_VERIFY(tab->save_status()->isVisibleTo(page_.get()));
        QVERIFY(tab->save_status()->text().contains("disk says no"));
        QVERIFY(tab->save_status()->text().startsWith("Not saved"));
        QCOMPARE(state(db_, "manual_check_notes"), std::string("<absent>"));
        // A failed save stays pending. That is what lets a later flush store the text without any
        // new typing.
        QVERIFY(tab->save_waiting());
        // While the trigger is there a flush fails too and says so by returning false, so a caller
        // can tell that the stored notes are out of date.
        QVERIFY(!tab->flush_notes());
        Connection(db_).exec("DROP TRIGGER refuse");
        QVERIFY(tab->flush_notes());
        QCOMPARE(state(db_, "manual_check_notes"), std::string("important"));
        // The first save that succeeds also takes the error line away.
        QVERIFY(!tab->save_status()->isVisibleTo(page_.get()));
    }

    void a_new_review_drops_a_waiting_save() {
        auto tab = build<ManualReviewTab>();
        // The delay is shorter than the 100 ms wait below, so a save that was not cancelled would
        // run within the test and be noticed.
        tab->set_save_delay(std::chrono::milliseconds(30));
        // This is stored at once and is not taken back by start_new_review(), which resets what
        // the tab shows and drops the waiting save.
        tab->var_tamper()->click();
        tab->manual_notes()->insertPlainText("old scope");
        tab->start_new_review();
        QTest::qWait(100);
        QVERIFY(!tab->var_tamper()->isChecked());
        QCOMPARE(tab->manual_notes()->toPlainText(), QString());
        QCOMPARE(state(db_, "manual_check_notes"), std::string("<absent>"));  // the waiting save never ran
        QCOMPARE(state(db_, "manual_check_tamper"), std::string("1"));        // the window clears the keys, not the tab
    }

    // The whole window: the same scope keeps the record; a real change asks
    // before typed notes go, and clears only on yes.
    void scope_changes_and_the_manual_record() {
        OmbrelAuditGUI w(services());
        auto* manual = dynamic_cast<ManualReviewTab*>(w.tab(TabId::ManualReview));
        QVERIFY(manual != nullptr);
        manual->var_tamper()->click();
        manual->manual_notes()->insertPlainText("typed notes");
        // Saves the notes now, so that the checks below compare against a stored value and not
        // against a pending one.
        QVERIFY(manual->flush_notes());
        // setCurrentIndex() does not emit activated(), which Qt sends only for a user's choice, so
        // the signal is sent by hand.
        auto choose = [&](const QString& name) {
            const int index = w.scope_combo()->findText(name);
            w.scope_combo()->setCurrentIndex(index);
            emit w.scope_combo()->activated(index);
        };

        choose("Previous Week");  // the scope already in force
        QVERIFY(prompter_.calls.empty());
        QCOMPARE(manual->manual_notes()->toPlainText(), QString("typed notes"));
        QCOMPARE(state(db_, "manual_check_notes"), std::string("typed notes"));

        // A no must undo the whole choice: the combo box goes back to the old entry, and the
        // scope, its dates, the notes and the ticks stay as they were.
        prompter_.answers = {false};  // keep the notes
        choose("Previous Month");
        QCOMPARE(prompter_.titles(), QStringList{"Manual Review"});
        QCOMPARE(prompter_.calls[0].text,
                 QString("Start a new review? The manual checks and notes of this scope will be cleared."));
        QCOMPARE(w.scope_combo()->currentText(), QString("Previous Week"));
        QCOMPARE(QString::fromStdString(w.scope().name()), QString("Previous Week"));
        QCOMPARE(w.lbl_scope_dates()->text(), QString("2025-03-03 to 2025-03-09"));
        QCOMPARE(manual->manual_notes()->toPlainText(), QString("typed notes"));
        QVERIFY(manual->var_tamper()->isChecked());
        QCOMPARE(state(db_, "manual_check_tamper"), std::string("1"));

        // Forgets the box from the refused change, so the titles below list only what the second
        // attempt asked.
        prompter_.calls.clear();
        prompter_.answers = {true};
        choose("Previous Month");
        QCOMPARE(prompter_.titles(), QStringList{"Manual Review"});
        QCOMPARE(QString::fromStdString(w.scope().name()), QString("Previous Month"));
        QCOMPARE(manual->manual_notes()->toPlainText(), QString());
        QVERIFY(!manual->var_tamper()->isChecked());
        // After a yes the keys are present with empty values, "0" and "". They are not removed, so
        // state() does not give "<absent>" here.
        QCOMPARE(state(db_, "manual_check_tamper"), std::string("0"));
        QCOMPARE(state(db_, "manual_check_notes"), std::string(""));

        // Without typed notes a real change asks nothing.
        prompter_.calls.clear();
        // The record was cleared by the change before, so there are no notes to lose and the scope
        // changes without a question.
        choose("Previous Week");
        QVERIFY(prompter_.calls.empty());
        QCOMPARE(QString::fromStdString(w.scope().name()), QString("Previous Week"));
    }

    // ---- Log Archive ----

    void archive_rows_and_integrity_of_a_real_vault() {
        // The sizes give both forms of the Size column: 1536 bytes is 1.5 KiB, and 100 bytes stays
        // "100 B".
        archive("20250314_101500_audit.log", std::string(1536, 'a'));
        archive("20250315_000003_audit.log", std::string(100, 'b'));
        write_file(vault_ / "copied-in.log", "by hand");
        // A row without a file. The list is made from what lies in the folder, so this name must
        // not appear.
        update_health_check(db_, "Vault: removed.log", "ARCHIVED", "Hash: 00");
        fs::create_directories(vault_ / "sub");
        update_health_check(db_, "Vault: sub", "ARCHIVED", "Hash: 00");
        auto tab = build<LogArchiveTab>();
        ReviewTableModel& rows = tab->archive_tree()->rows();
        QStringList headings;
        for (int c = 0; c < rows.columnCount(); ++c)
            headings << rows.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        QCOMPARE(headings, (QStringList{"Filename", "Size", "Modified", "Hash", "Integrity"}));
        QCOMPARE(tab->archive_tree()->columnWidth(0), 300);
        QCOMPARE(tab->archive_tree()->columnWidth(3), 400);
        // Two archived files, the copied one and the sub-folder.
        QCOMPARE(rows.rowCount(), 4);  // the sub-folder as the report lists it, no removed file
        const int big = row_of(rows, "20250314_101500_audit.log");
        const int small = row_of(rows, "20250315_000003_audit.log");
        const int copied = row_of(rows, "copied-in.log");
        QVERIFY(big >= 0 && small >= 0 && copied >= 0);
        QCOMPARE(rows.cell(big, 1), QString("1.5 KiB"));
        QCOMPARE(rows.cell(small, 1), QString("100 B"));
        QCOMPARE(rows.cell(copied, 3), QString("Calculating/Unknown"));
        QCOMPARE(rows.cell(copied, 4), QString("Not recorded"));
        QCOMPARE(rows.cell(big, 3),
                 QString::fromStdString(sha256_file_hex((vault_ / "20250314_101500_audit.log").string())));
        // The file's time is brought to the clock and precision used by the program and formatted
        // to the minute, in local time like the table's own column.
        QCOMPARE(rows.cell(big, 2),
                 QString::fromStdString(format_local(
                     std::chrono::time_point_cast<TimePoint::duration>(
                         fs::file_time_type::clock::to_sys(fs::last_write_time(vault_ / "20250314_101500_audit.log"))),
                     "%Y-%m-%d %H:%M")));

        // The rows appear before their hashes are checked. The Integrity column is filled in
        // afterwards, so its final values have to be waited for.
        QTRY_VERIFY(!tab->verifying());
        QCOMPARE(rows.cell(row_of(rows, "20250314_101500_audit.log"), 4), QString("Verified"));
        QCOMPARE(rows.cell(row_of(rows, "20250315_000003_audit.log"), 4), QString("Verified"));
        QCOMPARE(rows.cell(row_of(rows, "sub"), 4), QString("Unreadable"));  // as in the report
        QCOMPARE(tab->progress_label()->text(), QString("Integrity checked: 2 Verified, 1 Not recorded, 1 Unreadable"));
        // The cache holds the digests of the two verified files. The file without a recorded hash
        // and the sub-folder add none.
        QCOMPARE(tab->digest_cache().size(), 2u);

        // One edited byte: MODIFIED, in red.
        std::string edited(1536, 'a');
        // One letter out of 1536 changes and the size stays the same, so the size cannot give the
        // edit away.
        edited[700] = 'A';
        write_file(vault_ / "20250314_101500_audit.log", edited);
        // The rewrite may fall within the same tick of the file system's clock. Moving the time on
        // by two seconds makes sure the file looks changed since the first check.
        fs::last_write_time(vault_ / "20250314_101500_audit.log",
                            fs::last_write_time(vault_ / "20250314_101500_audit.log") + std::chrono::seconds(2));
        tab->refresh_button()->click();
        QVERIFY(settled(*tab));
        QTRY_VERIFY(!tab->verifying());
        const int edited_row = row_of(rows, "20250314_101500_audit.log");
        QCOMPARE(rows.cell(edited_row, 4), QString("MODIFIED"));
        QCOMPARE(rows.data(rows.index(edited_row, 4), Qt::ForegroundRole).value<QColor>(), QColor("#f44336"));
        // A verified row has no colour of its own and takes the table's, so only the exception
        // stands out.
        QVERIFY(!rows.data(rows.index(row_of(rows, "20250315_000003_audit.log"), 4), Qt::ForegroundRole).isValid());
        QCOMPARE(tab->progress_label()->text(),
                 QString("Integrity checked: 1 Verified, 1 MODIFIED, 1 Not recorded, 1 Unreadable"));
    }

    void archive_shows_the_evidence_seal_line_and_a_tamper_in_the_fail_colour() {
        {
            // No seal has been made yet, so the tab finds no public key and must say that it could
            // not verify, not that the evidence is intact. The block ends this tab before the
            // second build() replaces its page.
            auto tab = build<LogArchiveTab>();
            QTRY_VERIFY(!tab->checking_seal());
            QVERIFY(tab->seal_label()->text().startsWith("Evidence seal: could not verify \u2014 no public key"));
        }
        ServiceConfig config;
        config.data_dir = dir_->str("data");
        config.db_path = db_;
        config.vault_path = vault_.string();
        // context() passes no seal path, so the tab has to find this folder from the database and
        // vault paths. The name is therefore part of the test.
        config.seal_dir = dir_->str("data-seal");
        // Uses a copy of the fixed time, which is why the line below can name the exact second of
        // sealing.
        EvidenceSeal seal(config, std::make_shared<FixedClock>(clock_->now()), std::make_shared<NoAnchor>());
        seal.seal_evidence();  // the collector's start makes the seal folder
        EventRecord e;
        e.event_id = "4624";
        e.details = "User: alice";
        // Two records in an empty store get the sequence numbers 1 and 2, hence "through event 2".
        store_pass(db_, {e, e}, {});
        archive("20250314_101500_audit.log", "saved\n");
        // The saved file is entered in the seal's own record as well, with the same hash as its
        // database row, before the evidence is sealed again.
        append_vault_entry(config.seal_dir, {"20250314_101500_audit.log",
                                             sha256_file_hex((vault_ / "20250314_101500_audit.log").string())});
        seal.seal_evidence();

        auto tab = build<LogArchiveTab>();
        QTRY_VERIFY(!tab->checking_seal());
        QCOMPARE(tab->seal_label()->text(),
                 QString("Evidence seal: intact through event 2 (sealed 2025-03-12 10:00:00)"));
        apply_console_theme();
        QVERIFY(text_colour(tab->seal_label()) != QColor(theme::ALERT_TEXT));
        // Plain text keeps whatever the line quotes from being read as markup.
        QCOMPARE(tab->seal_label()->textFormat(), Qt::PlainText);

        // Removes the first event behind the seal's back and leaves the second, so the check must
        // name the gap at 1 and not merely count the events.
        Connection(db_).exec("DELETE FROM audit_events WHERE seq = 1");
        tab->refresh_button()->click();
        QTRY_VERIFY(!tab->checking_seal());
        QCOMPARE(tab->seal_label()->text(), QString("Evidence seal: TAMPERED \u2014 event seq 1 is missing"));
        QCOMPARE(text_colour(tab->seal_label()), QColor(theme::ALERT_TEXT));
    }

    void archive_sorts_by_size_as_numbers_and_keeps_the_order_through_verification() {
        // Sorted as text, "10.0 KiB" and "100.0 KiB" would come before "9.0 KiB". Only a
        // comparison of the sizes as numbers gives 9, 10, 100.
        archive("a.log", std::string(10 * 1024, 'a'));
        archive("b.log", std::string(9 * 1024, 'b'));
        archive("c.log", std::string(100 * 1024, 'c'));
        auto tab = build<LogArchiveTab>();
        QTRY_VERIFY(!tab->verifying());
        // Sends the header's own signal in place of a mouse click on the Size heading.
        emit tab->archive_tree()->horizontalHeader()->sectionClicked(1);
        ReviewTableModel& rows = tab->archive_tree()->rows();
        QCOMPARE((QStringList{rows.cell(0, 1), rows.cell(1, 1), rows.cell(2, 1)}),
                 (QStringList{"9.0 KiB", "10.0 KiB", "100.0 KiB"}));
        // A second click on the same heading turns the order round, so the 100 KiB file is on top.
        // Its integrity result must have moved with it.
        emit tab->archive_tree()->horizontalHeader()->sectionClicked(1);
        QCOMPARE(rows.cell(0, 0), QString("c.log"));
        QCOMPARE(rows.cell(0, 4), QString("Verified"));
    }

    void archive_of_a_missing_vault_and_opening_it() {
        // The folder is removed after init() made it and before the tab is built. The tab must
        // then show one row that explains this, with the other columns empty.
        fs::remove_all(vault_);
        auto tab = build<LogArchiveTab>();
        ReviewTableModel& rows = tab->archive_tree()->rows();
        QCOMPARE(rows.rowCount(), 1);
        QCOMPARE((QStringList{rows.cell(0, 0), rows.cell(0, 1), rows.cell(0, 2), rows.cell(0, 3)}),
                 (QStringList{"Vault not found", "", "", ""}));
        tab->open_button()->click();
        QVERIFY(launcher_.started.empty());  // nothing to open
    }

    void open_vault_folder_starts_xdg_open_detached_and_reports_a_failure() {
        auto tab = build<LogArchiveTab>();
        QVERIFY(tab->archive_tree()->rows().rowCount() == 0);  // an empty vault: no placeholder row
        tab->open_button()->click();
        // The fixture's desktop service is set to Linux, so the folder is opened with xdg-open.
        // The launcher records the command and starts nothing.
        QCOMPARE(launcher_.started, (std::vector<std::vector<std::string>>{{"xdg-open", vault_.string()}}));
        QVERIFY(prompter_.calls.empty());
        // From here on the launcher refuses to start anything, and the same click must end in an
        // error box.
        launcher_.refuse = true;
        tab->open_button()->click();
        QCOMPARE(prompter_.titles(), QStringList{"Error"});
        QCOMPARE(prompter_.calls[0].text, QString("Failed to open Vault folder: cannot start xdg-open"));
    }

    // ---- First load failures ----

    // A corrupt list written by hand and a missing health table: each tab
    // shows its error state and the console still opens.
    void each_tab_shows_its_error_state_while_the_window_opens() {
        // The closing bracket is missing, so this list cannot be parsed. The policy keys are not
        // set at all, yet both panes must show the error, because one unreadable list fails the
        // load of the whole tab.
        set_state(db_, "hardware_baseline", "[\"USB: a\"");
        set_state(db_, "current_hardware_snapshot", "[\"USB: a\"]");
        // Two tabs depend on this table: the validation cards, and the archive, which takes its
        // recorded hashes from the "Vault:" rows.
        Connection(db_).exec("DROP TABLE system_health");
        // The lambda runs at once and returns the services before the console starts. Changing
        // accounts_ after calling services() still works, because the services hold its address
        // and not a copy.
        ConsoleStart start = start_console([this] {
            auto s = services();
            accounts_.user_env = "alice";
            accounts_.group_list = {{"alice", 1000, {}}, {"auditors", 1500, {"alice"}}};
            accounts_.group_ids = {1000, 1500};
            return s;
        }());
        QVERIFY(start.window);
        OmbrelAuditGUI& w = *start.window;
        // Each tab loads on its own, so every one of them must be finished before any error text
        // is read.
        for (const TabSlot& slot : tab_slots())
            QVERIFY(settled(*w.tab(slot.id)));
        auto* changes = dynamic_cast<SystemChangesTab*>(w.tab(TabId::Changes));
        QVERIFY(changes->hw_text()->toPlainText().startsWith("Could not read the stored lists: "));
        QVERIFY(changes->pol_text()->toPlainText().startsWith("Could not read the stored lists: "));
        auto* validation = dynamic_cast<SystemValidationTab*>(w.tab(TabId::Validation));
        const QStringList shown = visible_labels(validation->valid_scroll_frame());
        // A single label means that the error replaces the cards and the usual placeholder and is
        // not added to them.
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown[0].startsWith("Could not read the health checks: "));
        QVERIFY(shown[0].contains("system_health"));
        auto* archive_tab = dynamic_cast<LogArchiveTab*>(w.tab(TabId::Archive));
        ReviewTableModel& rows = archive_tab->archive_tree()->rows();
        QCOMPARE(rows.rowCount(), 1);
        // The archive has no separate place for a failure: the row says "Error" in the Filename
        // column and gives the reason in the Hash column.
        QCOMPARE(rows.cell(0, 0), QString("Error"));
        QVERIFY(rows.cell(0, 3).contains("system_health"));
        // The failures are shown inside the tabs, so opening the window must not raise a message
        // box.
        QVERIFY(prompter_.calls.empty());
    }

    void manual_review_shows_a_store_it_cannot_read() {
        // Both boxes and the notes live in this table, so the first load of the tab fails as a
        // whole.
        Connection(db_).exec("DROP TABLE service_state");
        auto tab = build<ManualReviewTab>();
        QVERIFY(tab->save_status()->isVisibleTo(page_.get()));
        QVERIFY(tab->save_status()->text().startsWith("Could not load the manual review: "));
        QVERIFY(!tab->var_tamper()->isChecked());
    }
};

// Supplies main() with a QApplication, which the widgets need, and runs the private slots as
// tests. The .moc include below belongs with it, because the Q_OBJECT class is defined in a source
// file and not in a header.
QTEST_MAIN(ComplianceTabsTest)
#include "test_compliance_tabs.moc"
