// How far apart a meeting's two channels are: a private PulseAudio with a combined sink that feeds both
// the default output (the meeting's system channel records its monitor) and the sink the virtual
// microphone listens to, so one beep played into the combined sink reaches both sources at once.
// Each round records the same beeps twice at the same time: our meeting (the real PulseAudio device
// layer, the session, the stereo `recording.wav`; with the X display's screen recorded when asked) and
// the reference, one `parecord --latency-msec=20` of each source. The offset is the microphone's beep
// onset minus the system channel's (positive: the microphone is later), first and last beep; the drift
// is how much it moves from the first beep to the last.
// Goal: our offset within 20 ms of the reference's, and our drift within 20 ms.
//
//   kivo-channel-sync-bench [rounds] [--screen] [--logs=DIR] [--keep]
//     (default 3 rounds of 21 s; --screen needs Xvfb; --logs keeps the program's log lines in DIR;
//     --keep leaves the rounds' recordings in the temporary folder it names)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kivo/audio/pulse.hpp"
#include "kivo/core/log.hpp"
#include "kivo/core/settings.hpp"
#include "kivo/meeting/recorder.hpp"
#include "kivo/meeting/start.hpp"
#include "kivo/screen/meeting.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/paths.hpp"
#include "kivo/stt/runtime.hpp"
#include "kivo/testing/servers.hpp"

using namespace kivo;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr double kGoalOffsetMs = 20.0;
constexpr double kGoalDriftMs = 20.0;
constexpr int kBeeps = 9;
constexpr double kFirstBeepS = 1.5, kBeepEveryS = 2.4, kBeepS = 0.06, kPlayS = 21.0;

// A recognizer that hears nothing: the bench is about the channel files, not the transcript.
class QuietStream final : public stt::RecognizerStream {
 public:
  stt::SpeechResult<void> accept_waveform(std::uint32_t, std::span<const float>) override { return {}; }
  stt::SpeechResult<void> decode() override { return {}; }
  stt::SpeechResult<std::string> partial_text() override { return std::string(); }
  stt::SpeechResult<void> settle() override { return {}; }
  stt::SpeechResult<void> reset() override { return {}; }
  stt::SpeechResult<void> finish() override { return {}; }
};
class QuietEngine final : public stt::SpeechEngine {
 public:
  stt::SpeechResult<std::unique_ptr<stt::RecognizerStream>> open_stream() override {
    return std::unique_ptr<stt::RecognizerStream>(std::make_unique<QuietStream>());
  }
};

class Host final : public meeting::MeetingHost {
 public:
  std::expected<void, std::string> emit(std::string_view e, const nlohmann::ordered_json& p) override {
    std::lock_guard lk(mu);
    if (e == "kivo://meeting") finished = p["live"].is_null();
    cv.notify_all();
    return {};
  }
  bool wait_finished(std::chrono::seconds limit) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, [&] { return finished; });
  }
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
};

// The beeps as a 48 kHz stereo WAV (what a desktop player sends): 1 kHz, sharp onsets.
bool write_beeps(const fs::path& p) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  const auto n = static_cast<std::size_t>(kPlayS * 48000);
  std::vector<float> v(2 * n, 0.0f);
  for (int b = 0; b < kBeeps; ++b) {
    const auto from = static_cast<std::size_t>((kFirstBeepS + b * kBeepEveryS) * 48000);
    for (std::size_t i = 0; i < static_cast<std::size_t>(kBeepS * 48000); ++i) {
      const float x =
          0.5f * static_cast<float>(std::sin(2 * 3.14159265358979 * 1000.0 * static_cast<double>(i) / 48000));
      v[2 * (from + i)] = v[2 * (from + i) + 1] = x;
    }
  }
  sf_writef_float(f, v.data(), static_cast<sf_count_t>(n));
  return sf_close(f) == 0;
}

