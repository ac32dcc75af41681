#include "kivo/calendar/rrule.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kivo::calendar {
namespace {

CalendarDateTime at(const char* text) { return *parse_date_time(text); }

std::vector<std::string> dates(const char* start, const char* rule_text, const char* low = nullptr,
                               const char* high = "20501231T235959") {
  auto rule = parse_rrule(rule_text);
  EXPECT_TRUE(rule.has_value()) << rule_text;
  if (!rule) return {};
  std::optional<CalendarDateTime> until = rule->until;
  if (until) until->utc = false;
  auto got = expand_recurrences(at(start), *rule, until, at(low ? low : start), at(high));
  std::vector<std::string> out;
  for (const auto& c : got) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02u%02u", c.year, c.month, c.day);
    out.emplace_back(buf);
  }
  return out;
}

using List = std::vector<std::string>;

// The worked examples of the iCalendar standard's RRULE section that the supported rule parts cover.
TEST(Recurrence, StandardExamples) {
  struct Case {
    const char* start;
    const char* rule;
    List expected;
    size_t take = 0;  // compare only the first `take` (0: all)
  };
  const Case cases[] = {
      {"19970902T090000",
       "FREQ=DAILY;COUNT=10",
       {"19970902", "19970903", "19970904", "19970905", "19970906", "19970907", "19970908", "19970909", "19970910",
        "19970911"}},
      {"19970902T090000",
       "FREQ=DAILY;INTERVAL=10;COUNT=5",
       {"19970902", "19970912", "19970922", "19971002", "19971012"}},
      {"19970902T090000",
       "FREQ=WEEKLY;UNTIL=19971007T000000Z;WKST=SU;BYDAY=TU,TH",
       {"19970902", "19970904", "19970909", "19970911", "19970916", "19970918", "19970923", "19970925", "19970930",
        "19971002"}},
      {"19970901T090000",
       "FREQ=WEEKLY;INTERVAL=2;UNTIL=19971224T000000Z;WKST=SU;BYDAY=MO,WE,FR",
       {"19970901", "19970903", "19970905", "19970915", "19970917", "19970919", "19970929", "19971001", "19971003",
        "19971013", "19971015", "19971017", "19971027", "19971029", "19971031", "19971110", "19971112", "19971114",
        "19971124", "19971126", "19971128", "19971208", "19971210", "19971212", "19971222"}},
      {"19970805T090000",
       "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=MO",
       {"19970805", "19970810", "19970819", "19970824"}},
      {"19970805T090000",
       "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU",
       {"19970805", "19970817", "19970819", "19970831"}},
      {"19970905T090000",
       "FREQ=MONTHLY;COUNT=10;BYDAY=1FR",
       {"19970905", "19971003", "19971107", "19971205", "19980102", "19980206", "19980306", "19980403", "19980501",
        "19980605"}},
      {"19970907T090000",
       "FREQ=MONTHLY;INTERVAL=2;COUNT=10;BYDAY=1SU,-1SU",
       {"19970907", "19970928", "19971102", "19971130", "19980104", "19980125", "19980301", "19980329", "19980503",
        "19980531"}},
      {"19970922T090000",
       "FREQ=MONTHLY;COUNT=6;BYDAY=-2MO",
       {"19970922", "19971020", "19971117", "19971222", "19980119", "19980216"}},
      {"19970902T090000",
       "FREQ=MONTHLY;COUNT=10;BYMONTHDAY=2,15",
       {"19970902", "19970915", "19971002", "19971015", "19971102", "19971115", "19971202", "19971215", "19980102",
        "19980115"}},
      {"19970930T090000",
       "FREQ=MONTHLY;COUNT=10;BYMONTHDAY=1,-1",
       {"19970930", "19971001", "19971031", "19971101", "19971130", "19971201", "19971231", "19980101", "19980131",
        "19980201"}},
      {"20070115T090000",
       "FREQ=MONTHLY;BYMONTHDAY=15,30;COUNT=5",
       {"20070115", "20070130", "20070215", "20070315", "20070330"}},
      {"19970610T090000",
       "FREQ=YEARLY;COUNT=10;BYMONTH=6,7",
       {"19970610", "19970710", "19980610", "19980710", "19990610", "19990710", "20000610", "20000710", "20010610",
        "20010710"}},
      // BYDAY and BYMONTHDAY intersect: Friday the 13th, and the Saturday after the first Sunday.
      {"19970902T090000",
       "FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13",
       {"19980213", "19980313", "19981113", "19990813", "20001013"},
       5},
      {"19970913T090000",
       "FREQ=MONTHLY;BYDAY=SA;BYMONTHDAY=7,8,9,10,11,12,13",
       {"19970913", "19971011", "19971108", "19971213", "19980110", "19980207", "19980307", "19980411", "19980509",
        "19980613"},
       10},
      // BYMONTH narrows a daily rule: every day in January for three years.
      {"19980101T090000", "FREQ=DAILY;UNTIL=20000131T140000Z;BYMONTH=1", {}, 0},
  };
  for (const auto& c : cases) {
    List got = dates(c.start, c.rule);
    if (c.take) got.resize(std::min(got.size(), c.take));
    if (c.expected.empty()) {
      ASSERT_EQ(got.size(), 93u) << c.rule;
      EXPECT_EQ(got.front(), "19980101");
      EXPECT_EQ(got[31], "19990101");
      EXPECT_EQ(got.back(), "20000131");
      continue;
    }
    EXPECT_EQ(got, c.expected) << c.rule;
  }
}

