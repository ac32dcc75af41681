/*
 * Finds a microphone, settles the format to open it with, and runs the capture on two threads.
 * start_microphone_capture is the centre: it selects a device, negotiates, starts the stream
 * thread and waits for its one StartReport, and only after a good report starts the worker. Audio
 * goes from the stream through sample_tx to the worker, and from there through chunk_tx to the
 * receiver in MicrophoneCapture. One StopFlag ends both threads, and the dropped counter and the
 * origin are shared with the returned capture, so its holder can read them while audio flows.
 */
#include "kivo/audio/microphone.hpp"

#include <thread>

#include <fmt/format.h>

#include "kivo/audio/resampler.hpp"
#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"

#include "capture_internal.hpp"

namespace kivo::audio {

namespace {

std::shared_ptr<DeviceLayer> layer_of(const AudioContext& ctx) {
  return ctx.devices ? ctx.devices : default_device_layer();
}
const Clock& clock_of(const AudioContext& ctx) { return ctx.clock ? *ctx.clock : system_clock(); }

AudioResult<std::vector<EndpointPtr>> capture_endpoints(DeviceLayer& layer) {
  auto eps = layer.endpoints(DataFlow::capture);
  if (!eps) return std::unexpected(AudioError::other("cannot enumerate microphones: " + eps.error().message()));
  std::vector<EndpointPtr> out;
  for (auto& e : *eps) {
    // The flow is tested again here, so a layer that lists more than was asked for adds no
    // playback device.
    if (e->flow() == DataFlow::capture) out.push_back(e);
  }
  return out;
}

// Lower is better. The formats without a case share rank 3, and between equal ranks
// negotiate_format keeps the one listed first.
int format_rank(SampleFormat f) {
  switch (f) {
    case SampleFormat::F32:
      return 0;
    case SampleFormat::I32:
      return 1;
    case SampleFormat::I16:
      return 2;
    default:
      return 3;
  }
}

}  // namespace

// Layer "a" and device id "b" give "a:b". find_selected_microphone compares this whole string with
// the requested one, so a change to its shape makes ids handed out earlier stop matching.
std::optional<std::string> microphone_id(const DeviceLayer& layer, const Endpoint& device) {
  auto id = device.id();
  if (!id) return std::nullopt;
  return layer.api_name() + ":" + *id;
}

std::string microphone_name(const Endpoint& device) { return device.name().value_or("unnamed microphone"); }

std::string format_text(const NegotiatedFormat& f) {
  return fmt::format("{} Hz, {} ch, {}{}", f.source_rate, f.channels, sample_format_name(f.sample_format),
                     f.resampling ? " (resampling to 16 kHz)" : "");
}

AudioResult<std::vector<MicrophoneInfo>> enumerate_microphones(const AudioContext& ctx) {
  auto layer = layer_of(ctx);
  std::optional<std::string> default_id;
  // Failing to get a default is no error here: the list is still returned, with no entry marked as
  // the default.
  if (auto d = layer->default_endpoint(DataFlow::capture, DeviceRole::console)) default_id = microphone_id(*layer, **d);
  auto eps = KIVO_TRY(capture_endpoints(*layer));
  std::vector<MicrophoneInfo> out;
  for (auto& e : eps) {
    auto id = microphone_id(*layer, *e);
    if (!id) {
      log::warn("skipping a microphone with no stable id", {{"name", microphone_name(*e)}});
      continue;
    }
    const bool is_default = default_id && *default_id == *id;
    out.push_back({std::move(*id), microphone_name(*e), is_default});
  }
  return out;
}

// The last field, found, is false in one case: an id was requested and no connected device has it,
// so the default stands in. With no request it is true.
AudioResult<SelectedMicrophone> find_selected_microphone(const std::optional<std::string>& requested,
                                                         const AudioContext& ctx) {
  auto layer = layer_of(ctx);
  // Asked first and at once: a sound server that came back a moment ago has its devices listed below.
  if (auto why = layer->unavailable()) return std::unexpected(AudioError::no_sound_server(*why));
  if (requested) {
    auto eps = KIVO_TRY(capture_endpoints(*layer));
    for (auto& e : eps) {
      auto id = microphone_id(*layer, *e);
      if (id && *id == *requested) return SelectedMicrophone{e, {*requested, microphone_name(*e), false}, true};
    }
    log::warn("the selected microphone is not connected; falling back to the system default",
              {{"requested", *requested}});
  }
  auto d = layer->default_endpoint(DataFlow::capture, DeviceRole::console);
  if (!d) {
    // The server may have gone since the look above.
    if (auto why = layer->unavailable()) return std::unexpected(AudioError::no_sound_server(*why));
    return std::unexpected(AudioError::no_device());
  }
  // A default device without a stable id can still be recorded from; it goes by the id "default".
  MicrophoneInfo info{microphone_id(*layer, **d).value_or("default"), microphone_name(**d), true};
  return SelectedMicrophone{*d, std::move(info), !requested.has_value()};
}

// Tries three choices in order: a mono range that contains 16 kHz, such a range with any channel
// count, then the device's default configuration, whose rate may need resampling.
AudioResult<NegotiatedFormat> negotiate_format(Endpoint& device) {
  auto ranges = device.supported_input_configs();
  if (!ranges) return std::unexpected(AudioError::no_usable_format("cannot list formats: " + ranges.error().message()));
  // The result points into ranges, so it is valid only as long as ranges is. The strict comparison
  // keeps the first of several equally ranked entries.
  auto pick = [&](bool mono_only) -> const ConfigRange* {
    const ConfigRange* best = nullptr;
    for (const auto& r : *ranges) {
      if (mono_only && r.channels != 1) continue;
      if (!(r.min_rate <= 16000 && r.max_rate >= 16000)) continue;
      // A format this build cannot convert is never chosen over one it can (it would only fail at
      // the stream); with nothing convertible, the device's default configuration is asked.
      if (!converter_for(r.format)) continue;
      if (!best || format_rank(r.format) < format_rank(best->format)) best = &r;
    }
    return best;
  };
  // Channel count goes before sample format: a mono I16 range wins over a stereo F32 one.
  const ConfigRange* chosen = pick(true);
  if (!chosen) chosen = pick(false);
  if (chosen) {
    NegotiatedFormat f{16000, chosen->channels, chosen->format, false};
    log::info("microphone format negotiated", {{"format", format_text(f)}});
    return f;
  }
  auto def = device.default_input_config();
  if (!def) {
    switch (def.error().kind) {
      case DeviceError::Kind::device_gone:
        return std::unexpected(AudioError::open_failed("the microphone went away while negotiating"));
      case DeviceError::Kind::stream_type_unsupported:
        return std::unexpected(
            AudioError::no_usable_format("The requested stream type is not supported by the device."));
      default:
        return std::unexpected(
            AudioError::no_usable_format("A backend-specific error has occurred: " + def.error().description));
    }
  }
  // Resampling follows the rate alone: a default of 48000 Hz sets it, a default of exactly 16000
  // Hz does not.
  NegotiatedFormat f{def->rate, def->channels, def->format, def->rate != 16000};
  log::warn("the microphone refused 16 kHz; resampling in-process", {{"format", format_text(f)}});
  return f;
}

namespace {

struct StartOk {
  MicrophoneInfo info;
  NegotiatedFormat format;
  bool timed = false;
};
using StartReport = AudioResult<StartOk>;

// Everything the stream thread needs, moved into it whole, so that its own channel ends close when
// the thread finishes.
struct StreamThreadState {
  chan::Sender<SampleBuffer> samples;
  chan::Sender<StartReport> report;
  chan::Sender<CaptureEvent> events;
  MicrophoneInfo info;
  NegotiatedFormat format;
  EndpointPtr device;
  StopFlag stop;
  DroppedCounter dropped;
  CaptureOrigin origin;
};

// Builds, starts and destroys the stream on this one thread. Each path sends exactly one report,
// which is why a queue of one is enough and try_send finds room.
void run_stream_thread(StreamThreadState st) {
  const auto& f = st.format;
  // Resampled audio comes out later than it went in by the low-pass filter's delay.
  std::chrono::nanoseconds lead{};
  if (f.resampling && f.source_rate > 0) {
    // This resampler is made only to ask for its delay; no audio passes through it. A delay of 48
    // input samples at 48000 Hz gives a lead of 1 ms, and if it cannot be created the lead stays
    // zero.
    if (auto r = Resampler16k::create(f.source_rate))
      lead = std::chrono::nanoseconds(static_cast<std::int64_t>(r->delay_input_samples() * 1e9 / f.source_rate));
  }
  auto stream = build_input_stream(*st.device, f.source_rate, f.channels, f.channels, f.sample_format, st.samples,
                                   st.events, st.dropped, st.origin, lead);
  if (!stream) {
    // the starter stopped waiting for the report (its own time-out).
    (void)st.report.try_send(std::unexpected(stream.error()));
    return;
  }
  if (auto s = (*stream)->start(); !s) {
    // the starter stopped waiting for the report (its own time-out).
    (void)st.report.try_send(
        std::unexpected(AudioError::open_failed("the microphone would not start: " + s.error().message())));
    stream->reset();
    return;
  }
  log::info("capture started", {{"device", st.info.name}, {"format", format_text(f)}});
  // the starter stopped waiting for the report (its own time-out); the stop reaches the thread all the same.
  (void)st.report.try_send(StartOk{st.info, st.format, (*stream)->timed()});
  // The thread has no work of its own after the start; it keeps the stream alive until the stop is
  // raised.
  st.stop.wait();
  stream->reset();
  log::debug("capture stopped", {{"device", st.info.name}});
}

}  // namespace

AudioResult<MicrophoneCapture> start_microphone_capture(const MicrophoneSource& source, const StopFlag& stop,
                                                        const AudioContext& ctx) {
  auto sel = KIVO_TRY(find_selected_microphone(source.input_device, ctx));
  if (source.input_device && !sel.found) {
    log::warn("recording from the system default; the chosen microphone is not connected", {{"using", sel.info.name}});
  }
  const NegotiatedFormat format = KIVO_TRY(negotiate_format(*sel.device));

  auto [sample_tx, sample_rx] = chan::bounded<SampleBuffer>(256);
  auto [chunk_tx, chunk_rx] = chan::bounded<SampleBuffer>(256);
  auto [event_tx, event_rx] = chan::bounded<CaptureEvent>(64);
  auto [report_tx, report_rx] = chan::bounded<StartReport>(1);
  auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Zero means that no capture time is known yet; chunk_time reads it that way.
  auto origin = std::make_shared<std::atomic<std::int64_t>>(0);

  {
    // The state travels in a shared holder, which keeps the closure copyable, and is then moved
    // into a local of the thread. If the thread ends early, the report sender goes with it and the
    // wait below ends at once instead of running to its time-out.
    auto st = std::make_shared<StreamThreadState>(StreamThreadState{
        std::move(sample_tx), std::move(report_tx), event_tx, sel.info, format, sel.device, stop, dropped, origin});
    auto t = start_capture_thread("kivo-audio-stream", stop, [st]() mutable {
      StreamThreadState own = std::move(*st);
      st.reset();
      run_stream_thread(std::move(own));
    });
    if (!t) return std::unexpected(AudioError::other("cannot spawn the audio thread: " + t.error().detail()));
  }

  const Clock& clock = clock_of(ctx);
  auto report = report_rx.recv_until(clock.now() + std::chrono::seconds(3), clock);
  if (!report) {
    if (report.error() == chan::RecvError::timeout) {
      // A device that starts after the time-out finds the stop already raised, so its thread
      // passes stop.wait() and lets go of the microphone.
      stop.cancel();
      return std::unexpected(AudioError::open_failed(fmt::format("the microphone did not start within {} s", 3)));
    }
    return std::unexpected(AudioError::open_failed("the audio thread stopped while starting"));
  }
  if (!*report) return std::unexpected(report->error());
  StartOk ok = std::move(**report);

  {
    // The stop reaches the worker at once, on the thread that raises it.
    auto [halt_tx, halt_rx] = chan::bounded<bool>(1);
    // No value is ever sent on this channel. Dropping its sender closes it, and the worker sees
    // that through halt_rx; the optional lets the callback drop the sender while the closure
    // itself lives on.
    stop.on_cancel([halt = std::make_shared<std::optional<chan::Sender<bool>>>(std::move(halt_tx))] { halt->reset(); });
    auto ws =
        std::make_shared<WorkerState>(WorkerState{std::move(chunk_tx), event_tx, std::move(sample_rx), source.debug_wav,
                                                  ok.format, dropped, ctx.clock, std::move(halt_rx)});
    auto t = start_capture_thread("kivo-audio-worker", stop, [ws]() mutable {
      WorkerState own = std::move(*ws);
      ws.reset();
      run_audio_worker(std::move(own));
    });
    if (!t) return std::unexpected(AudioError::other("cannot spawn the audio worker: " + t.error().detail()));
  }

  MicrophoneCapture cap;
  cap.chunks = std::make_shared<chan::Receiver<SampleBuffer>>(std::move(chunk_rx));
  cap.events = std::make_shared<chan::Receiver<CaptureEvent>>(std::move(event_rx));
  cap.microphone = std::move(ok.info);
  cap.format = ok.format;
  cap.dropped = std::move(dropped);
  cap.origin = std::move(origin);
  cap.timed = ok.timed;
  return cap;
}

// Adds the length of the samples before the chunk to the origin, a steady-clock count in
// nanoseconds: 8000 samples at 16 kHz put the chunk 0.5 s after it. Without an origin there is no
// time.
CaptureTime MicrophoneCapture::chunk_time(std::uint64_t samples_before) const {
  const std::int64_t at = origin ? origin->load(std::memory_order_acquire) : 0;
  if (at == 0) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(at)) +
         std::chrono::nanoseconds(1000000000ull * samples_before / 16000);
}

