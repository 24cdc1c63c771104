// End to end: the sandbox build's real ombrel_gui under Xvfb, run under a
// user id of its own with the supplementary groups the test chooses
// (setpriv), against the sandbox's password and group files and its store.
// xdotool finds the windows and types the keys; ombrel_screen_grab writes the
// screenshots of the Users tab and of the event tables under the build folder.
// A review by keyboard alone runs beside the console on a D-Bus session of
// its own, reading the screen readers' tree (AT-SPI) with keyboard_review.py.
#include <QImage>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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
            if (r.exit_code != 0 || r.out.empty())
                return false;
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

// A day of the week before the present one, "YYYY-MM-DD": the console's
// starting scope "Previous Week" covers offset 0 (Monday) to 6 (Sunday).
std::string previous_week_day(int offset) {
    using namespace std::chrono;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const sys_days today{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                         day{static_cast<unsigned>(tm.tm_mday)}};
    const unsigned from_monday = weekday{today}.iso_encoding() - 1;
    const year_month_day d{today - days{from_monday + 7} + days{offset}};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return buf;
}

class ConsoleE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to start the console under another user id and group list";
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
        for (const fs::path& p : {home_, home_ / "runtime"})
            ASSERT_EQ(::chown(p.c_str(), AUDITOR_UID, AUDITOR_UID), 0);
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
                   "plugdev:x:46:alice,audra\nauditors:x:1500:" +
                       members + "\n");
    }

    void start_xvfb() {
        for (int n = 60; n < 100; ++n) {
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
                fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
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
            output(), as_audra_env(display));
    }

    std::map<std::string, std::string> as_audra_env(const std::string& display) const {
        return {{"DISPLAY", display},
                {"USER", "audra"},
                {"HOME", home_.string()},
                {"XDG_RUNTIME_DIR", (home_ / "runtime").string()},
                {"QT_QPA_PLATFORM", "xcb"}};
    }

    // A screenshot of the whole display under the build folder.
    QImage grab(const std::string& name) {
        const fs::path shot = binary_dir() / name;
        fs::remove(shot);
        const auto r = run(
            {"env", "DISPLAY=" + display_, (binary_dir() / "console" / "ombrel_screen_grab").string(), shot.string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::cout << "screenshot: " << shot.string() << "\n";
        return QImage(QString::fromStdString(shot.string()));
    }

    // The x of the first accent-coloured pixel in the tab bar's band: the selected tab.
    static int selected_tab_x(const QImage& image) {
        for (int y = 62; y < 110; ++y)
            for (int x = 0; x < image.width(); ++x)
                if (QColor(image.pixel(x, y)) == QColor("#007acc"))
                    return x;
        return -1;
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
    const QImage image = grab("console_e2e_users.png");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 1280);
    // The header bar's panel colour at its left, below the logo.
    EXPECT_EQ(QColor(image.pixel(5, 55)), QColor("#3c3f41"));
    // The selected tab is the accent-coloured one in the tab bar's band below
    // the header: the fourth tab, well right of the first.
    EXPECT_GT(selected_tab_x(image), 200) << "the Users tab is not the selected one";

    ASSERT_TRUE(gui_->running()) << output_text();
    gui_->signal(SIGTERM);
    EXPECT_TRUE(gui_->wait(10s).has_value());
}

TEST_F(ConsoleE2E, TheEventTablesOpenFilledOnTheSandboxStore) {
    const std::string db = sandbox_->db_path().string();
    auto event = [](std::string id, int day, std::string time, std::string source, std::string category,
                    std::string details) {
        EventRecord r;
        r.event_id = std::move(id);
        r.timestamp = previous_week_day(day) + " " + time;
        r.source = std::move(source);
        r.category = std::move(category);
        r.details = std::move(details);
        r.hash = "";
        return r;
    };
    store_pass(
        db,
        {
            event("4624", 0, "08:01:12", "LinuxAudit", "Logon Success", "User: alice | Exe: /usr/sbin/sshd"),
            event("307", 0, "09:15:00", "CUPS", "Printing",
                  "Doc: Job 41 | User: alice | Printer: HP-LaserJet-4th-Floor | Action: Printed"),
            event("2003", 1, "10:02:33", "Kernel", "USB/Driver",
                  "Device: USB Mass Storage | InstanceID: 1-1.2 | Raw: usb-storage 1-1.2:1.0: USB Mass Storage device "
                  "detected"),
            event("2100", 1, "10:40:00", "Kernel", "USB/Driver",
                  "Device: USB Device | InstanceID: 1-1.2 | Action: Disconnected | Raw: usb 1-1.2: USB disconnect"),
            event("2003", 2, "14:00:00", "Kernel", "USB/Driver",
                  "Device: Optical Drive (CDROM/DVD) (sr0) | InstanceID: sr0 | Raw: sr 0:0:0:0: Attached scsi CD-ROM "
                  "sr0"),
            event("4625", 3, "22:10:05", "LinuxAudit", "Logon Failed",
                  "User: <b>mallory</b> | Exe: /usr/sbin/sshd | Outcome: Failure"),
            event("307", 4, "16:45:10", "CUPS", "Printing",
                  "Doc: Job 42 | User: audra | Printer: PDF | Action: Printed"),
            event("4647", 6, "23:59:59", "LinuxAudit", "Logoff", "User: alice | Exe: /usr/lib/systemd/systemd"),
        },
        {});
    start_gui(std::to_string(AUDITOR_UID) + "," + std::to_string(AUDITORS_GID), display_);
    const auto window = find_window(display_, MAIN_TITLE);
    ASSERT_TRUE(window) << output_text();
    ASSERT_TRUE(wait_until([&] { return output_text().find("Event logs fetched: 8 rows") != std::string::npos; }, 20s))
        << output_text();
    EXPECT_NE(output_text().find("Printing logs fetched: 2 rows"), std::string::npos) << output_text();
    EXPECT_NE(output_text().find("Media logs fetched: 3 rows"), std::string::npos) << output_text();

    // One step right: Printing; one more: External Media; five more: Event Review.
    int last_x = -1;
    for (const auto& [keys, name] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"Right"}, "console_e2e_printing.png"},
             {{"Right"}, "console_e2e_media.png"},
             {{"Right", "Right", "Right", "Right", "Right"}, "console_e2e_event_review.png"}}) {
        press(display_, *window, keys);
        std::this_thread::sleep_for(900ms);
        const QImage image = grab(name);
        ASSERT_FALSE(image.isNull()) << name;
        const int x = selected_tab_x(image);
        EXPECT_GT(x, last_x) << name << ": the tab did not change";
        last_x = x;
    }
    ASSERT_TRUE(gui_->running()) << output_text();
    EXPECT_EQ(output_text().find("Error refreshing"), std::string::npos) << output_text();
    gui_->signal(SIGTERM);
    EXPECT_TRUE(gui_->wait(10s).has_value());
}

