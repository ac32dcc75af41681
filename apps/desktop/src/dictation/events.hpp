#pragma once
// The events of the dictation road, each with the record its payload is written from.
#include <cmath>
#include <optional>
#include <string>

#include "kivo/core/event.hpp"
#include "kivo/store/history.hpp"

namespace kivo::dictation {

// The dictation's state changed ("idle", "listening", ...), for the overlay and the main window.
struct DictationStateChange {
  std::string state;
  std::optional<std::string> correlation_id;
};
template <class F>
void describe(F& f, DictationStateChange& s) {
  f.record("DictationStateChange");
  f("state", s.state);
  f("correlation_id", s.correlation_id);
}

// A reading of a level as the events carry it: null when it is not finite.
inline std::optional<float> finite_or_null(float v) {
  return std::isfinite(v) ? std::optional<float>(v) : std::nullopt;
}

// A level of the open microphone: root mean square and peak (null when not finite), and whether it
// clipped.
struct DictationLevel {
  std::optional<float> rms;
  std::optional<float> peak;
  bool clipped = false;
};
template <class F>
void describe(F& f, DictationLevel& l) {
  f.record("DictationLevel");
  f("rms", l.rms);
  f("peak", l.peak);
  f("clipped", l.clipped);
}

// Why a dictation failed or what it warns of.
struct DictationProblem {
  std::string kind;
  std::string message;
};
template <class F>
void describe(F& f, DictationProblem& p) {
  f.record("DictationProblem");
  f("kind", p.kind);
  f("message", p.message);
}

// The kind of application dictated into ("prose", "code", ...).
struct CodeModeChange {
  std::string class_;
};
template <class F>
void describe(F& f, CodeModeChange& c) {
  f.record("CodeModeChange");
  f("class", c.class_);
}

// A reading of the microphone monitor of the setup page.
struct MicReading {
  std::optional<float> rms;
  std::optional<float> peak;
  bool clipped = false;
  bool blocked = false;  // a second of digital silence: the microphone is muted or held by another program
};
template <class F>
void describe(F& f, MicReading& r) {
  f.record("MicReading");
  f("rms", r.rms);
  f("peak", r.peak);
  f("clipped", r.clipped);
  f("blocked", r.blocked);
}

// The microphone monitor stopped; why, when it was not asked to.
struct MicMonitorStopped {
  std::optional<std::string> message;
};
template <class F>
void describe(F& f, MicMonitorStopped& s) {
  f.record("MicMonitorStopped");
  f("message", s.message);
}

inline constexpr TypedEvent<DictationStateChange> kStateEvent{"kivo://state"};
inline constexpr TypedEvent<DictationLevel> kLevelEvent{"kivo://level"};
inline constexpr TypedEvent<DictationProblem> kProblemEvent{"kivo://problem"};
inline constexpr TypedEvent<std::string> kPartialEvent{"kivo://partial"};  // the words heard so far
inline constexpr TypedEvent<CodeModeChange> kCodeModeEvent{"kivo://code-mode"};
inline constexpr TypedEvent<store::HistoryEntry> kHistoryEvent{"kivo://history"};     // a dictation was recorded
inline constexpr TypedEvent<std::string> kHistoryErrorEvent{"kivo://history-error"};  // why it was not
inline constexpr TypedEvent<MicReading> kMicMonitorEvent{"kivo://mic-monitor"};
inline constexpr TypedEvent<MicMonitorStopped> kMicMonitorStoppedEvent{"kivo://mic-monitor-stopped"};

}  // namespace kivo::dictation
