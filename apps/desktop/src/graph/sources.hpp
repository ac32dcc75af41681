#pragma once
// Graph sources: what each kind of material contributes as text (the source document with its
// change hash and chunks), recording a source in the extraction queue when it changed, queueing one
// source as material is stored (the dictation batch and the debounce), and the sweep over everything.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/settings.hpp"
#include "kivo/graph/chunking.hpp"
#include "kivo/llm/extract.hpp"
#include "kivo/store/database.hpp"
#include "kivo/store/graph/rows.hpp"

#include "graph/engine.hpp"

namespace kivo::graphjobs {

struct SourceDocument {
  std::string text;       // the text the graph reads, as hashed
  std::string text_hash;  // hash_source_text of text
  std::vector<graph::SourceChunk> chunks;
  std::optional<std::string> date;   // the source's day, "YYYY-MM-DD"
  std::optional<std::string> title;  // meetings and meeting notes only
  llm::SourceDescriptor detail;
};

// The first ten characters of a stored time stamp when they are ten single bytes; none otherwise.
std::optional<std::string> date_prefix(std::string_view stamp);

// The document of one source; none when the material is gone or cannot be read as a source.
[[nodiscard]] store::StoreResult<std::optional<SourceDocument>> chunk_graph_source(const store::Connection& db,
                                                                                   SourceKind kind, std::int64_t id);

// The read option of a kind in the graph options.
bool reads_kind(const GraphOptions& options, SourceKind kind);

// Queues the source in graph_sources when its hash or the extraction versions differ from its last
// finished extraction; true when written, false when unchanged or gone. The caller holds the store lock.
[[nodiscard]] store::StoreResult<bool> record_graph_source(const store::Connection& db, SourceKind kind,
                                                           std::int64_t id);

// Records every source the options read: the 200 newest notes, ready meeting notes, the 200 newest
// meetings not recording, and every dictation page by page. Answers the sources written as queued;
// the first error ends the walk. The caller holds the store lock.
[[nodiscard]] store::StoreResult<std::uint64_t> queue_all_graph_sources(const store::Connection& db,
                                                                        const GraphOptions& options);

// Asks the notes job for the outline of each of the 200 newest meetings that has none ready.
void queue_missing_outlines(GraphHost& host, bool enabled, bool read_outlines);

// Called as material is stored: records the source, counts dictations into their batch, and arms
// the debounce that starts an automatic run. Never fails its caller.
void queue_graph_source(const SharedGraphHost& host, const SharedGraphEngine& engine, SourceKind kind, std::int64_t id);

// Queues every source, asks for missing outlines, empties the dictation batch and queues an
// extraction; does nothing while the graph is off or a job runs or waits.
void sweep_graph_sources(const SharedGraphHost& host, const SharedGraphEngine& engine);

// Empties the dictation batch.
void clear_dictation_batch(GraphEngine& engine);

}  // namespace kivo::graphjobs
