// The start-up recovery of meetings a killed process left open: planted folders and rows, then real
// meetings (session, pump, finish over a real store) killed at random moments of their recording
// and of their stop, each followed by the recovery a restart runs.
#include "kivo/meeting/recovery.hpp"

#include <csignal>
#include <ctime>
#include <random>
#include <set>

#include <spawn.h>
#include <sys/wait.h>

#include "kivo/meeting/media.hpp"
#include "kivo/meeting/recording.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/paths.hpp"

#include "meeting_support.hpp"

extern char** environ;

using namespace kivo;
using namespace kivo::meeting;
using namespace kivo::meeting::testing;

namespace {

[[maybe_unused]] auto* const cleanup = ::testing::AddGlobalTestEnvironment(new TempCleanup);

store::StoreHandle open_store(const fs::path& data) {
  auto db = store::open_database(data / "kivo.sqlite");
  EXPECT_TRUE(db) << db.error().message();
  return store::StoreHandle(std::move(*db));
}

std::int64_t new_meeting(const store::StoreHandle& store) {
  auto db = store.lock();
  store::NewMeeting m;
  m.correlation_id = "m1-1";
  m.engine = "sherpa-onnx";
  m.model_version = "scripted";
  const auto id = *store::insert_meeting(*db, m);
  EXPECT_TRUE(store::set_meeting_audio_dir(*db, id, store::meeting_audio_rel_path(id)));
  EXPECT_TRUE(db->execute("UPDATE meetings SET started_at = '2026-12-15 09:00:00' WHERE id = ?1", {id}));
  return id;
}

store::MeetingRow row_of(const store::StoreHandle& store, std::int64_t id) {
  auto db = store.lock();
  return **store::get_meeting(*db, id);
}

// A channel file as a killed process leaves it: `declared` samples in the header, `on_disk` written.
void killed_channel(const fs::path& dir, MeetingChannel ch, std::uint64_t declared, std::uint64_t on_disk, float v) {
  auto w = open_channel_wav(dir, ch);
  ASSERT_TRUE(w);
  write_channel_samples(*w, std::vector<float>(declared, v));
  ASSERT_TRUE(finish_channel_wav(*w));
  std::vector<char> more(2 * (on_disk - declared));
  for (std::size_t i = 0; i < more.size(); i += 2) {
    const auto s = static_cast<std::uint16_t>(channel_sample(v));
    more[i] = static_cast<char>(s & 0xff);
    more[i + 1] = static_cast<char>(s >> 8);
  }
  std::ofstream(dir / (ch == MeetingChannel::mic ? "mic.wav" : "system.wav"), std::ios::binary | std::ios::app)
      .write(more.data(), static_cast<std::streamsize>(more.size()));
}

// The 16-bit sample a channel holds at position i in the kill test: a ramp that never repeats within
// 500 samples, so a shifted or dropped block shows.
float pattern(std::uint64_t i, bool system) {
  const auto k = static_cast<float>((i + (system ? 250 : 0)) % 500);
  return (k - 250.0f) / 1000.0f;
}

}  // namespace

// ---- planted states

