// The store's inference run (the sliced form the program calls) on 100,000 facts of the reasoning
// bench's seeded graph, beside its floors, every form timed in each round, the order turned round by
// round:
//   cold  (the derived tables emptied, as after a rebuild) beside its floor: the reasoning over the
//         same facts plus SQLite's own copy of the same derived rows and premises into the emptied
//         tables (INSERT ... SELECT, one statement a table, one transaction): about the least any run
//         that reasons and stores its rows can take;
//   warm  (the hourly run: nothing changed since the last run, then 1 % of the facts gone) beside the
//         reasoning alone over the facts it reads.
// Beside each run the longest hold of the store lock, in wall time and in the holder's own processor
// time spent in that hold (the lock's hold probe), and the bytes the run handed the file system. Goals: cold
// within 1.5x of its floor on the median; warm within 1.5x of the reasoning alone in every round; no hold over 50 ms of
// wall time (judged on the median round: a busy machine stretches a hold by the time its holder waits for a core) and
// the longest hold's own processor time at most 20 ms in every round. The last lines give one line per figure; the exit
// status is 1 when a goal is missed. Not part of the test run.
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

#include <unistd.h>

#include "kivo/store/database.hpp"
#include "kivo/store/graph/ontology_seed.hpp"
#include "kivo/store/graph/reasoning.hpp"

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
                 "fact_derivations;"),
             "keeping the rows");
      };
      if (!ours_first) floor_s = cold_floor(store);
      must(store.lock()->execute_batch("DELETE FROM fact_derivations; DELETE FROM derived_facts;"), "clearing");
      const Run c = inference(store);
      keep_rows();
      if (ours_first) floor_s = cold_floor(store);
      derived = must(store.lock()->query_int("SELECT count(*) FROM derived_facts"), "the derived facts");
      print_run("cold", c);
      std::printf("  %-34s %8.3f s   ratio %.2f\n", "floor: reasoning + bare copy", floor_s, c.s / floor_s);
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
  return cold_met && warm0_met && warm1_met && hold_met && cpu_met ? 0 : 1;
}
