#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "log_output.h"

namespace ombrel {

namespace {

constexpr int APPEND_FLAGS = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
constexpr mode_t NEW_FILE_MODE = 0644;  // narrowed by the umask
constexpr int ATTEMPTS = 3;

class FdOutput final : public LogOutput {
public:
    explicit FdOutput(int fd) : fd_(fd) {}
    ~FdOutput() override { ::close(fd_); }
    void write(const char* data, std::size_t size) override {
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }

private:
    int fd_;
};

[[noreturn]] void fail(const std::string& path) { throw std::system_error(errno, std::generic_category(), path); }

// A regular file of this process's user with one name only.
bool trusted(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

// The errors an open gives for an entry that is not a plain file: a link
// (ELOOP), a folder (EISDIR), a pipe nobody reads (ENXIO), a device or socket.
bool rejected_entry(int error) {
    return error == ELOOP || error == EISDIR || error == ENXIO || error == ENODEV || error == EOPNOTSUPP ||
           error == ETXTBSY;
}

}  // namespace

OpenedLogOutput open_log_output(const std::string& path, const std::string& stamp) {
    OpenedLogOutput opened;
    int fd = ::open(path.c_str(), APPEND_FLAGS | O_CREAT, NEW_FILE_MODE);
    if (fd >= 0 && trusted(fd)) {
        opened.output = std::make_unique<FdOutput>(fd);
        return opened;
    }
    if (fd >= 0) {
        ::close(fd);
    } else if (!rejected_entry(errno)) {
        fail(path);
    }
    // Move the entry aside (a rename moves a link itself, never its target)
    // and create a file of our own; O_EXCL fails when something was planted
    // again in between, and the next attempt moves that aside too.
    const std::string aside = path + ".rejected-" + stamp;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        if (::rename(path.c_str(), aside.c_str()) != 0 && errno != ENOENT) fail(aside);
        fd = ::open(path.c_str(), APPEND_FLAGS | O_CREAT | O_EXCL, NEW_FILE_MODE);
        if (fd >= 0) {
            opened.output = std::make_unique<FdOutput>(fd);
            opened.rejected_to = aside;
            return opened;
        }
        if (errno != EEXIST) fail(path);
    }
    fail(path);
}

}  // namespace ombrel
