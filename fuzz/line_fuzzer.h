// What every line-parser fuzzer does with its input: repair it as a pass
// does, parse it, and check that a record's timestamp has its fixed width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "utf8_repair.h"

template <typename Parse>
int fuzz_line(const std::uint8_t* data, std::size_t size, Parse&& parse) {
    std::string scratch;
    const auto line = ombrel::repair_utf8(std::string_view(reinterpret_cast<const char*>(data), size), scratch);
    if (const auto parsed = parse(line); parsed && parsed->event) {
        if (parsed->event->timestamp->size() != 19)
            __builtin_trap();
    }
    return 0;
}
