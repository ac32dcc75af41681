#include "kivo/calendar/events.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "kivo/calendar/links.hpp"
#include "kivo/calendar/rrule.hpp"
#include "kivo/core/log.hpp"
#include "kivo/core/sizes.hpp"

#include "system_zones.hpp"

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
  Zones(const IcsComponent& root, const ZoneContext& context, std::shared_ptr<ZoneWork> work)
      : work_(work), table_(build_zone_table(root, std::move(work))), context_(context) {}

  // The zone a value with this TZID (or none: floating) is read in.
  const TimeZone& zone_for(const std::optional<std::string>& tzid) {
    if (!tzid) return context_.local;
    if (auto it = table_.find(*tzid); it != table_.end()) return it->second;
    auto [it, fresh] = named_.try_emplace(*tzid);
    if (fresh && context_.named) it->second = context_.named(*tzid);
    if (it->second) return *it->second;
    if (fresh && unknown_++ == 0) first_unknown_ = *tzid;
    return context_.local;
  }

  // Said once a reading, however many zones were unknown or cut short.
  void log_what_was_missing() const {
    if (unknown_ > 0) {
      log::warn("no VTIMEZONE for this TZID and no such zone known; reading it in the local zone",
                {{"tzid", first_unknown_}, {"unknown_zones", unknown_}});
    }
    if (work_ && work_->cut) {
      log::warn("the feed's time zone rules were cut at their work limit; times in those zones may be off", {});
    }
  }

  int64_t to_instant(const CalendarDateTime& value, const std::optional<std::string>& tzid) {
    if (value.utc) return to_unix_utc(value);
    return local_to_utc(zone_for(tzid), value);
  }

 private:
  std::shared_ptr<ZoneWork> work_;
  ZoneTable table_;
  const ZoneContext& context_;
  std::unordered_map<std::string, std::optional<TimeZone>> named_;
  size_t unknown_ = 0;
  std::string first_unknown_;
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

// The attendee list of one event as it is read: a display text is kept once, whatever its letter
// case, and the list is bounded so that a feed cannot make every occurrence carry millions of names.
class AttendeeList {
 public:
  explicit AttendeeList(std::vector<std::string>& list) : list_(list) {}
  void add(const IcsProperty& p) {
    if (list_.size() >= kMaxAttendees) return;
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
    if (!seen_.insert(ascii_upper(display)).second) return;
    list_.push_back(std::move(display));
  }

 private:
  std::vector<std::string>& list_;
  std::unordered_set<std::string> seen_;
};

