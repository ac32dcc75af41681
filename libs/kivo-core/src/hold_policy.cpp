/*
 * Decides what push-to-talk dictation does next, as a state machine that performs nothing itself:
 * each call updates the policy and returns the actions for the caller to carry out in order. A
 * press moves idle to arming, a release or the maximum hold moves to finishing, and the mark
 * functions report progress through formatting and injecting back to idle. Times are passed in by
 * the caller.
 */
#include "kivo/core/hold_policy.hpp"

#include <chrono>

#include <unistd.h>

namespace kivo {

namespace {

using Actions = std::vector<DictationAction>;

// Time from `from` to `to`, zero when `to` is earlier.
Clock::duration held_between(Instant from, Instant to) { return to > from ? to - from : Clock::duration::zero(); }

// A hold equal to the limit counts as reached. For 1500 ms, the limit splits into 1 s and
// 500000000 ns, and a hold of 1.5 s passes on the second comparison. `held` must not be negative,
// which held_between() ensures.
bool held_at_least(Clock::duration held, std::uint64_t limit_ms) {
  // Compare at full precision without overflowing the clock's representation for huge limits.
  using std::chrono::nanoseconds;
  const auto held_ns = std::chrono::duration_cast<nanoseconds>(held).count();
  const std::uint64_t secs = limit_ms / 1000;
  const std::uint64_t rem_ns = (limit_ms % 1000) * 1000000ULL;
  const auto held_u = static_cast<std::uint64_t>(held_ns);
  const std::uint64_t held_secs = held_u / 1000000000ULL;
  const std::uint64_t held_rem = held_u % 1000000000ULL;
  if (held_secs != secs) return held_secs > secs;
  return held_rem >= rem_ns;
}

bool recording(DictationState s) { return s == DictationState::arming || s == DictationState::listening; }

}  // namespace

std::string_view dictation_state_name(DictationState s) {
  switch (s) {
    case DictationState::idle:
      return "idle";
    case DictationState::arming:
      return "arming";
    case DictationState::listening:
      return "listening";
    case DictationState::finishing:
      return "finishing";
    case DictationState::formatting:
      return "formatting";
    case DictationState::injecting:
      return "injecting";
  }
  return "idle";
}

PushToTalkPolicy new_push_to_talk_policy(std::uint64_t min_hold_ms, std::uint64_t max_hold_ms) {
  PushToTalkPolicy p;
  p.min_hold_ms = min_hold_ms;
  p.max_hold_ms = max_hold_ms;
  p.process_id = static_cast<std::uint64_t>(::getpid());
  return p;
}

// Leaves `pressed` alone, so a key still held down cannot start a new dictation until it is
// released and pressed again. The discard is returned even from idle, where no state change is
// reported.
std::vector<DictationAction> reset_push_to_talk(PushToTalkPolicy& p, bool cancelled) {
  Actions out;
  if (p.state != DictationState::idle) {
    p.state = DictationState::idle;
    out.push_back(DictationAction::set_state(DictationState::idle));
  }
  out.push_back(DictationAction::discard(cancelled));
  p.correlation_id.reset();
  p.pressed_at = Instant{};
  return out;
}

std::vector<DictationAction> on_push_to_talk_edge(PushToTalkPolicy& p, KeyEdge edge, Instant time) {
  if (edge == KeyEdge::press) {
    // Key repeat sends further presses while the key is down; only the first counts.
    if (p.pressed) return {};
    p.pressed = true;
    if (p.state != DictationState::idle) return {};
    ++p.counter;
    // Process id and counter keep ids distinct, as in "d4242-1" and then "d4242-2".
    std::string id = "d" + std::to_string(p.process_id) + "-" + std::to_string(p.counter);
    p.correlation_id = id;
    p.pressed_at = time;
    p.state = DictationState::arming;
    Actions out;
    out.push_back(DictationAction::set_state(DictationState::arming));
    out.push_back(DictationAction::start(std::move(id)));
    return out;
  }
  if (!p.pressed) return {};
  p.pressed = false;
  // The release of a press that started nothing, or whose recording has already ended, has no
  // effect.
  if (!recording(p.state)) return {};
  const bool long_enough = !p.correlation_id || held_at_least(held_between(p.pressed_at, time), p.min_hold_ms);
  // With a minimum of 300 ms, a release after 250 ms discards the recording and one after 300 ms
  // finishes it.
  if (!long_enough) return reset_push_to_talk(p, false);
  p.state = DictationState::finishing;
  return {DictationAction::set_state(DictationState::finishing), DictationAction::finish()};
}

// There is no timer here, so the limit takes effect only when this is called. The key may still be
// down afterwards; its later release finds the state past recording and does nothing.
std::vector<DictationAction> check_max_hold(PushToTalkPolicy& p, Instant now) {
  if (!recording(p.state) || !p.correlation_id) return {};
  if (!held_at_least(held_between(p.pressed_at, now), p.max_hold_ms)) return {};
  p.state = DictationState::finishing;
  return {DictationAction::set_state(DictationState::finishing), DictationAction::finish()};
}

namespace {
// A mark that arrives late, twice or after a reset finds another state and returns no actions, so
// it cannot move a newer stage.
Actions step(PushToTalkPolicy& p, DictationState from, DictationState to) {
  if (p.state != from) return {};
  p.state = to;
  return {DictationAction::set_state(to)};
}
}  // namespace

std::vector<DictationAction> mark_listening(PushToTalkPolicy& p) {
  return step(p, DictationState::arming, DictationState::listening);
}
std::vector<DictationAction> mark_formatting(PushToTalkPolicy& p) {
  return step(p, DictationState::finishing, DictationState::formatting);
}
std::vector<DictationAction> mark_injecting(PushToTalkPolicy& p) {
  return step(p, DictationState::formatting, DictationState::injecting);
}
std::vector<DictationAction> mark_delivered(PushToTalkPolicy& p) {
  p.correlation_id.reset();
  return step(p, DictationState::injecting, DictationState::idle);
}

}  // namespace kivo
