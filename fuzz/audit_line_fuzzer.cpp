// Any bytes as one audit-log line, after the same UTF-8 repair as a pass.
#include <cstddef>
#include <cstdint>
#include <string>

#include "linux_log_parsers.h"
#include "utf8_repair.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string scratch;
    const auto line = ombrel::repair_utf8(std::string_view(reinterpret_cast<const char*>(data), size), scratch);
    if (const auto parsed = ombrel::parse_audit_line(line, 0.0); parsed && parsed->event) {
        if (parsed->event->timestamp->size() != 19) __builtin_trap();
    }
    return 0;
}
