#pragma once
// The seeded graphs of the reasoning figures, shared by the reasoning bench and the store's inference
// bench: the built-in pack's relations with their axioms, and `n` facts over them holding chains, a
// chain longer than 12 facts, a hub that reaches the per-relation limit, dense cycles and large
// functional groups.
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "kivo/graph/ontology_defects.hpp"
#include "kivo/graph/pack.hpp"
#include "kivo/graph/reason.hpp"

namespace kivo::graph::bench {

struct Ontology {
  std::map<std::string, std::int64_t> ids;
  std::vector<std::int64_t> relations;  // kind "relation" only
  AxiomMap axioms;
  std::vector<ClassEdge> parents;
  std::vector<ClassEdge> disjoint;
};

inline Ontology builtin_ontology() {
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

inline std::vector<FactEdge> generate(const Ontology& o, std::size_t n, std::uint64_t seed) {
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

}  // namespace kivo::graph::bench
