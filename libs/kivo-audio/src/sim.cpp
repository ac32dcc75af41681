#include "kivo/audio/sim.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <thread>

#include <sndfile.h>

#include "kivo/core/thread.hpp"

namespace kivo::audio::sim {

// ---- signals ---------------------------------------------------------------------------------------

namespace {

class SilenceSignal final : public Signal {
 public:
  void render(float* out, std::size_t frames, std::uint64_t, std::uint16_t channels, std::uint32_t) override {
    std::fill_n(out, frames * channels, 0.0f);
  }
};

class ToneSignal final : public Signal {
 public:
  ToneSignal(double hz, float amp) : hz_(hz), amp_(amp) {}
  void render(float* out, std::size_t frames, std::uint64_t first, std::uint16_t channels,
              std::uint32_t rate) override {
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(first + i) / rate;
      const auto v = static_cast<float>(amp_ * std::sin(2.0 * std::numbers::pi * hz_ * t));
      for (std::uint16_t c = 0; c < channels; ++c) out[i * channels + c] = v;
    }
  }

 private:
  double hz_;
  float amp_;
};

class NoiseSignal final : public Signal {
 public:
  NoiseSignal(float amp, std::uint32_t seed) : amp_(amp), rng_(seed) {}
  void render(float* out, std::size_t frames, std::uint64_t, std::uint16_t channels, std::uint32_t) override {
    std::uniform_real_distribution<float> d(-amp_, amp_);
    for (std::size_t i = 0; i < frames * channels; ++i) out[i] = d(rng_);
  }

 private:
  float amp_;
  std::mt19937 rng_;
};

class SampleSignal final : public Signal {
 public:
  SampleSignal(std::vector<float> s, std::uint16_t ch, bool loop)
      : s_(std::move(s)), ch_(std::max<std::uint16_t>(ch, 1)), loop_(loop) {}
  void render(float* out, std::size_t frames, std::uint64_t first, std::uint16_t channels, std::uint32_t) override {
    const std::size_t total = s_.size() / ch_;
    for (std::size_t i = 0; i < frames; ++i) {
      std::uint64_t f = first + i;
      bool have = total > 0 && (loop_ || f < total);
      if (have) f %= total;
      for (std::uint16_t c = 0; c < channels; ++c) {
        const std::uint16_t src = std::min<std::uint16_t>(c, ch_ - 1);
        out[i * channels + c] = have ? s_[f * ch_ + src] : 0.0f;
      }
    }
  }

 private:
  std::vector<float> s_;
  std::uint16_t ch_;
  bool loop_;
};

// Writes `count` float samples in `format` (little-endian); formats the capture code refuses are
// encoded where they have an obvious form and as zeros otherwise.
void encode(const float* in, std::size_t count, SampleFormat format, std::vector<std::byte>& out) {
  const std::size_t width = sample_format_bytes(format);
  const std::size_t at = out.size();
  out.resize(at + count * width);
  auto* p = reinterpret_cast<unsigned char*>(out.data() + at);
  auto scaled = [](float x, double scale, double lo, double hi) {
    return static_cast<std::int64_t>(std::clamp(std::round(static_cast<double>(x) * scale), lo, hi));
  };
  for (std::size_t i = 0; i < count; ++i, p += width) {
    const float x = in[i];
    switch (format) {
      case SampleFormat::F32:
        std::memcpy(p, &x, 4);
        break;
      case SampleFormat::F64: {
        const double d = x;
        std::memcpy(p, &d, 8);
        break;
      }
      case SampleFormat::I8: {
        const auto v = static_cast<std::int8_t>(scaled(x, 128, -128, 127));
        std::memcpy(p, &v, 1);
        break;
      }
      case SampleFormat::I16: {
        const auto v = static_cast<std::int16_t>(scaled(x, 32768, -32768, 32767));
        std::memcpy(p, &v, 2);
        break;
      }
      case SampleFormat::I32: {
        const auto v = static_cast<std::int32_t>(scaled(x, 2147483648.0, -2147483648.0, 2147483647.0));
        std::memcpy(p, &v, 4);
        break;
      }
      case SampleFormat::U8: {
        const auto v = static_cast<std::uint8_t>(scaled(x, 128, -128, 127) + 128);
        std::memcpy(p, &v, 1);
        break;
      }
      case SampleFormat::U16: {
        const auto v = static_cast<std::uint16_t>(scaled(x, 32768, -32768, 32767) + 32768);
        std::memcpy(p, &v, 2);
        break;
      }
      case SampleFormat::I24: {
        const auto v = static_cast<std::int32_t>(scaled(x, 8388608, -8388608, 8388607));
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
        p[2] = static_cast<unsigned char>(v >> 16);
        break;
      }
      default:
        std::memset(p, 0, width);
        break;
    }
  }
}

DeviceError not_found() {
  return DeviceError::backend_error("Windows returned an error: Element not found. (0x80070490)");
}

}  // namespace

