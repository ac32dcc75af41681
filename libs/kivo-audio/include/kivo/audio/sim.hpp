#pragma once
// The simulated device layer: microphones and outputs that play generated signals or WAV files at any
// rate, channel count and sample format, and that tests script: stall, vanish, refuse formats, fail
// to build or start, report stream errors, fail reads, start or stop playing.
//
//   auto layer = std::make_shared<sim::SimDeviceLayer>();
//   auto mic = layer->add_microphone({.id = "{mic-1}", .name = "Desk mic", .signal = sim::tone(440, 0.5f)});
//   layer->set_default(DataFlow::capture, DeviceRole::console, "{mic-1}");
//
// Microphone packets come either from a thread of the endpoint, one packet per packet period on the
// layer's clock (Pacing::realtime), or only when a test calls pump() (Pacing::manual, on the caller's
// thread). Loopback packets are due by the layer's clock while the output is playing.
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivo/audio/device.hpp"
#include "kivo/core/clock.hpp"
#include "kivo/core/guarded.hpp"

namespace kivo::audio::sim {

// A source of samples: fills `out` with `frames` interleaved frames of `channels` channels at `rate`,
// starting at frame `first` of the signal.
class Signal {
 public:
  virtual ~Signal() = default;
  virtual void render(float* out, std::size_t frames, std::uint64_t first, std::uint16_t channels,
                      std::uint32_t rate) = 0;
};
using SignalPtr = std::shared_ptr<Signal>;

SignalPtr silence();                                       // exact zeros
SignalPtr tone(double hz, float amplitude);                // the same sine on every channel
SignalPtr noise(float amplitude, std::uint32_t seed = 1);  // uniform white noise
// Plays interleaved samples (of `channels` channels) once, then zeros; or over and over with `loop`.
SignalPtr samples(std::vector<float> interleaved, std::uint16_t channels, bool loop = false);
// Plays a sound file read with libsndfile (its own channels mapped onto the stream's: extra stream
// channels repeat the last file channel). The file's rate is the rate it is played at; give the
// device that rate. Returns the error text when the file cannot be read.
std::expected<SignalPtr, std::string> wav_file(const std::filesystem::path& path, bool loop = false);
// The sample rate and channel count of a sound file, for configuring a device that plays it.
std::expected<InputConfig, std::string> wav_file_format(const std::filesystem::path& path);

enum class Pacing : std::uint8_t { realtime, manual };

struct MicrophoneSpec {
  std::string id;                                            // the endpoint id text
  std::optional<std::string> name = "Simulated microphone";  // none: the name cannot be read
  bool id_readable = true;                                   // false: id() gives none
  std::vector<ConfigRange> ranges{{1, 8000, 48000, 0, 0, SampleFormat::F32}};
  DeviceResult<InputConfig> default_config = InputConfig{1, 48000, SampleFormat::F32};
  SignalPtr signal = silence();
  std::uint32_t packet_ms = 10;  // one packet per this many ms of audio
  Pacing pacing = Pacing::realtime;
  std::optional<DeviceError> list_error{};   // supported_input_configs fails
  std::optional<DeviceError> build_error{};  // build_input_stream fails
  std::optional<DeviceError> start_error{};  // start fails
  bool hang_build = false;                   // build blocks until release_hang()
  bool hang_close = false;                   // a stream's teardown blocks until release_hang()
  // How long before it reaches the program a packet was captured (its capture time says so).
  std::chrono::milliseconds latency{0};
};

struct OutputSpec {
  std::string id;
  std::optional<std::string> name = "Simulated speakers";
  bool id_readable = true;
  DeviceResult<WaveFormat> mix = WaveFormat{};
  // What check_format answers: none = accepted; a value = that closest match; an error = refused.
  DeviceResult<std::optional<WaveFormat>> check = std::optional<WaveFormat>{};
  DevicePeriods periods{};
  std::uint32_t buffer_frames = 480;
  SignalPtr signal = silence();
  bool playing = false;         // packets are due only while playing
  bool active_session = false;  // an application has an active session on it
  std::optional<DeviceError> open_error{};
  bool hang_open = false;  // open_loopback blocks until release_hang()
  // How long before it is due a packet was captured (its capture time says so).
  std::chrono::milliseconds latency{0};
};

class SimDeviceLayer;

class SimEndpoint final : public Endpoint, public std::enable_shared_from_this<SimEndpoint> {
 public:
  // Endpoint
  std::optional<std::string> id() const override;
  std::optional<std::string> name() const override;
  DataFlow flow() const override { return flow_; }
  DeviceResult<bool> is_active() const override;
  DeviceResult<std::vector<ConfigRange>> supported_input_configs() override;
  DeviceResult<InputConfig> default_input_config() override;
  DeviceResult<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, SampleFormat format,
                                                                DataCallback data, ErrorCallback error) override;
  DeviceResult<WaveFormat> mix_format() override;
  DeviceResult<std::optional<WaveFormat>> check_format(const WaveFormat& f) override;
  DeviceResult<DevicePeriods> device_periods() override;
  DeviceResult<std::unique_ptr<LoopbackStream>> open_loopback(const WaveFormat& f, std::int64_t buffer_hns) override;
  bool has_active_session() override;

