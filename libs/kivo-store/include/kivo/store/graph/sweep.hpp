#pragma once
// Long graph jobs in slices: the walk over the stored material that queues every source, and the
// purge of the extracted graph. The one `graph_sweep` row records how far the job has got; it is
// written in the same transaction as each slice, so a job cut short by a cancel or a crash goes on
// from the slice after the last one committed. The purge and the requeue are offered here as steps
// that change at most a given number of rows per call, walking each table in rowid order.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kivo/store/database.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/graph/purge.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

enum class SweepKind : std::uint8_t { extract = 0, rebuild = 1, purge = 2, purge_all = 3 };
std::string_view sweep_kind_text(SweepKind kind);  // "extract", "rebuild", "purge", "purge_all"

// The stages, in the order a job passes them: the purge (rebuild and the purges), the requeue
// (rebuild), then the four groups of material (extract and rebuild).
enum class SweepStage : std::uint8_t {
  purge = 0,
  requeue = 1,
  notes = 2,
  outlines = 3,
  meetings = 4,
  dictations = 5,
  done = 6
};

struct GraphSweepRow {
  SweepKind kind = SweepKind::extract;
  bool manual = false;  // the trigger of the job queued at the end: manual, else automatic
  SweepStage stage = SweepStage::notes;
  std::int64_t step = 0;                 // within the purge and the requeue: which statement
  std::optional<std::int64_t> position;  // where the stage goes on: a rowid, a list index or a history id
  std::int64_t queued = 0;               // sources written as queued so far
  std::int64_t requeued = 0;             // sources put back by the requeue so far
  PurgeCounts purged;                    // what the purge found when the job began
};

[[nodiscard]] StoreResult<std::optional<GraphSweepRow>> read_graph_sweep(const Connection& db);
// Writes the row (replacing any); the caller's transaction makes it part of a slice.
[[nodiscard]] StoreResult<void> write_graph_sweep(const Connection& db, const GraphSweepRow& row);
[[nodiscard]] StoreResult<void> clear_graph_sweep(const Connection& db);

// One slice of a step: rows changed, and the last rowid it reached (none: the step is complete).
struct StepSlice {
  std::int64_t changed = 0;
  std::optional<std::int64_t> last_rowid;
};

// The purge of purge_graph_store as steps: the same statements in the same order (the audit log
// last, with `clear_audit`), each run on the rows after `after` in rowid order, at most `rows` of them.
std::size_t purge_step_count(bool clear_audit);
[[nodiscard]] StoreResult<StepSlice> run_purge_step(const Connection& db, std::size_t step, bool clear_audit,
                                                    std::int64_t rows, std::optional<std::int64_t> after);
// The counts purge_graph_store answers, read before the purge begins.
[[nodiscard]] StoreResult<PurgeCounts> count_purge_targets(const Connection& db);
// The same counts on the shared store, `rows` rows of a table counted a hold of its lock: rows written
// between two holds may or may not be counted.
[[nodiscard]] StoreResult<PurgeCounts> count_purge_targets(const StoreHandle& store, std::int64_t rows = 5000);

// requeue_graph_sources as two steps: 0 clears `extracted_at` of the chunks, 1 puts the sources in
// one of `states` back to "queued" (the changed count is the sources requeued).
inline constexpr std::size_t kRequeueSteps = 2;
[[nodiscard]] StoreResult<StepSlice> run_requeue_step(const Connection& db, std::size_t step,
                                                      std::span<const std::string> states, std::int64_t rows,
                                                      std::optional<std::int64_t> after);

}  // namespace kivo::store::graph
