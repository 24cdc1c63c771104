/*
 * Creates, moves and removes the report's private files with POSIX calls. A private folder gets a
 * file holding its maker's process id, and a later cleanup reads that id to tell an abandoned
 * folder from one in use. Files are made exclusively, and their descriptor is written through
 * callbacks held by a stream. Failures become FileError with the text of errno, so that text must
 * be taken before another call changes it.
 */
#include "report/private_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "ombrel_config.h"
#include "report/private_stream.h"

namespace ombrel {

namespace {

std::string errno_text() { return std::strerror(errno); }

FileCalls fd_calls(int fd) {
    return {[fd](const char* data, std::size_t size) -> long {
                while (true) {
                    const ssize_t n = ::write(fd, data, size);
                    // A signal that interrupts the write before any byte went out is no failure,
                    // so the write is repeated. A short count is returned as it is.
                    if (n < 0 && errno == EINTR)
                        continue;
                    return static_cast<long>(n);
                }
            },
            [fd] { return ::close(fd) == 0; }};
}

}  // namespace

std::string last_file_error_text() { return errno_text(); }

PrivateDir::PrivateDir(const std::string& parent, const std::string& prefix) {
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw FileError("cannot create a private folder in " + parent + ": " + errno_text());
    path_ = pattern;  // mkdtemp makes it 0700
    // Its owner's process id, so a later run can tell a folder that a killed
    // run left from one still in use.
    try {
        auto out = create_exclusive(file(PRIVATE_DIR_OWNER_FILE));
        *out << ::getpid() << '\n';
        close_checked(out, file(PRIVATE_DIR_OWNER_FILE));
    } catch (const FileError&) {
        // The destructor does not run when a constructor throws, so the folder is removed here.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        throw;
    }
}

void remove_stale_private_dirs(const std::string& parent, const std::string& prefix) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix))
            continue;
        struct stat st {};
        // lstat does not follow links, so a link with a matching name is skipped, as is a folder
        // of another user.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        const std::string owner_file = (it->path() / PRIVATE_DIR_OWNER_FILE).string();
        const int fd = ::open(owner_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;  // being made, or not one of ours: left alone
        char text[32] = {};
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n <= 0)
            continue;
        const long pid = std::strtol(text, nullptr, 10);
        // Signal 0 only tests for the process. ESRCH alone proves it gone; EPERM means it lives
        // under another user, so the folder stays.
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        std::error_code remove_ec;
        fs::remove_all(it->path(), remove_ec);
    }
}

PrivateDir::~PrivateDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string PrivateDir::file(const std::string& name) const { return path_ + "/" + name; }

std::unique_ptr<std::ostream> create_exclusive(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw FileError("cannot create " + path + ": " + errno_text());
    return std::make_unique<PrivateFileStream>(fd_calls(fd));
}

std::string create_unique_file(const std::string& folder, const std::string& stem, const std::string& suffix) {
    std::string pattern = folder + "/" + stem + "XXXXXX" + suffix;
    // mkstemps needs the suffix length to find the X's before it: 4 for ".tmp".
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (fd < 0)
        throw FileError("cannot create a temporary file in " + folder + ": " + errno_text());
    ::close(fd);
    return pattern;
}

std::string create_temp_beside(const std::string& target) {
    const std::filesystem::path p(target);
    // A bare name such as "report.pdf" has no parent path, so its temporary file goes in the
    // current folder, as "./.report.pdf.XXXXXX.tmp" with the X's replaced.
    const std::string folder = p.parent_path().empty() ? "." : p.parent_path().string();
    return create_unique_file(folder, "." + p.filename().string() + ".", ".tmp");
}

void replace_file(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw FileError("cannot move the file into place at " + to + ": " + errno_text());
}

void set_report_file_mode(const std::string& path) {
    // The umask can only be read by setting it, so the old value is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // With size 0, getxattr returns the attribute's length, or -1 when there is none. Under umask
    // 022 the file gets 0644 with a default list and 0640 without.
    const bool folder_acl =
        ::getxattr(folder.empty() ? "." : folder.c_str(), "system.posix_acl_default", nullptr, 0) > 0;
    ::chmod(path.c_str(), (folder_acl ? 0666 : 0640) & ~mask);
}

bool running_as_root() { return ::geteuid() == 0; }

std::string report_temp_root() { return host_path("/tmp"); }

}  // namespace ombrel
