// The cost of the paths that must stay cheap: the hook procedure on an ordinary key (no allocation,
// no logging) and on the push-to-talk key, and building the key events for a typed transcript. After
// the benchmarks, the figures with their references, timed in turn (processor time, the median of the
// batches): the hook on an ordinary key beside the least any hook does (the event read through a call
// that cannot be inlined and compared with the push-to-talk key), and the key events of 640 characters
// beside decoding the same text into code points (one step per character, which any builder of
// per-character events takes). Goals: the hook under 1 us a key, the key events under 50 us (about 80
// ns a character). The last lines give one line per figure; the exit status is 1 when a goal is
// missed. Not part of the test run.
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kivo/platform/hook.hpp"
#include "kivo/platform/inject.hpp"
#include "kivo/platform/sim_desktop.hpp"
#include "kivo/testing/interleaved.hpp"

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

namespace {

// The least a hook procedure does with an event it lets pass.
[[gnu::noipa]] bool is_push_to_talk(const LowLevelKeyEvent* ev) { return ev->vk == kVkRControl; }

std::vector<char32_t> code_points(const std::string& text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

bool print_summary() {
  kivo::ManualClock clock;
  SimDesktop sim(clock);
  auto made = make_hook_state(sim, PushToTalkKey::right_ctrl);
  HookBinding binding{sim, made.state.get()};
  LowLevelKeyEvent ev{'A', 0, 0, 0, 0};
  std::string text;
  for (int i = 0; i < 40; ++i) text += "dictated words, ";
  std::size_t sink = 0;
  const auto [hook, floor] = kivo::testing::interleaved_medians(
      31, 20000, [&] { sink += static_cast<std::size_t>(keyboard_hook_proc(&binding, 0, kWmKeydown, &ev)); },
      [&] { sink += is_push_to_talk(&ev) ? 1 : 0; });
  const auto [typing, decode] = kivo::testing::interleaved_medians(
      31, 200, [&] { sink += typing_events(text).size(); }, [&] { sink += code_points(text).size(); });
  const bool hook_met = hook < 1.0, typing_met = typing < 50.0;
  std::printf("\nfigures (ours, the reference, the ratio and the goal; processor time per call):\n");
  std::printf(
      "hook procedure, ordinary key: ours %.1f ns, reference (the event read and compared, not inlined) %.1f ns, "
      "ratio %.2f, goal under 1000 ns  %s\n",
      hook * 1000, floor * 1000, hook / floor, hook_met ? "met" : "MISSED");
  std::printf(
      "key events of %zu characters: ours %.2f us, reference (the text decoded into code points) %.2f us, ratio "
      "%.2f, goal under 50 us  %s\n",
      text.size(), typing, decode, typing / decode, typing_met ? "met" : "MISSED");
  if (sink == 42) std::printf("(checksum)\n");
  return hook_met && typing_met;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return print_summary() ? 0 : 1;
}
