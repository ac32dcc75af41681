#pragma once
// The meeting recorder: the one live meeting (at most one) and the call that call detection last
// reported, each a Guarded value; the meeting threads it keeps and joins; the snapshot `MeetingState` published as
// `kivo://meeting`; stop, pause and resume from anywhere; and the host interface through which the meeting code reaches
// the application (events, notifications, the tray indicator, follow-up jobs) without depending on it.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/core/cancel.hpp"
#include "kivo/core/chan.hpp"
#include "kivo/core/clock.hpp"
#include "kivo/core/event.hpp"
#include "kivo/core/fields.hpp"
#include "kivo/core/guarded.hpp"
#include "kivo/core/thread_group.hpp"
#include "kivo/meeting/session.hpp"
#include "kivo/store/meetings.hpp"

namespace kivo::meeting {

struct MeetingState;

// What the meeting code needs of the application. Every call may come from any meeting thread.
class MeetingHost {
 public:
  virtual ~MeetingHost() = default;
  // Sends an event to every window; an error text when it could not be sent.
  virtual std::expected<void, std::string> emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // The tray item and the recording badge follow this snapshot.
  virtual void apply_indicator_state(const MeetingState&) {}
  // Stores an inbox notification (when switched on) and announces it.
  virtual void post_notification(std::string_view /*kind*/, std::string_view /*title*/, std::string_view /*body*/) {}
  // The same for a notification about the meeting `meeting`, which opening it shows.
  virtual void post_meeting_notification(std::int64_t /*meeting*/, std::string_view title, std::string_view body) {
    post_notification("meeting", title, body);
  }

