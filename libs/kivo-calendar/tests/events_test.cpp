#include "kivo/calendar/events.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "kivo/calendar/links.hpp"
#include "kivo/testing/log_capture.hpp"

#include "system_zones.hpp"

namespace kivo::calendar {
namespace {

int64_t utc(const char* text) { return to_unix_utc(*parse_date_time(text)); }

// Local zone fixed at +01:00 and the system's zone files for names, so results do not depend on
// the machine's own zone.
const ZoneContext& test_zones() {
  static const ZoneContext z{fixed_offset_zone("local", 3600),
                             [](std::string_view id) { return system_named_zone(id); }};
  return z;
}

// Read with the limits of a reading but for its time, which a slow machine (a sanitizer build) can
// use up: the cases that are about the time limit set it themselves.
std::vector<CalendarEvent> read(const std::string& body, const char* from = "20240101T000000Z",
                                const char* to = "20240201T000000Z") {
  FeedReadLimits limits;
  limits.time = std::chrono::minutes(10);
  auto events = parse_calendar_events("BEGIN:VCALENDAR\r\n" + body + "END:VCALENDAR\r\n", utc(from), utc(to),
                                      test_zones(), limits);
  EXPECT_TRUE(events.has_value());
  return events ? *events : std::vector<CalendarEvent>{};
}

std::string vevent(const std::string& lines) { return "BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n"; }

TEST(CalendarEvents, StartsEndsAndZones) {
  struct Case {
    const char* lines;
    const char* start;
    int64_t duration;
    bool all_day;
  };
  const Case cases[] = {
      {"DTSTART:20240110T090000Z\r\n", "20240110T090000Z", 0, false},
      {"DTSTART;VALUE=date:20240110\r\n", "20240109T230000Z", 86400, true},  // local midnight
      {"DTSTART:20240110\r\n", "20240109T230000Z", 86400, true},
      {"DTSTART:20240110T090000Z\r\nDTEND:20240110T080000Z\r\n", "20240110T090000Z", 0, false},
      {"DTSTART:20240110T090000Z\r\nDURATION:-PT15M\r\n", "20240110T090000Z", -900, false},
      {"DTSTART:20240110T090000Z\r\nDURATION:P1W\r\n", "20240110T090000Z", 604800, false},
      {"DTSTART:20240110T090000Z\r\nDURATION:PT1H30M\r\n", "20240110T090000Z", 5400, false},
      {"DTSTART:20240110T090000Z\r\nDURATION:P1DT2H\r\n", "20240110T090000Z", 93600, false},
      {"DTSTART:20240110T090000Z\r\nDURATION:P\r\n", "20240110T090000Z", 0, false},
      {"DTSTART:20240110T090000Z\r\nDURATION:pt1h\r\n", "20240110T090000Z", 0, false},
      {"DTSTART:20240110T090000Z\r\nDURATION:P1Y\r\n", "20240110T090000Z", 0, false},
      {"DTSTART:20240110T090000Z\r\nDURATION:PTH\r\n", "20240110T090000Z", 0, false},
      {"DTSTART:20240110T090000Z\r\nDURATION:PT99999999999999999999S\r\n", "20240110T090000Z", 0, false},
      // Floating: the local zone, never UTC.
      {"DTSTART:20240110T090000\r\nDTEND:20240110T100000\r\n", "20240110T080000Z", 3600, false},
      // A TZID the feed does not define but the system's zone data knows.
      {"DTSTART;TZID=America/New_York:20240110T090000\r\nDTEND:20240110T100000\r\n", "20240110T140000Z", 3600, false},
      // Unknown everywhere: the local zone.
      {"DTSTART;TZID=Nowhere/Zone:20240110T090000\r\n", "20240110T080000Z", 0, false},
      {"DTSTART;TZID=America/New_York:20240110T090000\r\nDTEND;TZID=Europe/Berlin:20240110T160000\r\n",
       "20240110T140000Z", 3600, false},
  };
  for (const auto& c : cases) {
    auto events = read(vevent(std::string("UID:x\r\n") + c.lines));
    ASSERT_EQ(events.size(), 1u) << c.lines;
    EXPECT_EQ(events[0].start, utc(c.start)) << c.lines;
    EXPECT_EQ(events[0].end - events[0].start, c.duration) << c.lines;
    EXPECT_EQ(events[0].all_day, c.all_day) << c.lines;
  }
  // A start that does not read is skipped; the feed's own zone wins over the system's.
  EXPECT_TRUE(read(vevent("DTSTART:2024-01-10\r\n")).empty());
  auto own = read(
      "BEGIN:VTIMEZONE\r\nTZID:America/New_York\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
      "TZOFFSETFROM:+0300\r\nTZOFFSETTO:+0300\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n" +
      vevent("DTSTART;TZID=America/New_York:20240110T090000\r\n"));
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].start, utc("20240110T060000Z"));
}

