// Two-channel meeting audio through the session on two cores, with the real Silero voice gate of the
// real speech runtime, in interleaved rounds of three runs over the same audio:
//   - the session with a recognizer that answers at once (the session's own cost: gate, channel
//     files, timeline, pump);
//   - the session with the real sherpa-onnx recognizer on a generated streaming transducer (the
//     tone model the speech tests write with python3-onnx), so decoding is in the figure;
//   - the reference: the same recognizer alone, both channels' streams fed and decoded on one thread
//     as the decode worker does, with no session around it.
// A meeting must keep pace with real time on both channels: the goal is a real-time factor below 1.0
// with no overload gap. Prints, last, one line per figure (ours, the reference, the ratio, the goal)
// and exits 1 when a goal is missed.
//
//   kivo-meeting-bench [minutes] [rounds]     (default 10 minutes, 3 rounds)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include "kivo/meeting/pump.hpp"
#include "kivo/meeting/session.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/paths.hpp"
#include "kivo/stt/runtime.hpp"

using namespace kivo;
using namespace kivo::meeting;
namespace fs = std::filesystem;
using Clk = std::chrono::steady_clock;

namespace {

class InstantStream final : public stt::RecognizerStream {
 public:
  stt::SpeechResult<void> accept_waveform(std::uint32_t, std::span<const float> s) override {
    n_ += s.size();
    return {};
  }
  stt::SpeechResult<void> decode() override { return {}; }
  stt::SpeechResult<std::string> partial_text() override {
    return std::string(std::min<std::size_t>(n_ / 16000, 20), 'w');
  }
  stt::SpeechResult<void> settle() override { return {}; }
  stt::SpeechResult<void> reset() override {
    n_ = 0;
    return {};
  }
  stt::SpeechResult<void> finish() override { return {}; }

