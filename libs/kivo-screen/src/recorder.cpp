// The recorder thread: set-up, the frame loop on the meeting clock, segment rotation, and the frame
// handler that the capture calls on its own thread. Captured pictures travel through four
// preallocated picture slots; each slot number is at any moment in exactly one place: the free
// stack, the handler (while it copies), a `Frame` message, or the loop's pending slot.
#include "kivo/screen/recorder.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "kivo/core/guarded.hpp"
#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"
#include "kivo/screen/poster.hpp"

namespace kivo::screen {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSlate = 4;

struct Control {
  struct Frame {
    std::size_t slot = 0;
  };
  struct Paused {
    bool paused = false;
  };
  struct Stop {};
  std::variant<Frame, Paused, Stop> value;
};

struct Picture {
  std::vector<std::uint8_t> pixels;  // encoded width x height, BGRA, black at first
};

struct CaptureShared {
  chan::Sender<Control> control;
  chan::Sender<ScreenEvent> events;
  std::vector<Picture> pictures;  // slots 0-3, then the slate
  MeetingClock clock;
  std::shared_ptr<std::atomic<bool>> paused;
  // Held while a picture is copied into a slot, one copy at a time. The pictures need no lock: a slot
  // taken from the free ones is its taker's alone until it is sent on, and the channel hands it over.
  std::mutex context_mu;                                       // orders the copies into the slots; guards no value
  Guarded<std::vector<std::size_t>> free_slots{{0, 1, 2, 3}};  // top at the back
  std::uint64_t last_taken_ms = 0;                             // the handler's alone
  std::uint64_t frame_interval_ms = 0;
  std::atomic<std::uint64_t> dropped{0}, paused_discarded{0}, resized_frames{0};
  std::atomic<std::uint64_t> last_content_size{0};
  std::uint32_t width = 0, height = 0;

  void put_back(std::size_t slot) {
    free_slots.with([&](std::vector<std::size_t>& slots) { slots.push_back(slot); });
  }
  std::optional<std::size_t> take_slot() {
    return free_slots.with([](std::vector<std::size_t>& slots) -> std::optional<std::size_t> {
      if (slots.empty()) return std::nullopt;
      auto s = slots.back();
      slots.pop_back();
      return s;
    });
  }
};

std::uint64_t pack_size(std::int64_t w, std::int64_t h) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(std::max<std::int64_t>(w, 0))) << 32) |
         static_cast<std::uint32_t>(std::max<std::int64_t>(h, 0));
}

// events are advisory: a full queue drops one, a closed one has no reader left.
void offer(const chan::Sender<ScreenEvent>& tx, ScreenEvent e) { (void)tx.try_send(std::move(e)); }

void on_frame_arrived(CaptureShared& c, const CapturedFrame& frame) {
  if (c.paused->load()) {
    c.paused_discarded.fetch_add(1);
    return;
  }
  const std::uint64_t now = c.clock();
  const std::uint64_t next = c.last_taken_ms > std::numeric_limits<std::uint64_t>::max() - c.frame_interval_ms
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : c.last_taken_ms + c.frame_interval_ms;
  if (now < next) return;
  auto slot = c.take_slot();
  if (!slot) {
    c.dropped.fetch_add(1);
    return;
  }
  if (!frame.pixels) {
    log::warn("captured frame had no readable texture",
              {{"error", ScreenError::failed("GetInterface<ID3D11Texture2D>: no picture").message()}});
    c.put_back(*slot);
    c.dropped.fetch_add(1);
    return;
  }
  const std::int64_t cw = std::max<std::int64_t>(frame.width, 0), ch = std::max<std::int64_t>(frame.height, 0);
  const auto size = pack_size(cw, ch);
  if (c.last_content_size.exchange(size) != size)
    offer(c.events, ScreenEvent{ScreenEvent::Resized{static_cast<std::uint32_t>(cw), static_cast<std::uint32_t>(ch)}});
  if (cw < c.width || ch < c.height) c.resized_frames.fetch_add(1);
  const auto rw = static_cast<std::size_t>(std::min<std::int64_t>(cw, c.width));
  const auto rh = static_cast<std::size_t>(std::min<std::int64_t>(ch, c.height));
  if (rw == 0 || rh == 0) {
    c.put_back(*slot);
    c.dropped.fetch_add(1);
    return;
  }
  {
    std::lock_guard lk(c.context_mu);
    auto& dst = c.pictures[*slot].pixels;
    for (std::size_t y = 0; y < rh; ++y)
      std::memcpy(dst.data() + y * c.width * 4, frame.pixels + y * frame.stride, rw * 4);
  }
  c.last_taken_ms = now;
  if (!c.control.try_send(Control{Control::Frame{*slot}})) {
    c.put_back(*slot);
    c.dropped.fetch_add(1);
  }
}

