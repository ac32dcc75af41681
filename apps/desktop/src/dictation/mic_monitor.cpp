/*
 * Streams microphone levels to the front end from a background thread. A start cancels the monitor
 * held in the slot, opens a capture with a fresh stop flag and hands its chunk queue to the
 * thread, which folds the chunks into readings and emits them at a limited rate. Copies of that
 * one flag tie the slot, the thread and the capture together: cancelling it from the slot ends the
 * loop, and the loop cancels it on its own way out. The slot's lock guards the flag and the id, so
 * two starts cannot interleave.
 */
#include "dictation/mic_monitor.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"

#include "dictation/events.hpp"

namespace kivo::dictation {

namespace {

// An absent message means the time limit ended the monitor; a text means the audio ended unasked.
// A monitor that was stopped or replaced ends without this event.
void end_mic_monitor(const shell::AppHandle& app, std::optional<std::string> message) {
  if (auto r = app.emit(kMicMonitorStoppedEvent, MicMonitorStopped{std::move(message)}); !r)
    log::debug("could not report the monitor stopping", {{"error", r.error().text}});
}

}  // namespace

desktop::AppResult<std::uint64_t> spawn_mic_monitor(MicMonitorSlot& slot, const shell::AppHandle& app,
                                                    const std::optional<std::string>& device,
                                                    const audio::AudioContext& audio, const Clock* clock) {
  // One start at a time: the slot stays locked until the new monitor runs or has failed.
  auto started = slot.current.with([&](MicMonitorSlot::Current& cur) -> desktop::AppResult<std::uint64_t> {
    // The old monitor is cancelled before the new capture opens, so when that open fails the slot
    // holds no monitor at all.
    if (cur.stop) {
      cur.stop->cancel();
      cur.stop.reset();
      log::debug("replacing the microphone monitor", {{"id", cur.id}});
    }
    StopFlag stop;
    audio::MicrophoneSource source;
    source.input_device = device;
    auto capture = audio::start_microphone_capture(source, stop, audio);
    if (!capture)
      return std::unexpected(desktop::AppError(capture.error()).within("the microphone could not be opened"));
    const Clock& c = clock ? *clock : system_clock();
    MicMonitorContext ctx{app, capture->chunks, stop, c.now(), clock};
    auto thread = slot.threads.start("kivo-mic-monitor", [ctx = std::move(ctx)](std::stop_token st) mutable {
      // The slot's own stop (its owner going) ends the monitor as its flag does.
      const std::stop_callback on_stop(st, [stop = ctx.stop] { stop.cancel(); });
      run_mic_monitor(std::move(ctx));
    });
    if (!thread) {
      // The capture is already open here and no loop will run to cancel it.
      stop.cancel();
      return desktop::app_error("the microphone monitor could not start: " + thread.error().detail());
    }
    // The counter only goes up, so ids are not reused: once 1 has been replaced by 2, a late stop
    // naming 1 leaves 2 running.
    cur.id = ++cur.counter;
    cur.stop = stop;
    return cur.id;
  });
  if (started) log::info("microphone monitor started", {{"id", *started}});
  return started;
}

void signal_mic_monitor_stop(MicMonitorSlot& slot, std::optional<std::uint64_t> id) {
  auto taken =
      slot.current.with([&](MicMonitorSlot::Current& cur) -> std::optional<std::pair<StopFlag, std::uint64_t>> {
        if (!cur.stop || (id && *id != cur.id)) return std::nullopt;
        StopFlag stop = *cur.stop;
        cur.stop.reset();
        return std::pair{stop, cur.id};
      });
  if (!taken) {
    log::debug("no microphone monitor to stop", {{"id", id}});
    return;
  }
  taken->first.cancel();
  log::info("microphone monitor stopped", {{"id", taken->second}});
}

bool wait_mic_monitors_ended(MicMonitorSlot& slot, std::chrono::milliseconds limit) {
  const Clock& clock = system_clock();
  return slot.threads.stop_and_join_until(clock, clock.now() + limit);
}

void run_mic_monitor(MicMonitorContext ctx) {
  const Clock& clock = ctx.clock ? *ctx.clock : system_clock();
  float rms = 0, peak = 0;
  bool clipped = false, blocked = false;
  // Where the current run of all-zero chunks began; meaningful while `in_zero_run`.
  Clock::time_point zero_since{};
  bool in_zero_run = false;
  std::optional<Clock::time_point> last_sent;
  for (;;) {
    if (ctx.stop.is_cancelled()) break;
    if (clock.now() - ctx.started >= kMicMonitorLimit) {
      log::warn("microphone monitor hit its time limit and stopped itself");
      end_mic_monitor(ctx.app, std::nullopt);
      break;
    }
    auto chunk = ctx.chunks->recv_timeout(kMicMonitorWait, clock);
    if (!chunk) {
      if (chunk.error() == chan::RecvError::disconnected) {
        // A monitor that was stopped or replaced closes its capture itself: that is no fault.
        if (!ctx.stop.is_cancelled()) end_mic_monitor(ctx.app, "the microphone stopped sending audio");
        break;
      }
      // A timeout just goes round again, so a stop or the time limit is noticed within about 100
      // ms even when no audio comes.
      continue;
    }
    const auto now = clock.now();
    const std::vector<float>& s = **chunk;
    // An empty chunk does not count as zeros; it ends a zero run.
    bool all_zero = !s.empty();
    float cpeak = 0;
    double sum = 0;
    for (float v : s) {
      if (v != 0.0f) all_zero = false;
      cpeak = std::max(cpeak, std::fabs(v));
      sum += static_cast<double>(v) * v;
    }
    if (all_zero) {
      if (!in_zero_run) zero_since = now;
      in_zero_run = true;
      // Timed by chunk arrival: zeros first seen at 5.0 s set this from a chunk at 6.0 s on, and a
      // single non-zero sample clears it.
      blocked = now - zero_since >= std::chrono::seconds(1);
    } else {
      in_zero_run = false;
      blocked = false;
    }
    const float crms = s.empty() ? 0.0f : static_cast<float>(std::sqrt(sum / static_cast<double>(s.size())));
    // The loudest chunk since the last reading wins: 0.1, 0.4 and 0.2 between two sends give 0.4,
    // so a short peak is not lost to the rate limit.
    rms = std::max(rms, crms);
    peak = std::max(peak, cpeak);
    clipped = clipped || (!s.empty() && cpeak >= 1.0f);
    // The first chunk is sent at once because `last_sent` is still empty; a chunk that comes too
    // early stays in the running maxima.
    if (last_sent && now - *last_sent < kMicMonitorInterval) continue;
    if (auto r =
            ctx.app.emit(kMicMonitorEvent, MicReading{finite_or_null(rms), finite_or_null(peak), clipped, blocked});
        !r) {
      log::warn("no listener for the microphone monitor; stopping", {{"error", r.error().text}});
      break;
    }
    // `blocked` is not cleared with these: it describes the current zero run, not the interval
    // between readings.
    rms = 0;
    peak = 0;
    clipped = false;
    last_sent = now;
  }
  ctx.stop.cancel();
}

}  // namespace kivo::dictation
