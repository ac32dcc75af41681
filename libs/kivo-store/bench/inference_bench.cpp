// The store's inference run (the sliced form the program calls) on 100,000 facts of the reasoning
// bench's seeded graph, beside its floors, every form timed in each round, the order turned round by
// round:
//   cold  (the derived tables emptied, as after a rebuild) beside its floor: the reasoning over the
//         same facts plus SQLite's own copy of the same derived rows and premises into the emptied
//         tables (INSERT ... SELECT, one statement a table, one transaction): about the least any run
//         that reasons and stores its rows can take; and beside a second floor, the same copy made in
//         write holds of the budget the run keeps (the least any run that keeps it can take);
//   warm  (the hourly run: nothing changed since the last run, then 1 % of the facts gone) beside the
//         reasoning alone over the facts it reads.
// Beside each run the longest hold of the store lock, in wall time and in the holder's own processor
// time spent in that hold (the lock's hold probe), and the bytes the run handed the file system. Goals: cold
// within 1.5x of each floor on the median; warm within 1.5x of the reasoning alone in every round; no hold over 50 ms
// of wall time (judged on the median round: a busy machine stretches a hold by the time its holder waits for a core)
// and the longest hold's own processor time at most 20 ms in every round. The last lines give one line per figure; the
// exit status is 1 when a goal is missed. Not part of the test run.
//
//   kivo-store-inference-bench [--rounds N] [--facts N]     (default 3 rounds, 100,000 facts)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <unistd.h>

#include "kivo/store/database.hpp"
#include "kivo/store/graph/ontology_seed.hpp"
#include "kivo/store/graph/reasoning.hpp"
#include "kivo/store/hold_slicing.hpp"
#include "kivo/store/long_job.hpp"

#include "seeded_graph.hpp"

using namespace kivo;
using namespace kivo::graph;
using Steady = std::chrono::steady_clock;

