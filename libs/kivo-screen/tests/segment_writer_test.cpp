// The segment writer on the real encoder and muxer, checked from outside with ffprobe: rising times,
// key frames where the rule puts them, the rate-control settings the encoder was given, and a full
// disk at any write.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kivo/screen/segment.hpp"
#include "kivo/testing/command_output.hpp"
#include "kivo/testing/fresh_dir.hpp"
#include "kivo/testing/log_capture.hpp"

namespace kivo::screen {
namespace {

namespace fs = std::filesystem;
using kivo::testing::fresh_dir;

const auto run = kivo::testing::command_output;

struct Packet {
  double pts = 0;
  bool key = false;
};
// The video packets of a file as ffprobe reads them; empty when it cannot read the file.
std::vector<Packet> probe_packets(const fs::path& file) {
  const auto out = run(std::string(KIVO_FFPROBE) + " -v error -select_streams v -show_packets -show_entries " +
                       "packet=pts_time,flags -of json '" + file.string() + "' 2>/dev/null");
  std::vector<Packet> packets;
  auto j = nlohmann::json::parse(out, nullptr, false);
  if (j.is_discarded() || !j.contains("packets")) return packets;
  for (const auto& p : j["packets"])
    packets.push_back({std::stod(p.value("pts_time", "0")), p.value("flags", "").find('K') != std::string::npos});
  return packets;
}

// The video stream's length in seconds: its last sample's time plus that sample's duration.
double probe_duration(const fs::path& file) {
  const auto out = run(std::string(KIVO_FFPROBE) + " -v error -select_streams v -show_entries stream=duration " +
                       "-of default=nw=1:nk=1 '" + file.string() + "' 2>/dev/null");
  return out.empty() ? -1 : std::stod(out);
}

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A picture of one grey level with a bar whose place follows `n`.
std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h, int n) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4, 40);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) {
      const std::size_t at = (std::size_t(y) * w + (x + std::uint32_t(n) * 4) % w) * 4;
      px[at] = px[at + 1] = px[at + 2] = 230;
    }
  return px;
}

EncoderSettings small(const fs::path& dir) {
  EncoderSettings s;
  s.output_dir = dir;
  s.width = 64;
  s.height = 48;
  s.fps = 10;
  s.keyframe_min_secs = 1;  // 10 frames
  s.keyframe_max_secs = 3;  // 30 frames
  return s;
}

bool have_ffprobe() { return !std::string(KIVO_FFPROBE).empty(); }

TEST(SegmentWriter, TimesRiseAndKeyFramesFallWhereTheRulePutsThem) {
  if (!have_ffprobe()) GTEST_SKIP() << "ffprobe checks the files";
  const auto dir = fresh_dir("segments");
  auto w = SegmentWriter::create(small(dir), 0);
  ASSERT_TRUE(w) << w.error().message();
  // Times 100 ms apart, except a repeat at frame 20 and a step back at frame 21; a changed picture
  // asks for a key frame at frame 5 (too soon: it waits until frame 10) and at frame 45 (too soon
  // after the one the most spacing forced at 40: it comes at 50).
  for (int i = 0; i < 60; ++i) {
    std::int64_t t = i * 100;
    if (i == 20) t = 1900;
    if (i == 21) t = 1000;
    ASSERT_TRUE(w->write(picture(64, 48, i), 64 * 4, t, i == 5 || i == 45));
  }
  EXPECT_EQ(w->forced_keys(), (std::vector<std::uint64_t>{0, 10, 40, 50}));
  ASSERT_TRUE(std::move(*w).finish());

  const auto packets = probe_packets(dir / "part-00000.mp4");
  ASSERT_EQ(packets.size(), 60u);
  std::vector<int> keys;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (packets[i].key) keys.push_back(int(i));
    if (i > 0) {
      EXPECT_GE(packets[i].pts - packets[i - 1].pts, 0.001 - 1e-9) << "packet " << i;
    }
  }
  EXPECT_EQ(keys, (std::vector<int>{0, 10, 40, 50}));
  EXPECT_NEAR(packets[20].pts, 1.901, 1e-6);  // the repeat: 1 ms after frame 19
  EXPECT_NEAR(packets[21].pts, 1.902, 1e-6);  // the step back: 1 ms after that
  EXPECT_NEAR(packets[22].pts, 2.2, 1e-6);
  // The last packet lasts one frame.
  EXPECT_NEAR(probe_duration(dir / "part-00000.mp4"), 5.9 + 0.1, 1e-6);

  // What x264 was given, as it records it in the stream: no B-frames, no scene cuts, the key frame
  // spacing, and the quality mode by default.
  const auto bytes = file_bytes(dir / "part-00000.mp4");
  for (const char* want : {"bframes=0", "keyint=30", "scenecut=0", "rc=crf", "crf=15.3"})
    EXPECT_NE(bytes.find(want), std::string::npos) << want;
}

