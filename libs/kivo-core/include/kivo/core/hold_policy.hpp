#pragma once
// The hold policy: push-to-talk key edges and the one-second tick become ordered dictation actions.
// Clock-free: every time stamp is handed in by the caller. One policy per process, behind one lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/clock.hpp"

namespace kivo {

enum class DictationState : std::uint8_t { idle = 0, arming, listening, finishing, formatting, injecting };
// "idle", "arming", "listening", "finishing", "formatting", "injecting".
std::string_view dictation_state_name(DictationState s);

enum class KeyEdge : std::uint8_t { press = 0, release = 1 };

struct DictationAction {
  enum class Kind : std::uint8_t { start, finish, discard, set_state };
  Kind kind = Kind::finish;
  std::string correlation_id;                   // start
  bool cancelled = false;                       // discard
  DictationState state = DictationState::idle;  // set_state

  static DictationAction start(std::string id) { return {Kind::start, std::move(id), false, {}}; }
  static DictationAction finish() { return {Kind::finish, {}, false, {}}; }
  static DictationAction discard(bool cancelled) { return {Kind::discard, {}, cancelled, {}}; }
  static DictationAction set_state(DictationState s) { return {Kind::set_state, {}, false, s}; }
  friend bool operator==(const DictationAction&, const DictationAction&) = default;
};

using Instant = Clock::time_point;  // monotonic

struct PushToTalkPolicy {
  std::optional<std::string> correlation_id;
  Instant pressed_at{};  // meaningful exactly when correlation_id is present
  std::uint64_t min_hold_ms = 150;
  std::uint64_t max_hold_ms = 300000;
  std::uint64_t counter = 0;
  bool pressed = false;
  DictationState state = DictationState::idle;
  std::uint64_t process_id = 0;  // used in correlation ids: "d{pid}-{counter}"
};

// A new policy for this process (its process id is taken here).
PushToTalkPolicy new_push_to_talk_policy(std::uint64_t min_hold_ms, std::uint64_t max_hold_ms);

std::vector<DictationAction> on_push_to_talk_edge(PushToTalkPolicy& p, KeyEdge edge, Instant time);
std::vector<DictationAction> check_max_hold(PushToTalkPolicy& p, Instant now);
std::vector<DictationAction> reset_push_to_talk(PushToTalkPolicy& p, bool cancelled);
std::vector<DictationAction> mark_listening(PushToTalkPolicy& p);
std::vector<DictationAction> mark_formatting(PushToTalkPolicy& p);
std::vector<DictationAction> mark_injecting(PushToTalkPolicy& p);
std::vector<DictationAction> mark_delivered(PushToTalkPolicy& p);

}  // namespace kivo
