// The cost of the paths that must stay cheap: the hook procedure on an ordinary key (no allocation,
// no logging) and on the push-to-talk key, and building the key events for a typed transcript.
#include <benchmark/benchmark.h>

#include "kivo/platform/hook.hpp"
#include "kivo/platform/inject.hpp"
#include "kivo/platform/sim_desktop.hpp"

using namespace kivo::platform;
using kivo::PushToTalkKey;

static void BM_HookOrdinaryKey(benchmark::State& state) {
  kivo::ManualClock clock;
  SimDesktop sim(clock);
  auto made = make_hook_state(sim, PushToTalkKey::right_ctrl);
  HookBinding binding{sim, made.state.get()};
  LowLevelKeyEvent ev{'A', 0, 0, 0, 0};
  for (auto _ : state) benchmark::DoNotOptimize(keyboard_hook_proc(&binding, 0, kWmKeydown, &ev));
}
BENCHMARK(BM_HookOrdinaryKey);

static void BM_HookPushToTalkKey(benchmark::State& state) {
  kivo::ManualClock clock;
  SimDesktop sim(clock);
  auto made = make_hook_state(sim, PushToTalkKey::right_ctrl);
  HookBinding binding{sim, made.state.get()};
  LowLevelKeyEvent ev{kVkRControl, 0, kLlkhfExtended, 0, 0};
  for (auto _ : state) {
    keyboard_hook_proc(&binding, 0, kWmKeydown, &ev);
    while (made.events.try_recv()) {
    }
  }
}
BENCHMARK(BM_HookPushToTalkKey);

static void BM_TypingEvents(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "dictated words, ";
  for (auto _ : state) benchmark::DoNotOptimize(typing_events(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TypingEvents);

BENCHMARK_MAIN();
