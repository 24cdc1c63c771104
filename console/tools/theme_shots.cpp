// Writes PNGs of the surfaces the theme must reach beyond the pages' own
// style: the report tab's Notes box with typed notes, the storyline's
// right-click menu, a text field's edit menu and the Save dialog, each built
// from the console's real widgets with the console's one theme. For each it
// prints the contrast between the surface and its strongest text, and ends
// with status 1 when one is below 4.5:1 (WCAG AA). Run offscreen
// (QT_QPA_PLATFORM=offscreen) by the demo and the tests.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHash>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStyleFactory>
#include <QTest>
#include <QTreeView>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "event_vocabulary.h"
#include "models/task_runner.h"
#include "ombrel_db.h"
#include "platform/accounts.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "tabs/report_tab.h"
#include "tabs/storyline_tab.h"
#include "time_format.h"
#include "widgets/desktop_service.h"
#include "widgets/prompter.h"
#include "widgets/theme.h"

namespace {

using namespace ombrel;
namespace fs = std::filesystem;

// The contrast between the image's most frequent colour (the surface) and
// the colour farthest from it (the strongest text), inside a 3-pixel margin.
double text_contrast(const QImage& shot) {
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 3; y < image.height() - 3; ++y)
        for (int x = 3; x < image.width() - 3; ++x)
            ++counts[image.pixel(x, y)];
    QRgb surface = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            surface = it.key();
        }
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, theme::contrast_ratio(QColor(surface), QColor(it.key())));
    return best;
}

// The lowest contrast of the parts, saved as one picture of the whole.
bool shoot(const QString& folder, const char* name, QWidget* whole, const std::vector<QWidget*>& parts) {
    const QString path = QDir(folder).filePath(QString(name) + ".png");
    whole->grab().save(path, "PNG");
    double lowest = 21.0;
    for (QWidget* part : parts)
        lowest = std::min(lowest, text_contrast(part->grab().toImage()));
    const bool readable = lowest >= 4.5;
    std::printf("  %-16s %5.2f:1 %s  %s\n", name, lowest, readable ? "readable" : "NOT READABLE",
                path.toLocal8Bit().constData());
    return readable;
}

QMenu* shown_menu() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(w); menu != nullptr && menu->isVisible())
            return menu;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    theme::apply(app);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);

    // A store of its own with one event of the previous week.
    const fs::path work = fs::path(folder.toStdString()) / "theme-store";
    fs::remove_all(work);
    fs::create_directories(work / "files");
    const std::string db = (work / "ombrel_audit.db").string();
    init_db(db);
    const SystemClock clock;
    EventRecord logon;
    logon.event_id = event_ids::LOGON_SUCCESS;
    logon.source = "LinuxAudit";
    logon.category = "Logon Success";
    logon.details = "User: alice | IP: 10.0.0.1";
    logon.timestamp =
        format_local(std::chrono::time_point_cast<TimePoint::duration>(clock.now() - std::chrono::hours(24 * 7)),
                     "%Y-%m-%d %H:%M:%S");
    store_pass(db, {logon}, {});

    const AuditScope scope(clock);
    SilentPrompter prompter;
    const auto runner = make_system_runner();
    const auto accounts = make_posix_accounts();
    TaskRunner tasks;
    SystemLauncher launcher;
    const DesktopService desktop(launcher);
    QWidget window;
    const TabContext context{.db_path = db,
                             .vault_path = (work / "Vault").string(),
                             .scope = scope,
                             .accounts = {BUILD_PLATFORM, accounts.get(), nullptr},
                             .prompter = prompter,
                             .runner = *runner,
                             .platform = BUILD_PLATFORM,
                             .window = &window,
                             .logo_path = {},
                             .find_tab = {},
                             .tasks = tasks,
                             .desktop = desktop};
    bool readable = true;

    ReportTab report(nullptr, context);
    report.resize(900, 600);
    report.show();
    report.report_notes()->setFocus();
    QTest::keyClicks(report.report_notes(), "Seals intact. Visitor log matches the media events.");
    report.report_notes()->clearFocus();  // no text cursor: only the text against its box
    readable &= shoot(folder, "notes-box", &report, {report.report_notes()->viewport()});

    QMenu* edit = report.auditor_name()->createStandardContextMenu();
    QTest::keyClicks(report.auditor_name(), "Audra Auditor");
    edit->popup(QPoint(50, 50));
    if (!QTest::qWaitFor([&] { return edit->isVisible(); }, 2000))
        std::fprintf(stderr, "the edit menu did not show\n");
    readable &= shoot(folder, "edit-menu", edit, {edit});
    edit->close();
    delete edit;

    StorylineTab story(nullptr, context);
    story.resize(900, 600);
    story.show();
    if (!QTest::qWaitFor([&] { return !story.loading(); }, 10000)) {
        std::fprintf(stderr, "the storyline did not load\n");
        return 1;
    }
    story.show_context_menu(QPoint(60, 60), 0);
    QMenu* menu = shown_menu();
    if (menu == nullptr) {
        std::fprintf(stderr, "the storyline's menu did not open\n");
        return 1;
    }
    readable &= shoot(folder, "storyline-menu", menu, {menu});
    menu->close();

    for (const char* name : {"weekly-report.pdf", "previous-week.pdf"}) {
        std::FILE* f = std::fopen((work / "files" / name).c_str(), "w");
        if (f != nullptr)
            std::fclose(f);
    }
    QFileDialog save(nullptr, "Save", QString::fromStdString((work / "files").string()), "PDF Files (*.pdf)");
    save.setAcceptMode(QFileDialog::AcceptSave);
    save.setOption(QFileDialog::DontUseNativeDialog);
    save.resize(800, 500);
    save.show();
    QTest::qWait(300);  // the folder's listing arrives from the file system model's own reader
    std::vector<QWidget*> lists;
    for (QAbstractItemView* view : save.findChildren<QAbstractItemView*>())
        if (view->isVisible())
            lists.push_back(view->viewport());
    readable &= shoot(folder, "save-dialog", &save, lists);

    fs::remove_all(work);
    return readable ? 0 : 1;
}
