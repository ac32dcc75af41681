#include "kivo/calendar/events.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "kivo/calendar/links.hpp"
#include "kivo/calendar/rrule.hpp"
#include "kivo/core/log.hpp"

#include "tzif.hpp"

namespace kivo::calendar {

namespace {

struct EventStart {
  CalendarDateTime value;
  std::optional<std::string> tzid;
  bool date_only = false;
};

// The zones of one reading: the feed's own, then the context's, looked up once per TZID.
class Zones {
 public:
  Zones(const IcsComponent& root, const ZoneContext& context) : table_(build_zone_table(root)), context_(context) {}

  // The zone a value with this TZID (or none: floating) is read in.
  const TimeZone& zone_for(const std::optional<std::string>& tzid) {
    if (!tzid) return context_.local;
    if (auto it = table_.find(*tzid); it != table_.end()) return it->second;
    auto [it, fresh] = named_.try_emplace(*tzid);
    if (fresh && context_.named) it->second = context_.named(*tzid);
    if (it->second) return *it->second;
    log::warn("no VTIMEZONE for this TZID and no such zone known; reading it in the local zone", {{"tzid", *tzid}});
    return context_.local;
  }

  int64_t to_instant(const CalendarDateTime& value, const std::optional<std::string>& tzid) {
    if (value.utc) return to_unix_utc(value);
    return local_to_utc(zone_for(tzid), value);
  }

 private:
  ZoneTable table_;
  const ZoneContext& context_;
  std::unordered_map<std::string, std::optional<TimeZone>> named_;
};

std::optional<std::string> tzid_of(const IcsProperty& p) {
  if (const IcsParam* tz = p.param("TZID")) return tz->value;
  return std::nullopt;
}

std::optional<EventStart> read_dtstart(const IcsComponent& vevent) {
  const IcsProperty* p = vevent.property("DTSTART");
  if (!p) return std::nullopt;
  auto value = parse_date_time(p->value);
  if (!value) return std::nullopt;
  EventStart s;
  s.value = *value;
  const IcsParam* kind = p->param("VALUE");
  s.date_only = kind && ascii_iequals(kind->value, "DATE") ? true : trim_ics(p->value).size() == 8;
  s.tzid = tzid_of(*p);
  return s;
}

std::optional<int64_t> parse_duration(std::string_view text) {
  text = trim_ics(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text[0] != 'P') return std::nullopt;
  text.remove_prefix(1);
  int64_t total = 0, number = 0;
  bool digits = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      if (__builtin_mul_overflow(number, 10, &number) || __builtin_add_overflow(number, c - '0', &number)) {
        return std::nullopt;
      }
      digits = true;
      continue;
    }
    if (c == 'T') continue;
    int64_t unit;
    switch (c) {
      case 'W':
        unit = 604800;
        break;
      case 'D':
        unit = 86400;
        break;
      case 'H':
        unit = 3600;
        break;
      case 'M':
        unit = 60;
        break;
      case 'S':
        unit = 1;
        break;
      default:
        return std::nullopt;
    }
    if (!digits) return std::nullopt;
    int64_t part;
    if (__builtin_mul_overflow(number, unit, &part) || __builtin_add_overflow(total, part, &total)) {
      return std::nullopt;
    }
    number = 0;
    digits = false;
  }
  return negative ? -total : total;
}

int64_t event_duration(const IcsComponent& vevent, const EventStart& start, Zones& zones) {
  if (const IcsProperty* end = vevent.property("DTEND")) {
    if (auto value = parse_date_time(end->value)) {
      auto tzid = tzid_of(*end);
      if (!tzid) tzid = start.tzid;
      const int64_t e = zones.to_instant(*value, tzid);
      const int64_t s = zones.to_instant(start.value, start.tzid);
      return e > s ? e - s : 0;
    }
  }
  if (const IcsProperty* d = vevent.property("DURATION")) {
    if (auto seconds = parse_duration(d->value)) return *seconds;
  }
  return start.date_only ? 86400 : 0;
}

std::string event_title(const IcsComponent& vevent) {
  if (const IcsProperty* p = vevent.property("SUMMARY")) {
    std::string title(trim_ics(unescape_ics_text(p->value)));
    if (!title.empty()) return title;
  }
  return "Untitled meeting";
}

void add_attendee(const IcsProperty& p, std::vector<std::string>& list) {
  if (const IcsParam* cutype = p.param("CUTYPE")) {
    if (ascii_iequals(cutype->value, "ROOM") || ascii_iequals(cutype->value, "RESOURCE")) return;
  }
  std::string_view address = trim_ics(p.value);
  if (address.size() >= 7 && (address.starts_with("mailto:") || address.starts_with("MAILTO:"))) {
    address.remove_prefix(7);
  }
  std::string display(address);
  if (const IcsParam* cn = p.param("CN")) {
    std::string_view name = trim_ics(cn->value);
    if (!name.empty() && !ascii_iequals(name, address)) display = std::string(name);
  }
  if (display.empty()) return;
  for (const std::string& existing : list) {
    if (ascii_iequals(existing, display)) return;
  }
  list.push_back(std::move(display));
}