struct StartReport {
  std::optional<ScreenError> error;  // none: started
  chan::Sender<Control> control;
};

struct ThreadArgs {
  chan::Sender<ScreenEvent> events;
  chan::Sender<StartReport> report;
  ScreenRecorderConfig config;
  MeetingClock clock;
  std::shared_ptr<std::atomic<bool>> paused;
  ScreenPlatform platform;
  std::shared_ptr<std::unique_ptr<FrameSource>> source;  // shared with the handle, which closes it
};

// The encoder a recording uses: the hardware one's name (none: the software encoder) and the frame rate.
struct EncoderChoice {
  std::optional<std::string> hardware_name;
  std::uint32_t fps = 0;
};

std::expected<EncoderChoice, ScreenError> choose_encoder(const ThreadArgs& a) {
  EncoderChoice out;
  if (std::getenv("KIVO_SCREEN_FORCE_SW")) {
    log::warn("KIVO_SCREEN_FORCE_SW is set; pretending no hardware encoder exists");
  } else if (a.platform.hardware_encoder) {
    out.hardware_name = a.platform.hardware_encoder();
  }
  if (out.hardware_name) {
    out.fps = std::max(a.config.fps, 1u);
  } else if (!a.config.allow_software_video_encoder) {
    return std::unexpected(ScreenError::no_hardware_encoder());
  } else {
    out.fps = std::max(a.config.software_fps, 1u);
    log::warn("no hardware H.264 encoder; recording the screen on the software encoder at a reduced frame rate",
              {{"fps", out.fps}});
  }
  return out;
}

// The state the capture's frame handler shares with the loop, for pictures of the encoded size.
std::shared_ptr<CaptureShared> capture_shared(const ThreadArgs& a, const chan::Sender<Control>& control,
                                              std::uint32_t fps, FrameSize content, std::uint32_t width,
                                              std::uint32_t height) {
  auto shared = std::make_shared<CaptureShared>();
  shared->control = control;
  shared->events = a.events;
  shared->pictures.assign(kCaptureSlots + 1, Picture{std::vector<std::uint8_t>(std::size_t(width) * height * 4, 0)});
  shared->clock = a.clock;
  shared->paused = a.paused;
  shared->frame_interval_ms = 1000 / fps;
  shared->last_content_size = pack_size(content.width, content.height);
  shared->width = width;
  shared->height = height;
  return shared;
}

constexpr std::size_t kNoSlot = std::numeric_limits<std::size_t>::max();

// What the loop writes next: the latest picture the handler sent (kNoSlot: none yet), and whether the
// screen changed since the last frame written (a new picture, a pause or a resume).
struct NextPicture {
  std::size_t pending = kNoSlot;
  bool changed = true;
};

// Takes in the control messages until the meeting clock reaches `due` (with `until_picture`, or
// until a picture is pending), and answers the clock's time then; none when the recording is to
// stop (a stop message, or no sender left). A newer picture puts the pending one back, and a resume
// drops the one taken before the pause.
std::optional<std::uint64_t> wait_until_due(const ThreadArgs& a, chan::Receiver<Control>& control_rx,
                                            const Clock& wait_clock, std::uint64_t due, CaptureShared& shared,
                                            NextPicture& next, bool until_picture = false) {
  std::uint64_t now = a.clock();
  while (now < due && !(until_picture && next.pending != kNoSlot)) {
    const auto wait = std::min<std::uint64_t>(due - now, 250);
    auto msg = control_rx.recv_timeout(std::chrono::milliseconds(wait), wait_clock);
    if (!msg) {
      if (msg.error() == chan::RecvError::disconnected) return std::nullopt;
    } else if (auto* f = std::get_if<Control::Frame>(&msg->value)) {
      if (next.pending != kNoSlot) shared.put_back(next.pending);
      next.pending = f->slot;
      next.changed = true;
    } else if (auto* p = std::get_if<Control::Paused>(&msg->value)) {
      next.changed = true;
      if (!p->paused && next.pending != kNoSlot) {
        shared.put_back(next.pending);
        next.pending = kNoSlot;
      }
    } else {
      return std::nullopt;
    }
    now = a.clock();
  }
  return now;
}

