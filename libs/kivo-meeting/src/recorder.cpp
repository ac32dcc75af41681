#include "kivo/meeting/recorder.hpp"

#include "kivo/core/log.hpp"

namespace kivo::meeting {

namespace {
constexpr std::string_view kTarget = "kivo_desktop_lib::meeting";

nlohmann::ordered_json opt(const std::optional<std::string>& s) {
  return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
}
}  // namespace

void emit_meeting_event(MeetingHost& host, std::string_view event, const nlohmann::ordered_json& payload) {
  if (auto r = host.emit(event, payload); !r)
    log::warn("could not emit a meeting event", {{"event", event}, {"error", r.error()}}, kTarget);
}

std::string_view phase_text(MeetingPhase p) {
  switch (p) {
    case MeetingPhase::recording:
      return "recording";
    case MeetingPhase::paused:
      return "paused";
    default:
      return "stopping";
  }
}

nlohmann::ordered_json meeting_state_json(const MeetingState& s) {
  nlohmann::ordered_json j;
  if (s.live) {
    const auto& l = *s.live;
    nlohmann::ordered_json o;
    o["id"] = l.id;
    o["title"] = opt(l.title);
    o["app"] = opt(l.app);
    o["started_at"] = l.started_at;
    o["phase"] = phase_text(l.phase);
    o["recorded_ms"] = l.recorded_ms;
    o["transcription"] = l.transcribing ? "live" : "none";
    o["segments"] = l.segments;
    o["gaps"] = l.gaps;
    o["system_audio"] = l.system_audio;
    o["screen"] = l.screen;
    o["screen_failed"] = l.screen_failed;
    o["mic_device"] = opt(l.mic_device);
    o["system_endpoint"] = opt(l.system_endpoint);
    j["live"] = std::move(o);
  } else {
    j["live"] = nullptr;
  }
  if (s.detected) {
    nlohmann::ordered_json d;
    d["exe"] = s.detected->exe;
    d["app"] = s.detected->app;
    d["title"] = opt(s.detected->title);
    d["attendees"] = nlohmann::ordered_json::array();
    for (const auto& a : s.detected->attendees) d["attendees"].push_back(a);
    j["detected"] = std::move(d);
  } else {
    j["detected"] = nullptr;
  }
  return j;
}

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
  emit_meeting_event(host, "kivo://meeting", meeting_state_json(snap));
  host.apply_indicator_state(snap);
}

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

void emit_meeting_level(const MeetingLevels& levels, MeetingHost& host, std::int64_t meeting_id) {
  nlohmann::ordered_json j;
  j["id"] = meeting_id;
  j["mic"] = levels.mic.load(std::memory_order_relaxed);
  j["system"] = levels.system.load(std::memory_order_relaxed);
  emit_meeting_event(host, "kivo://meeting-level", j);
}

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
  return r.threads.stop_and_join_until(clock, deadline);
}

}  // namespace kivo::meeting
