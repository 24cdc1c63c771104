// Local date-time texts in the forms the store and the logs use.
#pragma once

#include <ctime>
#include <string>

#include "platform/clock.h"

namespace ombrel {

// The years a clock time point can hold (nanoseconds around 1970). A stamp
// outside them is no usable time.
inline constexpr int MIN_CLOCK_YEAR = 1678;
inline constexpr int MAX_CLOCK_YEAR = 2261;

// Broken-down local time of a time point (thread-safe).
std::tm local_tm(TimePoint t);

// "%Y-%m-%d %H:%M:%S" in local time.
std::string format_local_datetime(TimePoint t);

// Seconds since the Unix epoch with their fraction, and back.
double epoch_seconds(TimePoint t);
TimePoint from_epoch_seconds(double seconds);

// "%Y-%m-%d %H:%M:%S.ffffff" in local time; the fraction is left out when the
// microseconds are zero.
std::string format_local_datetime_micros(TimePoint t);

// strftime of the local time with any pattern.
std::string format_local(TimePoint t, const char* pattern);

// The time point of a local date-time; the caller passes checked fields and
// the system decides whether summer time applies.
TimePoint from_local_fields(int year, int month, int day, int hour, int minute, int second);

}  // namespace ombrel
