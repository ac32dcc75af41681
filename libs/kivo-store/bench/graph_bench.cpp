// Graph store figures, each beside a reference measured in the same run. Not part of the test run.
//
//   kivo-store-graph-bench ledger [facts]   store_fact throughput, inbox counts and overview latency
//                                           (100,000 facts unless given), with the plans of their
//                                           statements; goals: store_fact at most 2x the bare insert, the
//                                           counts no slower than counting the live facts, the overview
//                                           under 30 ms
//   kivo-store-graph-bench lock             how long the sliced inference run and consistency check (the
//                                           forms the program calls) hold the store lock at 1,000 / 10,000 /
//                                           100,000 facts, and how long a dictation history write waits
//                                           for it
//   kivo-store-graph-bench views            the graph screens' statements (neighbourhood and detail, each alone
//                                           and with what its command reads beside it, review
//                                           queues, overview, inbox counts, name search) at 1,000,
//                                           10,000 and 100,000 facts (or the largest size given) with
//                                           evidence, each interleaved round by round with its reference;
//                                           at the largest size the entity views, the queues, the
//                                           overview and a name search also beside reading their own
//                                           answer's rows by key (goal 2x), and each of those and the
//                                           inbox counts at the larger sizes beside itself at 1,000
//                                           facts (flat, goal 2x), with how much reading its answer's
//                                           rows grows; the calls beside their answer's rows also with
//                                           the page cache emptied before each call (goal 2x), and the
//                                           pages each call and its answer's rows read
//   kivo-store-graph-bench pages [largest]  those pages alone, at 1,000 facts and the largest size
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <sqlite3.h>
#include <unistd.h>

#include "kivo/core/thread.hpp"
#include "kivo/graph/reason.hpp"
#include "kivo/store/database.hpp"
#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/consistency.hpp"
#include "kivo/store/graph/derived.hpp"
#include "kivo/store/graph/facts.hpp"
#include "kivo/store/graph/reasoning.hpp"
#include "kivo/store/graph/resolution.hpp"
#include "kivo/store/graph/review_counts.hpp"
#include "kivo/store/graph/settings.hpp"
#include "kivo/store/graph/views.hpp"
#include "kivo/store/history.hpp"

using namespace kivo::store;
using namespace kivo::store::graph;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<double> time_runs(int n, const std::function<void()>& f) {
  std::vector<double> us;
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    f();
    us.push_back(seconds_since(t0) * 1e6);
  }
  return us;
}

template <class T>
T must(StoreResult<T> r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    std::exit(1);
  }
  return std::move(*r);
}
void must(StoreResult<void> r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    std::exit(1);
  }
}

struct TempDb {
  std::filesystem::path dir;
  explicit TempDb(const std::string& name)
      : dir(std::filesystem::temp_directory_path() / ("kivo-graph-bench-" + name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(dir);
  }
  ~TempDb() { std::filesystem::remove_all(dir); }
  Connection open() const { return must(open_database(dir / "kivo.sqlite")); }
};

// An ontology of four relations: part_of (transitive, asymmetric), works_at (functional), knows
// (symmetric) and mentions (no axiom), with one class of people.
void seed_ontology(const Connection& db) {
  must(db.execute_batch(
      "INSERT INTO entity_types (id, key, label) VALUES (1, 'person', 'Person');"
      "INSERT INTO relation_types (id, key, label, is_transitive, is_asymmetric) VALUES (1, 'part_of', 'part of', 1, "
      "1);"
      "INSERT INTO relation_types (id, key, label, functional) VALUES (2, 'works_at', 'works at', 1);"
      "INSERT INTO relation_types (id, key, label, is_symmetric) VALUES (3, 'knows', 'knows', 1);"
      "INSERT INTO relation_types (id, key, label) VALUES (4, 'mentions', 'mentions');"
      "INSERT INTO relation_type_domains VALUES (2, 1);"));
}

// Fact i of a graph of n facts: short part_of chains (three facts over four entities), people working
// at one place (a few at two), knows pairs and plain mentions. Entities are numbered from 2.
struct FactSpec {
  std::int64_t subject, predicate, object;
};
FactSpec fact_spec(std::int64_t i, std::int64_t n) {
  const std::int64_t entities = std::max<std::int64_t>(16, n / 2);
  const auto e = [&](std::int64_t x) { return 2 + (x % entities + entities) % entities; };
  switch (i % 4) {
    case 0: {
      const std::int64_t chain = i / 4, step = chain % 3, base = (chain / 3) * 4;
      return {e(base + step), 1, e(base + step + 1)};
    }
    case 1:
      return {e(i * 7), 2, e(i * 7 + (i % 97 == 1 ? 3 : 1))};
    case 2:
      return {e(i * 13), 3, e(i * 13 + 5)};
    default:
      return {e(i * 31), 4, e(i * 31 + 11)};
  }
}

void bulk_graph(const Connection& db, std::int64_t n) {
  seed_ontology(db);
  const std::int64_t entities = std::max<std::int64_t>(16, n / 2);
  must(db.execute_batch("BEGIN"));
  for (std::int64_t id = 2; id < 2 + entities; ++id)
    must(db.execute("INSERT INTO entities (id, canonical_name, type_id) VALUES (?1, 'entity ' || ?1, ?2)",
                    {id, id % 5 == 0 ? Param(nullptr) : Param(1)}));
  for (std::int64_t i = 0; i < n; ++i) {
    const auto f = fact_spec(i, n);
    must(db.execute("INSERT INTO facts (subject_id, predicate_id, object_id, confidence) VALUES (?1, ?2, ?3, ?4)",
                    {f.subject, f.predicate, f.object, 0.5 + static_cast<double>(i % 50) / 100.0}));
  }
  must(db.execute_batch("COMMIT"));
}

void print_plan(const Connection& db, const char* name, std::string_view sql) {
  auto st = must(db.prepare("EXPLAIN QUERY PLAN " + std::string(sql)));
  std::printf("  plan of %s:\n", name);
  while (must(st.step())) std::printf("    %s\n", must(st.get_text(3)).c_str());
}

// The first three figures of /proc/loadavg and the processors online: how busy the machine was.
std::string machine_load() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  char one[16] = "?", five[16] = "?", fifteen[16] = "?";
  if (f) {
    if (std::fscanf(f, "%15s %15s %15s", one, five, fifteen) != 3) std::snprintf(one, sizeof one, "?");
    std::fclose(f);
  }
  return std::string("load ") + one + " " + five + " " + fifteen + " on " +
         std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " processors";
}

struct Figure {
  std::string name;
  double ours_us = 0, ref_us = 0;
  std::vector<double> ratios;
  std::string goal;
  bool ratio_goal = true;    // the goal bounds the ratio, else our time
  bool worst_ratio = false;  // the goal bounds the largest of `ratios`, not ours over the reference
  double bound = 0;
};

// How many calls of `f` fill about 5 ms, so that a timed batch is far above the clock's resolution;
// from its second call, since the first may find the page cache empty (after a figure that empties
// it) and give a batch of a call or two, whose first call would then weigh for half of every round.
int batch_size(const std::function<void()>& f) {
  f();
  const auto t0 = Clock::now();
  f();
  const double once = std::max(seconds_since(t0), 1e-7);
  return static_cast<int>(std::clamp(0.005 / once, 1.0, 10000.0));
}

// Times batches of `ours` and of `ref` alternately, round by round; each round's ratio is ours over the
// reference, per call. The figures are the median round of each.
Figure interleaved(std::string name, int rounds, const std::function<void()>& ours, const std::function<void()>& ref) {
  Figure f;
  f.name = std::move(name);
  const int ko = batch_size(ours), kr = batch_size(ref);
  std::vector<double> o, r;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    for (int k = 0; k < kr; ++k) ref();
    r.push_back(seconds_since(t0) * 1e6 / kr);
    t0 = Clock::now();
    for (int k = 0; k < ko; ++k) ours();
    o.push_back(seconds_since(t0) * 1e6 / ko);
    f.ratios.push_back(o.back() / r.back());
  }
  f.ours_us = median_of(o);
  f.ref_us = median_of(r);
  return f;
}

