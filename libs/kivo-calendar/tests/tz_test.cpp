#include "kivo/calendar/tz.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "system_zones.hpp"

namespace kivo::calendar {
namespace {

CalendarDateTime at(const char* text) { return *parse_date_time(text); }

TimeZone zone_of(const std::string& vtimezone) {
  auto root = parse_ics(vtimezone);
  EXPECT_TRUE(root.has_value());
  auto table = build_zone_table(*root);
  EXPECT_EQ(table.size(), 1u);
  return table.begin()->second;
}

const char* kNewYork2007 =
    "BEGIN:VTIMEZONE\nTZID:US\nBEGIN:DAYLIGHT\nDTSTART:20070311T020000\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\nTZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nEND:DAYLIGHT\n"
    "BEGIN:STANDARD\nDTSTART:20071104T020000\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\n"
    "TZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nEND:STANDARD\nEND:VTIMEZONE\n";

const char* kCentralEurope =
    "BEGIN:VTIMEZONE\nTZID:CE\nBEGIN:DAYLIGHT\nDTSTART:19810329T020000\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nEND:DAYLIGHT\n"
    "BEGIN:STANDARD\nDTSTART:19961027T030000\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\n"
    "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\n";

// The standard's New York zone: the rules before 2007 end with their UNTIL.
const char* kNewYorkHistory =
    "BEGIN:VTIMEZONE\nTZID:America/New_York\n"
    "BEGIN:STANDARD\nDTSTART:19671029T020000\n"
    "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10;UNTIL=20061029T060000Z\n"
    "TZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nEND:STANDARD\n"
    "BEGIN:STANDARD\nDTSTART:20071104T020000\nRRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=11\n"
    "TZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nEND:STANDARD\n"
    "BEGIN:DAYLIGHT\nDTSTART:19870405T020000\n"
    "RRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=4;UNTIL=20060402T070000Z\n"
    "TZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nEND:DAYLIGHT\n"
    "BEGIN:DAYLIGHT\nDTSTART:20070311T020000\nRRULE:FREQ=YEARLY;BYDAY=2SU;BYMONTH=3\n"
    "TZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nEND:DAYLIGHT\nEND:VTIMEZONE\n";

TEST(TimeZones, UtcOffsets) {
  struct Case {
    const char* text;
    std::optional<int32_t> expected;
  };
  for (const Case& c :
       {Case{"+0530", 19800}, Case{"-0800", -28800}, Case{"+05:30", 19800}, Case{"+053045", 19845}, Case{"0100", 3600},
        Case{"+5", std::nullopt}, Case{"+", std::nullopt}, Case{"", std::nullopt}}) {
    EXPECT_EQ(parse_utc_offset(c.text), c.expected) << c.text;
  }
}

TEST(TimeZones, GapsOverlapsAndObservanceEnds) {
  struct Case {
    const char* zone;
    const char* local;
    const char* utc;
  };
  const Case cases[] = {
      {kNewYork2007, "20240310T023000", "20240310T073000Z"},  // skipped
      {kNewYork2007, "20241103T013000", "20241103T053000Z"},  // twice: the earlier
      {kNewYork2007, "20240701T120000", "20240701T160000Z"},
      {kCentralEurope, "20240331T023000", "20240331T013000Z"},  // skipped: read in the offset before
      {kCentralEurope, "20241027T023000", "20241027T003000Z"},
      {kCentralEurope, "20240115T090000", "20240115T080000Z"},
      // The old October rule ended in 2006: late October 2024 is still daylight time.
      {kNewYorkHistory, "20241030T120000", "20241030T160000Z"},
      {kNewYorkHistory, "20241105T120000", "20241105T170000Z"},
      {kNewYorkHistory, "20240320T120000", "20240320T160000Z"},
      {kNewYorkHistory, "20000401T120000", "20000401T170000Z"},
      {kNewYorkHistory, "20000403T120000", "20000403T160000Z"},
      {kNewYorkHistory, "20001030T120000", "20001030T170000Z"},
  };
  for (const auto& c : cases) {
    TimeZone zone = zone_of(c.zone);
    EXPECT_EQ(local_to_utc(zone, at(c.local)), to_unix_utc(at(c.utc))) << c.zone << c.local;
    if (std::string_view(c.local) != "20240310T023000" && std::string_view(c.local) != "20240331T023000") {
      EXPECT_EQ(utc_to_local(zone, to_unix_utc(at(c.utc))), at(c.local)) << c.local;
    }
  }
  TimeZone utc = fixed_offset_zone("UTC", 0);
  EXPECT_EQ(local_to_utc(utc, at("20240101T120000")), to_unix_utc(at("20240101T120000")));
  EXPECT_EQ(utc_to_local(utc, 1704110400), at("20240101T120000"));
}

TEST(TimeZones, TableRules) {
  auto root = parse_ics(
      "BEGIN:VCALENDAR\n"
      "BEGIN:VTIMEZONE\nTZID:A\nBEGIN:STANDARD\nDTSTART:20000101T000000\nTZOFFSETFROM:+0100\n"
      "TZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\n"
      "BEGIN:VTIMEZONE\nTZID:A\nBEGIN:STANDARD\nDTSTART:20000101T000000\nTZOFFSETFROM:+0200\n"
      "TZOFFSETTO:+0200\nEND:STANDARD\nEND:VTIMEZONE\n"
      "BEGIN:VTIMEZONE\nTZID:NoTo\nBEGIN:STANDARD\nDTSTART:20000101T000000\nTZOFFSETFROM:+0200\n"
      "END:STANDARD\nEND:VTIMEZONE\n"
      "BEGIN:VTIMEZONE\nBEGIN:STANDARD\nDTSTART:20000101T000000\nTZOFFSETFROM:+0200\n"
      "TZOFFSETTO:+0200\nEND:STANDARD\nEND:VTIMEZONE\n"
      "BEGIN:X\nBEGIN:VTIMEZONE\nTZID:Deep\nBEGIN:DAYLIGHT\nDTSTART:20000301T020000\n"
      "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=SU;BYMONTHDAY=8,9,10,11,12,13,14\n"
      "TZOFFSETFROM:+0000\nTZOFFSETTO:+0100\nEND:DAYLIGHT\nEND:VTIMEZONE\nEND:X\n"
      "END:VCALENDAR\n");
  ASSERT_TRUE(root);
  auto table = build_zone_table(*root);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table.at("A").observances[0].offset_to, 7200);  // the later one counts
  auto ts = zone_transitions(table.at("Deep").observances, 2024);
  ASSERT_EQ(ts.size(), 3u);
  EXPECT_EQ(from_unix_utc(ts[1].at), at("20240310T020000"));  // the Sunday among the 8th to the 14th
  EXPECT_EQ(from_unix_utc(ts[0].at), at("20230312T020000"));
  EXPECT_EQ(from_unix_utc(ts[2].at), at("20250309T020000"));
}

// Local times that a change skips move forward by the gap's length (the offset before the change
// applies), east and west of UTC alike; repeated times keep the first.
TEST(TimeZones, SkippedTimesMoveForwardByTheGap) {
  const std::string london =
      "BEGIN:VTIMEZONE\nTZID:London\nBEGIN:DAYLIGHT\nDTSTART:19810329T010000\n"
      "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\nTZOFFSETFROM:+0000\nTZOFFSETTO:+0100\nEND:DAYLIGHT\n"
      "BEGIN:STANDARD\nDTSTART:19961027T020000\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\n"
      "TZOFFSETFROM:+0100\nTZOFFSETTO:+0000\nEND:STANDARD\nEND:VTIMEZONE\n";
  const std::string sydney =
      "BEGIN:VTIMEZONE\nTZID:Sydney\nBEGIN:STANDARD\nDTSTART:20080406T030000\n"
      "RRULE:FREQ=YEARLY;BYMONTH=4;BYDAY=1SU\nTZOFFSETFROM:+1100\nTZOFFSETTO:+1000\nEND:STANDARD\n"
      "BEGIN:DAYLIGHT\nDTSTART:20081005T020000\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=1SU\n"
      "TZOFFSETFROM:+1000\nTZOFFSETTO:+1100\nEND:DAYLIGHT\nEND:VTIMEZONE\n";
  const std::string auckland =
      "BEGIN:VTIMEZONE\nTZID:Auckland\nBEGIN:DAYLIGHT\nDTSTART:20070930T020000\n"
      "RRULE:FREQ=YEARLY;BYMONTH=9;BYDAY=-1SU\nTZOFFSETFROM:+1200\nTZOFFSETTO:+1300\nEND:DAYLIGHT\n"
      "BEGIN:STANDARD\nDTSTART:20080406T030000\nRRULE:FREQ=YEARLY;BYMONTH=4;BYDAY=1SU\n"
      "TZOFFSETFROM:+1300\nTZOFFSETTO:+1200\nEND:STANDARD\nEND:VTIMEZONE\n";
  struct Case {
    std::string zone;
    const char* local;
    const char* utc;
  };
  const Case cases[] = {
      {london, "20240331T013000", "20240331T013000Z"},  // skipped
      {london, "20241027T013000", "20241027T003000Z"},  // twice: the first
      {kCentralEurope, "20240331T020000", "20240331T010000Z"}, {kCentralEurope, "20240331T025959", "20240331T015959Z"},
      {kCentralEurope, "20240331T030000", "20240331T010000Z"},  // the first time after the gap
      {sydney, "20241006T023000", "20241005T163000Z"},          // skipped
      {sydney, "20240407T023000", "20240406T153000Z"},          // twice: the first
      {sydney, "20240115T090000", "20240114T220000Z"},          // summer in January
      {auckland, "20240929T023000", "20240928T143000Z"},        // skipped
      {kNewYork2007, "20240310T023000", "20240310T073000Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_unix_utc(local_to_utc(zone_of(c.zone), at(c.local))), at(c.utc)) << c.local;
  }
  // Berlin from the system's zone files, skipped and repeated.
  auto berlin = system_named_zone("Europe/Berlin");
  ASSERT_TRUE(berlin);
  EXPECT_EQ(from_unix_utc(local_to_utc(*berlin, at("20240331T023000"))), at("20240331T013000"));
  EXPECT_EQ(from_unix_utc(local_to_utc(*berlin, at("20241027T023000"))), at("20241027T003000"));
}

// Onsets written as RDATE count like DTSTART ones, with or without a rule beside them.
TEST(TimeZones, ObservanceDatesWrittenAsRdate) {
  const TimeZone zone = zone_of(
      "BEGIN:VTIMEZONE\nTZID:Listed\n"
      "BEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0100\nEND:STANDARD\n"
      "BEGIN:DAYLIGHT\nDTSTART:20240331T020000\nRDATE:20250330T020000,20260329T020000\n"
      "TZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nEND:DAYLIGHT\n"
      "BEGIN:STANDARD\nDTSTART:20241027T030000\nRDATE;VALUE=DATE-TIME:20251026T030000\n"
      "RDATE:20261025T030000\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\n");
  struct Case {
    const char* local;
    const char* utc;
  };
  for (const Case& c : {Case{"20240601T120000", "20240601T100000Z"}, Case{"20250601T120000", "20250601T100000Z"},
                        Case{"20251201T120000", "20251201T110000Z"}, Case{"20260601T120000", "20260601T100000Z"},
                        Case{"20270601T120000", "20270601T110000Z"}}) {
    EXPECT_EQ(from_unix_utc(local_to_utc(zone, at(c.local))), at(c.utc)) << c.local;
    EXPECT_EQ(utc_to_local(zone, to_unix_utc(at(c.utc))), at(c.local)) << c.utc;
  }
}

TEST(TimeZones, SystemZoneFiles) {
  auto berlin = system_named_zone("Europe/Berlin");
  ASSERT_TRUE(berlin);
  EXPECT_EQ(local_to_utc(*berlin, at("20240115T090000")), to_unix_utc(at("20240115T080000")));
  EXPECT_EQ(local_to_utc(*berlin, at("20240715T090000")), to_unix_utc(at("20240715T070000")));
  EXPECT_EQ(local_to_utc(*berlin, at("20241027T023000")), to_unix_utc(at("20241027T003000")));
  for (const char* bad :
       {"../../etc/passwd", "/etc/localtime", "Europe/../Berlin", "Nowhere/Zone", "Europe\\Berlin", ""}) {
    EXPECT_FALSE(system_named_zone(bad)) << bad;
  }
}

// Zone files as distributions ship them: "fat" ones list every change up to 2037, "slim" ones list
// few and leave the rest to the rule in their footer. Both are compiled here from the same rules and
// must give the same offsets, in the years the files list and in those only the footer gives.
TEST(TimeZones, SlimAndFatZoneFilesAgree) {
  const auto dir = std::filesystem::temp_directory_path() / ("kivo-zones-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto rules = dir / "rules";
  std::ofstream(rules) << "Rule US 1987 2006 - Apr Sun>=1 2:00 1:00 D\n"
                          "Rule US 1967 2006 - Oct lastSun 2:00 0 S\n"
                          "Rule US 2007 max - Mar Sun>=8 2:00 1:00 D\n"
                          "Rule US 2007 max - Nov Sun>=1 2:00 0 S\n"
                          "Zone Test/New_York -5:00 US E%sT\n";
  for (const char* kind : {"slim", "fat"}) {
    const std::string command =
        std::string("/usr/sbin/zic -b ") + kind + " -d '" + (dir / kind).string() + "' '" + rules.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // The slim file really leaves this year to its footer, or the test shows nothing.
  ASSERT_LT(std::filesystem::file_size(dir / "slim/Test/New_York"),
            std::filesystem::file_size(dir / "fat/Test/New_York"));

  const char* old_dir = std::getenv("TZDIR");
  const std::string kept = old_dir ? old_dir : "";
  ::setenv("TZDIR", dir.c_str(), 1);
  auto slim = system_named_zone("slim/Test/New_York");
  auto fat = system_named_zone("fat/Test/New_York");
  if (old_dir)
    ::setenv("TZDIR", kept.c_str(), 1);
  else
    ::unsetenv("TZDIR");
  ASSERT_TRUE(slim);
  ASSERT_TRUE(fat);
  struct Case {
    const char* local;
    const char* utc;
  };
  const Case cases[] = {
      {"20000701T120000", "20000701T160000Z"},  // listed in both
      {"20240110T090000", "20240110T140000Z"},  // winter, from the footer in the slim file
      {"20240701T120000", "20240701T160000Z"},  // summer
      {"20240310T023000", "20240310T073000Z"},  // skipped: read in the offset before the change
      {"20241103T013000", "20241103T053000Z"},  // twice: the first
      {"20451215T090000", "20451215T140000Z"},  // past what either file lists
      {"20450701T120000", "20450701T160000Z"},
  };
  for (const TimeZone* zone : {&*slim, &*fat}) {
    for (const Case& c : cases) {
      EXPECT_EQ(from_unix_utc(local_to_utc(*zone, at(c.local))), at(c.utc)) << zone->tzid << " " << c.local;
    }
    EXPECT_EQ(utc_to_local(*zone, to_unix_utc(at("20240110T140000Z"))), at("20240110T090000")) << zone->tzid;
    EXPECT_EQ(utc_to_local(*zone, to_unix_utc(at("20450701T160000Z"))), at("20450701T120000")) << zone->tzid;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kivo::calendar

namespace kivo::calendar {
namespace {

// A zone written with one observance per year (alike yearly rules that differ in the year they start,
// some starting after that year's change), beside rules that differ in offsets, time or UNTIL: every
// instant from 1890 to 2040 reads the offset of the latest change before it, as worked out from every
// observance's own changes.
TEST(TimeZones, YearlyObservancesAlikeButForTheirStartReadAsEachAlone) {
  std::string text = "BEGIN:VTIMEZONE\nTZID:Many\n";
  for (int y = 1900; y < 2000; y += (y % 7 == 0 ? 3 : 1)) {
    // Starts on the 29th or the 25th of October: in some years after the last Sunday.
    text += "BEGIN:STANDARD\nDTSTART:" + std::to_string(y) +
            "1029T030000\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\n"
            "END:STANDARD\n";
    text += "BEGIN:DAYLIGHT\nDTSTART:" + std::to_string(y) +
            "0325T020000\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\n"
            "END:DAYLIGHT\n";
  }
  text +=
      "BEGIN:DAYLIGHT\nDTSTART:19500402T020000\nRRULE:FREQ=YEARLY;BYMONTH=4;BYDAY=1SU;UNTIL=19700101T000000Z\n"
      "TZOFFSETFROM:+0100\nTZOFFSETTO:+0300\nEND:DAYLIGHT\n"
      "BEGIN:STANDARD\nDTSTART:19600925T010000\nRRULE:FREQ=YEARLY;BYMONTH=9;BYDAY=-1SU;INTERVAL=2\n"
      "TZOFFSETFROM:+0300\nTZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\n";
  const TimeZone zone = zone_of(text);
  ASSERT_GT(zone.observances.size(), 140u);
  for (int64_t t = to_unix_utc(at("18900101T000000Z")); t < to_unix_utc(at("20400101T000000Z"));
       t += 86400 * 5 + 3607) {
    const int64_t year = from_unix_utc(t).year;
    const auto changes = zone_transitions(zone.observances, year);
    int32_t want = zone.observances.front().offset_from;
    std::optional<Transition> latest;
    for (const Transition& x : changes)
      if (x.at <= t && (!latest || *latest < x)) latest = x;
    if (latest) want = latest->offset;
    ASSERT_EQ(utc_to_local(zone, t), from_unix_utc(t + want)) << t;
  }
}

}  // namespace
}  // namespace kivo::calendar

namespace kivo::calendar {
namespace {

// A feed's zone rules draw on one budget for the whole reading: rules that change every minute
// spend it and are cut, saying so, while yearly rules of an ordinary zone stay far inside it; a
// reading past its deadline works out nothing more.
TEST(TimeZones, ZoneRulesDrawOnTheReadingsBudget) {
  const std::string minutely =
      "BEGIN:VCALENDAR\nBEGIN:VTIMEZONE\nTZID:Busy\nBEGIN:DAYLIGHT\nDTSTART:19700101T000000\nRRULE:FREQ=MINUTELY\n"
      "TZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nEND:DAYLIGHT\nBEGIN:STANDARD\nDTSTART:19700101T000030\n"
      "RRULE:FREQ=MINUTELY\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\nEND:VCALENDAR\n";
  const std::string yearly = std::string("BEGIN:VCALENDAR\n") + kCentralEurope + "END:VCALENDAR\n";
  auto read = [](const std::string& text, std::shared_ptr<ZoneWork> work) {
    auto root = parse_ics(text);
    EXPECT_TRUE(root.has_value());
    auto table = build_zone_table(*root, work);
    EXPECT_EQ(table.size(), 1u);
    return local_to_utc(table.begin()->second, at("20240601T120000"));
  };
  auto busy = std::make_shared<ZoneWork>(100'000);
  (void)read(minutely, busy);
  EXPECT_TRUE(busy->cut);
  EXPECT_LE(busy->units.load(), 0);

  auto plain = std::make_shared<ZoneWork>(100'000);
  EXPECT_EQ(read(yearly, plain), to_unix_utc(at("20240601T100000Z")));
  EXPECT_FALSE(plain->cut);
  EXPECT_GT(plain->units.load(), 50'000);

  auto late = std::make_shared<ZoneWork>(100'000, std::chrono::steady_clock::now() - std::chrono::seconds(1));
  (void)read(yearly, late);
  EXPECT_TRUE(late->cut);
  EXPECT_EQ(late->units.load(), 100'000);
}

}  // namespace
}  // namespace kivo::calendar
