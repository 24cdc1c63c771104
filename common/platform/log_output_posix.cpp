#include "log_output.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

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
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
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

// The folder of the log, held open: a link, or anything but a folder, in its
// place is moved aside (the rename moves the link itself) and a new folder
// made, so the file is never created through a link to somewhere else.
int open_log_folder(const std::string& folder, const std::string& stamp, std::string& rejected_to) {
    constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    constexpr mode_t NEW_FOLDER_MODE = 0777;  // narrowed by the umask
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        const int fd = ::open(folder.c_str(), DIR_FLAGS);
        if (fd >= 0)
            return fd;
        if (errno == ENOENT) {
            if (::mkdir(folder.c_str(), NEW_FOLDER_MODE) != 0 && errno != EEXIST)
                fail(folder);
            continue;
        }
        if (errno != ELOOP && errno != ENOTDIR)
            fail(folder);
        const std::string aside = folder + ".rejected-" + stamp;
        if (::rename(folder.c_str(), aside.c_str()) != 0 && errno != ENOENT)
            fail(aside);
        rejected_to = aside;
    }
    fail(folder);
}

}  // namespace

OpenedLogOutput open_log_output(const std::string& path, const std::string& stamp) {
    OpenedLogOutput opened;
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int dir = open_log_folder(folder, stamp, opened.rejected_to);
    struct CloseDir {
        int fd;
        ~CloseDir() { ::close(fd); }
    } const close_dir{dir};

    int fd = ::openat(dir, name.c_str(), APPEND_FLAGS | O_CREAT, NEW_FILE_MODE);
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
    const std::string aside_name = name + ".rejected-" + stamp;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        if (::renameat(dir, name.c_str(), dir, aside_name.c_str()) != 0 && errno != ENOENT)
            fail(path + ".rejected-" + stamp);
        fd = ::openat(dir, name.c_str(), APPEND_FLAGS | O_CREAT | O_EXCL, NEW_FILE_MODE);
        if (fd >= 0) {
            opened.output = std::make_unique<FdOutput>(fd);
            opened.rejected_to = path + ".rejected-" + stamp;
            return opened;
        }
        if (errno != EEXIST)
            fail(path);
    }
    fail(path);
}

}  // namespace ombrel
