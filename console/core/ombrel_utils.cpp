/*
 * Holds the console's helpers for dates, display text, column sorting, resource files and the
 * command line. Clock times become local date-times with to_local; get_date_range builds a scope's
 * bounds from them, and query_window turns those bounds into the text of whole days. safe_text
 * prepares stored text for display, with safe_text_unchanged as its quick way out. sort_order
 * orders a column by read_number when each cell is a number, and by text keys otherwise. The
 * functions share no changing state, and those that need the present time take it from the Clock
 * passed in.
 */
#include "core/ombrel_utils.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <numeric>

#include "core/unicode_text.h"
#include "text_util.h"
#include "time_format.h"
#include "time_parse.h"
#include "utf8_path.h"

namespace ombrel {

using namespace std::chrono;

LocalDateTime to_local(TimePoint t) {
    const std::tm tm = local_tm(t);
    // std::tm holds whole seconds only, so the fraction is taken from t itself. floor keeps it
    // non-negative before 1970 too: a quarter second before the epoch gives 750000, not -250000.
    const auto micros = duration_cast<microseconds>(t - floor<seconds>(t)).count();
    const Date d{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                 day{static_cast<unsigned>(tm.tm_mday)}};
    return at_time(d, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(micros));
}

Date date_of(LocalDateTime t) { return Date{floor<days>(t)}; }

// A plain sum without range checks: hour 24 gives midnight of the next day.
LocalDateTime at_time(Date d, int hour, int minute, int second, int micros) {
    return local_days{d} + hours{hour} + minutes{minute} + seconds{second} + microseconds{micros};
}

Date today(const Clock& clock) { return date_of(to_local(clock.now())); }

// Zero padding gives four-digit years a fixed width, so the texts sort in date order.
std::string format_date(Date d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return buf;
}

std::string format_date(LocalDateTime t) { return format_date(date_of(t)); }

std::string format_datetime(LocalDateTime t) {
    const auto day_start = floor<days>(t);
    const hh_mm_ss<microseconds> tod{t - day_start};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %02d:%02d:%02d", format_date(Date{day_start}).c_str(),
                  static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                  static_cast<int>(tod.seconds().count()));
    std::string out = buf;
    // The fraction appears only when there is one: "2024-03-05 07:08:09", but "2024-03-05
    // 07:08:09.000250" with 250 microseconds.
    if (tod.subseconds().count() != 0) {
        std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(tod.subseconds().count()));
        out += buf;
    }
    return out;
}

// Finished scopes end at the last microsecond of their last day, running ones at the present
// moment. On Wednesday 2024-05-15 the previous week is 6 to 12 May and the present week starts on
// 13 May. An unknown scope, or a custom one lacking a bound, gives the empty span from now to now;
// custom bounds are returned as given, without a check of their order.
DateRange get_date_range(std::string_view scope_type, const Clock& clock, std::optional<LocalDateTime> custom_start,
                         std::optional<LocalDateTime> custom_end) {
    const LocalDateTime now = to_local(clock.now());
    const local_days today_days = floor<days>(now);
    const unsigned weekday_index = weekday{today_days}.iso_encoding() - 1;  // Monday 0 .. Sunday 6
    const Date today_date{today_days};
    auto day_end = [](local_days d) { return at_time(Date{d}, 23, 59, 59, 999999); };
    auto day_start = [](local_days d) { return at_time(Date{d}, 0, 0, 0); };

    if (scope_type == SCOPE_PREVIOUS_WEEK) {
        // Going back weekday_index days reaches this week's Monday, and 7 more the Monday before:
        // on a Wednesday, 2 + 7 = 9 days.
        const local_days start = today_days - days{weekday_index + 7};
        return {day_start(start), day_end(start + days{6})};
    }
    if (scope_type == SCOPE_PRESENT_WEEK)
        return {day_start(today_days - days{weekday_index}), now};
    if (scope_type == SCOPE_CURRENT_MONTH)
        return {day_start(local_days{today_date.year() / today_date.month() / 1}), now};
    if (scope_type == SCOPE_PREVIOUS_MONTH) {
        // The day before the first of this month is the last of the previous one, whatever its
        // length; in January this also steps back a year.
        const local_days last = local_days{today_date.year() / today_date.month() / 1} - days{1};
        const Date last_date{last};
        return {day_start(local_days{last_date.year() / last_date.month() / 1}), day_end(last)};
    }
    if (scope_type == SCOPE_CUSTOM && custom_start && custom_end)
        return {*custom_start, *custom_end};
    return {now, now};
}

