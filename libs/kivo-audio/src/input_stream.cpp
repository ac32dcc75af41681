/*
 * Turns the raw bytes of microphone packets into float samples and queues them for a consumer. The
 * stream builder picks one conversion function for the device's sample format, puts it with the
 * queue end and the counters into a state object held by the data callback, and opens the stream.
 * On each packet the callback sets the capture origin if it is still unset, averages several
 * channels into one and sends a new buffer, counting the samples it could not queue.
 */
#include <cstring>

#include "capture_internal.hpp"

namespace kivo::audio {

namespace {

// The copy through memcpy lets p have any alignment. The scale maps -128 to -1.0 and 127 to
// 0.9921875, so full scale is reached only on the negative side.
float conv_i8(const std::byte* p) {
  std::int8_t v;
  std::memcpy(&v, p, 1);
  return static_cast<float>(v) * 0x1p-7f;
}
float conv_i16(const std::byte* p) {
  std::int16_t v;
  std::memcpy(&v, p, 2);
  return static_cast<float>(v) * 0x1p-15f;
}
// A float holds 24 significant bits, so large values are rounded: 2147483647 becomes exactly 1.0.
float conv_i32(const std::byte* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return static_cast<float>(v) * 0x1p-31f;
}
// Unsigned samples rest at 32768, which becomes 0.0; 0 becomes -1.0 and 49152 becomes 0.5.
float conv_u16(const std::byte* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return (static_cast<float>(v) - 32768.0f) * 0x1p-15f;
}
float conv_f32(const std::byte* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

// What the data callback owns: released with the stream.
struct CallbackState {
  chan::Sender<SampleBuffer> samples;
  std::vector<float> scratch;
  ConvertFn convert;
  std::size_t width;
  DroppedCounter dropped;
  std::uint16_t channels;
  CaptureOrigin origin;
  std::chrono::nanoseconds lead{};
  std::uint32_t rate = 0;
  std::uint64_t frames_before = 0;  // frames of earlier packets
};

}  // namespace

std::optional<ConvertFn> converter_for(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8:
      return conv_i8;
    case SampleFormat::I16:
      return conv_i16;
    case SampleFormat::I32:
      return conv_i32;
    case SampleFormat::U16:
      return conv_u16;
    case SampleFormat::F32:
      return conv_f32;
    default:
      return std::nullopt;
  }
}

// Only kinds without a case of their own reach the text search, which runs on a lower-cased copy
// so that the reported error keeps the device's own wording.
AudioError map_build_error(const DeviceError& e) {
  switch (e.kind) {
    case DeviceError::Kind::device_gone:
      return AudioError::device_not_connected("the microphone disappeared while starting");
    case DeviceError::Kind::config_unsupported:
      return AudioError::no_usable_format("the microphone rejected its own reported configuration");
    default:
      break;
  }
  const std::string text = e.message();
  std::string lower = text;
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower.find("0x80070005") != std::string::npos || lower.find("access is denied") != std::string::npos) {
    return AudioError::access_denied();
  }
  return AudioError::open_failed(text);
}

AudioResult<std::unique_ptr<InputStream>> build_input_stream(Endpoint& device, std::uint32_t rate,
                                                             std::uint16_t channels, std::uint16_t average_channels,
                                                             SampleFormat format,
                                                             const chan::Sender<SampleBuffer>& samples,
                                                             const chan::Sender<CaptureEvent>& events,
                                                             const DroppedCounter& dropped, const CaptureOrigin& origin,
                                                             std::chrono::nanoseconds lead) {
  auto convert = converter_for(format);
  if (!convert) {
    return std::unexpected(AudioError::no_usable_format("the microphone reports sample format " +
                                                        std::string(sample_format_name(format)) +
                                                        ", which this build does not convert"));
  }
  auto st = std::make_shared<CallbackState>();
  st->samples = samples;
  st->scratch.reserve(4096);
  st->convert = *convert;
  st->width = sample_format_bytes(format);
  st->dropped = dropped;
  st->channels = average_channels;
  st->origin = origin;
  st->lead = lead;
  st->rate = rate;

  DataCallback on_data = [st](const std::byte* data, std::size_t count, CaptureTime captured) {
    auto& s = *st;
    // Zero means the origin is not set yet, so once a time is stored later packets leave it alone.
    // With 960 earlier frames at 48000 Hz, 20 ms and the lead are taken off this packet's time.
    if (s.origin && captured && s.rate > 0 && s.origin->load(std::memory_order_relaxed) == 0) {
      const auto first = *captured - std::chrono::nanoseconds(1000000000ull * s.frames_before / s.rate) - s.lead;
      s.origin->store(first.time_since_epoch().count(), std::memory_order_release);
    }
    // Added after the origin is worked out, which needs only the frames before this packet.
    s.frames_before += count / std::max<std::uint16_t>(s.channels, 1);
    s.scratch.clear();
    if (s.channels > 1) {
      // Samples beyond the last whole frame are left out.
      const std::size_t frames = count / s.channels;
      for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        const std::byte* p = data + f * s.channels * s.width;
        for (std::uint16_t c = 0; c < s.channels; ++c) sum += s.convert(p + c * s.width);
        s.scratch.push_back(sum / static_cast<float>(s.channels));
      }
    } else {
      for (std::size_t i = 0; i < count; ++i) s.scratch.push_back(s.convert(data + i * s.width));
    }
    // The queue gets its own copy because scratch is cleared and refilled on the next packet.
    auto buf = std::make_shared<const std::vector<float>>(s.scratch);
    // Taken now, as buf may be empty after the move below.
    const std::size_t n = buf->size();
    if (!s.samples.try_send(std::move(buf))) s.dropped->fetch_add(n, std::memory_order_seq_cst);
  };
  ErrorCallback on_error = [ev = events](const StreamError& e) {
    // a full or closed queue: the stream's end reaches the worker through the stream itself.
    (void)ev.try_send(CaptureEvent{CaptureEvent::StreamError{e.message()}});
  };

  auto stream =
      device.build_input_stream(StreamConfig{channels, rate}, format, std::move(on_data), std::move(on_error));
  if (!stream) return std::unexpected(map_build_error(stream.error()));
  return std::move(*stream);
}

}  // namespace kivo::audio
