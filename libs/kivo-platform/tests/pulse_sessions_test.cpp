// The audio-session scan and the call monitor over a private PulseAudio: a program playing into the
// default sink is a session of the communications and console output, a program named as a call
// application is detected as a call, and a paused or ended stream is no session.
#include "kivo/platform/pulse_sessions.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "kivo/testing/eventually.hpp"
#include "kivo/testing/fresh_dir.hpp"
#include "kivo/testing/servers.hpp"

using namespace kivo;
using namespace kivo::platform;
using namespace std::chrono_literals;
using kivo::testing::eventually;

namespace {

class PulseSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = kivo::testing::PulseServer::missing(); !why.empty()) GTEST_SKIP() << why;
    dir_ = kivo::testing::fresh_dir("pulse-sessions");
    server_ = std::make_unique<kivo::testing::PulseServer>(dir_ / "server");
    ASSERT_TRUE(server_->ready()) << "the private PulseAudio did not start";
    server_->export_env();
    auto layer = audio::pulse::PulseDeviceLayer::connect("Kivo test");
    ASSERT_TRUE(layer) << layer.error();
    sessions_ = std::make_unique<PulseAudioSessions>(*layer);
    // Ten seconds of a quiet tone, a 16-bit mono WAV file.
    std::vector<std::int16_t> pcm(44100 * 10);
    for (std::size_t i = 0; i < pcm.size(); ++i)
      pcm[i] = static_cast<std::int16_t>(3000 * std::sin(2 * std::numbers::pi * 300 * static_cast<double>(i) / 44100));
    std::FILE* f = std::fopen((dir_ / "tone.wav").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    auto u32 = [&](std::uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](std::uint16_t v) { std::fwrite(&v, 2, 1, f); };
    const auto bytes = static_cast<std::uint32_t>(pcm.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(1);
    u32(44100);
    u32(44100 * 2);
    u16(2);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(bytes);
    std::fwrite(pcm.data(), sizeof pcm[0], pcm.size(), f);
    std::fclose(f);
  }
  void TearDown() override {
    for (pid_t& p : players_) kivo::testing::stop_process(p);
    sessions_.reset();
    server_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // Plays the tone into `sink` with the sound player installed under the name `program`.
  pid_t play_as(const std::string& program, const std::string& sink) {
    const auto exe = dir_ / program;
    std::filesystem::copy_file("/usr/bin/pacat", exe, std::filesystem::copy_options::overwrite_existing);
    pid_t p = server_->start_client(
        {exe.string(), "--playback", "--latency-msec=20", "--device=" + sink, (dir_ / "tone.wav").string()});
    players_.push_back(p);
    return p;
  }

  std::filesystem::path dir_;
  std::unique_ptr<kivo::testing::PulseServer> server_;
  std::unique_ptr<PulseAudioSessions> sessions_;
  std::vector<pid_t> players_;
};

TEST_F(PulseSessionsTest, PlayingProgramsAreSessionsOfTheirOutput) {
  EXPECT_TRUE(scan_audio_sessions(*sessions_).empty());
  play_as("player", "kivo_out");
  play_as("other-player", "kivo_mic_in");
  AudioSessionSet seen;
  ASSERT_TRUE(eventually(
      [&] {
        seen = scan_audio_sessions(*sessions_);
        return seen.size() == 2;
      },
      10000ms))
      << [&] {
           std::string all;
           for (auto& s : seen) all += s.exe + "@" + s.endpoint + " ";
           return all;
         }();
  // The default sink is the default of both roles; communications is named first.
  EXPECT_TRUE(seen.contains(AudioSession{"player", "communications", "kivo_out", "Kivo-Out"}));
  auto other = std::find_if(seen.begin(), seen.end(), [](auto& s) { return s.exe == "other-player"; });
  ASSERT_NE(other, seen.end());
  EXPECT_EQ(other->endpoint, "other");
  EXPECT_EQ(other->endpoint_id, "kivo_mic_in");

  // The process table has this test program with its parent.
  auto table = read_process_table();
  auto me =
      std::find_if(table.begin(), table.end(), [](auto& e) { return e.pid == static_cast<std::uint32_t>(::getpid()); });
  ASSERT_NE(me, table.end());
  EXPECT_EQ(me->parent, static_cast<std::uint32_t>(::getppid()));
}

// The server's events say when to scan again: the count stays while nothing happens (scans and
// queries are no changes) and moves when a stream starts and when it ends; a scan reads only the
// processes of the streams and their ancestors.
TEST_F(PulseSessionsTest, TheServersEventsSayWhenToScanAgain) {
  const auto before = sessions_->change_count();
  ASSERT_TRUE(before.has_value());
  EXPECT_TRUE(scan_audio_sessions(*sessions_).empty());
  EXPECT_EQ(sessions_->change_count(), before);

  pid_t player = play_as("player", "kivo_out");
  ASSERT_TRUE(eventually([&] { return sessions_->change_count() > before; }, 10000ms));
  ASSERT_TRUE(eventually([&] { return scan_audio_sessions(*sessions_).size() == 1; }, 10000ms));
  auto lines = sessions_->process_snapshot();
  ASSERT_TRUE(lines);
  auto has = [&](pid_t pid) {
    return std::any_of(lines->begin(), lines->end(), [&](auto& e) { return e.pid == static_cast<std::uint32_t>(pid); });
  };
  EXPECT_TRUE(has(player));
  EXPECT_TRUE(has(::getpid())) << "the player's parent, this test";
  EXPECT_LE(lines->size(), 9u);
  EXPECT_LT(lines->size(), read_process_table().size());

  const auto playing = sessions_->change_count();
  kivo::testing::stop_process(players_.back());
  EXPECT_TRUE(eventually([&] { return sessions_->change_count() > playing; }, 10000ms));
}

TEST_F(PulseSessionsTest, ACallApplicationIsDetectedAndFoundByTheWorkerScan) {
  pid_t call = play_as("zoom.exe", "kivo_out");
  ASSERT_TRUE(eventually([&] { return !scan_audio_sessions(*sessions_).empty(); }, 10000ms));
  auto found = scan_audio_sessions_in_worker(*sessions_);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, "kivo_out");
  EXPECT_EQ(found->second, "Kivo-Out");

  auto stop = std::make_shared<std::atomic<bool>>(false);
  kivo::ThreadGroup threads;
  auto events = spawn_call_detect_thread(threads, *sessions_, system_clock(), stop);
  auto first = events.recv_timeout(kivo::testing::kShortestGuard);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<CallDetected>(*first), (CallDetected{"zoom.exe", "communications"}));
  stop->store(true);
  EXPECT_FALSE(events.recv_timeout(kivo::testing::kShortestGuard));  // the channel closes once the thread has stopped
  threads.join();

  kivo::testing::stop_process(call);
  EXPECT_TRUE(eventually([&] { return scan_audio_sessions(*sessions_).empty(); }, 10000ms));
}

}  // namespace
