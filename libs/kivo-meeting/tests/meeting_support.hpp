#pragma once
// Shared helpers of the meeting tests: temporary folders, captured log lines, a scripted recognizer,
// a voice detector that hears anything loud, a session harness and WAV readers.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kivo/core/log.hpp"
#include "kivo/meeting/pump.hpp"
#include "kivo/meeting/recorder.hpp"
#include "kivo/meeting/session.hpp"
#include "kivo/testing/fresh_dir.hpp"
#include "kivo/testing/whole_lines.hpp"

namespace kivo::meeting::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline fs::path temp_dir(const std::string& name) {
  std::string leaf = name;
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
    leaf += std::string("-") + info->test_suite_name() + "-" + info->name();
  auto dir = kivo::testing::test_root() / "meeting-test" / leaf;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Removes the process's temporary folders when the test program ends.
struct TempCleanup : ::testing::Environment {
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(kivo::testing::test_root() / "meeting-test", ec);
    kivo::log::flush();
    fs::remove_all(kivo::testing::test_root() / "meeting-logs", ec);
  }
};

// Log lines of the test run, read back from the log file.
class LogCapture {
 public:
  LogCapture() {
    static fs::path dir = [] {
      auto d = kivo::testing::test_root() / "meeting-logs";
      fs::create_directories(d);
      kivo::log::Options o;
      o.filter = kivo::log::Filter::parse("debug");
      static auto guard = kivo::log::init_logging(d, o);
      return d;
    }();
    dir_ = dir;
    start_ = read_all().size();
  }
  std::vector<nlohmann::json> with_message(const std::string& msg) const {
    std::vector<nlohmann::json> out;
    auto all = read_all();
    for (std::size_t i = std::min(start_, all.size()); i < all.size(); ++i)
      if (all[i].value("message", "") == msg) out.push_back(all[i]);
    return out;
  }
  std::size_t count(const std::string& msg) const { return with_message(msg).size(); }

 private:
  std::vector<nlohmann::json> read_all() const {
    kivo::log::flush();
    std::vector<nlohmann::json> out;
    for (auto& e : fs::directory_iterator(dir_))
      for (const auto& line : kivo::testing::whole_lines(e.path())) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  fs::path dir_;
  std::size_t start_ = 0;
};

// What the scripted streams of one engine do; shared by all streams it opens.
struct Script {
  std::mutex mu;
  std::condition_variable cv;
  // Hypotheses handed out by partial_text, in order; the last one repeats. Empty: words by samples.
  std::deque<std::string> hypotheses;
  // Words revealed one per 3200 samples accepted (when no hypotheses are scripted).
  std::vector<std::string> words{"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
  int fail_next_accepts = 0;   // accept_waveform calls that fail from now on
  bool block_accepts = false;  // accept_waveform waits while this is true
  bool accept_waiting = false;
  int opened = 0;
  std::uint64_t accepted_samples = 0;
  int settled = 0;  // utterances the decode worker has closed (settle calls)

  void release() {
    std::lock_guard lk(mu);
    block_accepts = false;
    cv.notify_all();
  }
  bool wait_blocked(std::chrono::seconds limit = 20s) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, [&] { return accept_waiting; });
  }
  // Waits until the decode worker has taken at least `samples` samples.
  bool wait_accepted(std::uint64_t samples, std::chrono::seconds limit = 30s) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, [&] { return accepted_samples >= samples; });
  }
  // Waits until the decode worker has closed at least `n` utterances.
  bool wait_settled(int n, std::chrono::seconds limit = 30s) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, [&] { return settled >= n; });
  }
  std::uint64_t accepted() {
    std::lock_guard lk(mu);
    return accepted_samples;
  }
};