int ledger(std::int64_t n) {
  TempDb temp("ledger");
  auto db = temp.open();
  seed_ontology(db);
  const std::int64_t entities = std::max<std::int64_t>(16, n / 2);
  must(db.execute_batch("BEGIN"));
  for (std::int64_t id = 2; id < 2 + entities; ++id)
    must(db.execute("INSERT INTO entities (id, canonical_name) VALUES (?1, 'entity ' || ?1)", {id}));
  must(db.execute_batch("COMMIT"));

  // store_fact as the extraction loop calls it, each call its own commit, against the bare insert of
  // the same row (the least a new fact costs) into a second store, in turn a thousand facts at a time.
  TempDb ref_temp("ledger-ref");
  auto ref = ref_temp.open();
  seed_ontology(ref);
  must(ref.execute_batch("BEGIN"));
  for (std::int64_t id = 2; id < 2 + entities; ++id)
    must(ref.execute("INSERT INTO entities (id, canonical_name) VALUES (?1, 'entity ' || ?1)", {id}));
  must(ref.execute_batch("COMMIT"));
  double ours = 0, bare = 0;
  for (std::int64_t from = 0; from < n; from += 1000) {
    const std::int64_t to = std::min(n, from + 1000);
    auto t0 = Clock::now();
    for (std::int64_t i = from; i < to; ++i) {
      const auto f = fact_spec(i, n);
      must(ref.execute("INSERT INTO facts (subject_id, predicate_id, object_id, confidence) VALUES (?1, ?2, ?3, ?4)",
                       {f.subject, f.predicate, f.object, 0.8}));
    }
    bare += seconds_since(t0);
    t0 = Clock::now();
    for (std::int64_t i = from; i < to; ++i) {
      const auto f = fact_spec(i, n);
      (void)must(store_fact(db, f.subject, f.predicate, FactObject{f.object}, FactValidity{}, 0.8F));
    }
    ours += seconds_since(t0);
  }
  const bool store_met = ours / bare <= 2.0;
  std::printf("%-44s %9.0f facts/s   reference (bare insert) %9.0f facts/s   ratio %.2fx   goal at most 2x  %s\n",
              "store_fact, one commit per fact (repeats too)", static_cast<double>(n) / ours,
              static_cast<double>(n) / bare, ours / bare, store_met ? "met" : "MISSED");

  const auto live = must(db.query_int("SELECT count(*) FROM facts WHERE invalidated_at IS NULL"));
  const auto bare_count = [&] { (void)must(db.query_int("SELECT count(*) FROM facts WHERE invalidated_at IS NULL")); };
  const auto counts = interleaved(
      "review inbox counts", 21, [&] { (void)must(count_review_inbox(db)); }, bare_count);
  const auto overview = interleaved(
      "overview, 300 entities", 21, [&] { (void)must(list_top_graph_nodes(db, 300, std::nullopt, false)); },
      bare_count);
  const bool counts_met = counts.ours_us <= counts.ref_us, overview_met = overview.ours_us < 30000;
  std::printf(
      "%-44s median %9.1f us   reference (count of live facts) %9.1f us   ratio %.2f   goal at most 1x  %s   (%lld "
      "live facts)\n",
      "review inbox counts", counts.ours_us, counts.ref_us, counts.ours_us / counts.ref_us,
      counts_met ? "met" : "MISSED", static_cast<long long>(live));
  std::printf(
      "%-44s median %9.1f us   reference (count of live facts) %9.1f us   ratio %.2f   goal under 30000 us  %s\n",
      "overview, 300 entities", overview.ours_us, overview.ref_us, overview.ours_us / overview.ref_us,
      overview_met ? "met" : "MISSED");
  const auto nodes = time_runs(5, [&] { (void)must(select_graph_nodes(db, NodeTail::top, {300})); });
  std::vector<std::int64_t> top_ids;
  for (const auto& node : must(select_graph_nodes(db, NodeTail::top, {300}))) top_ids.push_back(node.id);
  const auto edges = time_runs(5, [&] { (void)must(list_graph_edges(db, top_ids, std::nullopt)); });
  std::printf("%-44s median %9.1f us   edges among them %9.1f us\n", "  of which the 300 busiest entities",
              median_of(nodes), median_of(edges));
  print_plan(db, "an entity's degree",
             "SELECT (SELECT count(*) FROM facts f WHERE f.subject_id = 7 AND f.invalidated_at IS NULL) + (SELECT "
             "count(*) FROM facts f WHERE f.object_id = 7 AND f.invalidated_at IS NULL AND f.subject_id <> 7)");
  print_plan(
      db, "store_fact's lookup of open equal facts",
      "SELECT id, valid_from, valid_to, valid_to_precision FROM facts WHERE subject_id = 2 AND predicate_id IS 1 "
      "AND object_id = 3 AND invalidated_at IS NULL ORDER BY id");
  print_plan(db, "the low-confidence count",
             "SELECT count(*) FROM facts WHERE invalidated_at IS NULL AND confidence < 0.75");
  print_plan(db, "the open violation count", "SELECT count(*) FROM axiom_violations WHERE status = 'open'");
  return store_met && counts_met && overview_met ? 0 : 1;
}

// The writer's thread, by whose name the hold probe tells its holds from the job's.
constexpr std::string_view kWriterName = "kivo-bench-history";

struct LockFigures {
  double job_ms = 0;   // the whole call
  double hold_ms = 0;  // its longest hold of the store lock
  double cpu_ms = 0;   // the processor time its thread spent in that hold
  double worst_wait_ms = 0;
  std::string site;
};

// Runs the sliced `call` (as the program calls it, taking the store lock for short holds) while a
// dictation writer inserts history rows through the same lock, one store call each, and reports the
// call's longest hold (the hold probe, the writer's holds apart) and the writer's worst wait.
LockFigures under_lock(const StoreHandle& store, const std::function<void()>& call) {
  std::atomic<bool> started = false;
  std::atomic<double> worst = 0;
  store.reset_hold_stats();
  auto writer = kivo::spawn(std::string(kWriterName), [&](std::stop_token stop) {
    std::uint64_t i = 0;
    while (!stop.stop_requested()) {
      const auto t0 = Clock::now();
      auto db = store.lock();
      worst = std::max(worst.load(), seconds_since(t0) * 1e3);
      (void)insert_history_entry(*db, {"a dictation " + std::to_string(i++), "code.exe", 1000, std::nullopt});
      started.store(true);
    }
  });
  if (!writer) {
    std::fprintf(stderr, "the writer did not start: %s\n", writer.error().message().c_str());
    std::exit(1);
  }
  while (!started.load()) std::this_thread::yield();
  LockFigures out;
  const auto t0 = Clock::now();
  call();
  out.job_ms = seconds_since(t0) * 1e3;
  writer->request_stop();
  writer->join();
  const auto job = store.hold_stats().longest_but(kWriterName);
  out.hold_ms = std::chrono::duration<double, std::milli>(job.longest).count();
  out.cpu_ms = std::chrono::duration<double, std::milli>(job.cpu).count();
  out.site = job.site;
  out.worst_wait_ms = worst.load();
  return out;
}

