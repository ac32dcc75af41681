// The meeting list at any depth, the transcript search and the history statistics at 1,000, 10,000
// and 1,000,000 meetings (eight segments each; ten dictations a meeting), each beside reading its own
// answer's rows by their keys (one statement a table: about the least a call giving that answer can
// take; a search's rows through the full-text index's entries of its word over their span), and each at the largest
// size beside the same call at the smallest, interleaved round by round, the median round of each. Goals: each within
// 2x of reading its answer's rows, and flat: at most 2x from the smallest size to the largest. The last lines give one
// line per figure (ours, the reference, the ratio and the goal); the exit status is 1 when a goal is missed. Not part
// of the test run.
//
//   kivo-store-meetings-bench [largest]     (meetings at the largest size, default 1,000,000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include "kivo/store/database.hpp"
#include "kivo/store/insights.hpp"
#include "kivo/store/meetings.hpp"

using namespace kivo::store;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class T>
T must(StoreResult<T> r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// `n` finished meetings an hour apart, eight segments each: "budget" in one segment of every meeting,
// "roadmap" in six segments of one meeting in a hundred (a page of 50 at every size), "quarterly" in about 60 meetings
// spread over all of them at every size, each meeting's number in its lines (a number typed as a prefix finds many);
// ten dictations a meeting, spread over three years at every size (a person's history grows by dictations a day, not by
// days).
struct Store {
  std::filesystem::path dir;
  Connection db;
  std::int64_t n;
  explicit Store(std::int64_t meetings)
      : dir(std::filesystem::temp_directory_path() /
            ("kivo-meetings-bench-" + std::to_string(meetings) + "-" + std::to_string(::getpid()))),
        db((std::filesystem::remove_all(dir), must(open_database(dir / "kivo.sqlite")))),
        n(meetings) {
    must(db.execute_batch("BEGIN"));
    must(db.execute(
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?1) INSERT INTO meetings (id, "
        "correlation_id, started_at, state, title) SELECT i, 'm' || i, datetime('2000-01-01', '+' || i || ' hours'), "
        "'finished', 'Meeting ' || i FROM k",
        {n}));
    must(db.execute(
        "WITH RECURSIVE j(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM j WHERE x < 7) INSERT INTO meeting_segments "
        "(meeting_id, channel, speaker, start_ms, end_ms, text, word_count) SELECT m.id, CASE WHEN x % 2 = 0 THEN "
        "'mic' "
        "ELSE 'system' END, CASE WHEN x % 2 = 0 THEN 'you' ELSE 'them' END, x * 4000, x * 4000 + 3500, 'line ' || x || "
        "' of meeting ' || m.id || CASE WHEN x = 3 THEN ' about the budget' ELSE ' about the plan' END || CASE WHEN "
        "x = 5 AND m.id % (?1 / 60) = 7 THEN ' for the quarterly review' ELSE '' END || CASE WHEN x > 1 AND m.id % "
        "100 = 37 THEN ' on the roadmap' ELSE '' END, 9 FROM meetings m CROSS JOIN j "
        "ORDER BY m.id, x",
        {n}));
    must(db.execute(
        "INSERT INTO history (created_at, text, word_count, target_app) WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL "
        "SELECT i + 1 FROM k WHERE i < ?1 * 10) SELECT datetime('2000-01-01', '+' || (i * 94608000 / (?1 * 10)) || ' "
        "seconds'), 'dictation ' || i, 2, 'app ' || (i % 7) FROM k",
        {n}));
    must(db.execute_batch("COMMIT; ANALYZE; PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  ~Store() { std::filesystem::remove_all(dir); }
};

struct Figure {
  std::string name;
  double ours_us = 0, ref_us = 0;
};

// How many calls of `f` fill about 5 ms, so that a timed batch is far above the clock's resolution.
int batch_size(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  const double once = std::max(seconds_since(t0), 1e-7);
  return static_cast<int>(std::clamp(0.005 / once, 1.0, 10000.0));
}

// `ours` and `ref` in batches, in turn over 21 rounds; the median round of each, per call.
Figure interleaved(std::string name, const std::function<void()>& ours, const std::function<void()>& ref) {
  const int ko = batch_size(ours), kr = batch_size(ref);
  std::vector<double> o, r;
  for (int i = 0; i < 21; ++i) {
    auto t0 = Clock::now();
    for (int k = 0; k < kr; ++k) ref();
    r.push_back(seconds_since(t0) * 1e6 / kr);
    t0 = Clock::now();
    for (int k = 0; k < ko; ++k) ours();
    o.push_back(seconds_since(t0) * 1e6 / ko);
  }
  return {std::move(name), median_of(o), median_of(r)};
}

std::string json_ids(const std::vector<std::int64_t>& ids) { return fmt::format("[{}]", fmt::join(ids, ",")); }

void read_ids(const Connection& db, const std::string& sql, const std::string& ids) {
  (void)must(db.query_list<std::int64_t>(sql, {ids}, [](const Statement& s) { return s.get_int(0); }));
}

// The calls measured on one store, and the reading of each one's answer rows by key.
struct Call {
  std::string name;
  std::function<void()> ours, rows;
};

std::vector<Call> calls_of(const Store& s) {
  const Connection& db = s.db;
  std::vector<Call> out;
  const auto page_rows = [&db](std::vector<std::int64_t> ids) {
    const std::string list = json_ids(ids);
    return [&db, list] {
      read_ids(db,
               "SELECT m.id, m.correlation_id, m.started_at, m.ended_at, m.duration_ms, m.title, m.state, m.audio_dir, "
               "m.audio_bytes, m.video_dir, m.video_bytes, m.review_file, m.video_segment_secs, m.video_fps, "
               "m.video_width, m.video_height, (SELECT COUNT(*) FROM meeting_segments s WHERE s.meeting_id = m.id), "
               "(SELECT COUNT(*) FROM meeting_gaps g WHERE g.meeting_id = m.id), m.attendees, m.app FROM meetings m "
               "WHERE m.id IN (SELECT value FROM json_each(?1))",
               list);
    };
  };
  for (const auto& [depth, before] : {std::pair<const char*, std::optional<std::int64_t>>{"newest", std::nullopt},
                                      {"middle", s.n / 2},
                                      {"oldest", 51}}) {
    std::vector<std::int64_t> ids;
    for (const auto& m : must(list_meetings_page(db, {before, 50}))) ids.push_back(m.id);
    out.push_back({std::string("meeting list, ") + depth + " page of 50",
                   [&db, b = before] {
                     (void)must(list_meetings_page(db, {b, 50}));
                   },
                   page_rows(ids)});
  }
  for (const char* word : {"budget", "roadmap", "quarterly", "12"}) {
    std::vector<std::int64_t> ids;
    for (const auto& h : must(search_meeting_transcripts(db, word, 50))) ids.push_back(h.segment_id);
    const std::string list = json_ids(ids);
    out.push_back(
        {std::string("transcript search '") + word + "', page of 50",
         [&db, w = std::string(word)] { (void)must(search_meeting_transcripts(db, w, 50)); },
         // A search's rows are found by their word: its full-text index entries over the
         // page's segment ids (the word and their span its keys), then the page's rows. A number is
         // typed as a prefix of many terms: its page's rows are read by their ids alone.
         [&db, list, w = std::string(word), lo = *std::ranges::min_element(ids), hi = *std::ranges::max_element(ids)] {
           if (w == "12") {
             read_ids(db,
                      "SELECT m.id, m.title, m.started_at, s.id, s.channel, s.speaker, s.start_ms, s.end_ms, s.text, "
                      "s.word_count FROM meeting_segments s JOIN meetings m ON m.id = s.meeting_id WHERE s.id IN "
                      "(SELECT value FROM json_each(?1))",
                      list);
             return;
           }
           (void)must(db.query_list<std::int64_t>(
               "SELECT m.id, m.title, m.started_at, s.id, s.channel, s.speaker, s.start_ms, s.end_ms, "
               "s.text, s.word_count FROM meeting_segments_fts f JOIN meeting_segments s ON s.id = f.rowid "
               "JOIN meetings m ON m.id = s.meeting_id WHERE meeting_segments_fts MATCH ?2 AND f.rowid "
               "BETWEEN ?3 AND ?4 AND +s.id IN (SELECT value FROM json_each(?1))",
               {list, "\"" + w + "\"", lo, hi}, [](const Statement& st) { return st.get_int(0); }));
         }});
  }
  // The privacy pane's storage figures, read from their kept row.
  out.push_back({"meeting storage figures", [&db] { (void)must(meeting_storage_totals(db)); },
                 [&db] {
                   (void)must(db.query_list<std::int64_t>(
                       "SELECT meetings, audio_bytes, video_bytes, transcript_chars, recorded_ms FROM meeting_storage",
                       {}, [](const Statement& st) { return st.get_int(0); }));
                 }});
  out.push_back({"history statistics", [&db] { (void)must(history_stats_totals(db)); },
                 [&db] {
                   // The rows the statistics are made of, with the columns they take from them: the daily
                   // rollup's (a day's text and its four sums) and the totals by program.
                   (void)must(db.query_list<std::int64_t>(
                       "SELECT dictations, day, words, timed_words, spoken_ms FROM insight_days UNION ALL SELECT "
                       "dictations, app_key, 0, 0, 0 FROM history_app_counts",
                       {}, [](const Statement& st) { return st.get_int(0); }));
                 }});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::int64_t largest = argc > 1 ? std::max<std::int64_t>(2000, std::strtoll(argv[1], nullptr, 10)) : 1000000;
  std::vector<std::unique_ptr<Store>> stores;
  std::vector<Figure> rows_figures, flat_figures;
  std::vector<std::vector<Call>> calls;
  for (const std::int64_t n : {std::int64_t{1000}, std::int64_t{10000}, largest}) {
    const auto t0 = Clock::now();
    stores.push_back(std::make_unique<Store>(n));
    std::printf("%lld meetings seeded in %.1f s\n", static_cast<long long>(n), seconds_since(t0));
    calls.push_back(calls_of(*stores.back()));
    for (const auto& c : calls.back()) {
      auto f = interleaved(c.name + " (" + std::to_string(n) + " meetings)", c.ours, c.rows);
      std::printf("%-60s ours %9.1f us   its answer's rows by key %9.1f us   ratio %.2f\n", f.name.c_str(), f.ours_us,
                  f.ref_us, f.ours_us / f.ref_us);
      if (n == largest) rows_figures.push_back(f);
    }
  }
  for (std::size_t i = 0; i < calls.front().size(); ++i) {
    auto f = interleaved(calls.front()[i].name + ", " + std::to_string(largest) + " over 1,000 meetings",
                         calls.back()[i].ours, calls.front()[i].ours);
    std::printf("%-60s ours %9.1f us   at 1,000 meetings %9.1f us   ratio %.2f\n", f.name.c_str(), f.ours_us, f.ref_us,
                f.ours_us / f.ref_us);
    flat_figures.push_back(f);
  }
  bool all = true;
  std::printf("\nfigures (ours, the reference, the ratio and the goal):\n");
  for (const auto& [list, ref] : {std::pair{&rows_figures, "its answer's rows by key"},
                                  std::pair{&flat_figures, "the same call at 1,000 meetings"}}) {
    for (const auto& f : *list) {
      const double ratio = f.ours_us / f.ref_us;
      all = all && ratio <= 2.0;
      std::printf("%s: ours %.1f us, reference (%s) %.1f us, ratio %.2f, goal at most 2.00%s\n", f.name.c_str(),
                  f.ours_us, ref, f.ref_us, ratio, ratio <= 2.0 ? "" : " (missed)");
    }
  }
  return all ? 0 : 1;
}
