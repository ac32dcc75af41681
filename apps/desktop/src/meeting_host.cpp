// Meeting recording in the running application: the host through which the meeting library reaches
// the windows, the indicator and the inbox; the services of a start taken from AppState; the tray's
// and the quit's stop, pause and resume; the meeting commands bound into the dispatcher; and the
// `kivo-media` scheme answered on the bounded media responders with whole files streamed in pieces.
#include <fstream>

#include "kivo/core/log.hpp"
#include "kivo/meeting/media.hpp"
#include "kivo/meeting/recorder.hpp"
#include "kivo/meeting/start.hpp"
#include "kivo/platform/calls.hpp"
#include "kivo/platform/foreground.hpp"
#include "kivo/screen/meeting.hpp"
#include "kivo/store/notifications.hpp"

#include "calendar/detector.hpp"
#include "command_interface.hpp"
#include "desktop.hpp"
#include "meeting/commands.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

namespace {

constexpr std::size_t kMediaPieceBytes = 256 * 1024;

class AppMeetingHost final : public meeting::MeetingHost {
 public:
  explicit AppMeetingHost(shell::AppHandle app) : app_(std::move(app)) {}

  std::expected<void, std::string> emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    if (auto r = app_.emit(event, payload); !r) return std::unexpected(r.error().text);
    return {};
  }
  void apply_indicator_state(const meeting::MeetingState& snapshot) override {
    desktop::apply_indicator_state(app_, snapshot);
  }
  void post_notification(std::string_view kind, std::string_view title, std::string_view body) override {
    NewNotification n{std::string(title), body.empty() ? std::nullopt : std::optional<std::string>(body),
                      store::parse_notification_kind(kind), std::nullopt};
    desktop::post_notification(app_, n);
  }
  void post_meeting_notification(std::int64_t meeting, std::string_view title, std::string_view body) override {
    desktop::post_notification(
        app_, NewNotification{std::string(title), body.empty() ? std::nullopt : std::optional<std::string>(body),
                              NotificationKind::meeting, meeting});
  }
  FollowUpSettings follow_up_settings() override {
    AppState* state = app_.try_state<AppState>();
    if (!state) return {};
    return state->settings->with([](Settings& s) {
      return FollowUpSettings{s.meeting.notes_auto, s.meeting.polish_auto, s.graph.enabled && s.graph.read_outlines};
    });
  }
  bool language_model_installed() override {
    AppState* state = app_.try_state<AppState>();
    return state && state->model_hub && notes::language_model_installed(*state->model_hub);
  }
  // The finish's jobs go through the same hub and queue as the commands', marked as automatic.
  std::optional<std::string> enqueue_meeting_job(std::int64_t meeting_id, std::string_view kind) override {
    AppState* state = app_.try_state<AppState>();
    if (!state || !state->model_hub) return std::string(notes::job_refusal_code(notes::JobRefusal::model_missing));
    const auto k = kind == "polish" ? notes::JobKind::polish : notes::JobKind::notes;
    auto r = notes::enqueue_meeting_job(make_notes_host(app_), state->model_hub, meeting_id, k,
                                        notes::JobTrigger::automatic);
    if (!r) return std::string(notes::job_refusal_code(r.error()));
    return std::nullopt;
  }
  void queue_graph_source(std::int64_t meeting_id) override {
    AppState* state = app_.try_state<AppState>();
    if (!state) return;
    desktop::queue_graph_source(app_, *state->graph, notes::GraphSourceKind::meeting_transcript, meeting_id);
  }

 private:
  shell::AppHandle app_;
};

shell::UriResponse to_uri_response(meeting::MediaResponse r) {
  shell::UriResponse out;
  out.status = r.status;
  for (auto& [k, v] : r.headers) out.headers[k] = v;
  if (auto* bytes = std::get_if<std::string>(&r.body)) {
    out.body = std::move(*bytes);
  } else {
    // Read piece by piece from the descriptor the answer was checked through, on the reading
    // thread of the web view or the transport; a read failure ends the body early.
    auto body = std::make_shared<meeting::FileBody>(std::get<meeting::FileBody>(std::move(r.body)));
    out.stream_length = body->length;
    out.stream = [body](std::string& piece) { return meeting::read_file_piece(*body, piece, kMediaPieceBytes); };
  }
  return out;
}