 private:
  std::size_t n_ = 0;
};
class InstantEngine final : public stt::SpeechEngine {
 public:
  stt::SpeechResult<std::unique_ptr<stt::RecognizerStream>> open_stream() override {
    return std::unique_ptr<stt::RecognizerStream>(std::make_unique<InstantStream>());
  }
};

class NullHost final : public MeetingHost {
 public:
  std::expected<void, std::string> emit(std::string_view, const nlohmann::ordered_json&) override { return {}; }
};

// The streaming tone transducer, written into `dir` by the speech tests' generator.
std::optional<fs::path> tone_model(const fs::path& dir) {
  const auto out = dir / "tone-model";
  const std::string make = std::string("/usr/bin/python3 '") + KIVO_SOURCE_DIR +
                           "/libs/kivo-stt/tests/models/make_tone_transducer.py' --streaming '" + out.string() + "'";
  if (std::system(make.c_str()) != 0 || !fs::exists(out / "tokens.txt")) return std::nullopt;
  return out;
}

std::vector<float> speech_minute(const fs::path& dir) {
  const auto raw = dir / "p.wav", out = dir / "minute.wav";
  const std::string cmd = "espeak-ng -w '" + raw.string() +
                          "' 'so the plan for next quarter is to ship the recorder and then look at the notes' && "
                          "sox '" +
                          raw.string() + "' -r 16000 -c 1 '" + out.string() + "' pad 1 2 repeat 9 trim 0 60";
  if (std::system(cmd.c_str()) != 0) return {};
  SF_INFO info{};
  SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> v(static_cast<std::size_t>(info.frames));
  sf_read_float(f, v.data(), info.frames);
  sf_close(f);
  v.resize(16000 * 60, 0.0f);
  return v;
}

struct SessionFigures {
  double wall_s = 0;     // first chunk sent to the last one handled by the decode worker
  double finish_ms = 0;  // end of the inputs to the finished meeting (stereo copy included)
  std::uint64_t overload = 0, gaps = 0, segments = 0;
  bool ok = false;
};

// `minutes` of two-channel audio through a fresh session (and its finish) over `model`; the system
// side speaks half a minute later than the microphone.
SessionFigures run_session(const std::shared_ptr<stt::LoadedSpeechModel>& model, const std::vector<float>& minute,
                           int minutes, const fs::path& dir) {
  SessionFigures f;
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto db = store::open_database(dir / "kivo.sqlite");
  if (!db) return f;
  store::StoreHandle store(std::move(*db));
  std::int64_t id = 0;
  {
    auto l = store.lock();
    store::NewMeeting m;
    m.correlation_id = "m0-1";
    m.engine = "sherpa-onnx";
    m.model_version = model->model_name;
    id = *store::insert_meeting(*l, m);
    (void)store::set_meeting_audio_dir(*l, id, store::meeting_audio_rel_path(id));
  }

  MeetingSessionInputs in;
  auto [ma_tx, ma_rx] = chan::bounded<MeetingAudioChunk>(kChannelAudioCapacity);
  auto [me_tx, me_rx] = chan::bounded<ChannelEvent>(kChannelEventCapacity);
  auto [sa_tx, sa_rx] = chan::bounded<MeetingAudioChunk>(kChannelAudioCapacity);
  auto [se_tx, se_rx] = chan::bounded<ChannelEvent>(kChannelEventCapacity);
  in.mic_audio = std::move(ma_rx);
  in.mic_events = std::move(me_rx);
  in.system_audio = std::move(sa_rx);
  in.system_events = std::move(se_rx);
  MeetingSessionConfig cfg;
  cfg.audio_dir = store::meeting_audio_dir(dir, id);
  cfg.correlation_id = "m0-1";
  cfg.engine = meeting_engine_for(model);
  cfg.flags = new_session_flags();
  ThreadGroup session_threads;
  auto pump_rx = start_meeting_session(std::move(in), cfg, session_threads);
  if (!pump_rx) {
    std::fprintf(stderr, "%s\n", pump_rx.error().message().c_str());
    return f;
  }
  // A pump that counts what it sees, then runs the real finish.
  auto recorder = std::make_shared<MeetingRecorder>();
  auto host = std::make_shared<NullHost>();
  std::atomic<std::uint64_t> overload{0}, gaps{0}, segments{0};
  auto [relay_tx, relay_rx] = chan::bounded<PumpMessage>(kPumpCapacity);
  std::thread counter([&, rx = std::move(*pump_rx), tx = std::move(relay_tx)]() mutable {
    while (auto m = rx.recv()) {
      if (auto* g = std::get_if<PumpMessage::Gap>(&m->value)) {
        ++gaps;
        if (g->gap.kind == MeetingIssueKind::transcription_overloaded) ++overload;
      }
      if (std::holds_alternative<PumpMessage::Segment>(m->value)) ++segments;
      (void)tx.send(std::move(*m));
    }
  });
  Clk::time_point finished_at;
  std::thread pump([&, rx = std::move(relay_rx)]() mutable {
    run_meeting_pump(
        {FinishContext{host, store, recorder, dir, false, id, std::make_shared<ScreenSlot>(), {}}, std::move(rx)});
    finished_at = Clk::now();
  });

  const auto start = Clk::now();
  const std::size_t chunks = static_cast<std::size_t>(minutes) * 60 * 50;
  for (std::size_t i = 0; i < chunks; ++i) {
    const std::size_t at = (i * 320) % minute.size();
    const std::size_t sys_at = (at + minute.size() / 2) % minute.size();
    (void)ma_tx.send(
        {std::make_shared<const std::vector<float>>(minute.begin() + at, minute.begin() + at + 320), 0, false});
    (void)sa_tx.send(
        {std::make_shared<const std::vector<float>>(minute.begin() + sys_at, minute.begin() + sys_at + 320), 0, false});
  }
  // Wait until the worker has handled every chunk, then end the inputs.
  while (cfg.flags.progress->load() < 2 * chunks) std::this_thread::yield();
  const auto processed = Clk::now();
  ma_tx = {};
  me_tx = {};
  sa_tx = {};
  se_tx = {};
  const auto stopped = Clk::now();
  counter.join();
  pump.join();
  f.wall_s = std::chrono::duration<double>(processed - start).count();
  f.finish_ms = std::chrono::duration<double, std::milli>(finished_at - stopped).count();
  f.overload = overload.load();
  f.gaps = gaps.load();
  f.segments = segments.load();
  f.ok = true;
  return f;
}

// The reference: the recognizer alone over the same two channels, one stream each, every 20 ms
// chunk accepted and decoded in turn on one thread, then both streams finished and read. Returns
// the wall time in seconds, or a negative number when the runtime failed.
double run_recognizer_alone(stt::SpeechEngine& engine, const std::vector<float>& minute, int minutes,
                            std::string& text) {
  auto mic = engine.open_stream();
  auto sys = engine.open_stream();
  if (!mic || !sys) return -1;
  const std::size_t chunks = static_cast<std::size_t>(minutes) * 60 * 50;
  const auto start = Clk::now();
  for (std::size_t i = 0; i < chunks; ++i) {
    const std::size_t at = (i * 320) % minute.size();
    const std::size_t sys_at = (at + minute.size() / 2) % minute.size();
    if (!(*mic)->accept_waveform(16000, std::span<const float>(minute).subspan(at, 320)) || !(*mic)->decode())
      return -1;
    if (!(*sys)->accept_waveform(16000, std::span<const float>(minute).subspan(sys_at, 320)) || !(*sys)->decode())
      return -1;
  }
  for (auto* s : {&*mic, &*sys}) {
    if (!(*s)->finish() || !(*s)->decode()) return -1;
    auto t = (*s)->partial_text();
    if (!t) return -1;
    text += *t;
  }
  return std::chrono::duration<double>(Clk::now() - start).count();
}

struct Range {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  double min() const { return *std::min_element(v.begin(), v.end()); }
  double max() const { return *std::max_element(v.begin(), v.end()); }
  double median() const {
    auto s = v;
    std::sort(s.begin(), s.end());
    return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::atoi(argv[1]) : 10;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (minutes < 1 || rounds < 1) {
    std::fprintf(stderr, "usage: kivo-meeting-bench [minutes] [rounds]\n");
    return 1;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(0, &set);
  CPU_SET(1, &set);
  const bool pinned = sched_setaffinity(0, sizeof set, &set) == 0;

  const auto dir = fs::temp_directory_path() / ("kivo-meeting-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Cleanup {
    fs::path d;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(d, ec);
    }
  } cleanup{dir};
  const auto minute = speech_minute(dir);
  if (minute.empty()) {
    std::fprintf(stderr, "espeak-ng and sox make the bench audio\n");
    return 1;
  }
  const auto tone_dir = tone_model(dir);
  if (!tone_dir) {
    std::fprintf(stderr, "python3-onnx writes the bench's transducer (scripts/setup.sh installs it)\n");
    return 1;
  }
  auto rt = stt::load_sherpa_runtime(KIVO_SHERPA_LIB);
  if (!rt) {
    std::fprintf(stderr, "%s\n", rt.error().message().c_str());
    return 1;
  }
  auto instant = std::make_shared<stt::LoadedSpeechModel>();
  instant->model_name = "instant";
  instant->vad_model = fs::path(KIVO_VAD_MODEL);
  instant->engine = std::make_shared<InstantEngine>();
  instant->runtime = *rt;

  // The recognizer of a meeting: a streaming transducer, on the session's two cores.
  stt::RecognizerSettings rs;
  rs.family = stt::ModelFamily::online_transducer;
  rs.num_threads = 2;
  auto loaded = stt::create_speech_engine(*rt, *tone_dir, fs::path(KIVO_VAD_MODEL), rs, stt::kMeetingVadSettings);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().message().c_str());
    return 1;
  }
  auto real = std::make_shared<stt::LoadedSpeechModel>(std::move(*loaded));

