// The recorder on the synthetic frame source and a manual clock: the refusal without a hardware
// encoder, then one recording whose segments, slates, behind and resized events are counted, with
// the segment files read back by ffprobe.
#include "kivo/screen/recorder.hpp"

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kivo/screen/error.hpp"
#include "kivo/testing/command_output.hpp"
#include "kivo/testing/fresh_dir.hpp"
#include "kivo/testing/log_capture.hpp"

extern "C" {
#include <libavutil/error.h>
}

namespace kivo::screen {
namespace {

using namespace std::chrono_literals;
using kivo::testing::fresh_dir;

const auto run = kivo::testing::command_output;

struct Rig {
  ManualClock clock;
  Clock::time_point start = clock.now();
  SyntheticFrameSource* source = nullptr;
  ScreenPlatform platform() {
    ScreenPlatform p;
    p.clock = &clock;
    p.open_source = [this](std::uint32_t) -> std::expected<std::unique_ptr<FrameSource>, ScreenError> {
      auto s = std::make_unique<SyntheticFrameSource>(FrameSize{67, 49});
      source = s.get();
      return std::unique_ptr<FrameSource>(std::move(s));
    };
    return p;
  }
  MeetingClock meeting_clock() {
    return [this] {
      return static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count());
    };
  }
  // Until the recorder thread waits again with a deadline still ahead.
  void settle() {
    while (clock.has_due_waiter() || !clock.has_waiter("screen-recorder")) std::this_thread::yield();
  }
  void step(Clock::duration d) {
    clock.advance(d);
    settle();
  }
};

ScreenRecorderConfig config(const std::filesystem::path& dir) {
  ScreenRecorderConfig c;
  c.output = dir / "screen";
  c.software_fps = 4;
  c.segment_secs = 1;
  c.allow_software_video_encoder = true;
  return c;
}

TEST(ScreenRecorder, WithoutAHardwareEncoderTheSoftwareOneMustBeAllowed) {
  Rig rig;
  auto c = config(fresh_dir("refused"));
  c.allow_software_video_encoder = false;
  auto r = start_screen_recorder(c, rig.meeting_clock(), rig.platform());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no hardware H.264 encoder is present and software encoding is disallowed");
  EXPECT_EQ(rig.source, nullptr);  // the display was never opened
}

// The recorder records on the encoder the probe answers, at the full frame rate, even where the
// software encoder is not allowed; an answer that cannot open fails the start rather than falling
// back. The software RGB encoder stands for a hardware one: it takes pictures in system memory, as
// the V4L2 and OpenMAX encoders do, and its picture format shows in the file.
TEST(ScreenRecorder, TheProbesAnswerIsTheEncoderRecordedOn) {
  if (std::filesystem::exists("/dev/dri")) GTEST_SKIP() << "this machine has a render device";
  Rig rig;
  auto c = config(fresh_dir("probed"));
  c.allow_software_video_encoder = false;
  c.fps = 8;
  auto platform = rig.platform();
  platform.hardware_encoder = [] { return std::optional<std::string>("libx264rgb"); };
  kivo::testing::LogCapture log;
  auto started = start_screen_recorder(c, rig.meeting_clock(), platform);
  ASSERT_TRUE(started) << started.error().message();
  rig.settle();
  rig.step(125ms);
  auto summary = (*started)->stop();
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_TRUE(summary->hardware);
  EXPECT_EQ(summary->fps, 8u);
  const auto lines = log.with("screen recording started on the primary display");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["encoder"], "libx264rgb");
  EXPECT_FALSE(
      log.has("no hardware H.264 encoder; recording the screen on the software encoder at a reduced frame rate"));
  const std::string ffprobe = KIVO_FFPROBE;
  if (!ffprobe.empty()) {
    EXPECT_EQ(run(ffprobe + " -v error -select_streams v -show_entries stream=pix_fmt -of csv=p=0 '" +
                  (c.output / part_file_name(0)).string() + "'"),
              "gbrp\n");
  }

  Rig other;
  auto no_device = other.platform();
  no_device.hardware_encoder = [] { return std::optional<std::string>("h264_vaapi"); };
  auto refused = start_screen_recorder(config(fresh_dir("probed-vaapi")), other.meeting_clock(), no_device);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail().rfind("av_hwdevice_ctx_create(vaapi): ", 0), 0u) << refused.error().message();
}