TEST(Recovery, PlantedStates) {
  LogCapture logs;
  const auto data = temp_dir("planted");
  auto store = open_store(data);
  auto dir = [&](std::int64_t id) { return store::meeting_audio_dir(data, id); };

  // Killed mid-recording: the headers lag behind the samples on disk; no stereo copy.
  const auto cut = new_meeting(store);
  killed_channel(dir(cut), MeetingChannel::mic, 16000, 20096, 0.5f);
  killed_channel(dir(cut), MeetingChannel::system, 8000, 12096, -0.5f);
  // Killed while composing: a part-written copy under its temporary name.
  const auto composing = new_meeting(store);
  killed_channel(dir(composing), MeetingChannel::mic, 8000, 8000, 0.5f);
  std::ofstream(dir(composing) / std::string(kStereoPartName)) << "half a copy";
  // Killed between the deletion of the channel files and the finished mark: the copy is whole.
  const auto deleted = new_meeting(store);
  killed_channel(dir(deleted), MeetingChannel::mic, 24000, 24000, 0.5f);
  ASSERT_TRUE(compose_stereo_recording(dir(deleted)).value());
  fs::remove(dir(deleted) / "mic.wav");
  // Killed after the copy, before the channel files went.
  const auto composed = new_meeting(store);
  killed_channel(dir(composed), MeetingChannel::mic, 8000, 8000, 0.5f);
  ASSERT_TRUE(compose_stereo_recording(dir(composed)).value());
  // Interrupted and marked failed by an earlier start that could not play it back.
  const auto earlier = new_meeting(store);
  killed_channel(dir(earlier), MeetingChannel::mic, 0, 4096, 0.5f);
  // Stopped, but the finish could neither make the copy nor store the end (a full disk): it
  // left the mark that the meeting ended.
  const auto ended = new_meeting(store);
  killed_channel(dir(ended), MeetingChannel::mic, 16000, 16000, 0.5f);
  killed_channel(dir(ended), MeetingChannel::system, 16000, 16000, -0.5f);
  std::ofstream(dir(ended) / std::string(kEndedMarkName));
  // Nothing on disk at all.
  const auto empty = new_meeting(store);
  // Killed before the first flush: the channel files hold their headers only.
  const auto unflushed = new_meeting(store);
  killed_channel(dir(unflushed), MeetingChannel::mic, 0, 0, 0.5f);
  killed_channel(dir(unflushed), MeetingChannel::system, 0, 0, 0.5f);
  // A finished meeting is not touched.
  const auto done = new_meeting(store);
  {
    auto db = store.lock();
    ASSERT_TRUE(db->execute("UPDATE meetings SET state = 'failed' WHERE id = ?1", {earlier}));
    ASSERT_TRUE(store::mark_meeting_finished(*db, done, 1234));
  }

  {
    auto db = store.lock();
    auto r = recover_unfinished_meetings(*db, data, false);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->finished, 3);
    EXPECT_EQ(r->interrupted, 5);
    EXPECT_EQ(r->left, 0);
  }
  const struct {
    std::int64_t id;
    std::string state;
    std::int64_t duration_ms;
    std::string ended_at;
    std::uint64_t frames;
  } want[] = {
      {cut, "failed", 1256, "2026-12-15 09:00:01", 20096},
      {composing, "failed", 500, "2026-12-15 09:00:00", 8000},
      {deleted, "finished", 1500, "2026-12-15 09:00:01", 24000},
      {composed, "finished", 500, "2026-12-15 09:00:00", 8000},
      {earlier, "failed", 256, "2026-12-15 09:00:00", 4096},
      {ended, "finished", 1000, "2026-12-15 09:00:01", 16000},
      {empty, "failed", 0, "2026-12-15 09:00:00", 0},
      {unflushed, "failed", 0, "2026-12-15 09:00:00", 0},
  };
  for (const auto& w : want) {
    SCOPED_TRACE(w.id);
    const auto r = row_of(store, w.id);
    EXPECT_EQ(r.state, w.state);
    EXPECT_EQ(r.duration_ms, w.duration_ms);
    EXPECT_EQ(r.ended_at, w.ended_at);
    EXPECT_FALSE(fs::exists(dir(w.id) / "mic.wav"));
    EXPECT_FALSE(fs::exists(dir(w.id) / "system.wav"));
    EXPECT_FALSE(fs::exists(dir(w.id) / std::string(kStereoPartName)));
    EXPECT_FALSE(fs::exists(dir(w.id) / std::string(kEndedMarkName)));
    if (w.frames == 0) {
      // Nothing to play: the row names no audio, and the empty folder is gone.
      EXPECT_FALSE(fs::exists(dir(w.id)));
      EXPECT_EQ(r.audio_dir, std::nullopt);
      EXPECT_EQ(r.audio_bytes, 0);
      continue;
    }
    EXPECT_EQ(r.audio_dir, store::meeting_audio_rel_path(w.id));
    auto stereo = read_wav(dir(w.id) / "recording.wav");
    EXPECT_EQ(stereo.channels, 2);
    EXPECT_EQ(stereo.samples.size(), 2 * w.frames);
    EXPECT_EQ(r.audio_bytes, static_cast<std::int64_t>(fs::file_size(dir(w.id) / "recording.wav")));
  }
  // Both channels of the cut meeting, every sample that reached the disk.
  auto cut_wav = read_wav(dir(cut) / "recording.wav");
  EXPECT_EQ(cut_wav.samples[2 * 20095], 16383);
  EXPECT_EQ(cut_wav.samples[2 * 12095 + 1], -16383);
  EXPECT_EQ(cut_wav.samples[2 * 12096 + 1], 0);
  EXPECT_EQ(row_of(store, done).duration_ms, 1234);
  EXPECT_EQ(logs.with_message("meetings were still marked as recording at launch; the process did not close "
                              "them")[0]["meetings"],
            4);

  // A second start finds nothing left to do.
  auto db = store.lock();
  auto again = recover_unfinished_meetings(*db, data, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->finished + again->interrupted + again->left, 0);
}