// The sliced inference run and consistency check, as the program's graph jobs call them, at three
// sizes, three rounds each: the longest hold and the writer's worst wait, beside the reasoning alone
// over the same facts (what the job's work costs with no store around it). Goals: no hold over 50 ms
// of wall time and no hold's own processor time over 20 ms, in any round.
int lock_times() {
  std::printf("%-8s %-18s %10s %28s %10s %10s %12s  %s\n", "facts", "sliced call", "time",
              "reference (reasoning alone)", "hold", "its cpu", "writer wait", "longest hold at");
  struct Row {
    std::string name;
    std::vector<double> holds, cpus;
  };
  std::vector<Row> rows;
  for (const std::int64_t n : {1000, 10000, 100000}) {
    TempDb temp("lock-" + std::to_string(n));
    StoreHandle store(temp.open());
    bulk_graph(*store.lock(), n);
    ReasoningFacts facts;
    kivo::graph::AxiomMap axioms;
    {
      auto db = store.lock();
      facts = must(load_reasoning_facts(*db));
      axioms = must(load_relation_axioms(*db));
    }
    Row inference{"inference run, " + std::to_string(n) + " facts", {}, {}};
    Row consistency{"consistency check, " + std::to_string(n) + " facts", {}, {}};
    for (int round = 0; round < 3; ++round) {
      const auto t0 = Clock::now();
      const auto sat = kivo::graph::saturate_facts(facts.facts, axioms);
      (void)kivo::graph::derive_facts(sat, facts.facts, axioms, facts.validity);
      const double derive_ms = seconds_since(t0) * 1e3;
      const auto t1 = Clock::now();
      (void)kivo::graph::check_axiom_violations(facts.facts, axioms);
      const double check_ms = seconds_since(t1) * 1e3 + derive_ms;
      must(store.lock()->execute_batch("DELETE FROM fact_derivations; DELETE FROM derived_facts;"));
      must(touch_last_inference(*store.lock()));
      const auto inf = under_lock(store, [&] { (void)must(run_inference(store)); });
      must(store.lock()->execute_batch("DELETE FROM axiom_violations"));
      const auto cons = under_lock(store, [&] { (void)must(run_consistency_check(store)); });
      for (const auto& [name, f, ref] :
           {std::tuple{"inference run", inf, derive_ms}, std::tuple{"consistency check", cons, check_ms}})
        std::printf("%-8lld %-18s %7.1f ms %25.1f ms %7.1f ms %7.1f ms %9.1f ms  %s\n", static_cast<long long>(n), name,
                    f.job_ms, ref, f.hold_ms, f.cpu_ms, f.worst_wait_ms, f.site.c_str());
      inference.holds.push_back(inf.hold_ms);
      inference.cpus.push_back(inf.cpu_ms);
      consistency.holds.push_back(cons.hold_ms);
      consistency.cpus.push_back(cons.cpu_ms);
    }
    rows.push_back(inference);
    rows.push_back(consistency);
  }
  bool all = true;
  std::printf("\nfigures (ours, the bound, the ratio and the goal):\n");
  for (const auto& r : rows) {
    const double hold = *std::max_element(r.holds.begin(), r.holds.end()),
                 cpu = *std::max_element(r.cpus.begin(), r.cpus.end());
    const bool met = hold <= 50 && cpu <= 20;
    all = all && met;
    std::printf(
        "%s, longest hold: ours max %.1f ms, bound 50 ms, ratio %.2f; its processor time: ours max %.1f ms, bound "
        "20 ms, ratio %.2f; goal no hold over 50 ms and none over 20 ms of processor time in any round%s\n",
        r.name.c_str(), hold, hold / 50, cpu, cpu / 20, met ? "" : " (missed)");
  }
  return all ? 0 : 1;
}

// A graph drawn as a person's is (as the browser tests' seed draws one): n / 2 entities joined into a
// tree, each with one more fact to an entity far off, every other fact dated, nearly every fact of high
// confidence and read from live chunks of notes (each from one chunk, every other one from a second; eight
// chunks a note),
// every third entity with an alias. Only a few facts wait in each queue, spread over the whole ledger
// from the oldest to the newest: 60 facts known only from superseded chunks and 60 of low confidence,
// at every size. Beside them 200 pending duplicate reviews, violations and conflicts.
void seed_views_graph(const Connection& db, std::int64_t n) {
  seed_ontology(db);
  const std::int64_t entities = std::max<std::int64_t>(16, n / 2), chunks = std::max<std::int64_t>(8, n / 4);
  must(db.execute_batch("BEGIN"));
  must(db.execute(
      "WITH RECURSIVE k(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM k WHERE x < ?1) INSERT INTO entities (id, "
      "canonical_name, type_id, aliases) SELECT 1 + x, 'entity ' || (1 + x), CASE WHEN x % 5 = 4 THEN NULL ELSE 1 END, "
      "CASE WHEN x % 3 = 2 THEN json_array('alias ' || (1 + x)) ELSE '[]' END FROM k",
      {entities}));
  // Beside them three entities a name search finds at every size: two namesakes (one with an alias)
  // and a third whose name holds the other two's surname.
  must(db.execute(
      "INSERT INTO entities (id, canonical_name, type_id, aliases) VALUES (?1 + 2, 'Ada Lovelace', 1, '[]'), (?1 + 3, "
      "'Ada Lovelace', 1, json_array('Countess of Lovelace')), (?1 + 4, 'Lovelace Institute', NULL, '[]')",
      {entities}));
  // Fact j = 0 of entity x to its parent x / 2, fact j = 1 to entity (x * 37) % total + 1; recorded in
  // order over a year.
  must(db.execute(
      "WITH RECURSIVE k(x) AS (SELECT 2 UNION ALL SELECT x + 1 FROM k WHERE x < ?1) INSERT INTO facts (subject_id, "
      "predicate_id, object_id, valid_from, valid_from_precision, confidence, recorded_at) SELECT 1 + x, 1 + (x + j) % "
      "4, 1 + CASE WHEN j = 0 THEN x / 2 ELSE (x * 37) % ?1 + 1 END, CASE WHEN x % 2 = 0 THEN date('2019-01-01', '+' "
      "|| ((x * 13 + j * 101) % 2500) || ' days') END, CASE WHEN x % 2 = 0 THEN 'day' END, 0.95, "
      "datetime('2024-01-01', "
      "'+' || (x * 31536000 / ?1) || ' seconds') FROM k CROSS JOIN (SELECT 0 AS j UNION ALL SELECT 1) WHERE j = 0 OR "
      "(x * 37) % ?1 + 1 <> x ORDER BY x, j",
      {entities}));
  const std::int64_t facts = must(db.query_int("SELECT max(id) FROM facts"));
  must(db.execute("UPDATE facts SET predicate_id = NULL WHERE id % 8 = 5"));
  must(db.execute("UPDATE facts SET confidence = 0.4 WHERE id % (?1 / 60) = 7 AND id <= ?1 / 60 * 60",
                  {std::max<std::int64_t>(60, facts)}));
  must(db.execute(
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < ?1) INSERT INTO graph_chunks (id, "
      "source_kind, source_id, seq, text, text_hash) SELECT i, 'note', 1 + i / 8, i % 8, 'chunk ' || i, 'h' || i FROM "
      "c",
      {chunks}));
  // The notes the chunks were read from, eight chunks a note; each fact's evidence names its chunk's note.
  must(db.execute(
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i <= ?1 / 8) INSERT INTO notes (id, "
      "title, body, updated_at) SELECT i, 'Note ' || i, 'chunks of note ' || i, datetime('2024-01-01', '+' || i || ' "
      "minutes') FROM c",
      {chunks}));
  // The stale few: the facts every facts / 60 ids from the third on, read only from an older version
  // of their note, whose chunk is superseded.
  must(db.execute(
      "INSERT INTO graph_chunks (id, source_kind, source_id, seq, text, text_hash, superseded_at) VALUES (?1 + 1, "
      "'note', 1, 100, 'an older version', 'old', datetime('now'))",
      {chunks}));
  const std::int64_t stale_step = std::max<std::int64_t>(1, facts / 60);
  must(db.execute(
      "INSERT INTO fact_evidence (fact_id, chunk_id, proposed_predicate, source_kind, source_id) SELECT f.id, CASE "
      "WHEN f.id % ?2 = 3 AND f.id <= ?2 * 60 THEN ?1 + 1 ELSE 1 + f.id % ?1 END, CASE f.id % 3 WHEN 0 THEN 'works "
      "with' WHEN 1 THEN 'knows' ELSE 'met' END, 'note', CASE WHEN f.id % ?2 = 3 AND f.id <= ?2 * 60 THEN 1 ELSE 1 + "
      "(1 + f.id % ?1) / 8 END FROM facts f",
      {chunks, stale_step}));
  must(db.execute(
      "INSERT INTO fact_evidence (fact_id, chunk_id, proposed_predicate, source_kind, source_id) SELECT f.id, 1 + "
      "(f.id * 7 + 3) % ?1, CASE f.id % 4 WHEN 0 THEN 'met' ELSE 'knows' END, 'note', 1 + (1 + (f.id * 7 + 3) % ?1) / "
      "8 FROM facts f WHERE f.id % 2 "
      "= 0 AND 1 + (f.id * 7 + 3) % ?1 <> 1 + f.id % ?1 AND NOT (f.id % ?2 = 3 AND f.id <= ?2 * 60)",
      {chunks, stale_step}));
  must(db.execute(
      "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 200) INSERT OR IGNORE INTO "
      "resolution_reviews (left_id, right_id, score, reason) SELECT 2 + i * 3, 3 + i * 3, 0.9, 'same name' FROM r "
      "WHERE 3 + i * 3 < 2 + ?1",
      {std::max<std::int64_t>(16, n / 2)}));
  // Violations of every kind the check stores, one per twenty facts, a quarter of them resolved, each
  // naming two facts; derived contradictions as the check keeps them (at most 50 a relation), between
  // the two ends of stored part_of facts; and conflicts between the works_at facts of one in forty
  // facts, a third resolved. The measured entity's facts are named by some of each.
  must(db.execute(
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < ?1 / 20) INSERT OR IGNORE INTO "
      "axiom_violations (kind, left_fact, right_fact, path, status, resolution) SELECT CASE i % 5 WHEN 0 THEN "
      "'self_loop' WHEN 1 THEN 'asymmetry' WHEN 2 THEN 'cycle' WHEN 3 THEN 'functional' ELSE 'signature' END, 1 + (i * "
      "19) % ?1, 1 + (i * 19 + 7) % ?1, json_array(1 + (i * 19) % ?1, 1 + (i * 19 + 7) % ?1), CASE WHEN i % 4 = 0 "
      "THEN 'resolved' ELSE 'open' END, CASE WHEN i % 4 = 0 THEN 'accepted' END FROM c",
      {n}));
  must(db.execute(
      "INSERT OR IGNORE INTO axiom_violations (kind, left_fact, right_fact, path) SELECT 'functional', f.id, g.id, "
      "json_array(f.id, g.id) FROM facts f JOIN facts g ON g.id = 1 + f.id % ?1 WHERE f.subject_id = ?2 OR "
      "f.object_id = ?2",
      {n, 2 + n / 8}));
  must(db.execute(
      "INSERT OR IGNORE INTO axiom_violations (kind, left_fact, right_fact, path) SELECT 'signature', g.id, f.id, "
      "json_array(g.id, f.id) FROM facts f JOIN facts g ON g.id = 1 + (f.id + 3) % ?1 WHERE f.subject_id = ?2 OR "
      "f.object_id = ?2",
      {n, 2 + n / 8}));
  must(db.execute(
      "INSERT OR IGNORE INTO axiom_violations (kind, left_fact, right_fact, path, detail) SELECT "
      "'derived_contradiction', f.id, g.id, json_array(g.id, f.id), json_object('axiom', 'asymmetry', 'rule', "
      "'transitive', 'subject_id', f.object_id, 'subject', 'entity ' || f.object_id, 'predicate_id', 1, 'predicate', "
      "'part of', 'object_id', f.subject_id, 'object', 'entity ' || f.subject_id, 'valid_from', NULL, 'valid_to', "
      "NULL) FROM facts f JOIN facts g ON g.id = 1 + (f.id + 4) % ?1 WHERE f.predicate_id = 1 AND (f.subject_id = ?2 "
      "OR f.object_id = ?2 OR f.id % 97 = 0) ORDER BY f.subject_id = ?2 OR f.object_id = ?2 DESC, f.id LIMIT 50",
      {n, 2 + n / 8}));
  must(db.execute(
      "INSERT OR IGNORE INTO fact_conflicts (old_fact_id, new_fact_id, reason, status, resolution) SELECT f.id, g.id, "
      "'no_time', CASE WHEN f.id % 3 = 0 THEN 'resolved' ELSE 'open' END, CASE WHEN f.id % 3 = 0 THEN 'closed' END "
      "FROM facts f JOIN facts g ON g.id = f.id + 4 WHERE f.predicate_id = 2 AND (f.id % 40 = 1 OR f.subject_id = ?1 "
      "OR f.object_id = ?1 OR g.subject_id = ?1 OR g.object_id = ?1)",
      {2 + n / 8}));
  must(db.execute_batch("COMMIT; ANALYZE; PRAGMA wal_checkpoint(TRUNCATE)"));
}

