// What the speech-model manager reaches outside its library through: the application's events, the
// inbox, the settings file, free disk space, the other models' busy states and folders, and the path of
// the running program.
#include <filesystem>

#include "kivo/core/settings_file.hpp"
#include "kivo/platform/foreground.hpp"
#include "kivo/stt/manager.hpp"

#include "desktop.hpp"
#include "graph/model_install.hpp"
#include "notes/hub.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

namespace {

class AppModelHost final : public stt::ModelHost {
 public:
  explicit AppModelHost(shell::AppHandle app) : app_(std::move(app)) {}
  std::optional<std::string> emit(std::string_view event, const std::string& payload) override {
    nlohmann::ordered_json value;
    try {
      value = nlohmann::ordered_json::parse(payload);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    if (auto r = app_.emit(event, value); !r) return r.error().text;
    return std::nullopt;
  }
  void post_notification(std::string_view kind, std::string_view title, std::string_view body) override {
    NewNotification n{std::string(title), body.empty() ? std::nullopt : std::optional<std::string>(body),
                      store::parse_notification_kind(kind), std::nullopt};
    desktop::post_notification(app_, n);
  }
  CoreResult<void> update_settings(const std::function<void(Settings&)>& change) override {
    auto* state = app_.try_state<AppState>();
    if (!state) return std::unexpected(CoreError::invalid_input("the application state is not managed"));
    return with_settings(*state->settings, [&](Settings& s) {
      change(s);
      return save_settings(s, state->config_path);
    });
  }
  stt::DiskFree disk_free_bytes(const fs::path& path) override {
    const auto free = platform::disk_free_bytes(path.string());
    if (!free) return {};
    return {true, *free};
  }
  // A notes-model download, or a notes or readable-transcript job running or queued.
  bool notes_model_busy() override {
    auto* state = app_.try_state<AppState>();
    return state && state->model_hub && notes::notes_job_busy(*state->model_hub);
  }
  bool graph_model_busy() override {
    auto* state = app_.try_state<AppState>();
    return state && state->graph && state->graph->install_slot.copy().has_value();
  }
  // The language-model hub and the graph's embedding model look for their files in the new folder,
  // and the pages hear what they found there.
  void refresh_other_models(const fs::path& models_folder) override {
    auto* state = app_.try_state<AppState>();
    if (!state) return;
    if (state->model_hub) {
      notes::refresh_notes_model_status(*state->model_hub, models_folder);
      notes::emit_notes_model_status(*make_notes_host(app_), *state->model_hub,
                                     notes::notes_model_status_snapshot(*state->model_hub));
    }
    if (state->graph) {
      graphjobs::refresh_graph_model_status(*state->graph, models_folder);
      const bool llm = state->model_hub && notes::language_model_installed(*state->model_hub);
      graphjobs::emit_graph_model_status(*make_graph_host(app_), *state->graph,
                                         graphjobs::graph_model_status_snapshot(*state->graph, llm));
    }
  }
  std::optional<fs::path> executable_path() override {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
  }

 private:
  shell::AppHandle app_;
};

}  // namespace

std::shared_ptr<stt::ModelHost> make_model_host(const shell::AppHandle& app) {
  return std::make_shared<AppModelHost>(app);
}

}  // namespace kivo::desktop
