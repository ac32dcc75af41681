#include "components.hpp"

#include <algorithm>

namespace kivo::graph::detail {

std::unordered_map<std::int64_t, std::size_t> strongly_connected(const Successors& graph) {
  std::unordered_map<std::int64_t, std::size_t> index, low, comp;
  std::unordered_map<std::int64_t, bool> on_stack;
  std::vector<std::int64_t> stack;
  std::size_t next_index = 0;
  std::size_t next_comp = 0;
  struct Frame {
    std::int64_t node;
    std::size_t edge;
  };
  static const std::vector<std::int64_t> kNone;
  auto successors = [&](std::int64_t n) -> const std::vector<std::int64_t>& {
    const auto it = graph.find(n);
    return it == graph.end() ? kNone : it->second;
  };
  for (const auto& [root, _] : graph) {
    if (index.contains(root)) continue;
    std::vector<Frame> frames{{root, 0}};
    index[root] = low[root] = next_index++;
    stack.push_back(root);
    on_stack[root] = true;
    while (!frames.empty()) {
      Frame& f = frames.back();
      const auto& next = successors(f.node);
      if (f.edge < next.size()) {
        const std::int64_t to = next[f.edge++];
        if (!index.contains(to)) {
          index[to] = low[to] = next_index++;
          stack.push_back(to);
          on_stack[to] = true;
          frames.push_back({to, 0});
        } else if (on_stack[to]) {
          low[f.node] = std::min(low[f.node], index[to]);
        }
        continue;
      }
      const std::int64_t node = f.node;
      frames.pop_back();
      if (!frames.empty()) low[frames.back().node] = std::min(low[frames.back().node], low[node]);
      if (low[node] == index[node]) {
        while (true) {
          const std::int64_t m = stack.back();
          stack.pop_back();
          on_stack[m] = false;
          comp[m] = next_comp;
          if (m == node) break;
        }
        ++next_comp;
      }
    }
  }
  return comp;
}

}  // namespace kivo::graph::detail
