// The PulseAudio device layer against a private server with null sinks: devices and defaults,
// system-output capture from the default sink's monitor and microphone capture from a virtual
// source (a tone at the right pitch and level, espeak-ng speech), a device that leaves, and the
// applications playing into a sink.
#include "kivo/audio/pulse.hpp"

#include <cmath>
#include <functional>
#include <numbers>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "kivo/audio/loopback.hpp"
#include "kivo/audio/microphone.hpp"
#include "kivo/testing/eventually.hpp"
#include "kivo/testing/fresh_dir.hpp"
#include "kivo/testing/servers.hpp"

using namespace kivo;
using namespace kivo::audio;
using namespace std::chrono_literals;
using kivo::testing::eventually;

namespace {

// The power of `hz` in `x` at 16 kHz (Goertzel), per sample.
double tone_power(const std::vector<float>& x, double hz) {
  const double w = 2 * std::numbers::pi * hz / 16000.0, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float v : x) {
    const double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / (static_cast<double>(x.size()) * x.size());
}

double rms(const std::vector<float>& x) {
  double sum = 0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
}

void write_tone(const std::filesystem::path& path, double hz, double seconds, float amplitude, int rate = 44100) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  std::vector<float> s(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  sf_write_float(f, s.data(), static_cast<sf_count_t>(s.size()));
  sf_close(f);
}

// The loud part of what was captured: samples of the 20 ms blocks whose level is above `floor`.
std::vector<float> loud_part(const std::vector<std::vector<float>>& blocks, double floor) {
  std::vector<float> out;
  for (auto& b : blocks)
    if (rms(b) > floor) out.insert(out.end(), b.begin(), b.end());
  return out;
}

MicrophoneSource mic_source(std::string id) {
  MicrophoneSource s;
  s.input_device = std::move(id);
  return s;
}

class PulseLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = kivo::testing::PulseServer::missing(); !why.empty()) GTEST_SKIP() << why;
    dir_ = kivo::testing::fresh_dir("pulse");
    server_ = std::make_unique<kivo::testing::PulseServer>(dir_ / "server");
    ASSERT_TRUE(server_->ready()) << "the private PulseAudio did not start";
    server_->export_env();
    auto layer = pulse::PulseDeviceLayer::connect("Kivo test");
    ASSERT_TRUE(layer) << layer.error();
    layer_ = *layer;
    ctx_.devices = layer_;
  }
  void TearDown() override {
    layer_.reset();
    ctx_.devices.reset();
    server_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  pid_t play(const std::filesystem::path& file, const std::string& sink) {
    return server_->start_client({"paplay", "--latency-msec=20", "--device=" + sink, file.string()});
  }
  static void finish(pid_t& pid) {
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

  std::filesystem::path dir_;
  std::unique_ptr<kivo::testing::PulseServer> server_;
  std::shared_ptr<pulse::PulseDeviceLayer> layer_;
  AudioContext ctx_;
};

TEST_F(PulseLayerTest, ListsMicrophonesAndOutputsWithTheServersDefaults) {
  auto mics = enumerate_microphones(ctx_);
  ASSERT_TRUE(mics) << mics.error().message();
  // Monitors of outputs are not microphones.
  ASSERT_EQ(mics->size(), 1u);
  EXPECT_EQ((*mics)[0].id, "pulse:kivo_mic");
  EXPECT_TRUE((*mics)[0].is_default);

  auto outs = enumerate_output_devices(ctx_);
  ASSERT_TRUE(outs) << outs.error().message();
  ASSERT_EQ(outs->size(), 2u);
  EXPECT_EQ((*outs)[0].id, "kivo_out");
  EXPECT_EQ((*outs)[0].name, "Kivo-Out");
  EXPECT_TRUE((*outs)[0].is_default);
  EXPECT_TRUE((*outs)[0].is_default_for_calls);
  EXPECT_FALSE((*outs)[1].is_default);

  EXPECT_FALSE(layer_->endpoint_by_id("no-such-device"));
}

TEST_F(PulseLayerTest, SystemOutputIsCapturedFromTheDefaultSinksMonitor) {
  write_tone(dir_ / "tone.wav", 440, 1.0, 0.5f);
  StopFlag stop;
  auto cap = start_system_audio_capture({}, std::nullopt, stop, ctx_);
  ASSERT_TRUE(cap) << cap.error().message();
  EXPECT_EQ(cap->endpoint.id, "kivo_out");
  pid_t player = play(dir_ / "tone.wav", "kivo_out");

  std::vector<std::vector<float>> blocks;
  // Until half a second of the tone has come through (the guard is only against a hang).
  ASSERT_TRUE(eventually(
      [&] {
        while (auto c = cap->chunks.try_recv()) blocks.push_back(*c->samples);
        return loud_part(blocks, 0.1).size() >= 8000;
      },
      10000ms));
  finish(player);
  stop.cancel();
  auto loud = loud_part(blocks, 0.1);
  // The pitch is the tone's (a wrong rate would move it) and the level is the file's.
  EXPECT_GT(tone_power(loud, 440), 100 * tone_power(loud, 880));
  EXPECT_GT(tone_power(loud, 440), 100 * tone_power(loud, 330));
  EXPECT_NEAR(rms(loud), 0.5 / std::sqrt(2.0), 0.05);
}

// Both captures are timed by the server: from its first timed packet on (the monitor of an idle
// output may deliver nothing for a while, filler standing in) every chunk knows when its first sample
// was captured, never later than it arrived and not long before, 20 ms a chunk.
TEST_F(PulseLayerTest, CapturedAudioKnowsWhenItWasCaptured) {
  StopFlag stop;
  auto mic = start_microphone_capture(mic_source("pulse:kivo_mic"), stop, ctx_);
  ASSERT_TRUE(mic) << mic.error().message();
  auto sys = start_system_audio_capture({}, std::nullopt, stop, ctx_);
  ASSERT_TRUE(sys) << sys.error().message();
  EXPECT_TRUE(sys->timed);
  EXPECT_TRUE(mic->timed);
  struct Seen {
    CaptureTime at;
    std::chrono::steady_clock::time_point came;
  };
  std::vector<Seen> system, microphone;
  std::uint64_t mic_samples = 0;
  ASSERT_TRUE(eventually(
      [&] {
        while (auto c = sys->chunks.try_recv())
          system.push_back({c->first_sample_at, std::chrono::steady_clock::now()});
        while (auto c = mic->chunks->try_recv()) {
          microphone.push_back({mic->chunk_time(mic_samples), std::chrono::steady_clock::now()});
          mic_samples += (*c)->size();
        }
        auto timed = [](const std::vector<Seen>& v) {
          return std::count_if(v.begin(), v.end(), [](const Seen& s) { return s.at.has_value(); });
        };
        return timed(system) >= 50 && timed(microphone) >= 50;
      },
      10000ms));
  stop.cancel();
  for (auto* seen : {&system, &microphone}) {
    const char* which = seen == &system ? "system" : "microphone";
    std::size_t timed = 0;
    for (std::size_t i = 0; i < seen->size(); ++i) {
      const auto& s = (*seen)[i];
      if (!s.at) {
        EXPECT_EQ(timed, 0u) << which << " " << i << ": untimed after a timed one";
        continue;
      }
      ++timed;
      const auto end = *s.at + 20ms;
      EXPECT_LE(end, s.came + 2ms) << which << " " << i << ": captured after it came";
      EXPECT_GE(end, s.came - 500ms) << which << " " << i << ": an implausible age";
      if (i > 0 && (*seen)[i - 1].at) {
        EXPECT_EQ(*s.at - *(*seen)[i - 1].at, 20ms) << i;
      }
    }
    EXPECT_GE(timed, 40u) << which;
  }
}

TEST_F(PulseLayerTest, MicrophoneHearsToneAndSpeechPlayedIntoItsSink) {
  if (!kivo::testing::have_program("espeak-ng")) GTEST_SKIP() << "espeak-ng is not installed";
  write_tone(dir_ / "tone.wav", 1000, 0.8, 0.3f);
  ASSERT_EQ(
      kivo::testing::run_process({"espeak-ng", "-w", (dir_ / "speech.wav").string(), "testing the microphone of Kivo"}),
      0);
  StopFlag stop;
  auto cap = start_microphone_capture(mic_source("pulse:kivo_mic"), stop, ctx_);
  ASSERT_TRUE(cap) << cap.error().message();
  EXPECT_EQ(cap->microphone.id, "pulse:kivo_mic");
  EXPECT_EQ(cap->format.source_rate, 16000u);

  std::vector<std::vector<float>> blocks;
  auto take = [&] {
    while (auto c = cap->chunks->try_recv()) blocks.push_back(**c);
  };
  pid_t player = play(dir_ / "tone.wav", "kivo_mic_in");
  ASSERT_TRUE(eventually(
      [&] {
        take();
        return loud_part(blocks, 0.1).size() >= 6400;
      },
      10000ms));
  finish(player);
  auto tone = loud_part(blocks, 0.1);
  EXPECT_GT(tone_power(tone, 1000), 100 * tone_power(tone, 500));
  EXPECT_NEAR(rms(tone), 0.3 / std::sqrt(2.0), 0.04);

  // Speech: a clear level over a good part of the utterance, silence around it.
  blocks.clear();
  player = play(dir_ / "speech.wav", "kivo_mic_in");
  ASSERT_TRUE(eventually(
      [&] {
        take();
        return loud_part(blocks, 0.02).size() >= 16000 / 2;
      },
      10000ms));
  finish(player);
  stop.cancel();
  EXPECT_GT(rms(loud_part(blocks, 0.02)), 0.04);
}

TEST_F(PulseLayerTest, AMicrophoneThatLeavesEndsItsCaptureAndDropsFromTheList) {
  // A second microphone that comes and goes with its module.
  ASSERT_EQ(server_->run_client({"pactl", "load-module", "module-virtual-source", "source_name=kivo_extra",
                                 "master=kivo_mic_in.monitor"}),
            0);
  ASSERT_TRUE(eventually([&] {
    auto mics = enumerate_microphones(ctx_);
    return mics && mics->size() == 2;
  }));
  auto ep = layer_->endpoint_by_id("kivo_extra");
  ASSERT_TRUE(ep);
  StopFlag stop;
  auto cap = start_microphone_capture(mic_source("pulse:kivo_extra"), stop, ctx_);
  ASSERT_TRUE(cap) << cap.error().message();

  ASSERT_EQ(server_->run_client({"pactl", "unload-module", "module-virtual-source"}), 0);
  bool error_seen = false;
  ASSERT_TRUE(eventually(
      [&] {
        while (auto e = cap->events->try_recv())
          if (std::holds_alternative<CaptureEvent::StreamError>(e->value)) error_seen = true;
        return error_seen;
      },
      10000ms));
  stop.cancel();
  // The server ends the stream before it tells its clients that the source went.
  EXPECT_TRUE(eventually([&] { return !(*ep)->is_active().value_or(true); }));
  auto mics = enumerate_microphones(ctx_);
  ASSERT_TRUE(mics);
  EXPECT_EQ(mics->size(), 0u) << "the virtual microphone of the fixture went with the module too";
}

TEST_F(PulseLayerTest, ApplicationsPlayingIntoASinkAreListed) {
  write_tone(dir_ / "long.wav", 300, 20.0, 0.1f);
  EXPECT_TRUE(layer_->sink_inputs().value_or(std::vector<pulse::SinkInput>{{}}).empty());
  pid_t player = play(dir_ / "long.wav", "kivo_mic_in");
  std::vector<pulse::SinkInput> inputs;
  ASSERT_TRUE(eventually(
      [&] {
        inputs = layer_->sink_inputs().value_or(std::vector<pulse::SinkInput>{});
        return !inputs.empty();
      },
      10000ms));
  EXPECT_EQ(inputs[0].sink, "kivo_mic_in");
  // The program playing (paplay is another name of pacat).
  std::error_code ec;
  EXPECT_EQ(inputs[0].binary,
            std::filesystem::read_symlink("/proc/" + std::to_string(player) + "/exe", ec).filename().string());
  EXPECT_EQ(inputs[0].pid, static_cast<std::uint32_t>(player));
  EXPECT_FALSE(inputs[0].corked);
  auto out = layer_->endpoint_by_id("kivo_mic_in");
  ASSERT_TRUE(out);
  EXPECT_TRUE((*out)->has_active_session());
  ::kill(player, SIGTERM);
  finish(player);
  EXPECT_TRUE(eventually([&] { return !(*out)->has_active_session(); }));
}

// The server killed under a running capture and started again: the capture ends with a stream
// error, the layer is unavailable meanwhile, and the next capture records from the new server. A layer
// made while no server runs connects once one does.
TEST_F(PulseLayerTest, TheLayerConnectsAgainWhenTheServerComesBack) {
  write_tone(dir_ / "tone.wav", 1000, 0.8, 0.3f);
  StopFlag stop;
  auto cap = start_microphone_capture(mic_source("pulse:kivo_mic"), stop, ctx_);
  ASSERT_TRUE(cap) << cap.error().message();
  EXPECT_FALSE(layer_->unavailable());

  server_->kill();
  std::string why;
  ASSERT_TRUE(eventually(
      [&] {
        while (auto e = cap->events->try_recv())
          if (auto* err = std::get_if<CaptureEvent::StreamError>(&e->value)) why = err->text;
        return !why.empty();
      },
      10000ms));
  stop.cancel();
  EXPECT_EQ(layer_->unavailable(), "the audio service is not running");
  auto none = start_microphone_capture(mic_source("pulse:kivo_mic"), stop, ctx_);
  EXPECT_FALSE(none);

  auto waiting = pulse::PulseDeviceLayer::waiting("Kivo test", "no sound server yet");
  EXPECT_EQ(waiting->unavailable(), "no sound server yet");
  AudioContext waiting_ctx;
  waiting_ctx.devices = waiting;
  auto listed = enumerate_microphones(waiting_ctx);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_TRUE(listed->empty());

  ASSERT_TRUE(server_->start());
  for (auto* ctx : {&ctx_, &waiting_ctx}) {
    std::optional<MicrophoneCapture> again;
    StopFlag again_stop;
    ASSERT_TRUE(eventually(
        [&] {
          auto c = start_microphone_capture(mic_source("pulse:kivo_mic"), again_stop, *ctx);
          if (c) again = std::move(*c);
          return again.has_value();
        },
        10000ms));
    EXPECT_FALSE(ctx->devices->unavailable());
    EXPECT_EQ(again->microphone.id, "pulse:kivo_mic");
    std::vector<std::vector<float>> blocks;
    pid_t player = play(dir_ / "tone.wav", "kivo_mic_in");
    ASSERT_TRUE(eventually(
        [&] {
          while (auto c = again->chunks->try_recv()) blocks.push_back(**c);
          return loud_part(blocks, 0.1).size() >= 6400;
        },
        10000ms));
    finish(player);
    again_stop.cancel();
    auto tone = loud_part(blocks, 0.1);
    EXPECT_GT(tone_power(tone, 1000), 100 * tone_power(tone, 500));
  }
}

}  // namespace

