/*
 * Checks the usage statistics against real SQLite databases, writing rows to the history and to
 * its daily rollup and reading both back through the public calls. Day totals, speaking speed and
 * streaks come from the rollup, which keeps what was dictated after the entries are deleted; the
 * entry count and the totals by program follow the history as it stands now. Two tests compare a
 * fast read with a slower one of the same data, a plain grouping of the history or the three
 * separate reads, so order and errors must agree as well as sums. Day windows are relative to the
 * local date.
 */
#include "kivo/store/insights.hpp"

#include <tuple>

#include <gtest/gtest.h>

#include "kivo/store/history.hpp"

#include "test_support.hpp"

using namespace kivo::store;
using kivo::store::testing::fresh_db;
using kivo::store::testing::pages_read;

TEST(StoreInsights, RollupFollowsInsertsNotDeletes) {
  auto db = fresh_db();
  // With no rows the counts are zero, but the first day and both speeds are unset, so a caller can
  // tell no data from a speed of 0.
  auto empty = usage_totals(db).value();
  EXPECT_EQ(empty.dictations, 0);
  EXPECT_EQ(empty.active_days, 0);
  EXPECT_FALSE(empty.first_day);
  EXPECT_FALSE(empty.wpm);
  EXPECT_FALSE(empty.wpm_trailing_30d);
  EXPECT_EQ(day_streaks(db).value(), (DayStreaks{0, 0}));
  EXPECT_TRUE(list_insight_days(db, 30).value().empty());

  // A missing duration and a duration of 0 both count as untimed: the words (3 + 2 = 5) enter the
  // total but not the timed words, so there is still no speed.
  ASSERT_TRUE(insert_history_entry(db, {"one two three", "a.exe", std::nullopt, {}}));
  ASSERT_TRUE(insert_history_entry(db, {"four five", "a.exe", 0, {}}));
  auto untimed = usage_totals(db).value();
  EXPECT_EQ(untimed.dictations, 2);
  EXPECT_EQ(untimed.words, 5);
  EXPECT_EQ(untimed.timed_words, 0);
  EXPECT_FALSE(untimed.wpm);

  // Six words in 3000 ms is 6 / 0.05 minutes = 120 words a minute. Dividing all 11 words by that
  // time would give 220, so the untimed five must stay out.
  auto timed = insert_history_entry(db, {"six seven eight nine ten eleven", {}, 3000, {}}).value();
  auto t = usage_totals(db).value();
  EXPECT_EQ(t.dictations, 3);
  EXPECT_EQ(t.words, 11);
  EXPECT_EQ(t.timed_words, 6);
  EXPECT_EQ(t.spoken_ms, 3000);
  EXPECT_EQ(t.active_days, 1);
  ASSERT_TRUE(t.wpm);
  EXPECT_DOUBLE_EQ(*t.wpm, 120.0);
  EXPECT_DOUBLE_EQ(*t.wpm_trailing_30d, 120.0);
  // A window of 0 days still returns today's row.
  EXPECT_EQ(list_insight_days(db, 0).value().size(), 1u);

  // The deleted entry had no program. The rollup still says 3 dictations, while the totals by
  // program drop its group and keep only the two entries of a.exe.
  ASSERT_TRUE(remove_history_entry(db, timed.id).value().found);
  EXPECT_EQ(usage_totals(db).value().dictations, 3);
  auto apps = usage_by_app(db).value();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0], (AppUsage{"a.exe", 2, 5}));

  // Statistics totals: the count follows the history, the rollup does not.
  ASSERT_TRUE(delete_history_older_than(db, 0));
  // Empties the table whatever the call before it kept, so the count of 0 below does not depend on
  // that call's cutoff.
  ASSERT_TRUE(db.execute("DELETE FROM history"));
  auto stats = history_stats_totals(db).value();
  EXPECT_EQ(stats.count, 0);
  EXPECT_EQ(stats.usage.dictations, 3);
  // The rollup does hold a day here; these totals leave the first day unset, unlike usage_totals.
  EXPECT_FALSE(stats.usage.first_day);
  EXPECT_EQ(stats.days.days.size(), 1u);
  EXPECT_EQ(stats.days.days[0], stats.days.today);
}

