#pragma once
// The PulseAudio device layer: sources (microphones, monitors left out) and sinks (outputs) with the
// server's defaults, capture from a source, system-output capture from a sink's monitor source, and
// the applications playing into each sink. It runs over libpulse's threaded main loop, one
// connection per layer. Endpoint ids are the server's source and sink names; microphone ids read
// "pulse:<source name>". A device that leaves ends the streams opened on it (they never move to
// another device), and an endpoint that has gone answers every call with the loss. When the server
// goes away every endpoint of it has gone; the layer connects again when the server is back, on the
// next call that needs it, and streams opened after that work as before.
//
//   auto layer = kivo::audio::pulse::PulseDeviceLayer::connect();   // PULSE_SERVER or the user's server
//   if (layer) kivo::audio::set_default_device_layer(*layer);
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivo/audio/device.hpp"
#include "kivo/core/guarded.hpp"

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
  // A layer for a server that is not there yet: it connects as soon as one answers. Until then it
  // is unavailable with `absent` as its reason, and that text is what its failing calls say.
  static std::shared_ptr<PulseDeviceLayer> waiting(const std::string& client_name, std::string absent);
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
  // While no server answers: why there is no device. Asks the server at once, not at the pace of the
  // other calls: a start is someone waiting, and the server may have come back a moment ago.
  std::optional<std::string> unavailable() const override;
  // A count that moves whenever the server reports a change of its sinks, the streams playing into
  // them or its defaults, and when it goes or comes back: while it stays, what sinks() and
  // sink_inputs() answer stays too (a stream whose program ends is removed, which is a change).
  std::uint64_t changes() const;

  struct Impl;

 private:
  static constexpr std::chrono::milliseconds kRetryEvery{250};
  PulseDeviceLayer(std::shared_ptr<Impl> impl, std::shared_ptr<std::atomic<std::uint64_t>> changes,
                   std::string client_name, std::string absent);
  // The connection, made again when the server has gone and answers again; null while none answers.
  // A server that is not there is asked again at most every kRetryEvery, unless `at_once`.
  std::shared_ptr<Impl> live(bool at_once = false) const;

  std::string client_name_;
  std::string absent_;
  std::shared_ptr<std::atomic<std::uint64_t>> changes_;
  // The connection and when one was last tried, swapped together by whichever caller finds it gone.
  struct Connection {
    std::shared_ptr<Impl> impl;
    std::optional<std::chrono::steady_clock::time_point> tried;
  };
  mutable Guarded<Connection> connection_;
};

// Whether a PulseAudio server answers (PULSE_SERVER when set, else the user's own).
bool pulse_server_available();

}  // namespace kivo::audio::pulse
