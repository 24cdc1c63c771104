// Any bytes as one audit-log line.
#include "line_fuzzer.h"
#include "linux_log_parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz_line(data, size, [](std::string_view line) { return ombrel::parse_audit_line(line, 0.0); });
}
