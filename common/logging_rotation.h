// The service's own log file, capped in size and rotated by the service
// itself: when a line would take the file past its cap, "<name>" becomes
// "<name>.1" (and "<name>.1" "<name>.2", and so on), the oldest beyond the
// kept count is deleted, and a new file is begun. The collector keeps its
// descriptor open between lines, so rotating here loses nothing and needs
// no outside tool or signal, and it works the same on every platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/log_output.h"

namespace ombrel {

struct LogLimits {
    std::uint64_t max_bytes = 10ull * 1024 * 1024;  // one file
    int files = 5;                                  // the file in use and the older ones
};

class RotatingLogFile final : public LogOutput {
public:
    // Opens (or continues) path as open_log_output does; throws like it.
    RotatingLogFile(std::string path, LogLimits limits, std::string stamp);
    void write(const char* data, std::size_t size) override;
    // Where a rejected entry at the path was moved at opening; "" when none.
    const std::string& rejected_to() const { return rejected_to_; }

private:
    void rotate();

    std::string path_;
    LogLimits limits_;
    std::string stamp_;
    std::unique_ptr<LogOutput> output_;
    std::uint64_t size_ = 0;
    std::string rejected_to_;
};

}  // namespace ombrel
