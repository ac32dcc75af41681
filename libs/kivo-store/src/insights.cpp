#include "kivo/store/insights.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <optional>

#include <sqlite3.h>

#include "kivo/core/error.hpp"
#include "kivo/core/log.hpp"
#include "kivo/store/history.hpp"

namespace kivo::store {

namespace {

constexpr std::string_view kTarget = "kivo_store::insights";

// The most rollup days whose numbers the statistics carry, the latest.
constexpr std::int64_t kLatestDays = 3660;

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
      "SELECT CAST(julianday(day) AS INTEGER) AS jd FROM insight_days ORDER BY day DESC LIMIT ?1", {kLatestDays},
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
      "SELECT CAST(julianday(day) AS INTEGER) AS jd FROM insight_days ORDER BY day DESC LIMIT ?1", {kLatestDays},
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

namespace {

// The number CAST(julianday(day) AS INTEGER) gives for the text of a calendar date, YYYY-MM-DD: both
// count proleptic Gregorian days, and 1970-01-01 is julian day 2440587.5, which the cast truncates.
// None for any other text (a day past its month's end among them), which is then left to SQLite. The
// texts of such dates sort as their numbers do.
std::optional<std::int64_t> day_number(std::string_view day) {
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return std::nullopt;
  const auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (day[i] < '0' || day[i] > '9') return std::nullopt;
      v = v * 10 + (day[i] - '0');
    }
    return v;
  };
  const auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  if (!y || !m || !d) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{*y}, std::chrono::month{static_cast<unsigned>(*m)},
                                         std::chrono::day{static_cast<unsigned>(*d)}};
  if (!date.ok()) return std::nullopt;
  constexpr std::int64_t kUnixEpochDay = 2440587;
  return kUnixEpochDay + std::chrono::sys_days{date}.time_since_epoch().count();
}

// The statistics in two statements: the count with today's day number and the 30-day window's first
// day, then one pass over the rollup's rows, summed and numbered here. None when a row holds what
// SQLite itself must judge (a day text of another form, a sum past 64 bits): the reads of the parts
// then give the answer, or its error.
StoreResult<std::optional<HistoryStatsTotals>> stats_in_one_pass(const Connection& db) {
  struct Head {
    std::int64_t count, today;
    std::string window_start;
  };
  const auto head = KIVO_TRY(db.query_row<Head>(
      "SELECT (SELECT COALESCE(SUM(dictations), 0) FROM history_app_counts), CAST(julianday(date('now', "
      "'localtime')) AS INTEGER), date('now', 'localtime', ?1)",
      {days_modifier(30)}, [](const Statement& s) -> StoreResult<Head> {
        return Head{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_int(1)), KIVO_TRY(s.get_text(2))};
      }));
  HistoryStatsTotals out;
  out.count = head.count;
  out.days.today = head.today;
  UsageTotals& u = out.usage;
  auto st = KIVO_TRY(db.prepare("SELECT day, dictations, words, timed_words, spoken_ms FROM insight_days"));
  sqlite3_stmt* raw = st.raw();
  for (;;) {
    if (!KIVO_TRY(st.step())) break;
    if (sqlite3_column_type(raw, 0) != SQLITE_TEXT) return std::optional<HistoryStatsTotals>{};
    const std::string_view day(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)),
                               static_cast<std::size_t>(sqlite3_column_bytes(raw, 0)));
    const auto number = day_number(day);
    if (!number) return std::optional<HistoryStatsTotals>{};
    out.days.days.push_back(*number);
    const std::int64_t timed = sqlite3_column_int64(raw, 3), ms = sqlite3_column_int64(raw, 4);
    bool over = __builtin_add_overflow(u.dictations, sqlite3_column_int64(raw, 1), &u.dictations);
    over |= __builtin_add_overflow(u.words, sqlite3_column_int64(raw, 2), &u.words);
    over |= __builtin_add_overflow(u.timed_words, timed, &u.timed_words);
    over |= __builtin_add_overflow(u.spoken_ms, ms, &u.spoken_ms);
    if (day >= head.window_start) {
      over |= __builtin_add_overflow(u.timed_words_30d, timed, &u.timed_words_30d);
      over |= __builtin_add_overflow(u.spoken_ms_30d, ms, &u.spoken_ms_30d);
    }
    if (over) return std::optional<HistoryStatsTotals>{};
    ++u.active_days;
  }
  // The latest days first, as many as the day numbers' read gives.
  auto& days = out.days.days;
  if (std::ssize(days) > kLatestDays) {
    std::ranges::nth_element(days, days.begin() + kLatestDays, std::greater<>{});
    days.resize(kLatestDays);
  }
  std::ranges::sort(days, std::greater<>{});
  u.wpm = per_minute(u.timed_words, u.spoken_ms);
  u.wpm_trailing_30d = per_minute(u.timed_words_30d, u.spoken_ms_30d);
  return std::optional<HistoryStatsTotals>(std::move(out));
}

}  // namespace

StoreResult<HistoryStatsTotals> history_stats_totals(const Connection& db) {
  if (auto one_pass = KIVO_TRY(stats_in_one_pass(db))) return std::move(*one_pass);
  HistoryStatsTotals out;
  out.count = KIVO_TRY(count_history(db));
  out.usage = KIVO_TRY(usage_totals(db));
  out.usage.first_day.reset();
  out.days = KIVO_TRY(recent_active_day_numbers(db));
  return out;
}

}  // namespace kivo::store
