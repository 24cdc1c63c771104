// The vault and the data root as the root service must handle them when
// members of the auditors group may write inside: every step acts on
// descriptors (handles on Windows) of what it checked, never again on a path
// name that someone could have swapped for a link in between.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace ombrel {

// What is at a path, without following a link. A Windows reparse point
// (junction, symbolic link, mount point) counts as a link.
enum class FileKind { Missing, Folder, File, Link, Other };
FileKind file_kind(const std::string& path);

// A path that had to be a folder is a link or something else.
class NotAFolderError : public std::runtime_error {
public:
    explicit NotAFolderError(const std::string& path) : std::runtime_error(path), path_(path) {}
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The vault, held open for as long as this object lives (on Windows the
// folder cannot be renamed or deleted meanwhile).
class VaultFolder {
public:
    // Throws NotAFolderError when the path is a link or not a folder, and
    // std::system_error when it cannot be opened (a missing vault included).
    static std::unique_ptr<VaultFolder> open(const std::string& path);

    virtual ~VaultFolder() = default;
    const std::string& path() const { return path_; }
    // Anything at that name in the vault, a link included.
    virtual bool has(const std::string& name) const = 0;
    // Moves the regular file at `from` into the vault under `name` (a
    // rename, or a copy and removal across file systems) and returns the
    // SHA-256 of what it moved, read from the file it opened. Nothing, and
    // nothing moved, when the name is taken: a vault file is never replaced.
    // Throws std::system_error; the source then stays where it was.
    virtual std::optional<std::string> move_in(const std::string& from, const std::string& name) = 0;

protected:
    explicit VaultFolder(std::string path) : path_(std::move(path)) {}

private:
    std::string path_;
};

// Who owns a tree and which modes its folders and files get. An owner or
// group left empty is not changed.
struct TreeOwnership {
    std::optional<std::uint32_t> uid;
    std::optional<std::uint32_t> gid;
    unsigned folder_mode = 0;
    unsigned file_mode = 0;
};

// Told about every entry the fix leaves alone: its path and why.
using SkippedEntry = std::function<void(const std::string& path, const std::string& why)>;

// Sets owner and mode of the folder `top` and of every folder and regular
// file below it, on descriptors opened without following links: links,
// files with more than one hard link, special files and folders nested
// deeper than a limit are left alone and reported. An owner change that is
// refused is ignored (the mode is still set). Throws NotAFolderError when
// `top` is a link or not a folder, std::system_error when it cannot be
// opened. POSIX only; elsewhere it throws std::runtime_error.
void secure_tree(const std::string& top, const TreeOwnership& ownership, const SkippedEntry& skipped);

}  // namespace ombrel