// One channel of a WAV file and its rate.
std::optional<std::pair<std::vector<float>, int>> read_channel(const fs::path& p, int channel) {
  SF_INFO info{};
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
  if (!f) return std::nullopt;
  std::vector<float> all(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(f, all.data(), info.frames);
  sf_close(f);
  std::vector<float> out(static_cast<std::size_t>(info.frames));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = all[i * static_cast<std::size_t>(info.channels) + channel];
  return std::pair{std::move(out), info.samplerate};
}

// The times (ms from the file's start) where a beep begins: the first sample over a tenth of full
// scale after at least a second below it.
std::vector<double> onsets(const std::vector<float>& s, int rate) {
  std::vector<double> out;
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (std::fabs(s[i]) < 0.1f) continue;
    if (!last || i - *last > static_cast<std::size_t>(rate)) out.push_back(1000.0 * static_cast<double>(i) / rate);
    last = i;
  }
  return out;
}

struct Offsets {
  double first = NAN, last = NAN;
  std::size_t beeps = 0;
  bool ok() const { return beeps == kBeeps; }
  double drift() const { return last - first; }
};

Offsets offsets_of(const std::vector<double>& mic, const std::vector<double>& sys) {
  Offsets o;
  o.beeps = std::min(mic.size(), sys.size());
  if (o.beeps == 0) return o;
  o.first = mic.front() - sys.front();
  o.last = mic[o.beeps - 1] - sys[o.beeps - 1];
  if (mic.size() != sys.size()) o.beeps = 0;
  return o;
}

int count_lines(const std::string& cmd) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  int n = 0;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) ++n;
  ::pclose(p);
  return n;
}

std::string env_prefix(const testing::PulseServer& server) {
  std::string s;
  for (auto& e : server.env()) s += "'" + e + "' ";
  return "env " + s;
}

struct Round {
  Offsets ours, reference;
};