// One seeded graph of the views figures, kept open so that the flat figures can run its calls round by
// round with those of the smallest graph.
struct ViewsGraph {
  std::int64_t n = 0;
  TempDb temp;
  Connection db;
  std::int64_t entity = 0;  // an entity of ordinary degree
  explicit ViewsGraph(std::int64_t facts)
      : n(facts), temp("views-" + std::to_string(facts)), db(temp.open()), entity(2 + facts / 8) {
    seed_views_graph(db, n);
  }
};

// The calls whose goal bounds their ratio to the indexed lookup, with their rounds.
struct RatioCall {
  std::string name;
  int rounds = 0;
  std::function<void()> call;
  bool of_one_entity = true;  // shown beside one entity's facts by index at every size
};
std::vector<RatioCall> ratio_calls(const ViewsGraph& g) {
  const Connection& db = g.db;
  const std::int64_t entity = g.entity;
  return {
      {"entity neighbourhood, 1 hop", 31,
       [&db, entity] { (void)must(get_entity_subgraph(db, entity, 1, std::nullopt, false)); }},
      // What the graph screen's neighbourhood command reads: the subgraph and the graph's counts.
      {"neighbourhood with the graph counts, 1 hop", 31,
       [&db, entity] {
         (void)must(get_entity_subgraph(db, entity, 1, std::nullopt, false));
         (void)must(count_graph_rows(db));
       }},
      // The graph screen asks for two hops, and with the legend's sources switched on for the notes,
      // meetings and dictations its entities were read from.
      {"neighbourhood with the graph counts, 2 hops", 31,
       [&db, entity] {
         (void)must(get_entity_subgraph(db, entity, 2, std::nullopt, false));
         (void)must(count_graph_rows(db));
       }},
      {"neighbourhood with the graph counts, 2 hops, sources", 31,
       [&db, entity] {
         (void)must(get_entity_subgraph(db, entity, 2, std::nullopt, true));
         (void)must(count_graph_rows(db));
       }},
      {"entity detail", 31, [&db, entity] { (void)must(get_entity_detail(db, entity)); }},
      // What the graph screen's detail command reads beside it.
      {"entity detail with its namesakes, derived facts and contradictions", 31,
       [&db, entity] {
         (void)must(get_entity_detail(db, entity));
         (void)must(list_same_name_entities(db, entity));
         (void)must(derived_facts_of_entity(db, entity));
         (void)must(entity_contradictions(db, entity));
       }},
      {"unconfirmed queue, page of 50", 31, [&db] { (void)must(list_stale_facts(db, 50, 0)); }},
      {"low-confidence queue, page of 50", 31, [&db] { (void)must(list_low_confidence_facts(db, 0.75F, 50, 0)); }},
      {"duplicates queue, page of 50", 5, [&db] { (void)must(list_resolution_reviews(db, 50, 0)); }},
      {"overview, 150 entities", 11, [&db] { (void)must(list_top_graph_nodes(db, 150, std::nullopt, false)); }, false},
      {"overview, 150 entities, sources", 11, [&db] { (void)must(list_top_graph_nodes(db, 150, std::nullopt, true)); },
       false},
      {"review inbox counts", 11, [&db] { (void)must(count_review_inbox(db)); }, false},
      // A name three entities have at every size, as a person looks one up.
      {"name search, a name of three entities", 31, [&db] { (void)must(search_graph_entities(db, "lovelace", 50, 0)); },
       false},
  };
}

