// After the final transcript: format with the full stage list, deliver, return to idle, record the
// history row, let the voice profile learn, and tell the user when the text could not be typed.
#include "kivo/core/log.hpp"
#include "kivo/platform/foreground.hpp"

#include "dictation/records.hpp"

namespace kivo::dictation {

namespace {

// Steps the policy under its lock; answers the actions to run and the policy's id before the step.
template <class F>
std::pair<std::vector<DictationAction>, std::optional<std::string>> step_state(DictationContext& ctx, F&& step) {
  return ctx.policy->with([&](PushToTalkPolicy& p) {
    std::optional<std::string> id = p.correlation_id;
    return std::pair<std::vector<DictationAction>, std::optional<std::string>>{step(p), std::move(id)};
  });
}

// The keys that paste in the application now in front (where the user will paste).
PasteKeys paste_keys_in_front(DictationContext& ctx) {
  const auto own = ctx.own_windows ? ctx.own_windows() : std::vector<platform::WindowHandle>{};
  const ForegroundApp app = platform::foreground_app_info(*ctx.desktop, own);
  return plan_injection("", app, ctx.settings->copy()).paste_keys;
}

}  // namespace

void finish_dictation(DictationContext& ctx, std::string_view transcript, const std::optional<std::string>& cid,
                      const chan::Sender<SessionEvent>& session_tx, DictationTurn& turn) {
  const auto t0 = ctx.time().now();
  // Nothing streamed: the text goes to the window in front now, and is formatted for it.
  if (!turn.stream || !turn.stream->target) resolve_target_app(ctx, turn, cid);
  const text::FormatContext fctx{turn.target_app, cid};
  text::FormatOutcome outcome = ctx.pipeline->format_full(transcript, fctx);

  const bool streamed = turn.stream && !turn.stream->typed.empty();
  const std::size_t streamed_chars = turn.stream ? platform::count_text_units(*turn.stream) : 0;
  log::info("formatted",
            {{"correlation_id", cid},
             {"ran", text::names_field(outcome.ran)},
             {"failed", text::names_field(outcome.failed)},
             {"chars_in", count_chars(transcript)},
             {"chars_out", count_chars(outcome.text)},
             {"changed", outcome.text != transcript},
             {"effects", outcome.effects.size()},
             {"streamed", streamed},
             {"streamed_chars", streamed_chars},
             {"format_us", std::chrono::duration_cast<std::chrono::microseconds>(ctx.time().now() - t0).count()}});

  {
    auto [actions, id] = step_state(ctx, mark_injecting);
    const auto use = id ? id : cid;
    for (const auto& a : actions) handle_dictation_action(ctx, a, use, session_tx, turn);
  }
  if (outcome.text.empty()) {
    log::info("the formatted transcript is empty; nothing will be typed",
              {{"correlation_id", cid}, {"streamed", streamed}});
  }

  // The application the text goes to, as the history should name it.
  std::optional<std::string> history_app;
  if (ctx.settings->with([](Settings& s) { return s.context_awareness; }) && ctx.foreground_target) {
    history_app = ctx.foreground_target();
  }

  const auto t1 = ctx.time().now();
  CoreResult<platform::DeliveryOutcome> delivery = platform::DeliveryOutcome::empty;
  if (!turn.stream) {
    platform::InjectionContext ictx{ctx.own_windows ? ctx.own_windows() : std::vector<platform::WindowHandle>{},
                                    ctx.settings->copy(), ctx.trail};
    delivery = platform::inject_transcript(*ctx.desktop, ictx, outcome.text);
  } else {
    delivery = platform::finish_streamed_transcript(*ctx.desktop, *turn.stream, outcome.text);
  }
  const auto inject_ms = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.time().now() - t1).count();

  {
    auto [actions, id] = step_state(ctx, mark_delivered);
    const auto use = id ? id : cid;
    for (const auto& a : actions) handle_dictation_action(ctx, a, use, session_tx, turn);
  }

  const std::size_t chars = count_chars(outcome.text);
  if (delivery) {
    log::info("delivered", {{"correlation_id", cid},
                            {"delivery", platform::delivery_outcome_text(*delivery)},
                            {"chars", chars},
                            {"inject_ms", inject_ms}});
  } else {
    log::error(
        "the transcript could not be delivered anywhere",
        {{"correlation_id", cid}, {"error", delivery.error().message()}, {"chars", chars}, {"inject_ms", inject_ms}});
  }

  if (!outcome.text.empty()) {
    record_dictation_history(ctx, outcome.text, history_app, turn.duration, cid);
    const bool allowed =
        ctx.settings->with([](Settings& s) { return s.history_retention.kind != Retention::Kind::never; });
    record_voice_profile_events(ctx.store, outcome.text, turn.app_class, outcome.effects, allowed);
  }
  turn.audio_hold.reset();

  const platform::StreamStop stop = turn.stream ? turn.stream->stop : platform::StreamStop::none;
  if (!delivery) {
    report_dictation_problem(ctx.app, ctx.hud, "lost", problem::kDeliveryLostPrefix + delivery.error().message());
  } else if (stop == platform::StreamStop::window_changed || stop == platform::StreamStop::caret_moved) {
    // The stream stopped because the caret was no longer its own: say what is where.
    const std::string message = interrupted_stream_message(*turn.stream, *delivery, paste_keys_in_front(ctx));
    if (!message.empty())
      report_dictation_problem(
          ctx.app, ctx.hud, stop == platform::StreamStop::window_changed ? "window-changed" : "caret-moved", message);
  } else if (*delivery == platform::DeliveryOutcome::clipboard_elevated) {
    report_dictation_problem(ctx.app, ctx.hud, "elevated", problem::kElevated);
  } else if (*delivery == platform::DeliveryOutcome::clipboard_failed) {
    report_dictation_problem(ctx.app, ctx.hud, "not-typed", not_typed_message(paste_keys_in_front(ctx)));
  }
}

}  // namespace kivo::dictation
