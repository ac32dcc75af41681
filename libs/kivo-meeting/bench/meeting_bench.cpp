// One hour of two-channel meeting audio through the session on two cores, with the real Silero
// voice gate of the real speech runtime and a recognizer that answers at once (recognition cost is
// the speech library's own benchmark). Prints the real-time factor, the overload gaps, the time from
// the end of the inputs to the finished meeting (stereo copy included) and the peak memory.
//
//   kivo-meeting-bench [minutes]     (default 60)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::atoi(argv[1]) : 60;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(0, &set);
  CPU_SET(1, &set);
  const bool pinned = sched_setaffinity(0, sizeof set, &set) == 0;

  const auto dir = fs::temp_directory_path() / ("kivo-meeting-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto minute = speech_minute(dir);
  if (minute.empty()) {
    std::fprintf(stderr, "espeak-ng and sox make the bench audio\n");
    return 1;
  }
  auto rt = stt::load_sherpa_runtime(KIVO_SHERPA_LIB);
  if (!rt) {
    std::fprintf(stderr, "%s\n", rt.error().message().c_str());
    return 1;
  }
  auto model = std::make_shared<stt::LoadedSpeechModel>();
  model->model_name = "instant";
  model->vad_model = fs::path(KIVO_VAD_MODEL);
  model->engine = std::make_shared<InstantEngine>();
  model->runtime = *rt;

  auto db = store::open_database(dir / "kivo.sqlite");
  if (!db) return 1;
  store::StoreHandle store(std::move(*db));
  std::int64_t id = 0;
  {
    auto l = store.lock();
    store::NewMeeting m;
    m.correlation_id = "m0-1";
    m.engine = "sherpa-onnx";
    m.model_version = "instant";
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
  auto pump_rx = start_meeting_session(std::move(in), cfg);
  if (!pump_rx) {
    std::fprintf(stderr, "%s\n", pump_rx.error().message().c_str());
    return 1;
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

  // The system side speaks half a minute later than the microphone.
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

  const double audio_s = minutes * 60.0;
  const double wall_s = std::chrono::duration<double>(processed - start).count();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("meeting session, %d min of two-channel audio, %s\n", minutes,
              pinned ? "pinned to 2 cores" : "NOT pinned (sched_setaffinity failed)");
  std::printf("  real-time factor          %.4f   (reference: below 1.0, i.e. faster than real time)\n",
              wall_s / audio_s);
  std::printf("  overload gaps             %llu      (reference: 0)\n", static_cast<unsigned long long>(overload));
  std::printf("  gaps / segments           %llu / %llu\n", static_cast<unsigned long long>(gaps.load()),
              static_cast<unsigned long long>(segments.load()));
  std::printf("  stop to finished          %.0f ms (stereo copy of the whole meeting included)\n",
              std::chrono::duration<double, std::milli>(finished_at - stopped).count());
  std::printf(
      "  peak memory (max RSS)     %.1f MiB (reference: the channel files are never held whole, ~%.0f MiB "
      "each on disk)\n",
      ru.ru_maxrss / 1024.0, audio_s * 32000 / 1048576.0);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return overload == 0 ? 0 : 2;
}