// Drops the times of day, so a range that ends now still reaches 23:59:59 of today.
QueryWindow query_window(const DateRange& range) {
    return {format_date(range.start) + " 00:00:00", format_date(range.end) + " 23:59:59"};
}

// Compares dates only, both ends included; a range whose start date is after its end date includes
// no day.
bool includes_today(const DateRange& range, const Clock& clock) {
    const auto t = local_days{today(clock)};
    return local_days{date_of(range.start)} <= t && t <= local_days{date_of(range.end)};
}

std::optional<Date> parse_entry_date(std::string_view text) { return read_entry_date(text); }

// Needs a month from 1 to 12, as it indexes the table directly.
std::string month_title(Date d) {
    static const char* const NAMES[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
    return std::string(NAMES[static_cast<unsigned>(d.month()) - 1]) + " " + std::to_string(static_cast<int>(d.year()));
}

// A quick test that may say false for text that needs no change: 0xE2 also leads ordinary
// characters such as the euro sign. True must be exact, since safe_text then returns the text as
// it is.
bool safe_text_unchanged(std::string_view text, std::size_t max_len) {
    std::size_t chars = 0;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // A control to remove, or the lead byte of every format control.
        if ((u < 32 && u != '\t' && u != '\n') || u == 0xE2)
            return false;
        if ((u & 0xC0) != 0x80)
            ++chars;
    }
    return max_len == 0 || chars <= max_len;
}

// Absent text gives an empty string, and a max_len of 0 means no limit. The limit is applied last,
// so it counts the characters as they will be shown.
std::string safe_text(std::optional<std::string_view> text, std::size_t max_len) {
    if (!text)
        return {};
    if (safe_text_unchanged(*text, max_len))
        return std::string(*text);
    std::string out;
    out.reserve(text->size());
    for (const char c : *text) {
        const auto u = static_cast<unsigned char>(c);
        // Removing single bytes cannot damage a longer character, since all bytes of a multi-byte
        // UTF-8 sequence are 0x80 or above.
        if (u < 32 && u != '\t' && u != '\n')
            continue;
        out += c;
    }
    out = show_format_controls(out);
    if (max_len == 0)
        return out;
    // Count characters, not bytes: a UTF-8 continuation byte starts none.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if ((static_cast<unsigned char>(out[i]) & 0xC0) == 0x80)
            continue;
        // Cuts only when one more character starts, so text of exactly max_len stays whole, and
        // always at a character's first byte. "abcd" with a limit of 3 becomes "abc...", which
        // means the result can be three characters over the limit.
        if (chars == max_len)
            return out.substr(0, i) + "...";
        ++chars;
    }
    return out;
}

namespace {

// The number of ASCII text already trimmed.
std::optional<double> read_ascii_number(std::string_view s) {
    if (s.empty())
        return std::nullopt;
    // The sign is taken off here and put back at the end, because std::from_chars accepts no
    // leading plus.
    const bool negative = s.front() == '-';
    std::string_view body = s;
    if (s.front() == '+' || s.front() == '-')
        body.remove_prefix(1);
    const std::string word = to_lower_ascii(body);
    if (word == "inf" || word == "infinity" || word == "nan") {
        const double v =
            word == "nan" ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
        return negative ? -v : v;
    }
    // Checks the form by hand before converting: "5." and ".5" pass, while "." has no digit and
    // "1e" has no exponent digits. A second sign, as in "--5", fails here too, though
    // std::from_chars would accept the remaining minus.
    std::size_t i = 0, digits = 0;
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < body.size() && is_digit(body[i]))
        ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < body.size() && (body[j] == '+' || body[j] == '-'))
            ++j;
        const std::size_t first = j;
        while (j < body.size() && is_digit(body[j]))
            ++j;
        if (j == first)
            return std::nullopt;
        i = j;
    }
    if (i != body.size())
        return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // The form is valid but the value does not fit a double, as with "1e999". The text still
    // counts as a number, so the result is NaN and not nullopt.
    if (ec == std::errc::result_out_of_range)
        return std::numeric_limits<double>::quiet_NaN();
    if (ec != std::errc() || end != body.data() + body.size())
        return std::nullopt;
    return negative ? -value : value;
}

