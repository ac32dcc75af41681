// The four dictation actions of the hold policy: start a session, finish it, discard it, publish a
// state.
#include <nlohmann/json.hpp>

#include "kivo/core/app_tables.hpp"
#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"
#include "kivo/store/paths.hpp"

#include "dictation/context.hpp"
#include "dictation/events.hpp"

namespace kivo::dictation {

namespace {

// Numbers sessions so that late events of an earlier one can be told apart.
std::atomic<std::uint64_t> g_session_counter{0};

// Ends a start before any session exists. The event carries number 0, which no session gets
// because the counter is incremented before use and so begins at 1. The turn is not passed in, so
// a refusal leaves it as it was.
void refuse(const std::optional<std::string>& cid, const chan::Sender<SessionEvent>& tx, std::string kind,
            std::string message) {
  log::warn("refusing to record a dictation that cannot be transcribed", {{"correlation_id", cid}, {"kind", kind}});
  // The loop is this channel's only reader: never wait for room here.
  if (!tx.try_send({0, SessionEvent::Failed{std::move(message), std::move(kind)}})) {
    log::error("the dictation loop is not keeping up; a refused start was not reported", {{"correlation_id", cid}});
  }
}

// Everything that can refuse the start comes first, the model and then the recognizer stream; only
// after that is the turn changed and the capture thread started.
void start(DictationContext& ctx, const std::optional<std::string>& cid, const chan::Sender<SessionEvent>& tx,
           DictationTurn& turn) {
  std::shared_ptr<const stt::LoadedSpeechModel> model = ctx.speech.loaded ? ctx.speech.loaded() : nullptr;
  if (!model) {
    // The phase matters only when no model is loaded, and it picks the text: "verifying" gives
    // model-installing, while "missing" or an empty phase falls through to model-required.
    const std::string phase = ctx.speech.phase ? ctx.speech.phase() : std::string();
    if (phase == "loading") return refuse(cid, tx, "model-loading", problem::kModelLoading);
    if (phase == "checking" || phase == "verifying" || phase == "unpacking" || phase == "downloading")
      return refuse(cid, tx, "model-installing", problem::kModelInstalling);
    return refuse(cid, tx, "model-required", ctx.tray_shown ? problem::kModelRequired : problem::kModelRequiredNoTray);
  }
  auto stream = stt::create_dictation_transcriber(*model);
  if (!stream) {
    const std::string err = stream.error().message();
    log::error("could not open a recognizer stream", {{"error", err}});
    return refuse(cid, tx, "engine", problem::kEnginePrefix + err);
  }
  log::info("dictation started", {{"correlation_id", cid}});

  const Settings settings = ctx.settings->copy();
  std::optional<fs::path> audio_path;
  // The file is named after the correlation id, so without one no audio is written. Both
  // retentions must allow keeping; otherwise the debug folder is used if set. With dictation audio
  // kept "never" and id "abc", the path is abc.wav in the debug folder, or none.
  if (cid) {
    if (settings.history_retention.kind != Retention::Kind::never &&
        settings.dictation_audio_retention.kind != Retention::Kind::never) {
      audio_path = store::dictation_audio_path(ctx.data_dir, *cid);
    } else if (ctx.debug_audio_dir) {
      audio_path = *ctx.debug_audio_dir / (*cid + ".wav");
    }
  }

  // Makes the call below count as the first reading, so the class is announced even when the
  // application is the same as in the last dictation.
  turn.resolved = false;
  resolve_target_app(ctx, turn, cid);

  std::vector<platform::WindowHandle> own = ctx.own_windows ? ctx.own_windows() : std::vector<platform::WindowHandle>{};
  turn.stream.emplace(platform::InjectionContext{std::move(own), ctx.settings->copy(), ctx.trail});
  // Taken from the context's clock, the same one the finish action subtracts with; mixing clocks
  // would make the duration meaningless.
  turn.started_at = ctx.time().now();

  StopFlag stop;
  const std::uint64_t session = ++g_session_counter;
  // The hold is taken before the capture thread starts, so the file is never on disk without it.
  // The turn and the request share it, and it ends when the last of them lets go.
  std::shared_ptr<store::AudioInProgress> hold;
  if (audio_path)
    hold = std::make_shared<store::AudioInProgress>(store::hold_dictation_audio(audio_path->filename().string()));
  turn.audio_hold = hold;
  SessionRequest req{tx,         session, cid,  settings.input_device,
                     audio_path, hold,    stop, std::make_shared<stt::DictationTranscriber>(std::move(*stream)),
                     ctx.audio};
  // The request is moved into the thread's callable and out again when it runs, so the callable
  // can run only once; `mutable` permits that second move.
  auto started =
      turn.sessions.start("kivo-session", [req = std::move(req)]() mutable { run_capture_session(std::move(req)); });
  if (!started) {
    log::error("cannot spawn the capture session", {{"error", started.error().message()}});
    // Without a session no transcript would ever come: end the dictation through the loop.
    (void)tx.try_send({session, SessionEvent::Failed{problem::kFailedPrefix + started.error().message(), "failed"}});
  }
  // The earlier session's flag is raised before it is overwritten, since the turn would otherwise
  // lose its means of stopping that session.
  if (turn.stop) turn.stop->cancel();
  turn.stop = stop;
  // Set before control returns to the loop, the channel's only reader, so even an event the new
  // session has already queued is compared with the right number.
  turn.session = session;
}

}  // namespace

void resolve_target_app(DictationContext& ctx, DictationTurn& turn, const std::optional<std::string>& cid) {
  const Settings settings = ctx.settings->copy();
  std::optional<std::string> app;
  // With context awareness off the foreground is not read at all: the target stays empty and the
  // class becomes 4.
  if (settings.context_awareness && ctx.foreground_target) app = ctx.foreground_target();
  const bool first = !turn.resolved;
  // A repeated reading that finds the same application ends here, without a second log line or
  // event.
  if (!first && app == turn.target_app) return;
  turn.resolved = true;
  turn.target_app = std::move(app);
  // Class 4 is announced as "prose"; app_class_name would call it "unknown", so it is not asked in
  // that case.
  std::string_view class_name = "prose";
  if (!turn.target_app) {
    turn.app_class = 4;
  } else {
    // The user's own entry wins over the built-in classification. The pointer leads into the local
    // settings copy and must not outlive this call.
    const CodeApp* o = find_app_override(*turn.target_app, settings.vibe.apps);
    AppClass c = o ? o->class_ : classify_code_app(*turn.target_app);
    turn.app_class = static_cast<std::uint8_t>(c);
    class_name = app_class_name(turn.app_class);
  }
  log::debug(first ? "target resolved" : "the target changed since the key was pressed",
             {{"correlation_id", cid}, {"app", turn.target_app.value_or("-")}});
  log::info("code mode", {{"correlation_id", cid}, {"class", class_name}});
  if (auto r = ctx.app.emit(kCodeModeEvent, CodeModeChange{std::string(class_name)}); !r) {
    log::warn("could not tell the overlay about code mode", {{"error", r.error().text}});
  }
}

void handle_dictation_action(DictationContext& ctx, const DictationAction& action,
                             const std::optional<std::string>& cid, const chan::Sender<SessionEvent>& tx,
                             DictationTurn& turn) {
  switch (action.kind) {
    case DictationAction::Kind::start:
      start(ctx, cid, tx, turn);
      return;
    case DictationAction::Kind::finish:
      // Pressed at 10.0 s and finished at 12.5 s gives 2.5 s. Raising the flag below only asks the
      // capture to end; the transcript comes later as a session event.
      if (turn.started_at) turn.duration = ctx.time().now() - *turn.started_at;
      log::info("dictation finished", {{"correlation_id", cid}});
      if (turn.stop) turn.stop->cancel();
      return;
    case DictationAction::Kind::discard:
      if (action.cancelled)
        log::warn("dictation discarded", {{"correlation_id", cid}});
      else
        log::debug("tap ignored", {{"correlation_id", cid}});
      turn.reset();
      return;
    case DictationAction::Kind::set_state: {
      const std::string_view name = dictation_state_name(action.state);
      log::info("state", {{"correlation_id", cid}, {"state", name}});
      // The states 0 to 5 are sent as their own byte, leaving 6 free for the problem notice. A
      // full queue drops the message instead of holding up the loop, and the state event below is
      // still emitted.
      if (ctx.hud && !ctx.hud->try_send(static_cast<HudMessage>(action.state))) {
        log::warn("the hud is not keeping up; the overlay may lag");
      }
      if (auto r = ctx.app.emit(kStateEvent, DictationStateChange{std::string(name), cid}); !r) {
        log::warn("could not emit the state event", {{"error", r.error().text}});
      }
      return;
    }
  }
}

}  // namespace kivo::dictation
