// The report page offscreen: its texts, the warning, the destination dialogs
// in both modes, the work off the window thread with its boxes afterwards,
// Cancel, and the error box when the store cannot be read. Browsers and
// xdg-open are stubs on PATH; the store is a real file.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <filesystem>

#include "console_fakes.h"
#include "models/task_runner.h"
#include "ombrel_db.h"
#include "page_waits.h"
#include "platform/process.h"
#include "tabs/manual_review_tab.h"
#include "tabs/report_tab.h"
#include "test_support.h"

using namespace ombrel;
using namespace ombrel::test;
namespace fs = std::filesystem;

namespace {}  // namespace

// Runs the report page against a real store file in a temporary folder. PATH holds nothing but the
// test's stub folder, so a "chromium" stub written before build() gives the PDF mode and its
// absence the HTML mode. A test sets its state first, then calls build(), generate_report() and
// wait_done(), and reads the dialogs from prompter_ and the opened files from open_calls(). One
// object serves all tests, so init() and cleanup() renew what they change.
class TestReportTab : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDir> dir_;
    fs::path stubs_;
    // PATH belongs to the whole process, so the value from before the test is kept here for
    // cleanup() to put back.
    std::string old_path_;
    std::unique_ptr<FixedClock> clock_;
    std::unique_ptr<AuditScope> scope_;
    FakePosixAccounts accounts_;
    ScriptedPrompter prompter_;
    // Shared by both tabs and by all tests; declared before the tabs, so it is destroyed after
    // them.
    TaskRunner tasks_;
    SystemLauncher launcher_;  // the stub xdg-open on PATH, started detached
    DesktopService desktop_{launcher_, Platform::Linux};
    // The page is the parent of manual_, and both are owned here. The child has to go first, or
    // the parent would delete it and the pointer would delete it again; the order of declaration
    // ensures this, as it does for page_ and tab_.
    std::unique_ptr<QWidget> manual_page_;
    std::unique_ptr<ManualReviewTab> manual_;
    std::unique_ptr<CommandRunner> runner_ = make_system_runner();
    std::unique_ptr<QWidget> page_;
    std::unique_ptr<ReportTab> tab_;

    std::string db() const { return dir_->str("audit.db"); }

    void stub(const std::string& name, const std::string& body) { write_stub(stubs_, name, body); }

    // Called by each test once its store and stubs are ready, since both tabs are made here over
    // what is there at that time.
    void build() {
        page_ = std::make_unique<QWidget>();
        manual_page_ = std::make_unique<QWidget>();
        // The lookup captures this and reads manual_ when it is called, so the context can be made
        // before the tab it returns. For any other id it gives null.
        TabContext context{
            db(),
            dir_->str("Vault"),
            *scope_,
            {Platform::Linux, &accounts_, nullptr},
            prompter_,
            *runner_,
            Platform::Linux,
            page_.get(),
            {},
            [this](TabId id) -> ConsoleTab* { return id == TabId::ManualReview ? manual_.get() : nullptr; },
            tasks_,
            desktop_};
        manual_ = std::make_unique<ManualReviewTab>(manual_page_.get(), context);
        // The page's opening read runs off the window thread; it must be over before a test types
        // into the page.
        expect_settled(*manual_);
        tab_ = std::make_unique<ReportTab>(page_.get(), context);
        PrintSettings settings;
        // Working files go below the test's own folder, where the tests can check that nothing is
        // left behind.
        settings.temp_root = dir_->str("tmp");
        settings.browser_timeout = std::chrono::seconds(20);
        tab_->set_print_settings(settings);
    }

    // Waits with the event loop turning, so results sent to the window thread are delivered. Gives
    // false when the work still runs after 20 seconds.
    bool wait_done() {
        return QTest::qWaitFor([&] { return !tab_->running(); }, 20000);
    }

    // One line for each file or address opened. The stub creates the log on its first run, so a
    // missing log means no call and gives an empty list.
    std::vector<std::string> open_calls() {
        const fs::path log = dir_->path() / "open.log";
        return fs::exists(log) ? read_lines(log) : std::vector<std::string>{};
    }

