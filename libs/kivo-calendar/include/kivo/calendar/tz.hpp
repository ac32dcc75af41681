#pragma once
// Time zones of a feed: VTIMEZONE observances and their transitions, fixed offsets, local to UTC.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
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
  // Shared: a zone's observances that write the same rule hold one copy of it.
  std::shared_ptr<const RecurrenceRule> rule;
  std::vector<CalendarDateTime> rdates;  // further onsets, local wall-clock times in offset_from
};

struct Transition {
  int64_t at = 0;
  int32_t offset = 0;
  auto operator<=>(const Transition&) const = default;
};

class ZoneIndex;

// What working out the changes of a feed's zone rules may cost in one reading, all its zones
// together: every day or time a rule's expansion examines costs one unit (as for a series), and
// the reading's time limit bounds it too. Once spent, a year not yet worked out has no changes
// from rules, and `cut` says so.
struct ZoneWork {
  explicit ZoneWork(int64_t units, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt)
      : units(units), deadline(deadline) {}
  std::atomic<int64_t> units;
  const std::optional<std::chrono::steady_clock::time_point> deadline;
  std::atomic<bool> cut{false};
};

struct TimeZone {
  std::string tzid;
  std::vector<Observance> observances;
  // The zone's changes prepared once (see index_zone); a zone without it is indexed at every use.
  std::shared_ptr<const ZoneIndex> index;
};

using ZoneTable = std::unordered_map<std::string, TimeZone>;

std::optional<int32_t> parse_utc_offset(std::string_view text);
std::optional<TimeZone> parse_vtimezone(const IcsComponent& vtimezone, const std::shared_ptr<ZoneWork>& work = nullptr);
ZoneTable build_zone_table(const IcsComponent& root);
// The same, the zones' rules bounded by `work` (shared by every zone of the table).
ZoneTable build_zone_table(const IcsComponent& root, std::shared_ptr<ZoneWork> work);
TimeZone fixed_offset_zone(std::string name, int32_t offset);
// Prepares a zone for fast conversions: its fixed changes sorted once, its rules' changes kept per
// year as they are asked for.
void index_zone(TimeZone& zone, std::shared_ptr<ZoneWork> work = nullptr);
// Every change of the zone in the years year-1 .. year+1 (changes without a rule in any year), sorted.
std::vector<Transition> zone_transitions(const std::vector<Observance>& observances, int64_t year);
int64_t local_to_utc(const TimeZone& zone, const CalendarDateTime& local);
CalendarDateTime utc_to_local(const TimeZone& zone, int64_t instant);

}  // namespace kivo::calendar
