/*
 * Checks the text of a local time with and without microseconds, starting from calendar fields
 * rather than an epoch count.
 */
#include "time_format.h"

#include <gtest/gtest.h>

namespace ombrel {
namespace {

TEST(TimeFormat, MicrosecondsAreShownOnlyWhenNotZero) {
    const TimePoint whole = from_local_fields(2025, 3, 14, 9, 26, 53);
    EXPECT_EQ(format_local_datetime(whole), "2025-03-14 09:26:53");
    EXPECT_EQ(format_local_datetime_micros(whole), "2025-03-14 09:26:53");
    EXPECT_EQ(format_local_datetime_micros(whole + std::chrono::microseconds(589793)), "2025-03-14 09:26:53.589793");
    // Seven microseconds need all six digits: without the zero padding, ".7" would read as 700000
    // microseconds.
    EXPECT_EQ(format_local_datetime_micros(whole + std::chrono::microseconds(7)), "2025-03-14 09:26:53.000007");
    // Sub-microsecond parts of the clock do not make a fraction.
    EXPECT_EQ(format_local_datetime_micros(whole + std::chrono::nanoseconds(400)), "2025-03-14 09:26:53");
}

}  // namespace
}  // namespace ombrel