// The rows an answer is made of, by their keys: its entities (each with its type and kept degree), its
// facts with their relation types and both ends' names, the evidence rows it reads (every row for a fact
// whose count, quote, staleness or source time it shows, with each row's chunk; the proposed words only
// for a fact shown without a relation), the notes, dictations and meetings that evidence came from, the
// open violations and conflicts naming its facts (a fact shows whether it is contested), its
// derivations with their premises, its open derived contradictions, the reviews it lists with their
// pending total, and the entities whose every live fact it ranks (a review's entity shows its strongest
// facts). Nothing here decides which rows belong or what they say; the keys are found before the
// clock starts. Reading them, one statement a table, in one read transaction as the answer reads its
// statements, is about the least a store call giving this answer can take.
struct AnswerRows {
  std::vector<std::int64_t> entities, facts, evidence, words, contested, derived, violations, ranked, reviews;
  std::vector<std::int64_t> notes, dictations, meetings;
  // The live facts of the shown entities whose evidence names the sources shown beside them: each
  // fact's ends and its evidence rows' sources.
  std::vector<std::int64_t> source_facts;
  // The entities among which an answer finds every fact and contradiction (the overview): their live
  // facts from the subject's side, and the open derived contradictions from them, by subject.
  std::vector<std::int64_t> among;
  std::optional<std::string> name;  // the entities found by a name: the name index's entries for it
  bool review_total = false;
  bool evidence_chunks = false;  // the answer shows whether the evidence is live: read each row's chunk
  // The inbox counts: their kept row by its key and the kept stale conflicts (which the sweep before
  // the count reads, and which are left out of the conflict count), read as the call reads them, each
  // statement on its own.
  bool review_counts = false;
};

std::vector<std::int64_t> ids_of(const Connection& db, std::string_view sql, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return {};
  return must(db.query_list<std::int64_t>(sql, {ids_to_json(ids)}, [](const Statement& s) { return s.get_int(0); }));
}

// The facts of the list shown without a relation, whose word comes from their evidence.
std::vector<std::int64_t> untyped_of(const Connection& db, const std::vector<std::int64_t>& facts) {
  return ids_of(
      db, "SELECT f.id FROM facts f WHERE f.id IN (SELECT value FROM json_each(?1)) AND f.predicate_id IS NULL", facts);
}

// The sources the evidence of the facts came from, by kind.
void add_sources(const Connection& db, AnswerRows& out) {
  const auto of_kind = [&](std::string_view kind) {
    return must(db.query_list<std::int64_t>(
        "SELECT DISTINCT source_id FROM fact_evidence WHERE fact_id IN (SELECT value FROM json_each(?1)) AND "
        "source_kind = ?2",
        {ids_to_json(out.evidence), kind}, [](const Statement& s) { return s.get_int(0); }));
  };
  out.notes = of_kind("note");
  out.dictations = of_kind("dictation");
  out.meetings = of_kind("meeting");
  for (const auto id : of_kind("meeting_notes")) out.meetings.push_back(id);
}

// The entity and fact rows of a view's nodes and edges; its source nodes (negative ids) as the
// evidence rows of every live fact of its entities, which name the sources, and the sources' titles.
AnswerRows view_rows(const Connection& db, const std::vector<GraphNode>& nodes, const std::vector<GraphEdge>& edges) {
  AnswerRows out;
  bool sources = false;
  for (const auto& n : nodes) {
    if (n.id > 0) {
      out.entities.push_back(n.id);
      continue;
    }
    sources = true;
    const std::int64_t code = -n.id / 1'000'000'000, source = -n.id % 1'000'000'000;
    (code == 1 ? out.meetings : code == 2 ? out.notes : out.dictations).push_back(source);
  }
  for (const auto& e : edges)
    if (e.id > 0 || e.blocked || e.derived)
      (e.blocked ? out.violations : e.derived ? out.derived : out.facts).push_back(e.id);
  if (sources)
    out.source_facts = ids_of(db,
                              "SELECT id FROM facts WHERE invalidated_at IS NULL AND subject_id IN (SELECT value FROM "
                              "json_each(?1)) UNION SELECT id FROM facts WHERE invalidated_at IS NULL AND object_id IN "
                              "(SELECT value FROM json_each(?1))",
                              out.entities);
  out.words = untyped_of(db, out.facts);
  out.contested = out.facts;
  return out;
}
AnswerRows rows_of(const Connection& db, const EntitySubgraph& g) { return view_rows(db, g.nodes, g.edges); }
AnswerRows rows_of(const Connection& db, const GraphOverview& g) {
  AnswerRows out = view_rows(db, g.nodes, g.edges);
  out.among = out.entities;
  return out;
}
AnswerRows counts_rows() {
  AnswerRows out;
  out.review_counts = true;
  return out;
}
// A search page's entities are found by their name: read through the name index's entries for it.
AnswerRows rows_of(const Connection&, const GraphSearchPage&, std::string name) {
  AnswerRows out;
  out.name = std::move(name);
  return out;
}
AnswerRows rows_of(const Connection& db, const EntityDetail& d) {
  AnswerRows out;
  out.entities = {d.entity.id};
  for (const auto& f : d.facts) out.facts.push_back(f.id);
  out.evidence = out.facts;
  out.evidence_chunks = true;
  out.words = untyped_of(db, out.facts);
  out.contested = out.facts;
  add_sources(db, out);
  return out;
}
AnswerRows rows_of(const Connection& db, const std::vector<FactListRow>& page) {
  AnswerRows out;
  for (const auto& f : page) out.facts.push_back(f.id);
  out.evidence = out.facts;
  out.words = untyped_of(db, out.facts);
  return out;
}
AnswerRows rows_of(const Connection& db, const ResolutionReviewPage& page) {
  AnswerRows out;
  for (const auto& item : page.items) {
    out.reviews.push_back(item.id);
    out.entities.insert(out.entities.end(), {item.left.id, item.right.id});
  }
  std::sort(out.entities.begin(), out.entities.end());
  out.entities.erase(std::unique(out.entities.begin(), out.entities.end()), out.entities.end());
  out.ranked = out.entities;
  out.review_total = true;
  // The facts of the lines each entity shows: its strongest live facts with a word, three at most.
  for (const auto entity : out.entities) {
    const auto lines = must(db.query_list<std::int64_t>(
        "SELECT f.id FROM facts f LEFT JOIN relation_types r ON r.id = f.predicate_id WHERE f.invalidated_at IS NULL "
        "AND (f.subject_id = ?1 OR f.object_id = ?1) AND (r.id IS NOT NULL OR EXISTS (SELECT 1 FROM fact_evidence fe "
        "WHERE fe.fact_id = f.id AND fe.proposed_predicate IS NOT NULL)) ORDER BY f.confidence DESC, f.recorded_at "
        "DESC, f.id DESC LIMIT 3",
        {entity}, [](const Statement& s) { return s.get_int(0); }));
    out.facts.insert(out.facts.end(), lines.begin(), lines.end());
  }
  out.words = untyped_of(db, out.facts);
  return out;
}