bool ascii_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// Reads the whole text as one number, apart from white space around it; empty or blank text gives
// nullopt. ASCII text is trimmed in place, without the cost of decoding.
std::optional<double> read_number(std::string_view text) {
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        while (!text.empty() && ascii_blank(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && ascii_blank(text.back()))
            text.remove_suffix(1);
        return read_ascii_number(text);
    }
    // Other text can be a number only with Unicode white space around it.
    const std::u32string points = decode_utf8(text);
    std::size_t from = 0, to = points.size();
    while (from < to && is_unicode_space(points[from]))
        ++from;
    while (to > from && is_unicode_space(points[to - 1]))
        --to;
    std::string core;
    for (std::size_t i = from; i < to; ++i) {
        // Whatever is left after trimming must be ASCII, so digits of other scripts and spaces
        // inside the number are refused.
        if (points[i] >= 0x80)
            return std::nullopt;
        core += static_cast<char>(points[i]);
    }
    return read_ascii_number(core);
}

// Returns places, not cells: element k is the index of the cell to show at k. "10" and "9" give
// {1, 0} as numbers, but a single cell that is no number, even an empty one, makes the whole
// column sort as text.
std::vector<std::size_t> sort_order(const std::vector<std::string>& cells, bool reverse) {
    std::vector<std::size_t> order(cells.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<double> numbers;
    numbers.reserve(cells.size());
    bool numeric = true;
    for (const auto& cell : cells) {
        const auto n = read_number(cell);
        if (!n) {
            numeric = false;
            break;
        }
        numbers.push_back(*n);
    }
    if (numeric) {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            // Descending order swaps the operands rather than reversing the result, so equal cells
            // keep their order: "2", "1", "2" reversed gives {0, 2, 1}.
            return reverse ? numbers[b] < numbers[a] : numbers[a] < numbers[b];
        });
        return order;
    }
    // The keys are made once per cell, because the sort compares each cell many times.
    std::vector<std::string> keys;
    keys.reserve(cells.size());
    for (const auto& cell : cells)
        keys.push_back(sort_key(cell));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return reverse ? keys[b] < keys[a] : keys[a] < keys[b]; });
    return order;
}

// The first folder that has the file wins, so the order of folders is their priority. If none has
// it, the bare filename comes back, and the caller cannot take the result as proof that the file
// exists.
std::string get_resource_path(const std::string& filename, const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
        if (folder.empty())
            continue;
        const std::filesystem::path candidate = utf8_path(folder) / utf8_path(filename);
        // With an error code, a folder that cannot be examined counts as lacking the file instead
        // of throwing.
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec))
            return path_utf8(candidate);
    }
    return filename;
}

// The arguments must not include the program's own name, which would be reported as unrecognized.
// Reading goes on after an unknown argument, so later options still take effect, but only the
// first unknown one is kept in error.
CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine out;
    for (const auto& arg : args) {
        if (arg == "--debug") {
            out.debug = true;
        } else if (arg == "-h" || arg == "--help") {
            out.help = true;
        } else if (arg == "--version") {
            out.version = true;
        } else if (!out.error) {
            out.error = "unrecognized argument: " + arg;
        }
    }
    return out;
}

// The options are written out by hand and must be kept in step with parse_command_line.
std::string usage_text(const std::string& program) {
    return "usage: " + program +
           " [-h] [--debug] [--version]\n\n"
           "Ombrel Audit GUI\n\n"
           "options:\n"
           "  -h, --help  show this help message and exit\n"
           "  --debug     Enable debug logging\n"
           "  --version   show the program's version number and exit\n";
}

}  // namespace ombrel