TEST(CalendarEvents, RecurrenceExclusionsAndOverrides) {
  auto events = read(vevent("UID:s\r\nSUMMARY:Stand-up\\, daily\r\n"
                            "DTSTART;TZID=Europe/Berlin:20231230T093000\r\nDURATION:PT15M\r\n"
                            "RRULE:FREQ=DAILY;COUNT=10\r\n"
                            "EXDATE;TZID=Europe/Berlin:20240102T093000,garbage,20240103T093000\r\n"
                            "EXDATE:20240105T083000Z\r\n") +
                         vevent("UID:s\r\nRECURRENCE-ID;TZID=Europe/Berlin:20240104T093000\r\n"
                                "DTSTART;TZID=Europe/Berlin:20240104T140000\r\nDURATION:PT30M\r\n"
                                "SUMMARY:Moved\r\nURL:https://example.zoom.us/j/1\r\n") +
                         vevent("UID:s\r\nRECURRENCE-ID;RANGE=THISANDFUTURE:20240106T083000Z\r\n") +
                         vevent("UID:lone\r\nRECURRENCE-ID:20240120T100000Z\r\nDTSTART:20240120T110000Z\r\n") +
                         vevent("UID:bad\r\nRECURRENCE-ID:nonsense\r\nDTSTART:20240120T110000Z\r\n"),
                     "20240102T000000Z", "20240201T000000Z");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : events) {
    got.emplace_back(e.uid, e.title);
  }
  // Dec 30 .. Jan 8 local 09:30 = 08:30Z; from Jan 1 (window less a day); 2, 3, 5 excluded,
  // 4 moved, 6 removed by an override without a start.
  std::vector<int64_t> starts;
  for (const auto& e : events) starts.push_back(e.start);
  EXPECT_EQ(starts, (std::vector<int64_t>{utc("20240104T130000Z"), utc("20240107T083000Z"), utc("20240108T083000Z"),
                                          utc("20240120T110000Z")}));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].title, "Moved");
  EXPECT_EQ(events[0].join_url, "https://example.zoom.us/j/1");
  EXPECT_EQ(events[1].title, "Stand-up, daily");
  EXPECT_EQ(events[1].end - events[1].start, 900);
  EXPECT_EQ(events[3].uid, "lone");
}

TEST(CalendarEvents, DaylightSavingAcrossASeries) {
  // A weekly 09:00 New York meeting keeps its wall-clock time across the March change.
  auto events = read(vevent("UID:w\r\nDTSTART;TZID=America/New_York:20240301T090000\r\n"
                            "RRULE:FREQ=WEEKLY;UNTIL=20240316T000000Z\r\n"),
                     "20240301T000000Z", "20240401T000000Z");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].start, utc("20240301T140000Z"));
  EXPECT_EQ(events[1].start, utc("20240308T140000Z"));
  EXPECT_EQ(events[2].start, utc("20240315T130000Z"));
}

TEST(CalendarEvents, AttendeesTitlesAndStatus) {
  auto events =
      read(vevent("UID:a\r\nDTSTART:20240110T090000Z\r\nSUMMARY:  \r\nSTATUS:CANCELLED\r\n"
                  "ORGANIZER;CN=Ann Lee:mailto:ann@example.com\r\n"
                  "ATTENDEE;CN=\"Ann Lee\":mailto:ann@example.com\r\n"
                  "ATTENDEE;CN=Bob@Example.com:mailto:bob@example.com\r\n"
                  "ATTENDEE;CUTYPE=ROOM;CN=Room 1:mailto:room@example.com\r\n"
                  "ATTENDEE;CUTYPE=INDIVIDUAL:Mailto:Cy@example.com\r\n"
                  "ATTENDEE:mailto:ANN@example.com\r\n"
                  "ATTENDEE:MAILTO:\r\n"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].title, "Untitled meeting");
  EXPECT_TRUE(events[0].cancelled);
  EXPECT_EQ(events[0].attendees,
            (std::vector<std::string>{"Ann Lee", "bob@example.com", "Mailto:Cy@example.com", "ANN@example.com"}));
}

