#pragma once
// What the graph job, settings, options and maintenance commands do, over the host and the engine;
// the application binds them to their names (job_commands.cpp). Errors are GraphErrors: a refusal
// (its word), a store failure, another failure or a cancel; their message() is the command's text.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/settings.hpp"
#include "kivo/store/graph/consistency.hpp"
#include "kivo/store/graph/facts.hpp"
#include "kivo/store/graph/settings.hpp"

#include "graph/engine.hpp"
#include "graph/graph_error.hpp"

namespace kivo::graphjobs {

// graph_status: a snapshot with the counts refreshed from the store; nothing is emitted.
GraphJobStatus graph_status_command(GraphHost& host, const GraphEngine& engine);
// cancel_graph_job: drops the queue, stops the running job, answers the status as it then stands.
GraphJobStatus cancel_graph_job_command(const SharedGraphHost& host, const SharedGraphEngine& engine);
// run_graph_reasoning: queues reasoning (a no-op when one is queued) and answers the status.
GraphJobStatus run_graph_reasoning_command(const SharedGraphHost& host, const SharedGraphEngine& engine);
// What a reasoning run by hand did; `capped` sums the rules' capped counts.
struct InferenceRun {
  std::uint64_t rules = 0, edges = 0, derived = 0, inserted = 0, invalidated = 0, capped = 0;
};
template <class F>
void describe(F& f, InferenceRun& r) {
  f.record("InferenceRun");
  f("rules", r.rules);
  f("edges", r.edges);
  f("derived", r.derived);
  f("inserted", r.inserted);
  f("invalidated", r.invalidated);
  f("capped", r.capped);
}
// graph_run_inference: reasoning by hand outside the queue; "inference_off" when the interval is 0.
[[nodiscard]] GraphResult<InferenceRun> graph_run_inference_command(GraphHost& host);

// The graph settings answer: the settings row, the options, and the reasoning switches.
// The graph settings row with the options beside its fields, in one flat object.
struct GraphSettingsView {
  store::graph::GraphSettingsRow row;
  GraphOptions options;
  bool materialize_inferences = false;
  std::uint32_t inference_interval_minutes = 0;
  bool auto_extend_ontology = false;
};
template <class F>
void describe(F& f, GraphSettingsView& v) {
  f.record("GraphSettingsView");
  include_fields(f, v.row);
  f("options", v.options);
  f("materialize_inferences", v.materialize_inferences);
  f("inference_interval_minutes", v.inference_interval_minutes);
  f("auto_extend_ontology", v.auto_extend_ontology);
}
using SettingsResult = GraphResult<GraphSettingsView>;
[[nodiscard]] SettingsResult graph_get_settings_command(GraphHost& host);
// Reasoning on with its interval (materialize), or off (interval stored as 0).
[[nodiscard]] SettingsResult graph_set_settings_command(GraphHost& host, bool materialize, std::uint32_t interval);

// set_graph_options: replaces the options; switching the graph on sweeps the sources, or first
// installs the embedding model. Answers the settings as saved.
[[nodiscard]] GraphResult<Settings> set_graph_options_command(const SharedGraphHost& host,
                                                              const SharedGraphEngine& engine,
                                                              const GraphOptions& options);
// The refusal of extract_graph_now and rebuild_graph: "disabled", "model-missing", "embed-missing", "busy".
std::optional<std::string_view> manual_run_refusal(GraphHost& host, const GraphEngine& engine,
                                                   const GraphOptions& options);
[[nodiscard]] GraphResult<GraphJobStatus> extract_graph_now_command(const SharedGraphHost& host,
                                                                    const SharedGraphEngine& engine);
[[nodiscard]] GraphResult<GraphJobStatus> rebuild_graph_command(const SharedGraphHost& host,
                                                                const SharedGraphEngine& engine);
// graph_run_consistency_check: the check in short holds of the store lock, its report, then the notices
// "reasoning" and "review".
[[nodiscard]] GraphResult<store::graph::ConsistencyReport> graph_run_consistency_check_command(GraphHost& host);
// graph_drops: the drop rows, most counted first; limit absent 20, else 1 to 200.
[[nodiscard]] GraphResult<std::vector<store::graph::ExtractionDrop>> graph_drops_command(
    GraphHost& host, std::optional<std::int64_t> limit);
// purge_graph's work: scope "facts" or "all" (also the audit log); answers the counts left. The purge is
// the engine's sliced job ("busy" while another runs in this process); one that fails or is cancelled
// part-way stays recorded and goes on at the next chance.
[[nodiscard]] GraphResult<store::graph::GraphCounts> wipe_graph(const SharedGraphHost& host,
                                                                const SharedGraphEngine& engine,
                                                                std::string_view scope);

}  // namespace kivo::graphjobs
