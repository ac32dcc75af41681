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
#include "kivo/store/graph/sweep.hpp"
#include "kivo/store/history.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/notes.hpp"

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

// The text the graph reads of a dictation, as its document holds and hashes it: its day and
// application, then its words.
std::string dictation_text(const store::HistoryEntry& row);

// The stored material of one source, read under the store lock; its document (hash and chunks) is
// built from it outside the lock.
struct SourceMaterial {
  SourceKind kind = SourceKind::dictation;
  std::int64_t id = 0;
  std::optional<store::HistoryEntry> dictation;
  std::optional<store::NoteRecord> note;
  std::optional<store::MeetingRow> meeting;  // a meeting, or the meeting of meeting notes (none: not found)
  std::vector<store::MeetingSegment> segments;
  bool readable = false;                  // the meeting's readable transcript is ready
  std::optional<std::string> notes_json;  // meeting notes
};

// The material of one source; none when it is gone.
[[nodiscard]] store::StoreResult<std::optional<SourceMaterial>> read_source_material(const store::Connection& db,
                                                                                     SourceKind kind, std::int64_t id);
// The document of read material, hash included; none when it cannot be read as a source.
std::optional<SourceDocument> build_source_document(const SourceMaterial& material);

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

// How a sliced job ended: run to its end (its row cleared), stopped by its cancel flag between two
// slices (its row kept, to go on later), or failed (the row says where; `error` is the failure).
struct SweepOutcome {
  enum class End : std::uint8_t { finished, cancelled, failed } end = End::finished;
  store::graph::GraphSweepRow row;         // the counts as they stood at the end
  std::optional<store::StoreError> error;  // the purge's failure (failed)
  // A failure that did not stop the job: the walk's first error ended the walk; the rebuild's
  // requeue failed and the walk went on.
  std::optional<store::StoreError> walk_error;
  bool requeue_failed = false;
};

// Runs the job recorded in graph_sweep from where its row says to its end, slice by slice, each slice
// committed with the row's new position; the walk reads what `options` reads (nothing while the graph
// is off). Nothing is done when no row is recorded (finished, with a default row).
SweepOutcome continue_graph_sweep(const store::StoreHandle& store, const GraphOptions& options,
                                  const SweepSlicing& slicing, const CancelFlag* cancel);

// The purge of the extracted graph in slices, recorded in graph_sweep as the purge job (what a kill
// leaves goes on later), outside the engine's turn: the caller runs no other sliced job meanwhile. The
// row's `purged` holds the counts found before it began.
SweepOutcome purge_graph_in_slices(const store::StoreHandle& store, const SweepSlicing& slicing, bool clear_audit);

// Starts a sliced job, the sweep (extract), the rebuild or a purge, and runs it on the calling thread
// to its ending: for the sweep the log line, the outline requests, the emptied dictation batch and the
// extraction job; for the rebuild its log line, the outlines, the change notice and the rebuild job;
// for a purge its log line and the change notice. A rebuild or purge shows its status phase from its
// start; one that fails or is cancelled part-way stays recorded and keeps showing it. None when
// another sliced job is under way in this process. A job an earlier process, a failure or a cancel
// left unfinished is finished first, with its own ending.
std::optional<SweepOutcome> run_graph_sweep(const SharedGraphHost& host, const SharedGraphEngine& engine,
                                            store::graph::SweepKind kind, bool manual);
// Finishes a job an earlier process, a failure or a cancel left in graph_sweep (the timer's tick calls
// it, whether or not the graph is on): a purge or rebuild always, the sweep only while the graph is on;
// true when one was found and run.
bool resume_graph_sweep(const SharedGraphHost& host, const SharedGraphEngine& engine);

// Asks the notes job for the outline of each of the 200 newest meetings that has none ready.
void queue_missing_outlines(GraphHost& host, bool enabled, bool read_outlines);

// Called as material is stored: records the source, counts dictations into their batch, and arms
// the debounce that starts an automatic run. Never fails its caller.
void queue_graph_source(const SharedGraphHost& host, const SharedGraphEngine& engine, SourceKind kind, std::int64_t id);

// Queues every source (a sliced job), asks for missing outlines, empties the dictation batch and
// queues an extraction; does nothing while the graph is off or a job runs or waits.
void sweep_graph_sources(const SharedGraphHost& host, const SharedGraphEngine& engine);

// Empties the dictation batch.
void clear_dictation_batch(GraphEngine& engine);

}  // namespace kivo::graphjobs