std::expected<ScreenRecording, ScreenError> run_screen_recorder(ThreadArgs a) {
  const Clock& wait_clock = a.platform.clock ? *a.platform.clock : system_clock();
  auto fail_setup = [&](ScreenError e) -> std::expected<ScreenRecording, ScreenError> {
    // the starter stopped waiting for the report; the error is also this thread's result.
    (void)a.report.try_send(StartReport{e, {}});
    return std::unexpected(std::move(e));
  };
  // Encoder choice.
  auto encoder = choose_encoder(a);
  if (!encoder) return fail_setup(encoder.error());
  const std::optional<std::string> hardware_name = encoder->hardware_name;
  const bool hardware = hardware_name.has_value();
  const std::uint32_t fps = encoder->fps;
  // The display.
  if (!a.platform.open_source) return fail_setup(ScreenError::failed("CreateForMonitor: no screen capture here"));
  auto opened = a.platform.open_source(fps);
  if (!opened) return fail_setup(opened.error());
  *a.source = std::move(*opened);
  auto size = (*a.source)->item_size();
  if (!size) return fail_setup(size.error());
  const std::uint32_t width = encoded_side(size->width), height = encoded_side(size->height);
  // The folder and the first segment.
  std::error_code ec;
  fs::create_directories(a.config.output, ec);
  if (ec) return fail_setup(file_error(a.config.output, ec.value()));
  EncoderSettings enc{a.config.output,
                      width,
                      height,
                      fps,
                      a.config.bitrate,
                      a.config.keyframe_min_secs,
                      a.config.keyframe_max_secs,
                      a.platform.write_fault};
  if (hardware_name) enc.encoder = *hardware_name;
  auto segment = SegmentWriter::create(enc, 0);
  if (!segment) return fail_setup(segment.error());
  // The pictures, the control channel and the shared state.
  auto [control_tx, control_rx] = chan::bounded<Control>(kControlCapacity);
  auto shared = capture_shared(a, control_tx, fps, *size, width, height);
  if (auto r = (*a.source)->start([shared](const CapturedFrame& f) { on_frame_arrived(*shared, f); }); !r)
    return fail_setup(r.error());
  log::info("screen recording started on the primary display", {{"width", width},
                                                                {"height", height},
                                                                {"fps", fps},
                                                                {"bitrate", a.config.bitrate},
                                                                {"hardware", hardware},
                                                                {"encoder", enc.encoder},
                                                                {"segment_secs", a.config.segment_secs},
                                                                {"output", a.config.output.string()}});
  // the starter stopped waiting for the report; the stop path reaches the thread all the same.
  (void)a.report.try_send(StartReport{std::nullopt, control_tx});
  {
    auto drop = std::move(control_tx);  // the handle and the handler hold the others
  }

  // The frame loop.
  const std::uint64_t per_segment = std::uint64_t(fps) * std::max(a.config.segment_secs, 1u);
  std::uint64_t due = 0, segment_base = 0, written = 0, slates = 0;
  std::uint32_t part = 0;
  bool behind_quiet = true;
  NextPicture next;
  std::size_t previous = kNoSlot;
  std::optional<ScreenError> loop_error;
  bool last = false;  // a stop came while the first frame waited for its picture
  for (;;) {
    auto woke = wait_until_due(a, control_rx, wait_clock, due, *shared, next);
    if (!woke) break;
    if (written == 0 && next.pending == kNoSlot && !a.paused->load()) {
      woke = wait_until_due(a, control_rx, wait_clock, kFirstPictureWaitMs, *shared, next, true);
      if (!woke) {
        last = true;
        woke = a.clock();
      }
    }
    const std::uint64_t late = *woke - due;
    if (!behind_quiet && late >= 1000) {
      offer(a.events, ScreenEvent{ScreenEvent::Behind{late}});
      behind_quiet = true;
    } else {
      behind_quiet = late >= 251;
    }
    if (written != 0 && written % per_segment == 0) {
      auto next = SegmentWriter::create(enc, part + 1);
      if (!next) {
        loop_error = next.error();
        break;
      }
      if (auto r = std::move(*segment).finish(); !r)
        log::error("a finished segment did not finalize cleanly", {{"error", r.error().message()}, {"part", part}});
      segment = std::move(next);
      ++part;
      segment_base = due;
    }
    std::size_t texture = kSlate;
    if (a.paused->load()) {
      ++slates;
    } else if (next.pending != kNoSlot) {
      texture = next.pending;
    }
    const bool want_key = next.changed || previous != texture;
    const auto& pixels = shared->pictures[texture].pixels;
    if (auto r = segment->write(pixels, width * 4, static_cast<std::int64_t>(due - segment_base), want_key); !r) {
      loop_error = r.error();
      break;
    }
    // The first frame's picture is the recording's poster too. Without one the player shows
    // nothing before the review video has loaded, which the recording does not need to stop for.
    if (written == 0)
      if (auto r = write_poster(a.config.output / kPosterFileName, pixels, width * 4, width, height); !r)
        log::warn("could not write the recording's poster", {{"error", r.error().message()}});
    ++written;
    due += shared->frame_interval_ms;
    next.changed = false;
    previous = texture;
    if (last) break;
  }

  // The end.
  const auto finished = std::move(*segment).finish();
  log::info("screen recording closed", {{"frames", written},
                                        {"dropped", shared->dropped.load()},
                                        {"slates", slates},
                                        {"paused_discarded", shared->paused_discarded.load()},
                                        {"resized_frames", shared->resized_frames.load()},
                                        {"hardware", hardware},
                                        {"width", width},
                                        {"height", height}});
  std::optional<ScreenError> error = loop_error;
  if (!error && !finished) error = finished.error();
  if (error) {
    offer(a.events, error->kind() == ScreenError::Kind::disk_full ? ScreenEvent{ScreenEvent::DiskFull{}}
                                                                  : ScreenEvent{ScreenEvent::Failed{error->message()}});
    return std::unexpected(*error);
  }
  return ScreenRecording{written,  shared->dropped.load(),
                         slates,   shared->paused_discarded.load(),
                         part + 1, std::max(a.config.segment_secs, 1u),
                         fps,      width,
                         height,   hardware};
}

