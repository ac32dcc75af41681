#pragma once
// Strongly connected components of a directed graph given as node -> successors. Every cycle lies
// within one component, so cycle searches need not leave the component of their start.
#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

namespace kivo::graph::detail {

using Successors = std::map<std::int64_t, std::vector<std::int64_t>>;

// The component number of every node that appears in the graph (iterative Tarjan, so deep graphs do
// not exhaust the stack).
std::unordered_map<std::int64_t, std::size_t> strongly_connected(const Successors& graph);

}  // namespace kivo::graph::detail
