// Random recurrence rules, read through the whole event reader in several zones, against a
// brute-force expansion written here on its own terms: every candidate time from the series' first
// period to the window's end is tested against what each rule part means, the matches of each
// period go through BYSETPOS, then COUNT and UNTIL; the zone arithmetic is the zones' own rules
// written out. Civil dates come from std::chrono, not from the library.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kivo/calendar/events.hpp"

namespace kivo::calendar {
namespace {

namespace ch = std::chrono;

// ---- Civil time, on std::chrono.

struct Civil {
  int y;
  unsigned mo, d, h, mi, s;
  // Compares the members in declaration order, from year down to second, which is chronological
  // order. Sorting and the UNTIL and window limits rely on it.
  auto operator<=>(const Civil&) const = default;
};

// Counts days from 1970-01-01, negative before it. Weeks and year days are worked out on this
// number.
int64_t day_of(int y, unsigned mo, unsigned d) {
  return ch::sys_days(ch::year(y) / ch::month(mo) / ch::day(d)).time_since_epoch().count();
}
int64_t day_of(const Civil& c) { return day_of(c.y, c.mo, c.d); }
Civil civil_of_day(int64_t day) {
  const ch::year_month_day ymd{ch::sys_days(ch::days(day))};
  return {int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), 0, 0, 0};
}
// Reads the fields as if they were UTC. For a local time the result is not an instant until
// Zone::to_utc takes the offset off.
int64_t seconds_of(const Civil& c) { return day_of(c) * 86400 + c.h * 3600 + c.mi * 60 + c.s; }
Civil civil_of(int64_t seconds) {
  // Rounds down for negative values too: -1 gives day -1 and a rest of 86399, which is 23:59:59.
  // Plain division would give day 0 and a negative rest.
  const int64_t day = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  Civil c = civil_of_day(day);
  const int64_t rest = seconds - day * 86400;
  c.h = unsigned(rest / 3600);
  c.mi = unsigned(rest % 3600 / 60);
  c.s = unsigned(rest % 60);
  return c;
}
// Monday 0 .. Sunday 6.
int weekday_of(int64_t day) { return int(ch::weekday(ch::sys_days(ch::days(day))).iso_encoding()) - 1; }
int days_in(int y, unsigned mo) {
  return int(unsigned(ch::year_month_day_last(ch::year(y), ch::month_day_last(ch::month(mo))).day()));
}
int64_t last_weekday(int y, unsigned mo, int wd) {  // the last `wd` of the month
  int64_t d = day_of(y, mo, unsigned(days_in(y, mo)));
  while (weekday_of(d) != wd) --d;
  return d;
}
// Finds the first such weekday and adds whole weeks. For the second Sunday of March 2024 it stops
// at the 3rd and returns the 10th. Nothing checks that a large n stays in the month.
int64_t nth_weekday(int y, unsigned mo, int n, int wd) {
  int64_t d = day_of(y, mo, 1);
  while (weekday_of(d) != wd) ++d;
  return d + 7 * (n - 1);
}
// Gives no zone mark; callers append Z when the time is UTC.
std::string stamp(const Civil& c) {
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}", c.y, c.mo, c.d, c.h, c.mi, c.s);
}

// ---- Zones, written out from their rules.

struct Zone {
  std::string tzid;  // empty: UTC written with Z
  std::string vtimezone;
  int std_offset = 0, dst_offset = 0;
  // Takes a UTC instant, not a local time. Null means the zone keeps std_offset all year.
  bool (*in_dst)(int64_t t) = nullptr;

  int offset_at(int64_t t) const { return in_dst && in_dst(t) ? dst_offset : std_offset; }
  int64_t to_utc(const Civil& local) const {
    const int64_t l = seconds_of(local);
    // Tries the summer offset first. Berlin 02:30 on 27 October 2024 gives 00:30 UTC, still
    // summer, so the earlier of the two is taken. On 31 March 2024, 02:30 fits neither offset: it
    // falls through to 01:30 UTC, which reads as 03:30 local.
    if (offset_at(l - dst_offset) == dst_offset) return l - dst_offset;  // the first of a repeated time
    if (offset_at(l - std_offset) == std_offset) return l - std_offset;
    return l - std_offset;  // skipped: the offset before the change
  }
  Civil to_local(int64_t t) const { return civil_of(t + offset_at(t)); }
};

