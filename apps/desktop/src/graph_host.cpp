// What the graph engine reaches the running application through: its events, the store, the graph
// options (saved with the settings), the language-model hub and its model lock, the recorder, the chat
// model, the meeting outline jobs and the reasoning steps of the store.
#include "kivo/core/fields.hpp"
#include "kivo/core/log.hpp"
#include "kivo/store/graph/consistency.hpp"
#include "kivo/store/graph/reasoning.hpp"

#include "command_support.hpp"
#include "graph/engine.hpp"
#include "notes/hub.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

namespace {

// Holds nothing but the application handle and looks the state up on each call, so any number of
// hosts can exist side by side and all see the same store, settings and model hub.
class AppGraphHost final : public graphjobs::GraphHost {
 public:
  explicit AppGraphHost(shell::AppHandle app) : app_(std::move(app)) {}
  // The result is inverted against a usual success value: nothing means sent, and text is the
  // error.
  std::optional<std::string> emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    if (auto r = app_.emit(event, payload); !r) return r.error().text;
    return std::nullopt;
  }
  store::StoreHandle store() override { return state().store; }
  GraphOptions graph_options() override {
    // The options are copied out within the call to with, so the caller keeps a fixed set even if
    // the settings change later.
    return state().settings->with([](const Settings& s) { return s.graph; });
  }
  const Clock& clock() override { return system_clock(); }
  bool language_model_installed() override { return notes::language_model_installed(*state().model_hub); }
  llm::LanguageModelSpec language_model_spec() override { return state().model_hub->selected_model.copy(); }
  // Hands out the hub's own mutex by reference, not a held lock. The caller locks it, and thereby
  // takes turns with whoever else uses the model through the hub.
  std::mutex& model_job_lock() override { return state().model_hub->model_lock; }
  bool meeting_recording_active() override { return meeting_is_live(*state().meeting_recorder); }
  std::uint32_t waiting_model_jobs() override { return state().model_hub->waiters.load(); }
  std::string model_wait_reason() override { return notes::model_holder_word(*state().model_hub); }
  void unload_chat_for_graph() override { desktop::unload_chat_model(*state().chat); }
  graphjobs::GraphResult<Settings> save_graph_options(const GraphOptions& options) override {
    auto change = change_settings(state(), [&](Settings& s) { s.graph = options; });
    // The settings in memory have changed by now, so a failed save is an error that does not undo
    // the change, as its message tells the user.
    if (!change.saved)
      return std::unexpected(graphjobs::GraphError::failed("the change is in force but could not be saved: " +
                                                           change.saved.error().message()));
    log::info("graph options changed", log_fields(options), "kivo_desktop_lib::graph_engine");
    return std::move(change.copy);
  }
  std::optional<std::string> enqueue_outline(std::int64_t meeting_id) override {
    // Queued as an automatic notes job. Nothing returned means that it was accepted; otherwise the
    // text is the refusal's code.
    auto r = notes::enqueue_meeting_job(make_notes_host(app_), state().model_hub, meeting_id, notes::JobKind::notes,
                                        notes::JobTrigger::automatic);
    if (!r) return std::string(notes::job_refusal_code(r.error()));
    return std::nullopt;
  }
  store::StoreResult<graphjobs::InferenceCounts> run_inference(const store::StoreHandle& store) override {
    auto r = KIVO_TRY(store::graph::run_inference(store));
    graphjobs::InferenceCounts c;
    // Bound by reference so that the rule names can be moved out of `r`, which is not used for
    // them again.
    for (auto& [rule, n] : r.capped) c.capped_rules.emplace_back(std::move(rule), static_cast<std::uint64_t>(n));
    c.rules = static_cast<std::uint64_t>(r.rules);
    c.edges = static_cast<std::uint64_t>(r.edges);
    c.derived = static_cast<std::uint64_t>(r.derived);
    c.inserted = static_cast<std::uint64_t>(r.inserted);
    c.invalidated = static_cast<std::uint64_t>(r.invalidated);
    c.blocked = static_cast<std::uint64_t>(r.blocked);
    return c;
  }
  store::StoreResult<graphjobs::ConsistencyCounts> run_consistency_check(const store::StoreHandle& store) override {
    auto r = KIVO_TRY(store::graph::run_consistency_check(store));
    // Filled by position, so the order has to follow the fields of ConsistencyCounts.
    return graphjobs::ConsistencyCounts{r.found, r.inserted, r.defects_new};
  }

 private:
  // The pointer is used without a test, so AppState has to be registered with the application
  // before any method of the host runs.
  AppState& state() { return *app_.try_state<AppState>(); }
  shell::AppHandle app_;
};

}  // namespace

// A new host for each call costs little, as it carries only the handle. Shared ownership lets a
// job keep its host after the command that made it has returned.
std::shared_ptr<graphjobs::GraphHost> make_graph_host(const shell::AppHandle& app) {
  return std::make_shared<AppGraphHost>(app);
}

}  // namespace kivo::desktop