SignalPtr silence() { return std::make_shared<SilenceSignal>(); }
SignalPtr tone(double hz, float amplitude) { return std::make_shared<ToneSignal>(hz, amplitude); }
SignalPtr noise(float amplitude, std::uint32_t seed) { return std::make_shared<NoiseSignal>(amplitude, seed); }
SignalPtr samples(std::vector<float> interleaved, std::uint16_t channels, bool loop) {
  return std::make_shared<SampleSignal>(std::move(interleaved), channels, loop);
}

std::expected<InputConfig, std::string> wav_file_format(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return std::unexpected(std::string(sf_strerror(nullptr)));
  sf_close(f);
  return InputConfig{static_cast<std::uint16_t>(info.channels), static_cast<std::uint32_t>(info.samplerate),
                     SampleFormat::F32};
}

std::expected<SignalPtr, std::string> wav_file(const std::filesystem::path& path, bool loop) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return std::unexpected(std::string(sf_strerror(nullptr)));
  std::vector<float> data(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  const sf_count_t got = sf_readf_float(f, data.data(), info.frames);
  sf_close(f);
  data.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)) * static_cast<std::size_t>(info.channels));
  return samples(std::move(data), static_cast<std::uint16_t>(info.channels), loop);
}

std::string device_gone_failure_text() {
  return "Windows returned an error: The audio endpoint device has been unplugged, or the audio hardware or "
         "associated hardware resources have been reconfigured, disabled, removed, or otherwise made unavailable "
         "for use. (0x88890004)";
}

// ---- microphone streams ----------------------------------------------------------------------------

struct SimEndpoint::MicStream final : InputStream {
  std::shared_ptr<SimEndpoint> ep;
  StreamConfig cfg;
  SampleFormat format;
  DataCallback data;
  ErrorCallback error;
  std::uint32_t packet_frames = 0;
  bool started = false;
  bool gone = false;
  bool stopping = false;
  std::uint64_t frame = 0;
  std::vector<float> fbuf;
  std::vector<std::byte> bytes;
  std::jthread pacer;

  DeviceResult<void> start() override {
    std::unique_lock lk(ep->mu_);
    if (!ep->active_) return std::unexpected(DeviceError::gone());
    if (ep->mic_->start_error) return std::unexpected(*ep->mic_->start_error);
    if (started) return {};
    started = true;
    if (ep->mic_->pacing == Pacing::realtime) {
      lk.unlock();
      auto t = kivo::spawn("kivo-sim-microphone", [this] { pace(); });
      if (!t) return std::unexpected(DeviceError::backend_error(t.error().message()));
      pacer = std::move(*t);
    }
    return {};
  }

  void pace() {
    const Clock& clock = ep->clock_;
    const auto period = std::chrono::microseconds(1000ull * ep->mic_->packet_ms);
    auto next = clock.now();
    std::unique_lock lk(ep->mu_);
    while (!stopping) {
      next += period;
      while (!stopping && clock.wait_until(ep->cv_, lk, next)) {
      }
      if (stopping) break;
      ep->deliver_locked_packet(*this, lk);
    }
  }

  ~MicStream() override {
    {
      std::lock_guard lk(ep->mu_);
      stopping = true;
      ep->cv_.notify_all();
    }
    if (pacer.joinable()) pacer.join();
    std::unique_lock lk(ep->mu_);
    if (ep->mic_->hang_close) ep->cv_.wait(lk, [&] { return ep->hang_released_; });
    std::erase(ep->mic_streams_, this);
  }
};

void SimEndpoint::deliver_locked_packet(MicStream& s, std::unique_lock<std::mutex>&) {
  if (!s.started || s.gone || s.stopping || stalled_ || !active_) return;
  const std::size_t n = static_cast<std::size_t>(s.packet_frames) * s.cfg.channels;
  s.fbuf.resize(n);
  mic_->signal->render(s.fbuf.data(), s.packet_frames, s.frame, s.cfg.channels, s.cfg.rate);
  s.bytes.clear();
  encode(s.fbuf.data(), n, s.format, s.bytes);
  s.frame += s.packet_frames;
  delivered_ += s.packet_frames;
  s.data(s.bytes.data(), n);
}

// ---- loopback streams ------------------------------------------------------------------------------

