#include "kivo/meeting/start.hpp"

#include <atomic>

#include <unistd.h>

#include "kivo/audio/loopback.hpp"
#include "kivo/core/log.hpp"
#include "kivo/core/retention.hpp"
#include "kivo/meeting/retention.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/paths.hpp"

namespace kivo::meeting {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kivo_desktop_lib::meeting";

std::atomic<std::uint64_t> g_meeting_counter{0};

}  // namespace

std::string_view MeetingStartError::kind_text() const {
  switch (kind_) {
    case Kind::consent_required:
      return "consent-required";
    case Kind::already_recording:
      return "already-recording";
    case Kind::no_model:
      return "no-model";
    case Kind::no_microphone:
      return "no-microphone";
    default:
      return "storage";
  }
}

std::string MeetingStartError::message() const {
  switch (kind_) {
    case Kind::consent_required:
      return "the recording notice has not been accepted";
    case Kind::already_recording:
      return "a meeting is already being recorded";
    case Kind::no_model:
      return "no speech model is loaded";
    case Kind::no_microphone:
      return "the microphone could not be opened: " + detail_;
    default:
      return "the meeting could not be written to disk: " + detail_;
  }
}

OutputChoice choose_output(std::string_view loopback_device, const MeetingServices& s) {
  const auto text = trim_unicode_space(loopback_device);
  OutputChoice c;
  if (text.empty() || text == "auto") {
    c.follow = true;
    auto found = s.call_app_output ? s.call_app_output() : std::nullopt;
    if (found) {
      log::info("following the call app's output", {{"output", found->second}}, kTarget);
      c.endpoint = found->first;
      c.label = "call-app";
    } else {
      c.label = "auto";
    }
  } else if (text == "default") {
    c.label = "default";
  } else {
    c.endpoint = std::string(text);
    c.label = "device";
  }
  return c;
}

