#pragma once
// For the benchmark programs: candidates timed in turn, batch by batch, so that a busy machine weighs
// on each alike, by the calling thread's processor time (on a shared machine, time spent waiting for a
// core is not the call's).
#include <algorithm>
#include <array>
#include <ctime>
#include <vector>

namespace kivo::testing {

// The calling thread's processor time in microseconds.
inline double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Median microseconds of processor time per call of each of `f` over `batches` batches of `calls`
// calls, the candidates alternating batch by batch.
template <class... F>
std::array<double, sizeof...(F)> interleaved_medians(int batches, int calls, F&&... f) {
  std::array<std::vector<double>, sizeof...(F)> runs;
  for (int b = 0; b < batches; ++b) {
    std::size_t i = 0;
    (
        [&] {
          const double t0 = thread_cpu_us();
          for (int c = 0; c < calls; ++c) f();
          runs[i++].push_back((thread_cpu_us() - t0) / calls);
        }(),
        ...);
  }
  std::array<double, sizeof...(F)> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::sort(runs[i].begin(), runs[i].end());
    out[i] = runs[i][runs[i].size() / 2];
  }
  return out;
}

}  // namespace kivo::testing
