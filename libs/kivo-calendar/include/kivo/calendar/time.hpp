#pragma once
// Civil time for calendars: date-time values, day counts from the epoch, weekdays and month arithmetic.

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

namespace kivo::calendar {

// A civil date and time with no zone attached. `utc` records a trailing Z in the text it was read from;
// it takes no part in comparisons or arithmetic.
struct CalendarDateTime {
  int32_t year = 1970;
  uint32_t month = 1;
  uint32_t day = 1;
  uint32_t hour = 0;
  uint32_t minute = 0;
  uint32_t second = 0;
  bool utc = false;

  std::strong_ordering operator<=>(const CalendarDateTime& o) const {
    return std::tie(year, month, day, hour, minute, second) <=>
           std::tie(o.year, o.month, o.day, o.hour, o.minute, o.second);
  }
  bool operator==(const CalendarDateTime& o) const { return (*this <=> o) == 0; }
};

enum class Weekday { monday = 0, tuesday, wednesday, thursday, friday, saturday, sunday };

struct CivilDate {
  int64_t year;
  uint32_t month;
  uint32_t day;
};

std::optional<CalendarDateTime> parse_date_time(std::string_view text);
bool is_leap_year(int64_t year);
uint32_t days_in_month(int64_t year, uint32_t month);
// Day count with 1970-01-01 as day 0, in 64 bits whatever the year.
int64_t days_from_civil(int64_t year, uint32_t month, uint32_t day);
CivilDate civil_from_days(int64_t days);
Weekday weekday_of_days(int64_t days);
Weekday weekday_of(int64_t year, uint32_t month, uint32_t day);
std::optional<uint32_t> nth_weekday_of_month(int64_t year, uint32_t month, int32_t n, Weekday w);
CalendarDateTime add_days(const CalendarDateTime& value, int64_t days);

// Unix seconds of a civil value read as UTC, and back (utc flag cleared). Years outside the 32-bit
// range saturate.
int64_t to_unix_utc(const CalendarDateTime& value);
CalendarDateTime from_unix_utc(int64_t seconds);

}  // namespace kivo::calendar
