#pragma once
// The daily usage rollup `insight_days` (filled only by the insert trigger on history) and its
// reads: recent days, all-time totals and speeds, day streaks, the reset, per-application usage of
// the stored history; and the history statistics totals. Each takes the locked connection.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store {

struct InsightDay {
  std::string day;  // local date yyyy-mm-dd
  std::int64_t dictations = 0;
  std::int64_t words = 0;
  friend bool operator==(const InsightDay&, const InsightDay&) = default;
};

struct UsageTotals {
  // Lifetime sums of the rollup.
  std::int64_t dictations = 0;
  std::int64_t words = 0;
  std::int64_t timed_words = 0;
  std::int64_t spoken_ms = 0;
  std::int64_t active_days = 0;          // rows of the rollup
  std::optional<std::string> first_day;  // the earliest day; absent when empty
  // The local days from 30 days before today through today.
  std::int64_t timed_words_30d = 0;
  std::int64_t spoken_ms_30d = 0;
  // Words per minute of the timed dictations; absent when no time was measured.
  std::optional<double> wpm;
  std::optional<double> wpm_trailing_30d;
};

struct DayStreaks {
  std::int64_t current = 0;
  std::int64_t longest = 0;
  friend bool operator==(const DayStreaks&, const DayStreaks&) = default;
};

struct AppUsage {
  std::optional<std::string> target_app;
  std::int64_t dictations = 0;
  std::int64_t words = 0;
  friend bool operator==(const AppUsage&, const AppUsage&) = default;
};

struct RecentActiveDays {
  std::int64_t today = 0;          // today's local julian day number
  std::vector<std::int64_t> days;  // julian day numbers of the latest rollup days, newest first (<= 3660)
};

// Rows of the last `days` local days including today (0 and 1: today; at most 371), newest first.
StoreResult<std::vector<InsightDay>> list_insight_days(const Connection& db, std::uint32_t days);
StoreResult<UsageTotals> usage_totals(const Connection& db);
StoreResult<RecentActiveDays> recent_active_day_numbers(const Connection& db);
StoreResult<DayStreaks> day_streaks(const Connection& db);
// The streaks over given day numbers (the pure half of day_streaks).
DayStreaks streaks_from_days(std::int64_t today, std::vector<std::int64_t> days_newest_first);
// "DELETE FROM insight_days"; the number of rows removed.
StoreResult<std::uint64_t> clear_insight_days(const Connection& db);
StoreResult<std::vector<AppUsage>> usage_by_app(const Connection& db);

// What the dictation statistics screen reads in one answer.
struct HistoryStatsTotals {
  UsageTotals usage;  // first_day is not kept
  std::int64_t count = 0;
  RecentActiveDays days;
};

StoreResult<HistoryStatsTotals> history_stats_totals(const Connection& db);

}  // namespace kivo::store
