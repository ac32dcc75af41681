/*
 * Simulates audio devices in memory: a layer holds scripted microphones and outputs, and the
 * streams opened on them carry generated or file audio. Microphone streams push packets to a data
 * callback, from a pacing thread or from pump(), while loopback streams are polled and work out
 * from the clock what is due. Both render float samples from the endpoint's signal and encode them
 * to the stream's format. An endpoint and its streams share one locked state_, which holds the
 * script, the fault switches and raw pointers to the open streams. A stream must be started before
 * it yields audio, and it takes itself off the endpoint's list when destroyed.
 */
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
      // Time comes from the absolute frame number, so the phase runs on unbroken from packet to
      // packet. At 48000 Hz a 1000 Hz tone reaches its peak at frame 12, where t is 0.25 ms.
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
  // The frame position is ignored and each sample draws the next random number. The same seed
  // repeats the same noise only for the same sequence of calls, and streams that share the signal
  // split one sequence between them.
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
  // A channel count of 0 becomes 1, because render() divides by ch_ and subtracts 1 from it.
  SampleSignal(std::vector<float> s, std::uint16_t ch, bool loop)
      : s_(std::move(s)), ch_(std::max<std::uint16_t>(ch, 1)), loop_(loop) {}
  void render(float* out, std::size_t frames, std::uint64_t first, std::uint16_t channels, std::uint32_t) override {
    // Whole frames only: samples left over after the last full frame are not played.
    const std::size_t total = s_.size() / ch_;
    for (std::size_t i = 0; i < frames; ++i) {
      std::uint64_t f = first + i;
      // An empty source is ruled out here, before the modulo by total. With 3 frames, frame 7
      // plays frame 1 when looping and zeros when not.
      bool have = total > 0 && (loop_ || f < total);
      if (have) f %= total;
      for (std::uint16_t c = 0; c < channels; ++c) {
        // Output channels beyond the source's repeat its last channel, so a mono source fills both
        // sides of a stereo stream. A narrower output takes the first channels and leaves out the
        // rest.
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
  // Samples are appended after what out already holds. The write pointer is taken after the
  // resize, which may move the buffer.
  const std::size_t at = out.size();
  out.resize(at + count * width);
  auto* p = reinterpret_cast<unsigned char*>(out.data() + at);
  // Rounds first and clamps second, since full scale does not fit the positive side: for I16, 1.0
  // scales to 32768 and is held at 32767, while -1.0 gives -32768 exactly.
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
        // Unsigned formats are the signed value moved up by half the range: 0.0 becomes 128, -1.0
        // becomes 0 and 1.0 becomes 255.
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
        // The value is built in 32 bits and its low three bytes are written, lowest first, which
        // keeps the sign in two's complement.
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
        p[2] = static_cast<unsigned char>(v >> 16);
        break;
      }
      default:
        // Still fills the sample's full width, so the packet keeps the byte length that its sample
        // count calls for.
        std::memset(p, 0, width);
        break;
    }
  }
}

// Shared answer for a default that is unset or no longer active and for an id that no endpoint
// has.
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
  // libsndfile wants the format field zero when a file is opened for reading, hence the cleared
  // struct.
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  // A failed open leaves no handle to ask, so the error text is fetched with a null one.
  if (!f) return std::unexpected(std::string(sf_strerror(nullptr)));
  sf_close(f);
  // F32 is reported whatever the file stores, to match wav_file(), which has libsndfile convert
  // the samples to float.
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
  // Cuts the buffer to the frames really read, so a short read does not leave zeros inside a loop.
  // A negative count is taken as 0, and the signal then renders silence.
  data.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)) * static_cast<std::size_t>(info.channels));
  return samples(std::move(data), static_cast<std::uint16_t>(info.channels), loop);
}

