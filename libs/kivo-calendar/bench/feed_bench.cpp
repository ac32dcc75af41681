// How long the largest feeds the fetch accepts take to read and expand over the poll's window.
// Each feed is made just under the 32 MiB cap. The reference, measured in the same run and
// interleaved with ours, is one linear pass that splits the same text into lines and counts the
// BEGIN lines: the floor any reader of the text pays. The goal is absolute: every feed read and
// expanded in under 2 s in every round (a feed the reader refuses misses it). A second table times the common case (a
// year of 500 weekly series) against its goal of tens of milliseconds. A third times a small feed whose zones change
// every minute against the same feed with yearly zone rules: with no time limit, the zones' own work bound must keep it
// under the reading's time limit.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kivo/calendar/events.hpp"
#include "kivo/calendar/fetch.hpp"
#include "kivo/calendar/time.hpp"

using namespace kivo::calendar;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kLimit = kMaxFeedBytes - 1;

std::string stamp(int64_t unix) {
  const CalendarDateTime c = from_unix_utc(unix);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02u%02u%02u", c.year, c.month, c.day, c.hour, c.minute, c.second);
  return buf;
}

const int64_t kNow = to_unix_utc(*parse_date_time("20250310T120000"));

// Repeats `unit(i)` until the feed is as large as the fetch allows.
std::string fill(const std::string& head, const std::function<std::string(size_t)>& unit, const std::string& tail) {
  std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + head;
  const std::string end = tail + "END:VCALENDAR\r\n";
  for (size_t i = 0;; ++i) {
    std::string u = unit(i);
    if (out.size() + u.size() + end.size() > kLimit) break;
    out += u;
  }
  return out + end;
}

std::string zone_block(const std::string& tzid, int i) {
  return "BEGIN:VTIMEZONE\r\nTZID:" + tzid +
         "\r\nBEGIN:DAYLIGHT\r\nDTSTART:19810329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
         "TZOFFSETFROM:+0" +
         std::to_string(i % 9) + "00\r\nTZOFFSETTO:+0" + std::to_string(i % 9 + 1) +
         "00\r\nEND:DAYLIGHT\r\nBEGIN:STANDARD\r\nDTSTART:19961027T030000\r\n"
         "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nTZOFFSETFROM:+0" +
         std::to_string(i % 9 + 1) + "00\r\nTZOFFSETTO:+0" + std::to_string(i % 9) +
         "00\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
}

std::string event(const std::string& uid, const std::string& start_line, const std::string& more) {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\n" + start_line + "\r\nDURATION:PT30M\r\nSUMMARY:Sync\r\n" + more +
         "END:VEVENT\r\n";
}

struct Feed {
  std::string name;
  std::string text;
};

