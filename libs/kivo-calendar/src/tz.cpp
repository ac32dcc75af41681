#include "kivo/calendar/tz.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "kivo/core/guarded.hpp"

#include "system_zones.hpp"

namespace kivo::calendar {

// A zone's changes, ready for conversions: the changes without a rule sorted once, the changes of
// the rules worked out per year when first asked for and kept.
class ZoneIndex {
 public:
  // `merge_alike` keeps one of the yearly rules that differ only in the year they start (see
  // keep_earliest_of_alike_rules); the offsets it gives are the same, each change listed once.
  explicit ZoneIndex(const std::vector<Observance>& observances, bool merge_alike = true,
                     std::shared_ptr<ZoneWork> work = nullptr)
      : work_(std::move(work)) {
    initial_ = observances.empty() ? 0 : observances.front().offset_from;
    for (const Observance& o : observances) {
      offsets_.push_back(o.offset_to);
      if (o.rule) {
        ruled_.push_back(Observance{o.start, o.offset_from, o.offset_to, o.rule, {}});
      } else {
        fixed_.push_back({to_unix_utc(o.start) - o.offset_from, o.offset_to});
      }
      for (const CalendarDateTime& r : o.rdates) fixed_.push_back({to_unix_utc(r) - o.offset_from, o.offset_to});
    }
    if (merge_alike) keep_earliest_of_alike_rules();
    std::sort(fixed_.begin(), fixed_.end());
    std::sort(offsets_.begin(), offsets_.end(), std::greater<>());
    offsets_.erase(std::unique(offsets_.begin(), offsets_.end()), offsets_.end());
  }

  // A zone of the system's zone files: its changes, the listed ones and those its footer rule gives
  // after them, come from the zone library.
  explicit ZoneIndex(cctz::time_zone system) : system_(std::move(system)) {}
  const std::optional<cctz::time_zone>& system() const { return system_; }

  // The candidate offsets of a local time, largest first.
  const std::vector<int32_t>& offsets() const { return offsets_; }

  // The offset in force at t: that of the latest change at or before t, else the zone's first
  // observance's offset before its change.
  int32_t offset_at(int64_t t) const {
    if (system_) return system_->lookup(cctz::time_point<cctz::seconds>(cctz::seconds(t))).offset;
    std::optional<Transition> best;
    auto it =
        std::upper_bound(fixed_.begin(), fixed_.end(), t, [](int64_t v, const Transition& x) { return v < x.at; });
    if (it != fixed_.begin()) best = *std::prev(it);
    if (!ruled_.empty()) {
      const int64_t year = from_unix_utc(t).year;
      for (int64_t y = year - 1; y <= year + 1; ++y) {
        for (const Transition& x : *year_changes(y)) {
          if (x.at > t) break;
          if (!best || *best < x) best = x;
        }
      }
    }
    return best ? best->offset : initial_;
  }