  // Follow-up work of a finished meeting.
  struct FollowUpSettings {
    bool notes_auto = false;
    bool polish_auto = false;
    bool graph_reads_outlines = false;  // graph on and reading outlines
  };
  virtual FollowUpSettings follow_up_settings() { return {}; }
  virtual bool language_model_installed() { return false; }
  // Queues a notes or polish job ("notes", "polish"); a refusal's code text when refused.
  virtual std::optional<std::string> enqueue_meeting_job(std::int64_t /*meeting*/, std::string_view /*kind*/) {
    return std::nullopt;
  }
  virtual void queue_graph_source(std::int64_t /*meeting*/) {}
};

// Logs "could not emit a meeting event" on failure; never fails.
void emit_meeting_event(MeetingHost& host, std::string_view event, const nlohmann::ordered_json& payload);
template <class P>
void emit_meeting_event(MeetingHost& host, const TypedEvent<P>& event, const std::type_identity_t<P>& payload) {
  emit_meeting_event(host, event.name, event_payload(event, payload));
}

// A gap of the recording as the live page hears of it: the stored gap's fields, under the meeting's id
// (the page keys its entries by the meeting and the gap's start).
inline constexpr TypedEvent<store::MeetingGap> kMeetingGapEvent{"kivo://meeting-gap"};

enum class MeetingPhase : std::uint8_t { recording, paused, stopping };
std::string_view phase_text(MeetingPhase p);
std::string_view enum_text(MeetingPhase p);                  // the same text
std::span<const std::string_view> enum_texts(MeetingPhase);  // every text, in the order of the values
// Whether the meeting's speech is transcribed as it is recorded.
enum class Transcription : std::uint8_t { live, none };
std::string_view enum_text(Transcription t);  // "live", "none"
std::span<const std::string_view> enum_texts(Transcription);

struct LiveMeetingInfo {
  std::int64_t id = 0;
  std::optional<std::string> title;
  std::optional<std::string> app;
  std::string started_at;
  MeetingPhase phase = MeetingPhase::recording;
  std::uint64_t recorded_ms = 0;
  Transcription transcription = Transcription::live;
  std::uint64_t segments = 0;
  std::uint64_t gaps = 0;
  bool system_audio = false;
  bool screen = false;
  bool screen_failed = false;
  std::optional<std::string> mic_device;
  std::optional<std::string> system_endpoint;
};
template <class F>
void describe(F& f, LiveMeetingInfo& l) {
  f.record("LiveMeetingInfo");
  f("id", l.id);
  f("title", l.title);
  f("app", l.app);
  f("started_at", l.started_at);
  f("phase", l.phase);
  f("recorded_ms", l.recorded_ms);
  f("transcription", l.transcription);
  f("segments", l.segments);
  f("gaps", l.gaps);
  f("system_audio", l.system_audio);
  f("screen", l.screen);
  f("screen_failed", l.screen_failed);
  f("mic_device", l.mic_device);
  f("system_endpoint", l.system_endpoint);
}

struct DetectedCall {
  std::string exe;
  std::string app;
  std::vector<std::string> attendees;
  std::optional<std::string> title;
};
template <class F>
void describe(F& f, DetectedCall& d) {
  f.record("DetectedCall");
  f("exe", d.exe);
  f("app", d.app);
  f("title", d.title);
  f("attendees", d.attendees);
}

struct MeetingState {
  std::optional<LiveMeetingInfo> live;
  std::optional<DetectedCall> detected;
};
template <class F>
void describe(F& f, MeetingState& s) {
  f.record("MeetingState");
  f("live", s.live);
  f("detected", s.detected);
}

// The events of a recorded meeting, each with the record its payload is written from.
// A line of the live transcript: a partial one (ids and times 0), a final one, or one that could not be
// stored ("not-saved").
struct LiveTranscriptLine {
  std::int64_t id = 0;  // the meeting's
  std::int64_t segment_id = 0;
  std::string speaker;
  std::string text;
  std::string status;  // "partial", "final" or "not-saved"
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};
template <class F>
void describe(F& f, LiveTranscriptLine& l) {
  f.record("LiveTranscriptLine");
  f("id", l.id);
  f("segment_id", l.segment_id);
  f("speaker", l.speaker);
  f("text", l.text);
  f("status", l.status);
  f("start_ms", l.start_ms);
  f("end_ms", l.end_ms);
}
// What went wrong while the meeting records or finishes.
struct MeetingProblem {
  std::int64_t id = 0;  // the meeting's
  std::string kind;
  std::string message;
  std::optional<std::string> detail;
};
template <class F>
void describe(F& f, MeetingProblem& p) {
  f.record("MeetingProblem");
  f("id", p.id);
  f("kind", p.kind);
  f("message", p.message);
  f("detail", p.detail);
}
// The two channels' levels, 0 to 1000.
struct MeetingLevel {
  std::int64_t id = 0;  // the meeting's
  std::uint16_t mic = 0;
  std::uint16_t system = 0;
};
template <class F>
void describe(F& f, MeetingLevel& l) {
  f.record("MeetingLevel");
  f("id", l.id);
  f("mic", l.mic);
  f("system", l.system);
}
inline constexpr TypedEvent<MeetingState> kMeetingEvent{"kivo://meeting"};
inline constexpr TypedEvent<LiveTranscriptLine> kMeetingTranscriptEvent{"kivo://meeting-transcript"};
inline constexpr TypedEvent<MeetingProblem> kMeetingProblemEvent{"kivo://meeting-problem"};
inline constexpr TypedEvent<MeetingLevel> kMeetingLevelEvent{"kivo://meeting-level"};
// The state as the `kivo://meeting` event carries it, written from its field list.
nlohmann::ordered_json meeting_state_json(const MeetingState& s);

// The figures of a finished screen recording.
struct ScreenRecording {
  std::uint64_t parts = 0;
  std::uint64_t frames = 0;
  std::uint64_t dropped = 0;
  std::uint64_t slate = 0;
  bool hardware = false;
  std::int64_t segment_secs = 0;
  std::int64_t fps = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// A running screen recording as the meeting sees it (the recorder itself lives elsewhere).
class ScreenRecorder {
 public:
  virtual ~ScreenRecorder() = default;
  virtual void set_paused(bool paused) = 0;
  virtual std::expected<ScreenRecording, std::string> stop() = 0;
};

// Shared between the live meeting and the pump; the finish takes the recorder out.
struct ScreenSlot {
  ScreenSlot() = default;
  explicit ScreenSlot(std::unique_ptr<ScreenRecorder> r) : recorder(std::move(r)) {}
  Guarded<std::unique_ptr<ScreenRecorder>> recorder;
};

// The microphone thread's switch request: a device id (none: the system default) and where the
// answer goes (the new device's name, or the error text).
struct MicSwitchRequest {
  std::optional<std::string> device;
  chan::Sender<std::expected<std::string, std::string>> reply;
};

// Current level readings of both channels, 0 to 1000.
struct MeetingLevels {
  std::atomic<std::uint16_t> mic{0};
  std::atomic<std::uint16_t> system{0};
};

struct LiveMeeting {
  chan::Sender<MicSwitchRequest> mic_switch;
  std::optional<chan::Sender<std::optional<std::string>>> system_device;
  LiveMeetingInfo info;
  CancelFlag stop;
  SessionFlags session_flags;
  std::shared_ptr<ScreenSlot> screen_slot;
  std::int64_t live_meeting_id = 0;
  bool calendar_title_pending = true;
};

struct MeetingRecorder {
  Guarded<std::optional<LiveMeeting>> live;
  Guarded<std::optional<DetectedCall>> detected;
  std::mutex start_mu;  // one start at a time; guards no value
  // The meeting threads: device threads, session, pump. Declared last, so that they are joined before
  // the values they reach go.
  ThreadGroup threads;
};

// The recorder's end: asks the live meeting, if there is one, to stop, and waits until every meeting
// thread has ended (the finish of the meeting included), at most until `deadline` on `clock`. Answers
// whether they all had; those still running stay owned by the recorder.
bool end_meeting_recorder(MeetingRecorder& r, const Clock& clock, Clock::time_point deadline);

MeetingState meeting_state_snapshot(MeetingRecorder& r);
void emit_meeting_state(MeetingHost& host, MeetingRecorder& r);
MeetingState request_meeting_stop(MeetingHost& host, MeetingRecorder& r);
MeetingState pause_meeting_recording(MeetingHost& host, MeetingRecorder& r);
MeetingState resume_meeting_recording(MeetingHost& host, MeetingRecorder& r);
void emit_meeting_level(const MeetingLevels& levels, MeetingHost& host, std::int64_t meeting_id);
void set_detected_call(MeetingHost& host, MeetingRecorder& r, std::optional<DetectedCall> call);

}  // namespace kivo::meeting