void read_answer_rows(const Connection& db, const AnswerRows& rows) {
  const auto read = [&](std::string_view sql, const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return;
    (void)must(db.query_list<std::int64_t>(sql, {ids_to_json(ids)}, [](const Statement& s) { return s.get_int(0); }));
  };
  if (rows.review_counts) {
    (void)must(db.query_list<std::int64_t>("SELECT conflict_id FROM stale_fact_conflicts", {},
                                           [](const Statement& s) { return s.get_int(0); }));
    (void)must(db.query_list<std::int64_t>(
        "SELECT pending, duplicates, conflicts, unconfirmed, lowconf, violations, defects, merges FROM review_counts "
        "WHERE id = 1",
        {}, [](const Statement& s) -> StoreResult<std::int64_t> {
          std::int64_t sum = 0;
          for (int c = 0; c < 8; ++c) sum += KIVO_TRY(s.get_int(c));
          return sum;
        }));
    return;
  }
  must(db.execute("BEGIN"));
  if (rows.review_total)
    (void)must(db.query_int("SELECT count(*) FROM resolution_reviews WHERE status = 'pending' AND stage = 'human'"));
  read(
      "SELECT v.id, v.left_id, v.right_id, v.score, v.reason, v.stage, v.created_at FROM resolution_reviews v WHERE "
      "v.id IN (SELECT value FROM json_each(?1))",
      rows.reviews);
  read(
      "SELECT e.id, e.canonical_name, e.aliases, e.disambiguator, e.live_degree, t.* FROM entities e LEFT JOIN "
      "entity_types t ON t.id = e.type_id WHERE e.id IN (SELECT value FROM json_each(?1))",
      rows.entities);
  read(
      "SELECT f.id, f.subject_id, f.object_id, f.object_value, f.valid_from, f.valid_from_precision, f.valid_to, "
      "f.valid_to_precision, f.recorded_at, f.confidence, f.supersedes, r.key, r.label, r.temporal, s.canonical_name, "
      "o.canonical_name FROM facts f LEFT JOIN relation_types r ON r.id = f.predicate_id LEFT JOIN entities s ON s.id "
      "= f.subject_id LEFT JOIN entities o ON o.id = f.object_id WHERE f.id IN (SELECT value FROM json_each(?1))",
      rows.facts);
  if (rows.evidence_chunks)
    read(
        "SELECT fe.fact_id, fe.chunk_id, fe.quote, fe.source_kind, fe.source_id, fe.source_version, c.superseded_at "
        "FROM fact_evidence fe JOIN graph_chunks c ON c.id = fe.chunk_id WHERE fe.fact_id IN (SELECT value FROM "
        "json_each(?1))",
        rows.evidence);
  else
    read(
        "SELECT fe.fact_id, fe.chunk_id, fe.quote, fe.source_kind, fe.source_id, fe.source_version FROM fact_evidence "
        "fe WHERE fe.fact_id IN (SELECT value FROM json_each(?1))",
        rows.evidence);
  read(
      "SELECT fe.fact_id, fe.proposed_predicate FROM fact_evidence fe WHERE fe.fact_id IN (SELECT value FROM "
      "json_each(?1))",
      rows.words);
  read("SELECT f.id, f.subject_id, f.object_id FROM facts f WHERE f.id IN (SELECT value FROM json_each(?1))",
       rows.source_facts);
  read(
      "SELECT fe.fact_id, fe.source_kind, fe.source_id FROM fact_evidence fe WHERE fe.fact_id IN (SELECT value FROM "
      "json_each(?1))",
      rows.source_facts);
  read("SELECT n.id, n.title, n.updated_at FROM notes n WHERE n.id IN (SELECT value FROM json_each(?1))", rows.notes);
  read("SELECT h.id, h.text, h.created_at FROM history h WHERE h.id IN (SELECT value FROM json_each(?1))",
       rows.dictations);
  read("SELECT m.id, m.title, m.started_at FROM meetings m WHERE m.id IN (SELECT value FROM json_each(?1))",
       rows.meetings);
  read(
      "SELECT v.id, v.kind, v.detail, v.detected_at FROM axiom_violations v WHERE v.status = 'open' AND v.left_fact "
      "IN (SELECT value FROM json_each(?1)) UNION ALL SELECT v.id, v.kind, v.detail, v.detected_at FROM "
      "axiom_violations v WHERE v.status = 'open' AND v.right_fact IN (SELECT value FROM json_each(?1))",
      rows.contested);
  read(
      "SELECT c.id, c.created_at FROM fact_conflicts c WHERE c.status = 'open' AND c.old_fact_id IN (SELECT value "
      "FROM json_each(?1)) UNION ALL SELECT c.id, c.created_at FROM fact_conflicts c WHERE c.status = 'open' AND "
      "c.new_fact_id IN (SELECT value FROM json_each(?1))",
      rows.contested);
  read(
      "SELECT d.id, d.subject_id, d.object_id, d.valid_from, d.valid_to, d.confidence, r.key, r.label, ru.kind FROM "
      "derived_facts d JOIN relation_types r ON r.id = d.predicate_id JOIN rules ru ON ru.id = d.rule_id WHERE d.id "
      "IN (SELECT value FROM json_each(?1))",
      rows.derived);
  read(
      "SELECT p.derived_fact_id, p.premise_fact_id FROM fact_derivations p WHERE p.derived_fact_id IN (SELECT value "
      "FROM json_each(?1))",
      rows.derived);
  read("SELECT v.id, v.detail, v.path FROM axiom_violations v WHERE v.id IN (SELECT value FROM json_each(?1))",
       rows.violations);
  read(
      "SELECT f.id, f.object_id FROM facts f WHERE f.invalidated_at IS NULL AND f.subject_id IN (SELECT value FROM "
      "json_each(?1))",
      rows.among);
  read(
      "SELECT v.id FROM axiom_violations v WHERE v.kind = 'derived_contradiction' AND v.status = 'open' AND "
      "json_extract(v.detail, '$.subject_id') IN (SELECT value FROM json_each(?1))",
      rows.among);
  if (rows.name) {
    const std::string phrase = "\"" + *rows.name + "\"";
    (void)must(db.query_list<std::int64_t>(
        "SELECT e.id, e.canonical_name, e.aliases, e.disambiguator, e.live_degree, t.* FROM entities e LEFT JOIN "
        "entity_types t ON t.id = e.type_id WHERE e.id IN (SELECT rowid FROM entity_names WHERE entity_names MATCH "
        "?1)",
        {phrase}, [](const Statement& s) { return s.get_int(0); }));
  }
  read(
      "SELECT f.id, f.subject_id, f.predicate_id, f.object_id, f.confidence, f.recorded_at FROM facts f WHERE "
      "f.invalidated_at IS NULL AND f.subject_id IN (SELECT value FROM json_each(?1)) UNION ALL SELECT f.id, "
      "f.subject_id, f.predicate_id, f.object_id, f.confidence, f.recorded_at FROM facts f WHERE f.invalidated_at IS "
      "NULL AND f.object_id IN (SELECT value FROM json_each(?1))",
      rows.ranked);
  must(db.execute("COMMIT"));
}

std::string describe(const AnswerRows& r) {
  std::string out;
  const auto add = [&](std::size_t n, const char* one, const char* many) {
    if (n == 0) return;
    out += (out.empty() ? "" : ", ") + std::to_string(n) + " " + (n == 1 ? one : many);
  };
  if (r.review_counts) out += "the kept counts row and the kept stale conflicts";
  if (r.review_total) out += "the pending total";
  add(r.reviews.size(), "review", "reviews");
  add(r.entities.size(), "entity", "entities");
  add(r.facts.size(), "fact", "facts");
  if (!r.evidence.empty())
    out += std::string(r.evidence_chunks ? ", the evidence and its chunks of " : ", the evidence of ") +
           std::to_string(r.evidence.size()) + " facts";
  if (!r.words.empty()) out += ", the proposed words of " + std::to_string(r.words.size()) + " facts";
  add(r.notes.size() + r.dictations.size() + r.meetings.size(), "source", "sources");
  if (!r.source_facts.empty())
    out += ", the ends and evidence sources of " + std::to_string(r.source_facts.size()) + " facts";
  if (!r.contested.empty())
    out += ", the open violations and conflicts of " + std::to_string(r.contested.size()) + " facts";
  add(r.derived.size(), "derivation", "derivations");
  add(r.violations.size(), "contradiction", "contradictions");
  if (!r.ranked.empty()) out += ", every live fact of the " + std::to_string(r.ranked.size()) + " entities";
  if (!r.among.empty())
    out += ", the live facts and open derived contradictions from each of the " + std::to_string(r.among.size()) +
           " entities";
  if (r.name)
    out += (out.empty() ? "" : ", ") + std::string("the entities of the name index's entries for \"") + *r.name + "\"";
  return out;
}

