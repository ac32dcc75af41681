#pragma once
// Strongly connected components of a directed graph. Every cycle lies within one component, so cycle
// searches need not leave the component of their start.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

namespace kivo::graph::detail {

// The component number of every node of a graph whose nodes are numbered 0 .. first.size() - 2 and
// whose edges leaving node n are the edges first[n] .. first[n + 1] - 1; `target(e)` is the node edge
// e goes to. Iterative Tarjan, so deep graphs do not exhaust the stack.
template <typename Target>
std::vector<std::uint32_t> strongly_connected(const std::vector<std::uint32_t>& first, Target target) {
  const std::size_t nodes = first.empty() ? 0 : first.size() - 1;
  constexpr std::uint32_t kUnseen = 0xFFFFFFFFu;
  std::vector<std::uint32_t> index(nodes, kUnseen), low(nodes, 0), comp(nodes, 0);
  std::vector<std::uint8_t> on_stack(nodes, 0);
  std::vector<std::uint32_t> stack;
  struct Frame {
    std::uint32_t node, edge;
  };
  std::vector<Frame> frames;
  std::uint32_t next_index = 0, next_comp = 0;
  for (std::uint32_t root = 0; root < nodes; ++root) {
    if (index[root] != kUnseen) continue;
    frames.push_back({root, first[root]});
    index[root] = low[root] = next_index++;
    stack.push_back(root);
    on_stack[root] = 1;
    while (!frames.empty()) {
      Frame& f = frames.back();
      if (f.edge < first[f.node + 1]) {
        const std::uint32_t to = target(f.edge++);
        if (index[to] == kUnseen) {
          index[to] = low[to] = next_index++;
          stack.push_back(to);
          on_stack[to] = 1;
          frames.push_back({to, first[to]});
        } else if (on_stack[to]) {
          low[f.node] = std::min(low[f.node], index[to]);
        }
        continue;
      }
      const std::uint32_t n = f.node;
      frames.pop_back();
      if (!frames.empty()) low[frames.back().node] = std::min(low[frames.back().node], low[n]);
      if (low[n] == index[n]) {
        while (true) {
          const std::uint32_t m = stack.back();
          stack.pop_back();
          on_stack[m] = 0;
          comp[m] = next_comp;
          if (m == n) break;
        }
        ++next_comp;
      }
    }
  }
  return comp;
}

using Successors = std::map<std::int64_t, std::vector<std::int64_t>>;

// The component number of every node that appears in the graph given as node -> successors.
std::unordered_map<std::int64_t, std::size_t> strongly_connected(const Successors& graph);

}  // namespace kivo::graph::detail
