/*
 * Answers the requests made of the graph: its status, its settings, runs started by hand, the
 * consistency check, the list of drops and the wipe. Quick reads take the store's lock for one
 * call, while long work goes through run_graph_sweep or the job queue, so the lock is not held
 * here for its whole length. A request that may not run comes back as a short refusal word, and a
 * store error as a store failure. Change notices go out after the write they tell of has
 * succeeded.
 */
#include "graph/commands.hpp"

#include "kivo/core/fields.hpp"
#include "kivo/core/log.hpp"
#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/consistency.hpp"
#include "kivo/store/graph/facts.hpp"
#include "kivo/store/graph/purge.hpp"
#include "kivo/store/graph/sources.hpp"

#include "graph/model_install.hpp"
#include "graph/sources.hpp"

namespace kivo::graphjobs {

namespace {

// The caller passes the options in, so a save can show what was stored. Zero minutes means
// inference is off, and the on/off flag is derived from that rather than kept apart. The handle is
// declared before the lock, so the lock is released first.
SettingsResult settings_view(GraphHost& host, const GraphOptions& options) {
  auto store = host.store();
  auto db = store.lock();
  auto row = store::graph::read_graph_settings(*db);
  if (!row) return graph_store_failure(row.error());
  return GraphSettingsView{*row, options, options.inference_minutes != 0, options.inference_minutes,
                           options.auto_extend_ontology};
}

}  // namespace

GraphJobStatus graph_status_command(GraphHost& host, const GraphEngine& engine) {
  auto store = host.store();
  auto db = store.lock();
  return graph_status_snapshot(engine, *db);
}

GraphJobStatus cancel_graph_job_command(const SharedGraphHost& host, const SharedGraphEngine& engine) {
  cancel_graph_jobs(host, engine);
  return current_graph_status(*engine);
}

// What queueing answers is not looked at; the caller learns the state from the status that
// follows.
GraphJobStatus run_graph_reasoning_command(const SharedGraphHost& host, const SharedGraphEngine& engine) {
  queue_graph_job(host, engine, GraphJobKind::reason, GraphJobTrigger::manual);
  return current_graph_status(*engine);
}

GraphResult<InferenceRun> graph_run_inference_command(GraphHost& host) {
  if (host.graph_options().inference_minutes == 0) return graph_refusal("inference_off");
  InferenceCounts r;
  {
    auto store = host.store();
    // The lock is a temporary that ends with this statement, so it is free again before
    // run_inference is given the same store. The touch comes first, and nothing here takes it back
    // if the run then fails.
    if (auto t = store::graph::touch_last_inference(*store.lock()); !t) return graph_store_failure(t.error());
    auto counts = host.run_inference(store);
    if (!counts) return graph_store_failure(counts.error());
    r = std::move(*counts);
  }
  log::info("graph inference ran by hand",
            {{"derived", r.derived}, {"inserted", r.inserted}, {"invalidated", r.invalidated}});
  emit_graph_change(host, "reasoning");
  emit_graph_change(host, "graph");
  // One total over the capped rules: two rules with 3 and 5 give 8.
  std::uint64_t capped = 0;
  for (const auto& [rule, n] : r.capped_rules) capped += n;
  return InferenceRun{r.rules, r.edges, r.derived, r.inserted, r.invalidated, capped};
}

SettingsResult graph_get_settings_command(GraphHost& host) { return settings_view(host, host.graph_options()); }

// The switch and the interval share one stored number: (true, 15) stores 15, while (false, 15)
// stores 0 and the earlier interval is not kept. The other options are carried over unchanged.
SettingsResult graph_set_settings_command(GraphHost& host, bool materialize, std::uint32_t interval) {
  auto options = host.graph_options();
  options.inference_minutes = materialize ? interval : 0;
  auto saved = host.save_graph_options(options);
  if (!saved) return std::unexpected(saved.error());
  emit_graph_change(host, "graph");
  return settings_view(host, saved->graph);
}

GraphResult<Settings> set_graph_options_command(const SharedGraphHost& host, const SharedGraphEngine& engine,
                                                const GraphOptions& options) {
  // Read before the save, since afterwards the host would already give the new value and the step
  // from off to on could not be seen.
  const bool was_enabled = host->graph_options().enabled;
  auto saved = host->save_graph_options(options);
  if (!saved) return saved;
  emit_graph_change(*host, "graph");
  // Saving again while already enabled starts nothing, and neither does enabling without the
  // language model.
  if (options.enabled && !was_enabled && host->language_model_installed()) {
    if (engine->model_kind->is_present(model_slot_path(*engine), engine->embedding_spec))
      sweep_graph_sources(host, engine);
    else
      // The install reports its own progress and failure through the model status it emits.
      (void)spawn_graph_model_install(host, engine);
  }
  return saved;
}

// The order of the checks picks the answer when several apply: a disabled graph with a running job
// says "disabled", not "busy". An empty result means the run may be tried. The views point at
// literals, so they stay valid after the return.
std::optional<std::string_view> manual_run_refusal(GraphHost& host, const GraphEngine& engine,
                                                   const GraphOptions& options) {
  if (!options.enabled) return "disabled";
  if (!host.language_model_installed()) return "model-missing";
  if (!engine.model_kind->is_present(model_slot_path(engine), engine.embedding_spec)) return "embed-missing";
  // This holds only for the moment it is asked. A job can start before the caller's sweep does, so
  // callers also answer "busy" when run_graph_sweep returns nothing.
  if (graph_job_busy(engine)) return "busy";
  return std::nullopt;
}

GraphResult<GraphJobStatus> extract_graph_now_command(const SharedGraphHost& host, const SharedGraphEngine& engine) {
  const auto options = host->graph_options();
  if (auto refusal = manual_run_refusal(*host, *engine, options)) return graph_refusal(std::string(*refusal));
  // The walk in slices, then the outlines, the emptied batch and the extraction job.
  if (!run_graph_sweep(host, engine, store::graph::SweepKind::extract, true)) return graph_refusal("busy");
  return current_graph_status(*engine);
}

GraphResult<GraphJobStatus> rebuild_graph_command(const SharedGraphHost& host, const SharedGraphEngine& engine) {
  const auto options = host->graph_options();
  if (auto refusal = manual_run_refusal(*host, *engine, options)) return graph_refusal(std::string(*refusal));
  // The purge, the requeue and the walk in slices, then the outlines, the change notice and the job.
  auto outcome = run_graph_sweep(host, engine, store::graph::SweepKind::rebuild, true);
  // An empty outcome means the sweep did not start; a failed one did start and is told apart
  // below. A cancelled rebuild is no error here and is answered with the status.
  if (!outcome) return graph_refusal("busy");
  // The purge's failure is answered "db_error", whatever the store said (logged by the job's end).
  if (outcome->end == SweepOutcome::End::failed)
    return graph_store_failure(
        store::StoreError::database(outcome->error ? outcome->error->message() : std::string("the purge failed")));
  return current_graph_status(*engine);
}

GraphResult<store::graph::ConsistencyReport> graph_run_consistency_check_command(GraphHost& host) {
  store::graph::ConsistencyReport report;
  {
    // In short holds: a dictation or a meeting segment waits for one of them, not for the whole check.
    auto r = store::graph::run_consistency_check(host.store());
    if (!r) return graph_store_failure(r.error());
    report = *r;
  }
  // Reached only when the check succeeded, so a failed one sends no notices.
  emit_graph_change(host, "reasoning");
  emit_graph_change(host, "review");
  return report;
}

GraphResult<std::vector<store::graph::ExtractionDrop>> graph_drops_command(GraphHost& host,
                                                                           std::optional<std::int64_t> limit) {
  // No limit gives 20 rows; a given one is held to 1 through 200, so -5 becomes 1 and 500 becomes
  // 200.
  const std::int64_t n = limit ? std::min<std::int64_t>(std::max<std::int64_t>(*limit, 1), 200) : 20;
  std::vector<store::graph::ExtractionDrop> rows;
  {
    auto store = host.store();
    auto db = store.lock();
    auto r = store::graph::list_extraction_drops(*db, n);
    if (!r) return graph_store_failure(r.error());
    rows = std::move(*r);
  }
  return rows;
}

// Does not ask manual_run_refusal, so a wipe works with the graph disabled or its models absent.
// An unknown scope is refused before anything is touched.
GraphResult<store::graph::GraphCounts> wipe_graph(const SharedGraphHost& host, const SharedGraphEngine& engine,
                                                  std::string_view scope) {
  if (scope != "facts" && scope != "all") return graph_refusal("bad_scope");
  // In slices, recorded as the engine's one sliced job: a dictation or a meeting segment waits for one
  // slice, not for the whole purge, and a purge that fails or is cut short goes on at the next chance.
  const auto kind = scope == "all" ? store::graph::SweepKind::purge_all : store::graph::SweepKind::purge;
  auto purged = run_graph_sweep(host, engine, kind, true);
  if (!purged) return graph_refusal("busy");
  if (purged->end == SweepOutcome::End::failed)
    return graph_store_failure(purged->error.value_or(store::StoreError::database("")));
  // Must come before the count, or a purge cut short would be answered like a finished one.
  if (purged->end == SweepOutcome::End::cancelled) return std::unexpected(GraphError::cancelled());
  // The answer is what remains after the purge, not what was removed, counted under a lock taken
  // anew.
  store::graph::GraphCounts left;
  {
    auto store = host->store();
    auto db = store.lock();
    auto counts = store::graph::count_graph_rows(*db);
    if (!counts) return graph_store_failure(counts.error());
    left = *counts;
  }
  return left;
}

}  // namespace kivo::graphjobs
