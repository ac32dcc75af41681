// Release-to-idle latency (the last keystroke is typed before idle) of a dictation on the simulated desktop, with a
// recognizer that answers at once: Kivo's own overhead (the capture's stop, the recognizer's flush, formatting,
// delivery). The floor is the typing pace's own pauses as this system's sleep takes them: after each run the same
// pauses are slept again, one sleep_for each, and timed (a requested 4 ms sleep takes longer than 4 ms here). The
// last lines give one line per figure: ours, that floor, the ratio and the goal; the exit status is 1 when a figure
// misses its goal or could not be measured. Not part of the test run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../tests/dictation_fixture.hpp"

using namespace kivo;
using namespace kivo::dictation;
using namespace kivo::dictation::testing;

namespace {

constexpr double kGoal = 1.25;  // release to idle at most this many times the typing-pacing floor

struct Figure {
  std::size_t words;
  double median_ms, floor_ms;
};
std::vector<Figure> figures;

struct Latency : DictationWorld {
  // When the state "idle" was announced the `nth` time.
  std::optional<std::chrono::steady_clock::time_point> idle_announced(std::size_t nth) {
    std::size_t seen = 0;
    for (const auto& e : named("kivo://state"))
      if (e.payload.value("state", "") == "idle" && ++seen == nth) return e.at;
    return std::nullopt;
  }
  void measure(std::size_t words, int runs) {
    script.clear();
    for (std::size_t i = 0; i < words; ++i) script.push_back(i % 2 ? "kivo" : "speech");
    hooks->whole_script_on_finish = true;
    use_model(true);
    ctx.settings->with([&](auto& v) { v.inject_on_pause = false; });
    start_loop();
    std::vector<double> ms, floor_ms;
    for (int r = 1; r <= runs; ++r) {
      desktop->set_text(editor, "");
      press();
      ASSERT_TRUE(wait_state("listening", static_cast<std::size_t>(r)));
      // Half a second of speech, taken by the capture and the recognizer before the key goes up: the stop
      // of a running capture is measured, not the start-up of its threads.
      play(0.5);
      const std::size_t slept_before = desktop->sleeps().size();
      const auto t0 = std::chrono::steady_clock::now();
      release_after(2s);
      ASSERT_TRUE(wait_state("idle", static_cast<std::size_t>(r)));
      // Until the loop announced idle, not until this thread woke up to see it.
      const auto idle = idle_announced(static_cast<std::size_t>(r));
      ASSERT_TRUE(idle);
      ms.push_back(std::chrono::duration<double, std::milli>(*idle - t0).count());
      ASSERT_FALSE(desktop->text_of(editor).empty());
      // The reference: the pauses the typing pace itself asks for between input calls, which no
      // dictation can beat, slept again here one by one and timed, as the system's sleep takes them.
      const auto slept = desktop->sleeps();
      const auto f0 = std::chrono::steady_clock::now();
      for (std::size_t i = slept_before; i < slept.size(); ++i) std::this_thread::sleep_for(slept[i]);
      const bool paced = slept.size() > slept_before;
      floor_ms.push_back(
          paced ? std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - f0).count() : 0.0);
    }
    std::sort(ms.begin(), ms.end());
    std::sort(floor_ms.begin(), floor_ms.end());
    const double median = ms[ms.size() / 2], floor = floor_ms[floor_ms.size() / 2];
    std::printf(
        "release to idle, %3zu words: median %.2f ms (best %.2f, worst %.2f; %d runs)   typing pauses slept %.2f ms   "
        "ratio %.2fx\n",
        words, median, ms.front(), ms.back(), runs, floor, floor > 0 ? median / floor : 0.0);
    // Typing with no pause between input calls would leave no reference to measure against.
    ASSERT_GT(floor, 0) << "the typing pace asked for no pause";
    figures.push_back({words, median, floor});
  }
};

}  // namespace

TEST_F(Latency, TenWords) { measure(10, 50); }
TEST_F(Latency, HundredWords) { measure(100, 10); }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  bool met = true;
  std::printf("\nfigures (ours, the reference, the ratio and the goal):\n");
  for (const Figure& f : figures) {
    const double ratio = f.median_ms / f.floor_ms;
    met = met && ratio <= kGoal;
    std::printf(
        "dictation release to idle, %zu words: ours median %.2f ms, reference (the typing pauses as the system sleeps "
        "them) %.2f ms, ratio "
        "%.2fx, goal at most %.2fx%s\n",
        f.words, f.median_ms, f.floor_ms, ratio, kGoal, ratio <= kGoal ? "" : " (missed)");
  }
  return failed == 0 && met && !figures.empty() ? 0 : 1;
}