bool berlin_dst(int64_t t) {
  const int y = civil_of(t).y;
  // Both changes happen at 01:00 UTC, which is 02:00 at +1 in March and 03:00 at +2 in October.
  return t >= last_weekday(y, 3, 6) * 86400 + 3600 && t < last_weekday(y, 10, 6) * 86400 + 3600;
}
bool new_york_dst(int64_t t) {
  const int y = civil_of(t).y;
  // Both changes happen at 02:00 local time: 07:00 UTC while the offset is -5, and 06:00 UTC while
  // it is -4.
  return t >= nth_weekday(y, 3, 2, 6) * 86400 + 7 * 3600 && t < nth_weekday(y, 11, 1, 6) * 86400 + 6 * 3600;
}
bool sydney_dst(int64_t t) {  // summer from October to April: standard time in between
  const int y = civil_of(t).y;
  // 03:00 at +11 is 16:00 UTC on the day before, so this adds a negative number of hours to the
  // Sunday. The October change works out to the same UTC hour.
  const int64_t ends = nth_weekday(y, 4, 1, 6) * 86400 + 3 * 3600 - 11 * 3600;
  const int64_t begins = nth_weekday(y, 10, 1, 6) * 86400 + 2 * 3600 - 10 * 3600;
  return !(t >= ends && t < begins);
}

// Each zone is described twice: the VTIMEZONE text goes to the library, the offsets and function
// to the brute force. A change to one needs the same change in the other. The list is static, so
// references into it stay valid.
const std::vector<Zone>& zones() {
  static const std::vector<Zone> z = {
      {"", "", 0, 0, nullptr},
      {"Berlin",
       "BEGIN:VTIMEZONE\r\nTZID:Berlin\r\nBEGIN:DAYLIGHT\r\nDTSTART:19810329T020000\r\n"
       "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\n"
       "BEGIN:STANDARD\r\nDTSTART:19961027T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
       "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n",
       3600, 7200, berlin_dst},
      {"NewYork",
       "BEGIN:VTIMEZONE\r\nTZID:NewYork\r\nBEGIN:DAYLIGHT\r\nDTSTART:20070311T020000\r\n"
       "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\nEND:DAYLIGHT\r\n"
       "BEGIN:STANDARD\r\nDTSTART:20071104T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\r\n"
       "TZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n",
       -18000, -14400, new_york_dst},
      {"Sydney",
       "BEGIN:VTIMEZONE\r\nTZID:Sydney\r\nBEGIN:STANDARD\r\nDTSTART:20080406T030000\r\n"
       "RRULE:FREQ=YEARLY;BYMONTH=4;BYDAY=1SU\r\nTZOFFSETFROM:+1100\r\nTZOFFSETTO:+1000\r\nEND:STANDARD\r\n"
       "BEGIN:DAYLIGHT\r\nDTSTART:20081005T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=1SU\r\n"
       "TZOFFSETFROM:+1000\r\nTZOFFSETTO:+1100\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n",
       36000, 39600, sydney_dst},
  };
  return z;
}

// ---- Rules, as data and as text.