// The loss as the output side reports it, as a backend error with this text. The microphone calls
// use DeviceError::gone() for the same event.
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
  // Read and written inside the endpoint's state_ only.
  bool started = false;
  // Set by vanish(), which also uses it to report the loss to a stream no more than once.
  bool gone = false;
  // Set at the start of destruction; it ends the pacing loop and bars further packets.
  bool stopping = false;
  // Next signal frame to render. It moves only when a packet is delivered, so audio resumes where
  // it left off after a stall.
  std::uint64_t frame = 0;
  std::vector<float> fbuf;
  std::vector<std::byte> bytes;
  std::jthread pacer;

  bool timed() const override { return true; }
  DeviceResult<void> start() override {
    bool pace_here = false;
    auto r = ep->state_.with([&](State& st) -> DeviceResult<void> {
      if (!st.active) return std::unexpected(DeviceError::gone());
      if (st.mic->start_error) return std::unexpected(*st.mic->start_error);
      // A repeated start succeeds but leaves pace_here false, so a second pacing thread is never
      // made.
      if (started) return {};
      started = true;
      pace_here = st.mic->pacing == Pacing::realtime;
      return {};
    });
    if (!r || !pace_here) return r;
    // The thread borrows this, which stays valid because the destructor joins it before the
    // members are destroyed. A stream that is not paced in real time gets no thread and waits for
    // pump().
    auto t = kivo::spawn("kivo-sim-microphone", [this] { pace(); });
    if (!t) return std::unexpected(DeviceError::backend_error(t.error().message()));
    pacer = std::move(*t);
    return {};
  }

  void pace() {
    const Clock& clock = ep->clock_;
    const auto period =
        std::chrono::microseconds(1000ull * ep->state_.with([](const State& st) { return st.mic->packet_ms; }));
    auto next = clock.now();
    for (;;) {
      // Deadlines are added to the previous deadline, not to the present time, so slow callbacks
      // do not build up drift. With 10 ms packets they fall 10, 20 and 30 ms after the loop began,
      // even if a delivery takes 2 ms.
      next += period;
      // The packet goes out under the lock the wait ended with.
      const bool stop = ep->state_.wait_until(
          clock, next, [&](const State&) { return stopping; },
          [&](State& st) {
            // The wait ends at the deadline or when stopping is set, so the flag is tested again
            // before a packet goes out.
            if (stopping) return true;
            deliver_packet(st, *this);
            return false;
          });
      if (stop) break;
    }
  }

  ~MicStream() override {
    ep->state_.with([&](State&) { stopping = true; });
    // Joined without holding state_, because the pacing thread needs that lock to see the flag and
    // finish. Destroying the stream from its own data callback on that thread would make the
    // thread join itself.
    if (pacer.joinable()) pacer.join();
    // A microphone scripted to hang at close blocks here until the hang is released. Its stream is
    // still on the list meanwhile, so open_streams() goes on counting it.
    ep->state_.wait([](const State& st) { return !st.mic->hang_close || st.hang_released; },
                    [&](State& st) { std::erase(st.mic_streams, this); });
  }
};

// Renders, encodes and hands over one packet. The caller, pace() or pump(), must hold state_, and
// the data callback therefore runs inside that lock.
void SimEndpoint::deliver_packet(State& st, MicStream& s) {
  // A skipped packet is not made up later: neither the stream's position nor the delivered total
  // moves.
  if (!s.started || s.gone || s.stopping || st.stalled || !st.active) return;
  const std::size_t n = static_cast<std::size_t>(s.packet_frames) * s.cfg.channels;
  s.fbuf.resize(n);
  st.mic->signal->render(s.fbuf.data(), s.packet_frames, s.frame, s.cfg.channels, s.cfg.rate);
  s.bytes.clear();
  encode(s.fbuf.data(), n, s.format, s.bytes);
  s.frame += s.packet_frames;
  st.delivered += s.packet_frames;
  // The packet's last frame is from now; it reached the program `latency` after it was captured.
  const auto length = std::chrono::microseconds(1000000ull * s.packet_frames / s.cfg.rate);
  // The time passed is that of the packet's first frame. For 480 frames at 48000 Hz with 5 ms
  // latency it is 15 ms before now. The count passed is in samples, frames times channels.
  s.data(s.bytes.data(), n, s.ep->clock_.now() - length - st.mic->latency);
}

// ---- loopback streams ------------------------------------------------------------------------------

struct SimEndpoint::LoopStream final : LoopbackStream {
  std::shared_ptr<SimEndpoint> ep;
  WaveFormat fmt;
  std::uint32_t buffer = 0;
  // Read and written inside the endpoint's state_ only.
  bool started = false;
  bool was_playing = false;
  // Time of the poll that first saw the output playing; packet times are counted from here.
  Clock::time_point base{};
  // Frames read since base. It restarts at 0 with each new run of playback.
  std::uint64_t consumed = 0;
  // Position in the signal over the stream's whole life. Unlike consumed, it is not reset, so the
  // audio goes on where it stopped when playback resumes.
  std::uint64_t frame = 0;
  std::vector<float> fbuf;

