// Reading a growing log from where the last pass stopped. The read position
// keeps the file's identity, the byte offset and a hash of the file's first
// bytes; a pass goes on from the offset when the file at the path is the same
// one, has not shrunk and still starts with the same bytes, and reads from the
// start otherwise. When the log's own rotation renamed the file away, the
// renamed file is finished from the offset first. Only complete lines (ending
// in a line feed) are read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log_file.h"

namespace ombrel {

struct ReadPosition {
    FileIdentity id;
    std::uint64_t offset = 0;
    std::uint64_t head_hash = 0;
    bool operator==(const ReadPosition&) const = default;
};

// "device:inode:offset:hash", and back; nothing for any other text.
std::string format_read_position(const ReadPosition& position);
std::optional<ReadPosition> parse_read_position(std::string_view text);

// The position at offset in an open file.
ReadPosition position_in(const LogFile& file, std::uint64_t offset);

// One stretch of a pass: a file and the offset to read it from. `resumed`
// says that the saved position applies: everything after `start` was written
// after the last pass (a file read on from its offset, a renamed-away file
// finished, or the new file that took its place).
struct TailSegment {
    std::unique_ptr<LogFile> file;
    std::uint64_t start = 0;
    bool resumed = false;
};

// What a pass reads, in order: the rest of a renamed-away file when there is
// one, then the file now at path (opened by the caller). A file found at one
// of the source's own paths (another log the source may read) was not
// renamed away and is left alone.
std::vector<TailSegment> plan_tail(const std::string& path, std::unique_ptr<LogFile> current,
                                   const std::optional<ReadPosition>& saved,
                                   const std::vector<std::string>& source_paths);

// How a plan goes on from the saved position. Nothing was lost when it
// resumes there (or nothing had been read); otherwise the file read before
// was cut short or rewritten in place, or replaced with no trace of it left.
enum class TailBreak { None, CutShort, Replaced };
TailBreak tail_break(const std::vector<TailSegment>& plan, const std::optional<ReadPosition>& saved);

// The complete lines of one file from an offset up to the size it had when it
// was opened, read in blocks; no more than one line is held at a time. A line
// longer than max_line is passed over whole.
class LineReader {
public:
    static constexpr std::size_t BLOCK = std::size_t(1) << 20;
    static constexpr std::size_t MAX_LINE = std::size_t(64) << 20;

    LineReader(const LogFile& file, std::uint64_t start, std::size_t max_line = MAX_LINE);

    // The next complete line without its line feed, valid until the next
    // call; nothing when no complete line is left.
    std::optional<std::string_view> next();
    // Where the line last returned starts.
    std::uint64_t line_start() const { return line_start_; }
    // Just past the last complete line read.
    std::uint64_t offset() const { return offset_; }

private:
    // Reads the next block after the buffered bytes; false at the end.
    bool fill();

    const LogFile& file_;
    std::size_t max_line_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;  // buffered bytes are buffer_[begin_, end_)
    std::size_t end_ = 0;
    std::size_t scan_from_ = 0;  // no line feed in buffer_[begin_, scan_from_)
    std::uint64_t skipped_ = 0;  // bytes dropped of an overlong line
    std::uint64_t offset_;       // file offset of buffer_[begin_]
    std::uint64_t line_start_;
};

}  // namespace ombrel