std::optional<Round> run_round(const testing::PulseServer& server, const fs::path& dir, const fs::path& beeps,
                               const std::string& display) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path data = dir / "data";
  if (!store::create_data_folders(data)) return std::nullopt;
  auto db = store::open_database(data / "kivo.sqlite");
  if (!db) return std::nullopt;
  store::StoreHandle store(std::move(*db));
  {
    auto l = store.lock();
    if (!store::upsert_meeting_consent(*l, "0.1.0", 1, display.empty() ? std::nullopt : std::optional<std::int64_t>(1)))
      return std::nullopt;
  }
  auto layer = audio::pulse::PulseDeviceLayer::connect("Kivo bench");
  if (!layer) {
    std::fprintf(stderr, "cannot connect: %s\n", layer.error().c_str());
    return std::nullopt;
  }
  auto rt = stt::load_sherpa_runtime(KIVO_SHERPA_LIB);
  if (!rt) return std::nullopt;
  auto model = std::make_shared<stt::LoadedSpeechModel>();
  model->model_name = "quiet";
  model->vad_model = fs::path(KIVO_VAD_MODEL);
  model->engine = std::make_shared<QuietEngine>();
  model->runtime = *rt;

  auto host = std::make_shared<Host>();
  auto recorder = std::make_shared<meeting::MeetingRecorder>();
  meeting::MeetingServices s;
  s.host = host;
  s.store = store;
  s.recorder = recorder;
  s.loaded_model = [model] { return model; };
  s.data_dir = data;
  s.audio = audio::AudioContext{*layer, nullptr};
  s.decode_thread_setup = [] { return std::pair<bool, bool>{false, false}; };
  if (!display.empty()) {
    s.start_screen = screen::meeting_screen_starter(screen::display_screen_platform(display));
    s.write_review = screen::meeting_review_writer();
  }
  Settings settings = default_settings();
  settings.meeting.loopback_device = "default";
  settings.meeting.keep_audio = true;
  settings.meeting.allow_software_video_encoder = true;

  // The reference first, then our meeting; both record before the first beep.
  const fs::path ref_mic = dir / "ref-mic.wav", ref_sys = dir / "ref-system.wav";
  auto parecord = [&](const std::string& device, const fs::path& out) {
    return server.start_client({"parecord", "--latency-msec=20", "--device=" + device, "--rate=16000", "--channels=1",
                                "--format=float32le", "--file-format=wav", out.string()});
  };
  pid_t rec_mic = parecord("kivo_mic", ref_mic);
  pid_t rec_sys = parecord("kivo_out.monitor", ref_sys);
  meeting::MeetingStartRequest req;
  req.title = "Channel sync";
  req.screen = !display.empty();
  auto started = meeting::start_meeting_recording(s, settings, req);
  if (!started) {
    std::fprintf(stderr, "the meeting did not start: %s\n", started.error().message().c_str());
    ::kill(rec_mic, SIGINT);
    ::kill(rec_sys, SIGINT);
    ::waitpid(rec_mic, nullptr, 0);
    ::waitpid(rec_sys, nullptr, 0);
    return std::nullopt;
  }
  const auto id = started->live->id;
  const std::string outputs = env_prefix(server) + "pactl list short source-outputs";
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (count_lines(outputs) < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(300ms);  // every recorder past its start
  const int played = server.run_client({"paplay", "--latency-msec=20", "--device=kivo_both", beeps.string()});
  std::this_thread::sleep_for(500ms);
  ::kill(rec_mic, SIGINT);
  ::kill(rec_sys, SIGINT);
  ::waitpid(rec_mic, nullptr, 0);
  ::waitpid(rec_sys, nullptr, 0);
  meeting::request_meeting_stop(*host, *recorder);
  const bool finished = host->wait_finished(120s);
  (void)meeting::end_meeting_recorder(*recorder, system_clock(), system_clock().now() + 60s);
  if (played != 0 || !finished) {
    std::fprintf(stderr, "paplay exit %d, meeting finished %d\n", played, finished ? 1 : 0);
    return std::nullopt;
  }

  Round r;
  const auto stereo = store::meeting_audio_dir(data, id) / "recording.wav";
  auto our_mic = read_channel(stereo, 0), our_sys = read_channel(stereo, 1);
  auto rm = read_channel(ref_mic, 0), rs = read_channel(ref_sys, 0);
  if (!our_mic || !our_sys || !rm || !rs) {
    std::fprintf(stderr, "a recording could not be read\n");
    return std::nullopt;
  }
  r.ours = offsets_of(onsets(our_mic->first, our_mic->second), onsets(our_sys->first, our_sys->second));
  // The two recorders start whenever their processes get going (tens of milliseconds apart on a busy
  // machine) but stop together, at one signal each: their files are lined up by their ends.
  auto ends_lined_up = [](const std::pair<std::vector<float>, int>& c) {
    auto at = onsets(c.first, c.second);
    const double length_ms = 1000.0 * static_cast<double>(c.first.size()) / c.second;
    for (auto& t : at) t -= length_ms;
    return at;
  };
  r.reference = offsets_of(ends_lined_up(*rm), ends_lined_up(*rs));
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return NAN;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  bool with_screen = false;
  std::string logs_dir;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screen") == 0)
      with_screen = true;
    else if (std::strcmp(argv[i], "--keep") == 0)
      keep = true;
    else if (std::strncmp(argv[i], "--logs=", 7) == 0)
      logs_dir = argv[i] + 7;
    else
      rounds = std::max(1, std::atoi(argv[i]));
  }
  const log::LogWriterGuard logs = logs_dir.empty() ? log::LogWriterGuard{} : log::init_logging(logs_dir);
  if (auto why = testing::PulseServer::missing(); !why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 2;
  }
  if (!testing::have_program("parecord")) {
    std::fprintf(stderr, "parecord (pulseaudio-utils) is not installed\n");
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / ("kivo-channel-sync-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::optional<testing::XvfbServer> x;
  std::string display;
  if (with_screen) {
    if (auto why = testing::XvfbServer::missing(); !why.empty()) {
      std::fprintf(stderr, "%s\n", why.c_str());
      return 2;
    }
    x.emplace();
    display = x->display();
    if (display.empty()) {
      std::fprintf(stderr, "Xvfb did not start\n");
      return 2;
    }
  }
  testing::PulseServer server(dir / "pulse");
  if (!server.ready()) {
    std::fprintf(stderr, "the private PulseAudio did not start\n");
    return 2;
  }
  server.export_env();
  if (server.run_client(
          {"pactl", "load-module", "module-combine-sink", "sink_name=kivo_both", "slaves=kivo_out,kivo_mic_in"}) != 0) {
    std::fprintf(stderr, "the combined sink could not be loaded\n");
    return 2;
  }
  const fs::path beeps = dir / "beeps.wav";
  if (!write_beeps(beeps)) return 2;

  std::vector<double> ours_first, ours_drift, ref_first, ref_drift, diff;
  int dropped = 0;  // rounds with a beep missing from either recording, or that did not run: each misses the goal
  for (int r = 0; r < rounds; ++r) {
    auto round = run_round(server, dir / ("round-" + std::to_string(r)), beeps, display);
    if (!round || !round->ours.ok() || !round->reference.ok()) {
      std::fprintf(stderr, "round %d: %s (ours %zu beeps, reference %zu)\n", r + 1, round ? "beeps missing" : "failed",
                   round ? round->ours.beeps : 0, round ? round->reference.beeps : 0);
      ++dropped;
      continue;
    }
    std::printf("round %d: ours %+.1f ms -> %+.1f ms (drift %+.1f), reference %+.1f ms -> %+.1f ms (drift %+.1f)\n",
                r + 1, round->ours.first, round->ours.last, round->ours.drift(), round->reference.first,
                round->reference.last, round->reference.drift());
    ours_first.push_back(round->ours.first);
    ours_drift.push_back(round->ours.drift());
    ref_first.push_back(round->reference.first);
    ref_drift.push_back(round->reference.drift());
    diff.push_back(round->ours.first - round->reference.first);
  }
  std::error_code ec;
  if (keep)
    std::printf("recordings kept in %s\n", dir.c_str());
  else
    fs::remove_all(dir, ec);
  if (diff.empty()) {
    std::printf("no round measured\n");
    return 1;
  }
  const double d = median(diff), drift = median(ours_drift);
  // Judged on every round: the worst round's difference and drift, and no round lost.
  double worst_diff = 0, worst_drift = 0;
  for (std::size_t i = 0; i < diff.size(); ++i) {
    worst_diff = std::max(worst_diff, std::fabs(diff[i]));
    worst_drift = std::max(worst_drift, std::fabs(ours_drift[i]));
  }
  const bool ok = dropped == 0 && worst_diff <= kGoalOffsetMs && worst_drift <= kGoalDriftMs;
  std::printf("microphone minus system channel, median of %zu rounds%s (positive: the microphone is later):\n",
              diff.size(), with_screen ? ", screen recorded" : "");
  std::printf("  reference (parecord): offset %+.1f ms, drift %+.1f ms over %.1f s\n", median(ref_first),
              median(ref_drift), (kBeeps - 1) * kBeepEveryS);
  std::printf("  ours (meeting):       offset %+.1f ms, drift %+.1f ms\n", median(ours_first), drift);
  std::printf(
      "  difference %+.1f ms (worst round %.1f ms, worst drift %.1f ms, %d of %d rounds lost); goal in every round: "
      "|difference| <= %.0f ms and |drift| <= %.0f ms, no round lost: %s\n",
      d, worst_diff, worst_drift, dropped, rounds, kGoalOffsetMs, kGoalDriftMs, ok ? "met" : "MISSED");
  return ok ? 0 : 1;
}
