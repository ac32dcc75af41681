// Costs per second of 16 kHz audio: the real Silero gate, and our engine's overhead over the fake
// runtime (streaming and one-shot). After the benchmarks, the figures with their references, timed in
// turn (processor time, the median of the batches): the gate beside the runtime's own detector fed
// the same second window by window through its C API (the model's work with nothing of ours around
// it), goal at most 1.2 times it; our engine over the fake runtime beside the second of audio itself,
// goal under 1 % of it (10 ms a second: the overhead must not eat into real time). The last lines
// give one line per figure; the exit status is 1 when a goal is missed. Run by hand; not part of the
// test run.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <benchmark/benchmark.h>

#include "kivo/stt/engine.hpp"
#include "kivo/stt/transcriber.hpp"
#include "kivo/stt/vad.hpp"
#include "kivo/testing/interleaved.hpp"

#include "fake_sherpa.hpp"
#include "sherpa_api.hpp"

using namespace kivo::stt;

namespace {

std::vector<float> one_second(float amp) {
  std::vector<float> v(16000);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = amp * std::sin(static_cast<float>(i) * 0.07f);
  return v;
}

void BM_SileroGatePerSecond(benchmark::State& state) {
  auto rt = load_sherpa_runtime(KIVO_SHERPA_LIB);
  if (!rt) return state.SkipWithError(rt.error().message().c_str());
  auto gate = create_vad_gate(*rt, std::filesystem::path(KIVO_VAD_MODEL), kDictationVadSettings);
  const auto audio = one_second(0.3f);
  for (auto _ : state) {
    for (std::size_t at = 0; at < audio.size(); at += 320)
      benchmark::DoNotOptimize(gate.gate_audio(std::span<const float>(audio).subspan(at, 320)));
  }
  state.SetLabel("per second of audio");
}
BENCHMARK(BM_SileroGatePerSecond)->Unit(benchmark::kMillisecond);

LoadedSpeechModel fake_model(ModelFamily family) {
  auto rt = load_sherpa_runtime(KIVO_FAKE_SHERPA_LIB);
  if (!rt) throw std::runtime_error(rt.error().message());
  // No busy work inside the fake's calls: what remains is our own overhead.
  reinterpret_cast<FakeControl* (*)()>((*rt)->symbol("kivo_fake_control"))()->spin_per_call = 0;
  auto dir = std::filesystem::temp_directory_path() / "kivo-stt-bench-model";
  std::filesystem::create_directories(dir);
  for (auto f : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"})
    std::ofstream(dir / f) << "x";
  RecognizerSettings s;
  s.family = family;
  auto m = create_speech_engine(*rt, dir, std::nullopt, s, kDictationVadSettings);
  if (!m) throw std::runtime_error(m.error().message());
  return std::move(*m);
}

void BM_DecodePerSecondOnFakeRuntime(benchmark::State& state) {
  const auto family = state.range(0) == 0 ? ModelFamily::online_transducer : ModelFamily::offline_transducer;
  auto m = fake_model(family);
  const auto audio = one_second(0.3f);
  for (auto _ : state) {
    auto tr = create_dictation_transcriber(m);
    for (std::size_t at = 0; at < audio.size(); at += 320)
      benchmark::DoNotOptimize(tr->push_audio(std::span<const float>(audio).subspan(at, 320)));
    benchmark::DoNotOptimize(tr->finish());
  }
  state.SetLabel(family == ModelFamily::online_transducer ? "streaming, per second" : "one-shot, per second");
}
BENCHMARK(BM_DecodePerSecondOnFakeRuntime)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

bool print_summary() {
  auto rt = load_sherpa_runtime(KIVO_SHERPA_LIB);
  if (!rt) {
    std::printf("the runtime did not load: %s\n", rt.error().message().c_str());
    return false;
  }
  auto gate = create_vad_gate(*rt, std::filesystem::path(KIVO_VAD_MODEL), kDictationVadSettings);
  const auto& api = (*rt)->api();
  const std::string model = KIVO_VAD_MODEL, provider = "cpu";
  SherpaOnnxVadModelConfig c;
  std::memset(&c, 0, sizeof c);
  c.silero_vad.model = model.c_str();
  c.silero_vad.threshold = kDictationVadSettings.threshold;
  c.silero_vad.min_silence_duration = kDictationVadSettings.min_silence_duration;
  c.silero_vad.min_speech_duration = kDictationVadSettings.min_speech_duration;
  c.silero_vad.window_size = static_cast<int32_t>(kVadWindowSamples);
  c.silero_vad.max_speech_duration = 20.0f;
  c.sample_rate = 16000;
  c.num_threads = 1;
  c.provider = provider.c_str();
  const auto* detector = api.CreateVoiceActivityDetector(&c, 30.0f);
  if (!detector) {
    std::printf("the runtime gave no detector for the model\n");
    return false;
  }
  const auto audio = one_second(0.3f);
  std::size_t sink = 0;
  const auto [ours, bare] = kivo::testing::interleaved_medians(
      15, 2,
      [&] {
        for (std::size_t at = 0; at < audio.size(); at += 320)
          sink += gate.gate_audio(std::span<const float>(audio).subspan(at, 320)).samples.size();
      },
      [&] {
        for (std::size_t at = 0; at + kVadWindowSamples <= audio.size(); at += kVadWindowSamples)
          api.VoiceActivityDetectorAcceptWaveform(detector, audio.data() + at, static_cast<int32_t>(kVadWindowSamples));
        while (api.VoiceActivityDetectorEmpty(detector) == 0) api.VoiceActivityDetectorPop(detector);
        sink += static_cast<std::size_t>(api.VoiceActivityDetectorDetected(detector));
      });
  api.DestroyVoiceActivityDetector(detector);
  bool met = ours <= 1.2 * bare;
  std::printf("\nfigures (ours, the reference, the ratio and the goal; processor time per second of audio):\n");
  std::printf(
      "silero gate: ours %.1f us, reference (the runtime's detector through its C API) %.1f us, ratio %.2f, goal at "
      "most 1.20  %s\n",
      ours, bare, ours / bare, ours <= 1.2 * bare ? "met" : "MISSED");
  for (const auto family : {ModelFamily::online_transducer, ModelFamily::offline_transducer}) {
    auto m = fake_model(family);
    const auto [engine] = kivo::testing::interleaved_medians(15, 5, [&] {
      auto tr = create_dictation_transcriber(m);
      for (std::size_t at = 0; at < audio.size(); at += 320)
        sink += tr->push_audio(std::span<const float>(audio).subspan(at, 320)) ? 1 : 0;
      sink += tr->finish().size();
    });
    const bool ok = engine < 10000;
    met = met && ok;
    std::printf(
        "our engine over the fake runtime, %s: ours %.1f us, reference (the second of audio) 1000000 us, ratio %.4f, "
        "goal under 0.01  %s\n",
        family == ModelFamily::online_transducer ? "streaming" : "one-shot", engine, engine / 1e6,
        ok ? "met" : "MISSED");
  }
  if (sink == 42) std::printf("(checksum)\n");
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return print_summary() ? 0 : 1;
}
