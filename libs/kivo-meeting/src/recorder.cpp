/*
 * Applies pause, resume and stop to the running meeting and reports the result to the host. A
 * request edits the shared state inside `live.with`, and only afterwards takes a fresh snapshot,
 * which goes out as an event and to the indicator. Stopping here is only a signal;
 * `end_meeting_recorder` is the one that also waits for the threads.
 */
#include "kivo/meeting/recorder.hpp"

#include "kivo/core/log.hpp"

namespace kivo::meeting {

namespace {
constexpr std::string_view kTarget = "kivo_desktop_lib::meeting";
}  // namespace

// A failed emit is logged and dropped, so callers carry on: `emit_meeting_state` still updates the
// indicator.
void emit_meeting_event(MeetingHost& host, std::string_view event, const nlohmann::ordered_json& payload) {
  if (auto r = host.emit(event, payload); !r)
    log::warn("could not emit a meeting event", {{"event", event}, {"error", r.error()}}, kTarget);
}

namespace {
// Indexed by the enumerator's numeric value, so the order here must match `MeetingPhase`.
constexpr std::string_view kPhaseTexts[] = {"recording", "paused", "stopping"};
constexpr std::string_view kTranscriptionTexts[] = {"live", "none"};
}  // namespace

std::string_view phase_text(MeetingPhase p) { return kPhaseTexts[static_cast<std::size_t>(p)]; }
std::string_view enum_text(MeetingPhase p) { return phase_text(p); }
std::span<const std::string_view> enum_texts(MeetingPhase) { return kPhaseTexts; }
std::string_view enum_text(Transcription t) { return kTranscriptionTexts[static_cast<std::size_t>(t)]; }
std::span<const std::string_view> enum_texts(Transcription) { return kTranscriptionTexts; }

nlohmann::ordered_json meeting_state_json(const MeetingState& s) { return event_payload(kMeetingEvent, s); }

// `live` and `detected` are read one after the other, so the two halves may come from slightly
// different moments.
MeetingState meeting_state_snapshot(MeetingRecorder& r) {
  MeetingState s;
  r.live.with([&](const std::optional<LiveMeeting>& live) {
    if (live) s.live = live->info;
  });
  s.detected = r.detected.copy();
  return s;
}

void emit_meeting_state(MeetingHost& host, MeetingRecorder& r) {
  const auto snap = meeting_state_snapshot(r);
  emit_meeting_event(host, kMeetingEvent, snap);
  host.apply_indicator_state(snap);
}

// Leaves `live` in place, with its phase at stopping. Without a live meeting nothing changes, but
// the state is still emitted.
MeetingState request_meeting_stop(MeetingHost& host, MeetingRecorder& r) {
  r.live.with([](std::optional<LiveMeeting>& live) {
    if (live) {
      log::info("stopping the meeting recording", {{"meeting", live->info.id}}, kTarget);
      live->info.phase = MeetingPhase::stopping;
      live->stop.cancel();
    }
  });
  emit_meeting_state(host, r);
  return meeting_state_snapshot(r);
}

namespace {
// Acts only from the opposite phase, so a pause or resume that arrives while the meeting is
// stopping cannot overwrite that phase.
MeetingState set_pause(MeetingHost& host, MeetingRecorder& r, bool pause) {
  r.live.with([&](std::optional<LiveMeeting>& live) {
    const auto from = pause ? MeetingPhase::recording : MeetingPhase::paused;
    if (live && live->info.phase == from) {
      live->session_flags.paused->store(pause, std::memory_order_release);
      if (live->screen_slot)
        live->screen_slot->recorder.with([&](std::unique_ptr<ScreenRecorder>& screen) {
          if (screen) screen->set_paused(pause);
        });
      live->info.phase = pause ? MeetingPhase::paused : MeetingPhase::recording;
    }
  });
  emit_meeting_state(host, r);
  return meeting_state_snapshot(r);
}
}  // namespace

MeetingState pause_meeting_recording(MeetingHost& host, MeetingRecorder& r) { return set_pause(host, r, true); }
MeetingState resume_meeting_recording(MeetingHost& host, MeetingRecorder& r) { return set_pause(host, r, false); }

// The relaxed loads are independent, so the two levels need not belong to the same instant.
void emit_meeting_level(const MeetingLevels& levels, MeetingHost& host, std::int64_t meeting_id) {
  emit_meeting_event(host, kMeetingLevelEvent,
                     MeetingLevel{meeting_id, levels.mic.load(std::memory_order_relaxed),
                                  levels.system.load(std::memory_order_relaxed)});
}

// An empty `call` clears the detected one.
void set_detected_call(MeetingHost& host, MeetingRecorder& r, std::optional<DetectedCall> call) {
  r.detected.with([&](std::optional<DetectedCall>& detected) { detected = std::move(call); });
  emit_meeting_state(host, r);
}

bool end_meeting_recorder(MeetingRecorder& r, const Clock& clock, Clock::time_point deadline) {
  {
    // A start under way finishes first, so that its meeting is the one stopped.
    std::lock_guard serial(r.start_mu);
    r.live.with([](std::optional<LiveMeeting>& live) {
      if (live) live->stop.cancel();
    });
  }
  // Waits outside `start_mu`, so a thread that needs that lock to finish cannot stall the join.
  return r.threads.stop_and_join_until(clock, deadline);
}

}  // namespace kivo::meeting
