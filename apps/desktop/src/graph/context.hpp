#pragma once
// What an extraction run prepares once: the ontology embeddings brought up to date, and the
// extraction context (the ontology as prompts and reply checks read it); and per chunk, the part of
// the ontology its prompt lists.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivo/core/cancel.hpp"
#include "kivo/graph/phrases.hpp"
#include "kivo/store/graph/ontology.hpp"
#include "kivo/store/graph/prompt_ontology.hpp"
#include "kivo/store/sql.hpp"

#include "graph/graph_error.hpp"
#include "graph/ingest.hpp"
#include "graph/models.hpp"

namespace kivo::graphjobs {

struct ExtractionContext {
  store::graph::PromptOntology whole;  // its `pinned` holds the pinned class ids, by key
  bool small = false;
  store::graph::ClassKeyMap class_id_by_key;
  std::unordered_map<std::int64_t, std::string> class_key_by_id;
  std::unordered_map<std::int64_t, std::string> relation_key_by_id;  // both kinds
  graph::RelationPhraseMap phrases;                                  // kind "relation" only
  AttributeDefs attributes;
  std::int64_t ontology_version = 1;
};

// The estimated prompt size of the whole ontology, in bytes; at most 4000 is small.
std::uint64_t prompt_ontology_estimate(const store::graph::PromptOntology& o);
inline constexpr std::uint64_t kSmallOntologyBytes = 4000;

[[nodiscard]] store::StoreResult<ExtractionContext> build_extraction_context(const store::Connection& db);

// The ontology listed in one chunk's prompt: the whole one without a vector or when small, else what
// lies near the vector, the pinned classes, the classes the chosen relations name and all ancestors.
[[nodiscard]] store::StoreResult<store::graph::PromptOntology> build_extraction_prompt_context(
    const ExtractionContext& ctx, const store::Connection& db, const std::optional<std::vector<float>>& vector);

// Document vectors in calls of at most 8 texts; the failure's kind text, or none when cancelled.
inline constexpr std::size_t kEmbedBatch = 8;
[[nodiscard]] GraphResult<std::vector<std::vector<float>>> embed_texts_in_batches(
    const CancelFlag& cancel, GraphModels& models, const std::vector<std::string>& texts);

}  // namespace kivo::graphjobs