struct SimEndpoint::LoopStream final : LoopbackStream {
  std::shared_ptr<SimEndpoint> ep;
  WaveFormat fmt;
  std::uint32_t buffer = 0;
  bool started = false;
  bool was_playing = false;
  Clock::time_point base{};
  std::uint64_t consumed = 0;
  std::uint64_t frame = 0;
  std::vector<float> fbuf;

  std::uint32_t buffer_frames() const override { return buffer; }
  DeviceResult<void> start() override {
    std::lock_guard lk(ep->mu_);
    if (!ep->active_) return std::unexpected(DeviceError::backend_error(device_gone_failure_text()));
    started = true;
    return {};
  }
  DeviceResult<void> stop() override {
    std::lock_guard lk(ep->mu_);
    started = false;
    return {};
  }

  // Frames due now; fails as the scripted read failure or a lost device.
  DeviceResult<std::uint32_t> due_locked() {
    if (!ep->active_) return std::unexpected(DeviceError::backend_error(device_gone_failure_text()));
    if (ep->read_failure_) return std::unexpected(DeviceError::backend_error(*ep->read_failure_));
    if (!started) return 0u;
    const auto now = ep->clock_.now();
    if (!ep->out_->playing) {
      was_playing = false;
      return 0u;
    }
    if (!was_playing) {
      was_playing = true;
      base = now;
      consumed = 0;
    }
    const double secs = std::chrono::duration<double>(now - base).count();
    const auto total = static_cast<std::uint64_t>(secs * fmt.rate);
    const std::uint32_t period = std::max<std::uint32_t>(fmt.rate / 100, 1);
    if (total < consumed + period) return 0u;
    return period;
  }

  DeviceResult<std::uint32_t> next_packet_frames() override {
    std::lock_guard lk(ep->mu_);
    return due_locked();
  }

  DeviceResult<PacketFlags> read_packet(std::vector<std::byte>& out, std::uint32_t& frames) override {
    std::lock_guard lk(ep->mu_);
    auto due = due_locked();
    if (!due) return std::unexpected(due.error());
    frames = *due;
    const std::size_t n = static_cast<std::size_t>(frames) * fmt.channels;
    fbuf.resize(n);
    ep->out_->signal->render(fbuf.data(), frames, frame, fmt.channels, fmt.rate);
    SampleFormat sf = SampleFormat::F32;
    if (fmt.type == WaveFormat::Type::pcm) sf = fmt.bits == 16 ? SampleFormat::I16 : SampleFormat::I32;
    encode(fbuf.data(), n, sf, out);
    consumed += frames;
    frame += frames;
    return ep->flags_;
  }

  ~LoopStream() override {
    std::lock_guard lk(ep->mu_);
    std::erase(ep->loop_streams_, this);
  }
};

// ---- endpoints -------------------------------------------------------------------------------------

std::optional<std::string> SimEndpoint::id() const {
  std::lock_guard lk(mu_);
  const bool readable = mic_ ? mic_->id_readable : out_->id_readable;
  if (!readable) return std::nullopt;
  return id_;
}

std::optional<std::string> SimEndpoint::name() const {
  std::lock_guard lk(mu_);
  return mic_ ? mic_->name : out_->name;
}

DeviceResult<bool> SimEndpoint::is_active() const {
  std::lock_guard lk(mu_);
  return active_;
}

DeviceResult<std::vector<ConfigRange>> SimEndpoint::supported_input_configs() {
  std::lock_guard lk(mu_);
  if (!active_) return std::unexpected(DeviceError::gone());
  if (!mic_) return std::vector<ConfigRange>{};
  if (mic_->list_error) return std::unexpected(*mic_->list_error);
  return mic_->ranges;
}

DeviceResult<InputConfig> SimEndpoint::default_input_config() {
  std::lock_guard lk(mu_);
  if (!active_) return std::unexpected(DeviceError::gone());
  if (!mic_) return std::unexpected(DeviceError{DeviceError::Kind::stream_type_unsupported, {}});
  return mic_->default_config;
}

