#pragma once
// The audio device layer: the narrow surface that capture needs of the machine's audio system.
// Endpoints with ids, names, data flow and default roles; the shared-mode formats of a capture
// endpoint and a callback-driven input stream; the mix format of a render endpoint and a polled
// loopback stream; errors with their display texts. Capture logic (format negotiation, conversion,
// the worker, the loopback loop) is written above this interface; a backend only moves samples.
//
// Backends: the simulated one (kivo/audio/sim.hpp) is the default on this machine. A real backend
// implements DeviceLayer and is installed with set_default_device_layer().
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/result.hpp"

namespace kivo::audio {

// Sample formats of the device layer, by the names the capture code logs and refuses.
enum class SampleFormat : std::uint8_t {
  I8,
  I16,
  I24,
  I32,
  I64,
  U8,
  U16,
  U24,
  U32,
  U64,
  F32,
  F64,
  DsdU8,
  DsdU16,
  DsdU32,
};
std::string_view sample_format_name(SampleFormat f);
// Bytes per sample as delivered in a packet (I24/U24 are packed 3-byte samples).
std::size_t sample_format_bytes(SampleFormat f);

enum class DataFlow : std::uint8_t { capture, render };
// The default-endpoint roles of the audio system.
enum class DeviceRole : std::uint8_t { console, multimedia, communications };

// The failures of device calls. The display text of each kind is fixed; `backend` carries the
// system's own description.
struct DeviceError {
  enum class Kind : std::uint8_t {
    device_gone,              // the device is no longer available
    stream_type_unsupported,  // the device is not a capture device (or not of the asked direction)
    config_unsupported,       // the stream configuration is not supported
    invalid_argument,
    stream_id_overflow,
    backend,  // anything else; `description` says what
  };
  Kind kind = Kind::backend;
  std::string description;

  static DeviceError gone() { return {Kind::device_gone, {}}; }
  static DeviceError backend_error(std::string d) { return {Kind::backend, std::move(d)}; }
  std::string message() const;
};

template <class T>
using DeviceResult = kivo::Result<T, DeviceError>;

// One supported input configuration range of a capture endpoint.
struct ConfigRange {
  std::uint16_t channels = 1;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  std::uint32_t min_buffer = 0;  // frames; 0 when unknown
  std::uint32_t max_buffer = 0;
  SampleFormat format = SampleFormat::F32;
};

struct InputConfig {
  std::uint16_t channels = 1;
  std::uint32_t rate = 0;
  SampleFormat format = SampleFormat::F32;
};

// The stream configuration handed to build_input_stream: the buffer size is always the device's default.
struct StreamConfig {
  std::uint16_t channels = 1;
  std::uint32_t rate = 0;
};

// Errors a running input stream reports through its error callback.
struct StreamError {
  enum class Kind : std::uint8_t { device_gone, invalidated, xrun, backend };
  Kind kind = Kind::backend;
  std::string description;
  std::string message() const;
};

// When a packet's first frame was captured, on the steady clock; none where the backend cannot tell.
using CaptureTime = std::optional<std::chrono::steady_clock::time_point>;

// Called once per packet on the backend's capture thread with the packet's interleaved samples,
// `samples` values of the stream's sample format (not frames), and when its first frame was captured.
using DataCallback = std::function<void(const std::byte* data, std::size_t samples, CaptureTime captured)>;
using ErrorCallback = std::function<void(const StreamError&)>;

// A built input stream. Releasing it stops the device and releases both callbacks.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual DeviceResult<void> start() = 0;
  // Whether packets carry their capture time (the first few may come before the device can tell).
  virtual bool timed() const { return false; }
};

// Sample layout of a render endpoint's mix or stream format.
struct WaveFormat {
  enum class Type : std::uint8_t { ieee_float, pcm, other };
  Type type = Type::ieee_float;
  std::uint16_t bits = 32;
  std::uint16_t channels = 2;
  std::uint32_t rate = 48000;
  std::uint32_t channel_mask = 0x3;
  std::string subformat;  // the sub-format's identifier text; meaningful for Type::other
};

struct DevicePeriods {
  std::int64_t default_hns = 100000;  // 100-ns units
  std::int64_t min_hns = 30000;
};

struct PacketFlags {
  bool silent = false;
  bool discontinuity = false;
  bool timestamp_error = false;
  CaptureTime captured{};  // when the packet's first frame was captured
};