// The request's path without the query ("/" when it has none).
std::string request_path(std::string_view uri) {
  if (auto scheme = uri.find("://"); scheme != std::string_view::npos) {
    uri.remove_prefix(scheme + 3);
    const auto slash = uri.find('/');
    uri = slash == std::string_view::npos ? std::string_view{} : uri.substr(slash);
  }
  if (auto q = uri.find_first_of("?#"); q != std::string_view::npos) uri = uri.substr(0, q);
  return uri.empty() ? std::string("/") : std::string(uri);
}

// A range header counts only when it holds tab and visible ASCII alone.
std::optional<std::string> usable_range(const std::map<std::string, std::string>& headers) {
  auto it = headers.find("range");
  if (it == headers.end()) return std::nullopt;
  for (unsigned char c : it->second)
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  return it->second;
}

}  // namespace

std::shared_ptr<meeting::MeetingHost> make_meeting_host(const shell::AppHandle& app) {
  return std::make_shared<AppMeetingHost>(app);
}

bool meeting_is_live(MeetingRecorder& recorder) {
  return recorder.live.with([](const std::optional<meeting::LiveMeeting>& live) { return live.has_value(); });
}

void request_meeting_stop(const shell::AppHandle& app, MeetingRecorder& recorder) {
  AppMeetingHost host(app);
  // The state after the request; the recorder emits it to every window itself.
  (void)meeting::request_meeting_stop(host, recorder);
}

void pause_meeting_recording(const shell::AppHandle& app, MeetingRecorder& recorder) {
  AppMeetingHost host(app);
  // As above: the new state is emitted by the recorder.
  (void)meeting::pause_meeting_recording(host, recorder);
}

void resume_meeting_recording(const shell::AppHandle& app, MeetingRecorder& recorder) {
  AppMeetingHost host(app);
  // As above: the new state is emitted by the recorder.
  (void)meeting::resume_meeting_recording(host, recorder);
}

meeting::MeetingServices meeting_services(const shell::AppHandle& app, AppState& state) {
  meeting::MeetingServices s;
  s.host = make_meeting_host(app);
  s.store = state.store;
  s.recorder = state.meeting_recorder;
  s.loaded_model = [speech = state.speech]() -> std::shared_ptr<const stt::LoadedSpeechModel> {
    return speech ? speech->loaded() : nullptr;
  };
  s.data_dir = state.data_dir;
  // "auto" follows the call program's output: the first call program playing on an output, found
  // by a scan of the system's audio sessions.
  s.call_app_output = [] { return platform::scan_audio_sessions_in_worker(machine_audio_sessions()); };
  // The decode thread asks for a higher priority and no power throttling first (each refusal is
  // logged; the recording goes on either way).
  s.decode_thread_setup = [] {
    const auto r = platform::raise_decode_thread_priority(machine_desktop());
    return std::pair<bool, bool>{r.priority_raised, r.throttling_disabled};
  };
  // The screen: the X display's capture on the software encoder (refused unless the setting allows
  // it), and the review video at the finish.
  s.start_screen = screen::meeting_screen_starter(screen::display_screen_platform());
  s.write_review = screen::meeting_review_writer();
  return s;
}

namespace {

std::shared_ptr<MeetingCommandContext> command_context(const shell::AppHandle& app, AppState& state) {
  auto ctx = std::make_shared<MeetingCommandContext>();
  ctx->services = meeting_services(app, state);
  ctx->settings = [settings = state.settings] { return settings->with([](Settings& s) { return s; }); };
  ctx->shared_settings = state.settings;
  ctx->config_path = state.config_path;
  ctx->media_base = "kivo-media://localhost";
  ctx->start_thread = [st = &state](std::string name, std::function<void(std::stop_token)> body) {
    return st->threads.start(std::move(name), std::move(body));
  };
  if (auto detector = state.call_detection) {
    ctx->wake_calendar = [detector] { detector->feeds_replaced(); };
    ctx->calendar_event = [detector]() -> std::optional<CurrentCalendarEvent> {
      auto e = find_current_meeting(*detector, unix_now_secs());
      if (!e) return std::nullopt;
      return CurrentCalendarEvent{e->title, e->attendees};
    };
  }
  return ctx;
}

}  // namespace