// Occurrences as "YYYYMMDDTHHMMSS" texts.
List stamps(const char* start, const char* rule_text, const char* low = nullptr, const char* high = "20501231T235959",
            size_t take = 0) {
  auto rule = parse_rrule(rule_text);
  EXPECT_TRUE(rule.has_value()) << rule_text;
  if (!rule) return {};
  std::optional<CalendarDateTime> until = rule->until;
  if (until) until->utc = false;
  auto got = expand_recurrences(at(start), *rule, until, at(low ? low : start), at(high));
  List out;
  for (const auto& c : got) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02u%02u%02u", c.year, c.month, c.day, c.hour, c.minute, c.second);
    out.emplace_back(buf);
    if (take && out.size() == take) break;
  }
  return out;
}

// The standard's worked examples for the rule parts beyond the monthly and weekly basics: BYSETPOS,
// yearly rules without BYMONTH, BYWEEKNO, BYYEARDAY, BYHOUR and BYMINUTE, and the sub-daily
// frequencies. Each case also names what the list was before: every one of these came out wrong.
TEST(Recurrence, StandardExamplesOfTheWiderRuleParts) {
  struct Case {
    const char* start;
    const char* rule;
    List expected;
  };
  const Case cases[] = {
      // BYSETPOS: the third of Tuesday, Wednesday or Thursday of the month.
      {"19970904T090000",
       "FREQ=MONTHLY;COUNT=3;BYDAY=TU,WE,TH;BYSETPOS=3",
       {"19970904T090000", "19971007T090000", "19971106T090000"}},
      // BYSETPOS: the second-to-last weekday of the month.
      {"19970929T090000",
       "FREQ=MONTHLY;COUNT=7;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-2",
       {"19970929T090000", "19971030T090000", "19971127T090000", "19971230T090000", "19980129T090000",
        "19980226T090000", "19980330T090000"}},
      // The second Tuesday and the last working day, as calendar programs write them.
      {"20240109T100000",
       "FREQ=MONTHLY;COUNT=4;BYDAY=TU;BYSETPOS=2",
       {"20240109T100000", "20240213T100000", "20240312T100000", "20240409T100000"}},
      {"20240131T170000",
       "FREQ=MONTHLY;COUNT=4;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
       {"20240131T170000", "20240229T170000", "20240329T170000", "20240430T170000"}},
      // Yearly without BYMONTH: the 20th Monday of the year; the first of every month.
      {"19970519T090000", "FREQ=YEARLY;COUNT=3;BYDAY=20MO", {"19970519T090000", "19980518T090000", "19990517T090000"}},
      {"20240101T090000",
       "FREQ=YEARLY;COUNT=4;BYMONTHDAY=1",
       {"20240101T090000", "20240201T090000", "20240301T090000", "20240401T090000"}},
      // BYWEEKNO: Monday of week 20.
      {"19970512T090000",
       "FREQ=YEARLY;COUNT=3;BYWEEKNO=20;BYDAY=MO",
       {"19970512T090000", "19980511T090000", "19990517T090000"}},
      // BYYEARDAY: every third year on days 1, 100 and 200.
      {"19970101T090000",
       "FREQ=YEARLY;INTERVAL=3;COUNT=10;BYYEARDAY=1,100,200",
       {"19970101T090000", "19970410T090000", "19970719T090000", "20000101T090000", "20000409T090000",
        "20000718T090000", "20030101T090000", "20030410T090000", "20030719T090000", "20060101T090000"}},
      // Election day: the first Tuesday after a Monday in November, every four years.
      {"19961105T090000",
       "FREQ=YEARLY;COUNT=3;INTERVAL=4;BYMONTH=11;BYDAY=TU;BYMONTHDAY=2,3,4,5,6,7,8",
       {"19961105T090000", "20001107T090000", "20041102T090000"}},
      // Every other year in January, February and March.
      {"19970310T090000",
       "FREQ=YEARLY;INTERVAL=2;COUNT=7;BYMONTH=1,2,3",
       {"19970310T090000", "19990110T090000", "19990210T090000", "19990310T090000", "20010110T090000",
        "20010210T090000", "20010310T090000"}},
      // A daily rule narrowed by BYMONTHDAY.
      {"20240101T090000",
       "FREQ=DAILY;COUNT=5;BYMONTHDAY=1,15",
       {"20240101T090000", "20240115T090000", "20240201T090000", "20240215T090000", "20240301T090000"}},
      // Sub-daily frequencies.
      {"19970902T090000",
       "FREQ=HOURLY;INTERVAL=3;UNTIL=19970902T170000Z",
       {"19970902T090000", "19970902T120000", "19970902T150000"}},
      {"19970902T090000",
       "FREQ=MINUTELY;INTERVAL=15;COUNT=6",
       {"19970902T090000", "19970902T091500", "19970902T093000", "19970902T094500", "19970902T100000",
        "19970902T101500"}},
      {"19970902T090000",
       "FREQ=MINUTELY;INTERVAL=90;COUNT=4",
       {"19970902T090000", "19970902T103000", "19970902T120000", "19970902T133000"}},
      {"19970902T090000",
       "FREQ=SECONDLY;INTERVAL=20;COUNT=3",
       {"19970902T090000", "19970902T090020", "19970902T090040"}},
      // BYHOUR and BYMINUTE: every 20 minutes from 9:00 to 16:40, written both ways.
      {"19970902T090000",
       "FREQ=DAILY;COUNT=26;BYHOUR=9,10,11,12,13,14,15,16;BYMINUTE=0,20,40",
       {"19970902T090000", "19970902T092000", "19970902T094000", "19970902T100000", "19970902T102000",
        "19970902T104000", "19970902T110000", "19970902T112000", "19970902T114000", "19970902T120000",
        "19970902T122000", "19970902T124000", "19970902T130000", "19970902T132000", "19970902T134000",
        "19970902T140000", "19970902T142000", "19970902T144000", "19970902T150000", "19970902T152000",
        "19970902T154000", "19970902T160000", "19970902T162000", "19970902T164000", "19970903T090000",
        "19970903T092000"}},
  };
  for (const auto& c : cases) EXPECT_EQ(stamps(c.start, c.rule), c.expected) << c.rule;
  // The minutely form of the last one gives the same list.
  EXPECT_EQ(stamps("19970902T090000", "FREQ=MINUTELY;INTERVAL=20;COUNT=26;BYHOUR=9,10,11,12,13,14,15,16"),
            stamps("19970902T090000", "FREQ=DAILY;COUNT=26;BYHOUR=9,10,11,12,13,14,15,16;BYMINUTE=0,20,40"));
  // A sub-daily rule far from its start begins near the window, not at its DTSTART.
  EXPECT_EQ(stamps("20000101T000000", "FREQ=MINUTELY;INTERVAL=7", "20240601T000000", "20240601T003000"),
            (List{"20240601T000000", "20240601T000700", "20240601T001400", "20240601T002100", "20240601T002800"}));
}

