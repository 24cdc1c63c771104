/*
 * Passes pure ASCII text straight through and has the rest repaired into the caller's scratch
 * string, whose previous content is overwritten.
 */
#include "utf8_repair.h"

#include <cstdint>
#include <cstring>

#include "text_util.h"

namespace ombrel {

namespace {

bool all_ascii(std::string_view text) {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        // The mask picks the top bit of each of the eight bytes, which ASCII never sets.
        if (word & 0x8080808080808080ULL)
            return false;
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
    return true;
}

}  // namespace

std::string_view repair_utf8(std::string_view text, std::string& scratch) {
    if (all_ascii(text))
        return text;
    scratch = to_valid_utf8(text);
    return scratch;
}

}  // namespace ombrel
