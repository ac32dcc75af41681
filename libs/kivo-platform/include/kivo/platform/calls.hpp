#pragma once
// Which programs play audio on which output endpoint (the audio-session scan), and the call monitor
// `kivo-call-detect` that turns a call application's sessions into Detected and Ended events.
//
// AudioSessionSystem is the narrow interface to the system's audio endpoints, their sessions and the
// process table, in the scan's own terms; SimAudioSessions is the simulated one tests script.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "kivo/core/chan.hpp"
#include "kivo/core/clock.hpp"
#include "kivo/core/guarded.hpp"
#include "kivo/core/thread_group.hpp"

namespace kivo::platform {

struct AudioSession {
  std::string exe;                         // lower-cased executable the session is attributed to
  std::string endpoint;                    // "communications", "console" or "other"
  std::optional<std::string> endpoint_id;  // absent when it cannot be read
  std::string endpoint_name;               // friendly name, or "unnamed output"
  friend bool operator==(const AudioSession&, const AudioSession&) = default;
  friend bool operator<(const AudioSession& a, const AudioSession& b) {
    return std::tie(a.exe, a.endpoint, a.endpoint_id, a.endpoint_name) <
           std::tie(b.exe, b.endpoint, b.endpoint_id, b.endpoint_name);
  }
};
using AudioSessionSet = std::set<AudioSession>;

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
  std::u16string exe_file;  // as the snapshot gives it, possibly with a NUL and more after it
};

enum class AudioSessionState : std::uint8_t { inactive = 0, active = 1, expired = 2 };

// One session of an endpoint as the session enumerator reports it.
struct SessionProbe {
  bool control_ok = true;                                              // the session control interface could be queried
  std::optional<AudioSessionState> state = AudioSessionState::active;  // absent: the query failed
  bool system_sounds = false;                                          // the system-sounds test answered yes
  std::optional<std::uint32_t> pid;                                    // absent: the query failed
};

enum class EndpointRole : std::uint8_t { communications, console };

class AudioSessionSystem {
 public:
  virtual ~AudioSessionSystem() = default;
  // Joins the calling thread to the multithreaded apartment; an HRESULT (negative: failed).
  virtual std::int32_t co_initialize() = 0;
  virtual void co_uninitialize() = 0;
  virtual std::optional<std::vector<ProcessEntry>> process_snapshot() = 0;  // absent: refused
  virtual bool create_enumerator() = 0;
  virtual std::optional<std::u16string> default_render_endpoint_id(EndpointRole role) = 0;
  virtual std::optional<std::size_t> active_render_endpoint_count() = 0;  // absent: enumeration failed
  virtual bool fetch_endpoint(std::size_t index) = 0;
  virtual std::optional<std::u16string> endpoint_id(std::size_t index) = 0;
  // Absent when the session manager, its enumerator or the count fails.
  virtual std::optional<std::vector<SessionProbe>> endpoint_sessions(std::size_t index) = 0;
  virtual std::optional<std::u16string> endpoint_friendly_name(std::size_t index) = 0;
  virtual void release_enumerator() = 0;
  // A number that moves whenever the sessions, the endpoints or their defaults may have changed, as
  // the system reports such changes; none when it cannot tell, and then every poll scans.
  virtual std::optional<std::uint64_t> change_count() { return std::nullopt; }
};

// Every active session on every active output endpoint. The calling thread must be in the
// multithreaded apartment. Writes no log line and never fails.
AudioSessionSet scan_audio_sessions(AudioSessionSystem& system);

// On a short-lived worker thread of its own (in and out of the apartment): the endpoint (id, name)
// of the first call-application session that has an endpoint id; none when there is none.
std::optional<std::pair<std::string, std::string>> scan_audio_sessions_in_worker(AudioSessionSystem& system);

// ---------------------------------------------------------------- call monitor

struct CallDetected {
  std::string exe;
  std::string endpoint;
  friend bool operator==(const CallDetected&, const CallDetected&) = default;
};
struct CallEnded {
  friend bool operator==(const CallEnded&, const CallEnded&) = default;
};
using CallEvent = std::variant<CallDetected, CallEnded>;

inline constexpr std::size_t kCallChannelCapacity = 16;

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Starts `kivo-call-detect` in `threads` and returns the receiving end of its channel of 16. The thread
// polls every 2 s on `clock` until `stop` is set, the group asks it to stop (which also ends its wait
// between polls) or the receiver is dropped; the channel then closes. `system` and `clock` must
// outlive the group's join.
chan::Receiver<CallEvent> spawn_call_detect_thread(ThreadGroup& threads, AudioSessionSystem& system, const Clock& clock,
                                                   StopFlag stop);
// The thread body; `token` ends it as `stop` does.
void call_monitor_loop(AudioSessionSystem& system, const Clock& clock, chan::Sender<CallEvent> tx, StopFlag stop,
                       std::stop_token token = {});

// ---------------------------------------------------------------- simulation

struct SimEndpoint {
  std::optional<std::u16string> id;  // absent: its id cannot be read
  std::optional<std::u16string> friendly_name;
  bool fetch_fails = false;
  std::optional<std::vector<SessionProbe>> sessions = std::vector<SessionProbe>{};  // absent: enumeration fails
};

class SimAudioSessions final : public AudioSessionSystem {
 public:
  // Scripting (any thread).
  void set_processes(std::vector<ProcessEntry> processes);
  void set_endpoints(std::vector<SimEndpoint> endpoints);
  void set_default(EndpointRole role, std::optional<std::u16string> id);
  void fail_snapshot(bool fail);
  void fail_enumerator(bool fail);
  void fail_endpoint_enumeration(bool fail);
  void set_co_initialize_result(std::int32_t hr);
  // Scans begun so far (process snapshots taken) and scans that have gone all the way through.
  std::size_t scans() const;
  std::size_t completed_scans() const;
  // Waits in real time (at most 5 s) until `n` scans have gone all the way through, or begun.
  bool wait_completed_scans(std::size_t n) const;
  bool wait_begun_scans(std::size_t n) const;
  // While held, a scan that begins waits at its start (after being counted) until released.
  void hold_scans(bool held);
  // Apartment joins and departures over all threads.
  std::size_t co_initialized() const;
  std::size_t co_uninitialized() const;
  // Sessions made with the given executable playing on endpoint `index` (a helper for tests).
  void play(std::size_t endpoint, std::uint32_t pid);
  void stop_all();
  // Reports a change count (every setter above moves it); off: none, as a system that cannot tell.
  void count_changes(bool on);
  // Change counts asked so far, and a wait (in real time, at most 5 s) until `n` have been asked.
  std::size_t change_checks() const;
  bool wait_change_checks(std::size_t n) const;

  std::int32_t co_initialize() override;
  void co_uninitialize() override;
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
  struct State {
    std::vector<ProcessEntry> processes;
    std::vector<SimEndpoint> endpoints;
    std::map<EndpointRole, std::u16string> defaults;
    bool fail_snapshot = false, fail_enumerator = false, fail_enumeration = false;
    std::int32_t co_hr = 0;
    std::size_t scans = 0, completed = 0, co_init = 0, co_uninit = 0;
    bool held = false;
    bool counting = false;
    std::uint64_t changes = 0;
    std::size_t checks = 0;
  };
  Guarded<State> state_;
};

}  // namespace kivo::platform