  std::uint32_t buffer_frames() const override { return buffer; }
  bool timed() const override { return true; }
  DeviceResult<void> start() override {
    return ep->state_.with([&](const State& st) -> DeviceResult<void> {
      if (!st.active) return std::unexpected(DeviceError::backend_error(device_gone_failure_text()));
      started = true;
      return {};
    });
  }
  DeviceResult<void> stop() override {
    ep->state_.with([&](State&) { started = false; });
    return {};
  }

  // Frames due now; fails as the scripted read failure or a lost device.
  DeviceResult<std::uint32_t> due(const State& st) {
    if (!st.active) return std::unexpected(DeviceError::backend_error(device_gone_failure_text()));
    if (st.read_failure) return std::unexpected(DeviceError::backend_error(*st.read_failure));
    if (!started) return 0u;
    const auto now = ep->clock_.now();
    // An output that is not playing yields no packets at all, not silent ones. Clearing
    // was_playing makes the next playback start a fresh timeline.
    if (!st.out->playing) {
      was_playing = false;
      return 0u;
    }
    // The timeline starts at the first poll after playback begins, not at set_playing(), so that
    // poll itself finds nothing due.
    if (!was_playing) {
      was_playing = true;
      base = now;
      consumed = 0;
    }
    // Time keeps running during a stall, so the periods missed fall due once it ends, one for each
    // read.
    if (st.stalled) return 0u;
    const double secs = std::chrono::duration<double>(now - base).count();
    const auto total = static_cast<std::uint64_t>(secs * fmt.rate);
    // A packet is 10 ms long, 480 frames at 48000 Hz, and at least one frame for rates below 100.
    const std::uint32_t period = std::max<std::uint32_t>(fmt.rate / 100, 1);
    // A packet is due only when its whole period has passed. At 25 ms and 48000 Hz total is 1200:
    // with 480 consumed the next 480 are due, with 960 consumed nothing is.
    if (total < consumed + period) return 0u;
    return period;
  }

  DeviceResult<std::uint32_t> next_packet_frames() override {
    return ep->state_.with([&](const State& st) { return due(st); });
  }

  DeviceResult<PacketFlags> read_packet(std::vector<std::byte>& out, std::uint32_t& frames) override {
    return ep->state_.with([&](const State& st) -> DeviceResult<PacketFlags> {
      // Worked out again here, since the state may have changed after the reader's poll. With
      // nothing due the call succeeds with 0 frames and adds no bytes.
      auto d = due(st);
      if (!d) return std::unexpected(d.error());
      frames = *d;
      const std::size_t n = static_cast<std::size_t>(frames) * fmt.channels;
      fbuf.resize(n);
      st.out->signal->render(fbuf.data(), frames, frame, fmt.channels, fmt.rate);
      SampleFormat sf = SampleFormat::F32;
      // PCM of 16 bits is written as I16 and PCM of another width as I32; a type other than PCM
      // goes out as float.
      if (fmt.type == WaveFormat::Type::pcm) sf = fmt.bits == 16 ? SampleFormat::I16 : SampleFormat::I32;
      encode(fbuf.data(), n, sf, out);
      PacketFlags flags = st.flags;
      // Replaces whatever time the scripted flags carried. It must use consumed before the packet
      // is added, so that it marks the first frame: with 480 consumed at 48000 Hz and 20 ms
      // latency it is base minus 10 ms.
      flags.captured = base + std::chrono::microseconds(1000000ull * consumed / fmt.rate) - st.out->latency;
      consumed += frames;
      frame += frames;
      return flags;
    });
  }

  ~LoopStream() override {
    ep->state_.with([&](State& st) { std::erase(st.loop_streams, this); });
  }
};

// ---- endpoints -------------------------------------------------------------------------------------

std::optional<std::string> SimEndpoint::id() const {
  return state_.with([&](const State& st) -> std::optional<std::string> {
    const bool readable = st.mic ? st.mic->id_readable : st.out->id_readable;
    if (!readable) return std::nullopt;
    return id_;
  });
}

std::optional<std::string> SimEndpoint::name() const {
  return state_.with([](const State& st) { return st.mic ? st.mic->name : st.out->name; });
}

