// The whole output of the reasoner (derived facts with their premises, capped relations,
// contradictions, disagreements, violations) over a generated graph of the built-in pack's relations,
// reduced to a digest and compared with the golden file: a change to how the reasoner finds its
// results must leave every result as it was.
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "kivo/graph/pack.hpp"
#include "kivo/graph/reason.hpp"

namespace kivo::graph {
namespace {

struct Ontology {
  std::map<std::string, std::int64_t> ids;
  std::vector<std::int64_t> relations;
  AxiomMap axioms;
};

Ontology builtin_ontology() {
  auto loaded = load_ontology_pack(builtin_pack_text());
  const Pack& pack = std::get<Pack>(loaded);
  Ontology o;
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
        a.inverse_of || a.sub_property_of)
      o.axioms[id] = a;
  }
  return o;
}

// A hub past the per-relation limit, a long chain, dense cycles, large functional groups, short
// transitive chains and random facts, a fifth of them with a validity.
std::vector<FactEdge> generate(const Ontology& o, std::size_t n) {
  std::mt19937_64 rng(20261216);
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
  const std::int64_t hub = entity();
  for (int i = 0; i < 150; ++i) add("located_in", entity(), hub);
  for (int i = 0; i < 150; ++i) add("located_in", hub, entity());
  std::int64_t prev = entity();
  for (int i = 0; i < 20; ++i) {
    const std::int64_t e = entity();
    add("part_of", prev, e);
    prev = e;
  }
  std::vector<std::int64_t> ring;
  for (int i = 0; i < 8; ++i) ring.push_back(entity());
  for (const auto a : ring)
    for (const auto b : ring)
      if (a != b) add("follows", a, b);
  const std::int64_t person = entity();
  const std::int64_t task = entity();
  for (int i = 0; i < 60; ++i) add("reports_to", person, entity());
  for (int i = 0; i < 60; ++i) add("assigned_to", task, entity());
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
    if (rng() % 3 == 0) {
      add("works_with", pick(), pick());  // symmetric, and a super-relation of others, with validities
      continue;
    }
    facts.push_back({static_cast<std::int64_t>(facts.size()) + 1, rel, pick(), pick(), {}});
  }
  facts.resize(n);
  return facts;
}

std::string optional_text(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "-"; }

std::string reasoning_text(const Ontology& o, const std::vector<FactEdge>& facts) {
  ValidityMap validities;
  for (const auto& f : facts) validities[f.id] = f.validity;
  const auto sat = saturate_facts(facts, o.axioms);
  const auto check = derive_facts(sat, facts, o.axioms, validities);
  const auto violations = check_axiom_violations(facts, o.axioms);
  std::ostringstream out;
  for (const auto& d : sat.derived) {
    out << "d " << d.predicate << ' ' << d.subject << ' ' << d.object << ' ' << d.via << ' ' << rule_kind_text(d.rule);
    for (const auto p : d.premises) out << ' ' << p;
    out << '\n';
  }
  for (const auto c : sat.capped) out << "capped " << c << '\n';
  for (const auto& c : check.contradictions)
    out << "x " << c.derived << ' ' << c.fact << ' ' << violation_kind_text(c.kind) << '\n';
  for (const auto& g : check.disagreements) {
    out << "g " << g.first_via << ' ' << rule_kind_text(g.first_rule) << ' ' << g.second_via << ' '
        << rule_kind_text(g.second_rule) << ' ' << violation_kind_text(g.kind);
    for (const auto& [a, b] : g.pairs) out << ' ' << a << ':' << b;
    out << '\n';
  }
  for (const auto& v : violations) {
    out << "v " << violation_kind_text(v.kind) << ' ' << v.left << ' ' << v.right;
    for (const auto p : v.path) out << ' ' << p;
    out << '\n';
  }
  for (const auto& f : facts)
    if (const auto it = validities.find(f.id); it != validities.end())
      out << "f " << f.id << ' ' << optional_text(it->second.from) << ' ' << optional_text(it->second.to) << '\n';
  return out.str();
}

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 1469598103934665603ULL;
  for (const unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

TEST(ReasoningDigest, TheGeneratedGraphGivesTheGoldenResults) {
  const auto o = builtin_ontology();
  std::ostringstream got;
  std::size_t all_capped = 0, all_contradictions = 0, all_disagreements = 0, all_violations = 0;
  for (const std::size_t n : {3000, 12000}) {
    const auto text = reasoning_text(o, generate(o, n));
    std::size_t derived = 0, capped = 0, contradictions = 0, disagreements = 0, violations = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const auto kind = line.substr(0, line.find(' '));
      derived += kind == "d";
      capped += kind == "capped";
      contradictions += kind == "x";
      disagreements += kind == "g";
      violations += kind == "v";
    }
    all_capped += capped;
    all_contradictions += contradictions;
    all_disagreements += disagreements;
    all_violations += violations;
    got << n << " facts: derived " << derived << ", capped " << capped << ", contradictions " << contradictions
        << ", disagreements " << disagreements << ", violations " << violations << ", digest " << std::hex
        << fnv1a(text) << std::dec << "\n";
  }
  const std::string path = std::string(KIVO_GRAPH_TEST_DIR) + "/golden/reasoning_digest.txt";
  if (std::getenv("KIVO_WRITE_GOLDEN")) std::ofstream(path) << got.str();
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got.str(), want.str());
  // The graphs reach the per-relation limit and give results of every kind.
  EXPECT_GT(all_capped, 0U);
  EXPECT_GT(all_contradictions, 0U);
  EXPECT_GT(all_disagreements, 0U);
  EXPECT_GT(all_violations, 0U);
}

}  // namespace
}  // namespace kivo::graph
