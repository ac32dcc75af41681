// Reasoning throughput on seeded graphs over the built-in pack's relations: time per phase, peak memory
// and the number of derived facts at 10,000 and 100,000 facts, over several rounds. The graphs hold
// chains, a chain longer than 12 facts, a hub that reaches the per-relation limit, dense cycles and
// large functional groups. Then the same 100,000 facts in a store: the inference run there (reading
// the facts, reasoning, writing the derivations, in short holds of the store lock) beside the
// reasoning alone over the facts it reads, the two in turn over the rounds. Goals: the reasoning alone
// under 2 s at 100,000 facts in every round; the store's run at most 1.5 times the reasoning alone,
// and none of its holds of the store lock (the lock's hold probe) longer than 50 ms. The bytes each store run
// hands the file system (its log, copies back and file) are printed beside it, and after the rounds
// what SQLite itself takes to copy the last run's rows back into their emptied tables (about the least
// any run that stores them can take).
// The last lines give one line per figure; the exit status is 1 when a goal is missed.
//
//   kivo-graph-bench [--rounds N]     (default 3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <variant>

#include <sys/resource.h>
#include <unistd.h>

#include "kivo/graph/ontology_defects.hpp"
#include "kivo/graph/pack.hpp"
#include "kivo/graph/reason.hpp"
#include "kivo/store/database.hpp"
#include "kivo/store/graph/ontology_seed.hpp"
#include "kivo/store/graph/reasoning.hpp"

using namespace kivo::graph;

