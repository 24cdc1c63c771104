/*
 * Creates the file exclusively, removing whatever holds the name and trying again, up to three
 * times. Once the create succeeds, the content is written in full and the mode widened last; a
 * failure after that point throws and leaves the file at the path.
 */
#include "plain_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ombrel {

namespace {

constexpr int ATTEMPTS = 3;

// Reads errno, so nothing that may change it can run between the failed call and this one.
[[noreturn]] void fail(const std::string& path) { throw std::system_error(errno, std::generic_category(), path); }

}  // namespace

void write_plain_file(const std::string& path, const std::string& content) {
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        // O_EXCL with O_CREAT fails on anything at the path, a link included.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0) {
            if (errno != EEXIST)
                fail(path);
            // unlink takes a link itself away, never its target.
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                fail(path);
            continue;
        }
        const char* data = content.data();
        std::size_t left = content.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, data, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // close may overwrite errno, so the write's error is kept for the exception.
                const int error = errno;
                ::close(fd);
                errno = error;
                fail(path);
            }
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        // fchmod ignores the umask, so the result is 0644 under any umask; until here only the
        // owner could open the file.
        if (::fchmod(fd, 0644) != 0 || ::close(fd) != 0)
            fail(path);
        return;
    }
    errno = EEXIST;
    fail(path);
}

}  // namespace ombrel
