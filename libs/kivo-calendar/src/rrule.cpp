#include "kivo/calendar/rrule.hpp"

#include <algorithm>
#include <limits>

#include "kivo/calendar/ics.hpp"

namespace kivo::calendar {

namespace {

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
  while (true) {
    size_t comma = list.find(',');
    if (!f(trim_ics(list.substr(0, comma)))) return false;
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

int64_t mod7(int64_t a) { return ((a % 7) + 7) % 7; }

int64_t day_number(const CalendarDateTime& v) { return days_from_civil(v.year, v.month, v.day); }

bool month_allowed(const RecurrenceRule& rule, uint32_t month) {
  return rule.by_month.empty() || std::find(rule.by_month.begin(), rule.by_month.end(), month) != rule.by_month.end();
}

bool weekday_allowed(const RecurrenceRule& rule, Weekday w) {
  if (rule.by_day.empty()) return true;
  return std::any_of(rule.by_day.begin(), rule.by_day.end(), [&](const ByDay& d) { return d.weekday == w; });
}

CalendarDateTime at_time_of(const CalendarDateTime& start, int64_t year, uint32_t month, uint32_t day) {
  CalendarDateTime c = start;
  c.year = static_cast<int32_t>(
      std::clamp<int64_t>(year, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  c.month = month;
  c.day = day;
  c.utc = false;
  return c;
}

// Year and month lying `months` months after (year, month).
std::pair<int64_t, uint32_t> add_months(int64_t year, uint32_t month, int64_t months) {
  int64_t index = year * 12 + (static_cast<int64_t>(month) - 1) + months;
  int64_t y = index >= 0 ? index / 12 : -((-index + 11) / 12);
  return {y, static_cast<uint32_t>(index - y * 12 + 1)};
}

}  // namespace

std::optional<Weekday> parse_weekday(std::string_view t) {
  static constexpr std::string_view codes[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  for (int i = 0; i < 7; ++i) {
    if (t == codes[i]) return static_cast<Weekday>(i);
  }
  return std::nullopt;
}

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
        std::string f = ascii_upper(v);
        if (f == "DAILY")
          rule.frequency = Frequency::daily;
        else if (f == "WEEKLY")
          rule.frequency = Frequency::weekly;
        else if (f == "MONTHLY")
          rule.frequency = Frequency::monthly;
        else if (f == "YEARLY")
          rule.frequency = Frequency::yearly;
        else
          return std::nullopt;
        has_frequency = true;
      } else if (key == "INTERVAL") {
        auto n = read_unsigned(v);
        if (!n || *n == 0) return std::nullopt;
        rule.interval = *n;
      } else if (key == "COUNT") {
        auto n = read_unsigned(v);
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

std::vector<CalendarDateTime> month_candidates(int64_t year, uint32_t month, const RecurrenceRule& rule,
                                               const CalendarDateTime& start) {
  const uint32_t n = days_in_month(year, month);
  std::vector<uint32_t> days;
  if (!rule.by_day.empty()) {
    for (const ByDay& entry : rule.by_day) {
      if (!entry.ordinal) {
        for (int32_t k = 1; k <= 5; ++k) {
          if (auto d = nth_weekday_of_month(year, month, k, entry.weekday)) days.push_back(*d);
        }
      } else if (auto d = nth_weekday_of_month(year, month, *entry.ordinal, entry.weekday)) {
        days.push_back(*d);
      }
    }
    // BYDAY and BYMONTHDAY together: only the days both allow.
    if (!rule.by_month_day.empty()) {
      std::erase_if(days, [&](uint32_t d) {
        return std::none_of(rule.by_month_day.begin(), rule.by_month_day.end(), [&](int32_t v) {
          int64_t want = v > 0 ? v : static_cast<int64_t>(n) + 1 + v;
          return want == d;
        });
      });
    }
  } else if (!rule.by_month_day.empty()) {
    for (int32_t v : rule.by_month_day) {
      int64_t d = v > 0 ? v : static_cast<int64_t>(n) + 1 + v;
      if (d >= 1 && d <= n) days.push_back(static_cast<uint32_t>(d));
    }
  } else if (start.day <= n) {
    days.push_back(start.day);
  }
  std::vector<CalendarDateTime> out;
  out.reserve(days.size());
  for (uint32_t d : days) out.push_back(at_time_of(start, year, month, d));
  return out;
}

std::vector<CalendarDateTime> expand_recurrences(const CalendarDateTime& s, const RecurrenceRule& r,
                                                 const std::optional<CalendarDateTime>& u, const CalendarDateTime& low,
                                                 const CalendarDateTime& high, int64_t* work_budget) {
  std::vector<CalendarDateTime> out;
  const CalendarDateTime e = (u && *u < high) ? *u : high;
  const int64_t interval = r.interval;

  int64_t k = 0;
  if (!r.count && s < low) {
    int64_t distance = 0;
    const int64_t day_gap = day_number(low) - day_number(s);
    const int64_t month_gap =
        (int64_t{low.year} - s.year) * 12 + (static_cast<int64_t>(low.month) - static_cast<int64_t>(s.month));
    switch (r.frequency) {
      case Frequency::daily:
        distance = day_gap;
        break;
      case Frequency::weekly:
        distance = day_gap / 7;
        break;
      case Frequency::monthly:
        distance = month_gap;
        break;
      case Frequency::yearly:
        distance = month_gap / 12;
        break;
    }
    const int64_t q = distance / interval;
    k = q >= 3 ? q - 2 : 0;
  }

  const int64_t s_day = day_number(s);
  const int64_t week_begin =
      s_day - mod7(static_cast<int64_t>(weekday_of_days(s_day)) - static_cast<int64_t>(r.week_start));
  auto from_day = [&](int64_t day) {
    CivilDate c = civil_from_days(day);
    return at_time_of(s, c.year, c.month, c.day);
  };

  uint64_t counted = 0;
  int64_t empty_run = 0;
  std::vector<CalendarDateTime> candidates;
  while (true) {
    if (work_budget) {
      if (*work_budget <= 0) break;
      --*work_budget;
    }
    const int64_t step = interval * k;
    candidates.clear();
    switch (r.frequency) {
      case Frequency::daily: {
        CalendarDateTime c = from_day(s_day + step);
        // BYMONTH and BYDAY narrow a daily rule.
        if (month_allowed(r, c.month) && weekday_allowed(r, weekday_of_days(s_day + step))) {
          candidates.push_back(c);
        }
        break;
      }
      case Frequency::weekly: {
        if (r.by_day.empty()) {
          candidates.push_back(from_day(s_day + 7 * step));
        } else {
          const int64_t first = week_begin + 7 * step;
          for (const ByDay& entry : r.by_day) {
            candidates.push_back(
                from_day(first + mod7(static_cast<int64_t>(entry.weekday) - static_cast<int64_t>(r.week_start))));
          }
        }
        std::erase_if(candidates, [&](const CalendarDateTime& c) { return !month_allowed(r, c.month); });
        break;
      }
      case Frequency::monthly: {
        auto [y, m] = add_months(s.year, s.month, std::min<int64_t>(step, std::numeric_limits<int32_t>::max()));
        if (month_allowed(r, m)) candidates = month_candidates(y, m, r, s);
        break;
      }
      case Frequency::yearly: {
        const int64_t y =
            std::min<int64_t>(int64_t{s.year} + std::min<int64_t>(step, std::numeric_limits<int32_t>::max()),
                              std::numeric_limits<int32_t>::max());
        std::vector<uint32_t> months = r.by_month.empty() ? std::vector<uint32_t>{s.month} : r.by_month;
        for (uint32_t m : months) {
          if (m < 1 || m > 12) continue;
          auto more = month_candidates(y, m, r, s);
          candidates.insert(candidates.end(), more.begin(), more.end());
        }
        break;
      }
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    if (candidates.empty()) {
      // A rule that can never produce a date ends after a long run of empty periods. The run is
      // counted on its own, so that the days a BYDAY or BYMONTH filter leaves out of a daily or
      // weekly rule do not end a long-running series.
      if (++empty_run > kMaxEmptyPeriodIndex) break;
    } else {
      empty_run = 0;
      if (candidates.front() > e) break;
    }
    for (const CalendarDateTime& c : candidates) {
      if (c < s) continue;
      if (c > e) return out;
      ++counted;
      if (r.count && counted > *r.count) return out;
      if (c < low) continue;
      out.push_back(c);
      if (out.size() >= kMaxOccurrences) return out;
    }
    ++k;
    const int64_t next = interval * k;
    CalendarDateTime earliest;
    switch (r.frequency) {
      case Frequency::daily:
        earliest = from_day(s_day + next);
        break;
      case Frequency::weekly:
        earliest = from_day(s_day + 7 * next - 6);
        break;
      case Frequency::monthly: {
        auto [y, m] = add_months(s.year, s.month, std::min<int64_t>(next, std::numeric_limits<int32_t>::max()));
        earliest = at_time_of(s, y, m, 1);
        earliest.hour = earliest.minute = earliest.second = 0;
        break;
      }
      case Frequency::yearly:
        earliest = at_time_of(s, int64_t{s.year} + std::min<int64_t>(next, std::numeric_limits<int32_t>::max()), 1, 1);
        earliest.hour = earliest.minute = earliest.second = 0;
        break;
    }
    if (earliest > e) break;
  }
  return out;
}

}  // namespace kivo::calendar