enum Freq { SECONDLY, MINUTELY, HOURLY, DAILY, WEEKLY, MONTHLY, YEARLY };
// Indexed by Freq, so the order must match the enum. It runs from finest to coarsest, and
// comparisons such as freq <= HOURLY depend on that.
const char* kFreqNames[] = {"SECONDLY", "MINUTELY", "HOURLY", "DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
// Indexed by the numbers weekday_of returns, Monday first.
const char* kDayNames[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};

// One rule in two uses: text() writes it for the library, and Matcher and brute_force read the
// fields directly. An empty list means that the part is absent.
struct Rule {
  Freq freq = DAILY;
  int interval = 1;
  std::optional<int> count;
  std::optional<int64_t> until;  // UTC seconds
  std::vector<int> months, week_nos, year_days, month_days, hours, minutes, seconds, set_pos;
  std::vector<std::pair<int, int>> days;  // (ordinal or 0, weekday)
  int wkst = 0;

  std::string text() const {
    std::string t = fmt::format("FREQ={}", kFreqNames[freq]);
    if (interval != 1) t += fmt::format(";INTERVAL={}", interval);
    if (count) t += fmt::format(";COUNT={}", *count);
    if (until) t += ";UNTIL=" + stamp(civil_of(*until)) + "Z";
    auto list = [&](const char* name, const std::vector<int>& v) {
      if (v.empty()) return;
      t += fmt::format(";{}={}", name, fmt::join(v, ","));
    };
    list("BYMONTH", months);
    list("BYWEEKNO", week_nos);
    list("BYYEARDAY", year_days);
    list("BYMONTHDAY", month_days);
    if (!days.empty()) {
      std::vector<std::string> d;
      // An ordinal of 0 is left out, so (-1, 6) is written as -1SU and (0, 6) as SU.
      for (auto [n, w] : days) d.push_back((n ? std::to_string(n) : "") + kDayNames[w]);
      t += ";BYDAY=" + fmt::format("{}", fmt::join(d, ","));
    }
    list("BYHOUR", hours);
    list("BYMINUTE", minutes);
    list("BYSECOND", seconds);
    list("BYSETPOS", set_pos);
    // Monday is the default week start, so 0 needs no WKST part.
    if (wkst) t += std::string(";WKST=") + kDayNames[wkst];
    return t;
  }
};

bool in(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }
bool signed_in(const std::vector<int>& v, int at, int length) {
  // A negative value counts back from the end: with a length of 31, -1 gives 31 + 1 - 1 = 31. A
  // value beyond the length matches nothing.
  for (int x : v)
    if (x == at || length + 1 + x == at) return true;
  return false;
}

// The first day of week 1 of a year: the week (from WKST) holding the 4th of January.
int64_t week_one(int y, int wkst) {
  // The result can lie in the year before: 4 January 2025 is a Saturday, so with weeks from Monday
  // week 1 begins on 30 December 2024.
  int64_t d = day_of(y, 1, 4);
  while (weekday_of(d) != wkst) --d;
  return d;
}

// The rule's meaning for one candidate time, before BYSETPOS, COUNT and UNTIL.
struct Matcher {
  // Held by reference, so the rule must outlive the matcher. The other member is DTSTART in local
  // time.
  const Rule& r;
  Civil s;

  // Gives times of the same period the same number. Neighbouring periods differ by 1, except for
  // weeks, where the number is a day and the step is 7.
  int64_t period(const Civil& c) const {
    switch (r.freq) {
      case YEARLY:
        return c.y;
      case MONTHLY:
        return int64_t(c.y) * 12 + c.mo - 1;
      case WEEKLY: {  // the week's first day
        int64_t d = day_of(c);
        while (weekday_of(d) != r.wkst) --d;
        return d;
      }
      case DAILY:
        return day_of(c);
      case HOURLY:
        return day_of(c) * 24 + c.h;
      case MINUTELY:
        return (day_of(c) * 24 + c.h) * 60 + c.mi;
      case SECONDLY:
        return seconds_of(c);
    }
    return 0;
  }
  bool matches(const Civil& c) const {
    // In a period the interval reaches.
    int64_t gap;
    if (r.freq == WEEKLY) {
      int64_t d = day_of(c), d0 = day_of(s);
      while (weekday_of(d) != r.wkst) --d;
      while (weekday_of(d0) != r.wkst) --d0;
      // Both days were moved back to a week start, so the division by 7 is exact.
      gap = (d - d0) / 7;
    } else {
      gap = period(c) - period(s);
    }
    // With INTERVAL=2 the gaps 0, 2, 4 pass. A time before DTSTART but in its period has gap 0 and
    // passes as well; BYSETPOS has to count it, and brute_force drops it afterwards.
    if (gap < 0 || gap % r.interval != 0) return false;

    const int64_t day = day_of(c);
    const int wd = weekday_of(day);
    const int month_length = days_in(c.y, c.mo);
    const int year_length = int(day_of(c.y + 1, 1, 1) - day_of(c.y, 1, 1));
    const int yday = int(day - day_of(c.y, 1, 1)) + 1;

    if (!r.months.empty() && !in(r.months, int(c.mo))) return false;
    if (r.freq == YEARLY && !r.week_nos.empty()) {
      // Days around New Year can belong to a week of the neighbouring year. 30 December 2024 is
      // already in week 1 of 2025 when weeks start on Monday.
      int wy = c.y;
      if (day >= week_one(c.y + 1, r.wkst))
        wy = c.y + 1;
      else if (day < week_one(c.y, r.wkst))
        wy = c.y - 1;
      const int number = int((day - week_one(wy, r.wkst)) / 7) + 1;
      // Comes to 52 or 53, so that -1 means the last week in either kind of year.
      const int weeks = int((week_one(wy + 1, r.wkst) - week_one(wy, r.wkst)) / 7);
      if (!signed_in(r.week_nos, number, weeks)) return false;
    }
    const bool year_days_apply = r.freq == YEARLY || r.freq <= HOURLY;
    if (year_days_apply && !r.year_days.empty() && !signed_in(r.year_days, yday, year_length)) return false;
    if (r.freq != WEEKLY && !r.month_days.empty() && !signed_in(r.month_days, int(c.d), month_length)) return false;
    if (!r.days.empty()) {
      // Ordinals count the weekday in the month (monthly, or yearly with BYMONTH) or the year.
      const bool month_frame = r.freq == MONTHLY || (r.freq == YEARLY && !r.months.empty());
      // Outside these cases an ordinal is ignored and the weekday alone decides.
      const bool ordinals = (r.freq == MONTHLY || r.freq == YEARLY) && r.week_nos.empty();
      int64_t first = month_frame ? day_of(c.y, c.mo, 1) : day_of(c.y, 1, 1);
      int64_t last = month_frame ? day_of(c.y, c.mo, unsigned(month_length)) : day_of(c.y, 12, 31);
      // Counts this weekday's place from both ends of the frame. Sunday 10 March 2024 in its month
      // gives 2 and -4, so both 2SU and -4SU match it.
      int from_start = 0, from_end = 0;
      for (int64_t e = day; e >= first; e -= 7) ++from_start;
      for (int64_t e = day; e <= last; e += 7) --from_end;
      bool any = false;
      for (auto [n, w] : r.days) {
        if (w != wd) continue;
        if (!ordinals || n == 0 || n == from_start || n == from_end) any = true;
      }
      if (!any) return false;
    }
    // What the rule leaves unsaid comes from DTSTART.
    const bool day_rules = !r.week_nos.empty() || !r.year_days.empty() || !r.month_days.empty() || !r.days.empty();
    // With BYMONTH the rule names the months and DTSTART gives just the day. A start on 29
    // February without BYMONTH recurs in leap years alone, as other years have no such candidate.
    if (r.freq == YEARLY && !day_rules) {
      if (c.d != s.d) return false;
      if (r.months.empty() && c.mo != s.mo) return false;
    }
    if (r.freq == MONTHLY && r.month_days.empty() && r.days.empty() && c.d != s.d) return false;
    if (r.freq == WEEKLY && r.days.empty() && wd != weekday_of(day_of(s))) return false;
    // A list decides when there is one. Without it, DAILY and coarser rules keep DTSTART's hour,
    // while finer ones run through all hours. Minutes and seconds follow the same pattern one step
    // down each.
    if (!r.hours.empty() ? !in(r.hours, int(c.h)) : (r.freq >= DAILY && c.h != s.h)) return false;
    if (!r.minutes.empty() ? !in(r.minutes, int(c.mi)) : (r.freq >= HOURLY && c.mi != s.mi)) return false;
    if (!r.seconds.empty() ? !in(r.seconds, int(c.s)) : (r.freq >= MINUTELY && c.s != s.s)) return false;
    return true;
  }
};

// Every occurrence start (local) from DTSTART up to `high`.
std::vector<Civil> brute_force(const Rule& r, const Civil& s, const std::optional<Civil>& until, const Civil& high) {
  Matcher m{r, s};
  // From the first day of DTSTART's period.
  int64_t first_day = day_of(s);
  // Candidates earlier than DTSTART are needed to number the BYSETPOS positions of the first
  // period. From DAILY down a period fits within one day, so DTSTART's own day is enough.
  if (r.freq == YEARLY) first_day = day_of(s.y, 1, 1);
  if (r.freq == MONTHLY) first_day = day_of(s.y, s.mo, 1);
  if (r.freq == WEEKLY)
    while (weekday_of(first_day) != r.wkst) --first_day;
  // To the end of the period holding `high`: BYSETPOS needs whole periods.
  int64_t last_day = day_of(high) + 1;
  if (r.freq == YEARLY) last_day = day_of(high.y, 12, 31);
  if (r.freq == MONTHLY) last_day = day_of(high.y, high.mo, unsigned(days_in(high.y, high.mo)));
  if (r.freq == WEEKLY) last_day = day_of(high) + 7;

  std::vector<Civil> candidates;
  // Offers the full range, or DTSTART's own value plus the listed ones; Matcher rejects whatever
  // does not apply. Repeats must go, because a doubled candidate would shift BYSETPOS and use up
  // COUNT: own 14 with 9,9 gives 9,14.
  auto values = [](const std::vector<int>& by, unsigned own, int all) {
    std::vector<unsigned> out;
    if (all) {
      for (int i = 0; i < all; ++i) out.push_back(unsigned(i));
      return out;
    }
    out.push_back(own);
    for (int v : by) out.push_back(unsigned(v));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };
  const auto hours = values(r.hours, s.h, r.freq <= HOURLY ? 24 : 0);
  const auto minutes = values(r.minutes, s.mi, r.freq <= MINUTELY ? 60 : 0);
  const auto seconds = values(r.seconds, s.s, r.freq <= SECONDLY ? 61 : 0);
  for (int64_t day = first_day; day <= last_day; ++day) {
    Civil c = civil_of_day(day);
    for (unsigned h : hours)
      for (unsigned mi : minutes)
        for (unsigned x : seconds) {
          if (x == 60) continue;  // leap seconds stay out of the generated rules
          c.h = h;
          c.mi = mi;
          c.s = x;
          if (m.matches(c)) candidates.push_back(c);
        }
  }
  // The grouping below takes runs of equal period, which needs the candidates in time order.
  std::sort(candidates.begin(), candidates.end());
  std::vector<Civil> out;
  int counted = 0;
  for (size_t i = 0; i < candidates.size();) {
    size_t j = i;
    while (j < candidates.size() && m.period(candidates[j]) == m.period(candidates[i])) ++j;
    std::vector<Civil> set(candidates.begin() + long(i), candidates.begin() + long(j));
    if (!r.set_pos.empty()) {
      std::vector<Civil> kept;
      const int n = int(set.size());
      // Goes through the matches rather than the positions, so one named twice is kept once. With
      // five matches the last has k = 4 and answers to both 5 and -1.
      for (int k = 0; k < n; ++k)
        if (in(r.set_pos, k + 1) || in(r.set_pos, k - n)) kept.push_back(set[size_t(k)]);
      set = kept;
    }
    for (const Civil& c : set) {
      // The order of these checks matters. Times before DTSTART go after BYSETPOS but before
      // COUNT, so they use up no count. UNTIL is inclusive. A DTSTART that the rule does not match
      // is not added.
      if (c < s) continue;
      if (until && c > *until) return out;
      if (c > high) return out;
      // Occurrences ahead of the query window are counted too, which is why the expansion starts
      // at DTSTART and not at the window.
      if (r.count && ++counted > *r.count) return out;
      out.push_back(c);
    }
    i = j;
  }
  return out;
}

// Draws rules in which each part is optional, leaving out the combinations that Matcher passes
// over, such as month days in a weekly rule.
Rule random_rule(std::mt19937& g) {
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(g) < p; };
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
  auto some = [&](int n_max, auto value) {
    // Values may repeat and come in no order, so the library has to cope with both.
    std::vector<int> v;
    for (int i = pick(1, n_max); i > 0; --i) v.push_back(value());
    return v;
  };
  // Makes about a quarter of the values negative and never gives 0, which is no valid position.
  auto signed_value = [&](int max) {
    int v = pick(1, max);
    return chance(0.25) ? -v : v;
  };
  Rule r;
  const int f = pick(0, 99);
  r.freq = f < 20   ? YEARLY
           : f < 45 ? MONTHLY
           : f < 65 ? WEEKLY
           : f < 85 ? DAILY
           : f < 93 ? HOURLY
           : f < 98 ? MINUTELY
                    : SECONDLY;
  r.interval = chance(0.6) ? 1 : pick(2, 4);
  const bool sub_daily = r.freq <= HOURLY;
  if (chance(r.freq == YEARLY ? 0.5 : sub_daily ? 0.05 : 0.2)) r.months = some(3, [&] { return pick(1, 12); });
  if (r.freq == YEARLY && chance(0.2)) r.week_nos = some(2, [&] { return signed_value(53); });
  if ((r.freq == YEARLY && chance(0.15)) || (sub_daily && chance(0.05)))
    r.year_days = some(3, [&] { return signed_value(366); });
  if (r.freq != WEEKLY && chance(sub_daily ? 0.1 : 0.3)) r.month_days = some(3, [&] { return signed_value(31); });
  if (chance(0.45)) {
    const bool ordinals = (r.freq == MONTHLY || r.freq == YEARLY) && r.week_nos.empty() && chance(0.5);
    // A weekday occurs at most 53 times in a year and 5 times in a month. Some periods lack the
    // highest ordinal and then yield nothing for it.
    const int max = r.freq == YEARLY && r.months.empty() ? 53 : 5;
    for (int i = pick(1, 3); i > 0; --i) r.days.emplace_back(ordinals ? signed_value(max) : 0, pick(0, 6));
  }
  if (chance(sub_daily ? 0.35 : 0.15)) r.hours = some(3, [&] { return pick(0, 23); });
  if (chance(sub_daily ? 0.35 : 0.1)) r.minutes = some(3, [&] { return pick(0, 59); });
  if (chance(r.freq == SECONDLY ? 0.3 : 0.05)) r.seconds = some(2, [&] { return pick(0, 59); });
  // BYSETPOS is drawn only alongside another BY part, because the format does not allow it alone.
  const bool narrowed = !r.months.empty() || !r.week_nos.empty() || !r.year_days.empty() || !r.month_days.empty() ||
                        !r.days.empty() || !r.hours.empty() || !r.minutes.empty();
  if (narrowed && chance(0.3)) r.set_pos = some(2, [&] { return chance(0.4) ? -pick(1, 4) : pick(1, 5); });
  if (chance(0.2)) r.wkst = pick(0, 6);
  if (chance(0.3)) r.count = pick(1, 300);
  return r;
}

