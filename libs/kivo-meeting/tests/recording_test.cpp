// Channel files (conversion, flush points, the size limit, a killed process) and the stereo copy.
#include "kivo/meeting/recording.hpp"

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "kivo/testing/tmpfs.hpp"

#include "meeting_support.hpp"

extern char** environ;

using namespace kivo;
using namespace kivo::meeting;
using namespace kivo::meeting::testing;

namespace {

[[maybe_unused]] auto* const cleanup = ::testing::AddGlobalTestEnvironment(new TempCleanup);

std::uint32_t u32_at(const fs::path& p, std::size_t at) {
  std::ifstream in(p, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(at));
  unsigned char b[4]{};
  in.read(reinterpret_cast<char*>(b), 4);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
// The data size the header declares, in samples.
std::uint32_t declared_samples(const fs::path& p) { return u32_at(p, 40) / 2; }

void write_mono(const fs::path& p, const std::vector<short>& s) {
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(f);
  sf_write_short(f, s.data(), static_cast<sf_count_t>(s.size()));
  sf_close(f);
}

}  // namespace

TEST(ChannelWav, SampleConversion) {
  const struct {
    float in;
    std::int16_t out;
  } cases[] = {{1.5f, 32767},   {-1.5f, -32767}, {1.0f, 32767}, {-1.0f, -32767}, {0.5f, 16383},
               {-0.25f, -8191}, {0.0f, 0},       {NAN, 0},      {1e-6f, 0}};
  for (auto c : cases) EXPECT_EQ(channel_sample(c.in), c.out) << c.in;

  const auto dir = temp_dir("conv");
  auto w = open_channel_wav(dir / "audio", MeetingChannel::mic);
  ASSERT_TRUE(w);
  const std::vector<float> s{1.5f, -1.5f, 0.5f, -0.25f};
  write_channel_samples(*w, s);
  ASSERT_TRUE(finish_channel_wav(*w));
  auto back = read_wav(dir / "audio" / "mic.wav");
  EXPECT_EQ(back.rate, 16000);
  EXPECT_EQ(back.channels, 1);
  EXPECT_EQ(back.samples, (std::vector<short>{32767, -32767, 16383, -8191}));
}

TEST(ChannelWav, HeaderFollowsEveryFlush) {
  LogCapture logs;
  const auto dir = temp_dir("flush");
  auto w = open_channel_wav(dir, MeetingChannel::system);
  ASSERT_TRUE(w);
  const auto path = dir / "system.wav";
  EXPECT_EQ(fs::file_size(path), 44u);
  write_channel_samples(*w, std::vector<float>(7999, 0.1f));
  EXPECT_EQ(declared_samples(path), 0u);  // no flush yet
  write_channel_samples(*w, std::vector<float>(1, 0.1f));
  EXPECT_EQ(declared_samples(path), 8000u);
  EXPECT_EQ(u32_at(path, 4), 36u + 16000u);
  EXPECT_EQ(fs::file_size(path), 44u + 16000u);
  write_channel_samples(*w, std::vector<float>(10000, 0.1f));  // one flush, not two
  EXPECT_EQ(declared_samples(path), 18000u);
  write_channel_samples(*w, std::vector<float>(7999, 0.1f));
  EXPECT_EQ(declared_samples(path), 18000u);

  pad_channel_silence(*w, 1000);
  auto pads = logs.with_message("padding a meeting channel for audio the capture layer dropped");
  ASSERT_EQ(pads.size(), 1u);
  EXPECT_EQ(pads[0]["samples"], 1000);
  EXPECT_EQ(declared_samples(path), 26999u);  // the padding crossed the flush point
  ASSERT_TRUE(finish_channel_wav(*w));
  EXPECT_EQ(declared_samples(path), 26999u);
  auto closed = logs.with_message("meeting channel audio closed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0]["samples"], 26999);
  EXPECT_EQ(closed[0]["seconds"], 1);
  auto back = read_wav(path);
  ASSERT_EQ(back.samples.size(), 26999u);
  EXPECT_EQ(back.samples[25998], 3276);
  EXPECT_EQ(back.samples[25999], 0);
}

TEST(ChannelWav, StopsWholeAtTheSizeLimit) {
  // The limit of a RIFF header, scaled down: 32000 samples of room.
  LogCapture logs;
  const auto dir = temp_dir("limit");
  auto w = open_channel_wav(dir, MeetingChannel::mic, 64000);
  ASSERT_TRUE(w);
  for (int i = 0; i < 150; ++i) write_channel_samples(*w, std::vector<float>(320, 0.5f));
  EXPECT_TRUE(w->failed());
  EXPECT_EQ(w->samples_written(), 32000u);
  EXPECT_EQ(declared_samples(dir / "mic.wav"), 32000u);  // whole on disk at once
  EXPECT_EQ(logs.count("a meeting channel file reached the size limit of a WAV file; this channel stops recording "
                       "to disk"),
            1u);
  write_channel_samples(*w, std::vector<float>(320, 0.5f));
  EXPECT_EQ(w->samples_written(), 32000u);
  ASSERT_TRUE(finish_channel_wav(*w));
  auto closed = logs.with_message("meeting channel audio closed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0]["samples"], 32000);
  EXPECT_EQ(closed[0]["seconds"], 2);
  EXPECT_EQ(read_wav(dir / "mic.wav").samples.size(), 32000u);
  EXPECT_EQ(kWavMaxDataBytes % 2, 0u);
  EXPECT_LT(kWavMaxDataBytes + 36, 0x100000000ull);
}

TEST(ChannelWav, OpenFailsOnAFolderItCannotMake) {
  const auto dir = temp_dir("blocked");
  std::ofstream(dir / "file") << "x";
  auto w = open_channel_wav(dir / "file" / "audio", MeetingChannel::mic);
  ASSERT_FALSE(w);
  EXPECT_FALSE(w.error().message().empty());
}

// What a killed process leaves is what the header says, give or take one flush: the samples reach
// the file only at the flush points, each followed at once by the header that declares them.
TEST(ChannelWav, HeaderAndDataAdvanceTogether) {
  const auto dir = temp_dir("together");
  auto w = open_channel_wav(dir, MeetingChannel::mic);
  ASSERT_TRUE(w);
  const auto path = dir / "mic.wav";
  std::uint64_t mismatches = 0, flushes = 0, last = 0;
  for (int i = 0; i < 200; ++i) {
    write_channel_samples(*w, std::vector<float>(320, 0.25f));
    if (fs::file_size(path) != 44u + 2u * declared_samples(path)) ++mismatches;
    if (declared_samples(path) != last) ++flushes;
    last = declared_samples(path);
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(flushes, 8u);  // 64000 samples: a flush at every 8000
  EXPECT_EQ(w->durable_samples(), 64000u);
  write_channel_samples(*w, std::vector<float>(100, 0.25f));
  EXPECT_EQ(w->samples_written(), 64100u);
  EXPECT_EQ(fs::file_size(path), 44u + 128000u);  // the last 100 are still buffered
  ASSERT_TRUE(finish_channel_wav(*w));
  EXPECT_EQ(declared_samples(path), 64100u);
  EXPECT_EQ(fs::file_size(path), 44u + 128200u);
}

// A disk that fills: each failed flush cuts the file back to exactly what its header declares and
// loses what it held, the file goes on taking samples, and once there is room again the next flush
// writes them, with zeros standing for the lost stretch, so everything after it stays in place.
TEST(ChannelWav, AFailedFlushLosesItsStretchAndTheNextOneTriesAgain) {
  LogCapture logs;
  kivo::testing::TmpfsMount disk(temp_dir("small-disk") / "mnt", 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  auto w = open_channel_wav(disk.dir(), MeetingChannel::mic);
  ASSERT_TRUE(w);
  const auto path = disk.dir() / "mic.wav";
  write_channel_samples(*w, std::vector<float>(8000, 0.5f));
  ASSERT_EQ(w->durable_samples(), 8000u);
  ASSERT_GT(disk.fill(), 0u);
  // Three flushes fail: 24000 samples lost, the file exactly as its header says all along.
  for (int i = 0; i < 3; ++i) {
    write_channel_samples(*w, std::vector<float>(8000, 0.25f));
    EXPECT_EQ(declared_samples(path), 8000u);
    EXPECT_EQ(fs::file_size(path), 44u + 16000u);
  }
  EXPECT_FALSE(w->failed());
  EXPECT_TRUE(w->disk_full());
  EXPECT_EQ(w->write_error(), ENOSPC);
  EXPECT_EQ(w->samples_written(), 32000u);
  auto lost = take_lost_audio(*w);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->start, 8000u);
  EXPECT_EQ(lost->end, 32000u);
  EXPECT_EQ(lost->error, ENOSPC);
  EXPECT_FALSE(take_lost_audio(*w));

  fs::remove(disk.dir() / ".filler");
  write_channel_samples(*w, std::vector<float>(8000, -0.5f));
  EXPECT_EQ(w->write_error(), 0);
  EXPECT_EQ(w->durable_samples(), 40000u);
  EXPECT_FALSE(take_lost_audio(*w));
  ASSERT_TRUE(finish_channel_wav(*w));
  EXPECT_EQ(logs.count("could not flush meeting audio; the file may be short if this process dies"), 1u);
  EXPECT_EQ(logs.count("meeting audio is written again"), 1u);
  auto back = read_wav(path);
  ASSERT_EQ(back.samples.size(), 40000u);
  EXPECT_EQ(back.samples[7999], 16383);
  EXPECT_TRUE(std::all_of(back.samples.begin() + 8000, back.samples.begin() + 32000, [](short v) { return v == 0; }));
  EXPECT_EQ(back.samples[32000], -16383);
  EXPECT_EQ(back.samples.back(), -16383);
}

// The repair of a file a killed process left: every whole sample on disk declared, an odd last byte
// cut off, anything that is not a channel file of ours refused and left as it was.
TEST(ChannelWav, RepairDeclaresEverySampleOnDisk) {
  const auto dir = temp_dir("repair");
  auto planted = [&](const std::string& name, std::uint64_t declared, std::size_t data_bytes) {
    auto w = open_channel_wav(dir / name, MeetingChannel::mic);
    EXPECT_TRUE(w);
    write_channel_samples(*w, std::vector<float>(declared, 0.5f));
    EXPECT_TRUE(finish_channel_wav(*w));
    const auto p = dir / name / "mic.wav";
    std::ofstream(p, std::ios::binary | std::ios::app) << std::string(data_bytes, '\x01');
    return p;
  };
  const struct {
    std::string name;
    std::uint64_t declared;
    std::size_t extra_bytes;
    std::uint64_t samples;
  } cases[] = {{"lagging", 8000, 8192, 12096},
               {"odd", 8000, 8193, 12096},
               {"exact", 8000, 0, 8000},
               {"empty", 0, 0, 0},
               {"one-byte", 0, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = planted(c.name, c.declared, c.extra_bytes);
    auto r = repair_channel_wav(p);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.samples);
    EXPECT_EQ(declared_samples(p), c.samples);
    EXPECT_EQ(u32_at(p, 4), 36u + 2u * c.samples);
    EXPECT_EQ(fs::file_size(p), 44u + 2u * c.samples);
    EXPECT_EQ(read_wav(p).samples.size(), c.samples);
  }
  // Not ours: another format, a file shorter than a header, a stranger's WAV at another rate.
  std::ofstream(dir / "text.wav") << std::string(100, 'x');
  std::ofstream(dir / "short.wav") << "RIFF";
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open((dir / "other.wav").c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(f);
  const std::vector<short> some(100, 7);
  sf_write_short(f, some.data(), 100);
  sf_close(f);
  for (const char* name : {"text.wav", "short.wav", "other.wav", "absent.wav"}) {
    SCOPED_TRACE(name);
    const auto before = fs::exists(dir / name) ? fs::file_size(dir / name) : 0;
    EXPECT_FALSE(repair_channel_wav(dir / name));
    if (fs::exists(dir / name)) {
      EXPECT_EQ(fs::file_size(dir / name), before);
    }
  }
}

// ---- a process killed mid-meeting

// The child half: runs a microphone-only session, reports through the pipe named in the
// environment once its chunks are handled, then waits to be killed.
TEST(KilledMeeting, ChildRecords) {
  const char* dir = std::getenv("KIVO_MEETING_KILL_DIR");
  const char* fd = std::getenv("KIVO_MEETING_KILL_FD");
  if (!dir || !fd) GTEST_SKIP() << "run by KilledMeeting.HeaderCoversEveryFlushedSample";
  auto script = std::make_shared<Script>();
  auto run = start_session(dir, scripted_engine(script), {.system = false});
  for (int i = 0; i < 20; ++i) run.mic(chunk_of(800, 0.25f));  // 16000 samples: two flushes
  run.mic(chunk_of(400, 0.25f));                               // buffered, never flushed
  ASSERT_TRUE(run.settle());
  const char byte = 1;
  ASSERT_EQ(::write(std::atoi(fd), &byte, 1), 1);
  for (;;) ::pause();
}

TEST(KilledMeeting, HeaderCoversEveryFlushedSample) {
  const auto dir = temp_dir("killed");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string dir_env = "KIVO_MEETING_KILL_DIR=" + dir.string();
  const std::string fd_env = "KIVO_MEETING_KILL_FD=" + std::to_string(fds[1]);
  std::vector<std::string> env_s{dir_env, fd_env};
  for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=KilledMeeting.ChildRecords";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  ::close(fds[1]);
  char byte = 0;
  const auto got = ::read(fds[0], &byte, 1);
  ::close(fds[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_EQ(got, 1) << "the child did not report";
  ASSERT_TRUE(WIFSIGNALED(status));

  const auto path = dir / "mic.wav";
  EXPECT_EQ(declared_samples(path), 16000u);
  EXPECT_EQ(u32_at(path, 4), 36u + 32000u);
  ASSERT_GE(fs::file_size(path), 44u + 32000u);
  auto back = read_wav(path);  // readable as it stands
  ASSERT_EQ(back.samples.size(), 16000u);
  EXPECT_EQ(back.samples.front(), 8191);
  EXPECT_EQ(back.samples.back(), 8191);
}

// ---- stereo copy

TEST(StereoCopy, JoinsTheChannels) {
  LogCapture logs;
  const auto dir = temp_dir("stereo");
  std::vector<short> mic(100), sys(160);
  for (int i = 0; i < 100; ++i) mic[static_cast<std::size_t>(i)] = static_cast<short>(i + 1);
  for (int i = 0; i < 160; ++i) sys[static_cast<std::size_t>(i)] = static_cast<short>(-i - 1);
  write_mono(dir / "mic.wav", mic);
  write_mono(dir / "system.wav", sys);
  std::ofstream(dir / "recording.wav") << "old";
  auto r = compose_stereo_recording(dir);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(*r);
  auto w = read_wav(dir / "recording.wav");
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.rate, 16000);
  ASSERT_EQ(w.samples.size(), 320u);
  EXPECT_EQ(w.samples[0], 1);
  EXPECT_EQ(w.samples[1], -1);
  EXPECT_EQ(w.samples[2 * 99], 100);
  EXPECT_EQ(w.samples[2 * 100], 0);  // left padded after the microphone's end
  EXPECT_EQ(w.samples[2 * 159 + 1], -160);
  auto line = logs.with_message("composed the stereo meeting recording");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0]["frames"], 160);
}

TEST(StereoCopy, LongerThanOneBlockAndMicOnly) {
  const auto dir = temp_dir("mic-only");
  std::vector<short> mic(48000);
  for (std::size_t i = 0; i < mic.size(); ++i) mic[i] = static_cast<short>(i % 3000);
  write_mono(dir / "mic.wav", mic);
  ASSERT_TRUE(compose_stereo_recording(dir).value());
  auto w = read_wav(dir / "recording.wav");
  ASSERT_EQ(w.samples.size(), 96000u);
  bool ok = true;
  for (std::size_t i = 0; i < mic.size(); ++i) ok = ok && w.samples[2 * i] == mic[i] && w.samples[2 * i + 1] == 0;
  EXPECT_TRUE(ok);
}

TEST(StereoCopy, NothingToCompose) {
  const auto dir = temp_dir("nothing");
  write_mono(dir / "system.wav", {1, 2, 3});
  EXPECT_FALSE(compose_stereo_recording(dir).value());  // no microphone file
  write_mono(dir / "mic.wav", {});
  fs::remove(dir / "system.wav");
  write_mono(dir / "system.wav", {});
  EXPECT_FALSE(compose_stereo_recording(dir).value());  // both empty
  EXPECT_FALSE(fs::exists(dir / "recording.wav"));
}

// A copy that runs out of room leaves no file behind, neither under its name nor its temporary one,
// and the channel files stand.
TEST(StereoCopy, FullDiskLeavesNoCopy) {
  kivo::testing::TmpfsMount disk(temp_dir("stereo-disk") / "mnt", 256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  write_mono(disk.dir() / "mic.wav", std::vector<short>(40000, 3));  // 80 KB; the copy needs 160 KB
  std::ofstream(disk.dir() / "recording.wav") << "an older copy";
  disk.fill();
  auto r = compose_stereo_recording(disk.dir());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("recording.wav"), std::string::npos) << r.error().message();
  EXPECT_FALSE(fs::exists(disk.dir() / std::string(kStereoPartName)));
  EXPECT_EQ(read_wav(disk.dir() / "mic.wav").samples.size(), 40000u);
  disk.free_bytes(1u << 20);
  ASSERT_TRUE(compose_stereo_recording(disk.dir()).value());
  EXPECT_EQ(wav_frames(disk.dir() / "recording.wav"), 40000u);
}

TEST(StereoCopy, Refusals) {
  const auto dir = temp_dir("bad");
  write_mono(dir / "mic.wav", {1, 2, 3});
  std::ofstream(dir / "system.wav") << "not a wave file at all";
  auto r = compose_stereo_recording(dir);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("system.wav"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "recording.wav"));

  // A copy that would pass the WAV size limit is refused before anything is written.
  fs::remove(dir / "system.wav");
  write_mono(dir / "mic.wav", std::vector<short>(1000, 5));
  auto big = compose_stereo_recording(dir, 3996);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().message().find("4 GiB"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "recording.wav"));
  EXPECT_TRUE(compose_stereo_recording(dir, 4000).value());
}
