// Small text helpers shared by the collector and the console.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

// White space (blank, tab, line ends, vertical tab, form feed) removed at both ends.
std::string trim(std::string_view text);
// Upper or lower case of the ASCII letters; other bytes stay as they are.
std::string to_lower_ascii(std::string_view text);
std::string to_upper_ascii(std::string_view text);

// The parts with sep between each two.
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// The text with every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD, so it can always be written as JSON or shown.
std::string to_valid_utf8(std::string_view text);

// The text with & < > " ' written as HTML character references, safe in
// element content and in quoted attribute values.
void append_html_escaped(std::string& out, std::string_view text);
std::string escape_html(std::string_view text);

// The text with every bidirectional control and invisible format character
// (U+200B-U+200F, U+202A-U+202E, U+2066-U+2069) written as a visible escape
// such as "<U+202E>", so a planted override cannot print the rest of its text
// reversed and a hidden character cannot go unseen.
std::string show_format_controls(std::string_view utf8);

}  // namespace ombrel