class Handle final : public ScreenRecorderHandle {
 public:
  Handle(chan::Sender<Control> control, std::shared_ptr<std::atomic<bool>> paused,
         std::shared_ptr<std::unique_ptr<FrameSource>> source, std::jthread thread,
         std::shared_future<std::optional<std::expected<ScreenRecording, ScreenError>>> result,
         chan::Receiver<ScreenEvent> events)
      : control_(std::move(control)),
        paused_(std::move(paused)),
        source_(std::move(source)),
        thread_(std::move(thread)),
        result_(std::move(result)),
        events_(std::move(events)) {}
  ~Handle() override {
    // a handle dropped without stop(): the recording's result has no one left to read it.
    if (thread_.joinable()) (void)stop();
  }
  void set_paused(bool paused) override {
    paused_->store(paused);
    // the paused flag above is what the thread reads; the message only wakes it sooner.
    (void)control_.try_send(Control{Control::Paused{paused}});
  }
  std::expected<ScreenRecording, ScreenError> stop() override {
    if (*source_) (*source_)->stop();
    // a closed queue means the thread has already ended; the join below waits either way.
    (void)control_.send(Control{Control::Stop{}});
    if (thread_.joinable()) thread_.join();
    auto r = result_.get();
    if (!r) return std::unexpected(ScreenError::failed("screen recorder thread panicked"));
    return *r;
  }
  chan::Receiver<ScreenEvent> take_events() override { return std::move(events_); }

