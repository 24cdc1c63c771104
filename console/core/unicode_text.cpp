/*
 * Converts text between UTF-8 and code points, lowers its case and builds byte strings for
 * sorting. lower_utf8 and sort_key take the same path: decode_utf8, then append_lower for each
 * code point, then encoding, and only that last step differs. Pure ASCII text skips the decoding,
 * because there a byte is a code point. Malformed input raises no error; it continues through the
 * same steps as U+FFFD.
 */
#include "core/unicode_text.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace ombrel {

namespace {

struct LowerEntry {
    char32_t from;
    // Places a mapping does not need hold 0, which append_lower skips.
    std::array<char32_t, 3> to;
};

// The entries must stand in ascending order of from, because append_lower finds them by binary
// search.
constexpr LowerEntry LOWER_TABLE[] = {
#include "core/unicode_lower_table.inc"
};

constexpr char32_t REPLACEMENT = 0xFFFD;

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The code point at pos and its length in bytes; 0 bytes for a malformed
// sequence (not complete, overlong, a surrogate or beyond U+10FFFF).
std::pair<char32_t, std::size_t> read_sequence(std::string_view s, std::size_t pos) {
    // Needs pos < s.size(). The cast matters where char is signed: bytes from 0x80 up would
    // otherwise be negative and pass as ASCII.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80)
        return {b0, 1};
    std::size_t len = 0;
    char32_t c = 0;
    char32_t min = 0;
    // Leads 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    // Stray continuation bytes and leads above 0xF4 end in the last branch.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return {REPLACEMENT, 0};
    }
    // Must come before the loop, which reads up to s[pos + len - 1].
    if (pos + len > s.size())
        return {REPLACEMENT, 0};
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if (!continuation(b))
            return {REPLACEMENT, 0};
        // Each continuation byte adds six low bits. For E2 82 AC, c goes from 0x2 to 0x82 to
        // 0x20AC.
        c = (c << 6) | (b & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 gives 0, below its min of 0x800; ED A0
    // 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return {REPLACEMENT, 0};
    return {c, len};
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t pos = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    while (pos < text.size()) {
        const auto [c, len] = read_sequence(text, pos);
        out += c;
        // Stepping one byte lets decoding resume at the next valid lead: E2 82 41 gives U+FFFD
        // twice, then "A".
        pos += len == 0 ? 1 : len;  // a malformed sequence: one U+FFFD per byte
    }
    return out;
}

// Does not check its argument, so the caller must keep c within U+10FFFF. As an example, U+00E9
// takes the second branch and becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void append_lower(std::u32string& out, char32_t c) {
    if (c < 0x80) {
        out += (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
        return;
    }
    const auto* end = std::end(LOWER_TABLE);
    const auto* it = std::lower_bound(std::begin(LOWER_TABLE), end, c,
                                      [](const LowerEntry& e, char32_t key) { return e.from < key; });
    // lower_bound stops at the first entry not below c, which may belong to a later code point, so
    // equality is tested too. A code point without an entry is its own lower case.
    if (it == end || it->from != c) {
        out += c;
        return;
    }
    for (const char32_t to : it->to)
        if (to != 0)
            out += to;
}

std::string lower_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    if (is_ascii(text)) {
        for (const char c : text)
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return out;
    }
    std::u32string lowered;
    for (const char32_t c : decode_utf8(text))
        append_lower(lowered, c);
    for (const char32_t c : lowered)
        append_utf8(out, c);
    return out;
}

bool is_unicode_space(char32_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// UTF-8, except that U+E000..U+FFFF take a lead byte 0xF5 so that they sort
// above the code points beyond U+FFFF, as their UTF-16 code units do.
void append_key_char(std::string& key, char32_t c) {
    // U+FF21 becomes F5 EF BC A1 and U+1F600 becomes F0 9F 98 80, so U+1F600 sorts first, as its
    // UTF-16 unit D83D is below FF21. The shared F5 prefix leaves the order within U+E000..U+FFFF
    // as UTF-8 has it.
    if (c >= 0xE000 && c < 0x10000)
        key += static_cast<char>(0xF5);
    append_utf8(key, c);
}

std::string sort_key(std::string_view text) {
    // ASCII needs no marker byte: its lowered bytes equal their UTF-16 units and stay below every
    // lead byte of a longer sequence.
    if (is_ascii(text))
        return lower_utf8(text);
    std::string key;
    key.reserve(text.size() + 4);
    std::u32string lowered;
    for (const char32_t c : decode_utf8(text))
        append_lower(lowered, c);
    for (const char32_t c : lowered)
        append_key_char(key, c);
    return key;
}

}  // namespace ombrel
