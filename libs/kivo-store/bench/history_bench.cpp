// History figures at 100,000 rows: insert time, then a newest-first page, a word search and the
// statistics read. Prints one line per figure; the paging and word-search figures run one call at a
// time beside their reference statement and are judged on every round, and the exit status is 1 when
// one misses its goal. Not part of the test run.
//
// With "search", the word search as a search box asks for it, its last word a prefix of one to five
// characters, at 1,000, 10,000, 100,000 rows and the largest size (default 1,000,000): each call beside
// reading its page through the index over the page's rows alone (the same MATCH text bounded to the
// page's row ids, and the rows by their keys), and each call at the largest size beside the same call
// at 1,000 rows, interleaved round by round. Goals: within 2x of its page's reading, and flat (at most
// 2x from 1,000 rows to the largest), judged on the median of 21 rounds; exit status 1 when one is missed.
//
//   kivo-store-bench [rows]
//   kivo-store-bench search [largest]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// The searches of the ladder, as they are typed: prefixes of one to five characters of a common word
// after another word, of a rarer word alone, and the word whole.
constexpr const char* kTyped[] = {"budget r", "budget rev", "budget revi", "budget revie", "budget review", "w", "wb"};

struct Store {
  std::filesystem::path dir;
  std::optional<StoreHandle> store;
};

// `rows` dictations as the dictation finish writes them (one insert a row), a thousand a commit so
// that the seeding of a million takes seconds, not minutes.
std::unique_ptr<Store> seeded(std::uint64_t rows) {
  auto out = std::make_unique<Store>();
  out->dir = std::filesystem::temp_directory_path() /
             ("kivo-store-bench-" + std::to_string(rows) + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(out->dir);
  auto opened = open_database(out->dir / "kivo.sqlite");
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().message().c_str());
    std::exit(1);
  }
  out->store.emplace(std::move(*opened));
  auto db = out->store->lock();
  for (std::uint64_t i = 0; i < rows; i += 1000) {
    (void)db->execute_batch("BEGIN");
    for (std::uint64_t k = i; k < std::min(rows, i + 1000); ++k)
      if (!insert_history_entry(*db, {sentence(k), "code.exe", 1000 + k % 5000, "d1-" + std::to_string(k)}))
        std::exit(1);
    (void)db->execute_batch("COMMIT");
  }
  return out;
}

struct Median {
  double ours = 0, ref = 0;
};

// `ours` and `ref`, one call of each in turn over 21 rounds (after one call of each unmeasured); the
// median of each.
Median interleaved(const std::function<void()>& ours, const std::function<void()>& ref) {
  ours();
  ref();
  std::vector<double> o, r;
  for (int i = 0; i < 21; ++i) {
    r.push_back(time_runs(1, ref).front());
    o.push_back(time_runs(1, ours).front());
  }
  return {median_of(o), median_of(r)};
}

// The MATCH text the reference reads a page with: the search box's words, its last word's prefix
// as the index's own entries for it where it keeps them (up to three characters), else as the terms
// beginning with it, listed from the index's vocabulary before the timing.
std::string reference_match(const Store& st, const std::string& q) {
  std::string match = fts_match_query(q).value();
  const auto open = match.rfind('"', match.size() - 3);
  const std::string prefix = match.substr(open + 1, match.size() - 3 - open);
  if (prefix.size() <= 3) return match;
  auto db = st.store->lock();
  (void)db->execute("CREATE VIRTUAL TABLE IF NOT EXISTS temp.bench_terms USING fts5vocab(main, history_fts, row)");
  std::string past = prefix;
  past.back() = static_cast<char>(past.back() + 1);
  const auto terms = db->query_list<std::string>("SELECT term FROM temp.bench_terms WHERE term >= ?1 AND term < ?2",
                                                 {prefix, past}, [](const Statement& s) { return s.get_text(0); })
                         .value();
  std::string out = match.substr(0, open) + "AND (";
  for (std::size_t i = 0; i < terms.size(); ++i) out += (i ? " OR \"" : "\"") + terms[i] + "\"";
  return out + ")";
}

int search_ladder(std::uint64_t largest) {
  std::vector<std::unique_ptr<Store>> stores;
  std::size_t sink = 0;
  bool all = true;
  const auto judged = [&](const std::string& name, const Median& m, const char* reference) {
    const double ratio = m.ours / m.ref;
    const bool met = ratio <= 2.0;
    all = all && met;
    std::printf("%-58s ours %9.1f us   %s %9.1f us   ratio %5.2f   goal at most 2.00: %s\n", name.c_str(), m.ours,
                reference, m.ref, ratio, met ? "met" : "NOT met");
  };
  const auto search_of = [&](const Store& st, std::string q) {
    return [&st, q, &sink] {
      auto db = st.store->lock();
      sink += search_history_page(*db, q, {std::nullopt, 50}).value().entries.size();
    };
  };
  for (const std::uint64_t n : {std::uint64_t{1000}, std::uint64_t{10000}, std::uint64_t{100000}, largest}) {
    const auto t0 = Clock::now();
    stores.push_back(seeded(n));
    std::printf("%llu rows seeded in %.1f s\n", static_cast<unsigned long long>(n),
                std::chrono::duration<double>(Clock::now() - t0).count());
    const Store& st = *stores.back();
    for (const char* q : kTyped) {
      std::vector<std::int64_t> ids;
      {
        auto db = st.store->lock();
        const auto found = search_history_page(*db, q, {std::nullopt, 50}).value();
        for (const auto& e : found.entries) ids.push_back(e.id);
      }
      if (ids.empty()) {
        std::printf("'%s' finds nothing at %llu rows\n", q, static_cast<unsigned long long>(n));
        all = false;
        continue;
      }
      const std::string match = reference_match(st, q);
      const auto [lo, hi] = std::ranges::minmax(ids);
      const auto page = [&st, &sink, match, lo, hi] {
        auto db = st.store->lock();
        sink += db->query_list<std::int64_t>(
                      "SELECT history.id, history.created_at, history.text, history.target_app, history.word_count, "
                      "history.duration_ms, history.correlation_id, history.audio_file FROM history_fts CROSS JOIN "
                      "history ON history.id = history_fts.rowid WHERE history_fts MATCH ?1 AND history_fts.rowid "
                      "BETWEEN ?2 AND ?3 ORDER BY history_fts.rowid DESC",
                      {match, lo, hi}, [](const Statement& s) { return s.get_int(0); })
                    .value()
                    .size();
      };
      judged("word search '" + std::string(q) + "', page of 50 (" + std::to_string(n) + " rows)",
             interleaved(search_of(st, q), page), "its page through the index over its rows");
    }
  }
  for (const char* q : kTyped)
    judged("word search '" + std::string(q) + "', " + std::to_string(largest) + " over 1,000 rows",
           interleaved(search_of(*stores.back(), q), search_of(*stores.front(), q)), "at 1,000 rows");
  for (const auto& st : stores) {
    st->store.reset();
    std::filesystem::remove_all(st->dir);
  }
  std::printf("(checksum %zu)\n%s\n", sink, all ? "every goal met" : "a goal was missed");
  return all ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "search")
    return search_ladder(argc > 2 ? std::max<std::uint64_t>(2000, std::strtoull(argv[2], nullptr, 10)) : 1000000);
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