DeviceResult<bool> SimEndpoint::is_active() const {
  return state_.with([](const State& st) { return st.active; });
}

DeviceResult<std::vector<ConfigRange>> SimEndpoint::supported_input_configs() {
  return state_.with([](const State& st) -> DeviceResult<std::vector<ConfigRange>> {
    if (!st.active) return std::unexpected(DeviceError::gone());
    // An output is not an error here; it just has no input configurations. A lost device is
    // reported before this and before the scripted error.
    if (!st.mic) return std::vector<ConfigRange>{};
    if (st.mic->list_error) return std::unexpected(*st.mic->list_error);
    return st.mic->ranges;
  });
}

DeviceResult<InputConfig> SimEndpoint::default_input_config() {
  return state_.with([](const State& st) -> DeviceResult<InputConfig> {
    if (!st.active) return std::unexpected(DeviceError::gone());
    if (!st.mic) return std::unexpected(DeviceError{DeviceError::Kind::stream_type_unsupported, {}});
    return st.mic->default_config;
  });
}

DeviceResult<std::unique_ptr<InputStream>> SimEndpoint::build_input_stream(const StreamConfig& config,
                                                                           SampleFormat format, DataCallback data,
                                                                           ErrorCallback error) {
  using Built = DeviceResult<std::unique_ptr<InputStream>>;
  // A microphone scripted to hang at the build waits here, under the lock as it waits, for release_hang().
  return state_.wait(
      [](const State& st) { return !st.mic || !st.mic->hang_build || st.hang_released; },
      [&](State& st) -> Built {
        if (!st.mic) return std::unexpected(DeviceError{DeviceError::Kind::stream_type_unsupported, {}});
        if (!st.active) return std::unexpected(DeviceError::gone());
        if (st.mic->build_error) return std::unexpected(*st.mic->build_error);
        bool offered = false;
        for (const auto& r : st.mic->ranges) {
          // One range must fit in channels, format and rate together, with both rate limits
          // included. The default configuration is accepted as well, even if no range covers it.
          offered |= r.channels == config.channels && r.min_rate <= config.rate && config.rate <= r.max_rate &&
                     r.format == format;
        }
        if (st.mic->default_config) {
          const auto& d = *st.mic->default_config;
          offered |= d.channels == config.channels && d.rate == config.rate && d.format == format;
        }
        // Zero channels or a zero rate is refused even when a scripted range admits it, as packet
        // times divide by the rate.
        if (!offered || config.channels == 0 || config.rate == 0) {
          return std::unexpected(DeviceError{DeviceError::Kind::config_unsupported, {}});
        }
        auto s = std::make_unique<MicStream>();
        s->ep = shared_from_this();
        s->cfg = config;
        s->format = format;
        s->data = std::move(data);
        s->error = std::move(error);
        // Rounded down to whole frames, but at least one: 44100 Hz with 10 ms packets gives 441,
        // and 11025 Hz gives 110. The product is taken in 64 bits so that it cannot overflow.
        s->packet_frames = std::max<std::uint32_t>(
            1, static_cast<std::uint32_t>(static_cast<std::uint64_t>(config.rate) * st.mic->packet_ms / 1000));
        // Listed before it is started; packets and error reports pass it over until start() is
        // called.
        st.mic_streams.push_back(s.get());
        ++st.built;
        return std::unique_ptr<InputStream>(std::move(s));
      });
}

DeviceResult<WaveFormat> SimEndpoint::mix_format() {
  return state_.with([](const State& st) -> DeviceResult<WaveFormat> {
    if (!st.active) return std::unexpected(DeviceError::backend_error(device_gone_failure_text()));
    if (!st.out) return std::unexpected(DeviceError{DeviceError::Kind::stream_type_unsupported, {}});
    return st.out->mix;
  });
}

// The answer is the scripted one whatever format is asked about.
DeviceResult<std::optional<WaveFormat>> SimEndpoint::check_format(const WaveFormat&) {
  return state_.with([](const State& st) -> DeviceResult<std::optional<WaveFormat>> {
    if (!st.active) return std::unexpected(DeviceError::backend_error(device_gone_failure_text()));
    if (!st.out) return std::unexpected(DeviceError{DeviceError::Kind::stream_type_unsupported, {}});
    return st.out->check;
  });
}

