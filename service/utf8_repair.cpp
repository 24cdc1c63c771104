/*
 * Turns any bytes into valid UTF-8 and copies only when something has to change. repair_utf8()
 * first tries a fast ASCII test, then walks the sequences up to the first invalid one; text that
 * passes either check is returned as it came. Otherwise the valid start goes into scratch and the
 * same walk goes on from there, writing replacements.
 */
#include "utf8_repair.h"

#include <cstdint>
#include <cstring>

namespace ombrel {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The length of the valid sequence at text[i], or 0 when it is invalid; in
// that case `bad` is the length of its maximal invalid part (at least 1).
size_t sequence_length(std::string_view text, size_t i, size_t& bad) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    bad = 1;
    if (b0 < 0x80) return 1;
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    // C0 and C1 could only begin overlong forms, so they fall through to the invalid case, as do
    // stray continuation bytes and anything above F4.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        // The narrowed second byte keeps out overlong forms (E0, F0), surrogates (ED) and values
        // above U+10FFFF (F4).
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        // Text ending in E2 82 stops here with bad at 2, so both bytes become one replacement.
        if (i + k >= text.size()) return 0;
        const unsigned char b = byte(i + k);
        const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) return 0;
        bad = k + 1;
    }
    return need + 1;
}

bool all_ascii(std::string_view text) {
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ULL) return false;
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    return true;
}

}  // namespace

std::string_view repair_utf8(std::string_view text, std::string& scratch) {
    if (all_ascii(text)) return text;
    size_t bad = 0;
    size_t i = 0;
    while (i < text.size()) {
        const size_t n = sequence_length(text, i, bad);
        if (n == 0) break;
        i += n;
    }
    if (i == text.size()) return text;

    // text must not point into scratch, which is overwritten while text is still being read.
    scratch.assign(text.substr(0, i));
    while (i < text.size()) {
        const size_t n = sequence_length(text, i, bad);
        if (n == 0) {
            scratch.append(REPLACEMENT);
            i += bad;
        } else {
            scratch.append(text.substr(i, n));
            i += n;
        }
    }
    return scratch;
}

}  // namespace ombrel