// A polled loopback stream of a render endpoint, initialised in shared mode with the format given
// at open. Failures are DeviceError::backend with the system's text in `description`; the capture loop
// recognises a lost device from that text, so a backend names the loss with one of "device
// invalidated", "has been unplugged" or "audio service is not running" (or the Windows codes 88890004,
// 88890010, 88890001).
class LoopbackStream {
 public:
  virtual ~LoopbackStream() = default;
  virtual std::uint32_t buffer_frames() const = 0;
  // Whether packets carry their capture time (the first few may come before the device can tell).
  virtual bool timed() const { return false; }
  virtual DeviceResult<void> start() = 0;
  virtual DeviceResult<void> stop() = 0;
  // Frames in the next packet; 0 when none is waiting.
  virtual DeviceResult<std::uint32_t> next_packet_frames() = 0;
  // Takes the next packet: appends its frames x bytes-per-frame bytes to `out`, sets `frames`,
  // releases it, and returns its flags.
  virtual DeviceResult<PacketFlags> read_packet(std::vector<std::byte>& out, std::uint32_t& frames) = 0;
};

// One endpoint. Every call may fail once the device has gone.
class Endpoint {
 public:
  virtual ~Endpoint() = default;
  // The endpoint's id text; none when it cannot be read.
  virtual std::optional<std::string> id() const = 0;
  // The endpoint's friendly name; none when it cannot be read.
  virtual std::optional<std::string> name() const = 0;
  virtual DataFlow flow() const = 0;
  // Whether the endpoint is active (present and enabled); an error when the state cannot be read.
  virtual DeviceResult<bool> is_active() const = 0;

  // Capture side. A render endpoint lists no input ranges.
  virtual DeviceResult<std::vector<ConfigRange>> supported_input_configs() = 0;
  virtual DeviceResult<InputConfig> default_input_config() = 0;
  virtual DeviceResult<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, SampleFormat format,
                                                                        DataCallback data, ErrorCallback error) = 0;

  // Render side (loopback).
  virtual DeviceResult<WaveFormat> mix_format() = 0;
  // nullopt: the format is accepted as is; a value: the closest format the endpoint offers instead.
  virtual DeviceResult<std::optional<WaveFormat>> check_format(const WaveFormat& f) = 0;
  virtual DeviceResult<DevicePeriods> device_periods() = 0;
  virtual DeviceResult<std::unique_ptr<LoopbackStream>> open_loopback(const WaveFormat& f, std::int64_t buffer_hns) = 0;
  // Whether an application has an active audio session on this endpoint; false on any failure.
  virtual bool has_active_session() = 0;
};

using EndpointPtr = std::shared_ptr<Endpoint>;

// The machine's audio system.
class DeviceLayer {
 public:
  virtual ~DeviceLayer() = default;
  // The lower-case name of the audio API, the prefix of microphone ids ("wasapi" for the Windows layer).
  virtual std::string api_name() const = 0;
  // Active endpoints of one data flow, in the system's order.
  virtual DeviceResult<std::vector<EndpointPtr>> endpoints(DataFlow flow) = 0;
  // The default endpoint of a flow and role; an error when there is none.
  virtual DeviceResult<EndpointPtr> default_endpoint(DataFlow flow, DeviceRole role) = 0;
  // Any known endpoint by id, active or not; an error when the id names none.
  virtual DeviceResult<EndpointPtr> endpoint_by_id(std::string_view id) = 0;
  // Why this layer has no devices at all (no sound server to reach); none for a working layer.
  virtual std::optional<std::string> unavailable() const { return std::nullopt; }
};

// The layer of a machine whose sound server cannot be reached: no endpoints, and `reason` as the
// answer of unavailable() and of every default-endpoint query.
class UnavailableDeviceLayer final : public DeviceLayer {
 public:
  explicit UnavailableDeviceLayer(std::string reason) : reason_(std::move(reason)) {}
  std::string api_name() const override { return "none"; }
  DeviceResult<std::vector<EndpointPtr>> endpoints(DataFlow) override { return std::vector<EndpointPtr>{}; }
  DeviceResult<EndpointPtr> default_endpoint(DataFlow, DeviceRole) override {
    return std::unexpected(DeviceError::backend_error(reason_));
  }
  DeviceResult<EndpointPtr> endpoint_by_id(std::string_view) override {
    return std::unexpected(DeviceError{DeviceError::Kind::device_gone, {}});
  }
  std::optional<std::string> unavailable() const override { return reason_; }

 private:
  std::string reason_;
};

// The process-wide device layer used when a caller gives none. On this machine it is a simulated
// layer with one microphone and one output (kivo/audio/sim.hpp).
std::shared_ptr<DeviceLayer> default_device_layer();
void set_default_device_layer(std::shared_ptr<DeviceLayer> layer);

}  // namespace kivo::audio