// The calls whose answer's rows the bench reads beside them, with those rows, on graph g.
std::vector<std::pair<std::string, AnswerRows>> answers_of(const ViewsGraph& g) {
  const Connection& db = g.db;
  const std::int64_t entity = g.entity;
  return {
      {"entity neighbourhood, 1 hop", rows_of(db, must(get_entity_subgraph(db, entity, 1, std::nullopt, false)))},
      {"neighbourhood with the graph counts, 2 hops, sources",
       rows_of(db, must(get_entity_subgraph(db, entity, 2, std::nullopt, true)))},
      {"entity detail", rows_of(db, must(get_entity_detail(db, entity)))},
      {"unconfirmed queue, page of 50", rows_of(db, must(list_stale_facts(db, 50, 0)))},
      {"low-confidence queue, page of 50", rows_of(db, must(list_low_confidence_facts(db, 0.75F, 50, 0)))},
      {"duplicates queue, page of 50", rows_of(db, must(list_resolution_reviews(db, 50, 0)))},
      {"overview, 150 entities", rows_of(db, must(list_top_graph_nodes(db, 150, std::nullopt, false)))},
      {"overview, 150 entities, sources", rows_of(db, must(list_top_graph_nodes(db, 150, std::nullopt, true)))},
      {"name search, a name of three entities",
       rows_of(db, must(search_graph_entities(db, "lovelace", 50, 0)), "lovelace")},
      {"review inbox counts", counts_rows()},
  };
}

void print_figure_line(const Figure& f) {
  std::printf("%-52s ours %10.1f us   reference %10.1f us   ratio min %.2f median %.2f max %.2f\n", f.name.c_str(),
              f.ours_us, f.ref_us, *std::min_element(f.ratios.begin(), f.ratios.end()), median_of(f.ratios),
              *std::max_element(f.ratios.begin(), f.ratios.end()));
}

// What one call reads: the pages it fetches from the connection's page cache (hits) and from the file
// (misses), the steps its statements take, and its time. With `emptied` the connection's page cache is
// emptied first, as a call finds it after a write of another connection (SQLite then drops it whole),
// so that every page the call needs comes from the file (the system's file cache, not the disk).
struct PageReads {
  std::int64_t hits = 0, misses = 0, steps = 0;
  double us = 0;
};

PageReads page_reads(const Connection& db, bool emptied, const std::function<void()>& f) {
  sqlite3* raw = db.raw();
  if (emptied) sqlite3_db_release_memory(raw);
  int cur = 0, high = 0;
  sqlite3_db_status(raw, SQLITE_DBSTATUS_CACHE_HIT, &cur, &high, 1);
  sqlite3_db_status(raw, SQLITE_DBSTATUS_CACHE_MISS, &cur, &high, 1);
  for (sqlite3_stmt* s = sqlite3_next_stmt(raw, nullptr); s; s = sqlite3_next_stmt(raw, s))
    sqlite3_stmt_status(s, SQLITE_STMTSTATUS_VM_STEP, 1);
  const auto t0 = Clock::now();
  f();
  PageReads out;
  out.us = seconds_since(t0) * 1e6;
  sqlite3_db_status(raw, SQLITE_DBSTATUS_CACHE_HIT, &cur, &high, 0);
  out.hits = cur;
  sqlite3_db_status(raw, SQLITE_DBSTATUS_CACHE_MISS, &cur, &high, 0);
  out.misses = cur;
  for (sqlite3_stmt* s = sqlite3_next_stmt(raw, nullptr); s; s = sqlite3_next_stmt(raw, s))
    out.steps += sqlite3_stmt_status(s, SQLITE_STMTSTATUS_VM_STEP, 0);
  return out;
}

// One call at a time of `ours` (on `ours_db`) and of `ref` (on `ref_db`) alternately, each with its
// connection's page cache emptied first; the figures are the median rounds, as `interleaved` gives.
Figure interleaved_emptied(std::string name, int rounds, const Connection& ours_db, const std::function<void()>& ours,
                           const Connection& ref_db, const std::function<void()>& ref) {
  Figure f;
  f.name = std::move(name);
  std::vector<double> o, r;
  for (int i = 0; i < rounds; ++i) {
    r.push_back(page_reads(ref_db, true, ref).us);
    o.push_back(page_reads(ours_db, true, ours).us);
    f.ratios.push_back(o.back() / r.back());
  }
  f.ours_us = median_of(o);
  f.ref_us = median_of(r);
  return f;
}

// For each call beside its answer's rows, at the smallest and the largest size, emptied first and
// repeated: how many pages it fetches (from the cache or the file), how many of those came from the
// file, its statements' steps and its time (the median of nine calls), and the same for reading its
// answer's rows by key. Where the pages fetched grow alike for both, the growth lies in the file (a
// deeper tree, rows that share a page at 1,000 facts each on a page of their own at a million).
void print_page_reads(const ViewsGraph& small, const ViewsGraph& large) {
  std::printf(
      "pages a call reads: fetched (from the cache or the file) / of them from the file / statement steps / time, "
      "the median of nine calls, for the call and for reading its answer's rows by key:\n");
  const auto median_reads = [](const Connection& db, bool emptied, const std::function<void()>& f) {
    std::vector<PageReads> runs;
    for (int i = 0; i < 9; ++i) runs.push_back(page_reads(db, emptied, f));
    std::ranges::sort(runs, {}, &PageReads::us);
    return runs[runs.size() / 2];
  };
  for (const auto* g : {&small, &large}) {
    const auto calls = ratio_calls(*g);
    for (const auto& [name, rows] : answers_of(*g)) {
      const auto call = std::ranges::find(calls, name, &RatioCall::name);
      const auto ref = [&] { read_answer_rows(g->db, rows); };
      for (const bool emptied : {true, false}) {
        const auto o = median_reads(g->db, emptied, call->call), r = median_reads(g->db, emptied, ref);
        std::printf(
            "  %-38s %7lld facts, %-13s ours %5lld / %4lld / %6lld / %7.1f us   rows %5lld / %4lld / %6lld / "
            "%7.1f us\n",
            name.c_str(), static_cast<long long>(g->n), emptied ? "cache emptied" : "repeated",
            static_cast<long long>(o.hits + o.misses), static_cast<long long>(o.misses),
            static_cast<long long>(o.steps), o.us, static_cast<long long>(r.hits + r.misses),
            static_cast<long long>(r.misses), static_cast<long long>(r.steps), r.us);
      }
    }
  }
}

