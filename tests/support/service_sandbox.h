// The sandbox that end-to-end tests run the real ombrel_svc in: this build's
// OMBREL_ROOT laid out fresh, with stub programs first on PATH for every OS
// tool the collector may start. Each stub appends its name and arguments to
// stubs/calls.log and exits 0 unless a test gives it another body.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace ombrel::test {

class ServiceSandbox {
public:
    // Wipes and lays out the sandbox: var/log, etc (passwd, group), tmp,
    // stubs, and the data root's parent.
    ServiceSandbox();
    ~ServiceSandbox();

    fs::path root() const { return root_; }
    fs::path path(const std::string& absolute) const { return root_.string() + absolute; }
    fs::path data_dir() const { return path("/var/lib/ombrelaudit"); }
    fs::path db_path() const { return data_dir() / "ombrel_audit.db"; }
    fs::path vault_dir() const { return data_dir() / "Vault"; }
    fs::path log_path() const { return data_dir() / "Logs" / "ombrel_svc.log"; }
    fs::path stubs_dir() const { return root_ / "stubs"; }
    fs::path output_path() const { return root_ / "svc-output.txt"; }

    // Replaces a stub's body (a shell script; "$@" are its arguments). The
    // call is still recorded before the body runs.
    void stub(const std::string& name, const std::string& body);
    // The recorded calls of one stub, each as "name arg1 arg2 ...".
    std::vector<std::string> calls(const std::string& name) const;

    // Starts ombrel_svc of this build with the stubs first on PATH, run
    // through the prefix command when one is given (such as faketime).
    void start(const std::vector<std::string>& prefix = {});
    // The process id of the running service (of its prefix command, which
    // execs it).
    pid_t pid() const { return service_ ? service_->pid() : -1; }
    // Waits until the service log holds a line containing text.
    bool wait_for_log(const std::string& text, std::chrono::milliseconds timeout) const;
    std::string log_text() const;
    // SIGTERM, then the exit status (nullopt when it did not end in time).
    std::optional<int> stop(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool running() { return service_ && service_->running(); }
    // SIGKILL, as a crash or a power cut would end it; true once it is gone.
    bool kill_now();

    // The stub programs every sandbox gets.
    static const std::vector<std::string>& default_stubs();

    // The OS tools of the Linux compliance checks as stubs of a healthy host:
    // auditd and chrony active (chronyd not), an audit rule listed, one disk,
    // and the USB devices that lsusb reads from the returned file (a root hub
    // and a stick at first; the test rewrites it to pull or add devices).
    fs::path stub_compliance_tools();

private:
    fs::path root_;
    std::unique_ptr<ChildProcess> service_;
};

}  // namespace ombrel::test
