#include "kivo/calendar/tz.hpp"

#include <algorithm>

namespace kivo::calendar {

namespace {

int32_t offset_at(const std::vector<Observance>& observances, const std::vector<Transition>& ts, int64_t t) {
  int32_t offset = observances.empty() ? 0 : observances.front().offset_from;
  for (const Transition& tr : ts) {
    if (tr.at > t) break;
    offset = tr.offset;
  }
  return offset;
}

}  // namespace

std::optional<int32_t> parse_utc_offset(std::string_view text) {
  text = trim_ics(text);
  if (text.empty()) return std::nullopt;
  int32_t sign = 1;
  if (text[0] == '+' || text[0] == '-') {
    sign = text[0] == '-' ? -1 : 1;
    text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
  }
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  if (digits.size() < 4) return std::nullopt;
  auto two = [&](size_t at) { return (digits[at] - '0') * 10 + (digits[at + 1] - '0'); };
  int32_t seconds = two(0) * 3600 + two(2) * 60 + (digits.size() >= 6 ? two(4) : 0);
  return sign * seconds;
}

std::optional<TimeZone> parse_vtimezone(const IcsComponent& vtz) {
  const IcsProperty* tzid = vtz.property("TZID");
  if (!tzid) return std::nullopt;
  TimeZone zone;
  zone.tzid = std::string(trim_ics(tzid->value));
  for (const IcsComponent& block : vtz.children) {
    if (block.name != "STANDARD" && block.name != "DAYLIGHT") continue;
    if (block.properties.empty()) continue;
    const IcsProperty* from = block.property("TZOFFSETFROM");
    const IcsProperty* to = block.property("TZOFFSETTO");
    const IcsProperty* start = block.property("DTSTART");
    if (!from || !to || !start) continue;
    auto f = parse_utc_offset(from->value);
    auto t = parse_utc_offset(to->value);
    auto s = parse_date_time(start->value);
    if (!f || !t || !s) continue;
    Observance o;
    o.start = *s;
    o.start.utc = false;
    o.offset_from = *f;
    o.offset_to = *t;
    if (const IcsProperty* rrule = block.property("RRULE")) o.rule = parse_rrule(rrule->value);
    zone.observances.push_back(std::move(o));
  }
  if (zone.observances.empty()) return std::nullopt;
  return zone;
}

ZoneTable build_zone_table(const IcsComponent& root) {
  ZoneTable table;
  for (const IcsComponent& vtz : descendants_named(root, "VTIMEZONE")) {
    if (auto zone = parse_vtimezone(vtz)) table.insert_or_assign(zone->tzid, std::move(*zone));
  }
  return table;
}

TimeZone fixed_offset_zone(std::string name, int32_t offset) {
  TimeZone zone;
  zone.tzid = std::move(name);
  zone.observances.push_back(Observance{CalendarDateTime{}, offset, offset, std::nullopt});
  return zone;
}

std::vector<Transition> zone_transitions(const std::vector<Observance>& observances, int64_t year) {
  std::vector<Transition> out;
  for (const Observance& o : observances) {
    if (!o.rule) {
      out.push_back({to_unix_utc(o.start) - o.offset_from, o.offset_to});
      continue;
    }
    const RecurrenceRule& r = *o.rule;
    // The rule's UNTIL ends the observance: a UTC value as written, a local one in the offset
    // before the change.
    std::optional<int64_t> until;
    if (r.until) until = to_unix_utc(*r.until) - (r.until->utc ? 0 : o.offset_from);
    for (int64_t y = year - 1; y <= year + 1; ++y) {
      if (y < o.start.year) continue;
      const uint32_t month = r.by_month.empty() ? o.start.month : r.by_month.front();
      if (month < 1 || month > 12) continue;  // no meaning for a transition
      uint32_t day = o.start.day;
      if (!r.by_day.empty() && r.by_day.front().ordinal) {
        auto d = nth_weekday_of_month(y, month, *r.by_day.front().ordinal, r.by_day.front().weekday);
        if (!d) continue;
        day = *d;
      } else if (!r.by_month_day.empty() && r.by_month_day.front() >= 1) {
        day = static_cast<uint32_t>(r.by_month_day.front());
      }
      CalendarDateTime at = o.start;
      at.year = static_cast<int32_t>(y);
      at.month = month;
      at.day = day;
      const int64_t instant = to_unix_utc(at) - o.offset_from;
      if (until && instant > *until) continue;
      out.push_back({instant, o.offset_to});
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

int64_t local_to_utc(const TimeZone& zone, const CalendarDateTime& local) {
  const auto ts = zone_transitions(zone.observances, local.year);
  std::vector<int32_t> candidates;
  for (const Observance& o : zone.observances) candidates.push_back(o.offset_to);
  std::sort(candidates.begin(), candidates.end(), std::greater<>());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  const int64_t l = to_unix_utc(local);
  for (int32_t c : candidates) {
    if (offset_at(zone.observances, ts, l - c) == c) return l - c;
  }
  return l - offset_at(zone.observances, ts, l);
}

CalendarDateTime utc_to_local(const TimeZone& zone, int64_t instant) {
  const auto ts = zone_transitions(zone.observances, from_unix_utc(instant).year);
  return from_unix_utc(instant + offset_at(zone.observances, ts, instant));
}

}  // namespace kivo::calendar