private slots:
    // Leaves a state that raises no warning: one passing check and both manual checks done. Tests
    // that want a warning change it before build().
    void init() {
        dir_ = std::make_unique<TempDir>();
        stubs_ = dir_->path() / "stubs";
        fs::create_directories(stubs_);
        fs::create_directories(dir_->path() / "tmp");
        old_path_ = std::getenv("PATH");
        // Only the stubs: no real browser is found unless a test puts one there.
        ::setenv("PATH", stubs_.c_str(), 1);
        // Appends its argument to the log and opens nothing. The echo is built into the shell, so
        // it works although PATH has only the stubs.
        stub("xdg-open", "echo \"$1\" >> '" + (dir_->path() / "open.log").string() + "'");
        init_db(db());
        update_health_check(db(), "Firewall", "PASS", "on");
        // Stands still at today's time, so the scope cannot move if midnight passes during a test.
        // Expected dates are therefore taken from scope_->range() and not written out.
        clock_ = std::make_unique<FixedClock>(std::chrono::system_clock::now());
        scope_ = std::make_unique<AuditScope>(*clock_);
        accounts_.login = "audra";
        set_state(db(), "manual_check_tamper", "1");
        set_state(db(), "manual_check_visitor", "1");
        // The prompter outlives a single test; without this the calls and answers of the last one
        // would be counted in the next.
        prompter_ = ScriptedPrompter();
    }
    // Tabs go before their parent pages, and the folder goes last because the store the tabs use
    // lies in it.
    void cleanup() {
        tab_.reset();
        manual_.reset();
        manual_page_.reset();
        page_.reset();
        ::setenv("PATH", old_path_.c_str(), 1);
        dir_.reset();
    }

    void layout_and_texts() {
        build();
        QCOMPARE(tab_->auditor_name()->text(), QString("audra"));
        QCOMPARE(tab_->generate_button()->text(), QString("Generate PDF Report"));
        const auto labels = page_->findChildren<QLabel*>();
        QStringList texts;
        for (auto* l : labels)
            texts << l->text();
        QVERIFY(texts.contains("Generate Audit Report"));
        QVERIFY(texts.contains("Auditor Name:"));
        QVERIFY(texts.contains("Notes:"));
        const DateRange r = scope_->range();
        QCOMPARE(tab_->lbl_report_scope()->text(),
                 QString::fromStdString(format_date(r.start) + " to " + format_date(r.end)));
        tab_->show_scope_dates("2025-03-03 to 2025-03-09");
        QCOMPARE(tab_->lbl_report_scope()->text(), QString("2025-03-03 to 2025-03-09"));
        QVERIFY(!tab_->cancel_button()->isVisible());
    }

    void warning_cancel_writes_nothing() {
        set_state(db(), "manual_check_visitor", "0");
        update_health_check(db(), "Time Sync", "WARNING", "drift");
        build();
        // The auditor answers Cancel. The single recorded call then shows that no save dialog
        // followed.
        prompter_.answers = {false};
        tab_->generate_report();
        QCOMPARE(prompter_.calls.size(), size_t(1));
        QCOMPARE(prompter_.calls[0].kind, QString("ok_cancel"));
        QCOMPARE(prompter_.calls[0].title, QString("Audit Warning"));
        // The visitor check set to "0" gives the first line, the "WARNING" of Time Sync the
        // second: a warning counts as a failure here even with Firewall at "PASS".
        QCOMPARE(prompter_.calls[0].text,
                 QString("Warning: The following issues were detected:\n- Manual checks are incomplete.\n"
                         "- System validation failures exist.\n\nDo you want to proceed anyway?"));
        QVERIFY(!tab_->running());
    }

    void html_mode_without_browser() {
        build();
        // The space and the "#" must be encoded in the address handed to the opener; a bare "#"
        // would begin a fragment and cut the path short.
        const fs::path folder = dir_->path() / "my #1 reports";
        fs::create_directories(folder);
        // Given without a suffix: the page adds ".html", as the saved name below shows.
        prompter_.save_paths = {QString::fromStdString((folder / "week 10").string())};
        tab_->auditor_name()->setText("<b>Eve</b>");
        tab_->report_notes()->setPlainText("line 1\nline 2");
        // Typed on the Manual Review tab and not yet saved: the report saves it first.
        manual_->set_save_delay(std::chrono::hours(1));
        // With the save delay at an hour the page's own timer cannot save this during the test.
        // The outer spaces are dropped and the brackets escaped in the report.
        manual_->manual_notes()->setPlainText("  seals <intact>  ");
        tab_->generate_report();
        QVERIFY(wait_done());
        QCOMPARE(prompter_.calls[0].title, QString("PDF Generator Not Found"));
        QCOMPARE(prompter_.calls[0].text,
                 QString("No compatible PDF generator (Edge/Chrome/Chromium) found.\n\n"
                         "Please save the report as HTML and print it to PDF using your browser."));
        QCOMPARE(prompter_.calls[1].kind, QString("save"));
        QCOMPARE(prompter_.calls[1].text, QString("HTML Files (*.html)"));
        const fs::path saved = folder / "week 10.html";
        QCOMPARE(prompter_.calls[2].title, QString("Success"));
        QCOMPARE(prompter_.calls[2].text, QString::fromStdString("Report saved to:\n" + saved.string()));
        const std::string html = read_file(saved);
        QVERIFY(html.find("<p><strong>Auditor:</strong> &lt;b&gt;Eve&lt;/b&gt;</p>") != std::string::npos);
        QVERIFY(html.find("<pre>line 1\nline 2</pre>") != std::string::npos);
        QVERIFY(html.find("<h3>Manual Review Notes</h3>\n<pre>seals &lt;intact&gt;</pre>") != std::string::npos);
        QVERIFY(html.find("[PE-3] Tamper Evidence: <span class=\"pass\">PASS</span>") != std::string::npos);
        QTRY_VERIFY(!open_calls().empty());  // the opener runs detached
        QCOMPARE(open_calls(), std::vector<std::string>{QUrl::fromLocalFile(QString::fromStdString(saved.string()))
                                                            .toString(QUrl::FullyEncoded)
                                                            .toStdString()});
        QVERIFY(open_calls()[0].find("%231%20reports") != std::string::npos);
    }

    // A recorded vault file of the scope that is gone: the report is saved,
    // lists it as MISSING, and the auditor is told after the success.
    void missing_evidence_is_reported() {
        const DateRange r = scope_->range();
        const std::string day = format_date(r.start);
        // Takes the digits out of the date, so "2025-03-03" gives "20250303_000100_audit.log". The
        // first day of the scope keeps the file inside it whenever the test runs.
        const std::string name = day.substr(0, 4) + day.substr(5, 2) + day.substr(8, 2) + "_000100_audit.log";
        // Only the record is written; no file of that name is put into the vault.
        update_health_check(db(), "Vault: " + name, "ARCHIVED", "Hash: " + std::string(64, 'e'));
        build();
        prompter_.save_paths = {QString::fromStdString(dir_->str("gone.html"))};
        tab_->generate_report();
        QVERIFY(wait_done());
        QCOMPARE(prompter_.calls.back().kind, QString("warning"));
        QCOMPARE(prompter_.calls.back().title, QString("Evidence Not Intact"));
        QCOMPARE(prompter_.calls.back().text,
                 QString::fromStdString("The report lists vault files whose evidence is not intact:\n" + name +
                                        " (MISSING)"));
        QVERIFY(read_file(dir_->str("gone.html")).find("<td class=\"fail\">MISSING</td>") != std::string::npos);
    }

    void pdf_mode_with_failing_browser_falls_back() {
        // The browser ends with success but writes nothing, so the exit code alone must not count
        // as a finished PDF.
        stub("chromium", "exit 0");
        build();
        prompter_.save_paths = {QString::fromStdString(dir_->str("weekly.pdf"))};
        tab_->generate_report();
        QVERIFY(tab_->running());
        // The page is never shown, so isVisible() would be false here in any case; isVisibleTo()
        // asks whether the button itself is hidden.
        QVERIFY(tab_->cancel_button()->isVisibleTo(page_.get()));
        QVERIFY(wait_done());
        QCOMPARE(prompter_.calls[0].text, QString("PDF Files (*.pdf)"));
        QCOMPARE(prompter_.calls.back().title, QString("PDF Error"));
        QCOMPARE(prompter_.calls.back().text,
                 QString("Failed to generate PDF: no PDF file was written\n\nOpening HTML instead."));
        QVERIFY(!fs::exists(dir_->str("weekly.pdf")));
        QVERIFY(fs::exists(dir_->str("weekly.html")));
        QTRY_VERIFY(!open_calls().empty());  // the opener runs detached
        QCOMPARE(open_calls().size(), size_t(1));
        QVERIFY(open_calls()[0].starts_with("file://") && open_calls()[0].ends_with("/weekly.html"));
        QVERIFY(fs::is_empty(dir_->path() / "tmp"));
    }

    void cancel_ends_the_browser() {
        // Named by its full path because PATH has only the stubs. It outlasts the waits below, so
        // the test passes only if Cancel ends it.
        stub("chromium", "/bin/sleep 60");
        build();
        prompter_.save_paths = {QString::fromStdString(dir_->str("weekly.pdf"))};
        tab_->generate_report();
        // The click must come while the browser stage is running, not during the earlier
        // preparation.
        QVERIFY(QTest::qWaitFor([&] { return tab_->stage_label()->text().startsWith("Printing part 1 of 1"); }, 10000));
        QTest::mouseClick(tab_->cancel_button(), Qt::LeftButton);
        QVERIFY(wait_done());
        QCOMPARE(tab_->stage_label()->text(), QString("Cancelled: nothing was written."));
        QVERIFY(!fs::exists(dir_->str("weekly.pdf")));
        QVERIFY(!fs::exists(dir_->str("weekly.html")));
        QVERIFY(fs::is_empty(dir_->path() / "tmp"));
        QCOMPARE(prompter_.calls.size(), size_t(1));  // the save dialog only
    }

    void unreadable_store_shows_error_box() {
        build();
        // Done after build(), so the tabs have opened on a good store and the failure falls to the
        // report's own reading.
        fs::remove(db());
        fs::create_directories(db());  // a folder where the store should be
        tab_->generate_report();
        QVERIFY(wait_done());
        QCOMPARE(prompter_.calls.size(), size_t(1));
        QCOMPARE(prompter_.calls[0].kind, QString("error"));
        QCOMPARE(prompter_.calls[0].title, QString("Report Error"));
        QVERIFY(prompter_.calls[0].text.startsWith("Cannot read the audit store: "));
    }
};

QTEST_MAIN(TestReportTab)
#include "test_report_tab.moc"
