#pragma once
// The PulseAudio device layer: sources (microphones, monitors left out) and sinks (outputs) with the
// server's defaults, capture from a source, system-output capture from a sink's monitor source, and
// the applications playing into each sink. It runs over libpulse's threaded main loop, one
// connection per layer. Endpoint ids are the server's source and sink names; microphone ids read
// "pulse:<source name>". A device that leaves ends the streams opened on it (they never move to
// another device), and an endpoint that has gone answers every call with the loss.
//
//   auto layer = kivo::audio::pulse::PulseDeviceLayer::connect();   // PULSE_SERVER or the user's server
//   if (layer) kivo::audio::set_default_device_layer(*layer);
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivo/audio/device.hpp"

namespace kivo::audio::pulse {

// One application stream playing into a sink.
struct SinkInput {
  std::uint32_t index = 0;
  std::string sink;                  // the sink's name
  std::optional<std::uint32_t> pid;  // application.process.id
  std::string binary;                // application.process.binary
  std::string application;           // application.name
  bool corked = false;               // paused: not playing now
};

// One sink as the session scan sees it.
struct SinkSummary {
  std::string name;
  std::string description;
};

class PulseDeviceLayer final : public DeviceLayer {
 public:
  // Connects to the server (PULSE_SERVER when set); the error text says why it could not.
  static std::expected<std::shared_ptr<PulseDeviceLayer>, std::string> connect(const std::string& client_name = "Kivo");
  ~PulseDeviceLayer() override;

  std::string api_name() const override { return "pulse"; }
  DeviceResult<std::vector<EndpointPtr>> endpoints(DataFlow flow) override;
  DeviceResult<EndpointPtr> default_endpoint(DataFlow flow, DeviceRole role) override;
  DeviceResult<EndpointPtr> endpoint_by_id(std::string_view id) override;

  // The sinks in the server's order, and the streams playing into them.
  DeviceResult<std::vector<SinkSummary>> sinks();
  DeviceResult<std::vector<SinkInput>> sink_inputs();
  // The server's default sink name; none when it has none.
  std::optional<std::string> default_sink();

  struct Impl;

 private:
  explicit PulseDeviceLayer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Whether a PulseAudio server answers (PULSE_SERVER when set, else the user's own).
bool pulse_server_available();

}  // namespace kivo::audio::pulse
