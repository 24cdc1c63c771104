/*
 * Opens files, folders and addresses by one of two routes chosen by platform_: the launcher's
 * open_url on Windows, a detached xdg-open elsewhere. The launcher reports a refusal as false, and
 * DesktopService turns that into a DesktopError.
 */
#include "widgets/desktop_service.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include "widgets/qt_text.h"

namespace ombrel {

namespace {

constexpr const char* OPENER = "xdg-open";

}  // namespace

bool SystemLauncher::start_detached(const std::vector<std::string>& argv) {
    // The first element is the program, so an empty list has nothing to start.
    if (argv.empty())
        return false;
    QStringList args;
    for (std::size_t i = 1; i < argv.size(); ++i)
        args << q(argv[i]);
    // Arguments go as a list with no shell between, so a path with spaces stays one argument.
    return QProcess::startDetached(q(argv[0]), args);
}

bool SystemLauncher::open_url(const QUrl& url) { return QDesktopServices::openUrl(url); }

void DesktopService::open_file(const std::string& path) const { open_local(path); }

void DesktopService::open_folder(const std::string& path) const { open_local(path); }

void DesktopService::open_local(const std::string& path) const {
    if (platform_ == Platform::Windows) {
        // Made absolute first, since a file URL has no working directory to resolve a relative
        // path against.
        const QUrl url = QUrl::fromLocalFile(QFileInfo(q(path)).absoluteFilePath());
        if (!launcher_.open_url(url))
            throw DesktopError("the desktop could not open " + path);
        return;
    }
    if (!launcher_.start_detached({OPENER, path}))
        throw DesktopError(std::string("cannot start ") + OPENER);
}

void DesktopService::open_url(const QUrl& url) const {
    if (platform_ == Platform::Windows) {
        if (!launcher_.open_url(url))
            throw DesktopError("the desktop could not open " + url.toString().toStdString());
        return;
    }
    // Percent-encodes the address for the command line; a space becomes %20.
    const std::string target = url.toString(QUrl::FullyEncoded).toStdString();
    if (!launcher_.start_detached({OPENER, target}))
        throw DesktopError(std::string("cannot start ") + OPENER);
}

}  // namespace ombrel
