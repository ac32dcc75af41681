// The capture of a real X display: a private Xvfb with a coloured window on it, grabbed through
// shared memory and through plain image requests.
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "kivo/screen/recorder.hpp"
#include "kivo/screen/x11.hpp"
#include "kivo/testing/command_output.hpp"
#include "kivo/testing/fresh_dir.hpp"
#include "kivo/testing/servers.hpp"

// After the test headers: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>

namespace kivo::screen {
namespace {

using namespace std::chrono_literals;

// What the handler saw: the pixel at (150, 150) of the latest picture.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  int frames = 0;
  std::int64_t width = 0, height = 0;
  std::uint32_t stride = 0;
  std::uint32_t pixel = 0;  // 0xRRGGBB
  bool unreadable = false;

  void take(const CapturedFrame& f) {
    std::lock_guard lk(mu);
    ++frames;
    width = f.width;
    height = f.height;
    stride = f.stride;
    unreadable = f.pixels == nullptr;
    if (f.pixels) {
      const auto* p = f.pixels + 150 * std::size_t(f.stride) + 150 * 4;
      pixel = (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
    }
    cv.notify_all();
  }
  // Until a picture shows `rgb` there; false after the guard limit.
  bool wait_for(std::uint32_t rgb) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 10s, [&] { return frames > 0 && !unreadable && pixel == rgb; });
  }
};

TEST(X11FrameSource, GrabsTheRootWindow) {
  if (auto why = kivo::testing::XvfbServer::missing(); !why.empty()) GTEST_SKIP() << why;
  kivo::testing::XvfbServer xvfb;
  ASSERT_FALSE(xvfb.display().empty());
  // A window of one colour at (100, 100) to (400, 220).
  Display* d = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(d, nullptr);
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 300, 120, 0, 0, 0x3366cc);
  XMapRaised(d, w);
  XSync(d, False);

  for (const bool shm : {true, false}) {
    SCOPED_TRACE(shm ? "shared memory" : "plain requests");
    auto source = X11FrameSource::open(xvfb.display(), {.interval = 20ms, .shared_memory = shm});
    ASSERT_TRUE(source) << source.error().message();
    EXPECT_EQ((*source)->shared_memory(), shm);
    auto size = (*source)->item_size();
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 1280);
    EXPECT_EQ(size->height, 800);
    Seen seen;
    ASSERT_TRUE((*source)->start([&](const CapturedFrame& f) { seen.take(f); }));
    EXPECT_TRUE(seen.wait_for(0x3366cc)) << std::hex << seen.pixel;
    // The window's new colour shows in a later picture.
    XSetWindowBackground(d, w, 0xe0a010);
    XClearWindow(d, w);
    XSync(d, False);
    EXPECT_TRUE(seen.wait_for(0xe0a010)) << std::hex << seen.pixel;
    (*source)->stop();
    std::lock_guard lk(seen.mu);
    EXPECT_EQ(seen.width, 1280);
    EXPECT_EQ(seen.height, 800);
    EXPECT_GE(seen.stride, 1280u * 4);
    XSetWindowBackground(d, w, 0x3366cc);
    XClearWindow(d, w);
    XSync(d, False);
  }
  XDestroyWindow(d, w);
  XCloseDisplay(d);
}

// Passes the pictures on and counts the handler calls that have returned.
class CountingSource final : public FrameSource {
 public:
  explicit CountingSource(std::unique_ptr<FrameSource> inner) : inner_(std::move(inner)) {}
  std::expected<FrameSize, ScreenError> item_size() override { return inner_->item_size(); }
  std::expected<void, ScreenError> start(FrameHandler on_frame) override {
    return inner_->start([this, on_frame = std::move(on_frame)](const CapturedFrame& f) {
      on_frame(f);
      std::lock_guard lk(mu_);
      ++calls_;
      cv_.notify_all();
    });
  }
  void stop() override { inner_->stop(); }
  int calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  bool wait_calls(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return calls_ >= n; });
  }

 private:
  std::unique_ptr<FrameSource> inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  int calls_ = 0;
};

const auto run = kivo::testing::command_output;

