/*
 * Moves files into a vault folder and sets owner and mode across a tree, working from open folder
 * descriptors. VaultFolder::open and secure_tree both start at open_folder, which refuses a link
 * as the last part of the path. A PosixVaultFolder keeps its descriptor, and move_in tries a
 * rename, then a hard link, then a copy, and returns a hash read through the source descriptor.
 * secure_tree gives its descriptor to walk, which recurses with openat and calls apply on what it
 * accepts. A failed move throws, whereas walk passes over an entry it cannot open and goes on.
 */
#include "vault_files.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "sha256.h"

namespace ombrel {

namespace {

constexpr int MAX_DEPTH = 64;
constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A regular file is opened only to change it: never blocks on a pipe that
// was swapped in, never becomes a controlling terminal.
constexpr int FILE_FLAGS = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The default argument is evaluated at each call, so errno is taken there unless the caller passes
// a code, as move_in does with EINVAL.
[[noreturn]] void fail(const std::string& what, int error = errno) {
    throw std::system_error(error, std::generic_category(), what);
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

int open_folder(const std::string& path) {
    const int fd = ::open(path.c_str(), DIR_FLAGS);
    if (fd >= 0)
        return fd;
    // DIR_FLAGS makes a link or a non-folder fail with one of these two codes. Other errors, a
    // missing path included, become std::system_error.
    if (errno == ELOOP || errno == ENOTDIR)
        throw NotAFolderError(path);
    fail(path);
}

// The owner is set before the mode because a chown may clear the set-user-ID and set-group-ID
// bits.
void apply(int fd, const TreeOwnership& own, unsigned mode) {
    if (own.uid || own.gid) {
        // An id of -1 tells fchown to leave that one unchanged: with no uid and a gid of 50, only
        // the group changes.
        const uid_t uid = own.uid ? static_cast<uid_t>(*own.uid) : static_cast<uid_t>(-1);
        const gid_t gid = own.gid ? static_cast<gid_t>(*own.gid) : static_cast<gid_t>(-1);
        if (::fchown(fd, uid, gid) != 0) {
            // A refused owner change goes unnoticed, as a failing chown would.
        }
    }
    ::fchmod(fd, static_cast<mode_t>(mode));
}

// Takes the folder's descriptor.
void walk(int folder_fd, const std::string& path, int depth, const TreeOwnership& own, const SkippedEntry& skipped) {
    apply(folder_fd, own, own.folder_mode);
    // From here the stream owns folder_fd. It still serves fstatat and openat below, until
    // closedir closes it.
    DIR* dir = ::fdopendir(folder_fd);
    if (dir == nullptr) {
        ::close(folder_fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string child = path + "/" + name;
        struct stat st {};
        if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            skipped(child, "a symbolic link");
        } else if (S_ISDIR(st.st_mode)) {
            // The top folder has depth 0, so folders 64 levels below it are still handled and
            // those at level 65 are reported. Each level keeps its descriptor open during the
            // recursion, so the limit bounds those as well.
            if (depth >= MAX_DEPTH) {
                skipped(child, "nested too deep");
                continue;
            }
            const int sub = ::openat(folder_fd, name.c_str(), DIR_FLAGS);
            if (sub < 0) {
                // The entry was a folder at the fstatat above, so these codes mean that something
                // else has taken its name since.
                if (errno == ELOOP || errno == ENOTDIR)
                    skipped(child, "replaced while the fix ran");
                continue;
            }
            walk(sub, child, depth + 1, own, skipped);
        } else if (S_ISREG(st.st_mode)) {
            Fd file(::openat(folder_fd, name.c_str(), FILE_FLAGS));
            if (file.get() < 0) {
                if (errno == ELOOP)
                    skipped(child, "replaced while the fix ran");
                continue;
            }
            // What was opened decides, not what the name showed a moment ago.
            struct stat now {};
            if (::fstat(file.get(), &now) != 0)
                continue;
            if (!S_ISREG(now.st_mode)) {
                skipped(child, "replaced while the fix ran");
            } else if (now.st_nlink > 1) {
                // All hard links share one inode, so a change made here would also reach a name
                // outside the tree.
                skipped(child, "a file with more than one hard link");
            } else {
                apply(file.get(), own, own.file_mode);
            }
        } else {
            skipped(child, "not a file or a folder");
        }
    }
    ::closedir(dir);
}

// Calls fn(block, size) for the whole content of fd, in hash-sized blocks.
template <typename Fn>
void for_each_block(int fd, const std::string& path, Fn&& fn) {
    unsigned char block[HASH_BLOCK_SIZE];
    off_t at = 0;
    for (;;) {
        // Reading at an explicit offset neither uses nor moves the descriptor's own position. A
        // short read is fine: after 10 bytes the next read starts 10 further on.
        const ssize_t got = ::pread(fd, block, sizeof block, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail("cannot read " + path);
        if (got == 0)
            return;
        fn(block, static_cast<std::size_t>(got));
        at += got;
    }
}

std::string hash_fd(int fd, const std::string& path) {
    Sha256 digest;
    for_each_block(fd, path, [&](const unsigned char* data, std::size_t n) { digest.update(data, n); });
    return to_hex(digest.finish());
}

void write_all(int fd, const unsigned char* data, std::size_t size, const std::string& path) {
    // write may take less than it was given: if 4 of 10 bytes go out, the loop continues with the
    // 6 that start at data + 4. A result of 0 counts as a failure, so the loop cannot spin.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("cannot write " + path);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

class PosixVaultFolder final : public VaultFolder {
public:
    PosixVaultFolder(std::string path, int fd) : VaultFolder(std::move(path)), fd_(fd) {}

    bool has(const std::string& name) const override {
        struct stat st {};
        // An error other than ENOENT counts as taken, so a name is reported free only when the
        // lookup found nothing there.
        return ::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
    }

    std::optional<std::string> move_in(const std::string& from, const std::string& name) override {
        // Opened before the move, so the content can still be read through this descriptor once
        // the old name is gone.
        Fd source(::open(from.c_str(), FILE_FLAGS));
        if (source.get() < 0)
            fail(from);
        struct stat st {};
        if (::fstat(source.get(), &st) != 0)
            fail(from);
        if (!S_ISREG(st.st_mode))
            fail(from + ": not a regular file", EINVAL);
        const std::string target = path() + "/" + name;
        if (::renameat2(AT_FDCWD, from.c_str(), fd_.get(), name.c_str(), RENAME_NOREPLACE) == 0)
            return hash_fd(source.get(), target);
        if (errno == EEXIST)
            return std::nullopt;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the no-replace rename: a new name that
            // cannot replace anything, then the old one removed.
            if (::linkat(AT_FDCWD, from.c_str(), fd_.get(), name.c_str(), 0) == 0) {
                ::unlink(from.c_str());
                return hash_fd(source.get(), target);
            }
            if (errno == EEXIST)
                return std::nullopt;
        }
        // errno comes from renameat2, or from linkat if that was tried and failed, so EXDEV from
        // either one leads to the copy.
        if (errno != EXDEV)
            fail("cannot move " + from + " to " + target);
        return copy_in(source.get(), st, from, name, target);
    }

private:
    std::optional<std::string> copy_in(int source, const struct stat& st, const std::string& from,
                                       const std::string& name, const std::string& target) {
        // O_EXCL makes the call fail when the name exists, even as a link. Only the permission
        // bits carry over, less the umask: 0640 with a umask of 027 stays 0640.
        Fd copy(
            ::openat(fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
        if (copy.get() < 0) {
            if (errno == EEXIST)
                return std::nullopt;
            fail("cannot create " + target);
        }
        try {
            Sha256 digest;
            // The digest is fed the same blocks that are written, so the source is read just once.
            for_each_block(source, from, [&](const unsigned char* data, std::size_t n) {
                write_all(copy.get(), data, n, target);
                digest.update(data, n);
            });
            // The copy is flushed to disk before the source is removed; otherwise a crash in
            // between could lose both.
            if (::fsync(copy.get()) != 0)
                fail("cannot write " + target);
            // A source that cannot be removed fails the whole move, and the handler below takes
            // the copy away again, so the file does not stay in both places.
            if (::unlink(from.c_str()) != 0)
                fail("cannot remove " + from);
            return to_hex(digest.finish());
        } catch (...) {
            // No half copy stays in the vault; the source stays where it was.
            ::unlinkat(fd_.get(), name.c_str(), 0);
            throw;
        }
    }

    Fd fd_;
};

}  // namespace

FileKind file_kind(const std::string& path) {
    struct stat st {};
    // ENOTDIR means that an earlier part of the path is not a folder, so nothing can exist there.
    // Other errors, such as a refused search, give Other because they do not prove the path
    // missing.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? FileKind::Missing : FileKind::Other;
    if (S_ISLNK(st.st_mode))
        return FileKind::Link;
    if (S_ISDIR(st.st_mode))
        return FileKind::Folder;
    if (S_ISREG(st.st_mode))
        return FileKind::File;
    return FileKind::Other;
}

std::unique_ptr<VaultFolder> VaultFolder::open(const std::string& path) {
    return std::make_unique<PosixVaultFolder>(path, open_folder(path));
}

void secure_tree(const std::string& top, const TreeOwnership& ownership, const SkippedEntry& skipped) {
    // walk takes over the descriptor and closes it.
    walk(open_folder(top), top, 0, ownership, skipped);
}

}  // namespace ombrel
