/*
 * Reads a log file through one descriptor, using POSIX calls. LogFile::open checks the opened file
 * with fstat and hands the descriptor to a PosixLogFile, which reads at explicit offsets and
 * closes it when destroyed. When a path shows another identity than the one read before,
 * find_file_with_identity can search a folder for the old device and inode pair.
 */
#include "log_file.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ombrel {

namespace {

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

class PosixLogFile final : public LogFile {
public:
    // Takes over fd, and st must come from an fstat on it. Identity and size stay as they were
    // then, even if the file grows.
    PosixLogFile(int fd, const struct stat& st)
        : fd_(fd),
          id_{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
          size_(static_cast<std::uint64_t>(st.st_size)) {}
    ~PosixLogFile() override { ::close(fd_); }

    FileIdentity identity() const override { return id_; }
    std::uint64_t size() const override { return size_; }

    // The read is not cut at size_: bytes appended since the open are returned too, so a caller
    // that wants size() as its end must limit n.
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t n) const override {
        for (;;) {
            const ssize_t got = ::pread(fd_, buffer, n, static_cast<off_t>(offset));
            if (got >= 0)
                return static_cast<std::size_t>(got);
            if (errno != EINTR)
                throw_errno("read failed");
        }
    }

private:
    int fd_;
    FileIdentity id_;
    std::uint64_t size_;
};

}  // namespace

std::unique_ptr<LogFile> LogFile::open(const std::string& path) {
    // Non-blocking, so a pipe planted at a log path cannot stall the open;
    // the type is then checked on the descriptor itself.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return nullptr;
        throw_errno(path);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may overwrite errno, which throw_errno reads.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        throw_errno(path);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), path + ": not a regular file");
    }
    return std::make_unique<PosixLogFile>(fd, st);
}

std::optional<std::string> find_file_with_identity(const std::string& folder, const FileIdentity& id) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string path = folder + "/" + entry->d_name;
        struct stat st {};
        // lstat keeps a symbolic link from matching through its target, and the regular-file test
        // also drops the "." and ".." entries.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (static_cast<std::uint64_t>(st.st_dev) == id.device && static_cast<std::uint64_t>(st.st_ino) == id.inode) {
            found = path;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace ombrel
