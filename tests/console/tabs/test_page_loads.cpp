// The page contract for every page that reads at its start: its reads run off
// the window thread, so a reader that blocks (the store held by another
// writer, an account database that does not answer) leaves the window
// turning until it is released; a page closed while its read runs gets
// nothing; and a newer request of a page wins over an older one still
// blocked.
#include <QApplication>
#include <QCheckBox>
#include <QTimer>
#include <QtTest>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "console_fakes.h"
#include "models/task_runner.h"
#include "ombrel_db.h"
#include "page_waits.h"
#include "recording_runner.h"
#include "tabs/event_review_tab.h"
#include "tabs/log_archive_tab.h"
#include "tabs/manual_review_tab.h"
#include "tabs/media_tab.h"
#include "tabs/printing_tab.h"
#include "tabs/storyline_tab.h"
#include "tabs/system_changes_tab.h"
#include "tabs/system_validation_tab.h"
#include "tabs/users_tab.h"
#include "test_support.h"
#include "time_format.h"

using namespace ombrel;
using namespace ombrel::test;

namespace {

// The store held by a writer of its own until released: every read of the
// page waits on the store's busy wait meanwhile.
class StoreHold {
public:
    explicit StoreHold(const std::string& db) : connection_(std::make_unique<Connection>(db)) {
        connection_->exec("BEGIN EXCLUSIVE");
    }
    void release() {
        if (!connection_)
            return;
        connection_->exec("COMMIT");
        connection_.reset();
    }
    ~StoreHold() { release(); }

private:
    std::unique_ptr<Connection> connection_;
};

// Account databases whose user list blocks until opened.
class GatedAccounts final : public PosixAccounts {
public:
    FakePosixAccounts inner;

    void set_open(bool open) {
        std::lock_guard lock(mutex_);
        open_ = open;
        changed_.notify_all();
    }
    std::vector<PosixUser> users() override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
        return inner.users();
    }
    std::vector<PosixGroup> groups() override { return inner.groups(); }
    std::uint32_t process_uid() override { return inner.process_uid(); }
    std::vector<std::uint32_t> process_group_ids() override { return inner.process_group_ids(); }
    std::optional<std::string> env_user() override { return inner.env_user(); }
    std::optional<std::string> login_name() override { return inner.login_name(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

using PageBuilder = std::function<ConsoleTab*(QWidget* parent, const TabContext&)>;

template <typename Tab>
PageBuilder page_of() {
    return [](QWidget* parent, const TabContext& context) -> ConsoleTab* { return new Tab(parent, context); };
}

}  // namespace

Q_DECLARE_METATYPE(PageBuilder)

class PageLoadsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDir> dir_;
    std::string db_;
    FixedClock clock_{from_local_fields(2025, 3, 12, 10, 0, 0)};
    std::unique_ptr<AuditScope> scope_;
    ScriptedPrompter prompter_;
    RecordingRunner runner_;
    RecordingLauncher launcher_;
    DesktopService desktop_{launcher_, Platform::Linux};
    GatedAccounts accounts_;
    QWidget window_;

    TabContext context(TaskRunner& tasks) {
        return TabContext{.db_path = db_,
                          .vault_path = dir_->str("Vault"),
                          .scope = *scope_,
                          .accounts = AccountSource{Platform::Linux, &accounts_, nullptr},
                          .prompter = prompter_,
                          .runner = runner_,
                          .platform = Platform::Linux,
                          .window = &window_,
                          .logo_path = {},
                          .find_tab = [](TabId) { return nullptr; },
                          .tasks = tasks,
                          .desktop = desktop_};
    }

private slots:
    void init() {
        dir_ = std::make_unique<TempDir>();
        db_ = dir_->str("ombrel_audit.db");
        init_db(db_);
        update_health_check(db_, "Firewall", "PASS", "on");
        scope_ = std::make_unique<AuditScope>(clock_);
        accounts_.inner.user_list = {{"alice", 1000, 1000, "", "/home/alice", "/bin/bash"},
                                     {"daemon", 1, 1, "", "/", "/usr/sbin/nologin"}};
        accounts_.inner.group_list = {{"alice", 1000, {}}, {"daemon", 1, {}}};
        accounts_.set_open(true);  // only the Users case holds the accounts
    }

    void pages_data() {
        QTest::addColumn<PageBuilder>("build");
        QTest::newRow("Storyline") << page_of<StorylineTab>();
        QTest::newRow("Printing") << page_of<PrintingTab>();
        QTest::newRow("External Media") << page_of<MediaTab>();
        QTest::newRow("System Changes") << page_of<SystemChangesTab>();
        QTest::newRow("Manual Review") << page_of<ManualReviewTab>();
        QTest::newRow("System Validation") << page_of<SystemValidationTab>();
        QTest::newRow("Event Review") << page_of<EventReviewTab>();
        QTest::newRow("Log Archive") << page_of<LogArchiveTab>();
    }

    // Built while the store is held: the page is there at once and loading,
    // the window turns, and the page finishes once the store is free.
    void a_held_store_never_holds_the_window_data() { pages_data(); }
    void a_held_store_never_holds_the_window() {
        QFETCH(PageBuilder, build);
        TaskRunner tasks;
        StoreHold hold(db_);
        std::unique_ptr<ConsoleTab> page(build(nullptr, context(tasks)));
        page->show();
        QVERIFY(page->loading());
        QVERIFY(window_turns());
        QVERIFY(page->loading());  // still waiting on the store
        hold.release();
        QVERIFY(settled(*page));
    }

    // Closed while its read waits: nothing reaches the gone page (a
    // delivery there would touch freed widgets).
    void a_closed_page_receives_nothing_data() { pages_data(); }
    void a_closed_page_receives_nothing() {
        QFETCH(PageBuilder, build);
        TaskRunner tasks;
        StoreHold hold(db_);
        std::unique_ptr<ConsoleTab> page(build(nullptr, context(tasks)));
        QVERIFY(page->loading());
        page.reset();
        hold.release();
        tasks.wait_idle();
        QCoreApplication::processEvents();
        QTest::qWait(50);
        QVERIFY(window_turns());
    }

    void users_loads_off_the_window_and_the_newer_request_wins() {
        TaskRunner tasks;
        accounts_.set_open(false);
        UsersTab page(nullptr, context(tasks));
        QVERIFY(page.loading());
        QVERIFY(window_turns());
        QCOMPARE(page.users_tree()->rows().rowCount(), 0);
        // A newer request (interactive accounts only) while the first waits.
        page.interactive_only()->setChecked(true);
        accounts_.set_open(true);
        QVERIFY(settled(page));
        QTest::qWait(50);
        QCOMPARE(page.users_tree()->rows().rowCount(), 1);  // the older, whole list never arrives
        QCOMPARE(page.users_tree()->rows().cell(0, 0), QString("alice"));
    }
};

QTEST_MAIN(PageLoadsTest)
#include "test_page_loads.moc"
