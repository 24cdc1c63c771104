// End to end: the sandbox build's real ombrel_gui under Xvfb, run under a
// user id of its own with the supplementary groups the test chooses
// (setpriv), against the sandbox's password and group files and its store.
// xdotool finds the windows and types the keys; ombrel_screen_grab writes the
// screenshot of the Users tab under the build folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ombrel_db.h"
#include "platform/process.h"
#include "service_sandbox.h"
#include "test_support.h"

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;

constexpr int AUDITOR_UID = 4711;
constexpr int AUDITORS_GID = 1500;
constexpr const char* MAIN_TITLE = "^Ombrel Audit - Compliance Suite$";

CommandResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit = 20s) {
    Command c{argv};
    c.timeout = limit;
    c.capture_stderr = true;
    return make_system_runner()->run(c);
}

// The X window id of the first window whose name matches, once it is mapped.
std::optional<std::string> find_window(const std::string& display, const std::string& title,
                                       std::chrono::milliseconds limit = 20s) {
    std::optional<std::string> id;
    wait_until(
        [&] {
            const auto r = run({"env", "DISPLAY=" + display, "xdotool", "search", "--onlyvisible", "--name", title});
            if (r.exit_code != 0 || r.out.empty()) return false;
            id = r.out.substr(0, r.out.find('\n'));
            return true;
        },
        limit, 200ms);
    return id;
}

void press(const std::string& display, const std::string& window, const std::vector<std::string>& keys) {
    ASSERT_EQ(run({"env", "DISPLAY=" + display, "xdotool", "windowfocus", "--sync", window}).exit_code, 0);
    std::this_thread::sleep_for(300ms);
    std::vector<std::string> argv = {"env", "DISPLAY=" + display, "xdotool", "key", "--delay", "150"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    ASSERT_EQ(run(argv).exit_code, 0);
}

class ConsoleE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the console under another user id and group list";
        sandbox_ = std::make_unique<ServiceSandbox>();
        write_accounts("");
        fs::create_directories(sandbox_->data_dir());
        init_db(sandbox_->db_path().string());
        set_state(sandbox_->db_path().string(), "manual_check_tamper", "1");
        set_state(sandbox_->db_path().string(), "manual_check_notes", "left from last week");
        // The data root as the collector leaves it: root and the auditors group, 2770 and 660.
        for (const fs::path& p : {sandbox_->data_dir(), sandbox_->db_path()})
            ASSERT_EQ(::chown(p.c_str(), 0, AUDITORS_GID), 0);
        ::chmod(sandbox_->data_dir().c_str(), 02770);
        ::chmod(sandbox_->db_path().c_str(), 0660);
        home_ = sandbox_->root() / "home" / "audra";
        fs::create_directories(home_ / "runtime");
        for (const fs::path& p : {home_, home_ / "runtime"}) ASSERT_EQ(::chown(p.c_str(), AUDITOR_UID, AUDITOR_UID), 0);
        ::chmod((home_ / "runtime").c_str(), 0700);
        start_xvfb();
    }

    void TearDown() override {
        gui_.reset();
        if (xvfb_) {
            xvfb_->signal(SIGTERM);
            xvfb_->wait(5s);
        }
    }

    // The sandbox's password and group files; members lists the auditors group's members.
    void write_accounts(const std::string& members) {
        write_file(sandbox_->path("/etc/passwd"),
                   "root:x:0:0:root:/root:/bin/bash\n"
                   "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
                   "alice:x:1000:1000:Alice:/home/alice:/bin/bash\n"
                   "audra:x:4711:4711:Audra Auditor:/home/audra:/bin/bash\n"
                   "backup:x:34:34:backup:/var/backups:/usr/sbin/nologin\n"
                   "guest:x:1001:1001:Guest:/home/guest:/usr/sbin/nologin\n");
        write_file(sandbox_->path("/etc/group"),
                   "root:x:0:\ndaemon:x:1:\nbackup:x:34:\nalice:x:1000:\naudra:x:4711:\nguest:x:1001:\n"
                   "plugdev:x:46:alice,audra\nauditors:x:1500:" + members + "\n");
    }

    void start_xvfb() {
        for (int n = 60; n < 100; ++n) {
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            display_ = ":" + std::to_string(n);
            xvfb_ = std::make_unique<ChildProcess>(
                std::vector<std::string>{"Xvfb", display_, "-screen", "0", "1280x860x24", "-nolisten", "tcp"},
                sandbox_->root() / "xvfb.log");
            ASSERT_TRUE(wait_until([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); }, 10s))
                << read_file(sandbox_->root() / "xvfb.log");
            return;
        }
        FAIL() << "no free X display number";
    }

    // Starts the real console as audra with the given supplementary groups.
    void start_gui(const std::string& groups, const std::string& display) {
        const std::string gui = (binary_dir() / "console" / "ombrel_gui").string();
        gui_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"setpriv", "--reuid=" + std::to_string(AUDITOR_UID),
                                     "--regid=" + std::to_string(AUDITOR_UID), "--groups=" + groups, gui, "--debug"},
            output(), std::map<std::string, std::string>{{"DISPLAY", display},
                                                        {"USER", "audra"},
                                                        {"HOME", home_.string()},
                                                        {"XDG_RUNTIME_DIR", (home_ / "runtime").string()},
                                                        {"QT_QPA_PLATFORM", "xcb"}});
    }

    fs::path output() const { return sandbox_->root() / "gui-output.txt"; }
    std::string output_text() const { return read_file(output()); }

    std::unique_ptr<ServiceSandbox> sandbox_;
    std::unique_ptr<ChildProcess> xvfb_;
    std::unique_ptr<ChildProcess> gui_;
    std::string display_;
    fs::path home_;
};

