/*
 * Checks the 16-bit mono WAV writer by reading finished files back, as raw bytes for the header
 * and through libsndfile for the samples. Each test goes through `DebugWav::create`, then `append`
 * and `finalise` where creation succeeds, inside a folder of its own that the fixture removes.
 */
#include "kivo/audio/wav.hpp"

#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

namespace kivo::audio {
namespace {

// A file that cannot be opened gives an empty vector, so callers assert the size before they
// index.
std::vector<unsigned char> bytes_of(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
// Little-endian read; `at + 3` must be in range. The top byte is widened to unsigned before the
// shift, so values from 128 up do not reach the sign bit of an int.
std::uint32_t u32(const std::vector<unsigned char>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

struct WavFixture : ::testing::Test {
  // Process id and test name keep tests that run at the same time out of each other's files.
  std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("kivo-wav-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(WavFixture, HeaderAndSamplesReadBackWithLibsndfile) {
  const auto path = dir / "a" / "b" / "utterance.wav";  // folders created
  auto w = DebugWav::create(path);
  ASSERT_TRUE(w) << w.error().message();
  std::vector<float> samples(32000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 100) / 100.0f - 0.5f;
  // The first six samples probe the conversion: beyond full scale on both sides, just below it,
  // almost zero, half, and NaN.
  samples[0] = 1.5f;
  samples[1] = -1.5f;
  samples[2] = 0.99999f;
  samples[3] = -0.00001f;
  samples[4] = 0.5f;
  samples[5] = std::numeric_limits<float>::quiet_NaN();
  ASSERT_TRUE(w->append(std::span(samples).first(1000)));
  ASSERT_TRUE(w->append(std::span(samples).subspan(1000)));
  EXPECT_EQ(w->samples_written(), 32000u);
  auto done = std::move(*w).finalise();
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, path);

  const auto b = bytes_of(path);
  // 44 header bytes and 32000 * 2 data bytes. The RIFF size leaves out its first 8 bytes, hence
  // 64036.
  ASSERT_EQ(b.size(), 64044u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(u32(b, 4), 64036u);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(b, 16), 16u);
  EXPECT_EQ(u32(b, 20), 1u | 1u << 16);  // PCM, mono
  EXPECT_EQ(u32(b, 24), 16000u);
  EXPECT_EQ(u32(b, 28), 32000u);
  // Two 16-bit fields in one read: 2 bytes per frame in the low half, 16 bits per sample in the
  // high half.
  EXPECT_EQ(u32(b, 32), 2u | 16u << 16);
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(u32(b, 40), 64000u);

  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.samplerate, 16000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.frames, 32000);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  std::vector<short> back(32000);
  EXPECT_EQ(sf_read_short(f, back.data(), 32000), 32000);
  sf_close(f);
  // Values are clamped to ±1, scaled by 32767 and cut towards zero: 0.99999 gives 32766.67 and so
  // 32766, 0.5 gives 16383.5 and so 16383. NaN becomes 0.
  EXPECT_EQ(back[0], 32767);
  EXPECT_EQ(back[1], -32767);
  EXPECT_EQ(back[2], 32766);
  EXPECT_EQ(back[3], 0);
  EXPECT_EQ(back[4], 16383);
  EXPECT_EQ(back[5], 0);
  for (std::size_t i = 6; i < back.size(); ++i) ASSERT_EQ(back[i], wav_sample(samples[i])) << i;
}

TEST_F(WavFixture, EmptyUtteranceAndReplacedFile) {
  const auto path = dir / "empty.wav";
  std::filesystem::create_directories(dir);
  { std::ofstream(path) << std::string(5000, 'x'); }
  auto w = DebugWav::create(path);
  ASSERT_TRUE(w);
  ASSERT_TRUE(std::move(*w).finalise());
  const auto b = bytes_of(path);
  // The 5000 old bytes are gone, so `create` truncates the file. With no samples the header stands
  // alone, and its RIFF size is 44 - 8 = 36.
  ASSERT_EQ(b.size(), 44u);
  EXPECT_EQ(u32(b, 4), 36u);
  EXPECT_EQ(u32(b, 40), 0u);
}

TEST_F(WavFixture, UncreatableFolderAndFile) {
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "file") << "x"; }
  // `file` is a regular file, so no folder can be made beneath it. The message names the folder,
  // not the WAV path; what follows the colon is left unchecked.
  auto bad_dir = DebugWav::create(dir / "file" / "sub" / "u.wav");
  ASSERT_FALSE(bad_dir);
  EXPECT_EQ(bad_dir.error().kind(), AudioError::Kind::other);
  EXPECT_TRUE(bad_dir.error().text().starts_with("cannot create " + (dir / "file" / "sub").string() + ": "));
  auto bad_file = DebugWav::create(dir);  // a folder cannot be opened as a file
  ASSERT_FALSE(bad_file);
  EXPECT_TRUE(bad_file.error().text().starts_with("cannot write " + dir.string() + ": "));
}

}  // namespace
}  // namespace kivo::audio
