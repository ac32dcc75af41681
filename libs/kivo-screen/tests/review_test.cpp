// The review video from real segment files and a real WAV recording, read back with ffprobe and
// ffmpeg's framemd5: the video packets are the segments' own bytes, each part starts where the one
// before it ended, the audio is AAC at 16 kHz (or the fallback), and a failure leaves no temporary
// file and keeps the earlier review.
#include "kivo/screen/review.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kivo/testing/command_output.hpp"
#include "kivo/testing/fresh_dir.hpp"
#include "kivo/testing/log_capture.hpp"

namespace kivo::screen {
namespace {

namespace fs = std::filesystem;
using kivo::testing::fresh_dir;

const auto run = kivo::testing::command_output;

bool have_tools() { return !std::string(KIVO_FFPROBE).empty() && !std::string(KIVO_FFMPEG).empty(); }

// The md5 of every video packet, as stored (no decoding).
std::vector<std::string> packet_md5s(const fs::path& file) {
  const auto out = run(std::string(KIVO_FFMPEG) + " -v error -i '" + file.string() +
                       "' -map 0:v:0 -c copy -f framemd5 - 2>/dev/null");
  std::vector<std::string> sums;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    sums.push_back(line.substr(line.rfind(',') + 2));
  }
  return sums;
}

struct Packet {
  std::string kind;  // "video" or "audio"
  double pts = 0;
};
std::vector<Packet> packets(const fs::path& file) {
  const auto out = run(std::string(KIVO_FFPROBE) + " -v error -show_packets -show_entries packet=codec_type,pts_time" +
                       " -of json '" + file.string() + "' 2>/dev/null");
  std::vector<Packet> r;
  auto j = nlohmann::json::parse(out, nullptr, false);
  if (j.is_discarded() || !j.contains("packets")) return r;
  for (const auto& p : j["packets"]) r.push_back({p.value("codec_type", ""), std::stod(p.value("pts_time", "0"))});
  return r;
}

nlohmann::json audio_stream(const fs::path& file) {
  const auto out = run(std::string(KIVO_FFPROBE) + " -v error -select_streams a -show_streams -of json '" +
                       file.string() + "' 2>/dev/null");
  auto j = nlohmann::json::parse(out, nullptr, false);
  if (j.is_discarded() || !j.contains("streams") || j["streams"].empty()) return {};
  return j["streams"][0];
}

// `frames` pictures at 10 fps into part `n`.
void write_part(const fs::path& dir, std::uint32_t n, int frames) {
  EncoderSettings s;
  s.output_dir = dir;
  s.width = 64;
  s.height = 48;
  s.fps = 10;
  auto w = SegmentWriter::create(s, n);
  ASSERT_TRUE(w) << w.error().message();
  std::vector<std::uint8_t> px(64 * 48 * 4);
  for (int i = 0; i < frames; ++i) {
    std::fill(px.begin(), px.end(), static_cast<std::uint8_t>((i * 29 + n * 70) % 256));
    ASSERT_TRUE(w->write(px, 64 * 4, i * 100, false));
  }
  ASSERT_TRUE(std::move(*w).finish());
}

// A stereo 16-bit WAV at 16 kHz: a tone on the left, silence on the right.
void write_wav(const fs::path& file, double seconds) {
  const std::uint32_t rate = 16000, frames = static_cast<std::uint32_t>(seconds * rate), bytes = frames * 4;
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  for (std::uint32_t i = 0; i < frames; ++i) {
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / rate))));
    u16(0);
  }
}

struct Meeting {
  fs::path screen, wav, review;
};
// Parts of 30 and 20 frames (3 s and 2 s) and `audio_secs` of recording.
Meeting meeting(const std::string& name, double audio_secs) {
  const auto dir = fresh_dir(name);
  Meeting m{dir / "screen", dir / "audio" / "recording.wav", dir / "screen" / "review.mp4"};
  fs::create_directories(m.screen);
  fs::create_directories(m.wav.parent_path());
  write_part(m.screen, 0, 30);
  write_part(m.screen, 1, 20);
  write_wav(m.wav, audio_secs);
  return m;
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ReviewVideo, JoinsThePartsByCopyAndAddsTheRecordingAsAac) {
  if (!have_tools()) GTEST_SKIP() << "ffprobe and ffmpeg check the files";
  for (const double audio_secs : {6.0, 1.0}) {  // audio longer than the video, then shorter
    SCOPED_TRACE(audio_secs);
    const auto m = meeting("join", audio_secs);
    std::ofstream(m.screen / "notes.txt") << "not a part";
    auto r = write_review_file(m.screen, m.wav, m.review);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(*r);
    EXPECT_EQ((*r)->parts, 2u);
    EXPECT_EQ((*r)->video_samples, 50u);
    EXPECT_TRUE((*r)->audio_native_rate);
    EXPECT_FALSE(fs::exists(m.screen / "review.tmp.mp4"));

    // The video packets are the parts' own bytes, in order.
    auto parts = packet_md5s(m.screen / "part-00000.mp4");
    const auto second = packet_md5s(m.screen / "part-00001.mp4");
    ASSERT_EQ(parts.size(), 30u);
    ASSERT_EQ(second.size(), 20u);
    parts.insert(parts.end(), second.begin(), second.end());
    EXPECT_EQ(packet_md5s(m.review), parts);

    const auto all = packets(m.review);
    std::vector<double> video;
    std::size_t audio = 0;
    for (const auto& p : all) {
      if (p.kind == "video") video.push_back(p.pts);
      if (p.kind == "audio") ++audio;
    }
    EXPECT_EQ(audio, (*r)->audio_samples);
    ASSERT_EQ(video.size(), 50u);
    EXPECT_NEAR(video[29], 2.9, 1e-6);
    EXPECT_NEAR(video[30], 3.0, 1e-6);  // part 2 starts where part 1 ended
    EXPECT_NEAR(video[49], 4.9, 1e-6);
    // Written in order of time: the longer stream's rest comes after the other has ended.
    EXPECT_EQ(all.back().kind, audio_secs > 5 ? "audio" : "video");
    EXPECT_NEAR(static_cast<double>(audio) * 1024 / 16000, audio_secs, 0.2);

    const auto a = audio_stream(m.review);
    EXPECT_EQ(a.value("codec_name", ""), "aac");
    EXPECT_EQ(a.value("sample_rate", ""), "16000");
    EXPECT_EQ(a.value("channels", 0), 2);
  }
}

