// The browser tests' build of the program: when KIVO_E2E_MICROPHONE_WAV names a sound file, the
// simulated audio devices (with --simulated-devices, or when no sound server is reached) have one
// microphone, the default, that plays that file from the start of every capture stream, then
// silence. Set up before `main` runs, while the process is still one thread; a file that cannot be
// read ends the process before start-up.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "kivo/audio/device.hpp"
#include "kivo/audio/sim.hpp"

namespace {

namespace audio = kivo::audio;

bool install_wav_microphone() {
  const char* path = std::getenv("KIVO_E2E_MICROPHONE_WAV");
  if (!path || !*path) return false;
  auto format = audio::sim::wav_file_format(path);
  auto signal = format ? audio::sim::wav_file(path) : std::unexpected(format.error());
  if (!signal) {
    std::fprintf(stderr, "kivo: the microphone's sound file %s cannot be read: %s\n", path, signal.error().c_str());
    std::exit(2);
  }
  auto layer = std::make_shared<audio::sim::SimDeviceLayer>();
  layer->add_microphone({.id = "{sim-wav-microphone}",
                         .name = "Simulated WAV microphone",
                         .ranges = {{format->channels, format->rate, format->rate, 0, 0, audio::SampleFormat::F32}},
                         .default_config = *format,
                         .signal = std::move(*signal)});
  layer->add_output({.id = "{sim-speakers}", .name = "Simulated speakers"});
  layer->set_default(audio::DataFlow::capture, "{sim-wav-microphone}");
  layer->set_default(audio::DataFlow::render, "{sim-speakers}");
  audio::set_default_device_layer(std::move(layer));
  return true;
}

[[maybe_unused]] const bool kWavMicrophone = install_wav_microphone();

}  // namespace