 private:
  chan::Sender<Control> control_;
  std::shared_ptr<std::atomic<bool>> paused_;
  std::shared_ptr<std::unique_ptr<FrameSource>> source_;
  std::jthread thread_;
  std::shared_future<std::optional<std::expected<ScreenRecording, ScreenError>>> result_;
  chan::Receiver<ScreenEvent> events_;
};

}  // namespace

std::uint32_t encoded_side(std::int64_t side) {
  const std::int64_t s = side >= 3 ? side : 2;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(s, std::numeric_limits<std::uint32_t>::max()) & ~1LL);
}

std::expected<std::unique_ptr<ScreenRecorderHandle>, ScreenError> start_screen_recorder(
    const ScreenRecorderConfig& config, MeetingClock clock, ScreenPlatform platform) {
  auto paused = std::make_shared<std::atomic<bool>>(false);
  auto [report_tx, report_rx] = chan::bounded<StartReport>(1);
  auto [events_tx, events_rx] = chan::bounded<ScreenEvent>(kEventCapacity);
  auto source = std::make_shared<std::unique_ptr<FrameSource>>();
  // The thread's result; none when it ended by an exception.
  auto promise = std::make_shared<std::promise<std::optional<std::expected<ScreenRecording, ScreenError>>>>();
  std::shared_future<std::optional<std::expected<ScreenRecording, ScreenError>>> result = promise->get_future().share();
  ThreadArgs args{
      std::move(events_tx), std::move(report_tx), config, std::move(clock), paused, std::move(platform), source};
  auto box = std::make_shared<ThreadArgs>(std::move(args));
  auto thread = spawn("screen-recorder", [box, promise] {
    struct Guard {
      std::shared_ptr<std::promise<std::optional<std::expected<ScreenRecording, ScreenError>>>> p;
      bool set = false;
      ~Guard() {
        if (!set) p->set_value(std::nullopt);
      }
    } guard{promise};
    auto r = run_screen_recorder(std::move(*box));
    guard.set = true;
    promise->set_value(std::move(r));
  });
  if (!thread) return std::unexpected(ScreenError::failed("spawn screen-recorder: " + thread.error().message()));
  auto report = report_rx.recv();
  if (!report || report->error) {
    thread->join();
    if (report) return std::unexpected(*report->error);
    auto r = result.get();
    if (r && !*r) return std::unexpected(r->error());
    return std::unexpected(ScreenError::failed("screen recorder thread ended before starting"));
  }
  return std::unique_ptr<ScreenRecorderHandle>(std::make_unique<Handle>(
      std::move(report->control), paused, source, std::move(*thread), std::move(result), std::move(events_rx)));
}

namespace {

// The meeting's view of a running recorder.
class MeetingScreen final : public meeting::ScreenRecorder {
 public:
  explicit MeetingScreen(std::unique_ptr<ScreenRecorderHandle> h) : h_(std::move(h)) {}
  void set_paused(bool paused) override { h_->set_paused(paused); }
  std::expected<meeting::ScreenRecording, std::string> stop() override {
    auto r = h_->stop();
    if (!r) return std::unexpected(r.error().message());
    meeting::ScreenRecording out;
    out.parts = r->parts;
    out.frames = r->frames;
    out.dropped = r->dropped;
    out.slate = r->slates;
    out.hardware = r->hardware;
    out.segment_secs = r->segment_secs;
    out.fps = r->fps;
    out.width = r->width;
    out.height = r->height;
    return out;
  }

 private:
  std::unique_ptr<ScreenRecorderHandle> h_;
};

}  // namespace

meeting::ScreenRecorderStarter meeting_screen_starter(ScreenPlatform platform) {
  return [platform](const ScreenRecorderConfig& cfg,
                    std::function<std::uint64_t()> clock) -> std::expected<meeting::ScreenStart, std::string> {
    auto started = start_screen_recorder(cfg, std::move(clock), platform);
    if (!started) return std::unexpected(started.error().message());
    auto events = (*started)->take_events();
    return meeting::ScreenStart{std::make_unique<MeetingScreen>(std::move(*started)), std::move(events)};
  };
}

}  // namespace kivo::screen