// While the server is gone the layer looks for it again at most four times a second. A start is
// someone waiting, and looks at once: one made the moment the server answers again opens, although
// the layer's last look, just before, found none.
TEST_F(PulseLayerTest, AStartTheMomentTheServerAnswersAgainOpens) {
  const std::string address = server_->server();
  // Each start answers why it failed, or nothing.
  const std::vector<std::pair<const char*, std::function<std::string(StopFlag&)>>> starts = {
      {"microphone",
       [&](StopFlag& stop) {
         auto c = start_microphone_capture(mic_source("pulse:kivo_mic"), stop, ctx_);
         return c ? std::string() : c.error().message();
       }},
      {"system audio",
       [&](StopFlag& stop) {
         auto c = start_system_audio_capture({}, std::nullopt, stop, ctx_);
         if (!c) return c.error().message();
         return c->endpoint.id == "kivo_out" ? std::string() : "captures " + c->endpoint.id;
       }},
  };
  for (const auto& [what, start] : starts) {
    SCOPED_TRACE(what);
    server_->kill();
    // The connection learns of the end on its own thread.
    ASSERT_TRUE(eventually([&] { return layer_->unavailable().has_value(); }, 10000ms));
    ASSERT_TRUE(server_->start());
    // The last look before the start finds nothing (it asks at an address where no server is).
    ::setenv("PULSE_SERVER", "unix:/nonexistent/kivo-no-pulse", 1);
    EXPECT_TRUE(layer_->endpoints(DataFlow::capture)->empty());
    ::setenv("PULSE_SERVER", address.c_str(), 1);
    StopFlag stop;
    EXPECT_EQ(start(stop), "");
    stop.cancel();
  }
}
