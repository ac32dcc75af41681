#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kivo/calendar/ics.hpp"
#include "kivo/calendar/rrule.hpp"
#include "kivo/calendar/time.hpp"

namespace kivo::calendar {

// One STANDARD or DAYLIGHT block of a VTIMEZONE.
struct Observance {
  CalendarDateTime start;  // local wall-clock time in offset_from
  int32_t offset_from = 0;
  int32_t offset_to = 0;
  std::optional<RecurrenceRule> rule;
};

struct TimeZone {
  std::string tzid;
  std::vector<Observance> observances;
};

using ZoneTable = std::unordered_map<std::string, TimeZone>;

struct Transition {
  int64_t at = 0;
  int32_t offset = 0;
  auto operator<=>(const Transition&) const = default;
};

std::optional<int32_t> parse_utc_offset(std::string_view text);
std::optional<TimeZone> parse_vtimezone(const IcsComponent& vtimezone);
ZoneTable build_zone_table(const IcsComponent& root);
TimeZone fixed_offset_zone(std::string name, int32_t offset);
std::vector<Transition> zone_transitions(const std::vector<Observance>& observances, int64_t year);
int64_t local_to_utc(const TimeZone& zone, const CalendarDateTime& local);
CalendarDateTime utc_to_local(const TimeZone& zone, int64_t instant);

}  // namespace kivo::calendar
