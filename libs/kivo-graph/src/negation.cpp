/*
 * Counts the words that exactly equal a listed negation; they must arrive split and in lower case.
 */
#include "kivo/graph/negation.hpp"

#include <array>
#include <string_view>

namespace kivo::graph {

namespace {

constexpr std::array<std::string_view, 10> kNegations = {"no",     "not",    "nor",     "none",    "never",
                                                         "nobody", "cannot", "nothing", "nowhere", "neither"};

bool is_negation(std::string_view w) {
  // These bounds are the shortest and longest entries of kNegations, so a longer entry needs them
  // widened.
  if (w.size() < 2 || w.size() > 7) return false;
  for (const auto n : kNegations) {
    if (n == w) return true;
  }
  return false;
}

}  // namespace

std::size_t count_negation_words(const std::vector<std::string>& words) {
  std::size_t n = 0;
  for (const auto& w : words) n += is_negation(w) ? 1 : 0;
  return n;
}

}  // namespace kivo::graph
