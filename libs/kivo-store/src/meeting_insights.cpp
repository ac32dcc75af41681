/*
 * Computes the figures of a meetings report for a span of local calendar days: totals, time per
 * day and per app, attendees, topics, action items and the meetings themselves. The period reads
 * put one shared common table expression before their own SELECT, so they agree on which meetings
 * belong and how long each lasted. An unset start leaves the span open at its beginning, and the
 * end day is included. Nothing is written or kept between calls, so the functions can run in any
 * order.
 */
#include "kivo/store/meeting_insights.hpp"

#include <algorithm>
#include <map>

#include "kivo/core/utf8.hpp"

namespace kivo::store {

namespace {

// ?1 is the first day, or NULL for no lower bound, and ?2 the last. The day and weekday come from
// started_at turned to local time, so a meeting stored as 23:30 UTC falls on the next day in a
// zone two hours ahead; weekday 0 is Sunday. The length is duration_ms unless that is NULL or 0;
// then the latest segment end stands in, and 0 when there are no segments.
constexpr std::string_view kScoped =
    "WITH scoped AS ( SELECT m.id, m.title, m.started_at, m.attendees, m.app, m.state, date(m.started_at, "
    "'localtime') AS day, CAST(strftime('%w', m.started_at, 'localtime') AS INTEGER) AS weekday, "
    "COALESCE(NULLIF(m.duration_ms, 0), (SELECT MAX(s.end_ms) FROM meeting_segments s WHERE s.meeting_id = m.id), 0) "
    "AS length_ms FROM meetings m WHERE m.state <> 'recording' AND (?1 IS NULL OR date(m.started_at, 'localtime') >= "
    "?1) AND date(m.started_at, 'localtime') <= ?2) ";

// The prefix ends in a space and already uses ?1 and ?2, so a tail starts with its SELECT and
// numbers its own parameters from ?3.
std::string scoped(std::string_view tail) { return std::string(kScoped) + std::string(tail); }

// Keeps a limit within 1 to 200: 0 becomes 1 and 500 becomes 200.
std::int64_t clamp_limit(std::uint32_t limit) { return std::clamp<std::uint32_t>(limit, 1, 200); }

// Segments and notes are summed in subqueries of their own, since joining them to the outer rows
// would repeat a meeting, and its length, once per segment. The two-argument MAX counts a segment
// that ends before it starts as 0. An action item without an owner compares as NULL, which SUM
// skips: owners you, them and none give 3 items, 1 of them yours. The column order is the one
// meeting_period_totals reads by index.
constexpr std::string_view kTotals =
    "SELECT COUNT(*), COALESCE(SUM(length_ms), 0), "
    "(SELECT COALESCE(SUM(MAX(s.end_ms - s.start_ms, 0)), 0) FROM meeting_segments s JOIN scoped ON scoped.id = "
    "s.meeting_id WHERE s.speaker = 'you'), "
    "(SELECT COALESCE(SUM(MAX(s.end_ms - s.start_ms, 0)), 0) FROM meeting_segments s JOIN scoped ON scoped.id = "
    "s.meeting_id WHERE s.speaker = 'them'), "
    "(SELECT COALESCE(SUM(s.word_count), 0) FROM meeting_segments s JOIN scoped ON scoped.id = s.meeting_id WHERE "
    "s.speaker = 'you'), "
    "(SELECT COALESCE(SUM(s.word_count), 0) FROM meeting_segments s JOIN scoped ON scoped.id = s.meeting_id WHERE "
    "s.speaker = 'them'), "
    "(SELECT COUNT(*) FROM meeting_notes n JOIN scoped ON scoped.id = n.meeting_id, json_each(n.json, "
    "'$.action_items') a WHERE n.state = 'ready' AND json_valid(n.json)), "
    "(SELECT COALESCE(SUM(json_extract(a.value, '$.owner') = 'you'), 0) FROM meeting_notes n JOIN scoped ON "
    "scoped.id = n.meeting_id, json_each(n.json, '$.action_items') a WHERE n.state = 'ready' AND json_valid(n.json)), "
    "(SELECT COALESCE(SUM(json_array_length(n.json, '$.open_questions')), 0) FROM meeting_notes n JOIN scoped ON "
    "scoped.id = n.meeting_id WHERE n.state = 'ready' AND json_valid(n.json)), "
    "(SELECT COUNT(*) FROM meeting_notes n JOIN scoped ON scoped.id = n.meeting_id WHERE n.state = 'ready' AND "
    "json_valid(n.json)) FROM scoped";

}  // namespace

// Asks SQLite rather than the C++ clock, so today is reckoned by the same local time rule as the
// days in the scoped rows.
StoreResult<std::string> local_today(const Connection& db) { return db.query_text("SELECT date('now', 'localtime')"); }

// The span of equal length that ends the day before start. From 2024-03-08 to 2024-03-14 is 6 days
// apart, plus 1 for the included end, so 7 days: the answer is 2024-03-01 to 2024-03-07.
StoreResult<std::optional<std::pair<std::string, std::string>>> previous_period_range(const Connection& db,
                                                                                      const OptDay& start,
                                                                                      const std::string& end) {
  using Range = std::optional<std::pair<std::string, std::string>>;
  // A span with no beginning has nothing before it to compare with.
  if (!start) return Range{};
  using Cols = std::pair<std::optional<std::string>, std::optional<std::string>>;
  auto cols = KIVO_TRY(db.query_row<Cols>(
      "SELECT date(?1, '-' || CAST(julianday(?2) - julianday(?1) + 1 AS INTEGER) || ' days'), date(?1, '-1 day')",
      {*start, end}, [](const Statement& s) -> StoreResult<Cols> {
        return Cols{KIVO_TRY(s.get_opt_text(0)), KIVO_TRY(s.get_opt_text(1))};
      }));
  // SQLite's date() gives NULL, not an error, for text it cannot read as a date; that becomes an
  // empty range here.
  if (!cols.first || !cols.second) return Range{};
  return Range{std::pair{*cols.first, *cols.second}};
}

// An aggregate without GROUP BY gives one row even when no meeting matches, so an empty period
// yields zeros and not a missing row.
StoreResult<MeetingTotals> meeting_period_totals(const Connection& db, const OptDay& start, const std::string& end) {
  auto totals = KIVO_TRY(
      db.query_row<MeetingTotals>(scoped(kTotals), {start, end}, [](const Statement& s) -> StoreResult<MeetingTotals> {
        MeetingTotals t;
        t.meetings = KIVO_TRY(s.get_int(0));
        t.length_ms = KIVO_TRY(s.get_int(1));
        t.you_ms = KIVO_TRY(s.get_int(2));
        t.them_ms = KIVO_TRY(s.get_int(3));
        t.words_you = KIVO_TRY(s.get_int(4));
        t.words_them = KIVO_TRY(s.get_int(5));
        t.action_items = KIVO_TRY(s.get_int(6));
        t.action_items_you = KIVO_TRY(s.get_int(7));
        t.open_questions = KIVO_TRY(s.get_int(8));
        t.notes_ready = KIVO_TRY(s.get_int(9));
        return t;
      }));
  // Grouping gives no row for an empty period, which leaves the weekday unset. On a tie the lower
  // number wins, so Sunday (0) comes before Monday (1).
  totals.busiest_weekday = KIVO_TRY(db.query_optional<std::int64_t>(
      scoped("SELECT weekday, COUNT(*) AS c FROM scoped GROUP BY weekday ORDER BY c DESC, weekday LIMIT 1"),
      {start, end}, [](const Statement& s) { return s.get_int(0); }));
  return totals;
}

// Only days with a meeting get a row, so a chart must fill the gaps itself. A meeting that runs
// past midnight counts wholly on the day it started.
StoreResult<std::vector<DayTotal>> meeting_time_by_day(const Connection& db, const OptDay& start,
                                                       const std::string& end) {
  return db.query_list<DayTotal>(
      scoped("SELECT day, COUNT(*), COALESCE(SUM(length_ms), 0) FROM scoped GROUP BY day ORDER BY day"), {start, end},
      [](const Statement& s) -> StoreResult<DayTotal> {
        return DayTotal{KIVO_TRY(s.get_text(0)), KIVO_TRY(s.get_int(1)), KIVO_TRY(s.get_int(2))};
      });
}

// Names sit in one comma-separated text per meeting, so they are split, added up and limited here
// instead of in SQL. A meeting's full length goes to each person named, so the lengths can add up
// to more than the time spent in meetings. Names match exactly, letter case included.
StoreResult<std::vector<AttendeeTotal>> meeting_top_attendees(const Connection& db, const OptDay& start,
                                                              const std::string& end, std::uint32_t limit) {
  using Row = std::pair<std::string, std::int64_t>;
  auto rows = KIVO_TRY(db.query_list<Row>(scoped("SELECT attendees, length_ms FROM scoped WHERE attendees IS NOT NULL"),
                                          {start, end}, [](const Statement& s) -> StoreResult<Row> {
                                            return Row{KIVO_TRY(s.get_text(0)), KIVO_TRY(s.get_int(1))};
                                          }));
  std::map<std::string, AttendeeTotal> by_name;
  for (const auto& [text, length] : rows) {
    std::string_view rest = text;
    for (;;) {
      const auto comma = rest.find(',');
      // Without a comma, substr takes the whole rest. Blank pieces are dropped, so "A, , B" gives
      // A and B.
      const auto name = trim_unicode_space(rest.substr(0, comma));
      if (!name.empty()) {
        auto& t = by_name[std::string(name)];
        t.name = std::string(name);
        t.meetings += 1;
        t.length_ms += length;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  std::vector<AttendeeTotal> out;
  for (auto& [_, t] : by_name) out.push_back(std::move(t));
  // Names are unique map keys, so the last comparison settles every tie and the order is the same
  // on each run. The cut to the limit must follow the sort, or it would keep the first names by
  // alphabet.
  std::sort(out.begin(), out.end(), [](const AttendeeTotal& a, const AttendeeTotal& b) {
    if (a.length_ms != b.length_ms) return a.length_ms > b.length_ms;
    if (a.meetings != b.meetings) return a.meetings > b.meetings;
    return a.name < b.name;
  });
  if (out.size() > static_cast<std::size_t>(clamp_limit(limit))) out.resize(clamp_limit(limit));
  return out;
}

// Meetings without an app form a group of their own, hence the optional name; SQLite sorts that
// NULL first among equal times.
StoreResult<std::vector<AppTotal>> meeting_time_by_app(const Connection& db, const OptDay& start,
                                                       const std::string& end) {
  return db.query_list<AppTotal>(
      scoped("SELECT app, COUNT(*), COALESCE(SUM(length_ms), 0) AS ms FROM scoped GROUP BY app ORDER BY ms DESC, app"),
      {start, end}, [](const Statement& s) -> StoreResult<AppTotal> {
        return AppTotal{KIVO_TRY(s.get_opt_text(0)), KIVO_TRY(s.get_int(1)), KIVO_TRY(s.get_int(2))};
      });
}

// Items without a task are left out, while action_items_you in the totals counts them, so this
// list can be shorter than that number even below the limit. Sorting last on a.key, the index in
// the JSON array, keeps a meeting's items in the order of its notes.
StoreResult<std::vector<ActionItemRow>> meeting_action_items_you(const Connection& db, const OptDay& start,
                                                                 const std::string& end, std::uint32_t limit) {
  return db.query_list<ActionItemRow>(
      scoped("SELECT scoped.id, scoped.title, scoped.started_at, json_extract(a.value, '$.task'), "
             "json_extract(a.value, '$.due') FROM meeting_notes n JOIN scoped ON scoped.id = n.meeting_id, "
             "json_each(n.json, '$.action_items') a WHERE n.state = 'ready' AND json_valid(n.json) AND "
             "json_extract(a.value, '$.owner') = 'you' AND json_extract(a.value, '$.task') IS NOT NULL ORDER BY "
             "scoped.started_at DESC, scoped.id DESC, a.key LIMIT ?3"),
      {start, end, clamp_limit(limit)}, [](const Statement& s) -> StoreResult<ActionItemRow> {
        return ActionItemRow{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_opt_text(1)), KIVO_TRY(s.get_text(2)),
                             KIVO_TRY(s.get_text(3)), KIVO_TRY(s.get_opt_text(4))};
      });
}

// Spellings that differ in outer spaces or ASCII case are one topic, and MIN picks the one shown:
// "Budget" and "budget" appear as "Budget", since capitals sort first. DISTINCT counts a meeting
// once however often its notes repeat the topic.
StoreResult<std::vector<TopicCount>> meeting_top_topics(const Connection& db, const OptDay& start,
                                                        const std::string& end, std::uint32_t limit) {
  return db.query_list<TopicCount>(
      scoped("SELECT MIN(t.value) AS topic, COUNT(DISTINCT n.meeting_id) AS meetings FROM meeting_notes n JOIN scoped "
             "ON scoped.id = n.meeting_id, json_each(n.json, '$.topics') t WHERE n.state = 'ready' AND "
             "json_valid(n.json) AND t.type = 'text' GROUP BY lower(trim(t.value)) ORDER BY meetings DESC, topic "
             "LIMIT ?3"),
      {start, end, clamp_limit(limit)}, [](const Statement& s) -> StoreResult<TopicCount> {
        return TopicCount{KIVO_TRY(s.get_text(0)), KIVO_TRY(s.get_int(1))};
      });
}

// The LEFT JOIN keeps meetings that have no notes; their action items then count as 0. The words
// take in every speaker, while the two speaking times cover only 'you' and 'them'.
StoreResult<std::vector<MeetingInsightRow>> meeting_rows_in_period(const Connection& db, const OptDay& start,
                                                                   const std::string& end, std::uint32_t limit) {
  return db.query_list<MeetingInsightRow>(
      scoped("SELECT scoped.id, scoped.title, scoped.started_at, scoped.state, scoped.length_ms, (SELECT "
             "COALESCE(SUM(MAX(s.end_ms - s.start_ms, 0)), 0) FROM meeting_segments s WHERE s.meeting_id = scoped.id "
             "AND s.speaker = 'you'), (SELECT COALESCE(SUM(MAX(s.end_ms - s.start_ms, 0)), 0) FROM meeting_segments s "
             "WHERE s.meeting_id = scoped.id AND s.speaker = 'them'), (SELECT COALESCE(SUM(s.word_count), 0) FROM "
             "meeting_segments s WHERE s.meeting_id = scoped.id), CASE WHEN n.state = 'ready' AND json_valid(n.json) "
             "THEN json_array_length(n.json, '$.action_items') ELSE 0 END, n.state FROM scoped LEFT JOIN "
             "meeting_notes n ON n.meeting_id = scoped.id ORDER BY scoped.started_at DESC, scoped.id DESC LIMIT ?3"),
      {start, end, clamp_limit(limit)}, [](const Statement& s) -> StoreResult<MeetingInsightRow> {
        MeetingInsightRow r;
        r.id = KIVO_TRY(s.get_int(0));
        r.title = KIVO_TRY(s.get_opt_text(1));
        r.started_at = KIVO_TRY(s.get_text(2));
        r.state = KIVO_TRY(s.get_text(3));
        r.length_ms = KIVO_TRY(s.get_int(4));
        r.you_ms = KIVO_TRY(s.get_int(5));
        r.them_ms = KIVO_TRY(s.get_int(6));
        r.words = KIVO_TRY(s.get_int(7));
        r.action_items = KIVO_TRY(s.get_int(8));
        // A meeting without a notes row gives an empty optional here, which compares unequal and
        // reads as not ready.
        r.notes_ready = KIVO_TRY(s.get_opt_text(9)) == std::optional<std::string>("ready");
        return r;
      });
}

}  // namespace kivo::store
