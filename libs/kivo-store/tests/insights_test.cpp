#include "kivo/store/insights.hpp"

#include <gtest/gtest.h>

#include "kivo/store/history.hpp"

#include "test_support.hpp"

using namespace kivo::store;
using kivo::store::testing::fresh_db;
using kivo::store::testing::pages_read;

TEST(StoreInsights, RollupFollowsInsertsNotDeletes) {
  auto db = fresh_db();
  auto empty = usage_totals(db).value();
  EXPECT_EQ(empty.dictations, 0);
  EXPECT_EQ(empty.active_days, 0);
  EXPECT_FALSE(empty.first_day);
  EXPECT_FALSE(empty.wpm);
  EXPECT_FALSE(empty.wpm_trailing_30d);
  EXPECT_EQ(day_streaks(db).value(), (DayStreaks{0, 0}));
  EXPECT_TRUE(list_insight_days(db, 30).value().empty());

  ASSERT_TRUE(insert_history_entry(db, {"one two three", "a.exe", std::nullopt, {}}));
  ASSERT_TRUE(insert_history_entry(db, {"four five", "a.exe", 0, {}}));
  auto untimed = usage_totals(db).value();
  EXPECT_EQ(untimed.dictations, 2);
  EXPECT_EQ(untimed.words, 5);
  EXPECT_EQ(untimed.timed_words, 0);
  EXPECT_FALSE(untimed.wpm);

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
  EXPECT_EQ(list_insight_days(db, 0).value().size(), 1u);

  ASSERT_TRUE(remove_history_entry(db, timed.id).value().found);
  EXPECT_EQ(usage_totals(db).value().dictations, 3);
  auto apps = usage_by_app(db).value();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0], (AppUsage{"a.exe", 2, 5}));

  // Statistics totals: the count follows the history, the rollup does not.
  ASSERT_TRUE(delete_history_older_than(db, 0));
  ASSERT_TRUE(db.execute("DELETE FROM history"));
  auto stats = history_stats_totals(db).value();
  EXPECT_EQ(stats.count, 0);
  EXPECT_EQ(stats.usage.dictations, 3);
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
    auto old = open_database_with(dir / "kivo.sqlite", all.subspan(0, 24));
    ASSERT_TRUE(old) << old.error().message();
    ASSERT_TRUE(old->execute_batch(
        "INSERT INTO history (text, word_count, target_app) VALUES ('a b', 2, 'code.exe'), ('c', 1, NULL), ('d e f', "
        "3, ''), ('g', 1, 'code.exe')"));
  }
  auto db = open_database(dir / "kivo.sqlite").value();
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
  EXPECT_LE(pages_read(db, [&] { count = count_history(db).value(); }), 4);
  EXPECT_EQ(count, 20000);
  EXPECT_LE(pages_read(db, [&] { EXPECT_EQ(usage_by_app(db).value().size(), 3u); }), 4);
}

TEST(StoreInsights, EmptyDatabaseStatistics) {
  auto db = fresh_db();
  auto stats = history_stats_totals(db).value();
  EXPECT_EQ(stats.count, 0);
  EXPECT_EQ(stats.usage.words, 0);
  EXPECT_TRUE(stats.days.days.empty());
  EXPECT_GT(stats.days.today, 2400000);
}

TEST(StoreInsights, StreaksAndDayWindow) {
  // Active on the 1st, 2nd, 3rd and 5th.
  const std::vector<std::int64_t> days{105, 103, 102, 101};
  EXPECT_EQ(streaks_from_days(105, days), (DayStreaks{1, 3}));
  EXPECT_EQ(streaks_from_days(106, days), (DayStreaks{1, 3}));
  EXPECT_EQ(streaks_from_days(107, days), (DayStreaks{0, 3}));
  EXPECT_EQ(streaks_from_days(100, days), (DayStreaks{1, 3}));  // the clock was set back

  auto db = fresh_db();
  ASSERT_TRUE(
      db.execute_batch("INSERT INTO insight_days (day, dictations, words) VALUES "
                       "(date('now', 'localtime'), 1, 1), (date('now', 'localtime', '-1 days'), 1, 1), "
                       "(date('now', 'localtime', '-3 days'), 1, 1), (date('now', 'localtime', '-400 days'), 1, 1);"));
  EXPECT_EQ(day_streaks(db).value(), (DayStreaks{2, 2}));
  EXPECT_EQ(list_insight_days(db, 1).value().size(), 1u);
  EXPECT_EQ(list_insight_days(db, 2).value().size(), 2u);
  EXPECT_EQ(list_insight_days(db, 1000).value().size(), 3u);
  EXPECT_EQ(clear_insight_days(db).value(), 4u);
  EXPECT_EQ(clear_insight_days(db).value(), 0u);
}
