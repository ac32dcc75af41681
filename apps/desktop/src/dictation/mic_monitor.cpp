#include "dictation/mic_monitor.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"

namespace kivo::dictation {

namespace {

void end_mic_monitor(const shell::AppHandle& app, std::optional<std::string> message) {
  nlohmann::ordered_json j;
  j["message"] = message ? nlohmann::ordered_json(*message) : nlohmann::ordered_json(nullptr);
  if (auto r = app.emit("kivo://mic-monitor-stopped", j); !r)
    log::debug("could not report the monitor stopping", {{"error", r.error().text}});
}

nlohmann::ordered_json number(float v) {
  return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

desktop::AppResult<std::uint64_t> spawn_mic_monitor(MicMonitorSlot& slot, const shell::AppHandle& app,
                                                    const std::optional<std::string>& device,
                                                    const audio::AudioContext& audio, const Clock* clock) {
  std::unique_lock lk(slot.mu);
  if (slot.stop) {
    slot.stop->cancel();
    slot.stop.reset();
    log::debug("replacing the microphone monitor", {{"id", slot.id}});
  }
  StopFlag stop;
  audio::MicrophoneSource source;
  source.input_device = device;
  auto capture = audio::start_microphone_capture(source, stop, audio);
  if (!capture) return std::unexpected(desktop::AppError(capture.error()).within("the microphone could not be opened"));
  const Clock& c = clock ? *clock : system_clock();
  MicMonitorContext ctx{app, capture->chunks, stop, c.now(), clock};
  auto threads = slot.threads;
  {
    std::lock_guard g(threads->mu);
    ++threads->running;
  }
  auto ended = [threads] {
    std::lock_guard g(threads->mu);
    --threads->running;
    threads->cv.notify_all();
  };
  auto thread = spawn("kivo-mic-monitor", [ctx = std::move(ctx), ended]() mutable {
    struct Ended {
      decltype(ended)& f;
      ~Ended() { f(); }
    } guard{ended};
    run_mic_monitor(std::move(ctx));
  });
  if (!thread) {
    ended();
    stop.cancel();
    return desktop::app_error("the microphone monitor could not start: " + thread.error().detail());
  }
  thread->detach();
  slot.id = ++slot.counter;
  slot.stop = stop;
  const std::uint64_t id = slot.id;
  lk.unlock();
  log::info("microphone monitor started", {{"id", id}});
  return id;
}

void signal_mic_monitor_stop(MicMonitorSlot& slot, std::optional<std::uint64_t> id) {
  std::unique_lock lk(slot.mu);
  if (!slot.stop || (id && *id != slot.id)) {
    lk.unlock();
    log::debug("no microphone monitor to stop", {{"id", id}});
    return;
  }
  StopFlag stop = *slot.stop;
  slot.stop.reset();
  const std::uint64_t running = slot.id;
  lk.unlock();
  stop.cancel();
  log::info("microphone monitor stopped", {{"id", running}});
}

bool wait_mic_monitors_ended(MicMonitorSlot& slot, std::chrono::milliseconds limit) {
  auto threads = slot.threads;
  std::unique_lock lk(threads->mu);
  return threads->cv.wait_for(lk, limit, [&] { return threads->running == 0; });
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
      continue;
    }
    const auto now = clock.now();
    const std::vector<float>& s = **chunk;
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
      blocked = now - zero_since >= std::chrono::seconds(1);
    } else {
      in_zero_run = false;
      blocked = false;
    }
    const float crms = s.empty() ? 0.0f : static_cast<float>(std::sqrt(sum / static_cast<double>(s.size())));
    rms = std::max(rms, crms);
    peak = std::max(peak, cpeak);
    clipped = clipped || (!s.empty() && cpeak >= 1.0f);
    if (last_sent && now - *last_sent < kMicMonitorInterval) continue;
    nlohmann::ordered_json j;
    j["rms"] = number(rms);
    j["peak"] = number(peak);
    j["clipped"] = clipped;
    j["blocked"] = blocked;
    if (auto r = ctx.app.emit("kivo://mic-monitor", j); !r) {
      log::warn("no listener for the microphone monitor; stopping", {{"error", r.error().text}});
      break;
    }
    rms = 0;
    peak = 0;
    clipped = false;
    last_sent = now;
  }
  ctx.stop.cancel();
}

}  // namespace kivo::dictation
