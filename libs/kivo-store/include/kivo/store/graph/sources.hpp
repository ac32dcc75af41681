#pragma once
// The extraction queue (graph_sources): one cursor row per source the graph has seen.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/store/error.hpp"
#include "kivo/store/graph/rows.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

// The prompt version the graph job records and compares.
inline constexpr std::string_view kGraphPromptVersion = "1";

// Queues the source unless its hash, prompt version and ontology version all equal the last completed
// extraction's; true when it was (re)queued.
StoreResult<bool> enqueue_graph_source(const Connection& db, SourceKind kind, std::int64_t source_id,
                                       std::string_view text_hash, std::string_view prompt_version,
                                       std::int64_t ontology_version);
// Queued sources by priority (notes and meeting notes, then dictations, then meetings; oldest first).
StoreResult<std::vector<SourceKey>> pick_queued_sources(const Connection& db, std::int64_t limit);
// state: "queued", "running", "done", "failed" or "skipped" (exact); anything else is "bad_state".
StoreResult<void> set_source_state(const Connection& db, SourceKind kind, std::int64_t source_id,
                                   std::string_view state, std::optional<std::string_view> error);
StoreResult<void> mark_source_done(const Connection& db, SourceKind kind, std::int64_t source_id,
                                   std::string_view model_version, std::string_view prompt_version,
                                   std::int64_t ontology_version, std::string_view embed_model);
// Sets every source in one of the states back to "queued"; with `clear_extracted` every chunk first
// counts as not yet extracted. Answers the sources requeued.
StoreResult<std::uint64_t> requeue_graph_sources(const Connection& db, std::span<const std::string> states,
                                                 bool clear_extracted);
// Sources in state "queued" or "running".
StoreResult<std::int64_t> count_pending_sources(const Connection& db);

}  // namespace kivo::store::graph
