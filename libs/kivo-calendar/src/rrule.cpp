/*
 * Reads RRULE text into a RecurrenceRule and expands such a rule into ascending local date-times
 * inside a window. The expansion walks numbered periods (years, months, weeks, days or finer
 * units): an Expander builds the candidates of period k, BYSETPOS thins them, and
 * expand_recurrences then applies the start, the end, COUNT and the window. Early exits rely on
 * periods and candidates both coming in ascending order. The parser's range checks matter to the
 * expansion, which indexes fixed arrays with some of the parsed values.
 */
#include "kivo/calendar/rrule.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "kivo/calendar/ics.hpp"

namespace kivo::calendar {

namespace {

// Accepts one leading plus but no minus; an empty string or a lone plus gives none. Checking the
// limit after each digit keeps the 64-bit total from overflowing, however long the input.
std::optional<uint32_t> read_unsigned(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::optional<int32_t> read_signed(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    // One past the positive maximum is let through here so that -2147483648 can still be read; the
    // same digits without a minus are refused by the check after negation.
    if (v > int64_t{std::numeric_limits<int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(v);
}

template <typename F>
bool for_each_item(std::string_view list, F&& f) {
  // An empty list still yields one empty item, as does a doubled comma, and the number readers
  // refuse it. Items before a refused one may already be stored, so callers drop the whole rule on
  // false.
  while (true) {
    size_t comma = list.find(',');
    if (!f(trim_ics(list.substr(0, comma)))) return false;
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

// A list of unsigned numbers, each at most `max`.
bool read_unsigned_list(std::string_view v, uint32_t max, std::vector<uint32_t>& out) {
  return for_each_item(v, [&](std::string_view item) {
    auto n = read_unsigned(item);
    if (!n || *n > max) return false;
    out.push_back(*n);
    return true;
  });
}

// A list of signed numbers in -max..-1 or 1..max.
bool read_signed_list(std::string_view v, int32_t max, std::vector<int32_t>& out) {
  return for_each_item(v, [&](std::string_view item) {
    auto n = read_signed(item);
    if (!n || *n == 0 || *n > max || *n < -max) return false;
    out.push_back(*n);
    return true;
  });
}

// Rounds toward negative infinity, so a unit before day 0 falls on the day that holds it:
// floor_div(-1, 24) is -1, where plain division gives 0.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t mod7(int64_t a) { return ((a % 7) + 7) % 7; }

int64_t day_number(const CalendarDateTime& v) { return days_from_civil(v.year, v.month, v.day); }

// Years are stored in 32 bits; clamping stops the year of a very distant period from wrapping
// round to an early one.
int32_t clamp_year(int64_t y) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(y, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Year and month lying `months` months after (year, month).
std::pair<int64_t, uint32_t> add_months(int64_t year, uint32_t month, int64_t months) {
  // Months are counted in one run from year 0. November 2024 plus 3 gives 2024 * 12 + 10 + 3 =
  // 24301, which splits into year 2025 and month 2.
  int64_t index = year * 12 + (static_cast<int64_t>(month) - 1) + months;
  int64_t y = floor_div(index, 12);
  return {y, static_cast<uint32_t>(index - y * 12 + 1)};
}

template <typename T>
std::vector<T> sorted_unique(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// Whether a position in a frame of `length` days (1-based `at`) matches one of the signed numbers.
bool position_matches(const std::vector<int32_t>& wanted, int64_t at, int64_t length) {
  for (int32_t v : wanted) {
    // Negative numbers count from the end: in a 31-day month, -1 means 31 + 1 - 1 = 31 and -31
    // means day 1. Zero matches nothing.
    if ((v > 0 && v == at) || (v < 0 && length + 1 + v == at)) return true;
  }
  return false;
}

// The expansion of one rule from one start: the rule's sets read once, then one period at a time.
class Expander {
 public:
  Expander(const CalendarDateTime& s, const RecurrenceRule& r) : s_(s), r_(r) {
    s_day_ = day_number(s);
    // Goes back to the WKST day on or before the start. For a Wednesday (2) and a Sunday week
    // start (6), mod7(-4) is 3, so the week began three days earlier.
    week_begin_ = s_day_ - mod7(static_cast<int64_t>(weekday_of_days(s_day_)) - static_cast<int64_t>(r.week_start));
    // parse_rrule does not limit BYMONTH, so months outside 1..12 are dropped before they can
    // index the array. If none remain, months_ is empty while by_month is not, a case candidates()
    // tests for.
    for (uint32_t m : r.by_month) {
      if (m >= 1 && m <= 12) month_ok_[m] = true;
    }
    months_ = r.by_month.empty() ? std::vector<uint32_t>{} : sorted_unique(r.by_month);
    std::erase_if(months_, [](uint32_t m) { return m < 1 || m > 12; });
    for (const ByDay& d : r.by_day) weekday_ok_[static_cast<size_t>(d.weekday)] = true;
    // A time part the rule leaves out is taken from the start. Sorting matters because add_times
    // relies on these lists to produce ascending times.
    hours_ = r.by_hour.empty() ? std::vector<uint32_t>{s.hour} : sorted_unique(r.by_hour);
    minutes_ = r.by_minute.empty() ? std::vector<uint32_t>{s.minute} : sorted_unique(r.by_minute);
    seconds_ = r.by_second.empty() ? std::vector<uint32_t>{s.second} : sorted_unique(r.by_second);
    // These indexes are not checked here: the values must already be within 23, 59 and 60, as
    // parse_rrule ensures.
    for (uint32_t h : r.by_hour) hour_ok_[h] = true;
    for (uint32_t m : r.by_minute) minute_ok_[m] = true;
    for (uint32_t x : r.by_second) second_ok_[x] = true;
    s_unit_ = units_of(s);
  }

  // The period index to begin with: the first one, or two periods before the window.
  int64_t first_index(const CalendarDateTime& low) const {
    // COUNT has to be counted from the very first occurrence, so such a rule cannot skip ahead.
    if (r_.count || !(s_ < low)) return 0;
    int64_t distance = 0;
    const int64_t month_gap =
        (int64_t{low.year} - s_.year) * 12 + (static_cast<int64_t>(low.month) - static_cast<int64_t>(s_.month));
    switch (r_.frequency) {
      case Frequency::yearly:
        distance = month_gap / 12;
        break;
      case Frequency::monthly:
        distance = month_gap;
        break;
      case Frequency::weekly:
        distance = (day_number(low) - s_day_) / 7;
        break;
      case Frequency::daily:
        distance = day_number(low) - s_day_;
        break;
      default:
        distance = units_of(low) - s_unit_;
        break;
    }
    const int64_t q = distance / r_.interval;
    // Starting early only costs time, as candidates before the window are dropped, but starting
    // late would lose some. The margin covers rounding: from December 2020 to January 2024 is 37
    // months, or 3 whole years, although 2024 is period 4; the walk begins at period 1.
    return q >= 3 ? q - 2 : 0;
  }

  // The earliest instant period k can hold.
  CalendarDateTime period_start(int64_t k) const {
    // Calendar periods begin at their own first midnight, not at the start's date and time,
    // because BY parts can place candidates ahead of the start within the period.
    const int64_t step = step_of(k);
    switch (r_.frequency) {
      case Frequency::yearly:
        return civil(days_from_civil(clamp_year(s_.year + step), 1, 1), 0, 0, 0);
      case Frequency::monthly: {
        auto [y, m] = add_months(s_.year, s_.month, step);
        return civil(days_from_civil(clamp_year(y), m, 1), 0, 0, 0);
      }
      case Frequency::weekly:
        return civil(week_begin_ + 7 * step, 0, 0, 0);
      case Frequency::daily:
        return civil(s_day_ + step, 0, 0, 0);
      default:
        return from_units(s_unit_ + step);
    }
  }

  // The candidates of period k, ascending, before BYSETPOS; `next` is the next period worth
  // looking at (later than k+1 when a sub-daily rule can skip the rest of a day, hour or minute).
  void candidates(int64_t k, std::vector<CalendarDateTime>& out, int64_t& next, int64_t& units) {
    // `units` grows by the days or weekdays examined and the candidates made, so the caller can
    // charge for periods that turn out empty too.
    out.clear();
    next = k + 1;
    const int64_t step = step_of(k);
    switch (r_.frequency) {
      case Frequency::yearly: {
        if (!r_.by_month.empty() && months_.empty()) break;  // no month of the list exists
        const int64_t y = clamp_year(s_.year + step);
        const bool plain =
            r_.by_week_no.empty() && r_.by_year_day.empty() && r_.by_month_day.empty() && r_.by_day.empty();
        static const std::vector<uint32_t> all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        const std::vector<uint32_t> own{s_.month};
        // BYMONTH decides the months if present; without any day-choosing part only the start's
        // month counts; otherwise the other parts search the whole year.
        const std::vector<uint32_t>& months = !months_.empty() ? months_ : plain ? own : all;
        const int64_t year_first = days_from_civil(y, 1, 1);
        const int64_t year_length = is_leap_year(y) ? 366 : 365;
        for (uint32_t m : months) {
          const uint32_t n = days_in_month(y, m);
          if (plain) {
            ++units;
            // A day the month lacks is skipped, not moved: a yearly rule from 29 February gives
            // dates in leap years only.
            if (s_.day <= n) add_times(days_from_civil(y, m, s_.day), out);
            continue;
          }
          if (!months_.empty() && r_.by_week_no.empty() && r_.by_year_day.empty() && r_.by_month_day.empty()) {
            weekdays_of_month(y, m, out, units);  // BYDAY alone, counted in the month
            continue;
          }
          const int64_t month_first = days_from_civil(y, m, 1);
          for (uint32_t d = 1; d <= n; ++d) {
            ++units;
            const int64_t day = month_first + d - 1;
            const int64_t yday = day - year_first + 1;
            if (!r_.by_week_no.empty() && !week_matches(day)) continue;
            if (!r_.by_year_day.empty() && !position_matches(r_.by_year_day, yday, year_length)) continue;
            if (!r_.by_month_day.empty() && !position_matches(r_.by_month_day, d, n)) continue;
            // What a BYDAY ordinal counts depends on the other parts. With BYWEEKNO it is ignored,
            // with BYMONTH it counts within the month, and otherwise within the year, so 20MO is
            // the year's twentieth Monday.
            if (!r_.by_day.empty()) {
              bool ok;
              if (!r_.by_week_no.empty())
                ok = weekday_ok_[static_cast<size_t>(weekday_of_days(day))];
              else if (!months_.empty())
                ok = by_day_matches(day, d, n);
              else
                ok = by_day_matches(day, yday, year_length);
              if (!ok) continue;
            }
            add_times(day, out);
          }
        }
        break;
      }
      case Frequency::monthly: {
        auto [y64, m] = add_months(s_.year, s_.month, step);
        const int64_t y = clamp_year(y64);
        if (!r_.by_month.empty() && !month_ok_[m]) break;
        const uint32_t n = days_in_month(y, m);
        const int64_t first = days_from_civil(y, m, 1);
        if (r_.by_month_day.empty() && r_.by_day.empty()) {
          ++units;
          // A start on the 31st gives nothing in shorter months.
          if (s_.day <= n) add_times(first + s_.day - 1, out);
          break;
        }
        if (r_.by_month_day.empty()) {
          weekdays_of_month(y, m, out, units);
          break;
        }
        // BYMONTHDAY and BYDAY must both hold here, so BYMONTHDAY=13;BYDAY=FR gives each Friday
        // the 13th.
        for (uint32_t d = 1; d <= n; ++d) {
          ++units;
          const int64_t day = first + d - 1;
          if (!r_.by_month_day.empty() && !position_matches(r_.by_month_day, d, n)) continue;
          if (!r_.by_day.empty() && !by_day_matches(day, d, n)) continue;
          add_times(day, out);
        }
        break;
      }
      case Frequency::weekly: {
        // Weeks are stepped from the WKST day rather than from the start's own day, so with
        // INTERVAL=2 all the chosen weekdays of one calendar week stay in the same period.
        const int64_t first = week_begin_ + 7 * step;
        const Weekday own = weekday_of_days(s_day_);
        for (int64_t day = first; day < first + 7; ++day) {
          ++units;
          const Weekday w = weekday_of_days(day);
          if (r_.by_day.empty() ? w != own : !weekday_ok_[static_cast<size_t>(w)]) continue;
          // Tested for each day, since a week can span two months.
          if (!r_.by_month.empty() && !month_ok_[civil_from_days(day).month]) continue;
          add_times(day, out);
        }
        break;
      }
      case Frequency::daily: {
        ++units;
        const int64_t day = s_day_ + step;
        // False leaves BYYEARDAY out of a daily rule; only the finer frequencies apply it.
        if (day_passes(day, false)) add_times(day, out);
        break;
      }
      default: {
        ++units;
        const int64_t unit = s_unit_ + step;
        const CalendarDateTime c = from_units(unit);
        const int64_t day = floor_div(unit, units_per_day());
        if (!day_passes(day, true)) {
          // Nothing else on this day can pass, so the walk jumps to the first period at or after
          // the next midnight instead of testing every unit.
          next = index_at((day + 1) * units_per_day(), k);
          break;
        }
        if (!r_.by_hour.empty() && !hour_ok_[c.hour]) {
          // The division turns hours into the rule's own units: 1 per hour for hourly, 60 for
          // minutely and 3600 for secondly rules.
          next = index_at((day * 24 + c.hour + 1) * (units_per_day() / 24), k);
          break;
        }
        if (r_.frequency == Frequency::hourly) {
          // Parts finer than the frequency expand a period, while coarser ones only filter it: an
          // hourly rule with BYMINUTE=0,30 gives two times an hour.
          for (uint32_t m : minutes_)
            for (uint32_t x : seconds_) out.push_back(civil(day, c.hour, m, x));
          break;
        }
        if (!r_.by_minute.empty() && !minute_ok_[c.minute]) {
          next = index_at(((day * 24 + c.hour) * 60 + c.minute + 1) * (units_per_day() / 1440), k);
          break;
        }
        if (r_.frequency == Frequency::minutely) {
          for (uint32_t x : seconds_) out.push_back(civil(day, c.hour, c.minute, x));
          break;
        }
        if (!r_.by_second.empty() && !second_ok_[c.second]) break;
        out.push_back(c);
        break;
      }
    }
    units += static_cast<int64_t>(out.size());
  }

  // BYSETPOS over one period's ascending candidates.
  void select_positions(std::vector<CalendarDateTime>& list) const {
    if (r_.by_set_pos.empty() || list.empty()) return;
    const auto n = static_cast<int64_t>(list.size());
    std::vector<int64_t> picked;
    for (int32_t p : r_.by_set_pos) {
      // With 10 candidates, 2 picks index 1 and -1 picks index 9; positions outside the list pick
      // nothing. Candidates before the start still take up positions, as they are removed only
      // later.
      const int64_t at = p > 0 ? p - 1 : n + p;
      if (at >= 0 && at < n) picked.push_back(at);
    }
    // Restores ascending order and merges positions that meet, such as 1 and -1 over a single
    // candidate.
    picked = sorted_unique(std::move(picked));
    std::vector<CalendarDateTime> kept;
    kept.reserve(picked.size());
    for (int64_t at : picked) kept.push_back(list[static_cast<size_t>(at)]);
    list = std::move(kept);
  }

  // How many empty periods in a row are allowed before the expansion gives up. A daily rule gets
  // 3000, which at interval 1 is a little over eight years.
  int64_t empty_limit() const { return r_.frequency == Frequency::daily ? 3000 : kMaxEmptyPeriodIndex; }

 private:
  int64_t step_of(int64_t k) const {
    int64_t step;
    if (__builtin_mul_overflow(static_cast<int64_t>(r_.interval), k, &step)) return std::numeric_limits<int32_t>::max();
    // Far enough to leave every window behind, small enough for the arithmetic.
    return std::min<int64_t>(step, int64_t{1} << 40);
  }

  int64_t units_per_day() const {
    switch (r_.frequency) {
      case Frequency::hourly:
        return 24;
      case Frequency::minutely:
        return 1440;
      default:
        return 86400;
    }
  }
  // Number of whole hours, minutes or seconds since day 0, with finer fields dropped. An hourly
  // rule from 09:45 therefore has 09:00 as the start of period 0. For daily and coarser rules the
  // value is computed but not used.
  int64_t units_of(const CalendarDateTime& c) const {
    const int64_t day = day_number(c);
    switch (r_.frequency) {
      case Frequency::hourly:
        return day * 24 + c.hour;
      case Frequency::minutely:
        return (day * 24 + c.hour) * 60 + c.minute;
      default:
        return ((day * 24 + c.hour) * 60 + c.minute) * 60 + c.second;
    }
  }
  CalendarDateTime from_units(int64_t unit) const {
    const int64_t per_day = units_per_day();
    const int64_t day = floor_div(unit, per_day);
    // With the floored day the rest is never negative. For a secondly rule, a rest of 3723 becomes
    // 01:02:03.
    int64_t rest = unit - day * per_day;
    switch (r_.frequency) {
      case Frequency::hourly:
        return civil(day, static_cast<uint32_t>(rest), 0, 0);
      case Frequency::minutely:
        return civil(day, static_cast<uint32_t>(rest / 60), static_cast<uint32_t>(rest % 60), 0);
      default:
        return civil(day, static_cast<uint32_t>(rest / 3600), static_cast<uint32_t>(rest % 3600 / 60),
                     static_cast<uint32_t>(rest % 60));
    }
  }
  // The first period index whose unit is at or after `unit`, and never k itself.
  int64_t index_at(int64_t unit, int64_t k) const {
    const int64_t distance = unit - s_unit_;
    const int64_t interval = r_.interval;
    // Rounds up to a whole interval: 20 units on with an interval of 15 gives index (20 + 14) / 15
    // = 2. The floor of k + 1 guarantees that the walk moves forward.
    const int64_t at = distance <= 0 ? 0 : (distance + interval - 1) / interval;
    return std::max(at, k + 1);
  }

  static CalendarDateTime civil(int64_t day, uint32_t h, uint32_t m, uint32_t x) {
    const CivilDate c = civil_from_days(day);
    CalendarDateTime out;
    out.year = clamp_year(c.year);
    out.month = c.month;
    out.day = c.day;
    out.hour = h;
    out.minute = m;
    out.second = x;
    return out;
  }

  void add_times(int64_t day, std::vector<CalendarDateTime>& out) const {
    const CivilDate c = civil_from_days(day);
    CalendarDateTime v;
    v.year = clamp_year(c.year);
    v.month = c.month;
    v.day = c.day;
    // Every hour is combined with every minute and second; hours 9 and 17 with minutes 0 and 30
    // give 09:00, 09:30, 17:00 and 17:30, in order.
    for (uint32_t h : hours_)
      for (uint32_t m : minutes_)
        for (uint32_t x : seconds_) {
          v.hour = h;
          v.minute = m;
          v.second = x;
          out.push_back(v);
        }
  }

  // A day against the rule parts that only narrow a daily or finer rule.
  bool day_passes(int64_t day, bool year_days) const {
    if (r_.by_month.empty() && r_.by_month_day.empty() && r_.by_day.empty() && (!year_days || r_.by_year_day.empty()))
      return true;
    const CivilDate c = civil_from_days(day);
    if (!r_.by_month.empty() && !month_ok_[c.month]) return false;
    if (!r_.by_month_day.empty() && !position_matches(r_.by_month_day, c.day, days_in_month(c.year, c.month)))
      return false;
    // Ordinals play no part here: 2MO passes on every Monday.
    if (!r_.by_day.empty() && !weekday_ok_[static_cast<size_t>(weekday_of_days(day))]) return false;
    if (year_days && !r_.by_year_day.empty()) {
      const int64_t yday = day - days_from_civil(c.year, 1, 1) + 1;
      if (!position_matches(r_.by_year_day, yday, is_leap_year(c.year) ? 366 : 365)) return false;
    }
    return true;
  }

  // The days of a month that BYDAY alone gives (ordinals counted in the month), at their times.
  void weekdays_of_month(int64_t y, uint32_t m, std::vector<CalendarDateTime>& out, int64_t& units) const {
    const int64_t first = days_from_civil(y, m, 1);
    const int64_t n = days_in_month(y, m);
    const int64_t first_weekday = static_cast<int64_t>(weekday_of_days(first));
    std::vector<int64_t> days;
    for (const ByDay& d : r_.by_day) {
      ++units;
      // Zero-based day of the month's first such weekday. In a month that begins on a Wednesday
      // (2), Monday (0) gives mod7(-2) = 5, the 6th.
      const int64_t offset = mod7(static_cast<int64_t>(d.weekday) - first_weekday);  // first such day - 1
      if (!d.ordinal) {
        for (int64_t at = offset; at < n; at += 7) days.push_back(at);
        continue;
      }
      // Continuing with 31 days, (30 - 5) / 7 + 1 = 4 Mondays: the 6th, 13th, 20th and 27th.
      // Ordinal -1 becomes k = 3, the 27th, while 5 and 0 fall outside and give nothing.
      const int64_t count = (n - 1 - offset) / 7 + 1;
      const int64_t k = *d.ordinal > 0 ? *d.ordinal - 1 : count + *d.ordinal;
      if (k >= 0 && k < count) days.push_back(offset + 7 * k);
    }
    // Entries follow the rule's order and can overlap, as MO and 1MO do, so they are sorted and
    // merged before times are added.
    days = sorted_unique(std::move(days));
    for (int64_t at : days) add_times(first + at, out);
  }

  // BYDAY in a frame (a month or a year) where ordinals count the weekday's occurrences.
  bool by_day_matches(int64_t day, int64_t at, int64_t length) const {
    const Weekday w = weekday_of_days(day);
    // The 20th of a 31-day month is its weekday's third occurrence, 19 / 7 + 1, and its second
    // from the end, -(11 / 7 + 1), so either ordinal matches.
    const int64_t from_start = (at - 1) / 7 + 1;
    const int64_t from_end = -((length - at) / 7 + 1);
    for (const ByDay& d : r_.by_day) {
      if (d.weekday != w) continue;
      if (!d.ordinal || *d.ordinal == from_start || *d.ordinal == from_end) return true;
    }
    return false;
  }

  // The first day of week 1 of a year: the week (from WKST) that holds at least four of its days.
  int64_t week_one(int64_t year) const {
    const int64_t jan1 = days_from_civil(year, 1, 1);
    const int64_t into = mod7(static_cast<int64_t>(weekday_of_days(jan1)) - static_cast<int64_t>(r_.week_start));
    // With weeks from Monday, a year beginning on Thursday has into = 3 and week 1 starts on 29
    // December; one beginning on Friday has into = 4 and starts it on 4 January.
    return into <= 3 ? jan1 - into : jan1 + 7 - into;
  }
  bool week_matches(int64_t day) const {
    int64_t year = civil_from_days(day).year;
    // Days at either end of a year can belong to a neighbouring year's week: 30 December 2024, a
    // Monday, is in week 1 of 2025 when weeks start on Monday.
    if (day >= week_one(year + 1))
      ++year;
    else if (day < week_one(year))
      --year;
    const int64_t first = week_one(year);
    const int64_t weeks = (week_one(year + 1) - first) / 7;
    return position_matches(r_.by_week_no, (day - first) / 7 + 1, weeks);
  }

  const CalendarDateTime s_;
  // Held by reference, so the rule must outlive the Expander; the start is copied.
  const RecurrenceRule& r_;
  int64_t s_day_ = 0;
  int64_t week_begin_ = 0;
  int64_t s_unit_ = 0;
  // Indexed by the month number itself, so slot 0 stays unused. second_ok_ has 61 slots because
  // BYSECOND may be 60.
  std::array<bool, 13> month_ok_{};
  std::array<bool, 7> weekday_ok_{};
  std::array<bool, 24> hour_ok_{};
  std::array<bool, 60> minute_ok_{};
  std::array<bool, 61> second_ok_{};
  std::vector<uint32_t> months_;
  std::vector<uint32_t> hours_, minutes_, seconds_;
};

}  // namespace

// The table order must match the values of Weekday, since the index is cast to it. Only upper case
// matches, so callers convert first.
std::optional<Weekday> parse_weekday(std::string_view t) {
  static constexpr std::string_view codes[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  for (int i = 0; i < 7; ++i) {
    if (t == codes[i]) return static_cast<Weekday>(i);
  }
  return std::nullopt;
}

// Unknown keys and parts without an equals sign are passed over, but a bad value for a known key
// rejects the whole rule. A repeated list key adds to its list, while a repeated single value
// replaces the earlier one.
std::optional<RecurrenceRule> parse_rrule(std::string_view value) {
  RecurrenceRule rule;
  bool has_frequency = false;
  while (true) {
    size_t semi = value.find(';');
    std::string_view part = value.substr(0, semi);
    size_t eq = part.find('=');
    if (eq != std::string_view::npos) {
      std::string key = ascii_upper(trim_ics(part.substr(0, eq)));
      std::string_view v = trim_ics(part.substr(eq + 1));
      if (key == "FREQ") {
        static constexpr std::pair<std::string_view, Frequency> names[] = {
            {"SECONDLY", Frequency::secondly}, {"MINUTELY", Frequency::minutely}, {"HOURLY", Frequency::hourly},
            {"DAILY", Frequency::daily},       {"WEEKLY", Frequency::weekly},     {"MONTHLY", Frequency::monthly},
            {"YEARLY", Frequency::yearly}};
        const std::string f = ascii_upper(v);
        const auto* hit = std::find_if(std::begin(names), std::end(names), [&](const auto& n) { return n.first == f; });
        if (hit == std::end(names)) return std::nullopt;
        rule.frequency = hit->second;
        has_frequency = true;
      } else if (key == "INTERVAL") {
        auto n = read_unsigned(v);
        // Zero would divide by zero in first_index.
        if (!n || *n == 0) return std::nullopt;
        rule.interval = *n;
      } else if (key == "COUNT") {
        auto n = read_unsigned(v);
        // COUNT=0 is accepted and expands to nothing, because the first occurrence already exceeds
        // it.
        if (!n) return std::nullopt;
        rule.count = *n;
      } else if (key == "UNTIL") {
        auto u = parse_date_time(v);
        if (!u) return std::nullopt;
        rule.until = *u;
      } else if (key == "BYDAY") {
        bool ok = for_each_item(v, [&](std::string_view item) {
          std::string up = ascii_upper(item);
          if (up.size() < 2) return false;
          // The last two characters are the weekday and whatever precedes them is the ordinal:
          // -1FR splits into FR and -1.
          auto w = parse_weekday(std::string_view(up).substr(up.size() - 2));
          if (!w) return false;
          ByDay entry{std::nullopt, *w};
          if (up.size() > 2) {
            auto n = read_signed(std::string_view(up).substr(0, up.size() - 2));
            if (!n) return false;
            entry.ordinal = *n;
          }
          rule.by_day.push_back(entry);
          return true;
        });
        if (!ok) return std::nullopt;
      } else if (key == "BYMONTHDAY") {
        bool ok = for_each_item(v, [&](std::string_view item) {
          auto n = read_signed(item);
          // The range is not checked here; a day such as 0 or 40 is kept and simply matches no
          // position in a month.
          if (n) rule.by_month_day.push_back(*n);
          return n.has_value();
        });
        if (!ok) return std::nullopt;
      } else if (key == "BYMONTH") {
        bool ok = for_each_item(v, [&](std::string_view item) {
          auto n = read_unsigned(item);
          if (n) rule.by_month.push_back(*n);
          return n.has_value();
        });
        if (!ok) return std::nullopt;
      } else if (key == "BYYEARDAY") {
        if (!read_signed_list(v, 366, rule.by_year_day)) return std::nullopt;
      } else if (key == "BYWEEKNO") {
        if (!read_signed_list(v, 53, rule.by_week_no)) return std::nullopt;
      } else if (key == "BYSETPOS") {
        if (!read_signed_list(v, 366, rule.by_set_pos)) return std::nullopt;
      } else if (key == "BYHOUR") {
        // This limit and the two below keep the Expander's lookups within their arrays.
        if (!read_unsigned_list(v, 23, rule.by_hour)) return std::nullopt;
      } else if (key == "BYMINUTE") {
        if (!read_unsigned_list(v, 59, rule.by_minute)) return std::nullopt;
      } else if (key == "BYSECOND") {
        if (!read_unsigned_list(v, 60, rule.by_second)) return std::nullopt;
      } else if (key == "WKST") {
        auto w = parse_weekday(ascii_upper(v));
        if (!w) return std::nullopt;
        rule.week_start = *w;
      }
    }
    if (semi == std::string_view::npos) break;
    value.remove_prefix(semi + 1);
  }
  if (!has_frequency) return std::nullopt;
  return rule;
}

std::vector<CalendarDateTime> expand_recurrences(const CalendarDateTime& s, const RecurrenceRule& r,
                                                 const std::optional<CalendarDateTime>& u, const CalendarDateTime& low,
                                                 const CalendarDateTime& high, ExpansionBudget* budget) {
  std::vector<CalendarDateTime> out;
  // Both ends of the window are inclusive. The rule's end comes from `u`; r.until is not read
  // here.
  const CalendarDateTime e = (u && *u < high) ? *u : high;
  Expander x(s, r);
  int64_t k = x.first_index(low);
  uint64_t counted = 0;
  int64_t empty_run = 0;
  int64_t periods = 0;
  int64_t units = 0;
  std::vector<CalendarDateTime> candidates;
  auto spent = [&] {
    if (!budget) return false;
    // Charges the work of the period just finished and resets the counter, so a single period may
    // overrun the budget before the expansion stops. What was found until then is still returned,
    // with the reason in `cut`.
    budget->units -= std::exchange(units, 0);
    if (budget->units < 0) {
      budget->cut = ExpansionBudget::Cut::work;
      return true;
    }
    // The clock is read at periods 1, 257, 513 and so on, which keeps its cost low yet still
    // catches a deadline that has passed before the first period.
    if (budget->deadline && (periods & 255) == 1 && std::chrono::steady_clock::now() >= *budget->deadline) {
      budget->cut = ExpansionBudget::Cut::time;
      return true;
    }
    return false;
  };
  while (true) {
    ++periods;
    if (spent()) break;
    if (x.period_start(k) > e) break;
    int64_t next = k + 1;
    x.candidates(k, candidates, next, units);
    x.select_positions(candidates);
    if (candidates.empty()) {
      // A rule that can never produce a date ends after a long run of empty periods.
      if (++empty_run > x.empty_limit()) break;
      // A skip made by `next` counts as one empty period, however many it passes over.
      k = next;
      continue;
    }
    empty_run = 0;
    for (const CalendarDateTime& c : candidates) {
      // The first period can hold candidates ahead of the start; they are not occurrences and must
      // not use up COUNT.
      if (c < s) continue;
      if (c > e) return out;
      // Counted before the window test, so occurrences ahead of `low` use up COUNT as well.
      ++counted;
      if (r.count && counted > *r.count) return out;
      if (c < low) continue;
      out.push_back(c);
      if (out.size() >= kMaxOccurrences) {
        if (budget) budget->cut = ExpansionBudget::Cut::occurrences;
        return out;
      }
    }
    k = next;
  }
  return out;
}

}  // namespace kivo::calendar
