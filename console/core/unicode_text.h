// Unicode text rules of the console in plain C++: UTF-8 read as code points
// (each byte of a malformed sequence reads as U+FFFD and a leading byte-order
// mark is dropped, as the console's widgets read text), Unicode's lower-case
// mapping, white space, and the sort key of the table's text order.
#pragma once

#include <string>
#include <string_view>

namespace ombrel {

std::u32string decode_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t c);

// The full lower-case mapping of one code point (one to three code points),
// appended to out.
void append_lower(std::u32string& out, char32_t c);
// The text lower-cased, as UTF-8.
std::string lower_utf8(std::string_view text);

// White space as the tables trim it: tab to carriage return, space, U+0085
// and Unicode's space, line and paragraph separators.
bool is_unicode_space(char32_t c);

// The text's sort key: bytes whose order is the order of the lower-cased
// texts compared by UTF-16 code units.
std::string sort_key(std::string_view text);
void append_key_char(std::string& key, char32_t c);

}  // namespace ombrel
