// The dictation loop on `kivo-dictation`: hotkey edges, the one-second tick and the events of the
// current session, turned into dictation actions, live caret typing and the finish.
#include <sys/prctl.h>

#include <nlohmann/json.hpp>

#include "kivo/core/log.hpp"

#include "dictation/context.hpp"
#include "dictation/events.hpp"

namespace kivo::dictation {

namespace {

struct Stepped {
  std::vector<DictationAction> actions;
  std::optional<std::string> id;
};

// Steps the policy under its lock; the id is the policy's after the step, or the one before when the
// step cleared it.
template <class F>
Stepped step_policy(DictationContext& ctx, F&& step) {
  return ctx.policy->with([&](PushToTalkPolicy& p) {
    auto before = p.correlation_id;
    Stepped s{step(p), {}};
    s.id = p.correlation_id ? p.correlation_id : before;
    return s;
  });
}

void run_actions(DictationContext& ctx, const Stepped& s, const chan::Sender<SessionEvent>& tx, DictationTurn& turn) {
  for (const auto& a : s.actions) handle_dictation_action(ctx, a, s.id, tx, turn);
}

void on_session_event(DictationContext& ctx, SessionEvent ev, const chan::Sender<SessionEvent>& tx,
                      DictationTurn& turn) {
  // Events of a session that is no longer the turn's (it was replaced by a newer start) are dropped.
  if (ev.session != 0 && ev.session != turn.session) {
    static constexpr const char* kNames[] = {"opened", "failed",           "level",   "warning",
                                             "lost",   "capture-finished", "partial", "transcript-ready"};
    static_assert(std::size(kNames) == std::variant_size_v<SessionEvent::Value>);
    log::debug("an event of an earlier session was dropped",
               {{"session", ev.session}, {"event", kNames[ev.value.index()]}});
    return;
  }
  std::optional<std::string> partial_text;
  bool partial_settled = false;
  std::optional<std::string> transcript;

  Stepped s;
  ctx.policy->with([&](PushToTalkPolicy& p) {
    const auto before = p.correlation_id;
    std::visit(
        [&](auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, SessionEvent::Opened>) {
            log::info("microphone open",
                      {{"correlation_id", p.correlation_id}, {"device", v.device}, {"format", v.format}});
            if (p.state == DictationState::arming) s.actions = mark_listening(p);
          } else if constexpr (std::is_same_v<T, SessionEvent::Failed> || std::is_same_v<T, SessionEvent::Lost>) {
            log::error("capture failed; abandoning the dictation", {{"kind", v.kind}, {"detail", v.message}});
            report_dictation_problem(ctx.app, ctx.hud, v.kind, v.message);
            s.actions = reset_push_to_talk(p, true);
          } else if constexpr (std::is_same_v<T, SessionEvent::Level>) {
            if (auto r =
                    ctx.app.emit(kLevelEvent, DictationLevel{finite_or_null(v.rms), finite_or_null(v.peak), v.clipped});
                !r)
              log::warn("could not emit a level reading", {{"error", r.error().text}});
          } else if constexpr (std::is_same_v<T, SessionEvent::Warning>) {
            report_dictation_problem(ctx.app, ctx.hud, v.kind, v.message);
          } else if constexpr (std::is_same_v<T, SessionEvent::CaptureFinished>) {
            log::debug("capture accounted for",
                       {{"correlation_id", p.correlation_id}, {"chunks", v.chunks}, {"samples", v.samples}});
          } else if constexpr (std::is_same_v<T, SessionEvent::Partial>) {
            partial_text = v.text;
            partial_settled = v.settled;
            if (auto r = ctx.app.emit(kPartialEvent, v.text); !r)
              log::warn("could not emit a partial", {{"error", r.error().text}});
          } else if constexpr (std::is_same_v<T, SessionEvent::TranscriptReady>) {
            transcript = v.text;
            log::info(
                "transcript",
                {{"correlation_id", p.correlation_id}, {"chars", count_chars(v.text)}, {"truncated", v.truncated}});
            if (v.truncated) report_dictation_problem(ctx.app, ctx.hud, "truncated", problem::kTruncated);
            if (p.state == DictationState::finishing) s.actions = mark_formatting(p);
          }
        },
        ev.value);
    s.id = p.correlation_id ? p.correlation_id : before;
  });
  run_actions(ctx, s, tx, turn);

  if (partial_text && partial_settled && turn.stream) {
    // The stream's target is fixed at its first partial: the text is formatted for the window in
    // front then, not for the one in front at the key press.
    if (!turn.stream->target && !turn.stream->stopped) resolve_target_app(ctx, turn, s.id);
    const text::FormatContext fctx{turn.target_app, s.id};
    std::string formatted = ctx.pipeline->format_partial(*partial_text, fctx).text;
    if (turn.stream) {
      const platform::StreamStop before = turn.stream->stop;
      platform::stream_partial_transcript(*ctx.desktop, *turn.stream, formatted);
      // The overlay goes on showing what is heard; say at once that it is no longer being typed.
      if (const std::string hint = stream_stopped_hint(turn.stream->stop);
          before == platform::StreamStop::none && !hint.empty())
        report_dictation_problem(
            ctx.app, ctx.hud,
            turn.stream->stop == platform::StreamStop::window_changed ? "window-changed" : "caret-moved", hint);
    }
  }
  if (transcript) finish_dictation(ctx, *transcript, s.id, tx, turn);
}

}  // namespace

void run_dictation_loop(DictationContext& ctx) {
  // The typing pace's pauses end when asked, not up to the default 50 us timer slack later: a dictation
  // of a hundred words waits through dozens of them on this thread before it is done.
  (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  auto [session_tx, session_rx] = chan::bounded<SessionEvent>(kSessionQueueCapacity);
  DictationTurn turn;
  const Clock& clock = ctx.time();
  auto next_tick = clock.now() + std::chrono::seconds(1);

  for (;;) {
    auto ready = chan::select_until({ctx.hotkeys.base(), session_rx.base()}, next_tick, clock);
    if (!ready) {
      // The tick: collapsed ticks count once.
      const auto now = clock.now();
      next_tick = now + std::chrono::seconds(1);
      run_actions(ctx, step_policy(ctx, [&](PushToTalkPolicy& p) { return check_max_hold(p, now); }), session_tx, turn);
      continue;
    }
    if (*ready == 0) {
      auto ev = ctx.hotkeys.try_recv();
      if (!ev) {
        if (ev.error() == chan::RecvError::disconnected) break;
        continue;
      }
      const KeyEdge edge = ev->kind == platform::HotkeyEdge::pressed ? KeyEdge::press : KeyEdge::release;
      Stepped s = step_policy(ctx, [&](PushToTalkPolicy& p) {
        log::debug("hotkey",
                   {{"event", edge == KeyEdge::press ? "press" : "release"}, {"state", dictation_state_name(p.state)}});
        return on_push_to_talk_edge(p, edge, ev->at);
      });
      run_actions(ctx, s, session_tx, turn);
    } else {
      auto ev = session_rx.try_recv();
      if (ev) on_session_event(ctx, std::move(*ev), session_tx, turn);
    }
    if (clock.now() >= next_tick) {
      const auto now = clock.now();
      next_tick = now + std::chrono::seconds(1);
      run_actions(ctx, step_policy(ctx, [&](PushToTalkPolicy& p) { return check_max_hold(p, now); }), session_tx, turn);
    }
  }
  log::info("dictation loop stopped");
  // A session still sending finds the queue closed instead of waiting for room; the turn then joins it.
  session_rx.close();
  turn.reset();
}

}  // namespace kivo::dictation