class ScriptedStream final : public stt::RecognizerStream {
 public:
  explicit ScriptedStream(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  stt::SpeechResult<void> accept_waveform(std::uint32_t, std::span<const float> x) override {
    std::unique_lock lk(s_->mu);
    if (s_->block_accepts) {
      s_->accept_waiting = true;
      s_->cv.notify_all();
      s_->cv.wait(lk, [&] { return !s_->block_accepts; });
      s_->accept_waiting = false;
    }
    if (s_->fail_next_accepts > 0) {
      --s_->fail_next_accepts;
      return std::unexpected(stt::SpeechError::decode("scripted failure"));
    }
    accepted_ += x.size();
    s_->accepted_samples += x.size();
    s_->cv.notify_all();
    return {};
  }
  stt::SpeechResult<void> decode() override { return {}; }
  stt::SpeechResult<std::string> partial_text() override {
    std::lock_guard lk(s_->mu);
    if (!s_->hypotheses.empty()) {
      std::string h = s_->hypotheses.front();
      if (s_->hypotheses.size() > 1) s_->hypotheses.pop_front();
      return h;
    }
    const std::size_t n = std::min(s_->words.size(), (accepted_ + (finished_ ? 3199 : 0)) / 3200);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? " " : "") + s_->words[i];
    return out;
  }
  stt::SpeechResult<void> settle() override {
    finished_ = true;
    std::lock_guard lk(s_->mu);
    ++s_->settled;
    s_->cv.notify_all();
    return {};
  }
  stt::SpeechResult<void> reset() override {
    accepted_ = 0;
    finished_ = false;
    return {};
  }
  stt::SpeechResult<void> finish() override {
    finished_ = true;
    return {};
  }

 private:
  std::shared_ptr<Script> s_;
  std::size_t accepted_ = 0;
  bool finished_ = false;
};

class ScriptedEngine final : public stt::SpeechEngine {
 public:
  explicit ScriptedEngine(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  stt::SpeechResult<std::unique_ptr<stt::RecognizerStream>> open_stream() override {
    {
      std::lock_guard lk(s_->mu);
      ++s_->opened;
    }
    return std::unique_ptr<stt::RecognizerStream>(std::make_unique<ScriptedStream>(s_));
  }

 private:
  std::shared_ptr<Script> s_;
};

// Hears speech in any window holding a sample of magnitude 0.1 or more.
class LoudDetector final : public stt::VoiceDetector {
 public:
  stt::SpeechResult<bool> feed(std::span<const float> x) override {
    for (float v : x)
      if (std::fabs(v) >= 0.1f) return true;
    return false;
  }
  void reset() override {}
};

inline MeetingEngine scripted_engine(std::shared_ptr<Script> script) {
  auto engine = std::make_shared<ScriptedEngine>(script);
  MeetingEngine e;
  e.open_transcriber = [engine]() -> stt::SpeechResult<stt::ChannelStream> {
    return stt::open_channel_stream(std::shared_ptr<stt::SpeechEngine>(engine));
  };
  e.make_gate = [] { return stt::VadGate::with_detector(std::make_unique<LoudDetector>(), stt::kMeetingVadSettings); };
  return e;
}

inline Samples chunk_of(std::size_t n, float value = 0.0f) {
  return std::make_shared<const std::vector<float>>(n, value);
}

// A running session over test-owned inputs.
struct SessionRun {
  // The session's threads; joined by finish(), after everything else of the run when it goes.
  std::unique_ptr<ThreadGroup> threads = std::make_unique<ThreadGroup>();
  chan::Sender<MeetingAudioChunk> mic_audio, sys_audio;
  chan::Sender<ChannelEvent> mic_events, sys_events;
  chan::Sender<VideoEvent> screen;
  SessionFlags flags = new_session_flags();
  // Everything that reaches the pump, read as it comes (a full pump channel would stall the worker).
  std::shared_ptr<std::vector<PumpMessage>> received = std::make_shared<std::vector<PumpMessage>>();
  std::thread reader;
  std::uint64_t handled = 0;  // chunks and events the test has sent

