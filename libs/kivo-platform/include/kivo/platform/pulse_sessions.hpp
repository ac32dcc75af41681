#pragma once
// PulseAudioSessions: the audio-session system of a PulseAudio machine. The output endpoints are the
// server's sinks, their sessions the streams playing into them (sink inputs: active unless paused,
// attributed to their application.process.id), the defaults of both roles the default sink, and the
// processes are read from /proc (each process's executable file name and parent): those of the
// streams and their ancestors only. The server's own change events say when a new scan is due.
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "kivo/audio/pulse.hpp"
#include "kivo/core/guarded.hpp"
#include "kivo/platform/calls.hpp"

namespace kivo::platform {

class PulseAudioSessions final : public AudioSessionSystem {
 public:
  explicit PulseAudioSessions(std::shared_ptr<audio::pulse::PulseDeviceLayer> layer);

  std::int32_t co_initialize() override { return 0; }
  void co_uninitialize() override {}
  std::optional<std::vector<ProcessEntry>> process_snapshot() override;
  bool create_enumerator() override;
  std::optional<std::u16string> default_render_endpoint_id(EndpointRole role) override;
  std::optional<std::size_t> active_render_endpoint_count() override;
  bool fetch_endpoint(std::size_t index) override;
  std::optional<std::u16string> endpoint_id(std::size_t index) override;
  std::optional<std::vector<SessionProbe>> endpoint_sessions(std::size_t index) override;
  std::optional<std::u16string> endpoint_friendly_name(std::size_t index) override;
  void release_enumerator() override;
  std::optional<std::uint64_t> change_count() override;

 private:
  struct Snapshot {
    std::vector<audio::pulse::SinkSummary> sinks;
    std::vector<audio::pulse::SinkInput> inputs;
    std::optional<std::string> default_sink;
  };
  // Each scanning thread works on a snapshot of its own, taken by create_enumerator.
  Snapshot* mine();

  std::shared_ptr<audio::pulse::PulseDeviceLayer> layer_;
  Guarded<std::map<std::thread::id, Snapshot>> snapshots_;
};

// The process table of /proc: pid, parent and the executable's file name (the command name when the
// executable cannot be read).
std::vector<ProcessEntry> read_process_table(const std::string& proc_root = "/proc");
// The processes `pids` and up to eight ancestors of each, as the table has them (each once).
std::vector<ProcessEntry> read_process_lines(const std::vector<std::uint32_t>& pids,
                                             const std::string& proc_root = "/proc");

}  // namespace kivo::platform
