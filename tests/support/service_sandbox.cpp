/*
 * Lays out a private file tree, fills it with stub programs and runs the real service binary
 * against it. The constructor wipes and rebuilds the tree, start() launches the service with the
 * stubs ahead of the system's tools, and tests then follow it through its log file and the calls
 * the stubs record. The root is fixed by the build, so two objects alive at once would share one
 * tree, and the second would wipe the first one's files.
 */
#include "service_sandbox.h"

#include <cstdlib>
#include <signal.h>
#include <stdexcept>

namespace ombrel::test {

const std::vector<std::string>& ServiceSandbox::default_stubs() {
    static const std::vector<std::string> names = {
        "auditctl", "service", "groupadd", "systemctl", "clamscan", "freshclam", "lsusb", "lsblk", "xdg-open",
    };
    return names;
}

ServiceSandbox::ServiceSandbox() : root_(test::sandbox_root()) {
    // The next step deletes the whole tree under root_, and path() puts root_ in front of absolute
    // paths. With an empty root, path("/etc/passwd") would be the machine's own file.
    if (root_.empty() || root_ == "/")
        throw std::runtime_error("this build has no sandbox root");
    remove_tree(root_);
    for (const char* dir : {"/var/log/audit", "/var/log/cups", "/etc", "/tmp", "/var/lib"})
        fs::create_directories(path(dir));
    fs::create_directories(stubs_dir());
    write_file(path("/etc/passwd"),
               "root:x:0:0:root:/root:/bin/bash\n"
               "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
               "alice:x:1000:1000:Alice:/home/alice:/bin/bash\n");
    write_file(path("/etc/group"), "root:x:0:\ndaemon:x:1:\nalice:x:1000:\n");
    // auditctl is in this list too, so its special body has to be written after the loop or it
    // would be replaced by the plain one.
    for (const auto& name : default_stubs())
        stub(name, "exit 0");
    // The kernel of a healthy host has lost nothing.
    stub("auditctl", "[ \"$1\" = -s ] && echo 'enabled 1' && echo 'lost 0'\nexit 0");
}

// If the service outlasts the 10 seconds, the ChildProcess member's destructor still kills and
// reaps it.
ServiceSandbox::~ServiceSandbox() {
    if (service_ && service_->running())
        stop(std::chrono::seconds(10));
}

// All stubs append to one log, which replacing a body does not clear. "$*" joins the arguments
// with spaces, so an argument that itself holds a space cannot be told from two.
void ServiceSandbox::stub(const std::string& name, const std::string& body) {
    const std::string log = (stubs_dir() / "calls.log").string();
    write_stub(stubs_dir(), name, "echo \"" + name + " $*\" >> '" + log + "'\n" + body);
}

// The space after the name keeps longer names with the same beginning out. A call without
// arguments is recorded with that space at its end, as "lsusb ".
std::vector<std::string> ServiceSandbox::calls(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& line : read_lines(stubs_dir() / "calls.log"))
        if (line == name || line.rfind(name + " ", 0) == 0)
            out.push_back(line);
    return out;
}

void ServiceSandbox::start(const std::vector<std::string>& prefix) {
    const char* old_path = std::getenv("PATH");
    // The old PATH stays behind the stubs because their bodies use ordinary tools such as cat.
    const std::string path_value = stubs_dir().string() + ":" + (old_path ? old_path : "/usr/bin:/bin");
    std::vector<std::string> argv = prefix;
    argv.push_back((binary_dir() / "service" / "ombrel_svc").string());
    service_ =
        std::make_unique<ChildProcess>(argv, output_path(), std::map<std::string, std::string>{{"PATH", path_value}});
}

std::string ServiceSandbox::log_text() const { return read_file(log_path()); }

// Searches the whole file at each poll, so text already there before the call counts at once. A
// log not yet created reads as empty and just keeps the wait going.
bool ServiceSandbox::wait_for_log(const std::string& text, std::chrono::milliseconds timeout) const {
    return wait_until([&] { return log_text().find(text) != std::string::npos; }, timeout);
}

std::optional<int> ServiceSandbox::stop(std::chrono::milliseconds timeout) {
    if (!service_)
        return std::nullopt;
    service_->signal(SIGTERM);
    return service_->wait(timeout);
}

bool ServiceSandbox::kill_now() {
    if (!service_)
        return false;
    service_->signal(SIGKILL);
    return service_->wait(std::chrono::seconds(10)).has_value();
}

fs::path ServiceSandbox::stub_compliance_tools() {
    const fs::path usb = root() / "usb-devices.txt";
    write_file(usb,
               "Bus 001 Device 001: ID 1d6b:0002 Linux Foundation 2.0 root hub\n"
               "Bus 001 Device 003: ID 0781:5583 SanDisk Corp. Ultra Fit\n");
    // The stub reads the file at each call, so rewriting the file changes the devices without a
    // new stub.
    stub("lsusb", "cat '" + usb.string() + "'");
    stub("lsblk", "printf 'MODEL          SERIAL\\nQEMU HARDDISK  QM00001\\n'");
    // The final "exit 0" is needed: for "auditctl -l" the second test is false and would otherwise
    // make the script end with status 1.
    stub("auditctl",
         "[ \"$1\" = -l ] && echo '-w /etc/passwd -p wa -k identity'\n[ \"$1\" = -s ] && echo 'lost 0'\nexit 0");
    // auditd and chrony are active, chronyd is not; enabling always works.
    stub("systemctl", "[ \"$1\" = is-active ] || exit 0\ncase \"$2\" in auditd|chrony) exit 0;; *) exit 3;; esac");
    return usb;
}

}  // namespace ombrel::test
