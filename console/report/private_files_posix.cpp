#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <streambuf>

#include "ombrel_config.h"
#include "private_files.h"

namespace ombrel {

namespace {

std::string errno_text() { return std::strerror(errno); }

// A buffered stream buffer over a file descriptor it owns.
class FdBuf final : public std::streambuf {
public:
    explicit FdBuf(int fd) : fd_(fd) { setp(buf_.data(), buf_.data() + buf_.size()); }
    ~FdBuf() override {
        sync();
        if (fd_ >= 0) ::close(fd_);
    }
    bool close_fd() {
        const bool flushed = sync() == 0;
        const bool closed = fd_ < 0 || ::close(fd_) == 0;
        fd_ = -1;
        return flushed && closed && !failed_;
    }

protected:
    int_type overflow(int_type ch) override {
        if (!flush_buffer()) return traits_type::eof();
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }
    int sync() override { return flush_buffer() ? 0 : -1; }

private:
    bool flush_buffer() {
        const char* p = pbase();
        while (p < pptr()) {
            const ssize_t n = ::write(fd_, p, static_cast<size_t>(pptr() - p));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed_ = true;
                setp(buf_.data(), buf_.data() + buf_.size());
                return false;
            }
            p += n;
        }
        setp(buf_.data(), buf_.data() + buf_.size());
        return true;
    }
    int fd_;
    bool failed_ = false;
    std::array<char, 1 << 16> buf_{};
};

class FdStream final : public std::ostream {
public:
    explicit FdStream(int fd) : std::ostream(nullptr), buf_(fd) { rdbuf(&buf_); }
    bool close_fd() { return buf_.close_fd(); }

private:
    FdBuf buf_;
};

}  // namespace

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
        if (!name.starts_with(prefix)) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const std::string owner_file = (it->path() / PRIVATE_DIR_OWNER_FILE).string();
        const int fd = ::open(owner_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;  // being made, or not one of ours: left alone
        char text[32] = {};
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n <= 0) continue;
        const long pid = std::strtol(text, nullptr, 10);
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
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
    if (fd < 0) throw FileError("cannot create " + path + ": " + errno_text());
    return std::make_unique<FdStream>(fd);
}

void close_checked(std::unique_ptr<std::ostream>& out, const std::string& path) {
    if (!out) return;
    out->flush();
    bool ok = static_cast<bool>(*out);
    if (auto* fd_stream = dynamic_cast<FdStream*>(out.get())) ok = fd_stream->close_fd() && ok;
    out.reset();
    if (!ok) throw FileError("cannot write " + path + ": " + errno_text());
}

std::string create_unique_file(const std::string& folder, const std::string& stem, const std::string& suffix) {
    std::string pattern = folder + "/" + stem + "XXXXXX" + suffix;
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw FileError("cannot create a temporary file in " + folder + ": " + errno_text());
    ::close(fd);
    return pattern;
}

std::string create_temp_beside(const std::string& target) {
    const std::filesystem::path p(target);
    const std::string folder = p.parent_path().empty() ? "." : p.parent_path().string();
    return create_unique_file(folder, "." + p.filename().string() + ".", ".tmp");
}

void replace_file(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw FileError("cannot move the file into place at " + to + ": " + errno_text());
}

void set_report_file_mode(const std::string& path) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const bool folder_acl =
        ::getxattr(folder.empty() ? "." : folder.c_str(), "system.posix_acl_default", nullptr, 0) > 0;
    ::chmod(path.c_str(), (folder_acl ? 0666 : 0640) & ~mask);
}

bool running_as_root() { return ::geteuid() == 0; }

std::string report_temp_root() { return host_path("/tmp"); }

}  // namespace ombrel
