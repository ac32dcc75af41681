// Reasoning throughput on seeded graphs over the built-in pack's relations: time per phase, peak memory
// and the number of derived facts at 10,000 and 100,000 facts, over several rounds. The graphs hold
// chains, a chain longer than 12 facts, a hub that reaches the per-relation limit, dense cycles and
// large functional groups. Goal: the reasoning alone under 2 s at 100,000 facts in every round. (The
// store's inference run over the same graph, beside its floors, is kivo-store-inference-bench.)
// The last lines give one line per figure; the exit status is 1 when a goal is missed.
//
//   kivo-graph-bench [--rounds N]     (default 3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/resource.h>

#include "seeded_graph.hpp"

using namespace kivo::graph;
using namespace kivo::graph::bench;

namespace {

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

double at(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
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

  const bool reason_met = at(large, 1) < 2.0;
  std::printf("\nfigures (ours, the reference, the ratio and the goal):\n");
  std::printf("reasoning alone, 10,000 facts    min %.3f s, median %.3f s, max %.3f s   (no goal)\n", at(small, 0),
              at(small, 0.5), at(small, 1));
  std::printf(
      "reasoning alone, 100,000 facts   min %.3f s, median %.3f s, max %.3f s   reference: the 2 s goal   ratio to it "
      "min %.2f, median %.2f, max %.2f   goal: under 2 s in every round  %s\n",
      at(large, 0), at(large, 0.5), at(large, 1), at(large, 0) / 2, at(large, 0.5) / 2, at(large, 1) / 2,
      reason_met ? "met" : "MISSED");
  return reason_met ? 0 : 1;
}