CaptureStartFailure start_failure_from_audio_error(const AudioError& e) {
  using K = CaptureStartFailure::Kind;
  K kind = K::other;
  switch (e.kind()) {
    case AudioError::Kind::other:
      kind = K::other;
      break;
    case AudioError::Kind::no_device:
      // One error kind covers two cases, and the text tells them apart: empty means no device,
      // anything else carries the reason the sound server is absent.
      kind = e.text().empty() ? K::no_device : K::no_sound_server;
      break;
    case AudioError::Kind::no_output:
    case AudioError::Kind::device_not_connected:
    case AudioError::Kind::open_failed:
      kind = K::no_device;
      break;
    case AudioError::Kind::access_denied:
      kind = K::blocked;
      break;
    case AudioError::Kind::no_usable_format:
      kind = K::unusable_format;
      break;
  }
  return {kind, e.message()};
}

std::expected<std::shared_ptr<chan::Receiver<SampleBuffer>>, CaptureStartFailure> start_capture_for_session(
    MicrophoneSource& source, const StopFlag& stop, const AudioContext& ctx) {
  auto cap = start_microphone_capture(source, stop, ctx);
  if (!cap) return std::unexpected(start_failure_from_audio_error(cap.error()));
  // The receiver is shared, so this copy and the one kept in source.capture read the same queue.
  // It is taken first because the next line moves the capture away.
  auto chunks = cap->chunks;
  source.capture = std::move(*cap);
  return chunks;
}

}  // namespace kivo::audio