DeviceResult<std::unique_ptr<InputStream>> SimEndpoint::build_input_stream(const StreamConfig& config,
                                                                           SampleFormat format, DataCallback data,
                                                                           ErrorCallback error) {
  std::unique_lock lk(mu_);
  if (!mic_) return std::unexpected(DeviceError{DeviceError::Kind::stream_type_unsupported, {}});
  if (mic_->hang_build) cv_.wait(lk, [&] { return hang_released_; });
  if (!active_) return std::unexpected(DeviceError::gone());
  if (mic_->build_error) return std::unexpected(*mic_->build_error);
  bool offered = false;
  for (const auto& r : mic_->ranges) {
    offered |=
        r.channels == config.channels && r.min_rate <= config.rate && config.rate <= r.max_rate && r.format == format;
  }
  if (mic_->default_config) {
    const auto& d = *mic_->default_config;
    offered |= d.channels == config.channels && d.rate == config.rate && d.format == format;
  }
  if (!offered || config.channels == 0 || config.rate == 0) {
    return std::unexpected(DeviceError{DeviceError::Kind::config_unsupported, {}});
  }
  auto s = std::make_unique<MicStream>();
  s->ep = shared_from_this();
  s->cfg = config;
  s->format = format;
  s->data = std::move(data);
  s->error = std::move(error);
  s->packet_frames = std::max<std::uint32_t>(
      1, static_cast<std::uint32_t>(static_cast<std::uint64_t>(config.rate) * mic_->packet_ms / 1000));
  mic_streams_.push_back(s.get());
  ++built_;
  return std::unique_ptr<InputStream>(std::move(s));
}

DeviceResult<WaveFormat> SimEndpoint::mix_format() {
  std::lock_guard lk(mu_);
  if (!active_) return std::unexpected(DeviceError::backend_error(device_gone_failure_text()));
  if (!out_) return std::unexpected(DeviceError{DeviceError::Kind::stream_type_unsupported, {}});
  return out_->mix;
}

DeviceResult<std::optional<WaveFormat>> SimEndpoint::check_format(const WaveFormat&) {
  std::lock_guard lk(mu_);
  if (!active_) return std::unexpected(DeviceError::backend_error(device_gone_failure_text()));
  if (!out_) return std::unexpected(DeviceError{DeviceError::Kind::stream_type_unsupported, {}});
  return out_->check;
}

DeviceResult<DevicePeriods> SimEndpoint::device_periods() {
  std::lock_guard lk(mu_);
  if (!active_) return std::unexpected(DeviceError::backend_error(device_gone_failure_text()));
  if (!out_) return std::unexpected(DeviceError{DeviceError::Kind::stream_type_unsupported, {}});
  return out_->periods;
}

DeviceResult<std::unique_ptr<LoopbackStream>> SimEndpoint::open_loopback(const WaveFormat& f, std::int64_t) {
  std::unique_lock lk(mu_);
  if (out_ && out_->hang_open) cv_.wait(lk, [&] { return hang_released_; });
  if (!active_) return std::unexpected(DeviceError::backend_error(device_gone_failure_text()));
  if (!out_) return std::unexpected(DeviceError{DeviceError::Kind::stream_type_unsupported, {}});
  if (out_->open_error) return std::unexpected(*out_->open_error);
  auto s = std::make_unique<LoopStream>();
  s->ep = shared_from_this();
  s->fmt = f;
  s->buffer = out_->buffer_frames;
  loop_streams_.push_back(s.get());
  ++built_;
  return std::unique_ptr<LoopbackStream>(std::move(s));
}

bool SimEndpoint::has_active_session() {
  std::lock_guard lk(mu_);
  return active_ && out_ && out_->active_session;
}

void SimEndpoint::set_signal(SignalPtr s) {
  std::lock_guard lk(mu_);
  if (mic_)
    mic_->signal = std::move(s);
  else
    out_->signal = std::move(s);
}
void SimEndpoint::set_stalled(bool stalled) {
  std::lock_guard lk(mu_);
  stalled_ = stalled;
}
void SimEndpoint::set_playing(bool playing) {
  std::lock_guard lk(mu_);
  if (out_) out_->playing = playing;
}
void SimEndpoint::set_active_session(bool active) {
  std::lock_guard lk(mu_);
  if (out_) out_->active_session = active;
}
void SimEndpoint::set_packet_flags(PacketFlags flags) {
  std::lock_guard lk(mu_);
  flags_ = flags;
}
void SimEndpoint::fail_reads(std::optional<std::string> text) {
  std::lock_guard lk(mu_);
  read_failure_ = std::move(text);
}
void SimEndpoint::raise_stream_error(const StreamError& e) {
  std::lock_guard lk(mu_);
  for (auto* s : mic_streams_) {
    if (s->started && s->error) s->error(e);
  }
}
void SimEndpoint::release_hang() {
  std::lock_guard lk(mu_);
  hang_released_ = true;
  cv_.notify_all();
}

