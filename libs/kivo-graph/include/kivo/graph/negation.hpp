#pragma once
// Counting negating words, so that a rewrite of a line that adds or drops a negation can be told apart
// from one that keeps its meaning.
#include <cstddef>
#include <string>
#include <vector>

namespace kivo::graph {

// The number of entries that are exactly (case-sensitive, untrimmed) one of: no, not, nor, none, never,
// nobody, cannot, nothing, nowhere, neither.
std::size_t count_negation_words(const std::vector<std::string>& words);

}  // namespace kivo::graph
