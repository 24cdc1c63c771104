/*
 * Implements the helpers that need POSIX calls: temporary folders, stub scripts, PATH changes,
 * write protection and child processes. Write protection depends on the user, with the immutable
 * attribute for root and mode bits for others, and remove_tree() lifts it before deleting. A
 * child's end is collected once and kept in status_, which running(), wait() and the destructor
 * all consult before touching the process id again.
 */
#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/process.h"

extern char** environ;

namespace ombrel::test {

TempDir::TempDir() {
    // mkdtemp replaces the X's in this buffer with the name it created, so the string must be
    // writable and is read back afterwards.
    std::string templ = (fs::temp_directory_path() / "ombrel-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() { remove_tree(path_); }

void remove_tree(const fs::path& path) {
    std::error_code ec;
    // Immutable files cannot be deleted even by root, so protection is lifted first. Links are
    // skipped because chmod would follow them and change a target that may lie outside the tree.
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (!it->is_symlink())
            make_writable(it->path());
    fs::remove_all(path, ec);
}

void write_stub(const fs::path& dir, const std::string& name, const std::string& body) {
    const fs::path file = dir / name;
    write_file(file, "#!/bin/sh\n" + body + "\n");
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

PathPrepend::PathPrepend(const fs::path& dir) {
    if (const char* old = std::getenv("PATH"))
        old_ = old;
    // An unset PATH gets no colon, since an empty entry would mean the current folder. old_ keeps
    // unset apart from empty so the destructor can restore either; nested objects must end in
    // reverse order.
    const std::string value = dir.string() + (old_ ? ":" + *old_ : "");
    ::setenv("PATH", value.c_str(), 1);
}

PathPrepend::~PathPrepend() {
    if (old_)
        ::setenv("PATH", old_->c_str(), 1);
    else
        ::unsetenv("PATH");
}

namespace {
// A program that cannot be run counts as a failure, so a machine without chattr makes
// make_read_only() return false instead of throwing.
bool run_quiet(const std::vector<std::string>& argv) {
    try {
        return make_system_runner()->run({argv}).exit_code == 0;
    } catch (const std::exception&) {
        return false;
    }
}
}  // namespace

bool make_read_only(const fs::path& path) {
    if (::geteuid() == 0)
        return run_quiet({"chattr", "+i", path.string()});
    return ::chmod(path.c_str(), 0444) == 0;
}

void make_writable(const fs::path& path) {
    if (::geteuid() == 0) {
        struct stat st {};
        // As root this starts one chattr process per file or folder; links, devices and other
        // kinds are left alone.
        if (::lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
            run_quiet({"chattr", "-i", path.string()});
    } else {
        ::chmod(path.c_str(), 0644);
    }
}

FileMode mode_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot stat " + path.string());
    // The mask drops the file type but keeps the set-id and sticky bits: 0100644 becomes 0644.
    return {static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid),
            static_cast<unsigned>(st.st_gid)};
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const fs::path& output_file,
                           const std::map<std::string, std::string>& extra_env) {
    std::vector<std::string> env_text;
    // Inherited variables that extra_env also sets are left out, because a second PATH entry could
    // leave the child using the old one.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos && extra_env.count(entry.substr(0, eq)))
            continue;
        env_text.push_back(entry);
    }
    for (const auto& [k, v] : extra_env)
        env_text.push_back(k + "=" + v);
    // These pointers refer into env_text, so they are taken only once it is complete; a later
    // push_back could move the strings.
    std::vector<char*> envp;
    for (auto& s : env_text)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    // Output is appended, so a restarted program keeps the earlier text. A program that cannot be
    // started shows up as exit status 127, not as an exception in the parent, and _exit keeps the
    // child from flushing stdio buffers copied from the parent.
    if (pid_ == 0) {
        FILE* out = std::fopen(output_file.c_str(), "a");
        if (out != nullptr) {
            ::dup2(fileno(out), 1);
            ::dup2(fileno(out), 2);
        }
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess() {
    // Once status_ is set the process has been reaped and its id may belong to another one, so it
    // must not be killed.
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
}

void ChildProcess::signal(int signum) { ::kill(pid_, signum); }

bool ChildProcess::running() {
    if (status_)
        return false;
    int st = 0;
    // waitpid returns 0 while the child runs and hands over its status just once, hence the copy.
    // An exit with 3 is stored as 3, an end by SIGKILL (9) as 137.
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    // running() fills status_ as a side effect of the polling. After a time-out it is still empty
    // and the process goes on running.
    wait_until([this] { return !running(); }, timeout, std::chrono::milliseconds(20));
    return status_;
}

}  // namespace ombrel::test