// The totals by program are kept as the history changes, from a file upgraded with rows in it on:
// after every change they equal the history counted afresh, and the count reads a handful of pages
// however long the history is.
TEST(StoreInsights, ProgramTotalsFollowTheHistoryAndReadNoHistoryRow) {
  auto dir = kivo::store::testing::fresh_dir("app-counts");
  {
    const auto all = migrations();
    // Stops at the first 24 migrations, so the rows below exist before the later ones run. The
    // inner scope closes this connection before the file is opened again with the full set.
    auto old = open_database_with(dir / "kivo.sqlite", all.subspan(0, 24));
    ASSERT_TRUE(old) << old.error().message();
    ASSERT_TRUE(old->execute_batch(
        "INSERT INTO history (text, word_count, target_app) VALUES ('a b', 2, 'code.exe'), ('c', 1, NULL), ('d e f', "
        "3, ''), ('g', 1, 'code.exe')"));
  }
  auto db = open_database(dir / "kivo.sqlite").value();
  // The expected answer, grouped straight from the history. The lists are compared in order, so
  // ties matter: in the upgraded file 'code.exe' and '' both have 3 words, and 'code.exe' comes
  // first with 2 dictations to 1. NULL and '' are separate groups.
  const auto counted = [&] {
    return db
        .query_list<AppUsage>(
            "SELECT target_app, COUNT(*) AS dictations, COALESCE(SUM(word_count), 0) AS words FROM history GROUP BY "
            "target_app ORDER BY words DESC, dictations DESC, target_app IS NOT NULL, target_app",
            {},
            [](const Statement& s) -> StoreResult<AppUsage> {
              return AppUsage{KIVO_TRY(s.get_opt_text(0)), KIVO_TRY(s.get_int(1)), KIVO_TRY(s.get_int(2))};
            })
        .value();
  };
  // The changes build on each other. By the seventh the NULL group holds one row, 'd e f', and
  // deleting the lowest id of each group removes it: the group must vanish from the totals, not
  // stay with zero dictations.
  const char* changes[] = {
      "",  // the upgraded file as it is
      "INSERT INTO history (text, word_count, target_app) VALUES ('h i', 2, 'mail.exe'), ('j', 1, NULL)",
      "UPDATE history SET target_app = 'mail.exe' WHERE target_app IS NULL",
      "UPDATE history SET target_app = NULL WHERE target_app = ''",
      "UPDATE history SET word_count = word_count + 5 WHERE target_app = 'code.exe'",
      "UPDATE history SET text = text || ' more'",
      "DELETE FROM history WHERE id IN (SELECT min(id) FROM history GROUP BY target_app)",
      "DELETE FROM history",
  };
  for (const char* change : changes) {
    ASSERT_TRUE(db.execute_batch(change)) << change;
    const auto want = counted();
    EXPECT_EQ(usage_by_app(db).value(), want) << change;
    std::int64_t total = 0;
    for (const auto& a : want) total += a.dictations;
    EXPECT_EQ(count_history(db).value(), total) << change;
  }
  ASSERT_TRUE(db.execute(
      "INSERT INTO history (text, word_count, target_app) WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
      "FROM k WHERE i < 20000) SELECT 'dictation ' || i, 2, 'app ' || (i % 3) FROM k"));
  std::int64_t count = 0;
  // Counting 20000 rows by scanning them would read far more than four pages, so this fails if the
  // count goes back to the history itself.
  EXPECT_LE(pages_read(db, [&] { count = count_history(db).value(); }), 4);
  EXPECT_EQ(count, 20000);
  EXPECT_LE(pages_read(db, [&] { EXPECT_EQ(usage_by_app(db).value().size(), 3u); }), 4);
}

