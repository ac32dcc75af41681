// Event-loop hooks and the orderly quit. Kivo lives in the tray: a close request hides the window,
// an exit request without a code is refused, and only the quit ends the process.
#include <chrono>

#include "kivo/core/log.hpp"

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
  auto recording_live = [&] {
    std::lock_guard lk(state->meeting_recorder->mu);
    return state->meeting_recorder->value.live.has_value();
  };
  if (recording_live()) {
    log::info("stopping a live recording before exit", {{"source", source}});
    request_meeting_stop(app, *state->meeting_recorder);
    if (!wait_until_done(clock, kRecordingWait, [&] { return !recording_live(); }))
      log::warn("the recording did not finish closing; exiting anyway", {{"timeout_ms", 10000}});
  }

  // Notes and readable-transcript jobs: the running one and every waiting one are cancelled.
  auto& hub = *state->model_hub;
  std::optional<std::pair<JobKind, std::int64_t>> running;
  {
    std::lock_guard lk(hub.job.mu);
    if (hub.job.value) running = std::pair{hub.job.value->kind, hub.job.value->meeting_id};
  }
  std::deque<std::pair<std::int64_t, JobKind>> waiting;
  {
    std::lock_guard lk(hub.queue.mu);
    waiting.swap(hub.queue.value);
  }
  if (running) {
    std::lock_guard lk(hub.job.mu);
    if (hub.job.value) hub.job.value->cancel.cancel();
  }
  if (running || !waiting.empty()) {
    auto db = state->store.lock();
    auto cancel_row = [&](JobKind kind, std::int64_t meeting) {
      if (kind == JobKind::notes)
        (void)cancel_meeting_notes_job(*db, meeting);
      else
        (void)cancel_meeting_polish_job(*db, meeting);
    };
    if (running) cancel_row(running->first, running->second);
    for (auto& [meeting, kind] : waiting) cancel_row(kind, meeting);
  }
  if (!wait_until_done(clock, kJobWait, [&] {
        std::lock_guard lk(hub.job.mu);
        return !hub.job.value.has_value();
      }))
    log::warn("a notes job did not cancel before quit", {}, "kivo_desktop_lib::meeting_notes");

  // Chat: the running turn is cancelled, then the model unloaded whatever happened.
  auto& chat = *state->chat;
  {
    std::lock_guard lk(chat.inner.mu);
    if (chat.inner.value.running) chat.inner.value.running->cancel();
  }
  if (!wait_until_done(clock, kJobWait, [&] {
        std::lock_guard lk(chat.inner.mu);
        return !chat.inner.value.running.has_value();
      }))
    log::warn("a chat turn did not cancel before quit", {}, "kivo_desktop_lib::chat");
  unload_chat_model(chat);

  // Graph: pending sources dropped, the job and an embedding install cancelled.
  auto& graph = *state->graph;
  {
    std::lock_guard lk(graph.sources.mu);
    graph.sources.value.clear();
  }
  {
    std::lock_guard lk(graph.job.mu);
    if (graph.job.value.phase != GraphEngine::Phase::idle && graph.job.value.cancel) graph.job.value.cancel->cancel();
  }
  {
    std::lock_guard lk(graph.install.mu);
    if (graph.install.value) graph.install.value->cancel();
  }
  if (!wait_until_done(clock, kJobWait, [&] {
        std::lock_guard lk(graph.job.mu);
        return graph.job.value.phase == GraphEngine::Phase::idle;
      }))
    log::warn("a graph job did not cancel before quit", {}, "kivo_desktop_lib::graph_engine");

  // Exit with code 0.
  app.exit(0);
}

}  // namespace kivo::desktop