  // Scripting.
  const std::string& raw_id() const { return id_; }
  void set_signal(SignalPtr s);
  // Microphone: started streams deliver nothing. Output: packets are held back while time goes on;
  // what was held is due at once when the stall ends.
  void set_stalled(bool stalled);
  void set_playing(bool playing);  // output: packets are due from now on / none
  void set_active_session(bool active);
  void set_packet_flags(PacketFlags flags);  // output: flags of the following packets
  // Output: every read fails with this text (none: reads work again).
  void fail_reads(std::optional<std::string> text);
  void raise_stream_error(const StreamError& e);  // microphone: through every running stream
  void release_hang();
  // Manual pacing: delivers up to `packets` packets to the running streams on the caller's thread;
  // returns how many were delivered (0 when no stream runs, the device is stalled or gone).
  std::size_t pump(std::size_t packets = 1);
  // Number of streams built and not yet released / started and running.
  int open_streams() const;
  // Number of streams ever built on this endpoint.
  int streams_built() const;
  bool running() const;
  // Frames delivered so far by microphone streams.
  std::uint64_t frames_delivered() const;

 private:
  friend class SimDeviceLayer;
  struct MicStream;
  struct LoopStream;
  SimEndpoint(const Clock& clock, DataFlow flow, std::string id) : clock_(clock), flow_(flow), id_(std::move(id)) {}
  void vanish();

  const Clock& clock_;
  DataFlow flow_;
  std::string id_;
  // The device's state. The streams listed here keep their own state (started, gone, stopping, the
  // frame they are at) in themselves, read and written only inside this value's with() and waits too.
  struct State {
    bool active = true;
    bool stalled = false;
    bool hang_released = false;
    std::optional<MicrophoneSpec> mic;
    std::optional<OutputSpec> out;
    PacketFlags flags{};
    std::optional<std::string> read_failure;
    std::vector<MicStream*> mic_streams;
    std::vector<LoopStream*> loop_streams;
    std::uint64_t delivered = 0;
    int built = 0;
  };
  Guarded<State> state_;
  // One packet of `s` to its callback, which runs inside state_'s with() or wait (a device calls back
  // under its lock).
  static void deliver_packet(State& st, MicStream& s);
};

class SimDeviceLayer final : public DeviceLayer {
 public:
  explicit SimDeviceLayer(const Clock& clock = system_clock(), std::string api_name = "wasapi");
  ~SimDeviceLayer() override;

  std::string api_name() const override { return api_; }
  DeviceResult<std::vector<EndpointPtr>> endpoints(DataFlow flow) override;
  DeviceResult<EndpointPtr> default_endpoint(DataFlow flow, DeviceRole role) override;
  DeviceResult<EndpointPtr> endpoint_by_id(std::string_view id) override;

  // Device arrival: adds an active endpoint at the end of the system's order.
  std::shared_ptr<SimEndpoint> add_microphone(MicrophoneSpec spec);
  std::shared_ptr<SimEndpoint> add_output(OutputSpec spec);
  // Device loss: the endpoint turns inactive, its running streams report the loss, further calls fail.
  void remove(std::string_view id);
  // Sets (or clears) the default endpoint of a flow for one role; with no role given, for all three.
  void set_default(DataFlow flow, std::optional<DeviceRole> role, std::optional<std::string> id);
  void set_default(DataFlow flow, std::optional<std::string> id) { set_default(flow, std::nullopt, std::move(id)); }
  // Endpoint listing fails with this error (none: listing works again).
  void fail_enumeration(std::optional<DeviceError> e);
  const Clock& clock() const { return clock_; }

 private:
  const Clock& clock_;
  std::string api_;
  struct Devices {
    std::vector<std::shared_ptr<SimEndpoint>> all;
    std::optional<std::string> defaults[2][3];  // by flow, then role
    std::optional<DeviceError> enum_error{};
  };
  Guarded<Devices> devices_;
};

// The text this layer gives for a read on a device that has gone, in the form of the system's
// failure texts ("Windows returned an error: ... (0x88890004)").
std::string device_gone_failure_text();

// The layer set with set_default_device_layer, none when none was set (or none was set since a
// null reset): unlike default_device_layer, it makes nothing, and a layer it made is not counted.
std::shared_ptr<DeviceLayer> installed_device_layer();

}  // namespace kivo::audio::sim
