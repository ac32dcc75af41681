/*
 * Gives sample formats and device errors their texts and sizes, and keeps the one device layer
 * that the process uses by default. The layer sits in a guarded slot: set_default_device_layer
 * replaces it, and default_device_layer returns it, building a simulated one when the slot is
 * empty. Setting null empties the slot, so the next default_device_layer call builds a new layer.
 */
#include "kivo/audio/device.hpp"

#include "kivo/audio/sim.hpp"
#include "kivo/core/guarded.hpp"

namespace kivo::audio {

std::string_view sample_format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8:
      return "I8";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::I24:
      return "I24";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::I64:
      return "I64";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::U24:
      return "U24";
    case SampleFormat::U32:
      return "U32";
    case SampleFormat::U64:
      return "U64";
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::F64:
      return "F64";
    case SampleFormat::DsdU8:
      return "DsdU8";
    case SampleFormat::DsdU16:
      return "DsdU16";
    case SampleFormat::DsdU32:
      return "DsdU32";
  }
  return "unknown";
}

// Sizes are for packed samples: a 24-bit one counts 3 bytes, not a 4-byte container, so a stereo
// I24 frame comes to 2 * 3 = 6 bytes.
std::size_t sample_format_bytes(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8:
    case SampleFormat::U8:
    case SampleFormat::DsdU8:
      return 1;
    case SampleFormat::I16:
    case SampleFormat::U16:
    case SampleFormat::DsdU16:
      return 2;
    case SampleFormat::I24:
    case SampleFormat::U24:
      return 3;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32:
    case SampleFormat::DsdU32:
      return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64:
      return 8;
  }
  // Reached only by a value that no case names; it then counts as 4 bytes, the same as F32.
  return 4;
}

// Only the backend kind, or a value that no case names, shows the description; the other kinds
// give a fixed text and drop it.
std::string DeviceError::message() const {
  switch (kind) {
    case Kind::device_gone:
      return "The requested device is no longer available. For example, it has been unplugged.";
    case Kind::stream_type_unsupported:
      return "The requested stream type is not supported by the device.";
    case Kind::config_unsupported:
      return "The requested stream configuration is not supported by the device.";
    case Kind::invalid_argument:
      return "The requested device does not support this capability (invalid argument)";
    case Kind::stream_id_overflow:
      return "Adding a new stream ID would cause an overflow";
    case Kind::backend:
      return "A backend-specific error has occurred: " + description;
  }
  return description;
}

std::string StreamError::message() const {
  switch (kind) {
    case Kind::device_gone:
      return "The requested device is no longer available. For example, it has been unplugged.";
    case Kind::invalidated:
      return "The stream configuration is no longer valid and must be rebuilt.";
    case Kind::xrun:
      return "Buffer underrun/overrun occurred.";
    case Kind::backend:
      return "A backend-specific error has occurred: " + description;
  }
  return description;
}

namespace {
struct DefaultLayer {
  std::shared_ptr<DeviceLayer> layer;
  bool set = false;  // set_default_device_layer gave the layer (not made on first use)
};
// Made on first use: the browser tests' build sets its layer from a static initialiser of another
// file, which may run before this file's globals are constructed.
Guarded<DefaultLayer>& default_layer_slot() {
  static Guarded<DefaultLayer> slot;
  return slot;
}

std::shared_ptr<DeviceLayer> make_machine_layer() {
  // No audio system is reachable on this machine: a simulated microphone that hears faint noise and a
  // simulated output on which nothing plays.
  auto layer = std::make_shared<sim::SimDeviceLayer>();
  layer->add_microphone({.id = "{sim-microphone}",
                         .name = "Simulated microphone",
                         .ranges = {{2, 44100, 48000, 0, 0, SampleFormat::F32}},
                         .default_config = InputConfig{2, 48000, SampleFormat::F32},
                         .signal = sim::noise(0.001f)});
  // OutputSpec leaves playing false, so no loopback packet falls due on this output unless
  // set_playing(true) is called.
  layer->add_output({.id = "{sim-speakers}", .name = "Simulated speakers"});
  // With no role given, the id becomes the default for all three roles.
  layer->set_default(DataFlow::capture, "{sim-microphone}");
  layer->set_default(DataFlow::render, "{sim-speakers}");
  return layer;
}
}  // namespace

// The check and the creation run in one with() call, so callers racing on first use get the same
// layer. The set flag stays false here, which is how installed_device_layer tells a made layer
// from a given one.
std::shared_ptr<DeviceLayer> default_device_layer() {
  return default_layer_slot().with([](DefaultLayer& d) {
    if (!d.layer) d.layer = make_machine_layer();
    return d.layer;
  });
}

std::shared_ptr<DeviceLayer> sim::installed_device_layer() {
  return default_layer_slot().with([](const DefaultLayer& d) { return d.set ? d.layer : nullptr; });
}

void set_default_device_layer(std::shared_ptr<DeviceLayer> layer) {
  default_layer_slot().with([&](DefaultLayer& d) {
    // Read before the move below, which leaves layer null; in the other order set would be false
    // even for a layer that was given.
    d.set = layer != nullptr;
    d.layer = std::move(layer);
  });
}

}  // namespace kivo::audio
