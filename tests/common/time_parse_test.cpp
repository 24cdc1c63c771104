/*
 * Pins down which texts the time readers accept and the exact value each one yields. The ISO
 * reader is driven by a table: a row gives the text, the form flags and the expected local time
 * and offset, and one parameterised test checks them. The stored form and the typed date form have
 * a test each, with a list of near misses. Expected values come from zoneless calendar arithmetic,
 * so the machine's time zone plays no part.
 */
#include "time_parse.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace ombrel {
namespace {

using namespace std::chrono;

// Microseconds since 1970-01-01 00:00 of the local calendar.
constexpr std::int64_t at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, std::int64_t us = 0) {
    // Days to the date plus the clock part, all as microseconds; us is added last as a plain
    // count. For example at(2026, 12, 15, 8, 30, 12, 500000) stands for 08:30:12.5.
    return duration_cast<microseconds>(local_days{year{y} / mo / d}.time_since_epoch() + hours{h} + minutes{mi} +
                                       seconds{s})
               .count() +
           us;
}

struct IsoCase {
    // Becomes the test's name suffix, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    const char* text;
    IsoForm form;
    std::optional<std::int64_t> local;  // nullopt: no stamp
    // Seconds east of UTC, so -01:30 is -5400. With a local time, nullopt demands a stamp without
    // an offset; without one it is not looked at.
    std::optional<int> offset_seconds;
};

constexpr IsoForm STRICT{};
constexpr IsoForm LOG_FORM{.date_alone = true, .short_offset = true};
constexpr IsoForm EVENT_FORM{.blank_separator = true};

class IsoStampTest : public ::testing::TestWithParam<IsoCase> {};

TEST_P(IsoStampTest, Reads) {
    const IsoCase& c = GetParam();
    const auto stamp = read_iso_stamp(c.text, c.form);
    if (!c.local) {
        EXPECT_FALSE(stamp) << c.text;
        return;
    }
    ASSERT_TRUE(stamp) << c.text;
    // local keeps the clock fields as written: "08:30:12-01:30" expects 08:30:12 here and the
    // offset apart, not a time moved to UTC.
    EXPECT_EQ(stamp->local.time_since_epoch().count(), *c.local);
    if (c.offset_seconds) {
        ASSERT_TRUE(stamp->offset);
        EXPECT_EQ(stamp->offset->count(), *c.offset_seconds);
    } else {
        EXPECT_FALSE(stamp->offset);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, IsoStampTest,
    ::testing::Values(
        IsoCase{"minutes_only", "2026-12-15T08:30", STRICT, at(2026, 12, 15, 8, 30), std::nullopt},
        IsoCase{"fraction_padded", "2026-12-15T08:30:12.5", STRICT, at(2026, 12, 15, 8, 30, 12, 500000), std::nullopt},
        IsoCase{"comma_fraction", "2026-12-15T08:30:12,25", STRICT, at(2026, 12, 15, 8, 30, 12, 250000), std::nullopt},
        IsoCase{"seventh_digit_dropped", "2026-12-15T08:30:12.1234567Z", STRICT, at(2026, 12, 15, 8, 30, 12, 123456),
                0},
        IsoCase{"offset_west", "2026-12-15T08:30:12-01:30", STRICT, at(2026, 12, 15, 8, 30, 12), -5400},
        IsoCase{"leap_day", "2024-02-29T00:00:00", STRICT, at(2024, 2, 29), std::nullopt},
        IsoCase{"no_such_day", "2025-02-29T00:00:00", STRICT, std::nullopt, std::nullopt},
        IsoCase{"hour_24", "2026-12-15T24:00:00", STRICT, std::nullopt, std::nullopt},
        IsoCase{"second_60", "2026-12-15T23:59:60", STRICT, std::nullopt, std::nullopt},
        IsoCase{"one_digit_second", "2026-12-15T08:30:1", STRICT, std::nullopt, std::nullopt},
        IsoCase{"empty_fraction", "2026-12-15T08:30:12.", STRICT, std::nullopt, std::nullopt},
        IsoCase{"signed_field", "2026-12-15T08:-3:12", STRICT, std::nullopt, std::nullopt},
        IsoCase{"offset_hour_24", "2026-12-15T08:30+24:00", STRICT, std::nullopt, std::nullopt},
        IsoCase{"offset_minute_60", "2026-12-15T08:30+01:60", STRICT, std::nullopt, std::nullopt},
        IsoCase{"trailing_text", "2026-12-15T08:30:12Zx", STRICT, std::nullopt, std::nullopt},
        // What each form adds to the strict core.
        IsoCase{"date_alone_strict", "2026-12-15", STRICT, std::nullopt, std::nullopt},
        IsoCase{"date_alone_log", "2026-12-15", LOG_FORM, at(2026, 12, 15), std::nullopt},
        IsoCase{"short_offset_strict", "2026-12-15T08:30+02", STRICT, std::nullopt, std::nullopt},
        IsoCase{"hour_offset_log", "2026-12-15T08:30+02", LOG_FORM, at(2026, 12, 15, 8, 30), 7200},
        IsoCase{"compact_offset_log", "2026-12-15T08:30-0130", LOG_FORM, at(2026, 12, 15, 8, 30), -5400},
        IsoCase{"blank_strict", "2026-12-15 08:30:00", STRICT, std::nullopt, std::nullopt},
        IsoCase{"blank_event", "2026-12-15 08:30:00", EVENT_FORM, at(2026, 12, 15, 8, 30), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StoredTime, TheStoresFormAndNothingElse) {
    EXPECT_EQ(read_stored_time("2025-03-13 10:00:00"), local_days{2025y / 3 / 13} + hours{10});
    EXPECT_EQ(read_stored_time("2024-12-31 23:59:59"),
              local_days{2024y / 12 / 31} + hours{23} + minutes{59} + seconds{59});
    for (const char* bad :
         {"yesterday", "2025-03-13", "2025-02-30 10:00:00", "2025-03-13 10:00:00.5", "2025-03-13T10:00:00",
          " 2025-03-13 10:00:00", "2025-03-13 10:00:00 ", "25-03-13 10:00:00", "2025-03-13 24:00:00", ""})
        EXPECT_FALSE(read_stored_time(bad)) << bad;
}

TEST(EntryDate, OneOrTwoDigitsForMonthAndDay) {
    EXPECT_EQ(read_entry_date("2025-3-5"), 2025y / 3 / 5);
    EXPECT_EQ(read_entry_date("2024-02-29"), 2024y / 2 / 29);
    // A sign, a blank inside a field, three digits, an empty field and a two-digit year must all
    // fail, although a lenient integer parser would take some of them.
    for (const char* bad : {"2025-02-29", "2025-+3-5", "2025- 3-5", "2025-03-005", "2025-003-05", "2025-03-", "2025--5",
                            "25-03-05", "2025-03-05 "})
        EXPECT_FALSE(read_entry_date(bad)) << bad;
}

}  // namespace
}  // namespace ombrel
