/*
 * Converts time points to local text and back from local fields or epoch seconds. The text forms
 * all build on format_local, which gets its broken-down time from local_tm.
 */
#include "time_format.h"

#include <cstdio>

#include "platform/local_time.h"

namespace ombrel {

std::tm local_tm(TimePoint t) {
    // floor rounds towards the past even before 1970: -0.5 s becomes -1, not 0.
    return local_tm_of(std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t)));
}

std::string format_local(TimePoint t, const char* pattern) {
    const std::tm tm = local_tm(t);
    char buf[128];
    // strftime returns 0 when the text does not fit the buffer, which gives an empty string.
    const size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

std::string format_local_datetime(TimePoint t) { return format_local(t, "%Y-%m-%d %H:%M:%S"); }

std::string format_local_datetime_micros(TimePoint t) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(t);
    // Never negative, because secs is floored: -0.5 s splits into -1 s and 500000 microseconds.
    // Anything below one microsecond is dropped.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t - secs).count();
    std::string out = format_local_datetime(t);
    if (micros != 0) {
        char frac[32];
        std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(micros));
        out += frac;
    }
    return out;
}

TimePoint from_local_fields(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

double epoch_seconds(TimePoint t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

TimePoint from_epoch_seconds(double seconds) {
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds)));
}

}  // namespace ombrel
