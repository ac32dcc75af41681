// Event-loop hooks and the orderly quit. Kivo lives in the tray: a close request hides the window,
// an exit request without a code is refused, and only the quit ends the process.
#include <chrono>

#include "kivo/core/log.hpp"
#include "kivo/meeting/recorder.hpp"

#include "desktop.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

namespace {

using namespace std::chrono_literals;
constexpr auto kRecordingWait = 10s;
constexpr auto kJobWait = 2s;
constexpr auto kPoll = 25ms;

// Polls `done` until it holds or the deadline passes; answers whether it held. The first check
// comes at once, without a sleep.
template <class Done>
bool wait_until_done(const Clock& clock, Clock::duration limit, Done done) {
  const auto deadline = clock.now() + limit;
  for (;;) {
    if (done()) return true;
    if (clock.now() >= deadline) return false;
    clock.sleep_for(kPoll);
  }
}

}  // namespace

void on_window_event(const shell::Window& window, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::close_requested) return;
  event.prevent_close();
  // a window that is already going away cannot be hidden and needs nothing more.
  (void)window.hide();
  log::debug("window hidden on close request", {{"window", window.label()}});
}

void on_run_event(const shell::AppHandle&, const shell::RunEvent& event) {
  if (event.kind != shell::RunEventKind::exit_requested) return;
  if (!event.code) {
    event.prevent_exit();
    log::debug("exit prevented; kivo stays in the tray");
  }
}

void quit_app(const shell::AppHandle& app, std::string_view source, const Clock& clock) {
  log::info("quit requested", {{"source", source}});
  AppState* state = app.try_state<AppState>();
  if (!state) {
    app.exit(0);
    return;
  }

  // A live recording is stopped and given time to close.
  auto recording_live = [&] { return meeting_is_live(*state->meeting_recorder); };
  bool recording_closed = true;
  if (recording_live()) {
    log::info("stopping a live recording before exit", {{"source", source}});
    request_meeting_stop(app, *state->meeting_recorder);
    recording_closed = wait_until_done(clock, kRecordingWait, [&] { return !recording_live(); });
    if (!recording_closed) log::warn("the recording did not finish closing; exiting anyway", {{"timeout_ms", 10000}});
  }
  // The meeting's threads are joined, so that the follow-up jobs its finish queues are there to be
  // cancelled below; after a recording that did not close in time they are not waited for again.
  if (recording_closed && !meeting::end_meeting_recorder(*state->meeting_recorder, clock, clock.now() + kJobWait))
    log::warn("a meeting thread had not ended; exiting without it", {{"timeout_ms", 2000}});

  // Notes and readable-transcript jobs: the running one and every waiting one are cancelled.
  notes::cancel_all_meeting_jobs(*make_notes_host(app), *state->model_hub, clock, kJobWait);

  // Chat: the running turn is cancelled, then the model unloaded whatever happened.
  chat::cancel_chat_for_quit(*state->chat, clock, kJobWait);

  // Graph: the queue emptied, the job and an embedding install cancelled.
  graphjobs::stop_graph_work(*state->graph, clock, kJobWait);

  // Exit with code 0.
  app.exit(0);
}

}  // namespace kivo::desktop
