// Text of the logs is UTF-8. A byte sequence that is not valid UTF-8 is
// replaced by U+FFFD, one replacement for each maximal invalid part (the
// usual decoder rule), so one bad byte never stops a source.
#pragma once

#include <string>
#include <string_view>

namespace ombrel {

// The text itself when it is valid UTF-8, else the repaired copy, which is
// kept in scratch (the view lives as long as scratch and text).
std::string_view repair_utf8(std::string_view text, std::string& scratch);

}  // namespace ombrel
