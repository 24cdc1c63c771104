#include "time_parse.h"

#include <date/date.h>
#include <istream>
#include <streambuf>

namespace ombrel {

namespace {

using std::chrono::local_time;
using std::chrono::microseconds;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True when text has the shape: '9' stands for a digit, every other
// character for itself.
bool has_shape(std::string_view text, std::string_view shape) {
    if (text.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (shape[i] == '9' ? !is_digit(text[i]) : text[i] != shape[i])
            return false;
    return true;
}

std::size_t digit_run(std::string_view text, std::size_t from) {
    std::size_t i = from;
    while (i < text.size() && is_digit(text[i]))
        ++i;
    return i - from;
}

// A read-only stream buffer over text that it does not copy.
class ViewBuffer final : public std::streambuf {
public:
    void view(std::string_view text) {
        char* begin = const_cast<char*>(text.data());  // only ever read
        setg(begin, begin, begin + text.size());
    }
};

// Parses the whole text with the library's format; nullopt when the text
// does not match or holds more.
template <typename T>
std::optional<T> parse_whole(std::string_view text, const char* format) {
    // One stream per thread: the readers run once for every log line.
    thread_local ViewBuffer buffer;
    thread_local std::istream in(&buffer);
    buffer.view(text);
    in.clear();
    T value{};
    in >> date::parse(format, value);
    if (in.fail() || in.peek() != std::char_traits<char>::eof())
        return std::nullopt;
    return value;
}

int two_digits(std::string_view text, std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

// "+hh:mm", or with short offsets also "+hh" and "+hhmm"; hours up to 23,
// minutes up to 59.
std::optional<std::chrono::seconds> read_offset(std::string_view zone, bool short_offset) {
    if (zone == "Z")
        return std::chrono::seconds{0};
    if (zone.front() != '+' && zone.front() != '-')
        return std::nullopt;
    const std::string_view rest = zone.substr(1);
    int minutes = 0;
    if (has_shape(rest, "99:99"))
        minutes = two_digits(rest, 3);
    else if (short_offset && has_shape(rest, "9999"))
        minutes = two_digits(rest, 2);
    else if (!(short_offset && has_shape(rest, "99")))
        return std::nullopt;
    const int hours = two_digits(rest, 0);
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    const std::chrono::seconds offset = std::chrono::hours{hours} + std::chrono::minutes{minutes};
    return zone.front() == '-' ? -offset : offset;
}

}  // namespace

std::optional<IsoStamp> read_iso_stamp(std::string_view text, IsoForm form) {
    if (text.size() < 10 || !has_shape(text.substr(0, 10), "9999-99-99"))
        return std::nullopt;
    if (text.size() == 10) {
        if (!form.date_alone)
            return std::nullopt;
        const auto day = parse_whole<date::local_days>(text, "%Y-%m-%d");
        if (!day)
            return std::nullopt;
        return IsoStamp{local_time<microseconds>{day->time_since_epoch()}, std::nullopt};
    }
    if (text[10] != 'T' && !(form.blank_separator && text[10] == ' '))
        return std::nullopt;
    if (text.size() < 16 || !has_shape(text.substr(11, 5), "99:99"))
        return std::nullopt;

    // The date and time rewritten as "YYYY-MM-DDThh:mm:ss" for the library;
    // the fraction, as its six digits, is added after.
    std::string normal(text.substr(0, 10));
    normal.append("T").append(text.substr(11, 5));
    std::size_t i = 16;
    int micros = 0;
    if (i < text.size() && text[i] == ':') {
        if (digit_run(text, i + 1) != 2)
            return std::nullopt;
        normal.append(text.substr(i, 3));
        i += 3;
        if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
            const std::size_t digits = digit_run(text, i + 1);
            if (digits == 0)
                return std::nullopt;
            for (std::size_t k = 0; k < 6; ++k)
                micros = micros * 10 + (k < digits ? text[i + 1 + k] - '0' : 0);
            i += 1 + digits;
        }
    } else {
        normal.append(":00");
    }
    const auto local = parse_whole<date::local_seconds>(normal, "%Y-%m-%dT%H:%M:%S");
    if (!local)
        return std::nullopt;
    IsoStamp stamp{local_time<microseconds>{local->time_since_epoch() + microseconds{micros}}, std::nullopt};
    if (i == text.size())
        return stamp;
    stamp.offset = read_offset(text.substr(i), form.short_offset);
    if (!stamp.offset)
        return std::nullopt;
    return stamp;
}

std::optional<std::chrono::local_seconds> read_stored_time(std::string_view text) {
    if (text.size() < 5 || !has_shape(text.substr(0, 5), "9999-"))
        return std::nullopt;
    const auto time = parse_whole<date::local_seconds>(text, "%Y-%m-%d %H:%M:%S");
    if (!time)
        return std::nullopt;
    return std::chrono::local_seconds{time->time_since_epoch()};
}

std::optional<std::chrono::year_month_day> read_entry_date(std::string_view text) {
    if (text.size() < 5 || !has_shape(text.substr(0, 5), "9999-"))
        return std::nullopt;
    // The library reads one or two digits for month and day, but also signs
    // and blanks: the rest must be digits and the one dash between them.
    const std::size_t month_digits = digit_run(text, 5);
    if (month_digits < 1 || month_digits > 2 || 5 + month_digits >= text.size() || text[5 + month_digits] != '-')
        return std::nullopt;
    const std::size_t day_digits = digit_run(text, 6 + month_digits);
    if (day_digits < 1 || day_digits > 2 || 6 + month_digits + day_digits != text.size())
        return std::nullopt;
    const auto day = parse_whole<date::local_days>(text, "%Y-%m-%d");
    if (!day)
        return std::nullopt;
    return std::chrono::year_month_day{std::chrono::local_days{day->time_since_epoch()}};
}

}  // namespace ombrel