TEST(Recurrence, FiltersOnDailyWeeklyAndMonthlyRules) {
  // A weekday rule never fires on a weekend.
  EXPECT_EQ(dates("20240105T090000", "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=4"),
            (List{"20240105", "20240108", "20240109", "20240110"}));
  EXPECT_EQ(dates("20240105T090000", "FREQ=MONTHLY;BYMONTH=1,3;COUNT=3"), (List{"20240105", "20240305", "20250105"}));
  EXPECT_EQ(dates("20240102T090000", "FREQ=WEEKLY;BYMONTH=2;BYDAY=TU;COUNT=3"),
            (List{"20240206", "20240213", "20240220"}));
  // A long-running weekday series keeps going past many filtered weekends.
  auto late = dates("19990104T090000", "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR", "20240106T000000", "20240112T235959");
  EXPECT_EQ(late, (List{"20240108", "20240109", "20240110", "20240111", "20240112"}));
}

// The 31st, counted from either end of the month, in the monthly, yearly and daily rules: only the
// months that have one hold it.
TEST(Recurrence, TheThirtyFirstFromEitherEnd) {
  struct Case {
    const char* start;
    const char* rule;
    List expected;
  };
  const Case cases[] = {
      {"20240131T090000", "FREQ=MONTHLY;COUNT=4;BYMONTHDAY=31", {"20240131", "20240331", "20240531", "20240731"}},
      {"20240101T090000", "FREQ=MONTHLY;COUNT=4;BYMONTHDAY=-31", {"20240101", "20240301", "20240501", "20240701"}},
      {"20240101T090000", "FREQ=YEARLY;COUNT=3;BYMONTHDAY=31", {"20240131", "20240331", "20240531"}},
      {"20240101T090000", "FREQ=YEARLY;COUNT=3;BYMONTH=2,4,12;BYMONTHDAY=31", {"20241231", "20251231", "20261231"}},
      {"20240201T090000", "FREQ=DAILY;COUNT=3;BYMONTHDAY=31", {"20240331", "20240531", "20240731"}},
  };
  for (const auto& c : cases) EXPECT_EQ(dates(c.start, c.rule), c.expected) << c.rule;
}