TEST(CalendarEvents, WindowEdgesDuplicatesAndUpcoming) {
  auto events =
      read(vevent("DTSTART:20231231T230000Z\r\nDTEND:20240101T000000Z\r\n") +
           vevent("DTSTART:20240201T000000Z\r\nSUMMARY:B\r\n") + vevent("DTSTART:20240201T000000Z\r\nSUMMARY:C\r\n") +
           vevent("DTSTART:20240201T000001Z\r\n") + vevent("DTSTART;VALUE=DATE:20240115\r\n"));
  ASSERT_EQ(events.size(), 3u);  // ends at `from`, starts at `to` (one of the two uid-less kept)
  EXPECT_EQ(events[2].title, "B");
  auto upcoming = upcoming_events(events, utc("20240101T000000Z"), 5);
  ASSERT_EQ(upcoming.size(), 2u);
  EXPECT_EQ(upcoming[0], &events[0]);  // ends exactly now
  EXPECT_TRUE(upcoming_events(events, 0, 0).empty());
  auto bad = parse_calendar_events("END:VEVENT\n", 0, 1, test_zones());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "the feed could not be read: END with no BEGIN");
}

// Every series keeps its occurrences in the window however long the others run; a rule that is
// cut is said in the log once per reading, with the rule.
TEST(CalendarEvents, EverySeriesKeepsItsOccurrencesAndACutRuleIsLogged) {
  std::string body;
  for (int i = 0; i < 150; ++i) {
    body += vevent("UID:" + std::to_string(i) + "\r\nDTSTART:20200101T090000Z\r\nRRULE:FREQ=DAILY;COUNT=100000\r\n");
  }
  {
    kivo::testing::LogCapture logs;
    auto events = read(body, "20240101T000000Z", "20240108T000000Z");
    EXPECT_EQ(events.size(), 150u * 7u);  // counted from 2020, each series still reaches the window
    std::set<std::string> uids;
    for (const auto& e : events) uids.insert(e.uid);
    EXPECT_EQ(uids.size(), 150u);
    EXPECT_FALSE(logs.has("a recurrence rule was cut at its expansion limit; later occurrences are not listed"));
  }
  kivo::testing::LogCapture logs;
  auto events = read(body + vevent("UID:fast\r\nDTSTART:20240101T000000Z\r\nRRULE:FREQ=SECONDLY\r\n") +
                         vevent("UID:fast2\r\nDTSTART:20240101T000000Z\r\nRRULE:FREQ=MINUTELY\r\n"),
                     "20240101T000000Z", "20240108T000000Z");
  EXPECT_EQ(events.size(), 150u * 7u + 2 * kMaxOccurrences);
  auto cut = logs.with("a recurrence rule was cut at its expansion limit; later occurrences are not listed");
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0]["uid"], "fast");
  EXPECT_EQ(cut[0]["rule"], "FREQ=SECONDLY");
  EXPECT_EQ(cut[0]["limit"], "occurrences");
  EXPECT_EQ(cut[0]["rules_cut"], 2);

  // The time limit of a reading ends the expansion, and says so.
  kivo::testing::LogCapture timed;
  FeedReadLimits none;
  none.time = std::chrono::milliseconds(0);
  auto quick = parse_calendar_events("BEGIN:VCALENDAR\r\n" + body + "END:VCALENDAR\r\n", utc("20240101T000000Z"),
                                     utc("20240108T000000Z"), test_zones(), none);
  ASSERT_TRUE(quick);
  EXPECT_TRUE(quick->empty());
  auto t = timed.with("a recurrence rule was cut at its expansion limit; later occurrences are not listed");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0]["limit"], "time");
  EXPECT_EQ(t[0]["rules_cut"], 150);
}

