// Any bytes as one system-log line, read at a fixed moment so a crash
// reproduces.
#include "line_fuzzer.h"
#include "linux_log_parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ombrel::KernelClock clock{2026, ombrel::TimePoint(std::chrono::seconds(1797768000))};
    return fuzz_line(data, size, [](std::string_view line) { return ombrel::parse_kernel_line(line, clock, 0.0); });
}
