/*
 * Works on text byte by byte, without shared state; the results are new strings, except that
 * append_html_escaped extends the caller's. Letters and white space are matched against fixed
 * ASCII sets, so the locale has no influence and the bytes of multibyte characters pass through
 * case changes and trimming untouched. to_valid_utf8 relies on utf8_sequence_length to tell how
 * far it may advance.
 */
#include "text_util.h"

#include <cstdio>

namespace ombrel {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Length of the well-formed UTF-8 sequence at text[i], or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        // 0x80-0xBF can only continue a sequence, 0xC0 and 0xC1 could only start overlong forms,
        // and leads above 0xF4 would exceed Unicode.
        return 0;
    }
    // Must come before the later bytes are read: a sequence cut off by the end of the text counts
    // as malformed.
    if (i + length > text.size())
        return 0;
    // E0 80 80 fails here because 80 is below A0, and ED A0 80 because A0 is above 9F.
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return length;
}

}  // namespace

std::string trim(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_space(text[begin]))
        ++begin;
    // For text of white space alone, begin has already reached end, so this loop does not run and
    // the result is empty.
    while (end > begin && is_space(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string to_upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out.append(sep);
        out.append(parts[i]);
    }
    return out;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Skipping a single byte keeps a good character that follows a broken start: E2 41
            // becomes U+FFFD and "A".
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

void append_html_escaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#x27;"; break;
            default: out += c;
        }
    }
}

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_html_escaped(out, text);
    return out;
}

std::string show_format_controls(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    // End of the input already copied to out; the plain text between two hits is appended in one
    // piece.
    std::size_t done = 0;
    // Every such character is three bytes: E2 80 8B-8F, E2 80 AA-AE, E2 81 A6-A9.
    for (std::size_t i = utf8.find('\xE2'); i != std::string_view::npos && i + 2 < utf8.size();
         i = utf8.find('\xE2', i + 1)) {
        const auto b1 = static_cast<unsigned char>(utf8[i + 1]);
        const auto b2 = static_cast<unsigned char>(utf8[i + 2]);
        const bool control = (b1 == 0x80 && ((b2 >= 0x8B && b2 <= 0x8F) || (b2 >= 0xAA && b2 <= 0xAE))) ||
                             (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9);
        if (!control)
            continue;
        // The lead E2 stands for 0x2000 and the other bytes add six bits each: E2 80 AE gives
        // 0x2000 + 0 + 0x2E = 202E, E2 81 A6 gives 0x2000 + 0x40 + 0x26 = 2066.
        const unsigned code = 0x2000u + ((b1 & 0x3Fu) << 6) + (b2 & 0x3Fu);
        char escape[16];
        std::snprintf(escape, sizeof escape, "<U+%04X>", code);
        out.append(utf8.substr(done, i - done)).append(escape);
        done = i + 3;
        // Together with the loop's own i + 1, the search resumes just past the three bytes.
        i += 2;
    }
    // A replacement sets done to at least 3, so 0 means that nothing was escaped.
    if (done == 0)
        return std::string(utf8);
    out.append(utf8.substr(done));
    return out;
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    // One leftover byte fills two characters and two fill three; '=' pads to four. "M" (0x4D)
    // gives indexes 19 and 16, so "TQ==".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace ombrel
