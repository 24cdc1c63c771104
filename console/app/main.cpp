// Entry of ombrel_gui: the command line, the console log, the toolkit, the
// console's start and its event loop.
#include <QApplication>
#include <QStyleFactory>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/ombrel_gui.h"
#include "core/ombrel_utils.h"
#include "logging.h"
#include "ombrel_config.h"
#include "ombrel_db.h"
#include "platform/process.h"
#include "widgets/prompter.h"

namespace {

using namespace ombrel;

bool has_display() {
    const auto display = process_env("DISPLAY");
    return display && !display->empty();
}

// An error that ended the start or the event loop. Without a display on a
// system other than Windows the auditor gets the hint to start an X server.
int fail(const std::string& error) {
    log_error("Unhandled exception in main loop: " + error);
    if (BUILD_PLATFORM != Platform::Windows && !has_display()) {
        std::cout << "Error: Unable to open GUI. No X11 display found.\n"
                  << "If running on WSL, ensure you have an X server (like VcXsrv) running and DISPLAY is set.\n"
                  << "Details: " << error << std::endl;
    } else {
        std::cerr << error << std::endl;
    }
    return 1;
}

// The toolkit ends the process from inside when it finds no display; this
// turns that into the console's own failure report first.
bool g_starting = true;
QtMessageHandler g_previous_handler = nullptr;

void message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg && g_starting)
        std::_Exit(fail(message.toStdString()));
    if (g_previous_handler != nullptr)
        g_previous_handler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    // The help and the version answer before anything touches the store.
    const std::vector<std::string> args(argv + 1, argv + argc);
    const CommandLine command_line = parse_command_line(args);
    if (command_line.help) {
        std::cout << usage_text("ombrel_gui");
        return 0;
    }
    if (command_line.version && !command_line.error) {
        std::cout << "ombrel_gui " << VERSION << "\n";
        return 0;
    }
    if (command_line.error) {
        std::cerr << usage_text("ombrel_gui") << "ombrel_gui: error: " << *command_line.error << "\n";
        return 2;
    }

    init_db_on_load(DB_PATH);
    configure_console_logging("OmbrelAuditGUI", command_line.debug);
    if (command_line.debug)
        log_debug("Debug logging enabled");

    try {
        log_debug("Creating root window");
        g_previous_handler = qInstallMessageHandler(message_handler);
        QApplication app(argc, argv);
        g_starting = false;
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        QApplication::setApplicationName("Ombrel Audit");
        // The desktop entry, so the desktop shows the entry's icon for the window.
        QGuiApplication::setDesktopFileName("org.ombrel.OmbrelAudit");

        QtPrompter prompter;
        const SystemClock clock;
        const auto runner = make_system_runner();
        const SystemAccounts system_accounts = make_system_accounts();
        const AccountSource accounts = account_source(system_accounts);
        ConsoleServices services{DB_PATH,   VAULT_PATH, BUILD_PLATFORM, accounts,
                                 &prompter, &clock,     runner.get(),   default_resource_folders()};
        ConsoleStart start = start_console(std::move(services));
        if (!start.window)
            return start.exit_status;

        log_debug("Entering mainloop");
        return QApplication::exec();
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("unknown error");
    }
}
