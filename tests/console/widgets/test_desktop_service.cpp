// The desktop service's platform branches, with a launcher that records:
// Linux starts xdg-open detached with the path or the encoded address,
// Windows hands a file address (absolute) or the web address to the shell,
// and a refusal is an error that names what failed.
#include <QDir>
#include <QtTest>

#include "console_fakes.h"
#include "widgets/desktop_service.h"

using namespace ombrel;
using namespace ombrel::test;

// With the recording launcher no program is started and no desktop is touched; only the last test
// uses the launcher that starts real processes.
class DesktopServiceTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs this with the test of the same name without the _data ending and runs that
    // once per row. An empty started list or url means that nothing may go that way.
    void each_platform_opens_its_own_way_data() {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("started");
        QTest::addColumn<QString>("url");
        // A relative name with a space and a hash. The Windows file row expects it made absolute,
        // and the hash encoded, since a bare one would begin the fragment of the address.
        const QString abs = QDir::current().absoluteFilePath("report #1.pdf");
        QTest::newRow("linux file") << int(Platform::Linux) << "file"
                                    << "/tmp/r.pdf" << QStringList{"xdg-open", "/tmp/r.pdf"} << QString();
        QTest::newRow("linux folder") << int(Platform::Linux) << "folder"
                                      << "/var/lib/vault" << QStringList{"xdg-open", "/var/lib/vault"} << QString();
        QTest::newRow("linux url") << int(Platform::Linux) << "url"
                                   << "/tmp/a b#1.html" << QStringList{"xdg-open", "file:///tmp/a%20b%231.html"}
                                   << QString();
        QTest::newRow("windows file") << int(Platform::Windows) << "file"
                                      << "report #1.pdf" << QStringList{} << QUrl::fromLocalFile(abs).toString();
        QTest::newRow("windows folder") << int(Platform::Windows) << "folder"
                                        << "/vault" << QStringList{} << QUrl::fromLocalFile("/vault").toString();
        QTest::newRow("windows url") << int(Platform::Windows) << "url"
                                     << "/tmp/a.html" << QStringList{} << QString("file:///tmp/a.html");
    }
    void each_platform_opens_its_own_way() {
        QFETCH(int, platform);
        QFETCH(QString, what);
        QFETCH(QString, target);
        QFETCH(QStringList, started);
        QFETCH(QString, url);
        RecordingLauncher launcher;
        // The platform is passed in and not detected, so both branches run on one machine.
        const DesktopService desktop(launcher, static_cast<Platform>(platform));
        if (what == "file")
            desktop.open_file(target.toStdString());
        if (what == "folder")
            desktop.open_folder(target.toStdString());
        if (what == "url")
            desktop.open_url(QUrl::fromLocalFile(target));
        // All launches are flattened into one list, so a second, unwanted launch would show up as
        // extra items.
        QStringList got;
        for (const auto& argv : launcher.started)
            for (const auto& a : argv)
                got << QString::fromStdString(a);
        QCOMPARE(got, started);
        // The number is checked before the first address is read, and a row with no url demands
        // that none was handed over.
        QCOMPARE(launcher.urls.size(), url.isEmpty() ? qsizetype(0) : qsizetype(1));
        if (!url.isEmpty())
            QCOMPARE(launcher.urls[0].toString(), url);
    }

    void a_refusal_is_an_error_data() {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("message");
        // On Linux the message names the program that did not start, on Windows the target that
        // did not open.
        QTest::newRow("linux") << int(Platform::Linux) << "cannot start xdg-open";
        QTest::newRow("windows") << int(Platform::Windows) << "the desktop could not open /vault";
    }
    void a_refusal_is_an_error() {
        QFETCH(int, platform);
        QFETCH(QString, message);
        RecordingLauncher launcher;
        launcher.refuse = true;
        const DesktopService desktop(launcher, static_cast<Platform>(platform));
        try {
            desktop.open_folder("/vault");
            // By default QFAIL records the failure and returns from the function, so it does not
            // end up in the handler below.
            QFAIL("no error");
        } catch (const DesktopError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
    }

    void the_system_launcher_starts_without_waiting_and_reports_a_missing_program() {
        SystemLauncher launcher;
        QVERIFY(!launcher.start_detached({"/nonexistent/opener", "x"}));
        // An empty argument list names no program, so it must be refused like a missing one. The
        // start after it needs a real shell at /bin/sh.
        QVERIFY(!launcher.start_detached({}));
        QVERIFY(launcher.start_detached({"/bin/sh", "-c", "exit 0"}));
    }
};

QTEST_MAIN(DesktopServiceTest)
#include "test_desktop_service.moc"