// A reading has one budget for all its series: a feed of many series, each well within its own
// budget, stops expanding when the reading's work is spent, and lists no more occurrences than a
// reading allows. Both are counts, so the result is the same on any machine at any load.
TEST(CalendarEvents, AReadingSharesOneBudgetAcrossItsSeries) {
  std::string body;
  for (int i = 0; i < 150; ++i) {
    body += vevent("UID:" + std::to_string(i) + "\r\nDTSTART:20200101T090000Z\r\nRRULE:FREQ=DAILY;COUNT=100000\r\n");
  }
  const std::string feed = "BEGIN:VCALENDAR\r\n" + body + "END:VCALENDAR\r\n";
  const std::string cut_line = "a recurrence rule was cut at its expansion limit; later occurrences are not listed";
  auto series_listed = [&](int64_t feed_units, size_t occurrences) {
    FeedReadLimits limits;
    limits.time = std::chrono::hours(1);  // only the counts bound this reading
    limits.feed_units = feed_units;
    limits.occurrences = occurrences;
    auto events = parse_calendar_events(feed, utc("20240101T000000Z"), utc("20240108T000000Z"), test_zones(), limits);
    EXPECT_TRUE(events.has_value());
    std::map<std::string, size_t> per_series;
    for (const auto& e : events ? *events : std::vector<CalendarEvent>{}) ++per_series[e.uid];
    return per_series;
  };
  {
    // Each series counts about 1,500 days from 2020 before the window: the reading's work lets a
    // few of them through, whole, and cuts the rest without expanding them.
    kivo::testing::LogCapture logs;
    const auto few = series_listed(30'000, kMaxFeedOccurrences);
    ASSERT_GT(few.size(), 0u);
    EXPECT_LT(few.size(), 20u);
    for (const auto& [uid, n] : few) EXPECT_EQ(n, 7u) << uid;  // a series let through is whole
    auto cut = logs.with(cut_line);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0]["limit"], "feed work");
    EXPECT_EQ(cut[0]["rules_cut"], 150 - few.size());
    // Twice the work lets about twice as many series through: the budget is spent series by series.
    const auto more = series_listed(60'000, kMaxFeedOccurrences);
    EXPECT_GE(more.size(), 2 * few.size() - 1);
    EXPECT_LE(more.size(), 2 * few.size() + 1);
  }
  {
    // The listing's own bound: exactly as many occurrences as a reading lists, then a warning.
    kivo::testing::LogCapture logs;
    const auto listed = series_listed(kFeedExpansionUnits, 100);
    size_t total = 0;
    for (const auto& [uid, n] : listed) total += n;
    EXPECT_EQ(total, 100u);
    EXPECT_TRUE(logs.has("the feed holds more occurrences than one reading lists; later ones are not listed"));
    auto cut = logs.with(cut_line);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0]["limit"], "feed occurrences");
  }
  {
    // With the default limits the same feed is listed whole.
    kivo::testing::LogCapture logs;
    const auto all = series_listed(kFeedExpansionUnits, kMaxFeedOccurrences);
    EXPECT_EQ(all.size(), 150u);
    EXPECT_FALSE(logs.has(cut_line));
  }
}

// Extra dates of a series (RDATE): date-times in any zone, dates, and periods with their own length;
// EXDATE removes them like rule dates, and a date the rule also gives is listed once.
TEST(CalendarEvents, ExtraDatesOfASeries) {
  auto events = read(vevent("UID:w\r\nSUMMARY:Weekly\r\nDTSTART:20240108T090000Z\r\nDURATION:PT1H\r\n"
                            "RRULE:FREQ=WEEKLY;COUNT=3\r\n"
                            "RDATE:20240110T150000Z,20240115T090000Z\r\n"
                            "RDATE;TZID=Europe/Berlin:20240111T100000\r\n"
                            "RDATE;VALUE=PERIOD:20240112T100000Z/20240112T120000Z,20240113T100000Z/PT45M\r\n"
                            "RDATE:20240114T100000Z\r\nEXDATE:20240114T100000Z\r\n") +
                         vevent("UID:once\r\nDTSTART:20240120T100000Z\r\nRDATE:20240121T100000Z\r\n"),
                     "20240101T000000Z", "20240201T000000Z");
  std::vector<int64_t> starts;
  for (const auto& e : events) starts.push_back(e.start);
  EXPECT_EQ(starts, (std::vector<int64_t>{utc("20240108T090000Z"), utc("20240110T150000Z"), utc("20240111T090000Z"),
                                          utc("20240112T100000Z"), utc("20240113T100000Z"), utc("20240115T090000Z"),
                                          utc("20240120T100000Z"), utc("20240121T100000Z"), utc("20240122T090000Z")}));
  ASSERT_EQ(events.size(), 9u);
  EXPECT_EQ(events[0].end - events[0].start, 3600);
  EXPECT_EQ(events[3].end - events[3].start, 7200);  // the period's own end
  EXPECT_EQ(events[4].end - events[4].start, 2700);  // the period's own length
  EXPECT_EQ(events[6].uid, "once");
  EXPECT_EQ(events[7].uid, "once");
}

