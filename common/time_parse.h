// Reading the date and time stamps of the logs, the store and the console's
// date entries. The calendar work (field ranges, month lengths, leap years)
// is Howard Hinnant's date library; each reader adds only the exact form it
// accepts.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel {

// An ISO 8601 stamp as written: its local date and time, and the zone offset
// when it carries one.
struct IsoStamp {
    std::chrono::local_time<std::chrono::microseconds> local;
    std::optional<std::chrono::seconds> offset;  // "Z" reads as zero
};

// The variants of ISO 8601 that the readers accept. The common core is
// "YYYY-MM-DD", "T", "hh:mm", optionally ":ss" and a fraction after "." or
// "," (digits beyond the sixth are dropped), then nothing, "Z" or an offset.
struct IsoForm {
    bool blank_separator = false;  // " " may stand for the "T"
    bool date_alone = false;       // "YYYY-MM-DD" alone reads as its midnight
    bool short_offset = false;     // "+hh" and "+hhmm" as well as "+hh:mm"
};

std::optional<IsoStamp> read_iso_stamp(std::string_view text, IsoForm form);

// A date-time in the store's form "%Y-%m-%d %H:%M:%S" (a four-digit year),
// the whole text; nullopt for any other text.
std::optional<std::chrono::local_seconds> read_stored_time(std::string_view text);

// A date typed by the auditor: "YYYY-M-D" with one or two digits for month
// and day, the whole text; nullopt for any other text or no such day.
std::optional<std::chrono::year_month_day> read_entry_date(std::string_view text);

}  // namespace ombrel