  // Every change from `from` to `to`, sorted.
  std::vector<Transition> between(int64_t from, int64_t to) const {
    std::vector<Transition> out;
    auto it =
        std::lower_bound(fixed_.begin(), fixed_.end(), from, [](const Transition& x, int64_t v) { return x.at < v; });
    for (; it != fixed_.end() && it->at <= to; ++it) out.push_back(*it);
    if (!ruled_.empty()) {
      for (int64_t y = from_unix_utc(from).year - 1; y <= from_unix_utc(to).year + 1; ++y) {
        for (const Transition& x : *year_changes(y))
          if (x.at >= from && x.at <= to) out.push_back(x);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The changes of the rules in year y, sorted. A conversion looks at the year before and the year
  // after too, so a year not yet worked out is worked out with its two neighbours, each rule
  // expanded once over the three; a rule whose expansion over the three would be cut short is
  // expanded year by year instead, as a single year is.
  std::shared_ptr<const std::vector<Transition>> year_changes(int64_t y) const {
    if (auto known = years_.with([&](YearCache& years) -> std::shared_ptr<const std::vector<Transition>> {
          auto it = years.find(y);
          return it == years.end() ? nullptr : it->second;
        }))
      return known;
    // Worked out outside the lock: a rule's expansion may take long, and others of this zone
    // may be read meanwhile.
    const int64_t first = y - 1, last = y + 1;
    std::vector<std::vector<Transition>> made(static_cast<size_t>(last - first + 1));
    for (const Observance& o : ruled_) {
      if (last < o.start.year) continue;
      if (!expand_into(o, first, last, made)) {
        for (int64_t one = std::max<int64_t>(first, o.start.year); one <= last; ++one)
          (void)expand_into(o, one, one, made, first);  // a single year: never refused for a cut
      }
    }
    return years_.with([&](YearCache& years) -> std::shared_ptr<const std::vector<Transition>> {
      if (years.size() > 4096) years.clear();
      std::shared_ptr<const std::vector<Transition>> asked;
      for (int64_t year = first; year <= last; ++year) {
        auto& changes = made[static_cast<size_t>(year - first)];
        std::sort(changes.begin(), changes.end());
        auto shared = std::make_shared<const std::vector<Transition>>(std::move(changes));
        // A neighbour worked out before stays as it is.
        auto [it, fresh] = years.try_emplace(year, shared);
        if (year == y) asked = it->second;
      }
      return asked;
    });
  }

 private:
  // Adds the changes of observance `o` from year `from` to year `to` to `into` (indexed from year
  // `base`, `from` when not given). False, adding nothing, when the expansion over more than one
  // year was cut short by its budget.
  bool expand_into(const Observance& o, int64_t from, int64_t to, std::vector<std::vector<Transition>>& into,
                   std::optional<int64_t> base = std::nullopt) const {
    const int64_t origin = base.value_or(from);
    const CalendarDateTime low{static_cast<int32_t>(std::clamp<int64_t>(from, INT32_MIN, INT32_MAX)), 1, 1, 0, 0, 0};
    const CalendarDateTime high{
        static_cast<int32_t>(std::clamp<int64_t>(to, INT32_MIN, INT32_MAX)), 12, 31, 23, 59, 60};
    const RecurrenceRule& r = *o.rule;
    // The rule's UNTIL ends the observance: a UTC value as written, a local one in the offset before
    // the change.
    std::optional<int64_t> until;
    if (r.until) until = to_unix_utc(*r.until) - (r.until->utc ? 0 : o.offset_from);
    ExpansionBudget budget;
    if (work_) {
      const int64_t left = work_->units.load();
      if (left <= 0 || (work_->deadline && std::chrono::steady_clock::now() >= *work_->deadline)) {
        work_->cut = true;
        return true;  // nothing more is worked out in this reading
      }
      budget.units = std::min(budget.units, left);
      budget.deadline = work_->deadline;
    }
    const int64_t granted = budget.units;
    const auto onsets = expand_recurrences(o.start, r, std::nullopt, low, high, &budget);
    if (work_) {
      work_->units -= granted - std::max<int64_t>(budget.units, 0);
      if (budget.cut == ExpansionBudget::Cut::time) work_->cut = true;
    }
    if (from != to && budget.cut != ExpansionBudget::Cut::none) return false;
    for (const CalendarDateTime& onset : onsets) {
      const int64_t at = to_unix_utc(onset) - o.offset_from;
      if (until && at > *until) break;
      const int64_t slot = onset.year - origin;
      if (slot >= 0 && slot < static_cast<int64_t>(into.size()))
        into[static_cast<size_t>(slot)].push_back({at, o.offset_to});
    }
    return true;
  }

  // Yearly rules of interval 1 with no COUNT or UNTIL that agree in all but the year they start (same
  // rule, offsets, month, day and time): in any year, each gives a subset of the changes the one that
  // starts first gives, so that one alone is kept. A zone written with one such observance per year
  // otherwise works out every one of them for every year asked for.
  void keep_earliest_of_alike_rules() {
    const auto mergeable = [](const Observance& o) {
      return o.rule->frequency == Frequency::yearly && o.rule->interval == 1 && !o.rule->count && !o.rule->until;
    };
    const auto alike = [](const Observance& a, const Observance& b) {
      return a.offset_from == b.offset_from && a.offset_to == b.offset_to && a.start.month == b.start.month &&
             a.start.day == b.start.day && a.start.hour == b.start.hour && a.start.minute == b.start.minute &&
             a.start.second == b.start.second && a.start.utc == b.start.utc && (a.rule == b.rule || *a.rule == *b.rule);
    };
    // Buckets by the cheap part of the likeness; within a bucket, rules are compared whole.
    std::unordered_map<uint64_t, std::vector<size_t>> buckets;
    std::vector<Observance> kept;
    for (Observance& o : ruled_) {
      if (!mergeable(o)) {
        kept.push_back(std::move(o));
        continue;
      }
      const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(o.offset_from)) << 32) ^
                           static_cast<uint32_t>(o.offset_to) ^
                           (static_cast<uint64_t>(o.start.month * 31 + o.start.day) << 20) ^
                           (o.start.hour * 3600 + o.start.minute * 60 + o.start.second);
      auto& bucket = buckets[key];
      bool merged = false;
      for (size_t i : bucket) {
        if (!alike(kept[i], o)) continue;
        if (o.start < kept[i].start) kept[i] = std::move(o);
        merged = true;
        break;
      }
      if (!merged) {
        bucket.push_back(kept.size());
        kept.push_back(std::move(o));
      }
    }
    ruled_ = std::move(kept);
  }

  int32_t initial_ = 0;
  std::vector<int32_t> offsets_;
  std::vector<Transition> fixed_;
  std::vector<Observance> ruled_;
  using YearCache = std::unordered_map<int64_t, std::shared_ptr<const std::vector<Transition>>>;
  mutable Guarded<YearCache> years_;
  std::optional<cctz::time_zone> system_;
  std::shared_ptr<ZoneWork> work_;
};

namespace {

std::shared_ptr<const ZoneIndex> index_of(const TimeZone& zone) {
  return zone.index ? zone.index : std::make_shared<const ZoneIndex>(zone.observances);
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

std::optional<TimeZone> parse_vtimezone(const IcsComponent& vtz, const std::shared_ptr<ZoneWork>& work) {
  const IcsProperty* tzid = vtz.property("TZID");
  if (!tzid) return std::nullopt;
  TimeZone zone;
  zone.tzid = std::string(trim_ics(tzid->value));
  zone.observances.reserve(vtz.children.size());
  // Each rule text read once: a zone written with an observance per year repeats the same few.
  std::unordered_map<std::string_view, std::shared_ptr<const RecurrenceRule>> rules;
  for (const IcsComponent& block : vtz.children) {
    if (block.name != "STANDARD" && block.name != "DAYLIGHT") continue;
    if (block.properties.empty()) continue;
    // One pass over the block's lines: the first of each name counts, every RDATE adds onsets.
    const IcsProperty *from = nullptr, *to = nullptr, *start = nullptr, *rrule = nullptr;
    std::vector<const IcsProperty*> rdates;
    for (const IcsProperty& p : block.properties) {
      if (p.name == "TZOFFSETFROM" && !from)
        from = &p;
      else if (p.name == "TZOFFSETTO" && !to)
        to = &p;
      else if (p.name == "DTSTART" && !start)
        start = &p;
      else if (p.name == "RRULE" && !rrule)
        rrule = &p;
      else if (p.name == "RDATE")
        rdates.push_back(&p);
    }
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
    if (rrule) {
      auto [known, fresh] = rules.try_emplace(rrule->value);
      if (fresh)
        if (auto parsed = parse_rrule(rrule->value))
          known->second = std::make_shared<const RecurrenceRule>(std::move(*parsed));
      o.rule = known->second;
    }
    for (const IcsProperty* p : rdates) {
      std::string_view list = p->value;
      while (true) {
        const size_t comma = list.find(',');
        std::string_view piece = list.substr(0, comma);
        piece = piece.substr(0, piece.find('/'));  // a period: its start
        if (auto v = parse_date_time(piece)) {
          v->utc = false;
          o.rdates.push_back(*v);
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
    }
    zone.observances.push_back(std::move(o));
  }
  if (zone.observances.empty()) return std::nullopt;
  index_zone(zone, work);
  return zone;
}

ZoneTable build_zone_table(const IcsComponent& root) { return build_zone_table(root, nullptr); }

ZoneTable build_zone_table(const IcsComponent& root, std::shared_ptr<ZoneWork> work) {
  ZoneTable table;
  for (const IcsComponent& vtz : descendants_named(root, "VTIMEZONE")) {
    if (auto zone = parse_vtimezone(vtz, work)) table.insert_or_assign(zone->tzid, std::move(*zone));
  }
  return table;
}

TimeZone fixed_offset_zone(std::string name, int32_t offset) {
  TimeZone zone;
  zone.tzid = std::move(name);
  zone.observances.push_back(Observance{CalendarDateTime{}, offset, offset, nullptr, {}});
  index_zone(zone);
  return zone;
}

TimeZone zone_of_system(std::string name, cctz::time_zone system) {
  TimeZone zone;
  zone.tzid = std::move(name);
  zone.index = std::make_shared<const ZoneIndex>(std::move(system));
  return zone;
}

void index_zone(TimeZone& zone, std::shared_ptr<ZoneWork> work) {
  zone.index = std::make_shared<const ZoneIndex>(zone.observances, true, std::move(work));
}

std::vector<Transition> zone_transitions(const std::vector<Observance>& observances, int64_t year) {
  const ZoneIndex index(observances, /*merge_alike=*/false);
  std::vector<Transition> out;
  for (const Observance& o : observances) {
    if (!o.rule) out.push_back({to_unix_utc(o.start) - o.offset_from, o.offset_to});
    for (const CalendarDateTime& r : o.rdates) out.push_back({to_unix_utc(r) - o.offset_from, o.offset_to});
  }
  for (int64_t y = year - 1; y <= year + 1; ++y) {
    auto more = index.year_changes(y);
    out.insert(out.end(), more->begin(), more->end());
  }
  std::sort(out.begin(), out.end());
  return out;
}

int64_t local_to_utc(const TimeZone& zone, const CalendarDateTime& local) {
  const auto index = index_of(zone);
  if (const auto& system = index->system()) {
    // A repeated time reads in the offset before the change (the earlier instant); a skipped one
    // too, so it lands the length of the gap later on the clock, as below.
    const auto found =
        system->lookup(cctz::civil_second(local.year, local.month, local.day, local.hour, local.minute, local.second));
    return found.pre.time_since_epoch().count();
  }
  const int64_t l = to_unix_utc(local);
  // Of the offsets that read back to this local time, the largest: the earlier of a repeated time.
  for (int32_t c : index->offsets()) {
    if (index->offset_at(l - c) == c) return l - c;
  }
  // A local time that a change skipped is read in the offset in force before that change, so it
  // lands the length of the gap later on the clock.
  for (const Transition& x : index->between(l - 2 * 86400, l + 2 * 86400)) {
    const int32_t before = index->offset_at(x.at - 1);
    if (before < x.offset && l >= x.at + before && l < x.at + x.offset) return l - before;
  }
  return l - index->offset_at(l);
}

CalendarDateTime utc_to_local(const TimeZone& zone, int64_t instant) {
  const auto index = index_of(zone);
  return from_unix_utc(instant + index->offset_at(instant));
}

}  // namespace kivo::calendar