// The sizes stored for a meeting count the files directly in its folder, as every folder total of
// the program does: a folder inside it and a link add nothing.
TEST(Recovery, StoredSizesCountOnlyTheFilesDirectlyInTheFolder) {
  const auto data = temp_dir("sizes");
  auto store = open_store(data);
  const auto id = new_meeting(store);
  const auto dir = store::meeting_audio_dir(data, id);
  killed_channel(dir, MeetingChannel::mic, 8000, 8000, 0.5f);
  ASSERT_TRUE(compose_stereo_recording(dir).value());
  fs::create_directories(dir / "extra");
  std::ofstream(dir / "extra" / "inside.bin") << std::string(1000, 'x');
  std::ofstream(data / "outside.bin") << std::string(5000, 'x');
  fs::create_symlink(data / "outside.bin", dir / "link.wav");
  {
    auto db = store.lock();
    ASSERT_TRUE(recover_unfinished_meetings(*db, data, true));
  }
  EXPECT_EQ(row_of(store, id).audio_bytes,
            static_cast<std::int64_t>(fs::file_size(dir / "mic.wav") + fs::file_size(dir / "recording.wav")));
}

TEST(Recovery, KeepAudioAndFilesThatCannotBeWorkedOn) {
  const auto data = temp_dir("keep");
  auto store = open_store(data);
  const auto kept = new_meeting(store);
  const auto dir = store::meeting_audio_dir(data, kept);
  killed_channel(dir, MeetingChannel::mic, 8000, 9000, 0.5f);
  const auto broken = new_meeting(store);
  fs::create_directories(store::meeting_audio_dir(data, broken));
  std::ofstream(store::meeting_audio_dir(data, broken) / "mic.wav") << "not a channel file";
  {
    auto db = store.lock();
    auto r = recover_unfinished_meetings(*db, data, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->interrupted, 1);
    EXPECT_EQ(r->left, 1);
  }
  EXPECT_TRUE(fs::exists(dir / "mic.wav"));  // kept as the setting says
  EXPECT_EQ(read_wav(dir / "mic.wav").samples.size(), 9000u);
  EXPECT_EQ(wav_frames(dir / "recording.wav"), 9000u);
  // The file that is not ours is left alone, and the meeting stays open to be tried again.
  const auto b = row_of(store, broken);
  EXPECT_EQ(b.state, "failed");
  EXPECT_FALSE(b.ended_at);
  EXPECT_TRUE(fs::exists(store::meeting_audio_dir(data, broken) / "mic.wav"));
}