// The feeds whose name holds `only` (every feed when it is empty); the others are not built.
std::vector<Feed> feeds(const std::string& only) {
  std::vector<Feed> out;
  const auto add = [&](const std::string& name, const std::function<std::string()>& make) {
    if (only.empty() || name.find(only) != std::string::npos) out.push_back({name, make()});
  };
  const std::string start = "DTSTART:" + stamp(kNow - 30 * 86400) + "Z";
  // Many zones, each used by an event of its own.
  add("many zones, each used", [&] {
    return fill(
        "",
        [&](size_t i) {
          const std::string id = "Zone/" + std::to_string(i);
          return zone_block(id, int(i)) + event("z" + std::to_string(i),
                                                "DTSTART;TZID=" + id + ":" + stamp(kNow - 86400 * 20),
                                                "RRULE:FREQ=WEEKLY\r\n");
        },
        "");
  });
  // One zone with a great many observances, and a few events in it.
  {
    std::string head = "BEGIN:VTIMEZONE\r\nTZID:Big\r\n";
    std::string events;
    for (int i = 0; i < 200; ++i)
      events +=
          event("b" + std::to_string(i), "DTSTART;TZID=Big:" + stamp(kNow - 86400 * (i % 30)), "RRULE:FREQ=DAILY\r\n");
    add("one zone of many observances", [&] {
      return fill(
          head,
          [&](size_t i) {
            const int y = 1900 + int(i % 500);
            return "BEGIN:STANDARD\r\nDTSTART:" + std::to_string(y) +
                   "1027T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nRDATE:" + std::to_string(y) +
                   "0401T020000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
                   "END:STANDARD\r\n";
          },
          "END:VTIMEZONE\r\n" + events);
    });
  }
  // One daily meeting with a huge attendee list.
  add("800,000-name attendee list", [&] {
    return fill(
        "BEGIN:VEVENT\r\nUID:a\r\n" + start + "\r\nRRULE:FREQ=DAILY\r\nSUMMARY:All hands\r\n",
        [](size_t i) { return "ATTENDEE;CN=P" + std::to_string(i) + ":mailto:p" + std::to_string(i) + "@x.org\r\n"; },
        "END:VEVENT\r\n");
  });
  // Series: weekly with BYSETPOS, counted daily ones from years back, sub-daily ones.
  add("recurring series of every kind", [&] {
    return fill(
        "",
        [&](size_t i) {
          static const char* rules[] = {
              "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", "FREQ=DAILY;COUNT=100000", "FREQ=WEEKLY;BYDAY=MO,WE,FR",
              "FREQ=YEARLY;BYWEEKNO=1,10,20;BYDAY=MO",         "FREQ=HOURLY;BYHOUR=9,13", "FREQ=MINUTELY;INTERVAL=30",
          };
          const std::string s = i % 6 == 1 ? "DTSTART:20150101T090000Z" : start;
          return event("r" + std::to_string(i), s, std::string("RRULE:") + rules[i % 6] + "\r\n");
        },
        "");
  });
  // Long lists of extra and excluded dates on one series.
  add("a series of 1,000,000 extra dates", [&] {
    return fill(
        "BEGIN:VEVENT\r\nUID:x\r\n" + start + "\r\nRRULE:FREQ=DAILY\r\n",
        [](size_t i) {
          return "RDATE:" + stamp(kNow - int64_t(i) * 600) + "Z\r\nEXDATE:" + stamp(kNow - int64_t(i) * 900) + "Z\r\n";
        },
        "END:VEVENT\r\n");
  });
  // Plain single events.
  add("single events", [&] {
    return fill(
        "",
        [](size_t i) {
          return event("s" + std::to_string(i), "DTSTART:" + stamp(kNow - 86400 * 30 + int64_t(i) * 60) + "Z", "");
        },
        "");
  });
  return out;
}

// The floor: one pass over the text, line by line, counting BEGIN lines.
size_t line_scan(const std::string& text) {
  size_t begins = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    if (lf == std::string::npos) lf = text.size();
    if (text.compare(pos, 6, "BEGIN:") == 0) ++begins;
    pos = lf + 1;
  }
  return begins;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

