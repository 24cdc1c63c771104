// Any bytes as one CUPS page-log line.
#include "line_fuzzer.h"
#include "linux_log_parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz_line(data, size, [](std::string_view line) { return ombrel::parse_cups_line(line, 0.0); });
}
