/*
 * Runs one utterance of capture: packets come in from the sample queue and leave as blocks of
 * kBlockSize samples, measured on the way. A packet is resampled if needed, folded into the
 * silence flags and level readings, optionally written to the debug wav, then held in pending
 * until a block is full. When the loop ends, the short tail is sent and finish_utterance closes
 * the wav and reports an utterance in which nothing was heard. Events are best effort, while a
 * failed block send ends the worker.
 */
#include <cmath>

#include "kivo/audio/resampler.hpp"
#include "kivo/core/log.hpp"

#include "capture_internal.hpp"

namespace kivo::audio {

namespace {
constexpr auto kLevelInterval = std::chrono::nanoseconds(33'333'333);
}

// Sums in double to limit rounding over a long packet; {0.6, -0.8} gives sqrt(1.0 / 2), about
// 0.707.
float packet_rms(std::span<const float> s) {
  if (s.empty()) return 0.0f;
  double sum = 0;
  for (float x : s) sum += static_cast<double>(x) * static_cast<double>(x);
  return static_cast<float>(std::sqrt(sum / static_cast<double>(s.size())));
}

void finish_utterance(std::optional<DebugWav> wav, const chan::Sender<CaptureEvent>& events, bool heard, bool all_zero,
                      std::uint64_t total_samples) {
  if (wav) {
    auto r = std::move(*wav).finalise();
    if (!r) log::warn("debug wav could not be finalised", {{"error", r.error().message()}});
  }
  // With no samples, all_zero still holds its initial true, so without this test an empty
  // utterance would be reported as a muted microphone.
  if (heard || total_samples == 0) return;
  SilenceKind kind;
  if (all_zero) {
    log::error(
        "every sample was exactly zero \xE2\x80\x94 the microphone is muted or the system is blocking it (check "
        "its mute in the sound settings, and any mute switch on the microphone)",
        {{"total_samples", total_samples}});
    kind = SilenceKind::all_zero;
  } else {
    log::warn("the whole utterance was below the noise floor", {{"total_samples", total_samples}});
    kind = SilenceKind::below_noise_floor;
  }
  // advisory: a full or closed queue drops one silence notice.
  (void)events.try_send(CaptureEvent{CaptureEvent::Silence{kind}});
}

void run_audio_worker(WorkerState st) {
  const Clock& clock = st.clock ? *st.clock : system_clock();
  std::optional<Resampler16k> resampler;
  if (st.format.resampling) {
    auto r = Resampler16k::create(st.format.source_rate);
    if (!r) {
      log::error("cannot resample; capture will produce nothing", {{"error", r.error().message()}});
      return;
    }
    resampler.emplace(std::move(*r));
  }
  std::optional<DebugWav> wav;
  if (st.debug_wav) {
    auto w = DebugWav::create(*st.debug_wav);
    if (w)
      wav.emplace(std::move(*w));
    else
      log::warn("debug wav disabled for this utterance", {{"error", w.error().message()}});
  }

  std::vector<float> converted, pending;
  converted.reserve(1280);
  pending.reserve(1280);
  std::uint64_t total = 0, last_dropped = 0;
  bool heard = false, all_zero = true;
  float level_rms = 0, level_peak = 0;
  bool level_clipped = false;
  std::optional<Clock::time_point> last_level;

  bool halted = false;
  // The next packet: waits for one, or for the halt; once halted, only what was queued before it.
  auto next_packet = [&]() -> std::expected<SampleBuffer, chan::RecvError> {
    if (!st.halt) return st.samples.recv();
    for (;;) {
      if (halted) return st.samples.try_recv();
      auto ready =
          chan::select_until({st.samples.base(), st.halt->base()}, system_clock().now() + std::chrono::hours(1));
      if (!ready) continue;
      // Index 1 is the halt channel. The flag stays set, so later calls drain the queue without
      // blocking; a mere timeout above just waits again.
      if (*ready == 1) {
        halted = true;
        continue;
      }
      auto p = st.samples.try_recv();
      if (p || p.error() == chan::RecvError::disconnected) return p;
    }
  };
  for (;;) {
    auto packet = next_packet();
    if (!packet) break;  // closed and empty, or halted and empty
    // The counter is compared with the last value seen, and the event carries its current value,
    // not the increase.
    const std::uint64_t dropped = st.dropped->load(std::memory_order_seq_cst);
    if (dropped != last_dropped) {
      // advisory: a full or closed queue drops it; the warning below is logged either way.
      (void)st.events.try_send(CaptureEvent{CaptureEvent::Dropped{dropped}});
      log::warn("the audio worker fell behind and the driver callback dropped buffers", {{"dropped_samples", dropped}});
      last_dropped = dropped;
    }
    converted.clear();
    if (resampler) {
      auto r = resampler->process(**packet, converted);
      if (!r) {
        log::error("resampling failed mid-utterance", {{"error", r.error().message()}});
        // Leaves the loop instead of returning, so samples pending from earlier packets are still
        // sent and the wav is finalised.
        break;
      }
    } else {
      converted.assign((*packet)->begin(), (*packet)->end());
    }
    if (converted.empty()) continue;
    total += converted.size();

    bool any_nonzero = false;
    for (float x : converted) {
      if (!(x == 0.0f)) {
        any_nonzero = true;
        break;
      }
    }
    const float rms = packet_rms(converted);
    if (any_nonzero) {
      all_zero = false;
      // Negated so that a NaN rms counts as heard, not as silence.
      if (!(rms < kNoiseFloor)) heard = true;
    }
    float peak = 0.0f;
    for (float x : converted) peak = std::max(peak, std::fabs(x));
    // Keeps the loudest packet since the last reading, so a short burst still shows: packets with
    // rms 0.1, 0.3 and 0.2 report 0.3.
    level_rms = std::max(level_rms, rms);
    level_peak = std::max(level_peak, peak);
    if (peak >= 1.0f) level_clipped = true;
    const auto now = clock.now();
    // The first packet reports at once. With packets every 10 ms the next reading comes at 40 ms,
    // the first arrival at least 33.3 ms later.
    if (!last_level || (now > *last_level && now - *last_level >= kLevelInterval)) {
      // A reading never takes the channel's last slot: a lost device reported by the stream must
      // still find room when nobody has read the levels.
      (void)st.events.try_send_leaving(CaptureEvent{CaptureEvent::Level{level_rms, level_peak, level_clipped}}, 1);
      level_rms = level_peak = 0.0f;
      level_clipped = false;
      last_level = now;
    }
    if (wav) {
      auto w = wav->append(converted);
      if (!w) log::warn("debug wav write failed", {{"error", w.error().message()}});
    }
    pending.insert(pending.end(), converted.begin(), converted.end());
    std::size_t off = 0;
    // Whole blocks are cut here and the remainder waits for the next packet. Were kBlockSize 320,
    // 700 pending samples would send two blocks and keep 60.
    while (pending.size() - off >= kBlockSize) {
      auto block =
          std::make_shared<const std::vector<float>>(pending.begin() + static_cast<std::ptrdiff_t>(off),
                                                     pending.begin() + static_cast<std::ptrdiff_t>(off + kBlockSize));
      off += kBlockSize;
      if (!st.chunks.send(std::move(block))) {
        finish_utterance(std::move(wav), st.events, heard, all_zero, total);
        return;
      }
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(off));
  }
  // a closed queue means nobody is left to transcribe the tail.
  if (!pending.empty()) (void)st.chunks.send(std::make_shared<const std::vector<float>>(pending));
  finish_utterance(std::move(wav), st.events, heard, all_zero, total);
}

}  // namespace kivo::audio
