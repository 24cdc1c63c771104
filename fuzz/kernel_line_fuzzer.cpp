// Any bytes as one system-log line, after the same UTF-8 repair as a pass,
// read at a fixed moment so a crash reproduces.
#include <cstddef>
#include <cstdint>
#include <string>

#include "linux_log_parsers.h"
#include "utf8_repair.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ombrel::KernelClock clock{2026, ombrel::TimePoint(std::chrono::seconds(1797768000))};
    std::string scratch;
    const auto line = ombrel::repair_utf8(std::string_view(reinterpret_cast<const char*>(data), size), scratch);
    if (const auto parsed = ombrel::parse_kernel_line(line, clock, 0.0); parsed && parsed->event) {
        if (parsed->event->timestamp->size() != 19) __builtin_trap();
    }
    return 0;
}