TEST(ScreenRecorder, TheLoopOnAManualClock) {
  Rig rig;
  const auto dir = fresh_dir("loop");
  auto started = start_screen_recorder(config(dir), rig.meeting_clock(), rig.platform());
  ASSERT_TRUE(started) << started.error().message();
  auto& rec = **started;
  auto events = rec.take_events();
  rig.settle();  // the slate at 0 is written
  // On schedule: a picture every 250 ms; a pause from 1 s to 1.75 s; then a smaller display twice.
  for (int i = 1; i <= 7; ++i) {
    rig.step(250ms);
    if (i == 4) rec.set_paused(true);
    if (i == 7) rec.set_paused(false);
    ASSERT_TRUE(rig.source->deliver(std::uint32_t(i), i >= 6 ? 40 : 67, i >= 6 ? 30 : 49));
  }
  // Two seconds at once: the missed samples follow one another, with one behind event.
  rig.step(2000ms);
  auto summary = rec.stop();
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->width, 66u);
  EXPECT_EQ(summary->height, 48u);
  EXPECT_EQ(summary->fps, 4u);
  EXPECT_EQ(summary->frames, 16u);  // 0 to 3.75 s
  EXPECT_EQ(summary->parts, 4u);
  EXPECT_EQ(summary->slates, 3u);            // the samples due at 1.25, 1.5 and 1.75 s
  EXPECT_EQ(summary->paused_discarded, 3u);  // pictures 4, 5 and 6
  EXPECT_FALSE(summary->hardware);

  std::vector<std::string> seen;
  while (auto e = events.try_recv()) {
    if (auto* r = std::get_if<ScreenEvent::Resized>(&e->value))
      seen.push_back("resized " + std::to_string(r->width) + "x" + std::to_string(r->height));
    else if (auto* b = std::get_if<ScreenEvent::Behind>(&e->value))
      seen.push_back("behind " + std::to_string(b->ms));
    else
      seen.push_back("other");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"resized 40x30", "behind 1750"}));

  // Four samples in each one-second part, each part's times from 0.
  const std::string ffprobe = KIVO_FFPROBE;
  if (ffprobe.empty()) return;
  for (int part = 0; part < 4; ++part) {
    const auto file = dir / "screen" / part_file_name(std::uint32_t(part));
    const auto pts =
        run(ffprobe + " -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 '" + file.string() + "'");
    EXPECT_EQ(pts, "0.000000\n0.250000\n0.500000\n0.750000\n") << file;
  }
}

// The mean luma of each frame of a file (black: 16), through ffprobe's picture statistics.
std::vector<double> frame_lumas(const std::filesystem::path& file) {
  const std::string out = run(std::string(KIVO_FFPROBE) + " -v error -f lavfi -i \"movie='" + file.string() +
                              "',signalstats\" -show_entries frame_tags=lavfi.signalstats.YAVG -of csv=p=0");
  std::vector<double> lumas;
  std::size_t at = 0;
  for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    lumas.push_back(std::stod(out.substr(at, end - at)));
  return lumas;
}

// The capture gives its first picture a moment after it starts. The frames due until it comes wait
// for it and show it; a capture that gives none within the wait gets the slate for them, and a stop
// before any picture still leaves the one frame of a recording.
TEST(ScreenRecorder, TheFirstFramesShowTheCapturesFirstPicture) {
  const std::string ffprobe = KIVO_FFPROBE;
  if (ffprobe.empty()) GTEST_SKIP() << "ffprobe is not installed";
  struct Case {
    const char* name;
    std::chrono::milliseconds picture_at;  // 0: none
    std::chrono::milliseconds stop_at;
    std::uint64_t frames;
    int grey;  // of the first frame's picture (the slate: 0)
  };
  for (const Case& c : {Case{"a picture at 600 ms", 600ms, 850ms, 4, SyntheticFrameSource::stamp(5)},
                        Case{"no picture", 0ms, 2100ms, 9, 0}, Case{"a stop at once", 0ms, 0ms, 1, 0}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const auto dir = fresh_dir("first-picture");
    auto cfg = config(dir);
    cfg.segment_secs = 10;
    auto started = start_screen_recorder(cfg, rig.meeting_clock(), rig.platform());
    ASSERT_TRUE(started) << started.error().message();
    rig.settle();
    auto at = 0ms;
    if (c.picture_at > 0ms) {
      for (; at < c.picture_at; at += 100ms) rig.step(100ms);
      ASSERT_TRUE(rig.source->deliver(5, 67, 49));
      rig.settle();
    }
    for (; at < c.stop_at; at += 50ms) rig.step(50ms);
    auto summary = (*started)->stop();
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(summary->frames, c.frames);
    const auto lumas = frame_lumas(dir / "screen" / part_file_name(0));
    ASSERT_EQ(lumas.size(), c.frames);
    // The video's luma is of the limited range (black: 16), the poster's of the full one (black: 0).
    for (std::size_t i = 0; i < lumas.size(); ++i) EXPECT_NEAR(lumas[i], 16 + 219.0 * c.grey / 255, 3) << "frame " << i;
    // The poster beside the parts is that first picture, at the recording's size.
    const auto poster = dir / "screen" / "poster.jpg";
    EXPECT_EQ(
        run(ffprobe + " -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" + poster.string() + "'"),
        "mjpeg,66,48\n");
    const auto poster_luma = frame_lumas(poster);
    ASSERT_EQ(poster_luma.size(), 1u);
    EXPECT_NEAR(poster_luma[0], c.grey, 3);
    EXPECT_FALSE(std::filesystem::exists(dir / "screen" / "poster.tmp.jpg"));
  }
}

}  // namespace
}  // namespace kivo::screen

namespace kivo::screen {
namespace {

// What each failure reads as: the two fixed texts, and a failure with its path or call label and
// the system's text, the code alone where the system has no text for it.
TEST(ScreenErrors, DisplayTexts) {
  struct Case {
    ScreenError error;
    const char* text;
  };
  const Case cases[] = {
      {ScreenError::no_hardware_encoder(), "no hardware H.264 encoder is present and software encoding is disallowed"},
      {file_error("/data/part-0001.mp4", ENOSPC), "the disk is full; the screen recording stopped"},
      {media_call_error("av_write_frame", AVERROR(ENOSPC)), "the disk is full; the screen recording stopped"},
      {file_error("/data/part-0001.mp4", EACCES), "screen capture failed: /data/part-0001.mp4: Permission denied"},
      {media_call_error("avcodec_open2", AVERROR(EINVAL)),
       "screen capture failed: avcodec_open2: Invalid argument (0xFFFFFFEA)"},
      {media_call_error("avcodec_open2", -123456), "screen capture failed: avcodec_open2: 0xFFFE1DC0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

}  // namespace
}  // namespace kivo::screen
