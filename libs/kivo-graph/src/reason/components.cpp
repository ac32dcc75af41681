/*
 * Finds the strongly connected components of a graph whose node ids may be sparse. It numbers the
 * ids densely in sorted order, packs the edges into an offset array and a target array, runs the
 * array-based overload on them and maps the component numbers back to the ids.
 */
#include "components.hpp"

namespace kivo::graph::detail {

std::unordered_map<std::int64_t, std::size_t> strongly_connected(const Successors& graph) {
  // The nodes numbered in ascending id order, successors-only nodes among them, and the edges of
  // each node in one array.
  std::vector<std::int64_t> ids;
  for (const auto& [node, next] : graph) {
    ids.push_back(node);
    ids.insert(ids.end(), next.begin(), next.end());
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const auto number = [&](std::int64_t id) {
    return static_cast<std::uint32_t>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
  };
  std::vector<std::uint32_t> first(ids.size() + 1, 0), targets;
  for (const auto& [node, next] : graph) {
    first[number(node) + 1] = static_cast<std::uint32_t>(next.size());
  }
  // Running sums turn edge counts into start offsets. For 10 -> 30 and 30 -> 10, 20 the counts 0,
  // 1, 0, 2 become 0, 1, 1, 3, which leaves node 20 an empty range.
  for (std::size_t n = 0; n < ids.size(); ++n) first[n + 1] += first[n];
  targets.resize(first.back());
  for (const auto& [node, next] : graph) {
    auto at = first[number(node)];
    for (const std::int64_t to : next) targets[at++] = number(to);
  }
  const auto comp = strongly_connected(first, [&](std::uint32_t e) { return targets[e]; });
  std::unordered_map<std::int64_t, std::size_t> out;
  out.reserve(ids.size());
  for (std::size_t n = 0; n < ids.size(); ++n) out.emplace(ids[n], comp[n]);
  return out;
}

}  // namespace kivo::graph::detail