TEST(X11FrameSource, TheRecorderWritesTheDisplaysPicture) {
  if (auto why = kivo::testing::XvfbServer::missing(); !why.empty()) GTEST_SKIP() << why;
  if (std::string(KIVO_FFMPEG).empty()) GTEST_SKIP() << "ffmpeg decodes the file";
  kivo::testing::XvfbServer xvfb;
  ASSERT_FALSE(xvfb.display().empty());
  Display* d = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(d, nullptr);
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 300, 120, 0, 0, 0x3366cc);
  XMapRaised(d, w);
  XSync(d, False);

  // The recorder's loop on a manual clock; the display grabbed in real time.
  ManualClock clock;
  const auto start = clock.now();
  CountingSource* source = nullptr;
  ScreenPlatform p;
  p.clock = &clock;
  p.open_source = [&](std::uint32_t) -> std::expected<std::unique_ptr<FrameSource>, ScreenError> {
    auto x = X11FrameSource::open(xvfb.display(), {.interval = 10ms});
    if (!x) return std::unexpected(x.error());
    auto c = std::make_unique<CountingSource>(std::move(*x));
    source = c.get();
    return std::unique_ptr<FrameSource>(std::move(c));
  };
  ScreenRecorderConfig c;
  c.output = kivo::testing::fresh_dir("x11") / "screen";
  c.allow_software_video_encoder = true;  // 4 fps: a sample every 250 ms
  auto meeting_clock = [&] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count());
  };
  auto settle = [&] {
    while (clock.has_due_waiter() || !clock.has_waiter("screen-recorder")) std::this_thread::yield();
  };
  auto rec = start_screen_recorder(c, meeting_clock, p);
  ASSERT_TRUE(rec) << rec.error().message();
  settle();  // the first frame waits for the capture's first picture
  clock.advance(250ms);
  settle();  // from now on the handler takes a picture: the first one stands for 0 and 250 ms
  const int before = source->calls();
  ASSERT_TRUE(source->wait_calls(before + 2));  // the second call began after the advance
  clock.advance(250ms);
  settle();  // the picture at 500 ms
  auto summary = (*rec)->stop();
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->width, 1280u);
  EXPECT_EQ(summary->height, 800u);
  EXPECT_EQ(summary->frames, 3u);
  XDestroyWindow(d, w);
  XCloseDisplay(d);

  const auto frames = run(std::string(KIVO_FFMPEG) + " -v error -i '" + (c.output / "part-00000.mp4").string() +
                          "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  const std::size_t size = 1280 * 800 * 3;
  ASSERT_EQ(frames.size(), 3 * size);
  auto pixel = [&](int frame, int x, int y) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(frames.data()) + std::size_t(frame) * size +
                    (std::size_t(y) * 1280 + std::size_t(x)) * 3;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // The recording opens on the display's picture, never on the slate: the frames due at 0 and 250 ms
  // are the capture's first picture.
  for (int frame : {0, 1}) {
    const auto early = pixel(frame, 150, 150);
    EXPECT_NEAR(early[0], 0x33, 10) << "frame " << frame;
    EXPECT_NEAR(early[1], 0x66, 10) << "frame " << frame;
    EXPECT_NEAR(early[2], 0xcc, 10) << "frame " << frame;
  }
  const auto window = pixel(2, 150, 150), outside = pixel(2, 600, 500);
  EXPECT_NEAR(window[0], 0x33, 10);
  EXPECT_NEAR(window[1], 0x66, 10);
  EXPECT_NEAR(window[2], 0xcc, 10);
  for (int v : outside) EXPECT_LE(v, 8);  // Xvfb's root window is black

  // The recording's poster is its first frame's picture: the window on the black root window.
  const auto poster = run(std::string(KIVO_FFMPEG) + " -v error -i '" + (c.output / "poster.jpg").string() +
                          "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  ASSERT_EQ(poster.size(), size);
  auto poster_pixel = [&](int x, int y) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(poster.data()) + (std::size_t(y) * 1280 + std::size_t(x)) * 3;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  for (auto [x, y] : {std::pair{150, 150}, std::pair{102, 102}, std::pair{397, 217}}) {
    const auto shown = poster_pixel(x, y);
    EXPECT_NEAR(shown[0], 0x33, 10) << x << "," << y;
    EXPECT_NEAR(shown[1], 0x66, 10) << x << "," << y;
    EXPECT_NEAR(shown[2], 0xcc, 10) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{600, 500}, std::pair{90, 150}, std::pair{150, 230}})
    for (int v : poster_pixel(x, y)) EXPECT_LE(v, 12) << x << "," << y;
}

TEST(X11FrameSource, ADisplayThatCannotBeOpened) {
  auto source = X11FrameSource::open("unix:59999", {});
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error().message(), "screen capture failed: CreateForMonitor: cannot open the display unix:59999");
}

}  // namespace
}  // namespace kivo::screen