namespace {

// The recording notice as accepted; refused when it is missing or out of date.
std::expected<store::MeetingConsent, MeetingStartError> current_consent(const MeetingServices& s) {
  using E = MeetingStartError;
  std::optional<store::MeetingConsent> consent;
  {
    auto db = s.store.lock();
    auto c = store::read_meeting_consent(*db);
    if (!c) return std::unexpected(E(E::Kind::storage, c.error().message()));
    consent = *c;
  }
  if (!consent || !store::consent_is_current(*consent)) return std::unexpected(E(E::Kind::consent_required));
  return *consent;
}

// The endpoint role the system audio is recorded from (the default for one not recognised).
audio::LoopbackRole loopback_role(const MeetingOptions& opts) {
  auto role = audio::parse_loopback_role(opts.loopback_role);
  if (role) return *role;
  log::warn("unrecognised system-audio endpoint role; using the default", {{"value", opts.loopback_role}}, kTarget);
  return audio::LoopbackRole::communications;
}

// The system audio capture on the chosen output, following the call app's output where asked; none
// when it cannot be opened (the meeting then records the microphone only).
std::optional<audio::SystemAudioCapture> start_system_audio(const MeetingServices& s, const OutputChoice& out,
                                                            audio::LoopbackRole role, const audio::StopFlag& stop) {
  std::optional<audio::CallOutputQuery> query;
  if (s.call_app_output) {
    auto lookup = s.call_app_output;
    query = audio::CallOutputQuery([lookup]() -> std::optional<std::string> {
      auto f = lookup();
      if (!f) return std::nullopt;
      return f->first;
    });
  }
  // A meeting goes on when the output or the sound server goes away, and records it again when it is back.
  auto r = audio::start_system_audio_capture({out.endpoint, out.follow, role, true}, query, stop, s.audio);
  if (r) return std::move(*r);
  log::warn("system audio could not be opened; recording the microphone only", {{"error", r.error().message()}},
            kTarget);
  return std::nullopt;
}

// How the system audio was chosen, as the row keeps it: "{choice}:{role|followed|device|none}:{role}".
std::string system_role_text(const OutputChoice& out, const std::optional<audio::SystemAudioCapture>& sys,
                             audio::LoopbackRole role) {
  if (sys) {
    const char* word = !sys->endpoint.pinned ? "role" : (out.label == "call-app" ? "followed" : "device");
    return out.label + ":" + word + ":" + std::string(audio::loopback_role_text(sys->endpoint.role));
  }
  return out.label + ":none:" + std::string(audio::loopback_role_text(role));
}

std::expected<std::int64_t, MeetingStartError> insert_meeting_row(const MeetingServices& s,
                                                                  const store::NewMeeting& row) {
  auto db = s.store.lock();
  auto r = store::insert_meeting(*db, row);
  if (!r) return std::unexpected(MeetingStartError(MeetingStartError::Kind::storage, r.error().message()));
  // The meeting's folder is made here, never found: a folder already under that number holds a
  // meeting the database does not know, and the row takes the next number whose folder is free.
  std::error_code ec;
  fs::create_directories(store::meetings_dir(s.data_dir), ec);
  std::string why;
  for (std::int64_t id = *r; why.empty(); ++id) {
    if (!fs::create_directory(store::meeting_dir(s.data_dir, id), ec)) {
      if (ec) why = ec.message();
      continue;
    }
    if (id == *r) return id;
    log::warn("a meeting folder without a record holds the new meeting's number; it is left as it is",
              {{"meeting", *r}, {"now", id}}, kTarget);
    auto moved = store::renumber_meeting(*db, *r, id);
    if (moved) return id;
    why = moved.error().message();
    fs::remove(store::meeting_dir(s.data_dir, id), ec);
  }
  if (auto gone = store::delete_meeting_record(*db, *r); !gone)
    log::warn("could not remove the row of a meeting that did not start",
              {{"meeting", *r}, {"error", gone.error().message()}}, kTarget);
  return std::unexpected(MeetingStartError(MeetingStartError::Kind::storage, why));
}

// The title and the attendees the start was given, stored (a failure is logged; the recording goes on).
void store_title_and_attendees(const MeetingServices& s, std::int64_t id, const MeetingStartRequest& request) {
  if (request.title) {
    auto db = s.store.lock();
    if (auto r = store::update_meeting_title(*db, id, *request.title); !r)
      log::warn("the meeting's title could not be stored", {{"meeting", id}, {"error", r.error().message()}}, kTarget);
  }
  if (!request.attendees.empty()) {
    std::string joined;
    for (const auto& a : request.attendees) joined += (joined.empty() ? "" : ", ") + a;
    auto db = s.store.lock();
    if (auto r = store::set_meeting_attendees(*db, id, joined); !r)
      log::warn("the meeting's attendees could not be stored", {{"meeting", id}, {"error", r.error().message()}},
                kTarget);
  }
}

// The new meeting's row: the model, the devices and how the system audio was chosen.
store::NewMeeting new_meeting_row(const std::string& correlation_id, const std::string& model_name,
                                  const std::string& mic_device, const OutputChoice& out,
                                  const std::optional<audio::SystemAudioCapture>& sys, audio::LoopbackRole role,
                                  const MeetingStartRequest& request) {
  store::NewMeeting row;
  row.correlation_id = correlation_id;
  row.engine = "sherpa-onnx";
  row.model_version = model_name;
  row.mic_device = mic_device;
  row.system_endpoint = sys ? std::optional<std::string>(sys->endpoint.name) : std::nullopt;
  row.system_role = system_role_text(out, sys, role);
  row.app = request.app;
  row.consent_covered_video = request.screen;
  return row;
}

// A start refused after its row was written takes the row and its folder with it: nothing of it
// stays "recording".
void discard_unstarted_meeting(const MeetingServices& s, std::int64_t id, std::string_view why) {
  std::vector<std::string> folders{store::meeting_audio_rel_path(id)};
  {
    auto db = s.store.lock();
    if (auto r = store::delete_meeting_record(*db, id); !r)
      log::warn("could not remove the row of a meeting that did not start",
                {{"meeting", id}, {"error", r.error().message()}}, kTarget);
  }
  delete_meeting_media_dirs(s.data_dir, folders);
  std::error_code ec;
  fs::remove(store::meeting_audio_dir(s.data_dir, id).parent_path(), ec);  // only when empty
  log::info("a meeting that could not start was removed", {{"meeting", id}, {"reason", why}}, kTarget);
}

// The audio folder set on the row; the start as the row holds it (empty when it cannot be read).
store::StoreResult<std::string> set_audio_folder(const MeetingServices& s, std::int64_t id) {
  auto db = s.store.lock();
  KIVO_TRY(store::set_meeting_audio_dir(*db, id, store::meeting_audio_rel_path(id)));
  std::string started_at;
  if (auto row = store::get_meeting(*db, id); row && *row) started_at = (*row)->started_at;
  return started_at;
}

// The screen part of a meeting that asked for one: the recorder and its events on their way to the
// meeting, or `failed` when it could not start (the meeting then records audio only).
struct MeetingScreen {
  bool recording = false, failed = false;
  std::unique_ptr<ScreenRecorder> recorder;
  std::optional<chan::Receiver<VideoEvent>> events;
};

MeetingScreen start_meeting_screen(const MeetingServices& s, const Clock& clk, std::int64_t id,
                                   const MeetingOptions& opts, const SharedStartClock& shared_clock, bool refused,
                                   const CancelFlag& capture_stop) {
  MeetingScreen out;
  std::expected<ScreenStart, std::string> started = std::unexpected(
      std::string(refused ? "the screen recording notice has not been accepted" : "no screen recorder is available"));
  if (!refused && s.start_screen) {
    ScreenRecorderConfig cfg;
    cfg.output = store::meeting_screen_dir(s.data_dir, id);
    cfg.allow_software_video_encoder = opts.allow_software_video_encoder;
    const Clock* c = &clk;
    started = s.start_screen(cfg, [shared_clock, c] { return shared_clock.elapsed_ms(c->now()); });
  }
  if (!started) {
    log::warn("the screen could not be captured; recording audio only", {{"meeting", id}, {"error", started.error()}},
              kTarget);
    out.failed = true;
    return out;
  }
  out.recording = true;
  out.recorder = std::move(started->recorder);
  {
    auto db = s.store.lock();
    if (auto r = store::set_meeting_video_dir(*db, id, store::meeting_screen_rel_path(id)); !r)
      log::warn("could not record the video directory", {{"meeting", id}, {"error", r.error().message()}}, kTarget);
  }
  out.events = spawn_screen_event_forwarder(s.recorder->threads, capture_stop, std::move(started->events), clk);
  return out;
}

}  // namespace

