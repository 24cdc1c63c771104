// Text of the logs is UTF-8. Bytes that are not part of valid UTF-8 are
// replaced by U+FFFD, so one bad byte never stops a source. Lines of plain
// ASCII, nearly all of them, are passed through without a copy.
#pragma once

#include <string>
#include <string_view>

namespace ombrel {

// The text itself when it is plain ASCII, else the repaired copy, which is
// kept in scratch (the view lives as long as scratch and text).
std::string_view repair_utf8(std::string_view text, std::string& scratch);

}  // namespace ombrel
