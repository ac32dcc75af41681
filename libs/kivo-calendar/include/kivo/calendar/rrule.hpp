#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kivo/calendar/time.hpp"

namespace kivo::calendar {

enum class Frequency { daily, weekly, monthly, yearly };

struct ByDay {
  std::optional<int32_t> ordinal;
  Weekday weekday = Weekday::monday;
};

struct RecurrenceRule {
  Frequency frequency = Frequency::daily;
  uint32_t interval = 1;
  std::optional<uint32_t> count;
  std::optional<CalendarDateTime> until;
  std::vector<ByDay> by_day;
  std::vector<int32_t> by_month_day;
  std::vector<uint32_t> by_month;
  Weekday week_start = Weekday::monday;
};

inline constexpr size_t kMaxOccurrences = 4000;
inline constexpr int64_t kMaxEmptyPeriodIndex = 1200;

std::optional<Weekday> parse_weekday(std::string_view text);
std::optional<RecurrenceRule> parse_rrule(std::string_view value);
std::vector<CalendarDateTime> month_candidates(int64_t year, uint32_t month, const RecurrenceRule& rule,
                                               const CalendarDateTime& start);

// Occurrence starts in [low, high] (local civil values), ascending, at most 4000. `work_budget`, when
// given, is shared by every expansion of one feed: each period examined costs one unit and the
// expansion stops when it is spent.
std::vector<CalendarDateTime> expand_recurrences(const CalendarDateTime& start, const RecurrenceRule& rule,
                                                 const std::optional<CalendarDateTime>& end,
                                                 const CalendarDateTime& low, const CalendarDateTime& high,
                                                 int64_t* work_budget = nullptr);

}  // namespace kivo::calendar