namespace {

struct Ontology {
  std::map<std::string, std::int64_t> ids;
  std::vector<std::int64_t> relations;  // kind "relation" only
  AxiomMap axioms;
  std::vector<ClassEdge> parents;
  std::vector<ClassEdge> disjoint;
};

Ontology builtin_ontology() {
  auto loaded = load_ontology_pack(builtin_pack_text());
  const Pack& pack = std::get<Pack>(loaded);
  Ontology o;
  std::map<std::string, std::int64_t> class_ids;
  for (std::size_t i = 0; i < pack.classes.size(); ++i)
    class_ids[pack.classes[i].key] = static_cast<std::int64_t>(i) + 1;
  for (const auto& c : pack.classes) {
    for (const auto& p : c.parents) o.parents.push_back({class_ids[c.key], class_ids[p]});
    for (const auto& d : c.disjoint) {
      o.disjoint.push_back({class_ids[c.key], class_ids[d]});
      o.disjoint.push_back({class_ids[d], class_ids[c.key]});
    }
  }
  for (std::size_t i = 0; i < pack.relations.size(); ++i)
    o.ids[pack.relations[i].key] = static_cast<std::int64_t>(i) + 1;
  for (const auto& r : pack.relations) {
    if (r.kind != "relation") continue;
    const std::int64_t id = o.ids[r.key];
    o.relations.push_back(id);
    RelationAxioms a;
    a.transitive = r.transitive;
    a.symmetric = r.symmetric;
    a.asymmetric = r.asymmetric;
    a.irreflexive = r.irreflexive;
    a.functional = r.functional;
    a.inverse_functional = r.inverse_functional;
    if (r.inverse_of) a.inverse_of = o.ids[*r.inverse_of];
    if (r.sub_property_of) a.sub_property_of = o.ids[*r.sub_property_of];
    if (a.transitive || a.symmetric || a.asymmetric || a.irreflexive || a.functional || a.inverse_functional ||
        a.inverse_of || a.sub_property_of) {
      o.axioms[id] = a;
    }
  }
  return o;
}

std::vector<FactEdge> generate(const Ontology& o, std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<FactEdge> facts;
  std::int64_t next_entity = 1;
  auto entity = [&] { return next_entity++; };
  auto add = [&](const char* rel, std::int64_t s, std::int64_t obj) {
    ValidityInterval v;
    const auto roll = rng() % 10;
    if (roll < 2) v.from = static_cast<std::int64_t>(1'600'000'000 + rng() % 100'000'000);
    if (roll == 1 || roll == 2) v.to = static_cast<std::int64_t>(1'650'000'000 + rng() % 100'000'000);
    facts.push_back({static_cast<std::int64_t>(facts.size()) + 1, o.ids.at(rel), s, obj, v});
  };
  // A hub: 150 places in it and it in 150 places gives 22,500 located_in steps, past the limit.
  const std::int64_t hub = entity();
  for (int i = 0; i < 150; ++i) add("located_in", entity(), hub);
  for (int i = 0; i < 150; ++i) add("located_in", hub, entity());
  // A chain of 20 facts, longer than the 12 of a cycle.
  std::int64_t prev = entity();
  for (int i = 0; i < 20; ++i) {
    const std::int64_t e = entity();
    add("part_of", prev, e);
    prev = e;
  }
  // Dense cycles: 8 tasks that all follow each other.
  std::vector<std::int64_t> ring;
  for (int i = 0; i < 8; ++i) ring.push_back(entity());
  for (const auto a : ring) {
    for (const auto b : ring) {
      if (a != b) add("follows", a, b);
    }
  }
  // Large functional groups: one person with many managers, one task with many assignees.
  const std::int64_t person = entity();
  const std::int64_t task = entity();
  for (int i = 0; i < 400; ++i) add("reports_to", person, entity());
  for (int i = 0; i < 400; ++i) add("assigned_to", task, entity());
  // The rest: short chains of the transitive relations and random facts between a pool of entities.
  const std::int64_t pool_start = next_entity;
  const std::int64_t pool = static_cast<std::int64_t>(n / 3) + 10;
  next_entity += pool;
  auto pick = [&] { return pool_start + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(pool)); };
  const char* transitive[] = {"part_of", "located_in", "follows", "precedes", "has_part"};
  while (facts.size() < n) {
    if (rng() % 4 == 0) {
      std::int64_t at = pick();
      const char* rel = transitive[rng() % 5];
      for (int k = 0; k < 6 && facts.size() < n; ++k) {
        const std::int64_t e = pick();
        add(rel, at, e);
        at = e;
      }
      continue;
    }
    const std::int64_t rel = o.relations[rng() % o.relations.size()];
    facts.push_back({static_cast<std::int64_t>(facts.size()) + 1, rel, pick(), pick(), {}});
  }
  facts.resize(n);
  return facts;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One round of the reasoning alone over `n` generated facts; its total seconds.
double run(const Ontology& o, std::size_t n) {
  const auto facts = generate(o, n, 20261215 + n);
  ValidityMap validities;
  for (const auto& f : facts) validities[f.id] = f.validity;

  auto t0 = std::chrono::steady_clock::now();
  const auto sat = saturate_facts(facts, o.axioms);
  const double t_sat = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  const auto check = derive_facts(sat, facts, o.axioms, validities);
  const double t_derive = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  const auto violations = check_axiom_violations(facts, o.axioms);
  const double t_violations = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  const auto defects = find_ontology_defects(o.axioms, o.parents, o.disjoint);
  const double t_defects = seconds_since(t0);
  const double total = t_sat + t_derive + t_violations + t_defects;

  std::size_t pairs = 0;
  for (const auto& d : check.disagreements) pairs += d.pairs.size();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%zu facts\n", n);
  std::printf("  saturate_facts          %8.3f s   derived %zu, capped relations %zu\n", t_sat, sat.derived.size(),
              sat.capped.size());
  std::printf("  derive_facts            %8.3f s   contradictions %zu, disagreements %zu (%zu pairs)\n", t_derive,
              check.contradictions.size(), check.disagreements.size(), pairs);
  std::printf("  check_axiom_violations  %8.3f s   violations %zu\n", t_violations, violations.size());
  std::printf("  find_ontology_defects   %8.3f s   defects %zu\n", t_defects, defects.size());
  std::printf("  total                   %8.3f s\n", total);
  std::printf("  peak resident memory    %8.1f MiB (whole process so far)\n",
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  return total;
}

// The bytes this process has handed the file system so far (`wchar` of /proc/self/io; 0 where it
// cannot be read): the store's run writes its log, its copies back and its file through it.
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

double at(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

template <class T>
T must(kivo::store::StoreResult<T> r, const char* what) {
  if (!r) {
    std::printf("%s: %s\n", what, r.error().message().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// The generated facts in a store seeded with the built-in ontology: the relations by their keys, the
// entities as places (their ids moved past the store's own entity), the validity as days.
void seed_store(const kivo::store::Connection& db, const Ontology& o, const std::vector<FactEdge>& facts) {
  must(kivo::store::graph::seed_builtin_ontology(db), "the ontology");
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
  for (const auto& f : facts) {
    const auto day = [](const std::optional<std::int64_t>& t) -> std::optional<std::string> {
      if (!t) return std::nullopt;
      const std::time_t secs = static_cast<std::time_t>(*t);
      std::tm tm{};
      gmtime_r(&secs, &tm);
      char out[16];
      std::strftime(out, sizeof out, "%Y-%m-%d", &tm);
      return std::string(out);
    };
    const auto from = day(f.validity.from), to = day(f.validity.to);
    must(db.execute("INSERT INTO facts (id, subject_id, predicate_id, object_id, valid_from, valid_from_precision, "
                    "valid_to, valid_to_precision, confidence) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0.9)",
                    {f.id, 10 + f.subject, relation.at(f.predicate), 10 + f.object, from,
                     from ? kivo::store::Param("day") : kivo::store::Param(), to,
                     to ? kivo::store::Param("day") : kivo::store::Param()}),
         "a fact");
  }
  must(db.execute_batch("COMMIT"), "commit");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  const Ontology o = builtin_ontology();
  std::printf("reasoning over the built-in pack: %zu relations with axioms, %d rounds\n", o.axioms.size(), rounds);
  std::vector<double> small, large;
  for (int round = 0; round < rounds; ++round) {
    std::printf("round %d\n", round + 1);
    small.push_back(run(o, 10'000));
    large.push_back(run(o, 100'000));
  }

  // The store's run beside the reasoning alone over what it reads, in turn.
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kivo-graph-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  std::vector<double> store_s, alone_s, ratio, longest_ms, written_mb;
  std::size_t derived = 0;
  double copy_s = 0;
  {
    kivo::store::StoreHandle store(must(kivo::store::open_database(dir / "kivo.sqlite"), "the store"));
    const auto facts = generate(o, 100'000, 20261215 + 100'000);
    seed_store(*store.lock(), o, facts);
    std::printf("\nthe same 100,000 facts in a store: run_inference beside the reasoning alone\n");
    for (int round = 0; round < rounds; ++round) {
      double in_store = 0, alone = 0;
      for (int k = 0; k < 2; ++k) {
        if ((k == 0) == (round % 2 == 0)) {
          must(store.lock()->execute_batch("DELETE FROM fact_derivations; DELETE FROM derived_facts;"), "clearing");
          store.reset_hold_stats();
          const auto written0 = bytes_written();
          const auto t0 = std::chrono::steady_clock::now();
          must(kivo::store::graph::run_inference(store), "the inference run");
          in_store = seconds_since(t0);
          written_mb.push_back(static_cast<double>(bytes_written() - written0) / 1e6);
          const auto holds = store.hold_stats();
          longest_ms.push_back(std::chrono::duration<double, std::milli>(holds.longest).count());
          std::printf("  longest hold %.1f ms at %s over %llu holds, %.1f MB written\n", longest_ms.back(),
                      holds.site.c_str(), static_cast<unsigned long long>(holds.holds), written_mb.back());
          derived = static_cast<std::size_t>(
              must(store.lock()->query_int("SELECT count(*) FROM derived_facts"), "the derived facts"));
        } else {
          kivo::store::graph::ReasoningFacts read;
          AxiomMap axioms;
          {
            auto db = store.lock();
            read = must(kivo::store::graph::load_reasoning_facts(*db), "the facts");
            axioms = must(kivo::store::graph::load_relation_axioms(*db), "the axioms");
          }
          const auto t0 = std::chrono::steady_clock::now();
          const auto sat = saturate_facts(read.facts, axioms);
          const auto check = derive_facts(sat, read.facts, axioms, read.validity);
          alone = seconds_since(t0);
          if (sat.derived.empty()) {
            std::printf("the reasoning derived nothing from the stored facts: no figure\n");
            return 1;
          }
        }
      }
      store_s.push_back(in_store);
      alone_s.push_back(alone);
      ratio.push_back(in_store / alone);
      std::printf("  round %d: run_inference %.3f s (%zu derived facts stored), reasoning alone %.3f s, ratio %.2f\n",
                  round + 1, in_store, derived, alone, in_store / alone);
    }
    // What storing the last run's rows costs at all: the same derived facts and premises copied back
    // into their emptied tables by SQLite itself, in one transaction with no statement per row, through
    // the same indexes and foreign keys: about the least any run that stores them can take.
    const auto db = store.lock();
    must(db->execute_batch("CREATE TEMP TABLE kept_derived AS SELECT * FROM derived_facts; CREATE TEMP TABLE "
                           "kept_premises AS SELECT * FROM fact_derivations; DELETE FROM fact_derivations; DELETE "
                           "FROM derived_facts;"),
         "keeping the rows");
    const auto t0 = std::chrono::steady_clock::now();
    must(db->execute_batch("BEGIN; INSERT INTO derived_facts SELECT * FROM kept_derived; INSERT INTO "
                           "fact_derivations SELECT * FROM kept_premises ORDER BY derived_fact_id, seq; COMMIT;"),
         "copying the rows back");
    copy_s = seconds_since(t0);
    std::printf("  the same rows copied back in one statement each, one transaction: %.3f s\n", copy_s);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (derived == 0) {
    std::printf("the inference run stored no derived fact: no figure\n");
    return 1;
  }

  const bool reason_met = at(large, 1) < 2.0, store_met = at(ratio, 1) <= 1.5, hold_met = at(longest_ms, 1) <= 50;
  std::printf("\nfigures (ours, the reference, the ratio and the goal):\n");
  std::printf("reasoning alone, 10,000 facts    min %.3f s, median %.3f s, max %.3f s   (no goal)\n", at(small, 0),
              at(small, 0.5), at(small, 1));
  std::printf(
      "reasoning alone, 100,000 facts   min %.3f s, median %.3f s, max %.3f s   reference: the 2 s goal   ratio to it "
      "min %.2f, median %.2f, max %.2f   goal: under 2 s in every round  %s\n",
      at(large, 0), at(large, 0.5), at(large, 1), at(large, 0) / 2, at(large, 0.5) / 2, at(large, 1) / 2,
      reason_met ? "met" : "MISSED");
  std::printf(
      "run_inference, 100,000 facts     median %.3f s   reasoning alone median %.3f s   ratio min %.2f, median %.2f, "
      "max %.2f   goal: at most 1.5x in every round  %s\n",
      at(store_s, 0.5), at(alone_s, 0.5), at(ratio, 0), at(ratio, 0.5), at(ratio, 1), store_met ? "met" : "MISSED");
  std::printf(
      "run_inference, longest store-lock hold   min %.1f ms, median %.1f ms, max %.1f ms   bound 50 ms   ratio to the "
      "bound %.2f   goal: no hold over 50 ms in any round  %s\n",
      at(longest_ms, 0), at(longest_ms, 0.5), at(longest_ms, 1), at(longest_ms, 1) / 50, hold_met ? "met" : "MISSED");
  std::printf(
      "run_inference, what storing its rows costs at all   %.3f s, with the reasoning alone's median %.3f s: %.2fx the "
      "reasoning alone   (no goal; about the least any run can take)\n",
      copy_s, copy_s + at(alone_s, 0.5), (copy_s + at(alone_s, 0.5)) / at(alone_s, 0.5));
  std::printf("run_inference, bytes written   min %.1f MB, median %.1f MB, max %.1f MB   (no goal)\n",
              at(written_mb, 0), at(written_mb, 0.5), at(written_mb, 1));
  return reason_met && store_met && hold_met ? 0 : 1;
}