// A channel that cannot be repaired beside one that can leaves the meeting as it was, to be tried
// again: nothing is composed from the half, and no channel file goes. A meeting an earlier start
// closed all but its end for (marked interrupted, its copy made and the channel deleted) is closed
// from that copy.
TEST(Recovery, AChannelThatCannotBeRepairedOrOnlyTheCopyLeft) {
  const auto data = temp_dir("torn");
  auto store = open_store(data);
  auto dir = [&](std::int64_t id) { return store::meeting_audio_dir(data, id); };
  const auto torn = new_meeting(store);
  killed_channel(dir(torn), MeetingChannel::mic, 8000, 8000, 0.5f);
  // A sound file of another rate under the system channel's name: a WAV file, but not one the repair
  // can vouch for.
  killed_channel(dir(torn), MeetingChannel::system, 8000, 8000, -0.5f);
  {
    std::fstream f(dir(torn) / "system.wav", std::ios::binary | std::ios::in | std::ios::out);
    const char rate[8] = {char(0x80), char(0xBB), 0, 0, 0, char(0x77), 1, 0};  // 48000 Hz, 96000 bytes a second
    f.seekp(24);
    f.write(rate, sizeof rate);
  }
  const auto system_bytes = [&] {
    std::ifstream in(dir(torn) / "system.wav", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string system = system_bytes();
  const auto mic = read_wav(dir(torn) / "mic.wav").samples;
  const auto copied = new_meeting(store);
  killed_channel(dir(copied), MeetingChannel::mic, 16000, 16000, 0.5f);
  ASSERT_TRUE(compose_stereo_recording(dir(copied)).value());
  fs::remove(dir(copied) / "mic.wav");
  {
    auto db = store.lock();
    ASSERT_TRUE(db->execute("UPDATE meetings SET state = 'failed' WHERE id = ?1", {copied}));
    auto r = recover_unfinished_meetings(*db, data, false);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->left, 1);
    EXPECT_EQ(r->interrupted, 1);
  }
  const auto t = row_of(store, torn);
  EXPECT_EQ(t.state, "failed");
  EXPECT_FALSE(t.ended_at);
  EXPECT_EQ(read_wav(dir(torn) / "mic.wav").samples, mic);
  EXPECT_EQ(system_bytes(), system);
  EXPECT_FALSE(fs::exists(dir(torn) / "recording.wav"));
  const auto c = row_of(store, copied);
  EXPECT_EQ(c.state, "failed");
  EXPECT_EQ(c.duration_ms, 1000);
  EXPECT_EQ(c.audio_dir, store::meeting_audio_rel_path(copied));
  EXPECT_EQ(wav_frames(dir(copied) / "recording.wav"), std::optional<std::uint64_t>(16000));
}

// ---- real meetings killed

namespace {

struct ChildMeeting {
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::shared_ptr<MeetingRecorder> recorder = std::make_shared<MeetingRecorder>();
  chan::Sender<MeetingAudioChunk> mic, sys;
  chan::Sender<ChannelEvent> mic_events, sys_events;
  SessionFlags flags = new_session_flags();
  std::uint64_t sent = 0;  // samples per channel
  std::uint64_t chunks = 0;

  void send_block() {
    auto make = [&](bool system) {
      auto v = std::make_shared<std::vector<float>>(320);
      for (std::size_t i = 0; i < v->size(); ++i) (*v)[i] = pattern(sent + i, system);
      return Samples(std::move(v));
    };
    ASSERT_TRUE(mic.send({make(false), 0, false}));
    ASSERT_TRUE(sys.send({make(true), 0, false}));
    sent += 320;
    chunks += 2;
  }
  void settle() {
    while (flags.progress->load() < chunks) std::this_thread::yield();
  }
};

void report(int fd, std::uint64_t v) { ASSERT_EQ(::write(fd, &v, sizeof v), static_cast<ssize_t>(sizeof v)); }

// SIGKILL from the kernel after `us` microseconds: the kill lands wherever the process then is.
void arm_kill(std::uint64_t us) {
  sigevent ev{};
  ev.sigev_notify = SIGEV_SIGNAL;
  ev.sigev_signo = SIGKILL;
  timer_t t{};
  ASSERT_EQ(::timer_create(CLOCK_MONOTONIC, &ev, &t), 0);
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(us / 1000000);
  when.it_value.tv_nsec = static_cast<long>((us % 1000000) * 1000);
  if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  ASSERT_EQ(::timer_settime(t, 0, &when, nullptr), 0);
}

}  // namespace

// The child half: a two-channel meeting through the session, the pump and the finish over a real
// store, in the data folder named in the environment. "recording": audio without end, each block
// reported once handled, until the kill. "stop": three seconds of audio, reported, then the stop;
// with a kill delay the kill lands somewhere in the stop (or after it), without one the child
// reports how long the stop took and exits.
TEST(KilledRecording, Child) {
  const char* data_env = std::getenv("KIVO_KILLED_DATA");
  const char* fd_env = std::getenv("KIVO_KILLED_FD");
  const char* mode_env = std::getenv("KIVO_KILLED_MODE");
  const char* delay_env = std::getenv("KIVO_KILLED_DELAY_US");
  if (!data_env || !fd_env || !mode_env || !delay_env) GTEST_SKIP() << "run by KilledRecording.PlayableAfterRestart";
  const fs::path data = data_env;
  const int fd = std::atoi(fd_env);
  const std::string mode = mode_env;
  const std::uint64_t delay = std::strtoull(delay_env, nullptr, 10);
  auto store = open_store(data);
  const auto id = new_meeting(store);
  ChildMeeting m;
  MeetingSessionInputs in;
  auto [ma_tx, ma_rx] = chan::bounded<MeetingAudioChunk>(kChannelAudioCapacity);
  auto [me_tx, me_rx] = chan::bounded<ChannelEvent>(kChannelEventCapacity);
  auto [sa_tx, sa_rx] = chan::bounded<MeetingAudioChunk>(kChannelAudioCapacity);
  auto [se_tx, se_rx] = chan::bounded<ChannelEvent>(kChannelEventCapacity);
  m.mic = std::move(ma_tx);
  m.mic_events = std::move(me_tx);
  m.sys = std::move(sa_tx);
  m.sys_events = std::move(se_tx);
  in.mic_audio = std::move(ma_rx);
  in.mic_events = std::move(me_rx);
  in.system_audio = std::move(sa_rx);
  in.system_events = std::move(se_rx);
  MeetingSessionConfig c;
  c.audio_dir = store::meeting_audio_dir(data, id);
  c.correlation_id = "m1-1";
  c.engine = scripted_engine(std::make_shared<Script>());
  c.decode_thread_setup = [] { return std::pair<bool, bool>{true, false}; };
  c.flags = m.flags;
  auto rx = start_meeting_session(std::move(in), std::move(c), m.recorder->threads);
  ASSERT_TRUE(rx);
  {
    LiveMeeting live;
    live.info.id = id;
    live.live_meeting_id = id;
    live.session_flags = m.flags;
    live.screen_slot = std::make_shared<ScreenSlot>();
    put_live(*m.recorder, std::move(live));
  }
  auto slot = live_of(*m.recorder).screen_slot;
  spawn_meeting_pump({FinishContext{m.host, store, m.recorder, data, false, id, slot, {}}, std::move(*rx)});

  if (mode == "recording") {
    arm_kill(delay);
    for (;;) {
      for (int i = 0; i < 5; ++i) m.send_block();
      m.settle();
      report(fd, m.sent);
    }
  }
  for (int i = 0; i < 150; ++i) m.send_block();
  m.settle();
  report(fd, m.sent);
  if (delay > 0) arm_kill(delay);
  const auto began = std::chrono::steady_clock::now();
  m.mic = {};
  m.sys = {};
  m.mic_events = {};
  m.sys_events = {};
  m.recorder->live.wait([](const std::optional<LiveMeeting>& l) { return !l; }, [](auto&) {});
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
  report(fd, static_cast<std::uint64_t>(took.count()));
  if (delay == 0) {
    // The finish's last steps end before the process does.
    m.recorder->threads.join();
    ::_exit(0);
  }
  for (;;) ::pause();
}

namespace {

struct ChildRun {
  std::vector<std::uint64_t> reports;
  bool killed = false;
};

ChildRun run_child(const fs::path& data, const std::string& mode, std::uint64_t delay_us) {
  ChildRun out;
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::vector<std::string> env_s{"KIVO_KILLED_DATA=" + data.string(), "KIVO_KILLED_FD=" + std::to_string(fds[1]),
                                 "KIVO_KILLED_MODE=" + mode, "KIVO_KILLED_DELAY_US=" + std::to_string(delay_us)};
  for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=KilledRecording.Child";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  ::close(fds[1]);
  std::uint64_t v = 0;
  std::size_t have = 0;
  char buf[sizeof v];
  for (;;) {
    const auto n = ::read(fds[0], buf + have, sizeof v - have);
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
    if (have == sizeof v) {
      std::memcpy(&v, buf, sizeof v);
      out.reports.push_back(v);
      have = 0;
    }
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  out.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  return out;
}

struct Recovered {
  std::string state;
  std::int64_t duration_ms = 0;
  bool ended = false;
  WavData stereo;
  bool channels_left = false;
  std::string integrity;
  std::set<std::string> files;            // what the meeting's audio folder holds
  bool row_counts_its_files = false;      // the row's audio bytes are those files' bytes
  bool player_finds_the_copy = false;     // the media route serves the stereo copy the row names
  std::set<std::string> meeting_folders;  // one per row, no other
};

Recovered restart(const fs::path& data) {
  Recovered out;
  auto store = open_store(data);
  auto db = store.lock();
  auto r = recover_unfinished_meetings(*db, data, false);
  EXPECT_TRUE(r) << r.error().message();
  auto row = store::get_meeting(*db, 1);
  EXPECT_TRUE(row && *row);
  if (!row || !*row) return out;
  out.state = (*row)->state;
  out.duration_ms = (*row)->duration_ms;
  out.ended = (*row)->ended_at.has_value();
  const auto dir = store::meeting_audio_dir(data, 1);
  out.stereo = read_wav(dir / "recording.wav");
  out.channels_left = fs::exists(dir / "mic.wav") || fs::exists(dir / "system.wav");
  std::error_code ec;
  std::uintmax_t bytes = 0;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    out.files.insert(e.path().filename().string());
    bytes += e.is_regular_file() ? e.file_size() : 0;
  }
  out.row_counts_its_files = (*row)->audio_bytes == static_cast<std::int64_t>(bytes);
  if ((*row)->audio_dir)
    out.player_finds_the_copy = resolve_media_path(data, *(*row)->audio_dir + "/recording.wav").has_value();
  for (const auto& e : fs::directory_iterator(store::meetings_dir(data), ec))
    out.meeting_folders.insert(e.path().filename().string());
  out.integrity = db->query_row<std::string>("PRAGMA integrity_check", {}, [](const store::Statement& s) {
                      return s.get_text(0);
                    }).value_or("unreadable");
  return out;
}

// One side of the stereo copy: how many samples from the start are the audio that was sent, in
// place (left the microphone's ramp, right the system's), and whether only zeros follow (the padding
// of the shorter channel).
struct Side {
  std::uint64_t in_place = 0;
  bool zeros_after = true;
};
Side side_of(const WavData& w, bool system) {
  Side out;
  const std::uint64_t frames = w.samples.size() / 2;
  const std::size_t at = system ? 1 : 0;
  while (out.in_place < frames && w.samples[2 * out.in_place + at] == channel_sample(pattern(out.in_place, system)))
    ++out.in_place;
  for (std::uint64_t i = out.in_place; i < frames; ++i)
    if (w.samples[2 * i + at] != 0) out.zeros_after = false;
  return out;
}

// Both sides hold every sample from the start to within one flush of `at_least`, and nothing else.
void expect_audio_in_place(const WavData& w, std::uint64_t at_least) {
  for (bool system : {false, true}) {
    SCOPED_TRACE(system ? "system" : "mic");
    const auto side = side_of(w, system);
    EXPECT_GE(side.in_place + kChannelFlushSamples, at_least);
    EXPECT_TRUE(side.zeros_after);
  }
}

// No file without its row and no row without its files: one meeting folder, holding the stereo copy
// alone when any audio reached the disk (no part-made copy), counted by the row and found by the player.
void expect_row_and_files_agree(const Recovered& r) {
  EXPECT_EQ(r.meeting_folders, (std::set<std::string>{"1"}));
  if (r.stereo.samples.empty()) {
    EXPECT_TRUE(r.files.empty() || r.files == std::set<std::string>{"recording.wav"}) << r.files.size();
  } else {
    EXPECT_EQ(r.files, (std::set<std::string>{"recording.wav"}));
    EXPECT_TRUE(r.player_finds_the_copy);
  }
  EXPECT_TRUE(r.row_counts_its_files);
}

}  // namespace

TEST(KilledRecording, PlayableAfterRestart) {
  std::mt19937_64 rng(std::random_device{}());
  const auto root = temp_dir("killed");

  // Twenty kills in the middle of a recording: what reached the disk, within one flush of what the
  // session had handled, plays after the restart; the meeting is marked interrupted.
  for (int k = 0; k < 20; ++k) {
    const auto delay = std::uniform_int_distribution<std::uint64_t>(20'000, 400'000)(rng);
    SCOPED_TRACE("recording kill " + std::to_string(k) + " after " + std::to_string(delay) + " us");
    const auto data = root / ("recording-" + std::to_string(k));
    fs::create_directories(data);
    const auto child = run_child(data, "recording", delay);
    ASSERT_TRUE(child.killed);
    const std::uint64_t handled = child.reports.empty() ? 0 : child.reports.back();
    const auto r = restart(data);
    EXPECT_EQ(r.integrity, "ok");
    EXPECT_EQ(r.state, "failed");
    EXPECT_TRUE(r.ended);
    EXPECT_FALSE(r.channels_left);
    expect_row_and_files_agree(r);
    const std::uint64_t frames = r.stereo.samples.size() / 2;
    if (handled >= kChannelFlushSamples) {
      EXPECT_EQ(r.stereo.channels, 2);
      EXPECT_GE(frames + kChannelFlushSamples, handled);
    }
    expect_audio_in_place(r.stereo, handled);
    EXPECT_EQ(r.duration_ms, static_cast<std::int64_t>(frames * 1000 / 16000));
  }

  // The stop, timed once without a kill; then ten kills spread over it.
  const auto dry = run_child(root / "stop-timed", "stop", 0);
  ASSERT_EQ(dry.reports.size(), 2u);
  const std::uint64_t total = dry.reports[0];
  const std::uint64_t stop_us = std::max<std::uint64_t>(dry.reports[1], 1000);
  int mid_stop = 0;
  for (int k = 0; k < 10; ++k) {
    const auto delay = std::uniform_int_distribution<std::uint64_t>(1, stop_us)(rng);
    SCOPED_TRACE("stop kill " + std::to_string(k) + " after " + std::to_string(delay) + " us of " +
                 std::to_string(stop_us));
    const auto data = root / ("stop-" + std::to_string(k));
    fs::create_directories(data);
    const auto child = run_child(data, "stop", delay);
    ASSERT_TRUE(child.killed);
    ASSERT_GE(child.reports.size(), 1u);
    const bool stop_ended = child.reports.size() == 2;
    if (!stop_ended) ++mid_stop;
    // What the finish had made before the kill decides: a whole stereo copy means the meeting ended.
    const auto dir = store::meeting_audio_dir(data, 1);
    const bool copy_made = fs::exists(dir / "recording.wav");
    const auto r = restart(data);
    EXPECT_EQ(r.integrity, "ok");
    EXPECT_EQ(r.state, copy_made || stop_ended ? "finished" : "failed");
    EXPECT_TRUE(r.ended);
    EXPECT_FALSE(r.channels_left);
    expect_row_and_files_agree(r);
    const std::uint64_t frames = r.stereo.samples.size() / 2;
    EXPECT_EQ(r.stereo.channels, 2);
    EXPECT_LE(frames, total);
    EXPECT_GE(frames + kChannelFlushSamples, total);
    if (copy_made || stop_ended) {
      EXPECT_EQ(frames, total);
    }
    expect_audio_in_place(r.stereo, total);
  }
  std::printf("kills inside the stop (%llu us): %d of 10\n", static_cast<unsigned long long>(stop_us), mid_stop);
}
