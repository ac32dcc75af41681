// Type resolution from the ontology editor: the preview of the plan and the applied run. Each checks
// the models and that nothing else needs them (a graph or notes job, a live recording, another model
// job), then runs on a thread of its own, `kivo-type-resolution`, which holds the model lock for the
// run, loads both graph models after the chat model is unloaded, and answers when the run ends.
#include <cmath>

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

// The answers of preview and apply; every record's keys in byte order. A 32-bit distance or
// confidence that is not a finite number is null, and an empty reason is null.
std::optional<float> finite(float x) { return std::isfinite(x) ? std::optional(x) : std::nullopt; }
std::optional<std::string> unless_empty(const std::string& s) { return s.empty() ? std::nullopt : std::optional(s); }

struct CandidateClass {
  std::string description;
  std::optional<float> distance;
  std::int64_t id = 0;
  std::string key;
  std::string label;
};
template <class F>
void describe(F& f, CandidateClass& c) {
  f.record("CandidateClass");
  f("description", c.description);
  f("distance", c.distance);
  f("id", c.id);
  f("key", c.key);
  f("label", c.label);
}
// An entity the run would consider, with the classes it would choose from.
struct RefinementCandidate {
  std::vector<CandidateClass> candidates;
  std::optional<std::string> coarse;
  std::optional<std::string> coarse_description;
  std::int64_t entity_id = 0;
  std::uint64_t fact_count = 0;
  std::string name;
  std::string profile;
  std::optional<std::string> proposed_type;
  std::optional<std::string> specific_type;
};
template <class F>
void describe(F& f, RefinementCandidate& c) {
  f.record("RefinementCandidate");
  f("candidates", c.candidates);
  f("coarse", c.coarse);
  f("coarse_description", c.coarse_description);
  f("entity_id", c.entity_id);
  f("fact_count", c.fact_count);
  f("name", c.name);
  f("profile", c.profile);
  f("proposed_type", c.proposed_type);
  f("specific_type", c.specific_type);
}
struct RefinementPreview {
  std::vector<RefinementCandidate> items;
};
template <class F>
void describe(F& f, RefinementPreview& p) {
  f.record("RefinementPreview");
  f("items", p.items);
}

// A pick the run left for the user: too doubtful, or across the class tree.
struct RefinementForReview {
  std::string choice;
  std::optional<std::string> coarse;
  std::optional<float> confidence;
  bool crosses_axis = false;
  std::int64_t entity_id = 0;
  std::optional<std::int64_t> from_type_id;
  std::string name;
  std::optional<std::string> reason;
  std::int64_t to_type_id = 0;
};
template <class F>
void describe(F& f, RefinementForReview& r) {
  f.record("RefinementForReview");
  f("choice", r.choice);
  f("coarse", r.coarse);
  f("confidence", r.confidence);
  f("crosses_axis", r.crosses_axis);
  f("entity_id", r.entity_id);
  f("from_type_id", r.from_type_id);
  f("name", r.name);
  f("reason", r.reason);
  f("to_type_id", r.to_type_id);
}
struct RefinementLeftAlone {
  std::optional<std::string> coarse;
  std::string name;
  std::optional<std::string> reason;
  std::optional<std::string> specific_type;
  std::optional<std::string> top_candidate;
};
template <class F>
void describe(F& f, RefinementLeftAlone& l) {
  f.record("RefinementLeftAlone");
  f("coarse", l.coarse);
  f("name", l.name);
  f("reason", l.reason);
  f("specific_type", l.specific_type);
  f("top_candidate", l.top_candidate);
}
// An applied run: its batch (none when nothing was retyped), how many it retyped, and the rest.
struct RefinementRun {
  std::optional<std::int64_t> batch;
  std::vector<RefinementForReview> for_review;
  std::vector<RefinementLeftAlone> left_alone;
  std::uint32_t retyped = 0;
};
template <class F>
void describe(F& f, RefinementRun& r) {
  f.record("RefinementRun");
  f("batch", r.batch);
  f("for_review", r.for_review);
  f("left_alone", r.left_alone);
  f("retyped", r.retyped);
}

RefinementPreview preview_of(const graphjobs::TypeResolutionPlan& plan) {
  RefinementPreview out;
  for (const auto& e : plan) {
    RefinementCandidate item{{},   e.coarse,       e.coarse_description, e.entity_id,   e.fact_count,
                             e.name, e.profile, e.proposed_type,      e.specific_type};
    for (const auto& c : e.candidates)
      item.candidates.push_back({c.description, finite(c.distance), c.id, c.key, c.label});
    out.items.push_back(std::move(item));
  }
  return out;
}

RefinementRun run_of(const graphjobs::TypeResolutionOutcome& r) {
  RefinementRun out{r.batch, {}, {}, r.retyped};
  for (const auto& e : r.for_review)
    out.for_review.push_back({e.choice, e.coarse, finite(e.confidence), e.crosses_axis, e.entity_id, e.from_type_id,
                              e.name, unless_empty(e.reason), e.to_type_id});
  for (const auto& e : r.left_alone)
    out.left_alone.push_back({e.coarse, e.name, unless_empty(e.reason), e.specific_type, e.top_candidate});
  return out;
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
    return ipc::answer_value(preview_of(*plan));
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
  return ipc::answer_value(run_of(*report));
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
      .takes_nothing()
      .answers<RefinementPreview>();
  c.on("ontology_type_resolution_apply", Kind::asynchronous,
       [](const shell::AppHandle& app, AppState& state, const ipc::Call& call) {
         return start_type_resolution(app, state, call, true);
       })
      .takes_nothing()
      .answers<RefinementRun>();
}

}  // namespace kivo::desktop