// The pictures of a file decoded to grey, one vector of width x height levels per frame.
std::vector<std::vector<std::uint8_t>> decoded_grey(const fs::path& file, std::size_t width, std::size_t height) {
  const auto out =
      run(std::string(KIVO_FFMPEG) + " -v error -i '" + file.string() + "' -f rawvideo -pix_fmt gray - 2>/dev/null");
  std::vector<std::vector<std::uint8_t>> frames;
  const std::size_t n = width * height;
  for (std::size_t at = 0; at + n <= out.size(); at += n)
    frames.emplace_back(out.begin() + static_cast<std::ptrdiff_t>(at),
                        out.begin() + static_cast<std::ptrdiff_t>(at + n));
  return frames;
}

// On the default encoder, and on one that takes another picture format (RGB rather than 4:2:0): the
// writer opens the encoder it is named and converts pictures to what that encoder takes.
TEST(SegmentWriter, TheFramesWrittenAreTheFramesGiven) {
  if (!have_ffprobe() || std::string(KIVO_FFMPEG).empty()) GTEST_SKIP() << "ffmpeg decodes the file";
  for (const auto& [encoder, pix_fmt] : {std::pair{"libx264", "yuv420p"}, std::pair{"libx264rgb", "gbrp"}}) {
    SCOPED_TRACE(encoder);
    const auto dir = fresh_dir(std::string("frames-") + encoder);
    auto settings = small(dir);
    settings.encoder = encoder;
    auto w = SegmentWriter::create(settings, 0);
    ASSERT_TRUE(w) << w.error().message();
    // Each picture: its left half at one grey level, its right half at another; rows padded with
    // bytes that must never reach the picture.
    const std::uint32_t stride = 64 * 4 + 32;
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> given = {
        {0, 0}, {200, 40}, {200, 40}, {60, 180}, {128, 128}, {255, 0}, {0, 255}, {30, 230}, {100, 100}};
    for (std::size_t i = 0; i < given.size(); ++i) {
      std::vector<std::uint8_t> px(std::size_t(stride) * 48, 255);
      for (std::uint32_t y = 0; y < 48; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
          auto* p = &px[std::size_t(y) * stride + x * 4];
          p[0] = p[1] = p[2] = x < 32 ? given[i].first : given[i].second;
        }
      ASSERT_TRUE(w->write(px, stride, std::int64_t(i) * 100, false));
    }
    ASSERT_TRUE(std::move(*w).finish());
    EXPECT_EQ(run(std::string(KIVO_FFPROBE) + " -v error -select_streams v -show_entries stream=pix_fmt -of csv=p=0 '" +
                  (dir / "part-00000.mp4").string() + "'"),
              std::string(pix_fmt) + "\n");
    const auto frames = decoded_grey(dir / "part-00000.mp4", 64, 48);
    ASSERT_EQ(frames.size(), given.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      // Away from the edge between the halves, where 4:2:0 colour blurs.
      for (const std::size_t y : {2u, 24u, 45u}) {
        EXPECT_NEAR(frames[i][y * 64 + 8], given[i].first, 4);
        EXPECT_NEAR(frames[i][y * 64 + 56], given[i].second, 4);
      }
    }
  }
}

// An encoder the writer is named that cannot open here fails the segment with the step that failed,
// and never falls back to another encoder on its own.
TEST(SegmentWriter, AnEncoderThatCannotOpenFailsTheSegment) {
  if (fs::exists("/dev/dri")) GTEST_SKIP() << "this machine has a render device";
  const auto dir = fresh_dir("no-device");
  const struct {
    const char* encoder;
    const char* detail;  // how the failure begins
  } cases[] = {{"h264_vaapi", "av_hwdevice_ctx_create(vaapi): "},
               {"no_such_encoder", "avcodec_find_encoder_by_name(no_such_encoder): none"}};
  for (const auto& c : cases) {
    auto settings = small(dir);
    settings.encoder = c.encoder;
    auto w = SegmentWriter::create(settings, 0);
    ASSERT_FALSE(w) << c.encoder;
    EXPECT_EQ(w.error().detail().rfind(c.detail, 0), 0u) << w.error().detail();
    EXPECT_FALSE(fs::exists(dir / "part-00000.mp4")) << c.encoder;
  }
}