TEST_F(ConsoleE2E, AMemberWhoseProcessHoldsTheGroupOpensTheConsoleOnTheSandboxStore) {
    start_gui(std::to_string(AUDITOR_UID) + "," + std::to_string(AUDITORS_GID), display_);
    const auto window = find_window(display_, MAIN_TITLE);
    ASSERT_TRUE(window) << output_text();
    ASSERT_TRUE(gui_->running());
    EXPECT_NE(output_text().find("OmbrelAuditGUI - DEBUG - Entering mainloop"), std::string::npos) << output_text();

    // The start reset the manual checks of the new review in the sandbox store.
    const std::string db = sandbox_->db_path().string();
    EXPECT_EQ(get_state(db, "manual_check_tamper"), "0");
    EXPECT_EQ(get_state(db, "manual_check_visitor"), "0");
    EXPECT_EQ(get_state(db, "manual_check_notes"), "");

    // The notebook has the keyboard: three steps right open the Users tab.
    press(display_, *window, {"Right", "Right", "Right"});
    std::this_thread::sleep_for(700ms);
    const fs::path shot = binary_dir() / "console_e2e_users.png";
    fs::remove(shot);
    const auto grab = run({"env", "DISPLAY=" + display_, (binary_dir() / "console" / "ombrel_screen_grab").string(),
                           shot.string()});
    ASSERT_EQ(grab.exit_code, 0) << grab.err;
    const QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 1280);
    // The header bar's panel colour at its left, below the logo.
    EXPECT_EQ(QColor(image.pixel(5, 55)), QColor("#3c3f41"));
    // The selected tab is the accent-coloured one in the tab bar's band below
    // the header: the fourth tab, well right of the first.
    int first_accent_x = -1;
    for (int y = 62; y < 110 && first_accent_x < 0; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (QColor(image.pixel(x, y)) == QColor("#007acc")) {
                first_accent_x = x;
                break;
            }
    EXPECT_GT(first_accent_x, 200) << "the Users tab is not the selected one";
    std::cout << "screenshot: " << shot.string() << "\n";

    ASSERT_TRUE(gui_->running()) << output_text();
    gui_->signal(SIGTERM);
    EXPECT_TRUE(gui_->wait(10s).has_value());
}

TEST_F(ConsoleE2E, WithoutTheGroupTheConsoleDeniesAccessAndFails) {
    start_gui(std::to_string(AUDITOR_UID), display_);
    const auto box = find_window(display_, "^Access Denied$");
    ASSERT_TRUE(box) << output_text();
    EXPECT_FALSE(find_window(display_, MAIN_TITLE, 500ms));
    press(display_, *box, {"Return"});
    const auto status = gui_->wait(15s);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_NE(output_text().find("WARNING - Access denied: User not in auditors group"), std::string::npos)
        << output_text();
    EXPECT_EQ(get_state(sandbox_->db_path().string(), "manual_check_tamper"), "1");  // nothing written
}

TEST_F(ConsoleE2E, AListedMemberWithoutTheActiveGroupIsToldWhyThenDenied) {
    write_accounts("alice,audra");
    start_gui(std::to_string(AUDITOR_UID), display_);
    const auto warning = find_window(display_, "^Permission Issue$");
    ASSERT_TRUE(warning) << output_text();
    press(display_, *warning, {"Return"});
    const auto denied = find_window(display_, "^Access Denied$");
    ASSERT_TRUE(denied) << output_text();
    press(display_, *denied, {"Return"});
    const auto status = gui_->wait(15s);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
}

TEST_F(ConsoleE2E, WithoutADisplayTheConsolePrintsTheHintAndFails) {
    start_gui(std::to_string(AUDITOR_UID) + "," + std::to_string(AUDITORS_GID), "");
    const auto status = gui_->wait(15s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    const std::string out = output_text();
    EXPECT_NE(out.find("Error: Unable to open GUI. No X11 display found.\n"
                       "If running on WSL, ensure you have an X server (like VcXsrv) running and DISPLAY is set.\n"
                       "Details: "),
              std::string::npos)
        << out;
}

TEST(ConsoleCommandLine, HelpAndUnknownArguments) {
    const std::string gui = (binary_dir() / "console" / "ombrel_gui").string();
    const auto help = run({gui, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("usage: ombrel_gui [-h] [--debug]"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--debug     Enable debug logging"), std::string::npos) << help.out;
    const auto bad = run({gui, "--verbose"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.err.find("unrecognized argument: --verbose"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace ombrel::test