DeviceResult<DevicePeriods> SimEndpoint::device_periods() {
  return state_.with([](const State& st) -> DeviceResult<DevicePeriods> {
    if (!st.active) return std::unexpected(DeviceError::backend_error(device_gone_failure_text()));
    if (!st.out) return std::unexpected(DeviceError{DeviceError::Kind::stream_type_unsupported, {}});
    return st.out->periods;
  });
}

// The format is stored without a check and the duration argument is ignored. The rate must not be
// 0, because the stream divides by it.
DeviceResult<std::unique_ptr<LoopbackStream>> SimEndpoint::open_loopback(const WaveFormat& f, std::int64_t) {
  using Opened = DeviceResult<std::unique_ptr<LoopbackStream>>;
  // An output scripted to hang at the open waits here, under the lock as it waits, for release_hang().
  return state_.wait([](const State& st) { return !st.out || !st.out->hang_open || st.hang_released; },
                     [&](State& st) -> Opened {
                       // Checked after the wait: vanish() also releases a hang, and an open that
                       // was stuck then fails with the loss.
                       if (!st.active) return std::unexpected(DeviceError::backend_error(device_gone_failure_text()));
                       if (!st.out) return std::unexpected(DeviceError{DeviceError::Kind::stream_type_unsupported, {}});
                       if (st.out->open_error) return std::unexpected(*st.out->open_error);
                       auto s = std::make_unique<LoopStream>();
                       s->ep = shared_from_this();
                       s->fmt = f;
                       s->buffer = st.out->buffer_frames;
                       st.loop_streams.push_back(s.get());
                       ++st.built;
                       return std::unique_ptr<LoopbackStream>(std::move(s));
                     });
}

bool SimEndpoint::has_active_session() {
  return state_.with([](const State& st) { return st.active && st.out && st.out->active_session; });
}

// Open streams use the new signal from their next packet on, at the frame number they have
// reached.
void SimEndpoint::set_signal(SignalPtr s) {
  state_.with([&](State& st) {
    if (st.mic)
      st.mic->signal = std::move(s);
    else
      st.out->signal = std::move(s);
  });
}
void SimEndpoint::set_stalled(bool stalled) {
  state_.with([&](State& st) { st.stalled = stalled; });
}
void SimEndpoint::set_playing(bool playing) {
  state_.with([&](State& st) {
    if (st.out) st.out->playing = playing;
  });
}
void SimEndpoint::set_active_session(bool active) {
  state_.with([&](State& st) {
    if (st.out) st.out->active_session = active;
  });
}
void SimEndpoint::set_packet_flags(PacketFlags flags) {
  state_.with([&](State& st) { st.flags = flags; });
}
// Affects loopback streams, both when polled and when read, until it is called again with an empty
// optional.
void SimEndpoint::fail_reads(std::optional<std::string> text) {
  state_.with([&](State& st) { st.read_failure = std::move(text); });
}
void SimEndpoint::raise_stream_error(const StreamError& e) {
  // The error callbacks run under the lock, as a device's do.
  state_.with([&](const State& st) {
    for (auto* s : st.mic_streams) {
      if (s->started && s->error) s->error(e);
    }
  });
}
void SimEndpoint::release_hang() {
  state_.with([](State& st) { st.hang_released = true; });
}

// Delivers packets at once on the calling thread, one per ready stream in each round, and returns
// the rounds. With two started streams, pump(3) makes six deliveries and returns 3.
std::size_t SimEndpoint::pump(std::size_t packets) {
  return state_.with([&](State& st) {
    std::size_t done = 0;
    for (std::size_t i = 0; i < packets; ++i) {
      bool any = false;
      for (auto* s : st.mic_streams) {
        // Mirrors the test at the top of deliver_packet(), so any is set only when a packet really
        // goes out. The two must be changed together.
        if (!s->started || s->gone || s->stopping || st.stalled || !st.active) continue;
        deliver_packet(st, *s);
        any = true;
      }
      if (!any) break;
      ++done;
    }
    return done;
  });
}

int SimEndpoint::open_streams() const {
  return state_.with([](const State& st) { return static_cast<int>(st.mic_streams.size() + st.loop_streams.size()); });
}

// Counts streams ever built, of both kinds; closing one does not lower it.
int SimEndpoint::streams_built() const {
  return state_.with([](const State& st) { return st.built; });
}

