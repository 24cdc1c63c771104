// What the console opens outside itself: a saved report, the vault folder,
// the user guide, an HTML page in the browser. The opener is started
// detached and never waited for, so a viewer that does not return at once
// cannot hold the window. The platform is a value: its branches are tested
// on any build with a fake launcher.
#pragma once

#include <QUrl>

#include <stdexcept>
#include <string>
#include <vector>

#include "ombrel_config.h"

namespace ombrel {

// The desktop refused to open something (the opener cannot start, no
// application takes the file).
class DesktopError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The two ways a desktop opens things: a detached opener program, or the
// toolkit's hand-over to the shell.
class DesktopLauncher {
public:
    virtual ~DesktopLauncher() = default;
    // Starts argv without waiting for it; false when it cannot start.
    virtual bool start_detached(const std::vector<std::string>& argv) = 0;
    // Hands the address to the desktop shell; false when refused.
    virtual bool open_url(const QUrl& url) = 0;
};

// The real launcher: QProcess::startDetached and QDesktopServices.
class SystemLauncher final : public DesktopLauncher {
public:
    bool start_detached(const std::vector<std::string>& argv) override;
    bool open_url(const QUrl& url) override;
};

class DesktopService {
public:
    explicit DesktopService(DesktopLauncher& launcher, Platform platform = BUILD_PLATFORM)
        : launcher_(launcher), platform_(platform) {}

    // Each throws DesktopError when the desktop refuses; none waits for the
    // application it starts.
    void open_file(const std::string& path) const;
    void open_folder(const std::string& path) const;
    void open_url(const QUrl& url) const;

private:
    void open_local(const std::string& path) const;

    DesktopLauncher& launcher_;
    Platform platform_;
};

}  // namespace ombrel
