// "Open User Guide (PDF)" with the console's own resource folders: the guide
// beside the executable (a build tree) is found and handed to xdg-open, and
// the installed folder the lookup searches is the one the package installs
// the guide and the images into.
#include <QApplication>
#include <QPushButton>
#include <QtTest>

#include <filesystem>

#include "console_fakes.h"
#include "ombrel_db.h"
#include "ombrel_gui.h"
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
        runner.fallback(CommandResult{});
        FakePosixAccounts accounts;
        AccountSource source{Platform::Linux, &accounts, nullptr};
        {
            OmbrelAuditGUI w({db, dir.str("Vault"), Platform::Linux, source, &prompter, &clock, &runner,
                              default_resource_folders()});
            QPushButton* button = nullptr;
            for (auto* b : w.findChildren<QPushButton*>())
                if (b->text() == "Open User Guide (PDF)") button = b;
            QVERIFY(button != nullptr);
            button->click();
        }
        fs::remove(guide);
        QVERIFY(prompter.calls.empty());
        const auto calls = runner.calls();
        QCOMPARE(calls.size(), size_t(1));
        QCOMPARE(calls[0], (std::vector<std::string>{"xdg-open", guide.string()}));
    }
};

QTEST_MAIN(ConsoleGuideTest)
#include "test_console_guide.moc"
