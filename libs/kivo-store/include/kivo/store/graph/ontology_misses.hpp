#pragma once
// Beside the ontology, how it could grow: the words the extraction model used that the ontology lacks
// (counted per kind and key; dismissing only hides a word from suggestions), suggested additions
// waiting for a decision, and the class pairs the user approved for automatic retyping.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

struct OntologyMiss {
  std::string kind;  // "entity_type", "relation_type" or "attribute_type"
  std::string key;   // at most 80 characters
  std::optional<std::string> example;
  std::int64_t count = 0;
};
// Its fields in byte order of their keys, as the ontology view lists it.
template <class F>
void describe(F& f, OntologyMiss& m) {
  f.record("OntologyMiss");
  f("count", m.count);
  f("example", m.example);
  f("key", m.key);
  f("kind", m.kind);
}

struct OntologyProposal {
  std::string section;
  std::string key;
  nlohmann::json payload;  // null when the stored text does not parse
};

struct TypeRefinementPair {
  std::int64_t from_type_id = 0;
  std::int64_t to_type_id = 0;
  friend bool operator==(const TypeRefinementPair&, const TypeRefinementPair&) = default;
};

// Counts one use of the word: the key is cut to 80 characters, the example to 200; a given example
// replaces the stored one. Another kind is "bad_kind" and writes nothing.
StoreResult<void> record_ontology_miss(const Connection& db, std::string_view kind, std::string_view key,
                                       std::optional<std::string_view> example);
// Dismiss, restore and delete take the kind and key as given; matching nothing is not an error.
StoreResult<void> dismiss_ontology_miss(const Connection& db, std::string_view kind, std::string_view key);
StoreResult<void> restore_ontology_miss(const Connection& db, std::string_view kind, std::string_view key);
StoreResult<void> delete_ontology_miss(const Connection& db, std::string_view kind, std::string_view key);
// At most 50 open (false) or dismissed (true) misses, most frequent first, then latest, then key.
StoreResult<std::vector<OntologyMiss>> list_ontology_misses(const Connection& db, bool dismissed);

StoreResult<std::vector<OntologyProposal>> list_open_proposals(const Connection& db);
StoreResult<std::int64_t> count_open_proposals(const Connection& db);
// Records "adopted" or "rejected" on an open proposal (another status is "bad_status"); a decided or
// absent proposal is left as it is.
StoreResult<void> decide_ontology_proposal(const Connection& db, std::string_view section, std::string_view key,
                                           std::string_view status);

StoreResult<void> add_type_refinement_pair(const Connection& db, std::int64_t from_type_id, std::int64_t to_type_id);
StoreResult<std::vector<TypeRefinementPair>> list_type_refinement_pairs(const Connection& db);

}  // namespace kivo::store::graph