  // Each send waits until the recording worker has handled it: the inputs are separate channels,
  // so only this keeps the order of a script across them.
  void mic(Samples s, std::uint64_t dropped_total = 0, bool synthetic = false) {
    ASSERT_TRUE(mic_audio.send({std::move(s), dropped_total, synthetic}));
    ++handled;
    ASSERT_TRUE(settle());
  }
  // A microphone chunk its device thread took at `at`.
  void mic_at(Samples s, std::chrono::steady_clock::time_point at) {
    ASSERT_TRUE(mic_audio.send({std::move(s), 0, false, at}));
    ++handled;
    ASSERT_TRUE(settle());
  }
  // A chunk taken by its device thread at `received`, whose first sample the device timed at `captured`.
  void mic_timed(Samples s, std::chrono::steady_clock::time_point received,
                 std::chrono::steady_clock::time_point captured) {
    ASSERT_TRUE(mic_audio.send({std::move(s), 0, false, received, false, captured}));
    ++handled;
    ASSERT_TRUE(settle());
  }
  void sys_timed(Samples s, std::chrono::steady_clock::time_point received,
                 std::chrono::steady_clock::time_point captured) {
    ASSERT_TRUE(sys_audio.send({std::move(s), 0, false, received, false, captured}));
    ++handled;
    ASSERT_TRUE(settle());
  }
  void sys(Samples s, std::uint64_t dropped_total = 0, bool synthetic = false) {
    ASSERT_TRUE(sys_audio.send({std::move(s), dropped_total, synthetic}));
    ++handled;
    ASSERT_TRUE(settle());
  }
  void mic_event(ChannelEvent e) {
    ASSERT_TRUE(mic_events.send(std::move(e)));
    ++handled;
    ASSERT_TRUE(settle());
  }
  void sys_event(ChannelEvent e) {
    ASSERT_TRUE(sys_events.send(std::move(e)));
    ++handled;
    ASSERT_TRUE(settle());
  }
  // Waits until the recording worker has handled everything sent so far (chunks and events).
  bool settle(std::chrono::seconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (flags.progress->load() < handled) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // Closes every input, collects what reaches the pump until it closes and joins the session's
  // threads.
  std::vector<PumpMessage> finish() {
    mic_audio = {};
    sys_audio = {};
    mic_events = {};
    sys_events = {};
    screen = {};
    if (reader.joinable()) reader.join();
    if (threads) threads->join();
    return *received;
  }
  ~SessionRun() {
    if (reader.joinable()) finish();
  }
  SessionRun() = default;
  SessionRun(SessionRun&&) = default;
};

struct SessionOptions {
  bool system = true;
  bool screen = false;
  const Clock* time = nullptr;
  SharedStartClock clock{std::chrono::steady_clock::time_point{}};
  std::uint64_t max_channel_data_bytes = 0;
  bool align = false;
};

inline SessionRun start_session(const fs::path& audio_dir, MeetingEngine engine, SessionOptions o = {}) {
  SessionRun run;
  MeetingSessionInputs in;
  auto [ma_tx, ma_rx] = chan::bounded<MeetingAudioChunk>(kChannelAudioCapacity);
  auto [me_tx, me_rx] = chan::bounded<ChannelEvent>(kChannelEventCapacity);
  run.mic_audio = ma_tx;
  run.mic_events = me_tx;
  in.mic_audio = std::move(ma_rx);
  in.mic_events = std::move(me_rx);
  if (o.system) {
    auto [sa_tx, sa_rx] = chan::bounded<MeetingAudioChunk>(kChannelAudioCapacity);
    auto [se_tx, se_rx] = chan::bounded<ChannelEvent>(kChannelEventCapacity);
    run.sys_audio = sa_tx;
    run.sys_events = se_tx;
    in.system_audio = std::move(sa_rx);
    in.system_events = std::move(se_rx);
  }
  if (o.screen) {
    auto [v_tx, v_rx] = chan::bounded<VideoEvent>(kScreenEventCapacity);
    run.screen = v_tx;
    in.screen_events = std::move(v_rx);
  }
  MeetingSessionConfig c;
  c.audio_dir = audio_dir;
  c.correlation_id = "m1-1";
  c.clock = o.clock;
  c.time = o.time;
  c.engine = std::move(engine);
  c.decode_thread_setup = [] { return std::pair<bool, bool>{true, false}; };
  c.flags = run.flags;
  c.max_channel_data_bytes = o.max_channel_data_bytes;
  c.align_channel_starts = o.align;
  auto rx = start_meeting_session(std::move(in), std::move(c), *run.threads);
  EXPECT_TRUE(rx) << (rx ? "" : rx.error().message());
  if (rx) {
    auto box = std::make_shared<chan::Receiver<PumpMessage>>(std::move(*rx));
    run.reader = std::thread([box, out = run.received] {
      while (auto m = box->recv()) out->push_back(std::move(*m));
    });
  }
  return run;
}

// Whether the recorder has a live meeting; a copy of it.
inline bool is_live(MeetingRecorder& r) {
  return r.live.with([](const std::optional<LiveMeeting>& l) { return l.has_value(); });
}
inline LiveMeeting live_of(MeetingRecorder& r) {
  auto l = r.live.copy();
  EXPECT_TRUE(l);
  return l ? std::move(*l) : LiveMeeting{};
}
// Makes `live` the recorder's live meeting.
inline void put_live(MeetingRecorder& r, LiveMeeting live) {
  r.live.with([&](std::optional<LiveMeeting>& slot) { slot = std::move(live); });
}

template <class T>
std::vector<T> only(const std::vector<PumpMessage>& ms) {
  std::vector<T> out;
  for (auto& m : ms)
    if (auto* p = std::get_if<T>(&m.value)) out.push_back(*p);
  return out;
}
inline std::vector<SessionGap> gaps_of(const std::vector<PumpMessage>& ms) {
  std::vector<SessionGap> out;
  for (auto& g : only<PumpMessage::Gap>(ms)) out.push_back(g.gap);
  return out;
}
inline std::vector<FinalSegment> segments_of(const std::vector<PumpMessage>& ms) {
  std::vector<FinalSegment> out;
  for (auto& s : only<PumpMessage::Segment>(ms)) out.push_back(s.segment);
  return out;
}

// Every frame of a WAV file as 16-bit samples (interleaved), with its channel count.
struct WavData {
  int channels = 0;
  int rate = 0;
  std::vector<short> samples;
};
inline WavData read_wav(const fs::path& p) {
  WavData w;
  SF_INFO info{};
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
  if (!f) return w;
  w.channels = info.channels;
  w.rate = info.samplerate;
  w.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_short(f, w.samples.data(), info.frames);
  sf_close(f);
  return w;
}

// A host that records every event and notification.
class RecordingHost final : public MeetingHost {
 public:
  struct Event {
    std::string name;
    nlohmann::ordered_json payload;
  };
  std::expected<void, std::string> emit(std::string_view e, const nlohmann::ordered_json& p) override {
    std::lock_guard lk(mu);
    events.push_back({std::string(e), p});
    if (fail_emits) return std::unexpected(std::string("no window"));
    return {};
  }
  void apply_indicator_state(const MeetingState& s) override {
    std::lock_guard lk(mu);
    indicator.push_back(s.live.has_value());
  }
  void post_notification(std::string_view kind, std::string_view title, std::string_view body) override {
    std::lock_guard lk(mu);
    notifications.push_back(std::string(kind) + "|" + std::string(title) + "|" + std::string(body));
  }
  void post_meeting_notification(std::int64_t meeting, std::string_view title, std::string_view body) override {
    {
      std::lock_guard lk(mu);
      notification_meetings.push_back(meeting);
    }
    post_notification("meeting", title, body);
  }
  FollowUpSettings follow_up_settings() override { return follow; }
  bool language_model_installed() override { return model_installed; }
  std::optional<std::string> enqueue_meeting_job(std::int64_t id, std::string_view kind) override {
    std::lock_guard lk(mu);
    jobs.push_back(std::string(kind) + ":" + std::to_string(id));
    return std::nullopt;
  }
  void queue_graph_source(std::int64_t id) override {
    std::lock_guard lk(mu);
    graph.push_back(id);
  }
  std::vector<Event> named(std::string_view n) {
    std::lock_guard lk(mu);
    std::vector<Event> out;
    for (auto& e : events)
      if (e.name == n) out.push_back(e);
    return out;
  }

  std::mutex mu;
  std::vector<Event> events;
  std::vector<bool> indicator;
  std::vector<std::string> notifications;
  std::vector<std::int64_t> notification_meetings;  // of those about a meeting
  std::vector<std::string> jobs;
  std::vector<std::int64_t> graph;
  FollowUpSettings follow;
  bool model_installed = false;
  bool fail_emits = false;
};

}  // namespace kivo::meeting::testing
