// A log file opened for reading at byte offsets, with the identity (device
// and inode) that tells a renamed or recreated file from the one read before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ombrel {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

class LogFile {
public:
    // Nothing when the path does not exist; throws std::system_error when it
    // exists but cannot be opened or is not a regular file.
    static std::unique_ptr<LogFile> open(const std::string& path);

    virtual ~LogFile() = default;
    virtual FileIdentity identity() const = 0;
    // The size when the file was opened; a pass reads no further.
    virtual std::uint64_t size() const = 0;
    // Reads up to n bytes at offset; fewer at the end. Throws std::system_error.
    virtual std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t n) const = 0;
};

// The path of a regular file in folder whose identity is id, if there is one
// (where a log's own rotation renamed the file that was being read).
std::optional<std::string> find_file_with_identity(const std::string& folder, const FileIdentity& id);

}  // namespace ombrel
