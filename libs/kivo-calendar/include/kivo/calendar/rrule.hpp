#pragma once
// Recurrence rules: the RRULE reader and the expansion of a series into occurrences, within a work budget.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kivo/calendar/time.hpp"

namespace kivo::calendar {

enum class Frequency { secondly, minutely, hourly, daily, weekly, monthly, yearly };

struct ByDay {
  std::optional<int32_t> ordinal;
  Weekday weekday = Weekday::monday;
  bool operator==(const ByDay&) const = default;
};

struct RecurrenceRule {
  Frequency frequency = Frequency::daily;
  uint32_t interval = 1;
  std::optional<uint32_t> count;
  std::optional<CalendarDateTime> until;
  std::vector<ByDay> by_day;
  std::vector<int32_t> by_month_day;
  std::vector<uint32_t> by_month;
  std::vector<int32_t> by_year_day;  // -366..-1, 1..366
  std::vector<int32_t> by_week_no;   // -53..-1, 1..53
  std::vector<uint32_t> by_hour;     // 0..23
  std::vector<uint32_t> by_minute;   // 0..59
  std::vector<uint32_t> by_second;   // 0..60
  std::vector<int32_t> by_set_pos;   // -366..-1, 1..366
  Weekday week_start = Weekday::monday;
  bool operator==(const RecurrenceRule&) const = default;
};

inline constexpr size_t kMaxOccurrences = 4000;
inline constexpr int64_t kMaxEmptyPeriodIndex = 1200;
// Work allowed for one series: every day or time examined costs one unit.
inline constexpr int64_t kSeriesExpansionUnits = 1'000'000;

// The work an expansion may do, and why it stopped early when it did.
struct ExpansionBudget {
  enum class Cut { none, occurrences, work, time };
  int64_t units = kSeriesExpansionUnits;
  // The time limit of the whole reading this expansion is part of.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  Cut cut = Cut::none;
};

std::optional<Weekday> parse_weekday(std::string_view text);
std::optional<RecurrenceRule> parse_rrule(std::string_view value);

// Occurrence starts in [low, high] (local civil values), ascending, at most 4000. `budget`, when
// given, bounds the work and says whether the list was cut short.
std::vector<CalendarDateTime> expand_recurrences(const CalendarDateTime& start, const RecurrenceRule& rule,
                                                 const std::optional<CalendarDateTime>& end,
                                                 const CalendarDateTime& low, const CalendarDateTime& high,
                                                 ExpansionBudget* budget = nullptr);

}  // namespace kivo::calendar