bool SimEndpoint::running() const {
  return state_.with([](const State& st) {
    for (auto* s : st.mic_streams)
      if (s->started && !s->gone) return true;
    // Loopback streams carry no gone flag, so a started one still counts as running after the
    // device vanishes, until it is stopped or destroyed.
    for (auto* s : st.loop_streams)
      if (s->started) return true;
    return false;
  });
}

// Counts microphone frames only, summed over the streams: two streams that each take 480 frames
// add 960.
std::uint64_t SimEndpoint::frames_delivered() const {
  return state_.with([](const State& st) { return st.delivered; });
}

void SimEndpoint::vanish() {
  // The loss reaches the running streams' error callbacks under the lock, as a device's does.
  state_.with([](State& st) {
    st.active = false;
    for (auto* s : st.mic_streams) {
      // Only started streams are told, and a second vanish() reports nothing new because gone is
      // set below. Loopback streams learn of the loss at their next poll or read.
      if (s->started && !s->gone && s->error) s->error(StreamError{StreamError::Kind::device_gone, {}});
      s->gone = true;
    }
    // Frees threads stuck in a scripted hang at build, open or close, which would otherwise wait
    // on a device that is gone.
    st.hang_released = true;
  });
}

// ---- the layer -------------------------------------------------------------------------------------

SimDeviceLayer::SimDeviceLayer(const Clock& clock, std::string api_name) : clock_(clock), api_(std::move(api_name)) {}
SimDeviceLayer::~SimDeviceLayer() = default;

std::shared_ptr<SimEndpoint> SimDeviceLayer::add_microphone(MicrophoneSpec spec) {
  std::shared_ptr<SimEndpoint> ep(new SimEndpoint(clock_, DataFlow::capture, spec.id));
  // The script is put in before the endpoint is listed, so a lookup through the layer cannot meet
  // one with neither a microphone nor an output.
  ep->state_.with([&](SimEndpoint::State& st) { st.mic = std::move(spec); });
  devices_.with([&](Devices& d) { d.all.push_back(ep); });
  return ep;
}

std::shared_ptr<SimEndpoint> SimDeviceLayer::add_output(OutputSpec spec) {
  std::shared_ptr<SimEndpoint> ep(new SimEndpoint(clock_, DataFlow::render, spec.id));
  ep->state_.with([&](SimEndpoint::State& st) { st.out = std::move(spec); });
  devices_.with([&](Devices& d) { d.all.push_back(ep); });
  return ep;
}

void SimDeviceLayer::remove(std::string_view id) {
  // Matches are gathered under the devices_ lock but vanish after it is released, because vanish()
  // runs error callbacks. They stay in the list, where endpoint_by_id() still finds them and
  // endpoints() leaves them out.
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
      // Without a role all three defaults for the direction change, and an empty id clears them.
      // The first index, 0 for capture and 1 for render, must match the one in default_endpoint().
      if (!role || static_cast<int>(*role) == r) d.defaults[f][r] = id;
    }
  });
}

// Fails endpoints() alone; lookups by default role or by id do not consult it.
void SimDeviceLayer::fail_enumeration(std::optional<DeviceError> e) {
  devices_.with([&](Devices& d) { d.enum_error = std::move(e); });
}

DeviceResult<std::vector<EndpointPtr>> SimDeviceLayer::endpoints(DataFlow flow) {
  return devices_.with([&](const Devices& d) -> DeviceResult<std::vector<EndpointPtr>> {
    if (d.enum_error) return std::unexpected(*d.enum_error);
    std::vector<EndpointPtr> out;
    for (const auto& e : d.all) {
      // Takes the endpoint's lock while devices_ is held. Code that needs both must keep this
      // order, or two threads could block each other.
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
      // A default whose device is inactive or of the other direction counts as not found; no other
      // endpoint takes its place.
      if (e->flow_ == flow && e->id_ == *id && e->is_active().value_or(false)) return EndpointPtr(e);
    }
    return std::unexpected(not_found());
  });
}

DeviceResult<EndpointPtr> SimDeviceLayer::endpoint_by_id(std::string_view id) {
  return devices_.with([&](const Devices& d) -> DeviceResult<EndpointPtr> {
    for (const auto& e : d.all) {
      // Vanished endpoints are returned too, and if an id was added twice the earlier one wins.
      if (e->id_ == id) return EndpointPtr(e);
    }
    return std::unexpected(not_found());
  });
}

}  // namespace kivo::audio::sim
