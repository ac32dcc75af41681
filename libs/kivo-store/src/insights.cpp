#include "kivo/store/insights.hpp"

#include <algorithm>

#include "kivo/core/error.hpp"
#include "kivo/core/log.hpp"
#include "kivo/store/history.hpp"

namespace kivo::store {

namespace {

constexpr std::string_view kTarget = "kivo_store::insights";

std::optional<double> per_minute(std::int64_t words, std::int64_t ms) {
  if (ms <= 0) return std::nullopt;
  return static_cast<double>(words) * 60000.0 / static_cast<double>(ms);
}

}  // namespace

StoreResult<std::vector<InsightDay>> list_insight_days(const Connection& db, std::uint32_t days) {
  const std::uint32_t n = days == 0 ? 0 : std::min<std::uint32_t>(days, 371) - 1;
  return db.query_list<InsightDay>(
      "SELECT day, dictations, words FROM insight_days WHERE day >= date('now', 'localtime', ?1) ORDER BY day DESC",
      {days_modifier(n)}, [](const Statement& s) -> StoreResult<InsightDay> {
        InsightDay d;
        d.day = KIVO_TRY(s.get_text(0));
        d.dictations = KIVO_TRY(s.get_int(1));
        d.words = KIVO_TRY(s.get_int(2));
        return d;
      });
}

StoreResult<UsageTotals> usage_totals(const Connection& db) {
  auto t = KIVO_TRY(db.query_row<UsageTotals>(
      "SELECT COALESCE(SUM(dictations), 0), COALESCE(SUM(words), 0), COALESCE(SUM(timed_words), 0), "
      "COALESCE(SUM(spoken_ms), 0), COUNT(*), MIN(day) FROM insight_days",
      {}, [](const Statement& s) -> StoreResult<UsageTotals> {
        UsageTotals u;
        u.dictations = KIVO_TRY(s.get_int(0));
        u.words = KIVO_TRY(s.get_int(1));
        u.timed_words = KIVO_TRY(s.get_int(2));
        u.spoken_ms = KIVO_TRY(s.get_int(3));
        u.active_days = KIVO_TRY(s.get_int(4));
        u.first_day = KIVO_TRY(s.get_opt_text(5));
        return u;
      }));
  struct Recent {
    std::int64_t words, ms;
  };
  auto recent = KIVO_TRY(db.query_row<Recent>(
      "SELECT COALESCE(SUM(timed_words), 0), COALESCE(SUM(spoken_ms), 0) FROM insight_days WHERE day >= "
      "date('now', 'localtime', ?1)",
      {days_modifier(30)}, [](const Statement& s) -> StoreResult<Recent> {
        return Recent{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_int(1))};
      }));
  t.timed_words_30d = recent.words;
  t.spoken_ms_30d = recent.ms;
  t.wpm = per_minute(t.timed_words, t.spoken_ms);
  t.wpm_trailing_30d = per_minute(recent.words, recent.ms);
  return t;
}

// The days newest first, in their key's order: a day is a date's text, whose order is its day
// number's, so the rows come from the key without a sort of every day.
StoreResult<RecentActiveDays> recent_active_day_numbers(const Connection& db) {
  RecentActiveDays out;
  out.today = KIVO_TRY(db.query_int("SELECT CAST(julianday(date('now', 'localtime')) AS INTEGER)"));
  out.days = KIVO_TRY(db.query_list<std::int64_t>(
      "SELECT CAST(julianday(day) AS INTEGER) AS jd FROM insight_days ORDER BY day DESC LIMIT ?1", {3660},
      [](const Statement& s) { return s.get_int(0); }));
  return out;
}

DayStreaks streaks_from_days(std::int64_t today, std::vector<std::int64_t> days) {
  if (days.empty()) return {};
  std::reverse(days.begin(), days.end());  // ascending
  std::int64_t longest = 1, run = 1;
  for (std::size_t i = 1; i < days.size(); ++i) {
    run = (days[i] == days[i - 1] + 1) ? run + 1 : 1;
    longest = std::max(longest, run);
  }
  DayStreaks s;
  s.longest = longest;
  s.current = days.back() >= today - 1 ? run : 0;
  return s;
}

StoreResult<DayStreaks> day_streaks(const Connection& db) {
  auto days = KIVO_TRY(db.query_list<std::int64_t>(
      "SELECT CAST(julianday(day) AS INTEGER) AS jd FROM insight_days ORDER BY day DESC LIMIT ?1", {3660},
      [](const Statement& s) { return s.get_int(0); }));
  if (days.empty()) return DayStreaks{};
  const auto today = KIVO_TRY(db.query_int("SELECT CAST(julianday(date('now', 'localtime')) AS INTEGER)"));
  return streaks_from_days(today, std::move(days));
}

StoreResult<std::uint64_t> clear_insight_days(const Connection& db) {
  const auto removed = KIVO_TRY(db.execute("DELETE FROM insight_days"));
  if (removed > 0) log::info("the daily usage rollup was emptied", {{"removed", removed}}, kTarget);
  return static_cast<std::uint64_t>(removed);
}

StoreResult<std::vector<AppUsage>> usage_by_app(const Connection& db) {
  return db.query_list<AppUsage>(
      "SELECT target_app, dictations, words FROM history_app_counts WHERE dictations > 0 ORDER BY words DESC, "
      "dictations DESC, target_app IS NOT NULL, target_app",
      {}, [](const Statement& s) -> StoreResult<AppUsage> {
        AppUsage a;
        a.target_app = KIVO_TRY(s.get_opt_text(0));
        a.dictations = KIVO_TRY(s.get_int(1));
        a.words = KIVO_TRY(s.get_int(2));
        return a;
      });
}

StoreResult<HistoryStatsTotals> history_stats_totals(const Connection& db) {
  HistoryStatsTotals out;
  out.count = KIVO_TRY(count_history(db));
  out.usage = KIVO_TRY(usage_totals(db));
  out.usage.first_day.reset();
  out.days = KIVO_TRY(recent_active_day_numbers(db));
  return out;
}

}  // namespace kivo::store
