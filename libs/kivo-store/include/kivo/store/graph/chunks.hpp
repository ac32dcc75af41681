#pragma once
// Source versions and chunks: each slicing records a version, keeps every chunk whose text is unchanged
// (by hash, so its extraction, vector and evidence survive an edit), supersedes the rest and queues the
// source when anything changed.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kivo/graph/chunking.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/graph/rows.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

using ChunkSlice = kivo::graph::SourceChunk;

struct SliceReport {
  std::int64_t version = 0;
  std::uint64_t kept = 0;
  std::uint64_t added = 0;
  std::uint64_t superseded = 0;
  bool changed = false;
};

// All in one transaction on the plain connection (not inside a caller's transaction).
StoreResult<SliceReport> slice_source_chunks(const Connection& db, SourceKind kind, std::int64_t source_id,
                                             std::string_view text_hash, std::span<const ChunkSlice> chunks);
// Live chunks not yet extracted, by seq.
StoreResult<std::vector<GraphChunk>> list_unextracted_chunks(const Connection& db, SourceKind kind,
                                                             std::int64_t source_id);
StoreResult<void> mark_chunk_extracted(const Connection& db, std::int64_t chunk_id);
StoreResult<void> store_chunk_embedding(const Connection& db, std::int64_t chunk_id, std::string_view model,
                                        std::span<const float> vector);
// A chunk, live or superseded.
StoreResult<std::optional<GraphChunk>> get_graph_chunk(const Connection& db, std::int64_t chunk_id);
// Live extracted chunks whose source was last extracted under no or an older ontology version.
StoreResult<std::int64_t> count_outdated_chunks(const Connection& db, std::int64_t ontology_version);
StoreResult<std::vector<ChunkFactLine>> list_source_chunk_facts(const Connection& db, SourceKind kind,
                                                                std::int64_t source_id);

}  // namespace kivo::store::graph
