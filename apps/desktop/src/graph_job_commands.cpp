// The graph job commands: the job status, cancel and reasoning, the graph settings and options, the
// maintenance commands (extract now, rebuild, purge) and the embedding model's install. Each reads
// its arguments and hands the work to the graph engine's side (graph/commands.hpp).
#include <filesystem>

#include "kivo/core/log.hpp"
#include "kivo/ipc/records.hpp"

#include "command_interface.hpp"
#include "command_support.hpp"
#include "graph/commands.hpp"
#include "graph/model_install.hpp"
#include "graph_command_support.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

namespace {

using ipc::Answer;
using ipc::Call;

Answer status_answer(const graphjobs::GraphJobStatus& s) { return ipc::answer_value(s); }

Answer model_answer(const graphjobs::GraphModelStatus& s) { return ipc::answer_value(s); }

// Turns an engine result into an answer: a failure becomes its message as the error text, and a
// value is written out as a typed record.
template <class T>
Answer record_answer(const graphjobs::GraphResult<T>& r) {
  if (!r) return std::unexpected(r.error().message());
  return ipc::answer_value(*r);
}

// The same for job commands, whose value is the job status after the request.
Answer job_answer(const graphjobs::GraphResult<graphjobs::GraphJobStatus>& r) {
  if (!r) return std::unexpected(r.error().message());
  return status_answer(*r);
}

// The embedding model's folder goes only while nothing of the graph runs.
Answer remove_graph_model(const shell::AppHandle& app, AppState& state) {
  auto& engine = *state.graph;
  // Refused before anything on disk is touched, so a running job does not lose the model's files
  // under it.
  if (graphjobs::graph_job_busy(engine)) return fail("busy");
  const auto models = graphjobs::model_slot_path(engine);
  std::error_code ec;
  // The overload with an error code does not throw, and a folder that is already gone counts as
  // success, so removing twice answers "missing" both times.
  fs::remove_all(models / engine.embedding_spec.id, ec);
  // On failure the stored status is left as it was, although part of the folder may already be
  // deleted.
  if (ec) return fail(ec.message());
  auto host = make_graph_host(app);
  // Built once and used twice, for the shared status and for the answer, so the caller sees just
  // what later status requests start from.
  auto missing =
      graphjobs::graph_model_status_for(engine.embedding_spec, models, "missing", host->language_model_installed());
  // Set only after the folder is gone, so the status does not say "missing" while files remain.
  engine.embedding_model_status.with([&](auto& s) { s = missing; });
  return model_answer(missing);
}

// Whether the reasoner keeps what it derives, and every how many minutes it runs.
struct ReasonerSettings {
  // These defaults hold for a record made in code.
  bool materialize = false;
  std::uint32_t interval = 0;
};
// The strings are the keys of the JSON arguments, so changing one changes what the caller has to
// send. The same goes for the other describe functions here.
template <class F>
void describe(F& f, ReasonerSettings& a) {
  f.record("ReasonerSettings");
  f("materialize", a.materialize);
  f("interval", a.interval);
}
// Wraps the options so that they arrive under one key, as {"options": {...}}, and not spread over
// the top level.
struct GraphOptionsChange {
  GraphOptions options;
};
template <class F>
void describe(F& f, GraphOptionsChange& a) {
  f.record("GraphOptionsChange");
  f("options", a.options);
}
// What of the graph a purge removes.
struct PurgeScope {
  // Passed on to wipe_graph as text, without a check here. "all" is the value that
  // graph_delete_all uses.
  std::string scope;
};
template <class F>
void describe(F& f, PurgeScope& a) {
  f.record("PurgeScope");
  f("scope", a.scope);
}
// How many drops to list (none: as many as the command gives by default).
struct DropsPage {
  // Handed to the engine's command as it came, with no clamping at this level.
  std::optional<std::int64_t> limit;
};
template <class F>
void describe(F& f, DropsPage& a) {
  f.record("DropsPage");
  f("limit", a.limit);
}

}  // namespace

