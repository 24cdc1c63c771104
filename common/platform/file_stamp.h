// What tells one version of a file from another without reading it: the
// file's identity (device and inode, or volume and file index on Windows),
// its size, its modification time and its change time. A writer of the file
// can set its modification time back, but not its change time: that moves
// with every write and every change of the times, and only the system clock
// sets it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ombrel {

struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of a file; none when it cannot be read.
std::optional<FileStamp> file_stamp(const std::string& path);

}  // namespace ombrel