// The first and last day of the month before this one, "YYYY-MM-DD".
std::pair<std::string, std::string> previous_month() {
    using namespace std::chrono;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const year_month this_month{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)}};
    const year_month before = this_month - months{1};
    const auto text = [](year_month_day d) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                      static_cast<unsigned>(d.day()));
        return std::string(buf);
    };
    return {text(before / day{1}), text(year_month_day{before / last})};
}

// Keyboard alone: from the tabs back to the scope selector, "Previous Month"
// from its list, the storyline's day list, Enter on the day and on its card,
// Escape, then the Event Review table's first row by Enter and Escape. The
// names a screen reader hears are read from the same tree.
TEST_F(ConsoleE2E, AReviewByKeyboardAloneWithTheScreenReadersTree) {
    const std::string db = sandbox_->db_path().string();
    const auto [first, last] = previous_month();
    const std::string day10 = first.substr(0, 8) + "10";
    auto event = [](std::string id, std::string ts, std::string category, std::string details) {
        EventRecord r;
        r.event_id = std::move(id);
        r.timestamp = std::move(ts);
        r.source = "LinuxAudit";
        r.category = std::move(category);
        r.details = std::move(details);
        return r;
    };
    store_pass(db,
               {event("4624", day10 + " 09:15:00", "Logon Success", "User: alice | Exe: /usr/sbin/sshd"),
                event("4647", day10 + " 17:40:00", "Logoff", "User: alice | Exe: /usr/lib/systemd/systemd")},
               {});
    update_health_check(db, "System Integrity: Audit Service", "FAIL", "auditd is not running");

    // A D-Bus session of its own, where the accessibility bus is started.
    // The bus, the console and the reader run under root's user id (the
    // bus needs a user the host knows); the console keeps the auditors group
    // in its process and audra's name, so the gate admits it as for audra.
    const fs::path bus = home_ / "runtime" / "bus";
    const std::string bus_address = "unix:path=" + bus.string();
    std::map<std::string, std::string> session = as_audra_env(display_);
    session["DBUS_SESSION_BUS_ADDRESS"] = bus_address;
    ChildProcess dbus({"dbus-daemon", "--session", "--nofork", "--address=" + bus_address},
                      sandbox_->root() / "dbus.log", session);
    ASSERT_TRUE(wait_until([&] { return fs::exists(bus); }, 10s)) << read_file(sandbox_->root() / "dbus.log");

    std::map<std::string, std::string> gui_env = session;
    gui_env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    gui_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"setpriv",
                                 "--groups=" + std::to_string(AUDITOR_UID) + "," + std::to_string(AUDITORS_GID),
                                 (binary_dir() / "console" / "ombrel_gui").string(), "--debug"},
        output(), gui_env);
    ASSERT_TRUE(find_window(display_, MAIN_TITLE)) << output_text();

    const fs::path script = fs::path(OMBREL_SOURCE_DIR) / "tests" / "e2e" / "keyboard_review.py";
    const fs::path log = sandbox_->root() / "keyboard_review.txt";
    ChildProcess review({"/usr/bin/python3", script.string(), first + " to " + last, "09:15, User alice logged in."},
                        log, session);
    const auto status = review.wait(150s);
    if (!status)
        review.signal(SIGTERM);
    const std::string steps = read_file(log);
    std::cout << steps;
    ASSERT_TRUE(status.has_value()) << steps;
    EXPECT_EQ(*status, 0) << steps << output_text();
    EXPECT_NE(steps.find("\nOK\n"), std::string::npos) << steps;
    EXPECT_NE(output_text().find("Scope changed to: Previous Month"), std::string::npos) << output_text();
    EXPECT_EQ(output_text().find("Scope changed to: Present Week"), std::string::npos) << output_text();

    ASSERT_TRUE(gui_->running()) << output_text();
    gui_->signal(SIGTERM);
    EXPECT_TRUE(gui_->wait(10s).has_value());
    dbus.signal(SIGTERM);
    dbus.wait(5s);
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
