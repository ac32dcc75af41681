// What the language-model hub, the meeting notes jobs and the chat reach the running application
// through: its events, the inbox, the store, the recorder, the chat model, the graph and the settings.
#include "kivo/core/clock.hpp"

#include "desktop.hpp"
#include "notes/hub.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

namespace {

class AppNotesHost final : public notes::NotesHost {
 public:
  explicit AppNotesHost(shell::AppHandle app) : app_(std::move(app)) {}
  std::optional<std::string> emit(std::string_view event, const std::string& json) override {
    nlohmann::ordered_json value;
    try {
      value = nlohmann::ordered_json::parse(json);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    if (auto r = app_.emit(event, value); !r) return r.error().text;
    return std::nullopt;
  }
  void post_notification(std::string_view title, std::string_view body, std::optional<std::int64_t> meeting) override {
    desktop::post_notification(app_,
                               NewNotification{std::string(title), std::string(body), NotificationKind::meeting, meeting});
  }
  store::StoreHandle store() override { return state().store; }
  bool meeting_live() override { return meeting_is_live(*state().meeting_recorder); }
  void unload_chat_model() override { desktop::unload_chat_model(*state().chat); }
  void queue_graph_source(notes::GraphSourceKind kind, std::int64_t id) override {
    desktop::queue_graph_source(app_, *state().graph, kind, id);
  }
  bool notes_auto() override {
    return state().settings->with([](const Settings& s) { return s.meeting.notes_auto; });
  }
  const Clock& clock() override { return system_clock(); }

 private:
  // Managed before any window, command or thread can reach a host.
  AppState& state() { return *app_.try_state<AppState>(); }
  shell::AppHandle app_;
};

}  // namespace

std::shared_ptr<notes::NotesHost> make_notes_host(const shell::AppHandle& app) {
  return std::make_shared<AppNotesHost>(app);
}

}  // namespace kivo::desktop