// This machine has no video device (no /dev/dri, no /dev/video*, no NVIDIA device): every hardware
// encoder of libavcodec fails, and one warning names each with its reason.
TEST(HardwareEncoderProbe, NoneOpensWithoutAVideoDeviceAndOneLineSaysWhy) {
  for (const char* device : {"/dev/dri", "/dev/video0", "/dev/nvidiactl"})
    if (fs::exists(device)) GTEST_SKIP() << "this machine has " << device;
  kivo::testing::LogCapture log;
  EXPECT_EQ(probe_h264_encoder(), std::nullopt);
  const auto lines = log.with("no hardware H.264 encoder opened");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "WARN");
  const std::string tried = lines[0]["tried"];
  for (std::string_view name : kHardwareH264Encoders)
    EXPECT_NE(tried.find(std::string(name) + ": "), std::string::npos) << name;
  // VA-API fails at its device: there is no render node.
  EXPECT_NE(tried.find("h264_vaapi: av_hwdevice_ctx_create(vaapi): "), std::string::npos) << tried;
  EXPECT_FALSE(log.has("a hardware H.264 encoder opened; the screen is recorded on it"));
}

// The answer is the first candidate that opens; those before it are named with their reasons. The
// software encoder stands for a hardware one here: it takes pictures in system memory, as the
// V4L2 and OpenMAX encoders do.
TEST(HardwareEncoderProbe, TheFirstCandidateThatOpensIsTheAnswer) {
  if (fs::exists("/dev/dri")) GTEST_SKIP() << "this machine has a render device";
  kivo::testing::LogCapture log;
  constexpr std::array<std::string_view, 4> candidates{"no_such_encoder", "h264_vaapi", "libx264", "libx264rgb"};
  EXPECT_EQ(probe_h264_encoder(candidates), "libx264");
  const auto lines = log.with("a hardware H.264 encoder opened; the screen is recorded on it");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["encoder"], "libx264");
  const std::string tried = lines[0]["tried"];
  EXPECT_EQ(tried.rfind("no_such_encoder: avcodec_find_encoder_by_name(no_such_encoder): none; h264_vaapi: "
                        "av_hwdevice_ctx_create(vaapi): ",
                        0),
            0u)
      << tried;
  EXPECT_EQ(tried.find("libx264"), std::string::npos) << tried;
  EXPECT_FALSE(log.has("no hardware H.264 encoder opened"));

  EXPECT_EQ(probe_h264_encoder(std::span<const std::string_view>{}), std::nullopt);
  EXPECT_TRUE(log.has("no hardware H.264 encoder opened"));
}

TEST(SegmentWriter, RateControlModes) {
  const struct {
    const char* value;
    std::uint32_t mode;
  } cases[] = {{nullptr, 3},
               {"0", 0},
               {"+1", 1},
               {"4", 4},
               {"4294967295", 4294967295u},
               {"", 3},
               {"+", 3},
               {" 2", 3},
               {"2 ", 3},
               {"-1", 3},
               {"2.0", 3},
               {"x", 3},
               {"4294967296", 3},
               {"99999999999999999999", 3}};
  for (const auto& c : cases) EXPECT_EQ(rate_control_mode(c.value), c.mode) << (c.value ? c.value : "(unset)");

  if (!have_ffprobe()) GTEST_SKIP() << "ffprobe checks the files";
  const auto dir = fresh_dir("cbr");
  ::setenv("KIVO_SCREEN_RC_MODE", "0", 1);
  auto w = SegmentWriter::create(small(dir), 3);
  ::unsetenv("KIVO_SCREEN_RC_MODE");
  ASSERT_TRUE(w);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w->write(picture(64, 48, i), 64 * 4, i * 100, false));
  ASSERT_TRUE(std::move(*w).finish());
  const auto bytes = file_bytes(dir / "part-00003.mp4");
  for (const char* want : {"rc=cbr", "bitrate=2500", "vbv_maxrate=2500"})
    EXPECT_NE(bytes.find(want), std::string::npos) << want;
}

