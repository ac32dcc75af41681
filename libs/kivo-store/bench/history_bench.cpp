// History figures at 100,000 rows: insert time, then a newest-first page, a word search and the
// statistics read. Prints one line per figure; the paging and word-search figures run one call at a
// time beside their reference statement and are judged on every round, and the exit status is 1 when
// one misses its goal. Not part of the test run.
//
//   kivo-store-bench [rows]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "kivo/store/database.hpp"
#include "kivo/store/history.hpp"
#include "kivo/store/insights.hpp"

using namespace kivo::store;
using Clock = std::chrono::steady_clock;

namespace {

// A vocabulary of 5,000 made-up words with a skewed (roughly Zipf) frequency, and a few real
// words, some with accents; searches then select a realistic share of the rows.
std::string vocab_word(std::uint64_t rank) {
  static const char* kReal[] = {"meeting", "budget", "review",   "tomorrow", "caf\u00e9", "r\u00e9sum\u00e9",
                                "deploy",  "server", "customer", "invoice",  "prototype", "release"};
  if (rank < 12) return kReal[rank];
  std::string w = "w";
  for (std::uint64_t x = rank; x; x /= 26) w += static_cast<char>('a' + x % 26);
  return w;
}

std::string sentence(std::uint64_t i) {
  std::string s;
  std::uint64_t x = i * 2654435761u + 12345;
  const int n = 8 + static_cast<int>(x % 17);
  for (int w = 0; w < n; ++w) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    // Skewed pick: the square of a uniform number favours low ranks.
    const double u = static_cast<double>((x >> 11) & ((1ULL << 53) - 1)) / static_cast<double>(1ULL << 53);
    const auto rank = static_cast<std::uint64_t>(u * u * u * 5000.0);
    if (w) s += ' ';
    s += vocab_word(rank);
  }
  return s;
}

void report(const char* name, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  const double median = us[us.size() / 2];
  const double p95 = us[std::min(us.size() - 1, us.size() * 95 / 100)];
  std::printf("%-40s median %10.1f us   p95 %10.1f us   (%zu runs)\n", name, median, p95, us.size());
}

double median_of(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return us[us.size() / 2];
}

std::vector<double> time_runs(int runs, const std::function<void()>& f);

// Our call and the reference, one call of each in turn for `rounds` rounds, with the median of each,
// their ratio and the goal, judged on every round: met when no round of ours took `goal_us` or more.
bool compare(const char* name, int rounds, const std::function<void()>& ours, const std::function<void()>& reference,
             const char* reference_name, double goal_us) {
  std::vector<double> o, r;
  for (int i = 0; i < rounds; ++i) {
    r.push_back(time_runs(1, reference).front());
    o.push_back(time_runs(1, ours).front());
  }
  const double worst = *std::max_element(o.begin(), o.end());
  const double om = median_of(o), rm = median_of(r);
  const bool met = worst < goal_us;
  std::printf(
      "%-40s median %10.1f us (worst round %.1f us)   %s %8.1f us   ratio %5.2fx   goal < %.0f us in every "
      "round: %s\n",
      name, om, worst, reference_name, rm, rm > 0 ? om / rm : 0.0, goal_us, met ? "met" : "NOT met");
  return met;
}

