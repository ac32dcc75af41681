#pragma once
// The events of a calendar feed in a time window: recurrences expanded, overrides and exclusions applied,
// attendees and cancelled status read, times resolved through the feed's zones or the system's.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/calendar/error.hpp"
#include "kivo/calendar/rrule.hpp"
#include "kivo/calendar/tz.hpp"
#include "kivo/core/fields.hpp"

namespace kivo::calendar {

struct CalendarEvent {
  std::string uid;
  std::string title;
  std::vector<std::string> attendees;
  std::optional<std::string> join_url;
  int64_t start = 0;
  int64_t end = 0;
  bool all_day = false;
  // STATUS:CANCELLED: listed, but it gets no reminder and starts no recording.
  bool cancelled = false;
  bool operator==(const CalendarEvent&) const = default;
};

// An event as the pages show one that is coming: its times in milliseconds.
struct UpcomingEvent {
  std::string uid;
  std::string title;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::vector<std::string> attendees;
  std::optional<std::string> join_url;
};
template <class F>
void describe(F& f, UpcomingEvent& e) {
  f.record("UpcomingEvent");
  f("uid", e.uid);
  f("title", e.title);
  f("start_ms", e.start_ms);
  f("end_ms", e.end_ms);
  f("attendees", e.attendees);
  f("join_url", e.join_url);
}
inline UpcomingEvent upcoming_event(const CalendarEvent& e) {
  return {e.uid, e.title, e.start * 1000, e.end * 1000, e.attendees, e.join_url};
}

// Where times that the feed itself does not place are read: floating times in `local`, a TZID the
// feed has no VTIMEZONE for in the zone `named` knows by that name (the system's time-zone data),
// else in `local` as well.
struct ZoneContext {
  TimeZone local;
  std::function<std::optional<TimeZone>(std::string_view tzid)> named;
};

// The system's zones: TZ or /etc/localtime for the local zone, /usr/share/zoneinfo for names.
const ZoneContext& system_zone_context();

// Names kept per event (organizer and attendees).
inline constexpr size_t kMaxAttendees = 1000;

// Work allowed for a whole reading, every series together (see FeedReadLimits).
inline constexpr int64_t kFeedExpansionUnits = 20'000'000;
// Work allowed for working out the changes of the feed's own zone rules in one reading, all its
// zones together (see ZoneWork).
inline constexpr int64_t kZoneExpansionUnits = 1'000'000;
// Occurrences one reading lists, every series together.
inline constexpr size_t kMaxFeedOccurrences = 100'000;

// The work one reading of a feed may do. Every series has its own expansion budget, so one long
// series never empties the others, and the reading has one for all of them, so that a feed of
// hundreds of thousands of series costs no more than its count allows; the time limit bounds the
// whole reading as well.
struct FeedReadLimits {
  int64_t series_units = kSeriesExpansionUnits;
  int64_t feed_units = kFeedExpansionUnits;
  int64_t zone_units = kZoneExpansionUnits;
  size_t occurrences = kMaxFeedOccurrences;
  std::chrono::milliseconds time{1500};
};

std::expected<std::vector<CalendarEvent>, FeedError> parse_calendar_events(
    std::string_view text, int64_t from, int64_t to, const ZoneContext& zones = system_zone_context(),
    const FeedReadLimits& limits = {});

std::vector<const CalendarEvent*> upcoming_events(const std::vector<CalendarEvent>& events, int64_t now, size_t limit);

}  // namespace kivo::calendar
