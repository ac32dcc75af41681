#pragma once
// Ontology additions counted from stored evidence, no language model involved: relation words of
// untyped facts grouped by their stemmed key words (seen in at least two sources), and class words
// proposed for at least two live entities. Read only; the editor shows them and the automatic growth
// of the ontology works from the same set.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivo/store/error.hpp"
#include "kivo/store/graph/rows.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

struct RelationSuggestion {
  std::string leading;                   // the group's most used word (ties by bytes)
  std::vector<std::string> forms;        // every word of the group, most used first
  std::optional<std::int64_t> existing;  // a relation whose key one of the words already gives
  std::int64_t facts = 0;                // live untyped facts of all the words
  std::int64_t sources = 0;              // distinct sources over all the words' evidence
};

struct OntologySuggestions {
  std::vector<RelationSuggestion> relations;  // most facts first, then leading word
  std::vector<ProposedEntityType> classes;    // the proposed class words of two or more entities
};

inline constexpr std::int64_t kMinSuggestionSources = 2;
inline constexpr std::int64_t kMinSuggestionEntities = 2;

StoreResult<OntologySuggestions> collect_ontology_suggestions(const Connection& db);

}  // namespace kivo::store::graph
