// Type resolution from the ontology editor: the preview of the plan and the applied run. Each checks
// the models and that nothing else needs them (a graph or notes job, a live recording, another model
// job), then runs on a thread of its own, `kivo-type-resolution`, which holds the model lock for the
// run, loads both graph models after the chat model is unloaded, and answers when the run ends.
#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"

#include "command_interface.hpp"
#include "graph/adjudication.hpp"
#include "graph/engine.hpp"
#include "graph/models.hpp"
#include "graph/typing.hpp"
#include "graph_command_support.hpp"
#include "notes/hub.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

namespace {

GenericJson plan_value(const graphjobs::TypeResolutionPlan& plan) {
  GenericJson items = GenericJson::array();
  for (const auto& e : plan) {
    GenericJson candidates = GenericJson::array();
    for (const auto& c : e.candidates)
      candidates.push_back(GenericJson{{"id", c.id},
                                       {"key", c.key},
                                       {"label", c.label},
                                       {"description", c.description},
                                       {"distance", f32_value(c.distance)}});
    items.push_back(GenericJson{{"entity_id", e.entity_id},
                                {"name", e.name},
                                {"coarse", or_null(e.coarse)},
                                {"coarse_description", or_null(e.coarse_description)},
                                {"proposed_type", or_null(e.proposed_type)},
                                {"specific_type", or_null(e.specific_type)},
                                {"fact_count", e.fact_count},
                                {"profile", e.profile},
                                {"candidates", std::move(candidates)}});
  }
  return GenericJson{{"items", std::move(items)}};
}

GenericJson report_value(const graphjobs::TypeResolutionOutcome& r) {
  GenericJson review = GenericJson::array();
  for (const auto& e : r.for_review)
    review.push_back(GenericJson{{"entity_id", e.entity_id},
                                 {"name", e.name},
                                 {"coarse", or_null(e.coarse)},
                                 {"from_type_id", or_null(e.from_type_id)},
                                 {"to_type_id", e.to_type_id},
                                 {"choice", e.choice},
                                 {"confidence", f32_value(e.confidence)},
                                 {"reason", e.reason.empty() ? GenericJson(nullptr) : GenericJson(e.reason)},
                                 {"crosses_axis", e.crosses_axis}});
  GenericJson alone = GenericJson::array();
  for (const auto& e : r.left_alone)
    alone.push_back(GenericJson{{"name", e.name},
                                {"coarse", or_null(e.coarse)},
                                {"specific_type", or_null(e.specific_type)},
                                {"reason", e.reason.empty() ? GenericJson(nullptr) : GenericJson(e.reason)},
                                {"top_candidate", or_null(e.top_candidate)}});
  return GenericJson{{"batch", or_null(r.batch)},
                     {"retyped", r.retyped},
                     {"for_review", std::move(review)},
                     {"left_alone", std::move(alone)}};
}

// The run itself, on its own thread: the model lock taken without waiting, the chat model unloaded,
// both models loaded for the run and dropped after it.
ipc::Answer run_type_resolution_job(const shell::AppHandle& app, AppState& state, bool apply) {
  auto host = make_graph_host(app);
  std::unique_lock lock(host->model_job_lock(), std::try_to_lock);
  if (!lock) return graph_refuse("busy");
  host->unload_chat_for_graph();
  auto& engine = *state.graph;
  auto models = engine.model_kind->load(graphjobs::model_slot_path(engine), host->language_model_spec(),
                                        engine.embedding_spec, engine.model_threads);
  if (!models) return graph_refuse(graphjobs::graph_error_kind_text(models.error().kind()).value_or("model_error"));
  const CancelFlag cancel;
  if (!apply) {
    auto plan = graphjobs::run_type_resolution_batch(state.store, **models, cancel);
    models->reset();
    if (!plan) return graph_refuse(graphjobs::type_resolution_error_code(plan.error()));
    return answer_generic(plan_value(*plan));
  }
  auto report = graphjobs::run_type_resolution(state.store, **models, cancel);
  models->reset();
  lock.unlock();
  if (!report) return graph_refuse(graphjobs::type_resolution_error_code(report.error()));
  log::info("type resolution applied",
            {{"retyped", report->retyped},
             {"for_review", report->for_review.size()},
             {"left_alone", report->left_alone.size()}},
            kOntologyCommandsTarget);
  if (report->retyped != 0) {
    emit_graph_change(app, "ontology");
    emit_graph_change(app, "graph");
  }
  return answer_generic(report_value(*report));
}

ipc::Answer start_type_resolution(const shell::AppHandle& app, AppState& state, const ipc::Call& call, bool apply) {
  // Applying rewrites the stored types of entities; a preview changes nothing.
  if (apply && !from_main_window(call)) return graph_refuse(kMainWindowOnly);
  auto host = make_graph_host(app);
  if (!host->language_model_installed()) return graph_refuse("model-missing");
  auto& engine = *state.graph;
  if (!engine.model_kind->is_present(graphjobs::model_slot_path(engine), engine.embedding_spec))
    return graph_refuse("embed-missing");
  // A recording keeps the processor and the model to itself, as graph and notes jobs do.
  if (graphjobs::graph_job_busy(engine) || notes::notes_job_busy(*state.model_hub) || host->meeting_recording_active())
    return graph_refuse("busy");
  auto responder = call.responder.take_over();
  // A graph thread: the engine keeps it, and the quit joins it with the engine's others.
  auto started = engine.threads.start("kivo-type-resolution", [app, state = &state, responder, apply] {
    responder.answer(run_type_resolution_job(app, *state, apply));
  });
  if (!started) {
    responder.answer(std::unexpected(std::string("type resolution could not start: ") + started.error().message()));
    return graph_refuse("busy");
  }
  return ok_answer();  // dropped: the run's thread answers
}

}  // namespace

void bind_type_resolution_commands(CommandBinder& c) {
  c.on("ontology_type_resolution_preview", Kind::asynchronous,
       [](const shell::AppHandle& app, AppState& state, const ipc::Call& call) {
         return start_type_resolution(app, state, call, false);
       })
      .takes_nothing();
  c.on("ontology_type_resolution_apply", Kind::asynchronous,
       [](const shell::AppHandle& app, AppState& state, const ipc::Call& call) {
         return start_type_resolution(app, state, call, true);
       })
      .takes_nothing();
}

}  // namespace kivo::desktop