// An occurrence that began before the window and still lasts into it is listed, however long ago
// it began; one that ended before the window is not.
TEST(CalendarEvents, LongOccurrencesThatBeganBeforeTheWindow) {
  const std::string body = vevent(
                               "UID:week\r\nDTSTART;VALUE=DATE:20240101\r\nDTEND;VALUE=DATE:20240108\r\n"
                               "RRULE:FREQ=MONTHLY\r\n") +
                           vevent("UID:long\r\nDTSTART:20231201T090000Z\r\nDURATION:P40D\r\nRRULE:FREQ=YEARLY\r\n");
  struct Case {
    const char* from;
    std::vector<std::string> uids;
  };
  for (const Case& c :
       {Case{"20240103T000000Z", {"long", "week"}}, Case{"20240105T120000Z", {"long", "week"}},
        Case{"20240107T233000Z", {"long"}}, Case{"20240109T000000Z", {"long"}}, Case{"20240111T000000Z", {}}}) {
    // A window of one hour.
    const int64_t from = utc(c.from);
    auto events =
        parse_calendar_events("BEGIN:VCALENDAR\r\n" + body + "END:VCALENDAR\r\n", from, from + 3600, test_zones());
    ASSERT_TRUE(events);
    std::vector<std::string> uids;
    for (const auto& e : *events) uids.push_back(e.uid);
    std::sort(uids.begin(), uids.end());
    EXPECT_EQ(uids, c.uids) << c.from;
  }
}

// An override moved onto the start of another occurrence of its series is listed beside it; the
// same VEVENT written twice is still listed once.
TEST(CalendarEvents, AnOverrideMovedOntoAnotherOccurrence) {
  const std::string master =
      vevent("UID:s\r\nSUMMARY:Sync\r\nDTSTART:20240108T090000Z\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n");
  auto events = read(master + master +
                         vevent("UID:s\r\nRECURRENCE-ID:20240115T090000Z\r\nDTSTART:20240122T090000Z\r\n"
                                "SUMMARY:Moved\r\n"),
                     "20240101T000000Z", "20240201T000000Z");
  std::vector<std::pair<int64_t, std::string>> got;
  for (const auto& e : events) got.emplace_back(e.start, e.title);
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, std::string>>{{utc("20240108T090000Z"), "Sync"},
                                                               {utc("20240122T090000Z"), "Sync"},
                                                               {utc("20240122T090000Z"), "Moved"}}));
}

// A large attendee list is read in one pass and kept within its bound, still without repeats.
TEST(CalendarEvents, LargeAttendeeListsAreBounded) {
  std::string lines = "UID:big\r\nDTSTART:20240110T090000Z\r\nRRULE:FREQ=DAILY;COUNT=3\r\n";
  for (int i = 0; i < 3000; ++i) {
    const std::string who = "p" + std::to_string(i % 1500) + "@example.com";
    lines += "ATTENDEE:mailto:" + (i < 1500 ? who : ascii_upper(who)) + "\r\n";
  }
  auto events = read(vevent(lines));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].attendees.size(), kMaxAttendees);
  EXPECT_EQ(events[0].attendees.front(), "p0@example.com");
  EXPECT_EQ(events[0].attendees.back(), "p999@example.com");
}

TEST(MeetingLinks, Finding) {
  struct Case {
    const char* text;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {"see https://example.com/x then https://zoom.us/j/123.", "https://zoom.us/j/123"},
      {"(https://meet.google.com/abc-defg-hij)", "https://meet.google.com/abc-defg-hij"},
      {"https://acme.zoom.us/j/9?pwd=x#y", "https://acme.zoom.us/j/9?pwd=x#y"},
      {"https://notzoom.us/j/1", std::nullopt},
      {"https://TEAMS.MICROSOFT.COM/l/meetup", "https://TEAMS.MICROSOFT.COM/l/meetup"},
      {"https://zoom.us:443/j/1", std::nullopt},
      {"http://zoom.us/j/1 HTTPS://zoom.us/j/2", std::nullopt},
      {"https:///zoom.us", std::nullopt},
      {"<https://x.webex.com/meet/a>", "https://x.webex.com/meet/a"},
      {"join:\xc2\xa0https://teams.live.com/m/1\xc2\xa0now", "https://teams.live.com/m/1"},
  };
  for (const auto& c : cases) EXPECT_EQ(find_meeting_link(c.text), c.link) << c.text;

  auto root = parse_ics(
      "BEGIN:VEVENT\nX-GOOGLE-CONFERENCE:https://example.com/\n"
      "DESCRIPTION:Join https://meet.google.com/aaa\\, thanks\nDESCRIPTION:https://zoom.us/j/2\n"
      "END:VEVENT\n");
  ASSERT_TRUE(root);
  EXPECT_EQ(find_join_url(root->children[0]), "https://meet.google.com/aaa");
}

}  // namespace
}  // namespace kivo::calendar