int views(std::int64_t largest) {
  std::printf("machine %s at the start\n", machine_load().c_str());
  std::vector<Figure> figures;
  std::vector<std::unique_ptr<ViewsGraph>> graphs;
  for (const std::int64_t n : {std::int64_t{1000}, std::int64_t{10000}, largest}) {
    graphs.push_back(std::make_unique<ViewsGraph>(n));
    const ViewsGraph& g = *graphs.back();
    const Connection& db = g.db;
    const std::int64_t entity = g.entity;
    const auto indexed = [&] {
      (void)must(db.query_list<std::int64_t>(
          "SELECT id FROM facts WHERE subject_id = ?1 AND invalidated_at IS NULL UNION ALL SELECT id FROM facts WHERE "
          "object_id = ?1 AND invalidated_at IS NULL AND subject_id <> ?1",
          {entity}, [](const Statement& s) { return s.get_int(0); }));
    };
    const auto group_by = [&] {
      (void)must(
          db.query_list<std::int64_t>("SELECT count(*) FROM facts WHERE invalidated_at IS NULL GROUP BY subject_id", {},
                                      [](const Statement& s) { return s.get_int(0); }));
    };
    const auto name_scan = [&] {
      (void)must(db.query_int("SELECT count(*) FROM entities WHERE instr(lower(canonical_name), lower(?1)) > 0",
                              {std::string("entity 12")}));
    };
    const std::string at = " (" + std::to_string(n) + " facts)";
    std::vector<Figure> here;
    // Beside one entity's facts by index, shown at every size; the goal of these calls is against
    // their own answer's rows (at the largest size, below) and their flatness (at the end).
    for (const auto& c : ratio_calls(g))
      if (c.of_one_entity) here.push_back(interleaved(c.name + at, c.rounds, c.call, indexed));
    Figure overview = interleaved(
        "overview, 150 entities" + at, 11, [&] { (void)must(list_top_graph_nodes(db, 150, std::nullopt, false)); },
        group_by);
    Figure counts = interleaved(
        "review inbox counts" + at, 11, [&] { (void)must(count_review_inbox(db)); }, group_by);
    Figure search = interleaved(
        "name search, page of 50" + at, 11, [&] { (void)must(search_graph_entities(db, "entity 12", 50, 0)); },
        name_scan);
    for (auto* f : {&overview, &counts}) {
      f->goal = "under 30000 us";
      f->ratio_goal = false;
      f->bound = 30000;
    }
    search.goal = "under 10000 us";
    search.ratio_goal = false;
    search.bound = 10000;
    here.push_back(overview);
    here.push_back(counts);
    here.push_back(search);
    for (const auto& f : here) print_figure_line(f);
    // The graph's counts are kept on the connection between changes; what the first neighbourhood after
    // a change pays for them, beside the one-row write alone (shown, not a goal).
    const auto touch = [&] { must(db.execute("UPDATE graph_settings SET last_run_at = last_run_at WHERE id = 1")); };
    print_figure_line(interleaved(
        "graph counts after a one-row write" + at, 11,
        [&] {
          touch();
          (void)must(count_graph_rows(db));
        },
        touch));
    if (n == largest) {
      for (const auto& f : here)
        if (!f.goal.empty()) figures.push_back(f);
      const auto answers = answers_of(g);
      // Each call beside reading its own answer's rows by their keys, interleaved round by round: about
      // the least a call giving this answer can take.
      const auto calls = ratio_calls(g);
      for (const auto& [name, rows] : answers) {
        const auto call = std::ranges::find(calls, name, &RatioCall::name);
        Figure f = interleaved(name + at + ", against reading its answer's rows", std::max(call->rounds, 11),
                               call->call, [&db, &rows] { read_answer_rows(db, rows); });
        f.goal = "ratio <= 2.0 (the answer's rows: " + describe(rows) + ", by their keys, one statement a table)";
        f.bound = 2.0;
        print_figure_line(f);
        figures.push_back(f);
        // The same with the page cache emptied before each call of either, as a call finds it after
        // another connection's write: every page the answer needs is read from the file again.
        Figure cold = interleaved_emptied(name + at + ", cache emptied, against reading its answer's rows so",
                                          std::max(call->rounds, 11), db, call->call, db,
                                          [&db, &rows] { read_answer_rows(db, rows); });
        cold.goal = "ratio <= 2.0 (each call of either finding the connection's page cache empty)";
        cold.bound = 2.0;
        print_figure_line(cold);
        figures.push_back(cold);
      }
    }
    print_plan(db, "the neighbourhood's fact lookup",
               "SELECT id, subject_id, object_id FROM facts WHERE invalidated_at IS NULL AND object_id IS NOT NULL AND "
               "subject_id IN (SELECT value FROM json_each('[7]')) UNION SELECT id, subject_id, object_id FROM facts "
               "WHERE invalidated_at IS NULL AND object_id IS NOT NULL AND object_id IN (SELECT value FROM "
               "json_each('[7]')) ORDER BY id");
  }
  // Flat: the same call on the graph of 10,000 and of 100,000 facts, each interleaved round by round
  // with the call on the graph of 1,000 facts as its reference; the goal bounds the larger ratio.
  const auto small = ratio_calls(*graphs.front());
  const auto middle = ratio_calls(*graphs[1]);
  const auto large = ratio_calls(*graphs.back());
  for (std::size_t i = 0; i < small.size(); ++i) {
    const auto at_middle =
        interleaved(small[i].name + ", 10,000 over 1,000 facts", small[i].rounds, middle[i].call, small[i].call);
    auto at_large = interleaved(small[i].name + ", " + std::to_string(largest) + " over 1,000 facts", small[i].rounds,
                                large[i].call, small[i].call);
    print_figure_line(at_middle);
    print_figure_line(at_large);
    // How much reading the answer's own rows by key grows from the smallest graph to the largest
    // (shown, not a goal): the part of a call's growth that lies in the file, not in the call.
    const auto small_answers = answers_of(*graphs.front()), large_answers = answers_of(*graphs.back());
    for (std::size_t a = 0; a < small_answers.size(); ++a)
      if (small_answers[a].first == small[i].name) {
        const Connection& small_db = graphs.front()->db;
        const Connection& large_db = graphs.back()->db;
        print_figure_line(interleaved(
            "  its answer's rows by key, " + std::to_string(largest) + " over 1,000 facts", small[i].rounds,
            [&] { read_answer_rows(large_db, large_answers[a].second); },
            [&] { read_answer_rows(small_db, small_answers[a].second); }));
        // Both again with each call finding its page cache empty (shown, not a goal: reading the answer's
        // own rows from the file grows as much, since rows that share a few pages at 1,000 facts lie on a
        // page each at the largest size; the cold goal is the ratio to those rows, above).
        print_figure_line(interleaved_emptied("  cache emptied, " + std::to_string(largest) + " over 1,000 facts",
                                              std::max(small[i].rounds, 11), large_db, large[i].call, small_db,
                                              small[i].call));
        print_figure_line(interleaved_emptied(
            "  its answer's rows by key, cache emptied, " + std::to_string(largest) + " over 1,000 facts",
            std::max(small[i].rounds, 11), large_db, [&] { read_answer_rows(large_db, large_answers[a].second); },
            small_db, [&] { read_answer_rows(small_db, small_answers[a].second); }));
      }
    Figure flat = at_large;
    flat.ratios = {at_middle.ours_us / at_middle.ref_us, at_large.ours_us / at_large.ref_us};
    flat.goal = "ratio <= 2.0 (flat; the larger of 10,000 and " + std::to_string(largest) + " over 1,000)";
    flat.bound = 2.0;
    flat.worst_ratio = true;
    figures.push_back(flat);
  }
  print_page_reads(*graphs.front(), *graphs.back());
  // The last lines: one per figure, ours, the reference, the ratio and the goal.
  std::printf("machine %s at the end\n", machine_load().c_str());
  bool all = true;
  for (const auto& f : figures) {
    const double ratio = f.ours_us / f.ref_us;
    const double worst = *std::max_element(f.ratios.begin(), f.ratios.end());
    const bool met = !f.ratio_goal ? f.ours_us < f.bound : (f.worst_ratio ? worst : ratio) <= f.bound;
    all = all && met;
    std::printf("%s: ours %.1f us, reference %.1f us, ratio %.2f (%s min %.2f median %.2f max %.2f), goal %s%s\n",
                f.name.c_str(), f.ours_us, f.ref_us, ratio, f.worst_ratio ? "sizes" : "rounds",
                *std::min_element(f.ratios.begin(), f.ratios.end()), median_of(f.ratios),
                *std::max_element(f.ratios.begin(), f.ratios.end()), f.goal.c_str(), met ? "" : " (missed)");
  }
  return all ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "ledger") return ledger(argc > 2 ? std::strtoll(argv[2], nullptr, 10) : 100000);
  if (what == "lock") return lock_times();
  const std::int64_t largest = argc > 2 ? std::max<std::int64_t>(20000, std::strtoll(argv[2], nullptr, 10)) : 100000;
  if (what == "views") return views(largest);
  if (what == "pages") {
    std::printf("machine %s at the start\n", machine_load().c_str());
    const ViewsGraph small(1000), large(largest);
    print_page_reads(small, large);
    return 0;
  }
  std::fprintf(stderr, "usage: kivo-store-graph-bench ledger [facts] | lock | views [largest] | pages [largest]\n");
  return 2;
}
