/*
 * Runs one command through posix_spawnp and turns the way it ended into a CommandResult or an
 * exception. run wires the child's standard streams, starts it in its own process group, closes
 * the parent's write ends and hands the read ends to drain. drain polls them against the deadline
 * and the stop token, and may collect the child itself; through status and reaped it tells run
 * whether that has happened. Pipe owns the descriptors, so they are also closed when run throws.
 */
#include "process.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ombrel {

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        // Close-on-exec is set in the same call that makes the pipe, so a child started at that
        // moment by another thread cannot inherit an end and keep the pipe open.
        if (pipe2(fd, O_CLOEXEC) != 0)
            throw ProcessError(std::string("pipe failed: ") + std::strerror(errno));
    }
    ~Pipe() { close_both(); }
    void close_end(int i) {
        if (fd[i] >= 0)
            ::close(fd[i]);
        // The -1 makes a second call do nothing. Without it the destructor could close a
        // descriptor number that has since been given to something else.
        fd[i] = -1;
    }
    void close_both() {
        close_end(0);
        close_end(1);
    }
};

class PosixRunner final : public CommandRunner {
public:
    CommandResult run(const Command& command) override {
        if (command.argv.empty())
            throw ProcessError("empty command");
        Pipe out;
        Pipe err;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // File actions run in the child in the order they are added, so both copies must come
        // before the closefrom step, which closes the original pipe ends.
        posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
        if (command.capture_stderr) {
            posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        }
        // The child gets its three standard streams and nothing else, also
        // where a descriptor was opened without close-on-exec.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);

        // Its own process group, so a time-out kills whatever it started too.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // Each attribute set below takes effect only through its flag here. Blocked and ignored
        // signals survive an exec, so without the mask and the defaults the child would start with
        // this process's settings.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // 0 makes the child the leader of a new group whose id is its own pid, which is why
        // kill(-pid) reaches the group.
        posix_spawnattr_setpgroup(&attr, 0);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &defaults);

        // The pointers borrow the strings of command.argv, which outlive the call; the list has to
        // end in a null pointer.
        std::vector<char*> args;
        for (const auto& a : command.argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);

        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        // posix_spawnp returns the error number itself, so the text comes from rc and not from
        // errno.
        if (rc != 0)
            throw ProcessError(command.argv[0] + ": " + std::strerror(rc));

        // A read reports the end only when no write end is left open, so the parent's copies must
        // go before drain starts.
        out.close_end(1);
        err.close_end(1);
        CommandResult result;
        int status = 0;
        bool reaped = false;
        const bool timed_out = drain(pid, out.fd[0], command.capture_stderr ? err.fd[0] : -1, result,
                                     std::chrono::steady_clock::now() + command.timeout, command.stop, status, reaped);
        if (timed_out) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
        // When drain has already collected the child, a second waitpid would fail with ECHILD;
        // status then holds what drain stored.
        if (!reaped) {
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }
        // drain answers true for a deadline and for a stop alike, so the token is asked again to
        // choose the exception.
        if (timed_out && command.stop.stop_requested())
            throw ProcessCancelled(describe_command(command.argv) + ": cancelled");
        if (timed_out) {
            throw ProcessTimeout(describe_command(command.argv) + ": timed out after " +
                                 std::to_string(command.timeout.count() / 1000) + " s");
        }
        // For example, exit(3) gives 3, and a child ended by SIGKILL (9) gives 137.
        if (WIFEXITED(status))
            result.exit_code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result.exit_code = 128 + WTERMSIG(status);
        return result;
    }

private:
    // Reads both pipes until they close, or until the child has exited and its
    // pipes stay quiet (a background grandchild may hold them open); true when
    // the deadline passed or a stop was requested first.
    static bool drain(pid_t pid, int out_fd, int err_fd, CommandResult& result,
                      std::chrono::steady_clock::time_point deadline, const std::stop_token& stop, int& status,
                      bool& reaped) {
        char buf[65536];
        pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        int open_count = err_fd >= 0 ? 2 : 1;
        while (open_count > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || stop.stop_requested())
                return true;
            // Waits 200 ms at most, so a stop request is noticed soon: with 5000 ms left it waits
            // 200, with 80 left it waits 80.
            const int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 200)));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            // The first quiet wait after the child's exit collects it; one more quiet wait then
            // ends the loop, which leaves late output time to arrive.
            if (n == 0) {
                if (reaped)
                    return false;
                reaped = waitpid(pid, &status, WNOHANG) == pid;
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0)
                    continue;
                // Reads on any event, not just POLLIN: after a hang-up, read delivers what is
                // still buffered and then 0.
                const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
                if (got > 0) {
                    (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(got));
                } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                    // poll skips negative descriptors, so the other pipe keeps its index.
                    fds[i].fd = -1;
                    --open_count;
                }
            }
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<CommandRunner> make_system_runner() { return std::make_unique<PosixRunner>(); }

std::vector<std::string> program_arguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

std::string program_folder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

}  // namespace ombrel