TEST(RecurrenceProperty, RandomRulesAgreeWithABruteForceExpansionInSeveralZones) {
  // The fixed seed repeats the same rules from run to run. The distributions are left to the
  // standard library, so another one may produce other rules.
  std::mt19937 g(20240611);
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(g); };
  int checked = 0, failures = 0, non_empty = 0;
  for (int round = 0; round < 600 && failures < 10; ++round) {
    const Rule r = random_rule(g);
    const Zone& zone = zones()[size_t(pick(0, int64_t(zones().size()) - 1))];
    // The window and the start, closer together for the finer frequencies.
    const int64_t span = r.freq >= DAILY ? 8 * 86400 : r.freq == HOURLY ? 2 * 86400 : r.freq == MINUTELY ? 43200 : 1200;
    // The start lies up to two years back for daily and coarser rules but at most 30 minutes for
    // SECONDLY, which keeps the brute force affordable.
    const int64_t back = r.freq >= DAILY      ? 2 * 365 * 86400
                         : r.freq == HOURLY   ? 20 * 86400
                         : r.freq == MINUTELY ? 86400
                                              : 1800;
    const int64_t from = seconds_of({2024, 1, 1, 0, 0, 0}) + pick(0, 700) * 86400 + pick(0, 23) * 3600;
    const int64_t to = from + span;
    const int64_t step = r.freq >= HOURLY ? 900 : r.freq == MINUTELY ? 60 : 1;
    // The start can fall up to half a span inside the window, so some series begin there. The
    // values are positive, so the division rounds down to a whole step.
    const int64_t start_utc = (from - pick(0, back) + pick(0, span / 2)) / step * step;
    // Made from an instant, so DTSTART is a local time that exists. Later occurrences can still
    // land in a skipped or repeated hour.
    const Civil s = zone.to_local(start_utc);
    Rule rule = r;
    // Set only without a COUNT, so a rule never has both. The limit is noon UTC from two days
    // before the window's first day to six days after it, so some series end before the window
    // opens.
    if (!rule.count && pick(0, 4) == 0) rule.until = (from + pick(-2, 6) * 86400) / 86400 * 86400 + 12 * 3600;
    const int64_t duration = r.freq >= DAILY ? 1800 : 0;

    const std::string start_line =
        zone.tzid.empty() ? "DTSTART:" + stamp(s) + "Z" : "DTSTART;TZID=" + zone.tzid + ":" + stamp(s);
    const std::string feed = "BEGIN:VCALENDAR\r\n" + zone.vtimezone + "BEGIN:VEVENT\r\nUID:r\r\n" + start_line +
                             "\r\nDURATION:PT" + std::to_string(duration) + "S\r\nRRULE:" + rule.text() +
                             "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    // The lookup finds no zone by name, which leaves the VTIMEZONE in the feed as the source of
    // the offsets.
    const ZoneContext context{fixed_offset_zone("UTC", 0), [](std::string_view) { return std::nullopt; }};
    auto got = parse_calendar_events(feed, from, to, context);
    ASSERT_TRUE(got) << feed;
    std::vector<int64_t> actual;
    for (const auto& e : *got) actual.push_back(e.start);

    std::optional<Civil> until;
    // brute_force compares local times, so the limit is converted as well. Noon UTC is hours away
    // from the clock changes of these zones, so comparing local times gives the same answer as
    // comparing instants.
    if (rule.until) until = zone.tzid.empty() ? civil_of(*rule.until) : zone.to_local(*rule.until);
    std::vector<int64_t> expected;
    // Expands two days past the window, because the cut there is made in local time; the exact
    // limits are applied to UTC below.
    for (const Civil& c : brute_force(rule, s, until, zone.to_local(to + 2 * 86400))) {
      const int64_t t = zone.tzid.empty() ? seconds_of(c) : zone.to_utc(c);
      // Both ends are inclusive, and an event that began earlier counts while it still runs: with
      // 1800 seconds, a start at from - 1800 is in.
      if (t <= to && t + duration >= from) expected.push_back(t);
    }
    // Skipped times can break the order and collide. In Berlin on 31 March 2024, 02:30 and 03:30
    // both become 01:30 UTC, and the library is expected to report that start once.
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    ++checked;
    if (!expected.empty()) ++non_empty;
    if (actual != expected) {
      // Goes on after a mismatch so that one run shows several; the loop ends at ten.
      ++failures;
      std::string a, e;
      for (int64_t t : actual) a += stamp(civil_of(t)) + " ";
      for (int64_t t : expected) e += stamp(civil_of(t)) + " ";
      ADD_FAILURE() << "rule " << rule.text() << " from " << start_line << " window " << stamp(civil_of(from)) << ".."
                    << stamp(civil_of(to)) << "\n got:      " << a << "\n expected: " << e;
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(checked, 600);
  // The generated rules are not mostly empty: the comparison has something to compare.
  EXPECT_GT(non_empty, 150);
}

}  // namespace
}  // namespace kivo::calendar