CalendarEvent describe(const IcsComponent& vevent, std::string uid) {
  CalendarEvent ev;
  ev.uid = std::move(uid);
  ev.title = event_title(vevent);
  if (const IcsProperty* org = vevent.property("ORGANIZER")) add_attendee(*org, ev.attendees);
  for (const IcsProperty& p : vevent.properties) {
    if (p.name == "ATTENDEE") add_attendee(p, ev.attendees);
  }
  ev.join_url = find_join_url(vevent);
  if (const IcsProperty* status = vevent.property("STATUS")) {
    ev.cancelled = ascii_iequals(trim_ics(status->value), "CANCELLED");
  }
  return ev;
}

std::string uid_of(const IcsComponent& vevent) {
  const IcsProperty* p = vevent.property("UID");
  return p ? std::string(trim_ics(p->value)) : std::string();
}

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return r;
}

}  // namespace

std::expected<std::vector<CalendarEvent>, FeedError> parse_calendar_events(std::string_view text, int64_t from,
                                                                           int64_t to, const ZoneContext& context) {
  auto root = parse_ics(text);
  if (!root) return std::unexpected(root.error());
  Zones zones(*root, context);

  struct Override {
    int64_t instant;
    const IcsComponent* vevent;
  };
  std::unordered_map<std::string, std::vector<Override>> overrides;
  std::vector<const IcsComponent*> masters;
  for (const IcsComponent& vevent : descendants_named(*root, "VEVENT")) {
    if (const IcsProperty* rid = vevent.property("RECURRENCE-ID")) {
      auto value = parse_date_time(rid->value);
      if (!value) continue;
      overrides[uid_of(vevent)].push_back({zones.to_instant(*value, tzid_of(*rid)), &vevent});
    } else {
      masters.push_back(&vevent);
    }
  }

  std::vector<CalendarEvent> events;
  int64_t budget = kFeedExpansionBudget;
  for (const IcsComponent* master : masters) {
    std::string uid = uid_of(*master);
    auto start = read_dtstart(*master);
    if (!start) continue;
    const int64_t duration = event_duration(*master, *start, zones);
    const TimeZone& zone = zones.zone_for(start->tzid);

    std::unordered_set<int64_t> excluded;
    for (const IcsProperty& p : master->properties) {
      if (p.name != "EXDATE") continue;
      auto tzid = tzid_of(p);
      std::string_view list = p.value;
      while (true) {
        size_t comma = list.find(',');
        if (auto v = parse_date_time(list.substr(0, comma))) {
          // A date-only or floating EXDATE without its own TZID is in the series' zone.
          excluded.insert(zones.to_instant(*v, tzid ? tzid : start->tzid));
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
    }
    if (auto it = overrides.find(uid); it != overrides.end()) {
      for (const Override& o : it->second) excluded.insert(o.instant);
    }

    std::vector<CalendarDateTime> civil;
    std::optional<RecurrenceRule> rule;
    if (const IcsProperty* rrule = master->property("RRULE")) rule = parse_rrule(rrule->value);
    if (!rule) {
      civil.push_back(start->value);
    } else {
      std::optional<CalendarDateTime> until;
      if (rule->until) {
        until = rule->until->utc && !start->value.utc ? utc_to_local(zone, to_unix_utc(*rule->until)) : *rule->until;
      }
      CalendarDateTime low = start->value.utc ? from_unix_utc(from) : utc_to_local(zone, from);
      CalendarDateTime high = start->value.utc ? from_unix_utc(to) : utc_to_local(zone, to);
      low = from_unix_utc(to_unix_utc(low) - 86400);
      civil = expand_recurrences(start->value, *rule, until, low, high, &budget);
    }

    CalendarEvent proto = describe(*master, uid);
    proto.all_day = start->date_only;
    for (const CalendarDateTime& c : civil) {
      const int64_t instant = start->value.utc ? to_unix_utc(c) : local_to_utc(zone, c);
      const int64_t end = saturating_add(instant, duration);
      if (excluded.contains(instant) || instant > to || end < from) continue;
      CalendarEvent ev = proto;
      ev.start = instant;
      ev.end = end;
      events.push_back(std::move(ev));
    }
  }

  for (const auto& [uid, list] : overrides) {
    for (const Override& o : list) {
      auto start = read_dtstart(*o.vevent);
      if (!start) continue;
      const int64_t s = zones.to_instant(start->value, start->tzid);
      const int64_t e = saturating_add(s, event_duration(*o.vevent, *start, zones));
      if (s > to || e < from) continue;
      CalendarEvent ev = describe(*o.vevent, uid);
      ev.start = s;
      ev.end = e;
      ev.all_day = start->date_only;
      events.push_back(std::move(ev));
    }
  }

  std::stable_sort(events.begin(), events.end(), [](const CalendarEvent& a, const CalendarEvent& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.uid < b.uid;
  });
  std::vector<CalendarEvent> out;
  out.reserve(events.size());
  for (auto& ev : events) {
    if (!out.empty() && out.back().uid == ev.uid && out.back().start == ev.start) continue;
    out.push_back(std::move(ev));
  }
  return out;
}

std::vector<const CalendarEvent*> upcoming_events(const std::vector<CalendarEvent>& events, int64_t now, size_t limit) {
  std::vector<const CalendarEvent*> out;
  for (const CalendarEvent& ev : events) {
    if (out.size() >= limit) break;
    if (!ev.all_day && ev.end >= now) out.push_back(&ev);
  }
  return out;
}

const ZoneContext& system_zone_context() {
  static const ZoneContext context = [] {
    ZoneContext c;
    c.local = system_local_zone();
    c.named = [](std::string_view tzid) { return system_named_zone(tzid); };
    return c;
  }();
  return context;
}

}  // namespace kivo::calendar