std::size_t SimEndpoint::pump(std::size_t packets) {
  std::unique_lock lk(mu_);
  std::size_t done = 0;
  for (std::size_t i = 0; i < packets; ++i) {
    bool any = false;
    for (auto* s : mic_streams_) {
      if (!s->started || s->gone || s->stopping || stalled_ || !active_) continue;
      deliver_locked_packet(*s, lk);
      any = true;
    }
    if (!any) break;
    ++done;
  }
  return done;
}

int SimEndpoint::open_streams() const {
  std::lock_guard lk(mu_);
  return static_cast<int>(mic_streams_.size() + loop_streams_.size());
}

int SimEndpoint::streams_built() const {
  std::lock_guard lk(mu_);
  return built_;
}

bool SimEndpoint::running() const {
  std::lock_guard lk(mu_);
  for (auto* s : mic_streams_)
    if (s->started && !s->gone) return true;
  for (auto* s : loop_streams_)
    if (s->started) return true;
  return false;
}

std::uint64_t SimEndpoint::frames_delivered() const {
  std::lock_guard lk(mu_);
  return delivered_;
}

void SimEndpoint::vanish() {
  std::lock_guard lk(mu_);
  active_ = false;
  for (auto* s : mic_streams_) {
    if (s->started && !s->gone && s->error) s->error(StreamError{StreamError::Kind::device_gone, {}});
    s->gone = true;
  }
  hang_released_ = true;
  cv_.notify_all();
}

// ---- the layer -------------------------------------------------------------------------------------

SimDeviceLayer::SimDeviceLayer(const Clock& clock, std::string api_name) : clock_(clock), api_(std::move(api_name)) {}
SimDeviceLayer::~SimDeviceLayer() = default;

std::shared_ptr<SimEndpoint> SimDeviceLayer::add_microphone(MicrophoneSpec spec) {
  std::shared_ptr<SimEndpoint> ep(new SimEndpoint(clock_, DataFlow::capture, spec.id));
  ep->mic_ = std::move(spec);
  devices_.with([&](Devices& d) { d.all.push_back(ep); });
  return ep;
}

std::shared_ptr<SimEndpoint> SimDeviceLayer::add_output(OutputSpec spec) {
  std::shared_ptr<SimEndpoint> ep(new SimEndpoint(clock_, DataFlow::render, spec.id));
  ep->out_ = std::move(spec);
  devices_.with([&](Devices& d) { d.all.push_back(ep); });
  return ep;
}

void SimDeviceLayer::remove(std::string_view id) {
  std::vector<std::shared_ptr<SimEndpoint>> hit;
  devices_.with([&](const Devices& d) {
    for (const auto& e : d.all)
      if (e->id_ == id) hit.push_back(e);
  });
  for (auto& e : hit) e->vanish();
}

void SimDeviceLayer::set_default(DataFlow flow, std::optional<DeviceRole> role, std::optional<std::string> id) {
  const int f = flow == DataFlow::capture ? 0 : 1;
  devices_.with([&](Devices& d) {
    for (int r = 0; r < 3; ++r) {
      if (!role || static_cast<int>(*role) == r) d.defaults[f][r] = id;
    }
  });
}

void SimDeviceLayer::fail_enumeration(std::optional<DeviceError> e) {
  devices_.with([&](Devices& d) { d.enum_error = std::move(e); });
}

DeviceResult<std::vector<EndpointPtr>> SimDeviceLayer::endpoints(DataFlow flow) {
  return devices_.with([&](const Devices& d) -> DeviceResult<std::vector<EndpointPtr>> {
    if (d.enum_error) return std::unexpected(*d.enum_error);
    std::vector<EndpointPtr> out;
    for (const auto& e : d.all) {
      if (e->flow_ == flow && e->is_active().value_or(false)) out.push_back(e);
    }
    return out;
  });
}

DeviceResult<EndpointPtr> SimDeviceLayer::default_endpoint(DataFlow flow, DeviceRole role) {
  return devices_.with([&](const Devices& d) -> DeviceResult<EndpointPtr> {
    const auto& id = d.defaults[flow == DataFlow::capture ? 0 : 1][static_cast<int>(role)];
    if (!id) return std::unexpected(not_found());
    for (const auto& e : d.all) {
      if (e->flow_ == flow && e->id_ == *id && e->is_active().value_or(false)) return EndpointPtr(e);
    }
    return std::unexpected(not_found());
  });
}

DeviceResult<EndpointPtr> SimDeviceLayer::endpoint_by_id(std::string_view id) {
  return devices_.with([&](const Devices& d) -> DeviceResult<EndpointPtr> {
    for (const auto& e : d.all) {
      if (e->id_ == id) return EndpointPtr(e);
    }
    return std::unexpected(not_found());
  });
}

}  // namespace kivo::audio::sim
