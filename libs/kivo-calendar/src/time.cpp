/*
 * Reads date and date-time text into calendar fields and converts those fields to and from day and
 * second counts since 1970-01-01 in the proleptic Gregorian calendar. The date arithmetic goes
 * through one pair of inverse functions, `days_from_civil` and `civil_from_days`, so weekdays, day
 * steps and clock conversions share the same day count. No zone is applied here: tz.cpp adds or
 * subtracts offsets around `to_unix_utc` and `from_unix_utc`. The functions keep no shared state.
 */
#include "kivo/calendar/time.hpp"

#include <limits>

#include "kivo/calendar/ics.hpp"

namespace kivo::calendar {

namespace {

// A date or time group: an optional sign ('-' only where allowed) and decimal digits.
std::optional<int64_t> read_group(std::string_view g, bool allow_minus) {
  bool negative = false;
  if (!g.empty() && (g[0] == '+' || (allow_minus && g[0] == '-'))) {
    negative = g[0] == '-';
    g.remove_prefix(1);
  }
  // A sign with no digits after it is refused like an empty group. Callers pass at most four
  // characters, so the sum below cannot overflow.
  if (g.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : g) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

// Rounds toward minus infinity where C++ division truncates toward zero: -1 / 86400 gives -1, not
// 0, which keeps remainders non-negative for times before 1970.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t mod7(int64_t a) { return ((a % 7) + 7) % 7; }

int32_t clamp_year(int64_t y) {
  if (y > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (y < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(y);
}

}  // namespace

std::optional<CalendarDateTime> parse_date_time(std::string_view text) {
  text = trim_ics(text);
  if (text.empty()) return std::nullopt;
  CalendarDateTime out;
  // The suffix goes before the length checks, so a bare date may carry it too.
  if (text.back() == 'Z') {
    out.utc = true;
    text.remove_suffix(1);
  }
  if (text.size() < 8) return std::nullopt;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  auto year = read_group(text.substr(0, 4), true);
  auto month = read_group(text.substr(4, 2), false);
  auto day = read_group(text.substr(6, 2), false);
  if (!year || !month || !day) return std::nullopt;
  if (*month < 1 || *month > 12) return std::nullopt;
  // The month must be checked first, since the day's limit depends on it.
  if (*day < 1 || *day > days_in_month(*year, static_cast<uint32_t>(*month))) return std::nullopt;
  out.year = static_cast<int32_t>(*year);
  out.month = static_cast<uint32_t>(*month);
  out.day = static_cast<uint32_t>(*day);
  if (text.size() == 8) return out;
  if (text[8] != 'T' || text.size() < 15) return std::nullopt;
  auto hour = read_group(text.substr(9, 2), false);
  auto minute = read_group(text.substr(11, 2), false);
  auto second = read_group(text.substr(13, 2), false);
  if (!hour || !minute || !second) return std::nullopt;
  // Second 60 admits a leap second; `to_unix_utc` carries it into the next minute.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  out.hour = static_cast<uint32_t>(*hour);
  out.minute = static_cast<uint32_t>(*minute);
  out.second = static_cast<uint32_t>(*second);
  return out;
}

bool is_leap_year(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

uint32_t days_in_month(int64_t year, uint32_t month) {
  switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
      return 31;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return is_leap_year(year) ? 29 : 28;
    default:
      return 28;
  }
}

int64_t days_from_civil(int64_t y, uint32_t m, uint32_t d) {
  // Years are counted from March, so a leap day falls at the end of its year and shifts no later
  // month.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = (static_cast<int64_t>(m) + 9) % 12;
  // The fraction gives the days before month `mp`, March being 0: April gives 155 / 5 = 31, May
  // 308 / 5 = 61.
  const int64_t doy = (153 * mp + 2) / 5 + static_cast<int64_t>(d) - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days; 719468 is the distance from 0000-03-01 to 1970-01-01.
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. On an era's last day, 146096 - 100 + 4 - 1 =
  // 145999 gives year 399; without the last term it would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// Day 0 was a Thursday and maps to 3, so the numbering starts with Monday as 0.
Weekday weekday_of_days(int64_t days) { return static_cast<Weekday>(mod7(days + 3)); }

Weekday weekday_of(int64_t year, uint32_t month, uint32_t day) {
  return weekday_of_days(days_from_civil(year, month, day));
}

// Positive `n` counts from the month's first day, negative from its last; zero, or a day outside
// the month, gives nothing. The last Friday of March 2024: the 31st is a Sunday (6), so 31 -
// mod7(6 - 4) = 29, and `n` = -2 gives 22.
std::optional<uint32_t> nth_weekday_of_month(int64_t year, uint32_t month, int32_t n, Weekday w) {
  if (n == 0) return std::nullopt;
  const int64_t len = days_in_month(year, month);
  int64_t day;
  if (n > 0) {
    const int64_t first = static_cast<int64_t>(weekday_of(year, month, 1));
    day = 1 + mod7(static_cast<int64_t>(w) - first) + 7 * (static_cast<int64_t>(n) - 1);
  } else {
    const int64_t last = static_cast<int64_t>(weekday_of(year, month, static_cast<uint32_t>(len)));
    day = len - mod7(last - static_cast<int64_t>(w)) + 7 * (static_cast<int64_t>(n) + 1);
  }
  if (day < 1 || day > len) return std::nullopt;
  return static_cast<uint32_t>(day);
}

CalendarDateTime add_days(const CalendarDateTime& value, int64_t days) {
  // Day arithmetic directly on the day count, so no seconds product can overflow.
  CivilDate c = civil_from_days(days_from_civil(value.year, value.month, value.day) + days);
  CalendarDateTime out = value;
  out.year = clamp_year(c.year);
  out.month = c.month;
  out.day = c.day;
  out.utc = false;
  return out;
}

// Reads the fields as a UTC clock whatever the `utc` flag says; for a local time the caller must
// still subtract the offset.
int64_t to_unix_utc(const CalendarDateTime& v) {
  return days_from_civil(v.year, v.month, v.day) * 86400 + static_cast<int64_t>(v.hour) * 3600 +
         static_cast<int64_t>(v.minute) * 60 + static_cast<int64_t>(v.second);
}

CalendarDateTime from_unix_utc(int64_t seconds) {
  const int64_t days = floor_div(seconds, 86400);
  // Floored days keep this in 0 to 86399: second -1 is day -1 with 86399 left, 23:59:59 on
  // 1969-12-31.
  const int64_t rest = seconds - days * 86400;
  CivilDate c = civil_from_days(days);
  CalendarDateTime out;
  out.year = clamp_year(c.year);
  out.month = c.month;
  out.day = c.day;
  out.hour = static_cast<uint32_t>(rest / 3600);
  out.minute = static_cast<uint32_t>(rest % 3600 / 60);
  out.second = static_cast<uint32_t>(rest % 60);
  return out;
}

}  // namespace kivo::calendar