namespace {

double seconds_since(Steady::time_point t0) { return std::chrono::duration<double>(Steady::now() - t0).count(); }

double at(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

template <class T>
T must(store::StoreResult<T> r, const char* what) {
  if (!r) {
    std::printf("%s: %s\n", what, r.error().message().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// The bytes this process has handed the file system so far (`wchar` of /proc/self/io; 0 where it
// cannot be read): the run writes its log, its copies back and its file through it.
std::uint64_t bytes_written() {
  std::FILE* f = std::fopen("/proc/self/io", "r");
  if (!f) return 0;
  char line[128];
  std::uint64_t out = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "wchar:", 6) == 0) out = std::strtoull(line + 6, nullptr, 10);
  std::fclose(f);
  return out;
}

// The generated facts in a store seeded with the built-in ontology: the relations by their keys, the
// entities as places (their ids moved past the store's own entity), the validity as days.
void seed_store(const store::Connection& db, const bench::Ontology& o, const std::vector<FactEdge>& facts) {
  must(store::graph::seed_builtin_ontology(db), "the ontology");
  std::map<std::int64_t, std::int64_t> relation;
  for (const auto& [key, id] : o.ids)
    relation[id] = must(db.query_int("SELECT id FROM relation_types WHERE key = ?1", {key}), key.c_str());
  std::int64_t entities = 0;
  for (const auto& f : facts) entities = std::max({entities, f.subject, f.object});
  must(db.execute_batch("BEGIN"), "begin");
  must(db.execute("INSERT INTO entities (id, type_id, canonical_name) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                  "SELECT i + 1 FROM n WHERE i < ?1) SELECT 10 + i, (SELECT id FROM entity_types WHERE key = "
                  "'place'), 'entity ' || i FROM n",
                  {entities}),
       "the entities");
  const auto day = [](const std::optional<std::int64_t>& t) -> std::optional<std::string> {
    if (!t) return std::nullopt;
    const std::time_t secs = static_cast<std::time_t>(*t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char out[16];
    std::strftime(out, sizeof out, "%Y-%m-%d", &tm);
    return std::string(out);
  };
  for (const auto& f : facts) {
    const auto from = day(f.validity.from), to = day(f.validity.to);
    must(db.execute("INSERT INTO facts (id, subject_id, predicate_id, object_id, valid_from, valid_from_precision, "
                    "valid_to, valid_to_precision, confidence) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0.9)",
                    {f.id, 10 + f.subject, relation.at(f.predicate), 10 + f.object, from,
                     from ? store::Param("day") : store::Param(), to, to ? store::Param("day") : store::Param()}),
         "a fact");
  }
  must(db.execute_batch("COMMIT"), "commit");
}

// One timed inference run with what the hold probe saw during it.
struct Run {
  double s = 0, hold_ms = 0, hold_cpu_ms = 0, written_mb = 0;
  std::string site;
};

Run inference(const store::StoreHandle& store) {
  store.reset_hold_stats();
  const auto written0 = bytes_written();
  const auto t0 = Steady::now();
  must(store::graph::run_inference(store), "the inference run");
  Run r;
  r.s = seconds_since(t0);
  r.written_mb = static_cast<double>(bytes_written() - written0) / 1e6;
  const auto holds = store.hold_stats();
  r.hold_ms = std::chrono::duration<double, std::milli>(holds.longest).count();
  r.hold_cpu_ms = std::chrono::duration<double, std::milli>(holds.cpu).count();
  r.site = holds.site;
  return r;
}

// The reasoning alone over what the store holds now (read first, not timed); its seconds.
double reasoning_alone(const store::StoreHandle& store) {
  store::graph::ReasoningFacts read;
  AxiomMap axioms;
  {
    auto db = store.lock();
    read = must(store::graph::load_reasoning_facts(*db), "the facts");
    axioms = must(store::graph::load_relation_axioms(*db), "the axioms");
  }
  const auto t0 = Steady::now();
  const auto sat = saturate_facts(read.facts, axioms);
  const auto check = derive_facts(sat, read.facts, axioms, read.validity);
  const double s = seconds_since(t0);
  (void)check;
  if (sat.derived.empty()) {
    std::printf("the reasoning derived nothing from the stored facts: no figure\n");
    std::exit(1);
  }
  return s;
}

// The cold run's floor: the reasoning, then the rows the last cold run stored (kept aside) copied by
// SQLite itself into the emptied tables. Leaves the store as that run left it.
double cold_floor(const store::StoreHandle& store) {
  must(store.lock()->execute_batch("DELETE FROM fact_derivations; DELETE FROM derived_facts;"), "clearing");
  const double reasoning = reasoning_alone(store);
  const auto t0 = Steady::now();
  must(store.lock()->execute_batch(
           "BEGIN; INSERT INTO derived_facts SELECT * FROM kept_derived; INSERT INTO fact_derivations SELECT * FROM "
           "kept_premises ORDER BY derived_fact_id, seq; COMMIT;"),
       "copying the rows back");
  return reasoning + seconds_since(t0);
}

// The rows of one kept table, each as its column values (copies SQLite made), in the table's order.
class KeptRows {
 public:
  KeptRows(const store::Connection& db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.raw(), sql, -1, &st, nullptr) != SQLITE_OK) {
      std::printf("reading the kept rows: %s\n", sqlite3_errmsg(db.raw()));
      std::exit(1);
    }
    columns_ = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW)
      for (int i = 0; i < columns_; ++i) values_.push_back(sqlite3_value_dup(sqlite3_column_value(st, i)));
    sqlite3_finalize(st);
  }
  ~KeptRows() {
    for (auto* v : values_) sqlite3_value_free(v);
  }
  KeptRows(const KeptRows&) = delete;
  KeptRows& operator=(const KeptRows&) = delete;
  std::size_t size() const { return columns_ == 0 ? 0 : values_.size() / static_cast<std::size_t>(columns_); }
  int columns() const { return columns_; }
  sqlite3_value* at(std::size_t row, int column) const {
    return values_[row * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(column)];
  }

 private:
  int columns_ = 0;
  std::vector<sqlite3_value*> values_;
};

// One row of `rows` inserted by `st` (its parameters the row's columns in order).
void insert_kept(sqlite3_stmt* st, const KeptRows& rows, std::size_t row) {
  sqlite3_reset(st);
  for (int i = 0; i < rows.columns(); ++i) sqlite3_bind_value(st, i + 1, rows.at(row, i));
  if (sqlite3_step(st) != SQLITE_DONE) {
    std::printf("copying a kept row: %s\n", sqlite3_errmsg(sqlite3_db_handle(st)));
    std::exit(1);
  }
}

// The cold run's floor under the hold rules the run itself keeps: the reasoning, then the same rows
// (held in memory beforehand) inserted by prepared single-row statements in write holds of the
// default slicing's budget, each hold one transaction committed before the lock goes and ended once
// it has lasted the budget, each derived fact with its premises in the same hold, the store marked as
// running a long job as the run marks it. What the holds cost the copy (a commit each, writing every
// page its hold changed, and the log's copies back) is in this floor and not in the one above.
double sliced_floor(const store::StoreHandle& store) {
  must(store.lock()->execute_batch("DELETE FROM fact_derivations; DELETE FROM derived_facts;"), "clearing");
  std::optional<KeptRows> derived_rows, premise_rows;
  {
    auto db = store.lock();
    derived_rows.emplace(*db, "SELECT * FROM kept_derived ORDER BY id");
    premise_rows.emplace(*db, "SELECT * FROM kept_premises ORDER BY derived_fact_id, seq");
  }
  const double reasoning = reasoning_alone(store);
  const store::HoldSlicing slicing;
  const auto t0 = Steady::now();
  {
    store::LongStoreJob marked(store);
    sqlite3_stmt* derived_insert = nullptr;
    sqlite3_stmt* premise_insert = nullptr;
    std::size_t next = 0, next_premise = 0;
    while (next < derived_rows->size()) {
      auto db = store.lock();
      const auto since = Steady::now();
      if (!derived_insert) {
        std::string values;
        for (int i = 1; i <= derived_rows->columns(); ++i) values += (i > 1 ? ", ?" : "?") + std::to_string(i);
        if (sqlite3_prepare_v2(db->raw(), ("INSERT INTO derived_facts VALUES (" + values + ")").c_str(), -1,
                               &derived_insert, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db->raw(), "INSERT INTO fact_derivations VALUES (?1, ?2, ?3)", -1, &premise_insert,
                               nullptr) != SQLITE_OK) {
          std::printf("preparing the copy: %s\n", sqlite3_errmsg(db->raw()));
          std::exit(1);
        }
      }
      must(db->execute_batch("BEGIN IMMEDIATE"), "a hold's transaction");
      do {
        insert_kept(derived_insert, *derived_rows, next);
        const auto id = sqlite3_value_int64(derived_rows->at(next, 0));
        for (; next_premise < premise_rows->size() && sqlite3_value_int64(premise_rows->at(next_premise, 0)) == id;
             ++next_premise)
          insert_kept(premise_insert, *premise_rows, next_premise);
        ++next;
      } while (next < derived_rows->size() && (next % 16 != 0 || Steady::now() - since < slicing.budget));
      must(db->execute_batch("COMMIT"), "a hold's commit");
      if (next == derived_rows->size()) {
        sqlite3_finalize(derived_insert);
        sqlite3_finalize(premise_insert);
      }
    }
  }
  return reasoning + seconds_since(t0);
}

// The first three figures of /proc/loadavg and the processors online: how busy the machine was.
std::string machine_load() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  char one[16] = "?", five[16] = "?", fifteen[16] = "?";
  if (f) {
    if (std::fscanf(f, "%15s %15s %15s", one, five, fifteen) != 3) std::strcpy(one, "?");
    std::fclose(f);
  }
  return std::string("load ") + one + " " + five + " " + fifteen + " on " +
         std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " processors";
}

