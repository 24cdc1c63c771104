/*
 * Continues reading a growing log from a saved position and hands out its complete lines, even
 * when the log has been renamed or cut short in between. A position joins the file's identity and
 * a byte offset with a hash of the file's head, so a reused or rewritten file is recognised.
 * plan_tail turns the saved position into segments, oldest first, and tail_break then tells from
 * the first of them whether continuity was lost. LineReader walks a file from a start offset and
 * keeps its own offset on a line boundary.
 */
#include "log_tail.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace ombrel {

namespace {

constexpr std::uint64_t HEAD_BYTES = 256;

std::uint64_t head_hash(const LogFile& file, std::uint64_t offset) {
    char head[HEAD_BYTES];
    // Only bytes before the offset count, so lines appended later don't alter the hash: offset 40
    // hashes 40 bytes, offset 1000 the first 256. Offset 0 hashes nothing and matches any file.
    const std::size_t want = static_cast<std::size_t>(std::min(offset, HEAD_BYTES));
    std::size_t got = 0;
    while (got < want) {
        const std::size_t n = file.read_at(got, head + got, want - got);
        if (n == 0)
            break;
        got += n;
    }
    std::uint64_t h = 14695981039346656037ULL;  // FNV-1a
    for (std::size_t i = 0; i < got; ++i) {
        h ^= static_cast<unsigned char>(head[i]);
        h *= 1099511628211ULL;
    }
    return h;
}

// The saved offset still applies to this file.
bool resumable(const LogFile& file, const ReadPosition& saved) {
    return file.size() >= saved.offset && head_hash(file, saved.offset) == saved.head_hash;
}

// The comparison is lexical: "logs/./a" equals "logs/a", but symbolic links are not resolved.
bool is_source_path(const std::string& found, const std::vector<std::string>& source_paths) {
    const auto normal = std::filesystem::path(found).lexically_normal();
    for (const auto& p : source_paths)
        if (std::filesystem::path(p).lexically_normal() == normal)
            return true;
    return false;
}

}  // namespace

std::string format_read_position(const ReadPosition& p) {
    return std::to_string(p.id.device) + ":" + std::to_string(p.id.inode) + ":" + std::to_string(p.offset) + ":" +
           std::to_string(p.head_hash);
}

// Accepts exactly four unsigned decimal numbers joined by colons, as format_read_position writes
// them. A sign, a space, a number beyond 64 bits or trailing text gives nothing.
std::optional<ReadPosition> parse_read_position(std::string_view text) {
    std::uint64_t parts[4];
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 4; ++i) {
        const auto r = std::from_chars(p, end, parts[i]);
        if (r.ec != std::errc() || r.ptr == p)
            return std::nullopt;
        p = r.ptr;
        if (i < 3) {
            if (p == end || *p != ':')
                return std::nullopt;
            ++p;
        }
    }
    if (p != end)
        return std::nullopt;
    return ReadPosition{{parts[0], parts[1]}, parts[2], parts[3]};
}

ReadPosition position_in(const LogFile& file, std::uint64_t offset) {
    return ReadPosition{file.identity(), offset, head_hash(file, offset)};
}

std::vector<TailSegment> plan_tail(const std::string& path, std::unique_ptr<LogFile> current,
                                   const std::optional<ReadPosition>& saved,
                                   const std::vector<std::string>& source_paths) {
    std::vector<TailSegment> plan;
    if (saved && saved->id == current->identity()) {
        // Must be worked out before current is moved into the plan.
        const bool resumed = resumable(*current, *saved);
        plan.push_back({std::move(current), resumed ? saved->offset : 0, resumed});
        return plan;
    }
    if (saved) {
        const std::string folder = std::filesystem::path(path).parent_path().string();
        const auto renamed = find_file_with_identity(folder.empty() ? "." : folder, saved->id);
        // A file that is itself a listed source is left out, so that this plan doesn't read it as
        // well.
        if (renamed && !is_source_path(*renamed, source_paths)) {
            // Gone again since the search, or unreadable: the new file is still read.
            std::unique_ptr<LogFile> old;
            try {
                old = LogFile::open(*renamed);
            } catch (const std::exception&) {}
            // The identity is checked again because the name may have passed to another file
            // between the search and the open.
            if (old && old->identity() == saved->id && resumable(*old, *saved))
                plan.push_back({std::move(old), saved->offset, true});
        }
    }
    // The file that replaced a finished one holds only what came after it.
    const bool follows_finished = !plan.empty();
    plan.push_back({std::move(current), 0, follows_finished});
    return plan;
}

// At offset 0 nothing had been read, so there is no break. A first segment with the saved identity
// that could not resume was cut or rewritten in place; another identity means the old file was not
// picked up.
TailBreak tail_break(const std::vector<TailSegment>& plan, const std::optional<ReadPosition>& saved) {
    if (!saved || saved->offset == 0 || plan.empty() || plan.front().resumed)
        return TailBreak::None;
    return plan.front().file->identity() == saved->id ? TailBreak::CutShort : TailBreak::Replaced;
}

LineReader::LineReader(const LogFile& file, std::uint64_t start, std::size_t max_line)
    : file_(file), max_line_(max_line), offset_(start), line_start_(start) {}

// Bytes from begin_ to end_ are buffered but not yet consumed, and skipped_ counts those already
// dropped from the same line. Together with offset_, the line's start, they give the next byte to
// read.
bool LineReader::fill() {
    const std::uint64_t read_from = offset_ + skipped_ + (end_ - begin_);
    if (read_from >= file_.size())
        return false;
    if (begin_ > 0) {  // keep the partial line at the front
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        scan_from_ -= begin_;
        begin_ = 0;
    }
    if (buffer_.size() < BLOCK)
        buffer_.resize(BLOCK);
    // The buffer is full with one unfinished line. Doubling stays bounded because next() drops a
    // line once it exceeds max_line_.
    if (end_ == buffer_.size())
        buffer_.resize(buffer_.size() * 2);
    const std::size_t room = buffer_.size() - end_;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, file_.size() - read_from));
    const std::size_t got = file_.read_at(read_from, buffer_.data() + end_, want);
    end_ += got;
    return got > 0;
}

// The returned view points into buffer_, so it holds only until the next call, which may move or
// reallocate the bytes. An empty line comes back as an empty view, not as nothing.
std::optional<std::string_view> LineReader::next() {
    for (;;) {
        const void* found =
            scan_from_ < end_ ? std::memchr(buffer_.data() + scan_from_, '\n', end_ - scan_from_) : nullptr;
        if (found != nullptr) {
            const std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data());
            const std::size_t length = nl - begin_;
            const std::string_view line(buffer_.data() + begin_, length);
            line_start_ = offset_;
            // With offset_ 100, nothing skipped and a 20-byte line, the next line starts at 121.
            offset_ += skipped_ + length + 1;
            begin_ = scan_from_ = nl + 1;
            if (skipped_ == 0 && length <= max_line_)
                return line;
            skipped_ = 0;  // the end of an overlong line: go on after it
            continue;
        }
        // These bytes hold no line feed, so the next search starts with the newly read ones.
        scan_from_ = end_;
        if (skipped_ > 0 || end_ - begin_ > max_line_) {
            // Drop what is buffered of an overlong line; the offset stays at
            // its start until its line feed is found.
            skipped_ += end_ - begin_;
            begin_ = end_ = scan_from_ = 0;
        }
        // A last line without its line feed is not returned, and offset_ stays at its start.
        if (!fill())
            return std::nullopt;
    }
}

}  // namespace ombrel
