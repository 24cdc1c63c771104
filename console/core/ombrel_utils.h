// Small rules every part of the console uses: the audit scope's dates, text
// cleaning for display, the table sort rule, the resource lookup and the
// command line.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace ombrel {

// A local date-time without time zone, to the microsecond.
using LocalDateTime = std::chrono::local_time<std::chrono::microseconds>;
using Date = std::chrono::year_month_day;

// The audit scope: a pair of local date-times.
struct DateRange {
    LocalDateTime start;
    LocalDateTime end;
    bool operator==(const DateRange&) const = default;
};

// The scope names, in the selector's order.
inline constexpr const char* SCOPE_PREVIOUS_WEEK = "Previous Week";
inline constexpr const char* SCOPE_PRESENT_WEEK = "Present Week";
inline constexpr const char* SCOPE_CURRENT_MONTH = "Current Month";
inline constexpr const char* SCOPE_PREVIOUS_MONTH = "Previous Month";
inline constexpr const char* SCOPE_CUSTOM = "Custom";
inline constexpr const char* SCOPE_NAMES[] = {SCOPE_PREVIOUS_WEEK, SCOPE_PRESENT_WEEK, SCOPE_CURRENT_MONTH,
                                              SCOPE_PREVIOUS_MONTH, SCOPE_CUSTOM};

// The local wall-clock reading of a time point.
LocalDateTime to_local(TimePoint t);
Date date_of(LocalDateTime t);
LocalDateTime at_time(Date d, int hour, int minute, int second, int micros = 0);
// Today's local date.
Date today(const Clock& clock);

// "%Y-%m-%d" and "%Y-%m-%d %H:%M:%S.ffffff" (fraction left out when zero).
std::string format_date(Date d);
std::string format_date(LocalDateTime t);
std::string format_datetime(LocalDateTime t);

// The date range of a named scope at the clock's present moment. "Custom"
// gives the custom pair when both are given; "Custom" without them and any
// unknown name give (now, now).
DateRange get_date_range(std::string_view scope_type, const Clock& clock,
                         std::optional<LocalDateTime> custom_start = std::nullopt,
                         std::optional<LocalDateTime> custom_end = std::nullopt);

// The text bounds every query over audit_events uses: the start's date at
// 00:00:00 and the end's date at 23:59:59, both included.
struct QueryWindow {
    std::string from;
    std::string to;
};
QueryWindow query_window(const DateRange& range);

// Whether today lies between the range's start date and end date, inclusive.
bool includes_today(const DateRange& range, const Clock& clock);

// Reads an entry's "%Y-%m-%d" text: four-digit year, one- or two-digit month
// and day, nothing before or after, a real calendar date.
std::optional<Date> parse_entry_date(std::string_view text);

// "March 2025": the English month name and the four-digit year.
std::string month_title(Date d);

// Text made safe for drawing: absent text becomes empty, characters below 32
// other than tab and line feed are removed, bidirectional controls and
// invisible format characters are shown as escapes ("<U+202E>", the report's
// rule too), and when max_len is not zero a
// longer text keeps its first max_len characters followed by "...".
std::string safe_text(std::optional<std::string_view> text, std::size_t max_len = 0);
// Whether safe_text(text, max_len) is the text itself: no character to
// remove or show as an escape, and no more than max_len characters (any
// number when max_len is zero). A quick look for the common case; a text it
// refuses may still come back unchanged.
bool safe_text_unchanged(std::string_view text, std::size_t max_len = 0);

// The table sort rule: the new order of the rows (indexes into cells). When
// every cell reads as a decimal number (blanks around it allowed) the rows
// sort by value, otherwise by lower-case text (compared as UTF-16 code
// units); stable; reverse sorts descending. Cells are UTF-8.
std::vector<std::size_t> sort_order(const std::vector<std::string>& cells, bool reverse);
// A cell's number: white space around allowed, an optional sign, digits with
// an optional point (or a point and digits), an optional exponent; or inf,
// infinity, nan in any case. A value beyond the range of a double reads as NaN.
std::optional<double> read_number(std::string_view text);

// The first folder of the list that holds the file, as a full path; the bare
// file name when none does.
std::string get_resource_path(const std::string& filename, const std::vector<std::string>& folders);

// The command line of ombrel_gui: one option, --debug.
struct CommandLine {
    bool debug = false;
    bool help = false;
    bool version = false;              // --version: print the program's version and end
    std::optional<std::string> error;  // set for an unrecognised argument
};
CommandLine parse_command_line(const std::vector<std::string>& args);
std::string usage_text(const std::string& program);

}  // namespace ombrel
