/*
 * Offers the devices of a PulseAudio server as endpoints, records from sources for the microphone
 * and from sink monitors for system audio, and counts the changes the server reports. live() hands
 * out the layer's connection and replaces it once it is dead, while endpoints and streams go on
 * using the connection they were made with. Callers take the loop's lock, start an operation and
 * wait; the callbacks run on the loop thread under that same lock, fill the caller's result and
 * signal. Recorded bytes go from RecordStream::on_read straight to the microphone's callback, or
 * into a guarded queue that the loopback reader polls.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include <pulse/pulseaudio.h>

#include "kivo/audio/pulse.hpp"
#include "kivo/core/guarded.hpp"
#include "kivo/core/log.hpp"

namespace kivo::audio::pulse {

namespace {

constexpr std::string_view kTarget = "kivo_audio::pulse";
// The texts the capture code recognises a lost device or a lost audio service by.
constexpr std::string_view kUnplugged = "the device has been unplugged";
constexpr std::string_view kServiceGone = "the audio service is not running";

// For the microphone calls. The loopback calls report a lost device as a backend error with the
// kUnplugged text instead.
DeviceError gone_error() { return DeviceError::gone(); }

}  // namespace

// ---------------------------------------------------------------- connection

struct PulseDeviceLayer::Impl {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* ctx = nullptr;
  // Set once by on_context_state and never cleared. It is atomic because live() reads it without
  // the loop's lock.
  std::atomic<bool> dead{false};
  // Moves with every change the server reports of its sinks, their streams or its defaults, and
  // when the connection goes; shared by every connection of one layer.
  std::shared_ptr<std::atomic<std::uint64_t>> changes = std::make_shared<std::atomic<std::uint64_t>>(0);

  using Known = std::map<std::string, std::shared_ptr<class PulseEndpoint>>;  // by "source:" / "sink:" name
  // Callbacks take this guard while the loop's lock is held, so code inside known.with must not
  // take the loop's lock: the two orders together could deadlock.
  Guarded<Known> known;

  // Calls on the context and its streams from outside the loop thread need this lock. The
  // callbacks already run under it and must neither take it again nor wait.
  struct Lock {
    explicit Lock(pa_threaded_mainloop* l) : l_(l) { pa_threaded_mainloop_lock(l_); }
    ~Lock() { pa_threaded_mainloop_unlock(l_); }
    pa_threaded_mainloop* l_;
  };

  // Runs `op` (made under the loop's lock) to its end; false when it could not start or the
  // connection failed.
  bool wait(pa_operation* op) {
    if (op == nullptr) return false;
    // The wait releases the lock while it sleeps, and a signal meant for another operation can
    // wake it, so the state is tested again each time. The context test ends the loop when the
    // connection is lost and no reply can come.
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      if (pa_context_get_state(ctx) != PA_CONTEXT_READY) break;
      pa_threaded_mainloop_wait(loop);
    }
    // Done means that the reply was handled, not that it held a result: a refused server query
    // also ends this way, with the names left empty. The state must be read before the reference
    // is given up.
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
  }
  // Called with the loop's lock held. A lost connection is reported by the fixed text, whatever
  // error number the context holds.
  std::string failure_text() {
    if (dead || pa_context_get_state(ctx) != PA_CONTEXT_READY) return std::string(kServiceGone);
    return pa_strerror(pa_context_errno(ctx));
  }
  DeviceError failure() { return DeviceError::backend_error(failure_text()); }

  ~Impl() {
    // The loop stops first, so no callback runs while the context is taken apart, and it is freed
    // last because the context uses its API. The lock must not be held here; open_connection
    // leaves its locked block before a failed Impl is destroyed.
    if (loop) pa_threaded_mainloop_stop(loop);
    if (ctx) {
      pa_context_disconnect(ctx);
      pa_context_unref(ctx);
    }
    if (loop) pa_threaded_mainloop_free(loop);
  }
};

namespace {

// An owned copy of what the server told about a device, since the info structure and its strings
// are valid only during the callback.
struct DeviceRow {
  bool sink = false;
  std::uint32_t index = PA_INVALID_INDEX;
  std::string name, description, monitor;
  pa_sample_spec spec{};
  pa_channel_map map{};
};

// Sink and source infos share these field names, so one template serves both. A missing name
// becomes empty, and a missing description falls back to the name.
template <class Info>
DeviceRow row_of(const Info* i, bool sink) {
  DeviceRow r;
  r.sink = sink;
  r.index = i->index;
  r.name = i->name ? i->name : "";
  r.description = i->description ? i->description : r.name;
  r.spec = i->sample_spec;
  r.map = i->channel_map;
  return r;
}

}  // namespace

// ---------------------------------------------------------------- endpoints

class PulseEndpoint final : public Endpoint, public std::enable_shared_from_this<PulseEndpoint> {
 public:
  PulseEndpoint(std::shared_ptr<PulseDeviceLayer::Impl> conn, DeviceRow row)
      : conn_(std::move(conn)), row_(std::move(row)) {}

  // The server's own name for the device, which default_endpoint compares with the default's name.
  std::optional<std::string> id() const override { return row_.name; }
  std::optional<std::string> name() const override { return row_.description; }
  DataFlow flow() const override { return row_.sink ? DataFlow::render : DataFlow::capture; }
  DeviceResult<bool> is_active() const override { return active_.load(); }

  DeviceResult<std::vector<ConfigRange>> supported_input_configs() override {
    if (!active_) return std::unexpected(gone_error());
    if (row_.sink) return std::vector<ConfigRange>{};
    // The server converts rate, channels and format: every common configuration is offered.
    std::vector<ConfigRange> out;
    // A stereo source yields F32 mono, F32 stereo, I16 mono and I16 stereo, each containing 16
    // kHz. So negotiate_format can take a mono entry and leave the rate conversion to the server.
    for (SampleFormat f : {SampleFormat::F32, SampleFormat::I16}) {
      out.push_back({1, 8000, 192000, 0, 0, f});
      if (row_.spec.channels > 1) out.push_back({row_.spec.channels, 8000, 192000, 0, 0, f});
    }
    return out;
  }
  DeviceResult<InputConfig> default_input_config() override {
    if (!active_) return std::unexpected(gone_error());
    if (row_.sink) return std::unexpected(DeviceError{DeviceError::Kind::stream_type_unsupported, {}});
    return InputConfig{row_.spec.channels, row_.spec.rate, SampleFormat::F32};
  }
  DeviceResult<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, SampleFormat format,
                                                                DataCallback data, ErrorCallback error) override;

  DeviceResult<WaveFormat> mix_format() override {
    if (!active_) return std::unexpected(DeviceError::backend_error(std::string(kUnplugged)));
    if (!row_.sink) return std::unexpected(DeviceError{DeviceError::Kind::stream_type_unsupported, {}});
    WaveFormat f;
    f.type = WaveFormat::Type::ieee_float;
    f.bits = 32;
    f.channels = row_.spec.channels;
    f.rate = row_.spec.rate;
    f.channel_mask = row_.spec.channels == 1 ? 0x4 : 0x3;
    return f;
  }
  // An empty optional means that the format is taken as it is; otherwise the sink's mix format is
  // offered in its place. PCM of 24 bits, for example, is answered with 32-bit float at the sink's
  // rate.
  DeviceResult<std::optional<WaveFormat>> check_format(const WaveFormat& f) override {
    if (!active_) return std::unexpected(DeviceError::backend_error(std::string(kUnplugged)));
    const bool ok = (f.type == WaveFormat::Type::ieee_float && f.bits == 32) ||
                    (f.type == WaveFormat::Type::pcm && (f.bits == 16 || f.bits == 32));
    if (ok && f.channels > 0 && f.rate > 0) return std::optional<WaveFormat>{};
    auto mix = mix_format();
    if (!mix) return std::unexpected(mix.error());
    return std::optional<WaveFormat>{*mix};
  }
  // Fixed values, not asked of the server. open_loopback uses the same 100000 as its smallest
  // buffer length.
  DeviceResult<DevicePeriods> device_periods() override { return DevicePeriods{100000, 30000}; }
  DeviceResult<std::unique_ptr<LoopbackStream>> open_loopback(const WaveFormat& f, std::int64_t buffer_hns) override;
  bool has_active_session() override;

  void mark_gone() { active_ = false; }
  std::uint32_t index() const { return row_.index; }
  const DeviceRow& row() const { return row_; }
  // The name is left out because endpoints() found this object by it.
  void refresh(DeviceRow row) {
    row_.spec = row.spec;
    row_.description = row.description;
    row_.index = row.index;
    row_.monitor = row.monitor;
    active_ = true;
  }

  std::shared_ptr<PulseDeviceLayer::Impl> conn_;

 private:
  DeviceRow row_;
  // Cleared on the loop thread when the device or the server goes, and read by callers without a
  // lock.
  std::atomic<bool> active_{true};
};

namespace {

// A format without a case becomes the invalid one, which pa_sample_spec_valid then refuses in
// build_input_stream.
pa_sample_format_t pa_format_of(SampleFormat f) {
  switch (f) {
    case SampleFormat::F32:
      return PA_SAMPLE_FLOAT32LE;
    case SampleFormat::I16:
      return PA_SAMPLE_S16LE;
    case SampleFormat::I32:
      return PA_SAMPLE_S32LE;
    case SampleFormat::U8:
      return PA_SAMPLE_U8;
    default:
      return PA_SAMPLE_INVALID;
  }
}

// A record stream and its callbacks, shared by microphone capture and the monitor loopback.
class RecordStream {
 public:
  // `captured`: when the first byte's frame was captured, where the server's timing tells.
  using OnData = std::function<void(const void* data, std::size_t bytes, CaptureTime captured)>;
  using OnEnd = std::function<void(std::string text)>;

  // Only stores its arguments; the server hears of the stream in open(). Both callbacks run on the
  // loop thread with its lock held, so they must be short and must not call back into the stream.
  RecordStream(std::shared_ptr<PulseDeviceLayer::Impl> conn, pa_sample_spec spec, std::string device,
               std::uint32_t fragment_ms, OnData data, OnEnd end)
      : conn_(std::move(conn)),
        spec_(spec),
        device_(std::move(device)),
        fragment_ms_(fragment_ms),
        data_(std::move(data)),
        end_(std::move(end)) {}
  ~RecordStream() { close(); }

  // Returns once the server has the stream ready. After a failure s_ may stay set, and close()
  // releases it. A corked stream delivers nothing until cork(false).
  DeviceResult<void> open(bool corked) {
    PulseDeviceLayer::Impl::Lock lk(conn_->loop);
    if (pa_context_get_state(conn_->ctx) != PA_CONTEXT_READY) return std::unexpected(conn_->failure());
    s_ = pa_stream_new(conn_->ctx, "Kivo capture", &spec_, nullptr);
    if (s_ == nullptr) return std::unexpected(conn_->failure());
    // Set before connecting, so that no state change is missed. PulseAudio keeps the raw this
    // pointer, so the object must stay at one address until close().
    pa_stream_set_read_callback(s_, &RecordStream::on_read, this);
    pa_stream_set_state_callback(s_, &RecordStream::on_state, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // Asks for packets of fragment_ms_: 10 ms of mono 32-bit float at 16 kHz are 160 frames, or
    // 640 bytes. A maxlength of all ones leaves the limit to the server.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragment_ms_ * 1000ull, &spec_));
    // The server's timing (kept up to date and interpolated between updates) says how long ago the
    // audio waiting to be read was captured.
    auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_AUTO_TIMING_UPDATE |
                                       PA_STREAM_INTERPOLATE_TIMING | (corked ? PA_STREAM_START_CORKED : 0));
    if (pa_stream_connect_record(s_, device_.c_str(), &attr, flags) < 0) return std::unexpected(conn_->failure());
    // on_state signals at each change, and the wait lets go of the lock meanwhile. A stream that
    // fails here has also run end_ through on_state.
    for (;;) {
      const auto st = pa_stream_get_state(s_);
      if (st == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(st)) return std::unexpected(conn_->failure());
      pa_threaded_mainloop_wait(conn_->loop);
    }
    // The first timing reply before the first packet, so that the first packet is timed too (a
    // failure here only leaves packets untimed until the next update).
    (void)conn_->wait(pa_stream_update_timing_info(s_, &RecordStream::on_success, conn_->loop));
    return {};
  }
  DeviceResult<void> cork(bool on) {
    PulseDeviceLayer::Impl::Lock lk(conn_->loop);
    if (s_ == nullptr) return std::unexpected(DeviceError::backend_error("the stream is not open"));
    // Waits for the server's reply, so when cork returns the request has been handled and not
    // merely queued.
    if (!conn_->wait(pa_stream_cork(s_, on ? 1 : 0, &RecordStream::on_success, conn_->loop)))
      return std::unexpected(conn_->failure());
    // Timing taken while corked stands still: a fresh reply times the first packets after the start.
    if (!on) (void)conn_->wait(pa_stream_update_timing_info(s_, &RecordStream::on_success, conn_->loop));
    return {};
  }
  void close() {
    if (s_ == nullptr) return;
    // Clearing the callbacks under the lock means none is running or can start once close()
    // returns, so the owner may then be destroyed. As it takes the lock, it must not be called
    // from a callback; a second call finds s_ null and does nothing.
    PulseDeviceLayer::Impl::Lock lk(conn_->loop);
    pa_stream_set_read_callback(s_, nullptr, nullptr);
    pa_stream_set_state_callback(s_, nullptr, nullptr);
    pa_stream_disconnect(s_);
    pa_stream_unref(s_);
    s_ = nullptr;
  }

 private:
  // Whether the request succeeded is ignored: this only wakes wait(), which looks at the
  // operation's state itself.
  static void on_success(pa_stream*, int, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }
  static void on_timing(pa_stream*, int ok, void* self) {
    if (ok) static_cast<RecordStream*>(self)->timed_ = true;
  }
  static void on_state(pa_stream* s, void* self_) {
    auto* self = static_cast<RecordStream*>(self_);
    const auto st = pa_stream_get_state(s);
    // Failed and terminated may both arrive, and the exchange lets end_ run for the first of them
    // only.
    if ((st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) && !self->ended_.exchange(true)) {
      // With DONT_MOVE the server ends the stream when its device leaves.
      self->end_(self->conn_->dead ? std::string(kServiceGone) : std::string(kUnplugged));
    }
    pa_threaded_mainloop_signal(self->conn_->loop, 0);
  }
  static void on_read(pa_stream* s, std::size_t, void* self_) {
    auto* self = static_cast<RecordStream*>(self_);
    // The latency of a record stream is the age of the oldest byte not yet read. Timing from before
    // the audio flowed is stale, so packets are timed once a reply asked for after the first packet.
    if (!std::exchange(self->flowing_, true)) {
      // The reply arrives in on_timing. Waiting for it here would block the very thread that has
      // to receive it, so just the reference is released.
      if (auto* op = pa_stream_update_timing_info(s, &RecordStream::on_timing, self)) pa_operation_unref(op);
    }
    CaptureTime at;
    pa_usec_t age = 0;
    int negative = 0;
    // An age of 30000 µs puts the first byte 30 ms before now. A negative latency counts as zero,
    // so that no capture time lies in the future.
    if (self->timed_ && pa_stream_get_latency(s, &age, &negative) == 0)
      at = std::chrono::steady_clock::now() - std::chrono::microseconds(negative ? 0 : age);
    const void* data = nullptr;
    std::size_t n = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &data, &n) < 0) return;
      // No data and no length means that the buffer is empty, and then there is nothing to drop.
      if (n == 0) break;
      // Null data with a length is a hole. Its filler is zero bytes, except for U8, whose middle
      // value is 0x80.
      if (data != nullptr) {
        self->data_(data, n, at);
      } else {
        // A hole is time the server has no audio for: it is silence, so that what follows keeps its place.
        self->silence_.assign(n, self->spec_.format == PA_SAMPLE_U8 ? std::byte{0x80} : std::byte{0});
        self->data_(self->silence_.data(), n, at);
      }
      // The next block begins where this one ends: 1920 bytes of mono 32-bit float at 48 kHz move
      // the time on by 10 ms.
      if (at) *at += std::chrono::microseconds(pa_bytes_to_usec(n, &self->spec_));
      // The peeked memory is valid only until this call, so the callback has to be done with it
      // first.
      pa_stream_drop(s);
    }
  }

  std::shared_ptr<PulseDeviceLayer::Impl> conn_;
  pa_sample_spec spec_;
  std::string device_;
  std::uint32_t fragment_ms_;
  OnData data_;
  OnEnd end_;
  // Null before open() and after close(), which is what cork() and close() test.
  pa_stream* s_ = nullptr;
  std::atomic<bool> ended_{false};
  std::vector<std::byte> silence_;
  bool flowing_ = false;  // a packet has come (the server's loop thread alone)
  bool timed_ = false;    // the timing reply asked for after it has come
};

// Joins the packets into whole samples for the data callback. Both callbacks are called on the
// loop thread.
class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(std::shared_ptr<PulseEndpoint> ep, pa_sample_spec spec, SampleFormat format, DataCallback data,
                   ErrorCallback error)
      : ep_(std::move(ep)), width_(sample_format_bytes(format)), data_(std::move(data)), error_(std::move(error)) {
    stream_ = std::make_unique<RecordStream>(
        ep_->conn_, spec, ep_->row().name, 10,
        [this, spec](const void* p, std::size_t bytes, CaptureTime at) {
          // Whole samples only; a partial sample waits for the next packet (and began that much earlier).
          if (at && !carry_.empty()) *at -= std::chrono::microseconds(pa_bytes_to_usec(carry_.size(), &spec));
          carry_.insert(carry_.end(), static_cast<const std::byte*>(p), static_cast<const std::byte*>(p) + bytes);
          // The count handed on is in samples over all channels, not frames. With a width of 4, 3
          // bytes carried and 1022 new ones make 1025: 256 samples go out and 1 byte stays.
          const std::size_t whole = carry_.size() / width_ * width_;
          if (whole == 0) return;
          data_(carry_.data(), whole / width_, at);
          carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(whole));
        },
        [this](std::string text) {
          if (error_) error_(StreamError{StreamError::Kind::device_gone, std::move(text)});
        });
  }
  // The record stream goes first, because its callbacks use carry_, data_ and error_.
  ~PulseInputStream() override { stream_.reset(); }

  // Opens uncorked, so data can reach the callback before start() returns.
  DeviceResult<void> start() override {
    if (!ep_->is_active().value_or(false)) return std::unexpected(gone_error());
    return stream_->open(false);
  }
  // Says that the stream gives times at all; a single packet can still come without one, as the
  // first does before on_timing has run.
  bool timed() const override { return true; }

 private:
  std::shared_ptr<PulseEndpoint> ep_;
  std::size_t width_;
  DataCallback data_;
  ErrorCallback error_;
  std::vector<std::byte> carry_;
  std::unique_ptr<RecordStream> stream_;
};

// Records a sink's monitor source. The loop thread appends to captured_ and the capture thread
// takes packets from it by polling, so both sides go through the guard.
class PulseLoopbackStream final : public LoopbackStream {
 public:
  PulseLoopbackStream(std::shared_ptr<PulseEndpoint> ep, pa_sample_spec spec, std::uint32_t buffer_frames)
      : ep_(std::move(ep)), frame_bytes_(pa_frame_size(&spec)), buffer_frames_(buffer_frames), rate_(spec.rate) {
    stream_ = std::make_unique<RecordStream>(
        ep_->conn_, spec, ep_->row().monitor, 10,
        [this](const void* p, std::size_t bytes, CaptureTime at) {
          captured_.with([&](Captured& c) {
            auto* b = static_cast<const std::byte*>(p);
            // The first timed bytes time those still waiting before them too.
            if (c.pending.empty() || (!c.front_at && at)) {
              // The time belongs to the oldest waiting frame, so the length of what is already
              // queued is taken off: 4800 frames at 48 kHz put it 100 ms earlier. For an empty
              // queue nothing is taken off.
              c.front_at = at;
              if (at)
                *c.front_at -= std::chrono::nanoseconds(1000000000ull * (c.pending.size() / frame_bytes_) / rate_);
            }
            c.pending.insert(c.pending.end(), b, b + bytes);
            // At most two seconds wait unread; older audio is dropped and reported.
            const std::size_t cap = static_cast<std::size_t>(rate_) * 2 * frame_bytes_;
            if (c.pending.size() > cap) {
              // Stereo float at 48 kHz has 8-byte frames and a limit of 768000 bytes. The cut is
              // rounded down to whole frames, because a partial one would shift the channels of
              // everything after it.
              const std::size_t cut = (c.pending.size() - cap) / frame_bytes_ * frame_bytes_;
              c.pending.erase(c.pending.begin(), c.pending.begin() + static_cast<std::ptrdiff_t>(cut));
              // Comes after the erase, since advance() looks at whether anything is still pending.
              c.advance(cut / frame_bytes_, rate_);
              c.lost = true;
            }
          });
        },
        [this](std::string text) { captured_.with([&](Captured& c) { c.failure = std::move(text); }); });
  }
  // Closes the record stream before captured_ goes, as its callbacks write there.
  ~PulseLoopbackStream() override { stream_.reset(); }

  // Opened corked, so nothing is recorded until start() uncorks it.
  DeviceResult<void> open() { return stream_->open(true); }
  std::uint32_t buffer_frames() const override { return buffer_frames_; }
  bool timed() const override { return true; }
  DeviceResult<void> start() override { return stream_->cork(false); }
  // Audio already queued stays and can still be read after the stop.
  DeviceResult<void> stop() override { return stream_->cork(true); }
  DeviceResult<std::uint32_t> next_packet_frames() override {
    return captured_.with([&](const Captured& c) -> DeviceResult<std::uint32_t> {
      // A failure comes before waiting audio: once it is set, this call and read_packet return the
      // error on every later call.
      if (c.failure) return std::unexpected(DeviceError::backend_error(*c.failure));
      const std::size_t frames = c.pending.size() / frame_bytes_;
      // Large backlogs are handed out in pieces: with a buffer of 480 frames, 1200 waiting frames
      // are read as 480, 480 and 240. Less than one frame counts as 0.
      return static_cast<std::uint32_t>(std::min<std::size_t>(frames, buffer_frames_));
    });
  }
  DeviceResult<PacketFlags> read_packet(std::vector<std::byte>& out, std::uint32_t& frames) override {
    return captured_.with([&](Captured& c) -> DeviceResult<PacketFlags> {
      if (c.failure) return std::unexpected(DeviceError::backend_error(*c.failure));
      // Counted afresh, because the loop thread may have added audio since next_packet_frames. The
      // caller has to go by frames, and the bytes are appended to whatever out already holds.
      const std::size_t n = std::min<std::size_t>(c.pending.size() / frame_bytes_, buffer_frames_);
      frames = static_cast<std::uint32_t>(n);
      const auto end = c.pending.begin() + static_cast<std::ptrdiff_t>(n * frame_bytes_);
      out.insert(out.end(), c.pending.begin(), end);
      c.pending.erase(c.pending.begin(), end);
      PacketFlags flags;
      // The loss is reported once, with the first packet read after the cut.
      flags.discontinuity = std::exchange(c.lost, false);
      // Taken before advance() moves the time on to the next packet.
      flags.captured = c.front_at;
      c.advance(n, rate_);
      return flags;
    });
  }

 private:
  std::shared_ptr<PulseEndpoint> ep_;
  std::size_t frame_bytes_;
  std::uint32_t buffer_frames_;
  std::uint32_t rate_;
  // What the server's thread has recorded and the capture thread has not read yet.
  struct Captured {
    std::deque<std::byte> pending;
    CaptureTime front_at;  // when the first frame waiting was captured
    bool lost = false;
    std::optional<std::string> failure;
    // `frames` left the front.
    void advance(std::size_t frames, std::uint32_t rate) {
      // With nothing waiting there is no frame to time; the next bytes to arrive set the time
      // again.
      if (pending.empty()) {
        front_at.reset();
      } else if (front_at) {
        *front_at += std::chrono::nanoseconds(1000000000ull * frames / rate);
      }
    }
  };
  Guarded<Captured> captured_;
  std::unique_ptr<RecordStream> stream_;
};

}  // namespace

DeviceResult<std::unique_ptr<InputStream>> PulseEndpoint::build_input_stream(const StreamConfig& config,
                                                                             SampleFormat format, DataCallback data,
                                                                             ErrorCallback error) {
  if (!active_) return std::unexpected(gone_error());
  if (row_.sink) return std::unexpected(DeviceError{DeviceError::Kind::stream_type_unsupported, {}});
  pa_sample_spec spec{pa_format_of(format), config.rate, static_cast<std::uint8_t>(config.channels)};
  if (!pa_sample_spec_valid(&spec)) return std::unexpected(DeviceError{DeviceError::Kind::config_unsupported, {}});
  // shared_from_this needs the endpoint to be owned by a shared_ptr, as endpoints() makes it. No
  // stream exists on the server until start().
  return std::unique_ptr<InputStream>(
      std::make_unique<PulseInputStream>(shared_from_this(), spec, format, std::move(data), std::move(error)));
}

DeviceResult<std::unique_ptr<LoopbackStream>> PulseEndpoint::open_loopback(const WaveFormat& f,
                                                                           std::int64_t buffer_hns) {
  if (!active_) return std::unexpected(DeviceError::backend_error(std::string(kUnplugged)));
  if (!row_.sink) return std::unexpected(DeviceError{DeviceError::Kind::stream_type_unsupported, {}});
  pa_sample_format_t pf = PA_SAMPLE_INVALID;
  if (f.type == WaveFormat::Type::ieee_float && f.bits == 32) pf = PA_SAMPLE_FLOAT32LE;
  if (f.type == WaveFormat::Type::pcm && f.bits == 16) pf = PA_SAMPLE_S16LE;
  if (f.type == WaveFormat::Type::pcm && f.bits == 32) pf = PA_SAMPLE_S32LE;
  pa_sample_spec spec{pf, f.rate, static_cast<std::uint8_t>(f.channels)};
  if (!pa_sample_spec_valid(&spec)) return std::unexpected(DeviceError{DeviceError::Kind::config_unsupported, {}});
  // The buffer length counts ten million units to the second: 200000 at 48000 Hz gives 960 frames.
  // Shorter requests are raised to 100000, here 480 frames, and the result is never 0.
  const auto frames = static_cast<std::uint32_t>(std::max<std::int64_t>(
      1, static_cast<std::int64_t>(f.rate) * std::max<std::int64_t>(buffer_hns, 100000) / 10000000));
  auto s = std::make_unique<PulseLoopbackStream>(shared_from_this(), spec, frames);
  // On failure s is destroyed on the way out, which closes the half-open stream.
  if (auto r = s->open(); !r) return std::unexpected(r.error());
  return std::unique_ptr<LoopbackStream>(std::move(s));
}

// ---------------------------------------------------------------- the layer

namespace {

void on_context_state(pa_context* c, void* impl_) {
  auto* impl = static_cast<PulseDeviceLayer::Impl*>(impl_);
  const auto st = pa_context_get_state(c);
  // Runs on the loop thread. The exchange makes the count and the marking happen once, even if the
  // context reports both failed and terminated.
  if ((st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) && !impl->dead.exchange(true)) {
    impl->changes->fetch_add(1, std::memory_order_relaxed);
    // The server went away: every device of this connection has gone with it.
    impl->known.with([](const PulseDeviceLayer::Impl::Known& known) {
      for (const auto& [key, ep] : known) ep->mark_gone();
    });
  }
  // Sent for every state, because open_connection waits for the ready state as well as for a
  // failure.
  pa_threaded_mainloop_signal(impl->loop, 0);
}

// Lives on the caller's stack while the callbacks fill it, so the caller must not leave before
// wait() has returned.
struct RowList {
  std::vector<DeviceRow> rows;
  pa_threaded_mainloop* loop;
};

void on_source(pa_context*, const pa_source_info* i, int eol, void* p) {
  auto* l = static_cast<RowList*>(p);
  // Called once for each source and then with eol set. Monitor sources are left out, since they
  // carry a sink's output and are no microphones; loopback reaches them by the name on_sink keeps.
  if (eol == 0 && i != nullptr && i->monitor_of_sink == PA_INVALID_INDEX) l->rows.push_back(row_of(i, false));
  if (eol != 0) pa_threaded_mainloop_signal(l->loop, 0);
}

void on_sink(pa_context*, const pa_sink_info* i, int eol, void* p) {
  auto* l = static_cast<RowList*>(p);
  if (eol == 0 && i != nullptr) {
    auto r = row_of(i, true);
    r.monitor = i->monitor_source_name ? i->monitor_source_name : "";
    l->rows.push_back(std::move(r));
  }
  if (eol != 0) pa_threaded_mainloop_signal(l->loop, 0);
}

struct ServerNames {
  std::string sink, source;
  pa_threaded_mainloop* loop;
};

void on_server(pa_context*, const pa_server_info* i, void* p) {
  auto* s = static_cast<ServerNames*>(p);
  // Without an answer both names stay empty, which callers take as no default device.
  if (i) {
    s->sink = i->default_sink_name ? i->default_sink_name : "";
    s->source = i->default_source_name ? i->default_source_name : "";
  }
  pa_threaded_mainloop_signal(s->loop, 0);
}

struct InputList {
  std::vector<std::pair<SinkInput, std::uint32_t>> rows;  // with the sink's index
  pa_threaded_mainloop* loop;
};

void on_sink_input(pa_context*, const pa_sink_input_info* i, int eol, void* p) {
  auto* l = static_cast<InputList*>(p);
  if (eol == 0 && i != nullptr) {
    SinkInput s;
    s.index = i->index;
    s.corked = i->corked != 0;
    if (const char* v = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_ID)) {
      char* end = nullptr;
      const unsigned long pid = std::strtoul(v, &end, 10);
      // Only a value that is a number to its end counts: "1234" gives the pid 1234, while "12a" or
      // an empty text leaves pid as it was.
      if (end != v && *end == '\0') s.pid = static_cast<std::uint32_t>(pid);
    }
    if (const char* v = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_BINARY)) s.binary = v;
    if (const char* v = pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_NAME)) s.application = v;
    // The server gives the sink as an index; sink_inputs() turns it into a name afterwards.
    l->rows.emplace_back(std::move(s), i->sink);
  }
  if (eol != 0) pa_threaded_mainloop_signal(l->loop, 0);
}

// Every event is a change of the sinks, their streams or the defaults; device removals also turn
// the endpoint inactive at once, and its streams end.
void on_subscription(pa_context*, pa_subscription_event_type_t t, std::uint32_t index, void* impl_) {
  auto* impl = static_cast<PulseDeviceLayer::Impl*>(impl_);
  impl->changes->fetch_add(1, std::memory_order_relaxed);
  const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  if ((t & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_REMOVE) return;
  if (facility != PA_SUBSCRIPTION_EVENT_SOURCE && facility != PA_SUBSCRIPTION_EVENT_SINK) return;
  // Sinks and sources are numbered separately and the event carries only the index, so the prefix
  // is needed to hit the right device.
  const char* prefix = facility == PA_SUBSCRIPTION_EVENT_SINK ? "sink:" : "source:";
  // Collected first and handled after the guard is released, so that logging does not happen under
  // it.
  std::vector<std::shared_ptr<PulseEndpoint>> gone;
  impl->known.with([&](const PulseDeviceLayer::Impl::Known& known) {
    for (const auto& [key, ep] : known)
      if (key.starts_with(prefix) && ep->index() == index && ep->is_active().value_or(false)) gone.push_back(ep);
  });
  for (auto& ep : gone) {
    log::info("an audio device left", {{"device", ep->row().name}}, kTarget);
    ep->mark_gone();
  }
}

}  // namespace

namespace {

// Blocks until the server accepts or refuses the connection, and does not start a server itself.
// On each failure the Impl destructor clears up whatever had been created by then.
std::expected<std::shared_ptr<PulseDeviceLayer::Impl>, std::string> open_connection(
    const std::string& client_name, std::shared_ptr<std::atomic<std::uint64_t>> changes) {
  using Impl = PulseDeviceLayer::Impl;
  auto impl = std::make_shared<Impl>();
  impl->changes = std::move(changes);
  impl->loop = pa_threaded_mainloop_new();
  if (impl->loop == nullptr) return std::unexpected("cannot create the PulseAudio main loop");
  impl->ctx = pa_context_new(pa_threaded_mainloop_get_api(impl->loop), client_name.c_str());
  if (impl->ctx == nullptr) return std::unexpected("cannot create a PulseAudio context");
  // Registered before the loop starts, so that no change of state is missed. The raw pointer stays
  // valid because Impl owns the context that holds it.
  pa_context_set_state_callback(impl->ctx, on_context_state, impl.get());
  if (pa_threaded_mainloop_start(impl->loop) < 0) return std::unexpected("cannot start the PulseAudio main loop");
  {
    Impl::Lock lk(impl->loop);
    if (pa_context_connect(impl->ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return std::unexpected(std::string("cannot connect to PulseAudio: ") + pa_strerror(pa_context_errno(impl->ctx)));
    for (;;) {
      const auto st = pa_context_get_state(impl->ctx);
      if (st == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(st))
        return std::unexpected(std::string("cannot connect to PulseAudio: ") +
                               pa_strerror(pa_context_errno(impl->ctx)));
      pa_threaded_mainloop_wait(impl->loop);
    }
    // Subscribing needs a ready context, so it comes after the loop above.
    pa_context_set_subscribe_callback(impl->ctx, on_subscription, impl.get());
    auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                    PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SERVER);
    if (auto* op = pa_context_subscribe(impl->ctx, mask, nullptr, nullptr)) pa_operation_unref(op);
  }
  log::info("connected to PulseAudio", {{"server", pa_context_get_server(impl->ctx) ?: ""}}, kTarget);
  return impl;
}

void detach(PulseDeviceLayer::Impl& impl) {
  // Endpoints keep a connection alive; its loop no longer calls into the device list.
  PulseDeviceLayer::Impl::Lock lk(impl.loop);
  // Only the change events are cut off. The state callback stays, so endpoints of this connection
  // are still marked gone when its server leaves.
  pa_context_set_subscribe_callback(impl.ctx, nullptr, nullptr);
}

}  // namespace

std::expected<std::shared_ptr<PulseDeviceLayer>, std::string> PulseDeviceLayer::connect(
    const std::string& client_name) {
  auto changes = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Fails when no server answers. waiting() instead makes a layer without a connection, whose
  // first use tries to connect.
  auto impl = open_connection(client_name, changes);
  if (!impl) return std::unexpected(impl.error());
  return std::shared_ptr<PulseDeviceLayer>(
      new PulseDeviceLayer(std::move(*impl), std::move(changes), client_name, std::string(kServiceGone)));
}

std::shared_ptr<PulseDeviceLayer> PulseDeviceLayer::waiting(const std::string& client_name, std::string absent) {
  return std::shared_ptr<PulseDeviceLayer>(
      new PulseDeviceLayer(nullptr, std::make_shared<std::atomic<std::uint64_t>>(0), client_name, std::move(absent)));
}

PulseDeviceLayer::PulseDeviceLayer(std::shared_ptr<Impl> impl, std::shared_ptr<std::atomic<std::uint64_t>> changes,
                                   std::string client_name, std::string absent)
    : client_name_(std::move(client_name)),
      absent_(std::move(absent)),
      changes_(std::move(changes)),
      connection_(Connection{std::move(impl), std::nullopt}) {}

std::uint64_t PulseDeviceLayer::changes() const {
  (void)live();  // a server that has come back counts as a change
  return changes_->load(std::memory_order_relaxed);
}

PulseDeviceLayer::~PulseDeviceLayer() {
  connection_.with([](Connection& c) {
    if (c.impl) detach(*c.impl);
  });
}

// Gives a working connection or null. The whole attempt runs under the guard, so two threads
// cannot both connect, and a second caller waits for the first one's result.
std::shared_ptr<PulseDeviceLayer::Impl> PulseDeviceLayer::live(bool at_once) const {
  return connection_.with([&](Connection& c) -> std::shared_ptr<Impl> {
    if (c.impl && !c.impl->dead) return c.impl;
    // A server that went away, or was never there, is asked again at most four times a second.
    const auto now = std::chrono::steady_clock::now();
    // The limit keeps polling callers from trying to connect on every call; at_once passes over
    // it. With no attempt made yet, the first call always tries.
    if (!at_once && c.tried && now - *c.tried < kRetryEvery) return nullptr;
    c.tried = now;
    auto fresh = open_connection(client_name_, changes_);
    // The dead connection is kept on failure, so that a later success still detaches it and is
    // logged as a reconnection.
    if (!fresh) return nullptr;
    if (c.impl) {
      detach(*c.impl);
      log::info("reconnected to PulseAudio", {}, kTarget);
    }
    c.impl = std::move(*fresh);
    // All connections of the layer share this counter, so it does not fall back after a
    // reconnection, and whoever watches it sees that the devices need listing again.
    changes_->fetch_add(1, std::memory_order_relaxed);
    return c.impl;
  });
}

std::optional<std::string> PulseDeviceLayer::unavailable() const {
  // Asks at once, and a connection made here is kept: find_selected_microphone relies on that when
  // it lists the devices right after this call.
  if (live(true)) return std::nullopt;
  return absent_;
}

bool pulse_server_available() { return PulseDeviceLayer::connect("Kivo probe").has_value(); }

DeviceResult<std::vector<EndpointPtr>> PulseDeviceLayer::endpoints(DataFlow flow) {
  // While no server answers there is no device (unavailable() says why).
  auto impl = live();
  if (!impl) return std::vector<EndpointPtr>{};
  RowList list{{}, impl->loop};
  {
    Impl::Lock lk(impl->loop);
    pa_operation* op = flow == DataFlow::render ? pa_context_get_sink_info_list(impl->ctx, on_sink, &list)
                                                : pa_context_get_source_info_list(impl->ctx, on_source, &list);
    // The locked block ends before known is used, which keeps the two locks from being nested the
    // other way round from the callbacks.
    if (!impl->wait(op)) return std::unexpected(impl->failure());
  }
  const char* prefix = flow == DataFlow::render ? "sink:" : "source:";
  std::vector<EndpointPtr> out;
  impl->known.with([&](Impl::Known& known) {
    std::vector<std::string> present;
    for (auto& row : list.rows) {
      const std::string key = prefix + row.name;
      present.push_back(key);
      auto it = known.find(key);
      // An endpoint object stands for one stay of a device. If "sink:a" goes from index 3 to index
      // 7, it left and came back: the old object stays gone for its holders and a new one takes
      // its key. An unchanged device keeps its object.
      if (it == known.end() || !it->second->is_active().value_or(false) || it->second->index() != row.index) {
        if (it != known.end()) it->second->mark_gone();
        it = known.insert_or_assign(key, std::make_shared<PulseEndpoint>(impl, row)).first;
      } else {
        it->second->refresh(row);
      }
      out.push_back(it->second);
    }
    // Devices of this flow that are no longer listed have left.
    for (auto& [key, ep] : known)
      if (key.starts_with(prefix) && std::find(present.begin(), present.end(), key) == present.end() &&
          ep->is_active().value_or(false))
        ep->mark_gone();
  });
  return out;
}

// The role is ignored, since the server has one default for each direction.
DeviceResult<EndpointPtr> PulseDeviceLayer::default_endpoint(DataFlow flow, DeviceRole) {
  auto impl = live();
  if (!impl) return std::unexpected(DeviceError::backend_error(absent_));
  ServerNames names{{}, {}, impl->loop};
  {
    Impl::Lock lk(impl->loop);
    if (!impl->wait(pa_context_get_server_info(impl->ctx, on_server, &names))) return std::unexpected(impl->failure());
  }
  const std::string& name = flow == DataFlow::render ? names.sink : names.source;
  if (name.empty()) return std::unexpected(DeviceError::backend_error("there is no default device"));
  // The name is looked up in a fresh list, so the result is the shared endpoint object. A default
  // that is not listed, such as a monitor source or a device that has just left, counts as no
  // default.
  auto all = endpoints(flow);
  if (!all) return std::unexpected(all.error());
  for (auto& ep : *all)
    if (ep->id() == name) return ep;
  return std::unexpected(DeviceError::backend_error("there is no default device"));
}

DeviceResult<EndpointPtr> PulseDeviceLayer::endpoint_by_id(std::string_view id) {
  for (DataFlow flow : {DataFlow::capture, DataFlow::render}) {
    auto all = endpoints(flow);
    if (!all) return std::unexpected(all.error());
    for (auto& ep : *all)
      if (ep->id() == id) return ep;
  }
  // No present device matched, but one that has left may still be known. It is returned inactive,
  // so the caller can tell a lost device from an id never seen.
  auto impl = live();
  if (!impl) return std::unexpected(DeviceError::backend_error(absent_));
  auto known = impl->known.with([&](const Impl::Known& all) -> std::shared_ptr<PulseEndpoint> {
    for (const char* prefix : {"source:", "sink:"})
      if (auto it = all.find(prefix + std::string(id)); it != all.end()) return it->second;
    return nullptr;
  });
  if (known) return known;
  return std::unexpected(DeviceError::backend_error("no audio device has the id " + std::string(id)));
}

DeviceResult<std::vector<SinkSummary>> PulseDeviceLayer::sinks() {
  auto eps = endpoints(DataFlow::render);
  if (!eps) return std::unexpected(eps.error());
  std::vector<SinkSummary> out;
  for (auto& ep : *eps) out.push_back({ep->id().value_or(""), ep->name().value_or("")});
  return out;
}

DeviceResult<std::vector<SinkInput>> PulseDeviceLayer::sink_inputs() {
  auto impl = live();
  if (!impl) return std::unexpected(DeviceError::backend_error(absent_));
  auto eps = endpoints(DataFlow::render);
  if (!eps) return std::unexpected(eps.error());
  InputList list{{}, impl->loop};
  {
    Impl::Lock lk(impl->loop);
    if (!impl->wait(pa_context_get_sink_input_info_list(impl->ctx, on_sink_input, &list)))
      return std::unexpected(impl->failure());
  }
  std::vector<SinkInput> out;
  for (auto& [input, sink_index] : list.rows) {
    // Indexes are matched against the sinks listed just before. A stream whose sink is not among
    // them is still returned, with its sink name unset.
    for (auto& ep : *eps)
      if (static_cast<PulseEndpoint&>(*ep).index() == sink_index) input.sink = ep->id().value_or("");
    out.push_back(std::move(input));
  }
  return out;
}

std::optional<std::string> PulseDeviceLayer::default_sink() {
  auto impl = live();
  if (!impl) return std::nullopt;
  ServerNames names{{}, {}, impl->loop};
  Impl::Lock lk(impl->loop);
  // No server, a failed query and no default all give the same empty result.
  if (!impl->wait(pa_context_get_server_info(impl->ctx, on_server, &names)) || names.sink.empty()) return std::nullopt;
  return names.sink;
}

// Uses the endpoint's own connection and not live(), because row_.index has meaning only there. A
// failed query counts as no session.
bool PulseEndpoint::has_active_session() {
  if (!active_ || !row_.sink) return false;
  auto* layer_impl = conn_.get();
  InputList list{{}, layer_impl->loop};
  {
    PulseDeviceLayer::Impl::Lock lk(layer_impl->loop);
    if (!layer_impl->wait(pa_context_get_sink_input_info_list(layer_impl->ctx, on_sink_input, &list))) return false;
  }
  // One stream that plays to this sink and is not corked is enough; paused streams do not count.
  return std::any_of(list.rows.begin(), list.rows.end(),
                     [&](auto& r) { return r.second == row_.index && !r.first.corked; });
}

}  // namespace kivo::audio::pulse