std::expected<MeetingState, MeetingStartError> start_meeting_recording(const MeetingServices& s,
                                                                       const Settings& settings,
                                                                       MeetingStartRequest request) {
  using E = MeetingStartError;
  // Starts one at a time, so that two cannot both pass the one-meeting check.
  std::lock_guard serial(s.recorder->start_mu);
  const Clock& clk = s.clock ? *s.clock : system_clock();

  const auto consent = KIVO_TRY(current_consent(s));
  // Screen video needs its own notice acknowledged; without it the meeting records audio only.
  bool screen_refused = false;
  if (request.screen && consent.screen_text_version.value_or(0) < store::kConsentScreenTextVersion) {
    log::warn("the screen recording notice has not been accepted; recording audio only", {}, kTarget);
    screen_refused = true;
  }
  // One meeting at a time.
  if (s.recorder->live.with([](const std::optional<LiveMeeting>& live) { return live.has_value(); }))
    return std::unexpected(E(E::Kind::already_recording));
  // The speech model.
  auto model = s.loaded_model ? s.loaded_model() : nullptr;
  if (!model || !model->engine) return std::unexpected(E(E::Kind::no_model));
  // The stop flags and the microphone.
  CancelFlag capture_stop;
  audio::StopFlag mic_stop;
  audio::MicrophoneSource src;
  src.input_device = settings.input_device;
  auto mic = audio::start_microphone_capture(src, mic_stop, s.audio);
  if (!mic) {
    const std::string text = mic.error().message();
    return std::unexpected(E(E::Kind::no_microphone, text));
  }
  // Whatever happens from here on, an unused capture is stopped.
  struct StopOnExit {
    audio::StopFlag flag;
    bool armed = true;
    ~StopOnExit() {
      if (armed) flag.cancel();
    }
  } mic_guard{mic_stop};
  const std::string mic_device = mic->microphone.name;
  // The system audio.
  const auto& opts = settings.meeting;
  const auto role = loopback_role(opts);
  const auto out = choose_output(opts.loopback_device, s);
  std::optional<audio::SystemAudioCapture> sys = start_system_audio(s, out, role, capture_stop);
  // The row.
  const std::string correlation_id =
      "m" + std::to_string(::getpid()) + "-" + std::to_string(g_meeting_counter.fetch_add(1) + 1);
  const store::NewMeeting row = new_meeting_row(correlation_id, model->model_name, mic_device, out, sys, role, request);
  const std::optional<std::string> system_endpoint = row.system_endpoint;
  const std::int64_t id = KIVO_TRY(insert_meeting_row(s, row));
  // The audio folder, and the start as the row holds it.
  const auto audio_dir = store::meeting_audio_dir(s.data_dir, id);
  auto folder_set = set_audio_folder(s, id);
  if (!folder_set) {
    discard_unstarted_meeting(s, id, folder_set.error().message());
    return std::unexpected(E(E::Kind::storage, folder_set.error().message()));
  }
  const std::string started_at = std::move(*folder_set);
  // The shared start instant.
  const SharedStartClock shared_clock(clk.now());
  // Screen.
  MeetingScreen screen;
  if (request.screen) screen = start_meeting_screen(s, clk, id, opts, shared_clock, screen_refused, capture_stop);
  // Device threads (they own the captures from here on).
  mic_guard.armed = false;
  DeviceThreadContext dctx{s.host, s.store, s.recorder, id, s.audio, s.clock};
  auto links = spawn_meeting_device_threads(dctx, std::move(*mic), mic_stop, std::move(sys), capture_stop,
                                            std::move(screen.events));
  // Session.
  auto flags = new_session_flags();
  MeetingSessionConfig cfg;
  cfg.audio_dir = audio_dir;
  cfg.correlation_id = correlation_id;
  cfg.clock = shared_clock;
  cfg.time = s.clock;
  cfg.engine = meeting_engine_for(model);
  cfg.decode_thread_setup = s.decode_thread_setup;
  cfg.flags = flags;
  cfg.align_channel_starts = true;
  auto pump_rx = start_meeting_session(std::move(links.inputs), std::move(cfg), s.recorder->threads);
  if (!pump_rx) {
    // the start already failed and is answered below; the screen recording's own end adds nothing.
    if (screen.recorder) (void)screen.recorder->stop();
    const auto& err = pump_rx.error();
    const std::string text = err.kind() == MeetingSessionError::Kind::storage ? err.text() : err.message();
    discard_unstarted_meeting(s, id, text);
    std::error_code ec;
    fs::remove_all(store::meeting_screen_dir(s.data_dir, id), ec);
    return std::unexpected(E(E::Kind::storage, text));
  }
  // The live meeting.
  auto slot = std::make_shared<ScreenSlot>(std::move(screen.recorder));
  {
    LiveMeeting live;
    live.mic_switch = std::move(links.mic_switch);
    live.system_device = std::move(links.system_device);
    live.info.id = id;
    live.info.title = request.title;
    live.info.app = request.app;
    live.info.started_at = started_at;
    live.info.system_audio = system_endpoint.has_value();
    live.info.screen = screen.recording;
    live.info.screen_failed = screen.failed;
    live.info.mic_device = mic_device;
    live.info.system_endpoint = system_endpoint;
    live.stop = capture_stop;
    live.session_flags = flags;
    live.screen_slot = slot;
    live.live_meeting_id = id;
    live.calendar_title_pending = !request.named_from_calendar;
    s.recorder->live.with([&](std::optional<LiveMeeting>& slot) { slot = std::move(live); });
  }
  store_title_and_attendees(s, id, request);
  // Forget the detected call.
  s.recorder->detected.with([](std::optional<DetectedCall>& detected) { detected.reset(); });
  // Pump.
  spawn_meeting_pump({FinishContext{s.host, s.store, s.recorder, s.data_dir, opts.keep_audio, id, slot, s.write_review},
                      std::move(*pump_rx)});
  // Announce.
  emit_meeting_state(*s.host, *s.recorder);
  auto snap = meeting_state_snapshot(*s.recorder);
  log::info("meeting recording started",
            {{"correlation_id", correlation_id},
             {"meeting", id},
             {"system_audio", system_endpoint.has_value()},
             {"screen", request.screen}},
            kTarget);
  return snap;
}

}  // namespace kivo::meeting