std::vector<double> time_runs(int runs, const std::function<void()>& f) {
  std::vector<double> out;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  auto dir = std::filesystem::temp_directory_path() / ("kivo-store-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto opened = open_database(dir / "kivo.sqlite");
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().message().c_str());
    return 1;
  }
  StoreHandle store(std::move(*opened));

  // Inserts as the dictation finish makes them: one store call (and one commit) per row.
  auto t0 = Clock::now();
  for (std::uint64_t i = 0; i < rows; ++i) {
    auto db = store.lock();
    auto r = insert_history_entry(*db, {sentence(i), "code.exe", 1000 + i % 5000, "d1-" + std::to_string(i)});
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().message().c_str());
      return 1;
    }
  }
  const double insert_s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("%-40s %10.2f s   (%.1f us per row, %llu rows)\n", "insert, one commit per row", insert_s,
              insert_s * 1e6 / static_cast<double>(rows), static_cast<unsigned long long>(rows));

  std::size_t sink = 0;
  report("newest-first page of 50", time_runs(200, [&] {
           auto db = store.lock();
           sink += list_history_page(*db, {std::nullopt, 50}).value().entries.size();
         }));
  // The references are the bare statements a page needs, run on the same connection: a row-id range
  // on the primary key, and the full-text index read in row-id order; plus, for scale, the one-statement
  // form with a nullable cursor that paging used before.
  const auto count_rows = [&](std::string_view sql, std::initializer_list<Param> params) {
    auto db = store.lock();
    auto st = db->prepare(sql).value();
    (void)st.bind_all(std::span<const Param>(params.begin(), params.size()));
    std::size_t n = 0;
    while (st.step().value()) {
      n += static_cast<std::size_t>(st.get_int(0).value()) + st.get_text(2).value().size();
    }
    sink += n;
  };
  constexpr const char* kCols =
      "history.id, history.created_at, history.text, history.target_app, history.word_count, history.duration_ms, "
      "history.correlation_id, history.audio_file";
  const std::string range_sql =
      std::string("SELECT ") + kCols + " FROM history WHERE id < ?1 ORDER BY id DESC LIMIT ?2";
  bool all = true;  // every goal met
  const std::string nullable_sql =
      std::string("SELECT ") + kCols + " FROM history WHERE (?1 IS NULL OR id < ?1) ORDER BY id DESC LIMIT ?2";
  for (const std::uint64_t depth : {rows / 2, rows - 100}) {
    const auto before = static_cast<std::int64_t>(rows - depth);
    const std::string name = "page of 50, " + std::to_string(depth) + " rows deep";
    all = compare(
              name.c_str(), 50,
              [&] {
                auto db = store.lock();
                sink += list_history_page(*db, {before, 50}).value().entries.size();
              },
              [&] {
                count_rows(range_sql, {before, 51});
              },
              "row-id range", 200) &&
          all;
    report("  same page, nullable-cursor statement", time_runs(20, [&] { count_rows(nullable_sql, {before, 51}); }));
  }
  const std::string fts_sql = std::string("SELECT ") + kCols +
                              " FROM history_fts CROSS JOIN history ON history.id = history_fts.rowid WHERE "
                              "history_fts MATCH ?1 ORDER BY history_fts.rowid DESC LIMIT ?2";
  const std::string sorted_sql = std::string("SELECT ") + kCols +
                                 " FROM history JOIN history_fts ON history_fts.rowid = history.id WHERE history_fts "
                                 "MATCH ?1 AND (?2 IS NULL OR history.id < ?2) ORDER BY history.id DESC LIMIT ?3";
  const std::string budget_match = fts_match_query("budget review").value();
  all = compare(
            "word search 'budget review', page of 50", 50,
            [&] {
              auto db = store.lock();
              sink += search_history_page(*db, "budget review", {std::nullopt, 50}).value().entries.size();
            },
            [&] {
              count_rows(fts_sql, {budget_match, 51});
            },
            "full-text row-id order", 3000) &&
        all;
  report("  same page, sorting every match", time_runs(20, [&] {
           count_rows(sorted_sql, {budget_match, nullptr, 51});
         }));
  const std::string rare = vocab_word(900);
  report("word search, a rarer word, page of 50", time_runs(50, [&] {
           auto db = store.lock();
           sink += search_history_page(*db, rare, {std::nullopt, 50}).value().entries.size();
         }));
  {
    auto db = store.lock();
    std::printf("%-40s %10lld of %llu rows\n", "  rows matching the rarer word",
                static_cast<long long>(count_history_matches(*db, rare).value()),
                static_cast<unsigned long long>(rows));
    std::printf("%-40s %10lld of %llu rows\n", "  rows matching 'budget review'",
                static_cast<long long>(count_history_matches(*db, "budget review").value()),
                static_cast<unsigned long long>(rows));
  }
  report("word search match count 'budget review'", time_runs(50, [&] {
           auto db = store.lock();
           sink += static_cast<std::size_t>(count_history_matches(*db, "budget review").value());
         }));
  report("ranked search 'invoice OR prototype'", time_runs(50, [&] {
           auto db = store.lock();
           sink += search_history_ranked(*db, "\"invoice\" OR \"prototype\"", 50).value().size();
         }));
  report("history statistics read", time_runs(200, [&] {
           auto db = store.lock();
           sink += static_cast<std::size_t>(history_stats_totals(*db).value().count);
         }));
  {
    auto db = store.lock();
    std::printf("%-40s %10.1f MiB\n", "database size",
                static_cast<double>(database_size_bytes(*db).value()) / 1048576.0);
  }
  std::printf("(checksum %zu)\n", sink);
  std::printf("%s\n", all ? "every goal met" : "a goal was missed");
  std::filesystem::remove_all(dir);
  return all ? 0 : 1;
}
