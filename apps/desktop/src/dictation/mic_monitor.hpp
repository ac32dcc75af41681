#pragma once
// The microphone monitor: level readings of one microphone streamed to the front end as
// kivo://mic-monitor, about thirty a second, for at most 120 s; one monitor at a time.
#include <expected>

#include "kivo/core/guarded.hpp"
#include "kivo/core/thread_group.hpp"

#include "app_error.hpp"
#include "dictation/context.hpp"

namespace kivo::dictation {

// The running monitor (its id and stop) and the monitor threads, which the slot owns: a stopped one
// ends on its own, soon after, and is joined at the next start or when the slot goes.
struct MicMonitorSlot {
  struct Current {
    std::uint64_t id = 0;
    std::optional<StopFlag> stop;
    std::uint64_t counter = 0;
  };
  Guarded<Current> current;
  ThreadGroup threads;  // the last member: its threads end before the rest of the slot goes
};

inline constexpr auto kMicMonitorLimit = std::chrono::seconds(120);
inline constexpr auto kMicMonitorWait = std::chrono::milliseconds(100);
inline constexpr auto kMicMonitorInterval = std::chrono::nanoseconds(33'333'333);

// Starts a monitor for `device` (absent: the default microphone), replacing a running one; answers
// the new id or the error.
desktop::AppResult<std::uint64_t> spawn_mic_monitor(MicMonitorSlot& slot, const shell::AppHandle& app,
                                                    const std::optional<std::string>& device,
                                                    const audio::AudioContext& audio = {},
                                                    const Clock* clock = nullptr);
// Stops the running monitor when `id` is absent or names it.
void signal_mic_monitor_stop(MicMonitorSlot& slot, std::optional<std::uint64_t> id);
// Waits (in real time, at most `limit`) until every monitor thread of the slot has ended, and joins
// them; false when one is still running.
bool wait_mic_monitors_ended(MicMonitorSlot& slot, std::chrono::milliseconds limit);

struct MicMonitorContext {
  shell::AppHandle app;
  std::shared_ptr<chan::Receiver<audio::SampleBuffer>> chunks;
  StopFlag stop;
  Clock::time_point started;
  const Clock* clock = nullptr;
};
// The thread body of `kivo-mic-monitor`.
void run_mic_monitor(MicMonitorContext ctx);

}  // namespace kivo::dictation
