/*
 * Checks the conversions below the recurrence and zone code: text to date-time, civil date to day
 * number and back, fields to Unix seconds, and the nth weekday of a month. Expected values come
 * from dt, whose defaults mean midnight without a zone mark. Fixed anchors stand beside the round
 * trips, which alone would miss a shift shared by both directions.
 */
#include "kivo/calendar/time.hpp"

#include <gtest/gtest.h>

namespace kivo::calendar {
namespace {

CalendarDateTime dt(int32_t y, uint32_t mo, uint32_t d, uint32_t h = 0, uint32_t mi = 0, uint32_t s = 0,
                    bool utc = false) {
  return {y, mo, d, h, mi, s, utc};
}

TEST(CalendarTime, ReadsDateTimes) {
  struct Case {
    const char* text;
    std::optional<CalendarDateTime> expected;
  };
  // Outer blanks and a fraction are dropped, and second 60 is kept as read, not carried into the
  // next day.
  const Case cases[] = {
      {"20240229", dt(2024, 2, 29)},
      {"20230229", std::nullopt},
      {"20240101T240000", std::nullopt},
      {"20240101T235960", dt(2024, 1, 1, 23, 59, 60)},
      {"20240101T1200", std::nullopt},
      {"2024-01-01", std::nullopt},
      {" 20240101T120000Z\t", dt(2024, 1, 1, 12, 0, 0, true)},
      {"20240101T120000.5", dt(2024, 1, 1, 12)},
      {"20240101t120000", std::nullopt},
      {"20240101Z", dt(2024, 1, 1, 0, 0, 0, true)},
      {"20241301", std::nullopt},
      {"2024010\xc3\xa9", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_date_time(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.expected) << c.text;
      // Compared separately because equality of date-times ignores the utc flag.
      EXPECT_EQ(got->utc, c.expected->utc) << c.text;
    }
  }
}

TEST(CalendarTime, DayArithmeticIn64Bits) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(weekday_of(1970, 1, 1), Weekday::thursday);
  EXPECT_EQ(weekday_of(2024, 3, 10), Weekday::sunday);
  // 800 billion days is about 2.19 billion years, more than a 32-bit year can hold; day 59 is 1
  // March 1970.
  for (int64_t d : {int64_t{-800'000'000'000}, int64_t{-1}, int64_t{0}, int64_t{59}, int64_t{800'000'000'000}}) {
    CivilDate c = civil_from_days(d);
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), d) << d;
  }
  // Far years do not overflow the day count.
  EXPECT_EQ(days_from_civil(2'000'000'000, 1, 1) - days_from_civil(1'999'999'999, 1, 1), 365);
  EXPECT_EQ(to_unix_utc(dt(2024, 1, 1, 12)), 1704110400);
  EXPECT_EQ(from_unix_utc(-1), dt(1969, 12, 31, 23, 59, 59));
  EXPECT_EQ(add_days(dt(2024, 2, 28, 9, 30), 2), dt(2024, 3, 1, 9, 30));
  // 2023 has 365 days, so the 366th step back lands in 2022.
  EXPECT_EQ(add_days(dt(2024, 1, 1), -366), dt(2022, 12, 31));
  EXPECT_EQ(days_in_month(2100, 2), 28u);
  EXPECT_EQ(days_in_month(2000, 2), 29u);
  EXPECT_EQ(days_in_month(2024, 13), 28u);
}

TEST(CalendarTime, NthWeekdayOfMonth) {
  EXPECT_EQ(nth_weekday_of_month(2024, 3, 2, Weekday::sunday), 10u);
  EXPECT_EQ(nth_weekday_of_month(2024, 10, -1, Weekday::sunday), 27u);
  // The Mondays are the 6th, 13th, 20th and 27th, so a fifth gives no value instead of running
  // into March.
  EXPECT_EQ(nth_weekday_of_month(2023, 2, 5, Weekday::monday), std::nullopt);
  EXPECT_EQ(nth_weekday_of_month(2024, 2, 0, Weekday::monday), std::nullopt);
  EXPECT_EQ(nth_weekday_of_month(2024, 11, 1, Weekday::sunday), 3u);
  EXPECT_EQ(nth_weekday_of_month(2024, 2, -1, Weekday::thursday), 29u);
}

}  // namespace
}  // namespace kivo::calendar
