// Costs per second of 16 kHz audio: the real Silero gate, and our engine's overhead over the fake
// runtime (streaming and one-shot). Run by hand; not part of the test run.
#include <cmath>
#include <fstream>

#include <benchmark/benchmark.h>

#include "kivo/stt/engine.hpp"
#include "kivo/stt/transcriber.hpp"
#include "kivo/stt/vad.hpp"

#include "fake_sherpa.hpp"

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

}  // namespace

BENCHMARK_MAIN();