CalendarEvent describe(const IcsComponent& vevent, std::string uid) {
  CalendarEvent ev;
  ev.uid = std::move(uid);
  ev.title = event_title(vevent);
  AttendeeList attendees(ev.attendees);
  if (const IcsProperty* org = vevent.property("ORGANIZER")) attendees.add(*org);
  for (const IcsProperty& p : vevent.properties) {
    if (p.name == "ATTENDEE") attendees.add(p);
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

// Each piece of a comma-separated date list (EXDATE, RDATE), with what follows a '/' in a period.
template <typename F>
void for_each_date(std::string_view list, F&& f) {
  while (true) {
    const size_t comma = list.find(',');
    std::string_view piece = list.substr(0, comma);
    const size_t slash = piece.find('/');
    std::string_view rest = slash == std::string_view::npos ? std::string_view() : piece.substr(slash + 1);
    if (auto v = parse_date_time(piece.substr(0, slash))) f(*v, rest);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

// Why a series was listed short: its own limits, or those of the whole reading.
enum class FeedCut { none, feed_work, feed_occurrences };

std::string_view cut_reason(ExpansionBudget::Cut cut, FeedCut feed) {
  switch (feed) {
    case FeedCut::feed_work:
      return "feed work";
    case FeedCut::feed_occurrences:
      return "feed occurrences";
    case FeedCut::none:
      break;
  }
  switch (cut) {
    case ExpansionBudget::Cut::occurrences:
      return "occurrences";
    case ExpansionBudget::Cut::work:
      return "work";
    case ExpansionBudget::Cut::time:
      return "time";
    case ExpansionBudget::Cut::none:
      break;
  }
  return "none";
}

// An occurrence moved or changed by a VEVENT of its own (one with a RECURRENCE-ID).
struct Override {
  int64_t instant;
  const IcsComponent* vevent;
};

// A feed's VEVENTs by role: the series and single events, and by UID the occurrences they override.
struct FeedEvents {
  std::unordered_map<std::string, std::vector<Override>> overrides;
  std::vector<const IcsComponent*> masters;
};

FeedEvents sort_feed_events(const IcsComponent& root, Zones& zones) {
  FeedEvents out;
  for (const IcsComponent& vevent : descendants_named(root, "VEVENT")) {
    if (const IcsProperty* rid = vevent.property("RECURRENCE-ID")) {
      auto value = parse_date_time(rid->value);
      if (!value) continue;
      out.overrides[uid_of(vevent)].push_back({zones.to_instant(*value, tzid_of(*rid)), &vevent});
    } else {
      out.masters.push_back(&vevent);
    }
  }
  return out;
}

// A series' dates besides its rule: the excluded instants (EXDATE and the overridden occurrences),
// sorted, and the extra dates (RDATE), each with its own length when written as a period.
struct SeriesDates {
  std::vector<int64_t> excluded;
  std::vector<std::pair<int64_t, int64_t>> extra;
};

SeriesDates series_dates(const IcsComponent& master, const EventStart& start, int64_t duration, Zones& zones,
                         const std::vector<Override>* overrides) {
  SeriesDates out;
  // Excluded instants are sorted once all are read (a series may list a million of them).
  for (const IcsProperty& p : master.properties) {
    if (p.name != "EXDATE" && p.name != "RDATE") continue;
    auto tzid = tzid_of(p);
    // A date-only or floating value without its own TZID is in the series' zone.
    if (!tzid) tzid = start.tzid;
    const bool exclude = p.name == "EXDATE";
    for_each_date(p.value, [&](const CalendarDateTime& v, std::string_view rest) {
      const int64_t at = zones.to_instant(v, tzid);
      if (exclude) {
        out.excluded.push_back(at);
        return;
      }
      int64_t length = duration;
      if (!rest.empty()) {
        if (auto end = parse_date_time(rest)) {
          length = std::max<int64_t>(zones.to_instant(*end, tzid) - at, 0);
        } else if (auto d = parse_duration(rest)) {
          length = *d;
        }
      }
      out.extra.emplace_back(at, length);
    });
  }
  if (overrides) {
    for (const Override& o : *overrides) out.excluded.push_back(o.instant);
  }
  std::sort(out.excluded.begin(), out.excluded.end());
  return out;
}

// Each occurrence with the instant that identifies it in its series (its RECURRENCE-ID): two
// entries are the same occurrence only when both agree.
struct Listed {
  CalendarEvent event;
  int64_t recurrence;
};

// The occurrences in time order, the same occurrence listed twice (a repeated VEVENT, an extra date
// on a rule's date) kept once; an occurrence moved onto the start of another of its series stays
// beside it.
std::vector<CalendarEvent> distinct_occurrences(std::vector<Listed> events) {
  std::stable_sort(events.begin(), events.end(), [](const Listed& a, const Listed& b) {
    if (a.event.start != b.event.start) return a.event.start < b.event.start;
    return a.event.uid < b.event.uid;
  });
  std::vector<CalendarEvent> out;
  out.reserve(events.size());
  std::unordered_set<int64_t> seen;  // recurrence instants of the run with the current uid and start
  std::string run_uid;
  int64_t run_start = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    Listed& ev = events[i];
    if (i == 0 || run_uid != ev.event.uid || run_start != ev.event.start) {
      seen.clear();
      run_uid = ev.event.uid;
      run_start = ev.event.start;
    }
    if (seen.insert(ev.recurrence).second) out.push_back(std::move(ev.event));
  }
  return out;
}

// One reading's listing of the window [from, to]: the occurrences so far and what the reading's
// limits have left for the series still to come.
class FeedListing {
 public:
  FeedListing(int64_t from, int64_t to, const FeedReadLimits& limits, std::chrono::steady_clock::time_point deadline)
      : from_(from), to_(to), limits_(limits), deadline_(deadline), feed_units_(limits.feed_units) {}

  // A series (or a single event): its rule's occurrences and its extra dates, less the excluded ones.
  void list_series(const IcsComponent& master, Zones& zones, const std::vector<Override>* overrides) {
    std::string uid = uid_of(master);
    auto start = read_dtstart(master);
    if (!start) return;
    const int64_t duration = event_duration(master, *start, zones);
    const TimeZone& zone = zones.zone_for(start->tzid);
    const SeriesDates dates = series_dates(master, *start, duration, zones, overrides);
    const std::vector<CalendarDateTime> civil = occurrence_times(master, uid, *start, duration, zone);

    CalendarEvent proto = describe(master, uid);
    proto.all_day = start->date_only;
    auto add = [&](int64_t instant, int64_t length) {
      const int64_t end = saturating_add(instant, length);
      if (instant > to_ || end < from_ || std::binary_search(dates.excluded.begin(), dates.excluded.end(), instant)) {
        return;
      }
      if (!take_place()) return;
      CalendarEvent ev = proto;
      ev.start = instant;
      ev.end = end;
      events_.push_back({std::move(ev), instant});
    };
    for (const CalendarDateTime& c : civil) {
      add(start->value.utc ? to_unix_utc(c) : local_to_utc(zone, c), duration);
    }
    for (const auto& [at, length] : dates.extra) add(at, length);
  }

  // The occurrences moved or changed by VEVENTs of their own, at their own times.
  void list_overrides(const std::unordered_map<std::string, std::vector<Override>>& overrides, Zones& zones) {
    for (const auto& [uid, list] : overrides) {
      for (const Override& o : list) {
        auto start = read_dtstart(*o.vevent);
        if (!start) continue;
        const int64_t s = zones.to_instant(start->value, start->tzid);
        const int64_t e = saturating_add(s, event_duration(*o.vevent, *start, zones));
        if (s > to_ || e < from_) continue;
        if (!take_place()) continue;
        CalendarEvent ev = describe(*o.vevent, uid);
        ev.start = s;
        ev.end = e;
        ev.all_day = start->date_only;
        events_.push_back({std::move(ev), o.instant});
      }
    }
  }

  // Said once a reading, however many rules were cut.
  void log_cut_rules() const {
    if (!first_cut_) return;
    log::warn("a recurrence rule was cut at its expansion limit; later occurrences are not listed",
              {{"uid", first_cut_->uid},
               {"rule", first_cut_->rule},
               {"limit", std::string(cut_reason(first_cut_->why, first_cut_->feed))},
               {"rules_cut", rules_cut_}});
  }

  void log_cut_listing() const {
    if (listing_cut_) {
      log::warn("the feed holds more occurrences than one reading lists; later ones are not listed",
                {{"limit", limits_.occurrences}});
    }
  }

  std::vector<CalendarEvent> take_events() { return distinct_occurrences(std::move(events_)); }

 private:
  struct CutRule {
    std::string uid, rule;
    ExpansionBudget::Cut why;
    FeedCut feed;
  };

  // The civil times a series starts at: its rule's, within what the reading has left, or its start.
  std::vector<CalendarDateTime> occurrence_times(const IcsComponent& master, const std::string& uid,
                                                 const EventStart& start, int64_t duration, const TimeZone& zone) {
    std::optional<RecurrenceRule> rule;
    const IcsProperty* rrule = master.property("RRULE");
    if (rrule) rule = parse_rrule(rrule->value);
    if (!rule) return {start.value};
    std::vector<CalendarDateTime> civil;
    std::optional<CalendarDateTime> until;
    if (rule->until) {
      until = rule->until->utc && !start.value.utc ? utc_to_local(zone, to_unix_utc(*rule->until)) : *rule->until;
    }
    // Far enough back for an occurrence that began before the window and still lasts into it,
    // and a day more for the zone's offsets.
    const int64_t back = saturating_add(from_, -std::max<int64_t>(duration, 0));
    CalendarDateTime low = start.value.utc ? from_unix_utc(back) : utc_to_local(zone, back);
    CalendarDateTime high = start.value.utc ? from_unix_utc(to_) : utc_to_local(zone, to_);
    low = from_unix_utc(to_unix_utc(low) - 86400);
    ExpansionBudget budget;
    const bool feed_bound = feed_units_ < limits_.series_units;
    budget.units = std::min(limits_.series_units, feed_units_);
    budget.deadline = deadline_;
    // A reading whose shared work is spent expands no further series.
    if (budget.units > 0 && listed_ < limits_.occurrences) {
      civil = expand_recurrences(start.value, *rule, until, low, high, &budget);
      feed_units_ -= std::min(limits_.series_units, feed_units_) - budget.units;
    } else {
      budget.cut = ExpansionBudget::Cut::work;
    }
    if (budget.cut != ExpansionBudget::Cut::none) {
      ++rules_cut_;
      const FeedCut feed = listed_ >= limits_.occurrences                           ? FeedCut::feed_occurrences
                           : budget.cut == ExpansionBudget::Cut::work && feed_bound ? FeedCut::feed_work
                                                                                    : FeedCut::none;
      if (!first_cut_) first_cut_ = CutRule{uid, rrule->value, budget.cut, feed};
    }
    return civil;
  }

  // Whether one more occurrence fits the reading's listing; one that does not marks the listing cut.
  bool take_place() {
    if (listed_ >= limits_.occurrences) {
      listing_cut_ = true;
      return false;
    }
    ++listed_;
    return true;
  }

  const int64_t from_, to_;
  const FeedReadLimits& limits_;
  const std::chrono::steady_clock::time_point deadline_;
  int64_t feed_units_;  // what the reading has left for all its series together
  size_t listed_ = 0;
  bool listing_cut_ = false;  // an occurrence was left out at the reading's limit
  std::optional<CutRule> first_cut_;
  size_t rules_cut_ = 0;
  std::vector<Listed> events_;
};

}  // namespace

std::expected<std::vector<CalendarEvent>, FeedError> parse_calendar_events(std::string_view text, int64_t from,
                                                                           int64_t to, const ZoneContext& context,
                                                                           const FeedReadLimits& limits) {
  const auto deadline = std::chrono::steady_clock::now() + limits.time;
  auto root = parse_ics(text);
  if (!root) return std::unexpected(root.error());
  // Text with no component at all is not a calendar (a sign-in page, an error page); an empty
  // answer is an empty calendar.
  if (root->children.empty() && !trim_ics(text).empty()) {
    return std::unexpected(FeedError::unreadable(trim_ics(text).starts_with("<")
                                                     ? "the address gave a web page, not a calendar"
                                                     : "the answer is not a calendar"));
  }
  Zones zones(*root, context, std::make_shared<ZoneWork>(limits.zone_units, deadline));
  const FeedEvents feed = sort_feed_events(*root, zones);
  FeedListing listing(from, to, limits, deadline);
  for (const IcsComponent* master : feed.masters) {
    auto it = feed.overrides.find(uid_of(*master));
    listing.list_series(*master, zones, it != feed.overrides.end() ? &it->second : nullptr);
  }
  listing.log_cut_rules();
  listing.list_overrides(feed.overrides, zones);
  zones.log_what_was_missing();
  listing.log_cut_listing();
  return listing.take_events();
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