// Commands with arguments receive them as a described record in a fourth parameter; the rest
// declare takes_nothing. Each call makes its own host. Where a command gets the host by reference,
// it may use it only until it returns, as the temporary dies at the end of that expression; where
// it gets the shared pointer, it can hold on to it for longer work.
void bind_graph_job_commands(CommandBinder& c) {
  c.on("graph_status", Kind::synchronous,
       [](const shell::AppHandle& app, AppState& state, const Call&) -> Answer {
         return status_answer(graphjobs::graph_status_command(*make_graph_host(app), *state.graph));
       })
      .takes_nothing()
      .answers<graphjobs::GraphJobStatus>();
  c.on("cancel_graph_job", Kind::synchronous,
       [](const shell::AppHandle& app, AppState& state, const Call&) -> Answer {
         return status_answer(graphjobs::cancel_graph_job_command(make_graph_host(app), state.graph));
       })
      .takes_nothing()
      .answers<graphjobs::GraphJobStatus>();
  c.on("run_graph_reasoning", Kind::synchronous,
       [](const shell::AppHandle& app, AppState& state, const Call&) -> Answer {
         // Answers with the job status, unlike graph_run_inference below, whose answer is the
         // result of the run itself.
         return status_answer(graphjobs::run_graph_reasoning_command(make_graph_host(app), state.graph));
       })
      .takes_nothing()
      .answers<graphjobs::GraphJobStatus>();
  c.on("graph_run_inference", Kind::asynchronous,
       [](const shell::AppHandle& app, AppState&, const Call&) -> Answer {
         return record_answer(graphjobs::graph_run_inference_command(*make_graph_host(app)));
       })
      .takes_nothing()
      .answers<graphjobs::InferenceRun>();
  c.on("graph_get_settings", Kind::synchronous,
       [](const shell::AppHandle& app, AppState&, const Call&) -> Answer {
         return record_answer(graphjobs::graph_get_settings_command(*make_graph_host(app)));
       })
      .takes_nothing()
      .answers<graphjobs::GraphSettingsView>();
  c.on("graph_set_settings", Kind::synchronous,
       [](const shell::AppHandle& app, AppState&, const Call&, const ReasonerSettings& a) -> Answer {
         // Both values are written by every call, so a caller that wants to change one has to send
         // the other along with its present value.
         return record_answer(graphjobs::graph_set_settings_command(*make_graph_host(app), a.materialize, a.interval));
       })
      .answers<graphjobs::GraphSettingsView>();
  c.on("set_graph_options", Kind::synchronous,
       [](const shell::AppHandle& app, AppState& state, const Call&, const GraphOptionsChange& a) -> Answer {
         auto saved = graphjobs::set_graph_options_command(make_graph_host(app), state.graph, a.options);
         if (!saved) return std::unexpected(saved.error().message());
         // Answers with the whole settings after the change, not just the graph's part, so the
         // caller can replace its copy.
         return answer_settings(*saved);
       })
      .answers<Settings>();
  c.on("extract_graph_now", Kind::asynchronous,
       [](const shell::AppHandle& app, AppState& state, const Call&) -> Answer {
         return job_answer(graphjobs::extract_graph_now_command(make_graph_host(app), state.graph));
       })
      .takes_nothing()
      .answers<graphjobs::GraphJobStatus>();
  // The destructive ones are taken from the main window only.
  c.on("rebuild_graph", Kind::asynchronous,
       [](const shell::AppHandle& app, AppState& state, const Call& call) -> Answer {
         // Tested first, so that a call from another window ends before a host is made or the
         // engine is reached.
         if (!from_main_window(call)) return graph_refuse(kMainWindowOnly);
         return job_answer(graphjobs::rebuild_graph_command(make_graph_host(app), state.graph));
       })
      .takes_nothing()
      .answers<graphjobs::GraphJobStatus>();
  c.on("purge_graph", Kind::synchronous,
       [](const shell::AppHandle& app, AppState& state, const Call& call, const PurgeScope& a) -> Answer {
         if (!from_main_window(call)) return graph_refuse(kMainWindowOnly);
         // On success the answer is a set of graph counts, in the same type as that of
         // graph_counts, so a caller can refresh its headline numbers from it.
         auto left = graphjobs::wipe_graph(make_graph_host(app), state.graph, a.scope);
         if (!left) return std::unexpected(left.error().message());
         return ipc::answer_value(*left);
       })
      .answers<store::graph::GraphCounts>();
  c.on("graph_run_consistency_check", Kind::asynchronous,
       [](const shell::AppHandle& app, AppState&, const Call&) -> Answer {
         return record_answer(graphjobs::graph_run_consistency_check_command(*make_graph_host(app)));
       })
      .takes_nothing()
      .answers<store::graph::ConsistencyReport>();
  c.on("graph_drops", Kind::synchronous,
       [](const shell::AppHandle& app, AppState&, const Call&, const DropsPage& a) -> Answer {
         auto drops = graphjobs::graph_drops_command(*make_graph_host(app), a.limit);
         if (!drops) return std::unexpected(drops.error().message());
         return ipc::answer_value(*drops);
       })
      .answers<std::vector<store::graph::ExtractionDrop>>();
  c.on("graph_delete_all", Kind::synchronous,
       [](const shell::AppHandle& app, AppState& state, const Call& call) -> Answer {
         if (!from_main_window(call)) return graph_refuse(kMainWindowOnly);
         // The same wipe as purge_graph with the scope fixed to "all". The counts it returns are
         // dropped in favour of the plain confirmation.
         auto r = graphjobs::wipe_graph(make_graph_host(app), state.graph, "all");
         if (!r) return std::unexpected(r.error().message());
         return ok_answer();
       })
      .takes_nothing()
      .answers<Confirmed>();

  c.on("install_graph_model", Kind::synchronous,
       [](const shell::AppHandle& app, AppState& state, const Call&) -> Answer {
         return model_answer(graphjobs::spawn_graph_model_install(make_graph_host(app), state.graph));
       })
      .takes_nothing()
      .answers<graphjobs::GraphModelStatus>();
  c.on("graph_model_status", Kind::synchronous,
       [](const shell::AppHandle& app, AppState& state, const Call&) -> Answer {
         // Joins the engine's stored status with a fresh look at whether the language model is
         // installed, since that can change without the engine taking part.
         return model_answer(
             graphjobs::graph_model_status_snapshot(*state.graph, make_graph_host(app)->language_model_installed()));
       })
      .takes_nothing()
      .answers<graphjobs::GraphModelStatus>();
  c.on("cancel_graph_model_install", Kind::synchronous,
       [](const shell::AppHandle& app, AppState& state, const Call&) -> Answer {
         return model_answer(graphjobs::cancel_graph_model_install(*make_graph_host(app), *state.graph));
       })
      .takes_nothing()
      .answers<graphjobs::GraphModelStatus>();
  c.on("remove_graph_model", Kind::asynchronous,
       [](const shell::AppHandle& app, AppState& state, const Call&) -> Answer {
         // The deletion runs within the call, so the answer arrives once the folder is gone, the
         // deletion has failed or the request was refused as busy.
         return remove_graph_model(app, state);
       })
      .takes_nothing()
      .answers<graphjobs::GraphModelStatus>();
}

}  // namespace kivo::desktop