void print_run(const char* what, const Run& r) {
  std::printf("  %-34s %8.3f s   longest hold %6.1f ms (%5.1f ms processor) at %s, %.1f MB written\n", what, r.s,
              r.hold_ms, r.hold_cpu_ms, r.site.c_str(), r.written_mb);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int rounds = 3;
  std::size_t n = 100'000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--facts") == 0) n = std::max<std::size_t>(1000, std::strtoull(argv[i + 1], nullptr, 10));
  }
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kivo-store-inference-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const bench::Ontology o = bench::builtin_ontology();
  std::vector<double> sliced, sliced_ratio;
  std::vector<double> cold, floor, cold_ratio, warm0, alone0, warm0_ratio, warm1, alone1, warm1_ratio, hold, hold_cpu;
  std::int64_t derived = 0;
  {
    store::StoreHandle store(must(store::open_database(dir / "kivo.sqlite"), "the store"));
    seed_store(*store.lock(), o, bench::generate(o, n, 20261215 + n));
    std::printf("run_inference (in slices) over %zu facts of the built-in pack's relations, %d rounds\n", n, rounds);
    for (int round = 0; round < rounds; ++round) {
      const bool ours_first = round % 2 == 0;
      std::printf("round %d (machine %s)\n", round + 1, machine_load().c_str());
      // Cold, then its floor (the floor needs the rows this run stored), or the floor over the rows of
      // the run before, then cold.
      double floor_s = 0;
      const auto keep_rows = [&] {
        must(store.lock()->execute_batch(
                 "DROP TABLE IF EXISTS temp.kept_derived; DROP TABLE IF EXISTS temp.kept_premises; CREATE TEMP TABLE "
                 "kept_derived AS SELECT * FROM derived_facts; CREATE TEMP TABLE kept_premises AS SELECT * FROM "
                 "fact_derivations; "),
             "keeping the rows");
      };
      double sliced_s = 0;
      // Both floors, the one in holds first in every other pair.
      const auto floors = [&] {
        if (round % 4 < 2) {
          floor_s = cold_floor(store);
          sliced_s = sliced_floor(store);
        } else {
          sliced_s = sliced_floor(store);
          floor_s = cold_floor(store);
        }
      };
      if (!ours_first) floors();
      must(store.lock()->execute_batch("DELETE FROM fact_derivations; DELETE FROM derived_facts;"), "clearing");
      const Run c = inference(store);
      keep_rows();
      if (ours_first) floors();
      derived = must(store.lock()->query_int("SELECT count(*) FROM derived_facts"), "the derived facts");
      print_run("cold", c);
      std::printf("  %-34s %8.3f s   ratio %.2f\n", "floor: reasoning + bare copy", floor_s, c.s / floor_s);
      std::printf("  %-34s %8.3f s   ratio %.2f\n", "floor: the same copy in holds", sliced_s, c.s / sliced_s);
      // Warm, nothing changed since the run before.
      double a0 = 0;
      if (!ours_first) a0 = reasoning_alone(store);
      const Run w0 = inference(store);
      if (ours_first) a0 = reasoning_alone(store);
      print_run("warm, nothing changed", w0);
      std::printf("  %-34s %8.3f s   ratio %.2f\n", "reasoning alone", a0, w0.s / a0);
      // Warm, 1 % of the live facts gone since the run before (a different 1 % each round).
      must(store.lock()->execute("UPDATE facts SET invalidated_at = datetime('now') WHERE invalidated_at IS NULL AND "
                                 "id % 100 = ?1",
                                 {round % 100}),
           "changing 1 %");
      double a1 = 0;
      if (ours_first) a1 = reasoning_alone(store);
      const Run w1 = inference(store);
      if (!ours_first) a1 = reasoning_alone(store);
      print_run("warm, 1 % of the facts gone", w1);
      std::printf("  %-34s %8.3f s   ratio %.2f\n", "reasoning alone", a1, w1.s / a1);
      cold.push_back(c.s);
      floor.push_back(floor_s);
      cold_ratio.push_back(c.s / floor_s);
      sliced.push_back(sliced_s);
      sliced_ratio.push_back(c.s / sliced_s);
      warm0.push_back(w0.s);
      alone0.push_back(a0);
      warm0_ratio.push_back(w0.s / a0);
      warm1.push_back(w1.s);
      alone1.push_back(a1);
      warm1_ratio.push_back(w1.s / a1);
      hold.push_back(std::max({c.hold_ms, w0.hold_ms, w1.hold_ms}));
      hold_cpu.push_back(std::max({c.hold_cpu_ms, w0.hold_cpu_ms, w1.hold_cpu_ms}));
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (derived == 0) {
    std::printf("the inference run stored no derived fact: no figure\n");
    return 1;
  }
  const bool sliced_met = at(sliced_ratio, 0.5) <= 1.5;
  const bool cold_met = at(cold_ratio, 0.5) <= 1.5, warm0_met = at(warm0_ratio, 1) <= 1.5,
             warm1_met = at(warm1_ratio, 1) <= 1.5, hold_met = at(hold, 0.5) <= 50, cpu_met = at(hold_cpu, 1) <= 20;
  std::printf(
      "\nfigures (ours, the reference, the ratio and the goal; %lld derived facts stored; machine %s at the end):\n",
      static_cast<long long>(derived), machine_load().c_str());
  const auto line = [](const char* name, const std::vector<double>& ours, const char* ref_name,
                       const std::vector<double>& ref, const std::vector<double>& ratio, const char* goal, bool met) {
    std::printf("%s: ours median %.3f s, %s median %.3f s, ratio min %.2f median %.2f max %.2f, goal %s  %s\n", name,
                at(ours, 0.5), ref_name, at(ref, 0.5), at(ratio, 0), at(ratio, 0.5), at(ratio, 1), goal,
                met ? "met" : "MISSED");
  };
  line("run_inference cold", cold, "reasoning plus the bare copy of its rows", floor, cold_ratio,
       "at most 1.5x on the median", cold_met);
  line("run_inference cold", cold, "reasoning plus the same copy in holds of the run's budget", sliced, sliced_ratio,
       "at most 1.5x on the median", sliced_met);
  line("run_inference warm, nothing changed", warm0, "reasoning alone", alone0, warm0_ratio,
       "at most 1.5x in every round", warm0_met);
  line("run_inference warm, 1 % changed", warm1, "reasoning alone", alone1, warm1_ratio, "at most 1.5x in every round",
       warm1_met);
  std::printf(
      "run_inference longest store-lock hold, wall: min %.1f ms median %.1f ms max %.1f ms, bound 50 ms, ratio %.2f, "
      "goal at most 50 ms on the median round  %s\n",
      at(hold, 0), at(hold, 0.5), at(hold, 1), at(hold, 0.5) / 50, hold_met ? "met" : "MISSED");
  std::printf(
      "run_inference longest store-lock hold, the holder's processor time in it: min %.1f ms median %.1f ms max %.1f "
      "ms, bound "
      "20 ms, ratio %.2f, goal at most 20 ms in every round  %s\n",
      at(hold_cpu, 0), at(hold_cpu, 0.5), at(hold_cpu, 1), at(hold_cpu, 1) / 20, cpu_met ? "met" : "MISSED");
  return cold_met && sliced_met && warm0_met && warm1_met && hold_met && cpu_met ? 0 : 1;
}
