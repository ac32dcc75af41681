// Assembling AppState, and the setup captures taken from it.
#include "app_state.hpp"

#include "kivo/core/log.hpp"
#include "kivo/meeting/recorder.hpp"
#include "kivo/store/paths.hpp"

#include "subsystems.hpp"

namespace kivo::desktop {

namespace {
// One allowance for all thread groups together, since the destructor turns it into a single
// deadline: if the first group takes 7 s to end, the rest share the remaining 3 s.
constexpr auto kThreadEndWait = std::chrono::seconds(10);
}  // namespace

BadgeWindowCell BADGE_WINDOW;

// The first handle wins: the exchange succeeds only while the cell still holds 0, so a second call
// returns false and leaves the stored handle alone, even when two threads race.
bool BadgeWindowCell::set(shell::NativeHandle h) {
  shell::NativeHandle expected = 0;
  return value_.compare_exchange_strong(expected, h);
}
// Zero stands for "no window". The value is loaded once, so the handle returned is the very one
// that was checked.
std::optional<shell::NativeHandle> BadgeWindowCell::get() const {
  auto v = value_.load();
  if (v == 0) return std::nullopt;
  return v;
}
void BadgeWindowCell::reset_for_tests() { value_.store(0); }

std::filesystem::path models_folder(const Settings& settings, const std::filesystem::path& data_dir) {
  return resolve_models_folder(settings, store::default_models_dir(data_dir));
}

SharedPolicy new_shared_hold_policy(const Settings& settings) {
  return std::make_shared<Guarded<PushToTalkPolicy>>(
      new_push_to_talk_policy(settings.hold.min_hold_ms, settings.hold.max_hold_ms));
}

// The initial status is stored before the manager is handed out, so no caller can see it without
// one.
std::shared_ptr<SpeechModelManager> new_speech_model_manager(const Settings& settings,
                                                             const std::filesystem::path& data_dir) {
  auto speech = std::make_shared<SpeechModelManager>(settings, store::default_models_dir(data_dir));
  speech->store_status(stt::initial_model_status(*speech));
  return speech;
}

// Returns true only if every group ended by the deadline. The deadline is a point in time passed
// on unchanged, so a slow group shortens the wait for those after it, and a late one does not keep
// the others from being asked to stop.
bool stop_app_threads(AppState& state, const Clock& clock, Clock::time_point deadline) {
  bool ended = state.threads.stop_and_join_until(clock, deadline);
  // A finish that has not ended by the deadline is left to run; it holds what it reaches.
  if (state.meeting_recorder && !meeting::end_meeting_recorder(*state.meeting_recorder, clock, deadline)) {
    log::warn("a meeting thread had not ended", {{"thread", "meeting"}});
    ended = false;
  }
  // The join stands left of `&&` so that it runs even when `ended` is already false; swapped, one
  // late group would skip the stopping of this one. The same holds for the joins below.
  ended = state.mic_monitor.threads.stop_and_join_until(clock, deadline) && ended;
  if (state.chat) {
    // The chat has a stop source of its own beside its thread group; it is signalled before the
    // join so that the wait is not spent on work nobody has told to stop.
    state.chat->stop.request_stop();
    ended = state.chat->threads.stop_and_join_until(clock, deadline) && ended;
  }
  if (state.graph) {
    state.graph->stop.request_stop();
    ended = state.graph->threads.stop_and_join_until(clock, deadline) && ended;
  }
  if (state.model_hub) ended = state.model_hub->threads.stop_and_join_until(clock, deadline) && ended;
  // The speech model's load and install threads hold the application as well.
  if (state.speech) ended = state.speech->threads.stop_and_join_until(clock, deadline) && ended;
  return ended;
}

// Two passes: a bounded one that signals every group, then joins without a deadline, which can
// block for as long as a thread keeps running.
AppState::~AppState() {
  if (!stop_app_threads(*this, system_clock(), system_clock().now() + kThreadEndWait))
    log::warn("a thread had not ended in time; waiting for it before the state goes",
              {{"timeout_ms", std::chrono::milliseconds(kThreadEndWait).count()}});
  // What the state's members own must not go while a thread of theirs still runs; the meeting's
  // threads hold their recorder, so only those may outlive it.
  threads.stop_and_join();
  mic_monitor.threads.stop_and_join();
  if (chat) chat->threads.stop_and_join();
  if (graph) graph->threads.stop_and_join();
  if (model_hub) model_hub->threads.stop_and_join();
  if (speech) speech->threads.stop_and_join();
}

// Takes its input apart by moving, so the order counts: the models folder, the language model row
// and the config path are derived before the settings and data folder they read are moved away.
std::shared_ptr<AppState> assemble_app_state(AppStateInputs in) {
  const std::filesystem::path models_dir = models_folder(in.settings, in.data_dir);
  const std::string llm_row = language_model_row(in.settings.language_model);
  auto state = std::make_shared<AppState>();
  state->config_path = store::config_file_path(in.data_dir);
  state->data_dir = std::move(in.data_dir);
  state->store = std::move(in.store);
  state->hold_policy = std::move(in.hold_policy);
  state->settings = std::make_shared<Guarded<Settings>>(std::move(in.settings));
  state->speech = std::move(in.speech);
  state->meeting_recorder = std::make_shared<MeetingRecorder>();
  state->call_detection = new_work_queue();
  state->pipeline = std::move(in.pipeline);
  state->model_hub = new_language_model_hub(models_dir, llm_row);
  state->chat = std::make_shared<ChatState>();
  state->graph = new_graph_engine(models_dir);
  state->hotkey.with([&](std::unique_ptr<HotkeySource>& slot) { slot = std::move(in.hotkey); });
  return state;
}

// The policy, speech manager and pipeline are built from the arguments first; only then are those
// moved into the inputs. No hotkey source is set here.
std::shared_ptr<AppState> make_app_state(std::filesystem::path data_dir, store::StoreHandle store, Settings settings) {
  AppStateInputs in;
  in.hold_policy = new_shared_hold_policy(settings);
  in.speech = new_speech_model_manager(settings, data_dir);
  in.pipeline = build_text_pipeline_state(settings, {}, store);
  in.data_dir = std::move(data_dir);
  in.store = std::move(store);
  in.settings = std::move(settings);
  return assemble_app_state(std::move(in));
}

// Copies the shared pointers, not what they point to: a settings change made through the state is
// seen through the captures too, and the captures keep these objects alive after the state is
// gone.
SetupCaptures captures_from(const AppState& state) {
  SetupCaptures c;
  c.speech = state.speech;
  c.hold_policy = state.hold_policy;
  c.settings = state.settings;
  c.pipeline = state.pipeline;
  c.store = state.store;
  return c;
}

}  // namespace kivo::desktop
