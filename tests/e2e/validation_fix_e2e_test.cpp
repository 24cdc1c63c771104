// End to end: the System Validation tab offscreen over the store of the real
// sandbox collector. A pulled device fails the hardware card; "Fix Now"
// leaves the request, the card waits for the collector with the other Fix
// buttons disabled, and without any refresh by hand the card returns to PASS
// once the collector has taken the request.
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "console_fakes.h"
#include "models/task_runner.h"
#include "ombrel_db.h"
#include "page_waits.h"
#include "platform/process.h"
#include "service_sandbox.h"
#include "tabs/system_validation_tab.h"

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* HARDWARE = "Hardware: Peripheral Baseline";

// The card of a check among those shown (cards leaving the view are hidden).
QFrame* card_of(SystemValidationTab& tab, const QString& name) {
    QLayout* layout = tab.valid_scroll_frame()->layout();
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* holder = layout->itemAt(i)->widget();
        if (holder == nullptr || (holder->isHidden() && holder->testAttribute(Qt::WA_WState_ExplicitShowHide)))
            continue;
        auto* card = holder->findChild<QFrame*>("CheckCard");
        if (card && card->property("check_name").toString() == name)
            return card;
    }
    return nullptr;
}

QString text_of(QFrame* card, const char* label) {
    if (card == nullptr)
        return "<no card>";
    auto* l = card->findChild<QLabel*>(label);
    return l ? l->text() : "<none>";
}

std::size_t check_rows(const fs::path& db) {
    try {
        std::size_t n = 0;
        for (const auto& row : get_health_checks(db.string()))
            n += row.check_name.rfind("Vault:", 0) != 0;
        return n;
    } catch (const DbError&) {
        return 0;
    }
}

std::string status_of(const fs::path& db, const std::string& name) {
    try {
        for (const auto& row : get_health_checks(db.string()))
            if (row.check_name == name)
                return row.status;
    } catch (const DbError&) {}
    return "";
}

TEST(ValidationFixEndToEnd, TheCardWaitsForTheCollectorAndReturnsToPass) {
    if (test::sandbox_root().empty())
        GTEST_SKIP() << "this build has no sandbox root";
    ServiceSandbox sandbox;
    const fs::path usb = sandbox.stub_compliance_tools();
    sandbox.start();
    const fs::path db = sandbox.db_path();
    ASSERT_TRUE(wait_until([&] { return check_rows(db) == 10; }, 40s)) << sandbox.log_text();
    write_file(usb, "Bus 001 Device 001: ID 1d6b:0002 Linux Foundation 2.0 root hub\n");
    ASSERT_TRUE(wait_until([&] { return status_of(db, HARDWARE) == "FAIL"; }, 40s)) << sandbox.log_text();

    const FixedClock clock;
    const AuditScope scope(clock);
    ScriptedPrompter prompter;
    const auto runner = make_system_runner();
    TaskRunner tasks;
    RecordingLauncher launcher;
    const DesktopService desktop(launcher, Platform::Linux);
    QWidget page;
    const TabContext context{.db_path = db.string(),
                             .vault_path = sandbox.vault_dir().string(),
                             .scope = scope,
                             .accounts = {},
                             .prompter = prompter,
                             .runner = *runner,
                             .platform = Platform::Linux,
                             .window = nullptr,
                             .logo_path = {},
                             .find_tab = [](TabId) { return nullptr; },
                             .tasks = tasks,
                             .desktop = desktop};
    SystemValidationTab tab(&page, context);
    tab.set_recheck_interval(500ms);
    page.show();
    ASSERT_TRUE(settled(tab));
    QFrame* card = card_of(tab, HARDWARE);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(text_of(card, "CheckStatus"), "Status: FAIL");
    auto* fix = card->findChild<QPushButton*>("FixNow");
    ASSERT_NE(fix, nullptr);

    prompter.answers = {true};
    fix->click();
    ASSERT_TRUE(settled(tab));
    EXPECT_EQ(prompter.titles(), (QStringList{"Confirm Fix", "Request Sent"}));
    // The request waits on its card; no other request can be sent meanwhile.
    EXPECT_EQ(text_of(card_of(tab, HARDWARE), "FixPending"),
              QString::fromUtf8("Fix requested — waiting for the collector…"));
    for (QPushButton* other : tab.valid_scroll_frame()->findChildren<QPushButton*>("FixNow"))
        if (card_of(tab, other->parentWidget()->property("check_name").toString()) == other->parentWidget()) {
            EXPECT_FALSE(other->isEnabled()) << other->parentWidget()->property("check_name").toString().toStdString();
        }

    // No refresh by hand: the tab reads again until the collector has answered.
    const bool passed = QTest::qWaitFor(
        [&] {
            QFrame* now = card_of(tab, HARDWARE);
            return text_of(now, "CheckStatus") == "Status: PASS" && text_of(now, "FixPending") == "<none>";
        },
        40000);
    EXPECT_TRUE(passed) << sandbox.log_text();
    EXPECT_EQ(get_state(db.string(), "fix_request"), "false");
    EXPECT_FALSE(tab.pending());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tab.rechecking(); }, 5000));
    EXPECT_EQ(sandbox.stop(), 0);
    EXPECT_NE(sandbox.log_text().find("INFO Applied fix for Hardware: Peripheral Baseline"), std::string::npos);
}

}  // namespace
}  // namespace ombrel::test

// The widgets need the application object for the whole run.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
