/*
 * Appends lines to a log through the output that open_log_output gives, and shifts the files when
 * a line would not fit. write() counts bytes in size_, which is read from disk at opening and
 * after a rotation, so a continued file is counted in full.
 */
#include "logging_rotation.h"

#include <filesystem>
#include <system_error>

namespace ombrel {

namespace fs = std::filesystem;

namespace {

std::uint64_t size_of(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

std::string numbered(const std::string& path, int n) { return path + "." + std::to_string(n); }

}  // namespace

RotatingLogFile::RotatingLogFile(std::string path, LogLimits limits, std::string stamp)
    : path_(std::move(path)), limits_(limits), stamp_(std::move(stamp)) {
    if (limits_.files < 1)
        limits_.files = 1;
    OpenedLogOutput opened = open_log_output(path_, stamp_);
    output_ = std::move(opened.output);
    rejected_to_ = std::move(opened.rejected_to);
    size_ = size_of(path_);
}

void RotatingLogFile::rotate() {
    // The file is closed before it is renamed (Windows renames no open file).
    output_.reset();
    std::error_code ec;
    fs::remove(numbered(path_, limits_.files - 1), ec);
    // Highest number first, so no rename meets an older file: with files = 5, .4 is removed, then
    // .3 becomes .4, .2 becomes .3 and .1 becomes .2.
    for (int n = limits_.files - 2; n >= 1; --n)
        fs::rename(numbered(path_, n), numbered(path_, n + 1), ec);
    if (limits_.files > 1) {
        fs::rename(path_, numbered(path_, 1), ec);
    } else {
        fs::remove(path_, ec);
    }
    try {
        output_ = open_log_output(path_, stamp_).output;
    } catch (const std::exception&) {
        output_.reset();  // the log is lost until the next rotation; the caller goes on
    }
    size_ = size_of(path_);
}

void RotatingLogFile::write(const char* data, std::size_t size) {
    // An empty file takes a line of whatever size, since rotating could not make more room.
    if (size_ > 0 && size_ + size > limits_.max_bytes)
        rotate();
    if (!output_) {
        rotate();
        if (!output_)
            return;
    }
    output_->write(data, size);
    size_ += size;
}

}  // namespace ombrel
