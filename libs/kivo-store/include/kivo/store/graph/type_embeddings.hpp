#pragma once
// Embedding vectors of the ontology: each class has a long vector (label and description) and a short
// one (label alone), each relation type one long vector. Every vector is stored with the exact text
// embedded and the model's name, so an edited entry or a new model shows it as stale. Rankings are a
// linear scan by cosine distance (1 minus the cosine similarity), nearest first.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

struct StaleTypeEmbedding {
  std::string text;  // the text to embed
  std::string kind;  // "entity" or "relation"
  std::int64_t id = 0;
  bool label_only = false;  // a class's short vector
  friend bool operator==(const StaleTypeEmbedding&, const StaleTypeEmbedding&) = default;
};

struct TypeEmbeddingUpdate {
  std::int64_t id = 0;
  bool label_only = false;
  std::string text;
  std::string model;
  std::vector<float> vector;
};

struct TypeMatch {
  std::int64_t id = 0;
  std::string key;
  std::string label;
  std::string description;
  std::optional<std::string> kind;  // a relation type's kind; absent for classes
  float distance = 0.0F;
};

// An entry with its stored vector, in the order the ranking should read them.
struct TypeCandidate {
  std::int64_t id = 0;
  std::string key;
  std::string label;
  std::string description;
  std::optional<std::string> kind;
  std::vector<std::uint8_t> blob;
};

// Classes first (long then short vector per class, ascending id), then relation types.
StoreResult<std::vector<StaleTypeEmbedding>> list_stale_type_embeddings(const Connection& db, std::string_view model);
// Kind "entity" or "relation" (Invalid "bad_kind" otherwise); an unknown id changes nothing.
StoreResult<void> store_type_embedding(const Connection& db, std::string_view kind, const TypeEmbeddingUpdate& update);

// Vectors that cannot be compared (bad length, other dimension, zero norm) are left out; equal
// distances keep the read order.
std::vector<TypeMatch> rank_type_candidates(std::span<const TypeCandidate> candidates, std::span<const float> query,
                                            std::size_t limit);
StoreResult<std::vector<TypeMatch>> nearest_entity_types(const Connection& db, std::span<const float> query,
                                                         std::size_t limit, bool use_label_vector);
StoreResult<std::vector<std::int64_t>> nearest_entity_type_ids(const Connection& db, std::span<const float> query,
                                                               std::size_t limit);
StoreResult<std::vector<TypeMatch>> rank_relation_types(const Connection& db, std::span<const float> query,
                                                        std::size_t limit, std::optional<std::string_view> kind);
StoreResult<std::vector<std::int64_t>> nearest_relation_types(const Connection& db, std::span<const float> query,
                                                              std::size_t limit, std::optional<std::string_view> kind);

}  // namespace kivo::store::graph
