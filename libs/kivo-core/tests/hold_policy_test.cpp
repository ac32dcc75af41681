/*
 * Drives the push-to-talk state machine through scripted steps and checks the returned actions and
 * the state after each one. A press leads from idle to arming, a mark to listening, and a release
 * or the maximum hold to finishing; further marks lead through formatting and injecting back to
 * idle. Times are passed in as arguments, so nothing sleeps. The policy object carries all state
 * from one call to the next, so the order of steps matters.
 */
#include "kivo/core/hold_policy.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kivo {
namespace {

using namespace std::chrono_literals;
using A = DictationAction;
using S = DictationState;

// Puts step times 1000 s after the zero Instant, so even a step at 0 ms differs from a default
// one.
Instant at(Clock::duration d) { return Instant{} + 1000s + d; }

// One call and what it must bring about. The time is used by press, release and tick; the marks
// and resets ignore it.
struct Step {
  enum Op { press, release, tick, listening, formatting, injecting, delivered, reset, reset_cancelled } op;
  Clock::duration t = 0ms;
  // Compared whole and in order; an empty list means that the call must ask for nothing.
  std::vector<A> want;
  S state_after;
};

std::vector<A> run(PushToTalkPolicy& p, const Step& s) {
  switch (s.op) {
    case Step::press:
      return on_push_to_talk_edge(p, KeyEdge::press, at(s.t));
    case Step::release:
      return on_push_to_talk_edge(p, KeyEdge::release, at(s.t));
    case Step::tick:
      return check_max_hold(p, at(s.t));
    case Step::listening:
      return mark_listening(p);
    case Step::formatting:
      return mark_formatting(p);
    case Step::injecting:
      return mark_injecting(p);
    case Step::delivered:
      return mark_delivered(p);
    case Step::reset:
      return reset_push_to_talk(p, false);
    case Step::reset_cancelled:
      return reset_push_to_talk(p, true);
  }
  // Reached only with a value outside the enum, as each case above returns.
  return {};
}

// An id is the letter d, the process id, and the number of the start within one policy: process
// 4242 would give d4242-1 and then d4242-2.
const std::string kId1 = "d" + std::to_string(::getpid()) + "-1";
const std::string kId2 = "d" + std::to_string(::getpid()) + "-2";

struct Scenario {
  const char* name;
  std::uint64_t min_ms, max_ms;
  std::vector<Step> steps;
};

TEST(HoldPolicy, EdgeAndTickSequences) {
  // The state change comes before the action that belongs to it, and the lists below fix that
  // order.
  const A arming = A::set_state(S::arming), finishing = A::set_state(S::finishing), idle = A::set_state(S::idle);
  // The second start carries number 2 even after a tap: a discarded start uses up its number.
  const std::vector<A> start1{arming, A::start(kId1)}, start2{arming, A::start(kId2)};
  // The flag of discard tells a cancelled dictation from one that was merely too short; a tap
  // passes false.
  const std::vector<A> finish{finishing, A::finish()}, tap{idle, A::discard(false)};
  // With a minimum of 150 ms, a release at 149 ms is a tap and one at 150 ms finishes. One
  // nanosecond less is still a tap, so the hold must not be rounded to milliseconds first. A
  // release stamped 5 ms before its press counts as a hold of zero: a tap with a minimum of 150,
  // but a finish with a minimum of 0. The maximum is inclusive as well: the tick at 299999 ms does
  // nothing and the one at 300000 ms finishes.
  const Scenario scenarios[] = {
      {"tap just under min",
       150,
       300000,
       {{Step::press, 0ms, start1, S::arming},
        {Step::release, 149ms, tap, S::idle},
        {Step::press, 1s, start2, S::arming}}},
      {"tap just under min at sub-millisecond precision",
       150,
       300000,
       {{Step::press, 0ms, start1, S::arming}, {Step::release, 150ms - 1ns, tap, S::idle}}},
      {"release at min finishes",
       150,
       300000,
       {{Step::press, 0ms, start1, S::arming},
        {Step::listening, 0ms, {A::set_state(S::listening)}, S::listening},
        {Step::release, 150ms, finish, S::finishing},
        {Step::formatting, 0ms, {A::set_state(S::formatting)}, S::formatting},
        {Step::injecting, 0ms, {A::set_state(S::injecting)}, S::injecting},
        {Step::delivered, 0ms, {idle}, S::idle},
        {Step::press, 2s, start2, S::arming}}},
      {"key repeat starts once",
       150,
       300000,
       {{Step::press, 0ms, start1, S::arming},
        {Step::press, 30ms, {}, S::arming},
        {Step::press, 60ms, {}, S::arming},
        {Step::press, 90ms, {}, S::arming},
        {Step::release, 400ms, finish, S::finishing}}},
      {"release with no press", 150, 300000, {{Step::release, 0ms, {}, S::idle}, {Step::tick, 1s, {}, S::idle}}},
      {"release earlier than press is a tap",
       150,
       300000,
       {{Step::press, 10ms, start1, S::arming}, {Step::release, 5ms, tap, S::idle}}},
      {"zero min finishes every release",
       0,
       300000,
       {{Step::press, 10ms, start1, S::arming}, {Step::release, 5ms, finish, S::finishing}}},
      {"zero max finishes on first tick",
       150,
       0,
       {{Step::press, 0ms, start1, S::arming}, {Step::tick, 0ms, finish, S::finishing}}},
      {"max hold",
       150,
       300000,
       {{Step::press, 0ms, start1, S::arming},
        {Step::listening, 0ms, {A::set_state(S::listening)}, S::listening},
        {Step::tick, 299999ms, {}, S::listening},
        {Step::tick, 300000ms, finish, S::finishing},
        {Step::tick, 301000ms, {}, S::finishing},
        {Step::press, 301500ms, {}, S::finishing},
        {Step::release, 302000ms, {}, S::finishing}}},
      {"press while formatting",
       150,
       300000,
       {{Step::press, 0ms, start1, S::arming},
        {Step::release, 1s, finish, S::finishing},
        {Step::formatting, 0ms, {A::set_state(S::formatting)}, S::formatting},
        {Step::press, 2s, {}, S::formatting},
        {Step::injecting, 0ms, {A::set_state(S::injecting)}, S::injecting},
        {Step::delivered, 0ms, {idle}, S::idle},
        {Step::press, 3s, {}, S::idle},
        {Step::release, 4s, {}, S::idle},
        {Step::press, 5s, start2, S::arming}}},
      {"reset while listening and when idle",
       150,
       300000,
       {{Step::press, 0ms, start1, S::arming},
        {Step::listening, 0ms, {A::set_state(S::listening)}, S::listening},
        {Step::reset_cancelled, 0ms, {idle, A::discard(true)}, S::idle},
        {Step::press, 100ms, {}, S::idle},  // still pressed: repeats cannot start
        {Step::release, 200ms, {}, S::idle},
        {Step::reset_cancelled, 0ms, {A::discard(true)}, S::idle},
        {Step::reset, 0ms, {A::discard(false)}, S::idle}}},
      {"marks out of order change nothing",
       150,
       300000,
       {{Step::listening, 0ms, {}, S::idle},
        {Step::formatting, 0ms, {}, S::idle},
        {Step::injecting, 0ms, {}, S::idle},
        {Step::delivered, 0ms, {}, S::idle},
        {Step::press, 0ms, start1, S::arming},
        {Step::formatting, 0ms, {}, S::arming},
        {Step::delivered, 0ms, {}, S::arming}}},
  };
  // Several scenarios rest on the key being remembered as pressed whatever the state. A press
  // while formatting is ignored but still marks the key as down, so the press at 3 s counts as a
  // repeat even though the state is idle again. Only after the release at 4 s can the press at 5 s
  // start a dictation. A reset does not forget the key either.
  for (const auto& sc : scenarios) {
    // A new policy for each scenario starts the count again, which is why each first start can
    // expect the first id.
    PushToTalkPolicy p = new_push_to_talk_policy(sc.min_ms, sc.max_ms);
    for (std::size_t i = 0; i < sc.steps.size(); ++i) {
      const Step& st = sc.steps[i];
      // The call changes the policy, so it has to run before the state is checked. After a
      // mismatch the later steps still run, so the first failure reported for a scenario is the
      // one to look at.
      EXPECT_EQ(run(p, st), st.want) << sc.name << " step " << i;
      EXPECT_EQ(p.state, st.state_after) << sc.name << " step " << i;
    }
  }
}

TEST(HoldPolicy, CorrelationIdLifetime) {
  PushToTalkPolicy p = new_push_to_talk_policy(150, 300000);
  EXPECT_FALSE(p.correlation_id);
  on_push_to_talk_edge(p, KeyEdge::press, at(0ms));
  EXPECT_EQ(p.correlation_id, kId1);
  on_push_to_talk_edge(p, KeyEdge::release, at(100ms));  // a tap clears it
  EXPECT_FALSE(p.correlation_id);
  // Clearing the id leaves the counter alone, so the next start gets number 2 and no id is used
  // twice.
  EXPECT_EQ(p.counter, 1u);
  on_push_to_talk_edge(p, KeyEdge::press, at(1s));
  on_push_to_talk_edge(p, KeyEdge::release, at(2s));
  EXPECT_EQ(p.correlation_id, kId2);  // kept through finishing
  mark_delivered(p);                  // in finishing: cleared, state unchanged
  EXPECT_FALSE(p.correlation_id);
  // Delivery leads to idle only from injecting; from here it drops the id and leaves the state as
  // it was.
  EXPECT_EQ(p.state, S::finishing);
  // With no id held, the tick finishes nothing and a release counts as long enough.
  PushToTalkPolicy q = new_push_to_talk_policy(150, 0);
  on_push_to_talk_edge(q, KeyEdge::press, at(0ms));
  // Takes the id away by hand while the key still counts as pressed.
  q.correlation_id.reset();
  // With a maximum of 0, a tick at 10 s would finish at once if an id were held.
  EXPECT_TRUE(check_max_hold(q, at(10s)).empty());
  // A hold of 1 ms is far below the minimum of 150 and would be a tap with an id; without one it
  // finishes.
  EXPECT_EQ(on_push_to_talk_edge(q, KeyEdge::release, at(1ms)),
            (std::vector<A>{A::set_state(S::finishing), A::finish()}));
}

TEST(HoldPolicy, StateNames) {
  EXPECT_EQ(dictation_state_name(S::idle), "idle");
  EXPECT_EQ(dictation_state_name(S::arming), "arming");
  EXPECT_EQ(dictation_state_name(S::listening), "listening");
  EXPECT_EQ(dictation_state_name(S::finishing), "finishing");
  EXPECT_EQ(dictation_state_name(S::formatting), "formatting");
  EXPECT_EQ(dictation_state_name(S::injecting), "injecting");
}

}  // namespace
}  // namespace kivo