void run_detect_thread(shell::AppHandle app, store::StoreHandle store, std::shared_ptr<MeetingRecorder> recorder,
                       std::shared_ptr<SpeechModelManager>, SharedSettings settings, fs::path,
                       std::shared_ptr<DetectorState> detector, std::stop_token stop) {
  AppState* state = app.try_state<AppState>();
  if (!state) return;
  // A stop raises the loop's stop flag and wakes it through a poll request, which it then declines.
  const std::stop_callback on_stop(stop, [detector] {
    detector->stop->store(true);
    detector->request_poll();
  });
  DetectContext ctx;
  ctx.detector = detector;
  ctx.host = make_meeting_host(app);
  ctx.recorder = std::move(recorder);
  ctx.store = std::move(store);
  ctx.settings = [settings] { return settings->with([](Settings& s) { return s; }); };
  ctx.start = [services = meeting_services(app, *state)](const Settings& s, meeting::MeetingStartRequest req) {
    return meeting::start_meeting_recording(services, s, std::move(req));
  };
  ctx.poll.detector = detector;
  ctx.poll.feeds = [settings] { return settings->with([](Settings& s) { return s.meeting.calendar_feeds; }); };
  ctx.poll.notify = [host = ctx.host](std::string_view title, std::string_view body) {
    host->post_notification("meeting", title, body);
  };
  run_detect_loop(std::move(ctx), machine_audio_sessions());
}

namespace {

ipc::Answer calendar_status(const shell::AppHandle&, AppState& state, const ipc::Call&) {
  return ipc::answer_value(calendar_status_snapshot(*state.call_detection, unix_now_secs()));
}

// `dismiss_detected_call`: the call the detector found, let go of without recording it.
ipc::Answer dismiss_call(const shell::AppHandle& app, AppState& state, const ipc::Call&) {
  AppMeetingHost host(app);
  return ipc::answer_value(dismiss_detected_call(host, *state.meeting_recorder));
}

}  // namespace

void bind_meeting_command_family(CommandBinder& c) {
  c.on("calendar_status", Kind::synchronous, calendar_status).takes_nothing().answers<CalendarStatus>();
  c.on("dismiss_detected_call", Kind::synchronous, dismiss_call).takes_nothing().answers<meeting::MeetingState>();
  bind_meeting_commands(c.registry(), [](const ipc::Call& call) -> AppResult<std::shared_ptr<MeetingCommandContext>> {
    const auto* app = std::any_cast<shell::AppHandle>(&call.context);
    AppState* state = app && app->valid() ? app->try_state<AppState>() : nullptr;
    if (!state) return app_error("state not managed for field `state` on command `" + call.command + "`");
    return command_context(*app, *state);
  });
}

void handle_media_request(const shell::AppHandle& app, const shell::UriRequest& request, shell::UriResponder respond) {
  AppState* state = app.valid() ? app.try_state<AppState>() : nullptr;
  if (!state)
    return respond(
        shell::UriResponse{404, {{"content-type", "text/plain; charset=utf-8"}}, "no such media file", {}, {}});
  std::shared_ptr<meeting::MediaServer> server =
      state->media_server.with([&](std::shared_ptr<meeting::MediaServer>& s) {
        if (!s) s = std::make_shared<meeting::MediaServer>(state->data_dir);
        return s;
      });
  meeting::MediaRequest r{request.method, request_path(request.uri), usable_range(request.headers)};
  server->handle(std::move(r), [respond = std::move(respond)](meeting::MediaResponse res) {
    respond(to_uri_response(std::move(res)));
  });
}

}  // namespace kivo::desktop