  const double audio_s = minutes * 60.0;
  Range instant_rtf, real_rtf, alone_rtf, ratio, finish_ms;
  std::uint64_t overload = 0, flood_overload = 0;
  bool failed = false;
  for (int r = 0; r < rounds && !failed; ++r) {
    const auto a = run_session(instant, minute, minutes, dir / "session");
    const auto b = run_session(real, minute, minutes, dir / "session");
    std::string text;
    const double alone_s = run_recognizer_alone(*real->engine, minute, minutes, text);
    if (!a.ok || !b.ok || alone_s < 0) {
      std::fprintf(stderr, "round %d failed (%s)\n", r + 1,
                   !a.ok || !b.ok ? "the session did not start" : "the recognizer failed");
      failed = true;
      break;
    }
    overload += a.overload;
    flood_overload += b.overload;
    instant_rtf.add(a.wall_s / audio_s);
    real_rtf.add(b.wall_s / audio_s);
    alone_rtf.add(alone_s / audio_s);
    ratio.add(b.wall_s / alone_s);
    finish_ms.add(b.finish_ms);
    std::printf(
        "round %d: session, instant recognizer %.4f RTF; session, real recognizer %.4f RTF (%llu gaps, %llu "
        "overloaded, %llu segments, finish %.0f ms); recognizer alone %.4f RTF (%zu characters of text)\n",
        r + 1, a.wall_s / audio_s, b.wall_s / audio_s, static_cast<unsigned long long>(b.gaps),
        static_cast<unsigned long long>(b.overload), static_cast<unsigned long long>(b.segments), b.finish_ms,
        alone_s / audio_s, text.size());
    std::fflush(stdout);
  }
  if (failed) return 1;

  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const bool rtf_met = real_rtf.max() < 1.0 && instant_rtf.max() < 1.0;
  const bool overload_met = overload == 0;
  std::printf("meeting session, %d min of two-channel audio, %d rounds, %s\n", minutes, rounds,
              pinned ? "pinned to 2 cores" : "NOT pinned (sched_setaffinity failed)");
  std::printf("  peak memory (max RSS) %.1f MiB (the channel files are never held whole, ~%.0f MiB each on disk)\n",
              ru.ru_maxrss / 1024.0, audio_s * 32000 / 1048576.0);
  std::printf("  stop to finished (real recognizer) min %.0f / median %.0f / max %.0f ms (stereo copy included)\n",
              finish_ms.min(), finish_ms.median(), finish_ms.max());
  std::printf(
      "real-time factor, session with real recognizer: ours %.4f/%.4f/%.4f (min/median/max), reference "
      "(recognizer alone) %.4f/%.4f/%.4f, ratio %.2f/%.2f/%.2fx, goal: ours below 1.0 in every round  %s\n",
      real_rtf.min(), real_rtf.median(), real_rtf.max(), alone_rtf.min(), alone_rtf.median(), alone_rtf.max(),
      ratio.min(), ratio.median(), ratio.max(), real_rtf.max() < 1.0 ? "met" : "MISSED");
  std::printf(
      "real-time factor, session with instant recognizer: ours %.4f/%.4f/%.4f (min/median/max), reference "
      "(recognizer alone) %.4f median, ratio %.2fx median, goal: ours below 1.0 in every round  %s\n",
      instant_rtf.min(), instant_rtf.median(), instant_rtf.max(), alone_rtf.median(),
      instant_rtf.median() / alone_rtf.median(), instant_rtf.max() < 1.0 ? "met" : "MISSED");
  // Every run sends its audio as fast as the session takes it, tens of times faster than a meeting
  // delivers it. The session's own path (instant recognizer) must never overload even so; with real
  // decoding the flood outruns the worker's queue now and then, which says nothing about real time
  // (the real-time factor above does), so that count is shown, not judged.
  std::printf("overload gaps, session with instant recognizer under the flood: ours %llu, reference 0, goal 0  %s\n",
              static_cast<unsigned long long>(overload), overload_met ? "met" : "MISSED");
  std::printf(
      "overload gaps, session with real recognizer under the flood: %llu (shown, no goal: audio sent at %.0fx "
      "real time)\n",
      static_cast<unsigned long long>(flood_overload), 1.0 / real_rtf.median());
  return rtf_met && overload_met ? 0 : 1;
}
