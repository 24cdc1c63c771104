/*
 * Formats the offset from its magnitude, with the sign taken first: -12600 gives 210 minutes and
 * so "UTC-03:30".
 */
#include "host_info.h"

#include <cstdio>
#include <cstdlib>

namespace ombrel {

std::string utc_offset_text(long seconds_east) {
    const char sign = seconds_east < 0 ? '-' : '+';
    const long minutes = std::labs(seconds_east) / 60;
    char text[48];
    std::snprintf(text, sizeof text, "UTC%c%02ld:%02ld", sign, minutes / 60, minutes % 60);
    return text;
}

}  // namespace ombrel