TEST(ReviewVideo, AnEncoderThatRefusesTheNativeRateGetsTheFallback) {
  if (!have_tools()) GTEST_SKIP() << "ffprobe and ffmpeg check the files";
  const auto m = meeting("fallback", 2.0);
  ReviewOptions o;
  o.refuse_audio_rate = [](int rate) { return rate == 16000; };
  auto r = write_review_file(m.screen, m.wav, m.review, o);
  ASSERT_TRUE(r && *r) << (r ? "nothing written" : r.error().message());
  EXPECT_FALSE((*r)->audio_native_rate);
  EXPECT_EQ(audio_stream(m.review).value("sample_rate", ""), "48000");
  EXPECT_NEAR(static_cast<double>((*r)->audio_samples) * 1024 / 48000, 2.0, 0.2);

  // Both refused: the second refusal is the error.
  o.refuse_audio_rate = [](int) { return true; };
  r = write_review_file(m.screen, m.wav, m.review, o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("screen capture failed: AddStream(audio): ")) << r.error().message();
  EXPECT_FALSE(fs::exists(m.screen / "review.tmp.mp4"));
}

TEST(ReviewVideo, NothingToJoin) {
  testing::LogCapture log;
  const auto m = meeting("nothing", 1.0);
  // No recording: nothing written, a debug line naming the WAV.
  fs::remove(m.wav);
  auto r = write_review_file(m.screen, m.wav, m.review);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  auto lines = log.with("no composed audio; the meeting did not close cleanly, so no review file");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["wav"], m.wav.string());
  // No part files, or no folder at all.
  write_wav(m.wav, 1.0);
  for (const auto& dir : {fresh_dir("empty"), fresh_dir("gone") / "missing"}) {
    r = write_review_file(dir, m.wav, dir / "review.mp4");
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
  EXPECT_EQ(log.with("no video segments; no review file").size(), 2u);
  EXPECT_FALSE(fs::exists(m.review));
}

TEST(ReviewVideo, AFailureLeavesNoTemporaryFileAndKeepsTheOldReview) {
  if (!have_tools()) GTEST_SKIP() << "ffprobe and ffmpeg check the files";
  const auto m = meeting("failures", 2.0);
  std::uint64_t writes = 0;
  ReviewOptions counting;
  counting.write_fault = [&](std::uint64_t n) {
    writes = n + 1;
    return 0;
  };
  ASSERT_TRUE(write_review_file(m.screen, m.wav, m.review, counting));
  ASSERT_GE(writes, 2u);
  const auto good = file_text(m.review);

  // A full disk at any write of the review file.
  for (std::uint64_t at = 0; at < writes; ++at) {
    SCOPED_TRACE("full at write " + std::to_string(at) + " of " + std::to_string(writes));
    ReviewOptions o;
    o.write_fault = [at](std::uint64_t n) { return n >= at ? ENOSPC : 0; };
    auto r = write_review_file(m.screen, m.wav, m.review, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ScreenError::Kind::disk_full);
    EXPECT_FALSE(fs::exists(m.screen / "review.tmp.mp4"));
    EXPECT_EQ(file_text(m.review), good);
  }

  // A later part that cannot be read fails the whole review.
  std::ofstream(m.screen / "part-00002.mp4") << "not a video";
  auto r = write_review_file(m.screen, m.wav, m.review);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("screen capture failed: MFCreateSourceReaderFromURL: "))
      << r.error().message();
  EXPECT_FALSE(fs::exists(m.screen / "review.tmp.mp4"));
  EXPECT_EQ(file_text(m.review), good);
}

TEST(ReviewVideo, TemporaryName) {
  EXPECT_EQ(review_temp_path("/m/screen/review.mp4"), fs::path("/m/screen/review.tmp.mp4"));
  EXPECT_EQ(review_temp_path("/m/screen/watch"), fs::path("/m/screen/watch.tmp.mp4"));
  EXPECT_EQ(review_temp_path("/m/screen/"), fs::path("/m/screen/review.tmp.mp4"));
}

}  // namespace
}  // namespace kivo::screen