volatile size_t sink = 0;  // keeps the reference pass from being optimised away

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string only = argc > 1 ? argv[1] : "";  // run the feeds whose name holds this text
  const ZoneContext zones{fixed_offset_zone("UTC", 0), [](std::string_view) { return std::nullopt; }};
  // No time limit here: the figure is the whole work, not the part a limit lets through.
  FeedReadLimits unlimited;
  unlimited.time = std::chrono::hours(1);
  std::printf("%-36s %9s %12s %10s %8s %9s %7s %s\n", "feed (under the 32 MiB cap)", "MiB", "reference ms", "ours ms",
              "ratio", "goal ms", "events", "result");
  bool all_met = true;
  for (const Feed& f : feeds(only)) {
    if (!only.empty() && f.name.find(only) == std::string::npos) continue;
    double reference = 0, ours = 0;
    size_t events = 0, begins = 0;
    bool refused = false;                      // a feed the reader refuses was not read: no figure of it meets the goal
    for (int round = 0; round < 3; ++round) {  // interleaved, the slowest of three each
      auto t = Clock::now();
      begins += line_scan(f.text);
      reference = std::max(reference, ms_since(t));
      t = Clock::now();
      auto got = parse_calendar_events(f.text, kNow - 86400, kNow + 604800, zones, unlimited);
      ours = std::max(ours, ms_since(t));
      events = got ? got->size() : 0;
      if (!got) std::printf("  %s refused: %s\n", f.name.c_str(), got.error().message().c_str());
      refused = refused || !got;
    }
    const bool met = !refused && ours < 2000.0;
    all_met = all_met && met;
    std::printf("%-36s %9.2f %12.1f %10.1f %8.1f %9d %7zu %s\n", f.name.c_str(), f.text.size() / 1048576.0, reference,
                ours, ours / std::max(reference, 1e-3), 2000, events, met ? "met" : "MISSED");
    sink = sink + begins;
  }

  // The common case: 500 weekly series expanded over a year.
  std::string text = "BEGIN:VCALENDAR\r\n";
  for (int i = 0; i < 500; ++i)
    text += event("w" + std::to_string(i), "DTSTART:" + stamp(kNow - 86400 * 400 + i * 3600) + "Z",
                  "RRULE:FREQ=WEEKLY;BYDAY=MO,TH\r\n");
  text += "END:VCALENDAR\r\n";
  double reference = 0, ours = 0;
  size_t events = 0;
  bool refused = false;
  for (int round = 0; round < 5; ++round) {  // interleaved, the slowest of five each
    auto t = Clock::now();
    sink = sink + line_scan(text);
    reference = std::max(reference, ms_since(t));
    t = Clock::now();
    auto got = parse_calendar_events(text, kNow, kNow + 365 * 86400, zones, unlimited);
    ours = std::max(ours, ms_since(t));
    events = got ? got->size() : 0;
    refused = refused || !got;
  }
  const bool met = !refused && ours < 50.0;
  all_met = all_met && met;
  std::printf("%-36s %9.2f %12.3f %10.1f %8.1f %9d %7zu %s\n", "500 weekly series over a year", text.size() / 1048576.0,
              reference, ours, ours / std::max(reference, 1e-3), 50, events, met ? "met" : "MISSED");

  // A 12 KB feed of 25 zones, each with a daylight and a standard rule (50 rules), and a weekly
  // series in each zone: once with rules that change every minute, once with yearly ones.
  auto zone_feed = [](const std::string& rule) {
    std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    for (int i = 0; i < 25; ++i) {
      const std::string id = "Zone" + std::to_string(i);
      out += "BEGIN:VTIMEZONE\r\nTZID:" + id + "\r\nBEGIN:DAYLIGHT\r\nDTSTART:19700101T000000\r\nRRULE:" + rule +
             "\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nBEGIN:STANDARD\r\n"
             "DTSTART:19700101T000030\r\nRRULE:" +
             rule + "\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
      out += event("z" + std::to_string(i), "DTSTART;TZID=" + id + ":" + stamp(kNow - 86400 * 30),
                   "RRULE:FREQ=WEEKLY\r\n");
    }
    return out + "END:VCALENDAR\r\n";
  };
  const std::string minutely = zone_feed("FREQ=MINUTELY"), yearly = zone_feed("FREQ=YEARLY");
  FeedReadLimits no_deadline;  // the work bounds as shipped, without the time limit
  no_deadline.time = std::chrono::hours(1);
  const double limit_ms = static_cast<double>(FeedReadLimits{}.time.count());
  std::vector<double> yearly_ms, minutely_ms;
  for (int round = 0; round < 5; ++round) {  // interleaved; medians
    auto t = Clock::now();
    auto a = parse_calendar_events(yearly, kNow - 86400, kNow + 604800, zones, no_deadline);
    yearly_ms.push_back(ms_since(t));
    t = Clock::now();
    auto b = parse_calendar_events(minutely, kNow - 86400, kNow + 604800, zones, no_deadline);
    minutely_ms.push_back(ms_since(t));
    events = (a ? a->size() : 0) + (b ? b->size() : 0);
    refused = refused || !a || !b;
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double ref = median(yearly_ms), zone_ours = median(minutely_ms),
               worst = *std::max_element(minutely_ms.begin(), minutely_ms.end());
  const bool zones_met = !refused && worst < limit_ms;
  all_met = all_met && zones_met;
  std::printf("%-36s %9.3f %12.1f %10.1f %8.1f %9.0f %7zu %s (slowest round %.1f ms)\n",
              "minute-by-minute zone rules (yearly ref)", minutely.size() / 1048576.0, ref, zone_ours,
              zone_ours / std::max(ref, 1e-3), limit_ms, events, zones_met ? "met" : "MISSED", worst);
  return all_met ? 0 : 1;
}