// The statistics read the rollup in one pass and work out its sums and day numbers themselves; over
// rollups of every shape they give what the three reads of their parts give, an error included.
TEST(StoreInsights, StatisticsInOnePassGiveWhatTheirPartsGive) {
  // In the long case 7919 shares no factor with 4000, so (i * 7919) % 4000 hits each day offset
  // once, in scattered order: 0, 3919, 3838 and so on.
  const char* const cases[] = {
      "",
      // today, the window's first day, the day before it, and far back; timed and untimed
      "INSERT INTO insight_days (day, dictations, words, timed_words, spoken_ms) VALUES (date('now', 'localtime'), "
      "3, 30, 20, 6000), (date('now', 'localtime', '-30 days'), 1, 5, 5, 1000), (date('now', 'localtime', '-31 "
      "days'), 2, 7, 7, 900), ('2003-06-15', 4, 9, 0, 0); INSERT INTO history (text, word_count) VALUES ('a b', 2), "
      "('c', 1)",
      // more days than the statistics carry, written out of their order
      "INSERT INTO insight_days (day, dictations, words, timed_words, spoken_ms) WITH RECURSIVE k(i) AS (SELECT 0 "
      "UNION ALL SELECT i + 1 FROM k WHERE i < 3999) SELECT date('now', 'localtime', '-' || ((i * 7919) % 4000) || "
      "' days'), i % 5, i, i % 3, (i % 3) * 400 FROM k",
      // leap days, century years and the ends of the calendar
      "INSERT INTO insight_days (day, dictations, words) VALUES ('2000-02-29', 1, 1), ('1900-02-28', 1, 1), "
      "('1900-03-01', 1, 1), ('2100-12-31', 1, 1), ('0000-01-01', 1, 1), ('0001-03-01', 1, 1), ('9999-12-31', 1, "
      "1), ('1970-01-01', 1, 1), ('2024-02-29', 1, 1), ('2023-12-31', 1, 1), ('2024-01-01', 1, 1)",
      // texts that are not calendar dates: SQLite's own reading decides
      "INSERT INTO insight_days (day, dictations, words) VALUES ('2000-02-30', 1, 1), ('2000-02-31', 1, 1), "
      "('2000-03-01', 1, 1)",
      "INSERT INTO insight_days (day, dictations, words) VALUES ('2001-02-29', 1, 1), ('2000-01-01 12:00', 1, 1)",
      "INSERT INTO insight_days (day, dictations, words) VALUES ('2000-1-01', 1, 1), ('2000-01-01', 1, 1)",
      "INSERT INTO insight_days (day, dictations, words) VALUES ('not a day', 1, 1)",
      "INSERT INTO insight_days (day, dictations, words) VALUES ('2000-13-01', 1, 1)",
      // sums past 64 bits
      "INSERT INTO insight_days (day, dictations, words) VALUES ('2000-01-01', 9223372036854775807, 1), "
      "('2000-01-02', 1, 1)",
      "INSERT INTO insight_days (day, dictations, timed_words, spoken_ms) VALUES (date('now', 'localtime'), 1, 1, "
      "9223372036854775807), (date('now', 'localtime', '-1 days'), 1, 1, 1)",
  };
  for (const char* rollup : cases) {
    auto db = fresh_db();
    ASSERT_TRUE(db.execute_batch(rollup)) << rollup;
    const auto got = history_stats_totals(db);
    const auto count = count_history(db);
    auto usage = usage_totals(db);
    const auto days = recent_active_day_numbers(db);
    // When a part fails, the single pass must fail with the same message. If several fail, the
    // count's error comes first, then the usage's, then the days'.
    if (!count || !usage || !days) {
      ASSERT_FALSE(got) << rollup;
      const auto& want = !count ? count.error() : !usage ? usage.error() : days.error();
      EXPECT_EQ(got.error().message(), want.message()) << rollup;
      continue;
    }
    ASSERT_TRUE(got) << rollup << ": " << got.error().message();
    // The single pass carries no first day, so it is cleared here before the field by field
    // comparison.
    usage->first_day.reset();
    EXPECT_EQ(got->count, *count) << rollup;
    EXPECT_EQ(got->days.today, days->today) << rollup;
    EXPECT_EQ(got->days.days, days->days) << rollup;
    const auto& u = got->usage;
    // The speeds are compared for exact equality, so both paths have to arrive at the same double,
    // not just a close one.
    EXPECT_EQ(
        std::tie(u.dictations, u.words, u.timed_words, u.spoken_ms, u.active_days, u.timed_words_30d, u.spoken_ms_30d,
                 u.wpm, u.wpm_trailing_30d, u.first_day),
        std::tie(usage->dictations, usage->words, usage->timed_words, usage->spoken_ms, usage->active_days,
                 usage->timed_words_30d, usage->spoken_ms_30d, usage->wpm, usage->wpm_trailing_30d, usage->first_day))
        << rollup;
  }
}

TEST(StoreInsights, EmptyDatabaseStatistics) {
  auto db = fresh_db();
  auto stats = history_stats_totals(db).value();
  EXPECT_EQ(stats.count, 0);
  EXPECT_EQ(stats.usage.words, 0);
  EXPECT_TRUE(stats.days.days.empty());
  // Today's number is filled in even without rows. Days counted from 1970 would be only in the
  // tens of thousands, so this also pins the scale.
  EXPECT_GT(stats.days.today, 2400000);
}

TEST(StoreInsights, StreaksAndDayWindow) {
  // Active on the 1st, 2nd, 3rd and 5th.
  const std::vector<std::int64_t> days{105, 103, 102, 101};
  // The day numbers run newest first. A current streak may end today or yesterday: with 105 the
  // last active day, it is 1 on days 105 and 106 and 0 on 107. The longest, 101 to 103, stays 3
  // throughout.
  EXPECT_EQ(streaks_from_days(105, days), (DayStreaks{1, 3}));
  EXPECT_EQ(streaks_from_days(106, days), (DayStreaks{1, 3}));
  EXPECT_EQ(streaks_from_days(107, days), (DayStreaks{0, 3}));
  EXPECT_EQ(streaks_from_days(100, days), (DayStreaks{1, 3}));  // the clock was set back

  auto db = fresh_db();
  ASSERT_TRUE(
      db.execute_batch("INSERT INTO insight_days (day, dictations, words) VALUES "
                       "(date('now', 'localtime'), 1, 1), (date('now', 'localtime', '-1 days'), 1, 1), "
                       "(date('now', 'localtime', '-3 days'), 1, 1), (date('now', 'localtime', '-400 days'), 1, 1);"));
  // Today and yesterday make the 2; the gap before the third day ends the run.
  EXPECT_EQ(day_streaks(db).value(), (DayStreaks{2, 2}));
  EXPECT_EQ(list_insight_days(db, 1).value().size(), 1u);
  EXPECT_EQ(list_insight_days(db, 2).value().size(), 2u);
  // The row from 400 days ago is left out although 1000 days were asked for, so the window is
  // capped below that.
  EXPECT_EQ(list_insight_days(db, 1000).value().size(), 3u);
  // Clearing returns the number of rows removed. The 4 shows the oldest row was stored all along,
  // and the second call finds nothing and succeeds with 0.
  EXPECT_EQ(clear_insight_days(db).value(), 4u);
  EXPECT_EQ(clear_insight_days(db).value(), 0u);
}