TEST(SegmentWriter, ASingleFrameLastsOneFrame) {
  if (!have_ffprobe()) GTEST_SKIP() << "ffprobe checks the files";
  const auto dir = fresh_dir("single");
  auto s = small(dir);
  s.fps = 4;
  auto w = SegmentWriter::create(s, 0);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->write(picture(64, 48, 0), 64 * 4, 0, false));
  ASSERT_TRUE(std::move(*w).finish());
  const auto packets = probe_packets(dir / "part-00000.mp4");
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_TRUE(packets[0].key);
  EXPECT_NEAR(probe_duration(dir / "part-00000.mp4"), 0.25, 1e-6);
}

// Writes segment 0 whole, then segment 1 with `fault`; the first error met.
std::optional<ScreenError> two_segments(const fs::path& dir, WriteFault fault) {
  auto s = small(dir);
  {
    auto w = SegmentWriter::create(s, 0);
    if (!w) return w.error();
    for (int i = 0; i < 12; ++i)
      if (auto r = w->write(picture(64, 48, i), 64 * 4, i * 100, false); !r) return r.error();
    if (auto r = std::move(*w).finish(); !r) return r.error();
  }
  s.write_fault = std::move(fault);
  auto w = SegmentWriter::create(s, 1);
  if (!w) return w.error();
  for (int i = 0; i < 40; ++i)
    if (auto r = w->write(picture(64, 48, i), 64 * 4, i * 100, false); !r) return r.error();
  if (auto r = std::move(*w).finish(); !r) return r.error();
  return std::nullopt;
}

TEST(SegmentWriter, AFullDiskAtAnyWriteIsReportedAndTheEarlierSegmentStaysReadable) {
  if (!have_ffprobe()) GTEST_SKIP() << "ffprobe checks the files";
  std::uint64_t writes = 0;
  {
    const auto dir = fresh_dir("count");
    ASSERT_EQ(two_segments(dir,
                           [&](std::uint64_t n) {
                             writes = n + 1;
                             return 0;
                           }),
              std::nullopt);
  }
  ASSERT_GE(writes, 3u);
  for (std::uint64_t at = 0; at < writes; ++at) {
    SCOPED_TRACE("full at write " + std::to_string(at) + " of " + std::to_string(writes));
    const auto dir = fresh_dir("full");
    auto error = two_segments(dir, [at](std::uint64_t n) { return n >= at ? ENOSPC : 0; });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ScreenError::Kind::disk_full);
    EXPECT_EQ(error->message(), "the disk is full; the screen recording stopped");
    EXPECT_EQ(probe_packets(dir / "part-00000.mp4").size(), 12u);
  }
  // Out of quota is the same full disk.
  {
    const auto dir = fresh_dir("quota");
    auto error = two_segments(dir, [](std::uint64_t) { return EDQUOT; });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ScreenError::Kind::disk_full);
    EXPECT_EQ(error->message(), "the disk is full; the screen recording stopped");
  }
  // Another failing write names the file and the system's text.
  const auto dir = fresh_dir("eio");
  auto error = two_segments(dir, [](std::uint64_t) { return EIO; });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "screen capture failed: " + (dir / "part-00001.mp4").string() + ": Input/output error");

  // The kernel's own full device.
  if (!fs::exists("/dev/full")) return;
  const auto real = fresh_dir("dev-full");
  fs::create_symlink("/dev/full", real / "part-00001.mp4");
  error = two_segments(real, {});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ScreenError::Kind::disk_full);
  EXPECT_EQ(probe_packets(real / "part-00000.mp4").size(), 12u);
}

TEST(SegmentFiles, NamesAndListing) {
  EXPECT_EQ(part_file_name(0), "part-00000.mp4");
  EXPECT_EQ(part_file_name(12), "part-00012.mp4");
  EXPECT_EQ(part_file_name(100000), "part-100000.mp4");
  const auto dir = fresh_dir("list");
  for (const char* name : {"part-00000.mp4", "part-.mp4", "part-00001.MP4", "clip-00002.mp4", "part-00003.mp4.tmp",
                           "part-00004.mp4", "review.mp4", "part-00005"})
    std::ofstream(dir / name) << "x";
  std::ofstream(dir / "part-\xff.mp4") << "x";  // not valid UTF-8
  std::vector<std::string> names;
  for (auto& p : list_part_files(dir)) names.push_back(p.filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"part-.mp4", "part-00000.mp4", "part-00004.mp4"}));
  EXPECT_TRUE(list_part_files(dir / "missing").empty());
}

}  // namespace
}  // namespace kivo::screen
