// "Open User Guide (PDF)" with the console's own resource folders: the guide
// beside the executable (a build tree) is found and handed to xdg-open, and
// the installed folder the lookup searches is the one the package installs
// the guide and the images into. A real xdg-open that never returns (a
// plain window manager) leaves the window free.
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "app/ombrel_gui.h"
#include "console_fakes.h"
#include "ombrel_db.h"
#include "recording_runner.h"
#include "test_support.h"

using namespace ombrel;
using namespace ombrel::test;
namespace fs = std::filesystem;

class ConsoleGuideTest : public QObject {
    Q_OBJECT

private slots:
    void the_lookup_searches_the_install_folder_of_the_package() {
        const auto folders = default_resource_folders();
        QVERIFY(folders.size() >= 2);
        QCOMPARE(QString::fromStdString(folders[0]), QCoreApplication::applicationDirPath());
        QCOMPARE(QString::fromStdString(folders[1]), QString(OMBREL_PACKAGE_DATA_DIR));
    }

    void the_guide_beside_the_executable_opens_from_the_header_button() {
        TempDir dir;
        const std::string db = dir.str("ombrel_audit.db");
        init_db(db);
        const fs::path guide =
            fs::path(QCoreApplication::applicationDirPath().toStdString()) / "Ombrel_Audit_User_Guide.pdf";
        write_file(guide, "%PDF-1.4\n");
        FixedClock clock;
        ScriptedPrompter prompter;
        RecordingRunner runner;
        RecordingLauncher launcher;
        FakePosixAccounts accounts;
        AccountSource source{Platform::Linux, &accounts, nullptr};
        {
            OmbrelAuditGUI w({db, dir.str("Vault"), Platform::Linux, source, &prompter, &clock, &runner,
                              default_resource_folders(), &launcher});
            guide_button(w)->click();
        }
        fs::remove(guide);
        QVERIFY(prompter.calls.empty());
        QVERIFY(runner.calls().empty());  // nothing is run and waited for
        QCOMPARE(launcher.started.size(), size_t(1));
        QCOMPARE(launcher.started[0], (std::vector<std::string>{"xdg-open", guide.string()}));
    }

    // The real desktop service with an opener that never ends: the click
    // returns at once, the event loop keeps turning and no box appears.
    void an_opener_that_never_returns_leaves_the_window_responsive() {
        TempDir dir;
        const std::string db = dir.str("ombrel_audit.db");
        init_db(db);
        fs::create_directories(dir.path() / "res");
        write_file(dir.path() / "res" / "Ombrel_Audit_User_Guide.pdf", "%PDF-1.4\n");
        const fs::path stubs = dir.path() / "stubs";
        fs::create_directories(stubs);
        const fs::path pid_file = dir.path() / "opener.pid";
        write_stub(stubs, "xdg-open", "echo $$ > '" + pid_file.string() + "'\nexec sleep 600");
        const std::string old_path = std::getenv("PATH");
        ::setenv("PATH", (stubs.string() + ":" + old_path).c_str(), 1);
        FixedClock clock;
        ScriptedPrompter prompter;
        RecordingRunner runner;
        FakePosixAccounts accounts;
        AccountSource source{Platform::Linux, &accounts, nullptr};
        {
            OmbrelAuditGUI w({db,
                              dir.str("Vault"),
                              Platform::Linux,
                              source,
                              &prompter,
                              &clock,
                              &runner,
                              {dir.str("res")}});  // no launcher: the system's own
            w.show();
            // The click comes back while the opener runs (the opener never
            // ends), and the window keeps answering its own events.
            guide_button(w)->click();
            QTRY_VERIFY_WITH_TIMEOUT(fs::exists(pid_file) && fs::file_size(pid_file) > 0, 10000);
            int ticks = 0;
            QTimer tick;
            connect(&tick, &QTimer::timeout, [&] { ++ticks; });
            tick.start(10);
            QTRY_VERIFY_WITH_TIMEOUT(ticks >= 5, 5000);
        }
        ::setenv("PATH", old_path.c_str(), 1);
        const pid_t opener = static_cast<pid_t>(std::stol(read_file(pid_file)));
        QCOMPARE(::kill(opener, 0), 0);  // still running: nobody waited for it or killed it
        ::kill(opener, SIGKILL);
        QVERIFY(prompter.calls.empty());
        QVERIFY(runner.calls().empty());
    }

private:
    static QPushButton* guide_button(QWidget& w) {
        for (auto* b : w.findChildren<QPushButton*>())
            if (b->text() == "Open User Guide (PDF)")
                return b;
        return nullptr;
    }
};

QTEST_MAIN(ConsoleGuideTest)
#include "test_console_guide.moc"