TEST(Recurrence, CountsLimitsAndReading) {
  // Month ends and leap days are skipped, not moved.
  EXPECT_EQ(dates("20240131T090000", "FREQ=MONTHLY", nullptr, "20241231T235959"),
            (List{"20240131", "20240331", "20240531", "20240731", "20240831", "20241031", "20241231"}));
  EXPECT_EQ(dates("20240229T090000", "FREQ=YEARLY", nullptr, "20330101T000000"),
            (List{"20240229", "20280229", "20320229"}));
  EXPECT_TRUE(dates("20240101T090000", "FREQ=YEARLY;BYMONTH=13").empty());
  EXPECT_TRUE(dates("20240101T090000", "FREQ=DAILY;COUNT=0").empty());
  // COUNT counts from the first occurrence, not from the window.
  EXPECT_EQ(dates("20240101T090000", "FREQ=DAILY;COUNT=10", "20240106T000000"),
            (List{"20240106", "20240107", "20240108", "20240109", "20240110"}));
  // A start 25 years back; a window of 5,000 days is capped at 4000.
  EXPECT_EQ(dates("19990101T090000", "FREQ=DAILY", "20240101T000000", "20240102T235959"),
            (List{"20240101", "20240102"}));
  EXPECT_EQ(dates("20000101T090000", "FREQ=DAILY", nullptr, "20131231T000000").size(), 4000u);
  // A budget ends the work of one series and says why.
  auto rule = parse_rrule("FREQ=DAILY");
  ExpansionBudget budget;
  budget.units = 19;  // a daily period costs one unit for its day and one for its occurrence
  EXPECT_EQ(expand_recurrences(at("20240101T090000"), *rule, std::nullopt, at("20240101T000000"), at("20250101T000000"),
                               &budget)
                .size(),
            10u);
  EXPECT_EQ(budget.cut, ExpansionBudget::Cut::work);
  ExpansionBudget roomy;
  EXPECT_EQ(expand_recurrences(at("20240101T090000"), *rule, std::nullopt, at("20240101T000000"), at("20240110T000000"),
                               &roomy)
                .size(),
            9u);
  EXPECT_EQ(roomy.cut, ExpansionBudget::Cut::none);
  ExpansionBudget late;
  late.deadline = std::chrono::steady_clock::now();
  EXPECT_TRUE(expand_recurrences(at("20240101T090000"), *rule, std::nullopt, at("20240101T000000"),
                                 at("20250101T000000"), &late)
                  .empty());
  EXPECT_EQ(late.cut, ExpansionBudget::Cut::time);
  ExpansionBudget many;
  EXPECT_EQ(expand_recurrences(at("20240101T090000"), *parse_rrule("FREQ=SECONDLY"), std::nullopt,
                               at("20240101T000000"), at("20250101T000000"), &many)
                .size(),
            kMaxOccurrences);
  EXPECT_EQ(many.cut, ExpansionBudget::Cut::occurrences);

  auto lower = parse_rrule("freq=weekly;byday=mo,we;;X-NAME=1;BYSETPOS=2;junk");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->frequency, Frequency::weekly);
  ASSERT_EQ(lower->by_day.size(), 2u);
  EXPECT_EQ(lower->by_day[1].weekday, Weekday::wednesday);
  auto ordinal = parse_rrule("FREQ=MONTHLY;BYDAY=+2TU,-1FR;BYMONTHDAY=-3;COUNT=+4");
  ASSERT_TRUE(ordinal);
  EXPECT_EQ(ordinal->by_day[0].ordinal, 2);
  EXPECT_EQ(ordinal->by_day[1].ordinal, -1);
  EXPECT_EQ(ordinal->by_month_day, std::vector<int32_t>{-3});
  EXPECT_EQ(ordinal->count, 4u);
  EXPECT_TRUE(parse_rrule("FREQ=DAILY;"));
  auto lower_z = parse_rrule("FREQ=DAILY;UNTIL=20240101T000000z");
  ASSERT_TRUE(lower_z);
  EXPECT_FALSE(lower_z->until->utc);
  for (const char* bad :
       {"INTERVAL=2", "FREQ=DAILY;INTERVAL=0", "FREQ=FORTNIGHTLY", "FREQ=DAILY;COUNT=-1",
        "FREQ=DAILY;UNTIL=20240101t000000", "FREQ=DAILY;BYHOUR=24", "FREQ=HOURLY;BYMINUTE=60",
        "FREQ=MINUTELY;BYSECOND=61", "FREQ=YEARLY;BYWEEKNO=0", "FREQ=YEARLY;BYWEEKNO=54", "FREQ=YEARLY;BYYEARDAY=367",
        "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=0", "FREQ=MONTHLY;BYSETPOS=1,x", "FREQ=DAILY;BYDAY=XX", "FREQ=DAILY;BYDAY=M",
        "FREQ=DAILY;BYDAY=MO,", "FREQ=DAILY;WKST=", "FREQ=DAILY;BYMONTH=-1", "FREQ=DAILY;INTERVAL=99999999999"}) {
    EXPECT_FALSE(parse_rrule(bad)) << bad;
  }
}

}  // namespace
}  // namespace kivo::calendar
