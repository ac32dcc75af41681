#include "kivo/platform/calls.hpp"

#include <cstdio>
#include <unordered_map>

#include "kivo/core/app_tables.hpp"
#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"
#include "kivo/platform/desktop.hpp"

namespace kivo::platform {

namespace {

constexpr std::string_view kTarget = "kivo_platform_win::calls::imp";

struct ProcessInfo {
  std::string exe;
  std::uint32_t parent;
};

bool is_call_app(std::string_view exe) { return lookup_call_app(exe).has_value(); }

std::optional<std::string> strict_id(const std::optional<std::u16string>& id) {
  if (!id) return std::nullopt;
  return utf16_to_utf8_strict(*id);
}

// The executable a session counts for: the first call application among the session's process and
// up to seven of its ancestors, else the session process's own name.
std::string attribute(const std::unordered_map<std::uint32_t, ProcessInfo>& table, std::uint32_t pid) {
  const ProcessInfo& own = table.at(pid);
  std::uint32_t current = pid;
  for (int walked = 0; walked < 8; ++walked) {
    const ProcessInfo& p = table.at(current);
    if (is_call_app(p.exe)) return p.exe;
    std::uint32_t parent = p.parent;
    if (parent == 0 || parent == current || !table.contains(parent)) break;
    current = parent;
  }
  return own.exe;
}

}  // namespace

AudioSessionSet scan_audio_sessions(AudioSessionSystem& system) {
  std::unordered_map<std::uint32_t, ProcessInfo> table;
  if (auto snapshot = system.process_snapshot()) {
    for (const auto& e : *snapshot) {
      std::u16string_view name(e.exe_file);
      name = name.substr(0, std::min<std::size_t>(name.find(u'\0'), 260));
      table[e.pid] = ProcessInfo{ascii_lower(utf16_to_utf8_lossy(name)), e.parent};
    }
  }
  AudioSessionSet result;
  if (!system.create_enumerator()) return result;
  auto communications = strict_id(system.default_render_endpoint_id(EndpointRole::communications));
  auto console = strict_id(system.default_render_endpoint_id(EndpointRole::console));
  auto count = system.active_render_endpoint_count();
  if (!count) {
    system.release_enumerator();
    return result;
  }
  for (std::size_t i = 0; i < *count; ++i) {
    if (!system.fetch_endpoint(i)) continue;
    std::optional<std::string> id = strict_id(system.endpoint_id(i));
    std::string label = "other";
    if (id && communications && *id == *communications)
      label = "communications";
    else if (id && console && *id == *console)
      label = "console";
    auto sessions = system.endpoint_sessions(i);
    if (!sessions) continue;
    std::vector<std::uint32_t> pids;
    for (const auto& s : *sessions) {
      if (!s.control_ok || s.state != AudioSessionState::active || s.system_sounds) continue;
      if (!s.pid || *s.pid == 0) continue;
      pids.push_back(*s.pid);
    }
    if (pids.empty()) continue;
    std::string name = "unnamed output";
    if (auto friendly = system.endpoint_friendly_name(i); friendly && !friendly->empty())
      name = utf16_to_utf8_lossy(*friendly);
    for (std::uint32_t pid : pids) {
      if (!table.contains(pid)) continue;  // the process ended after the snapshot
      result.insert(AudioSession{attribute(table, pid), label, id, name});
    }
  }
  system.release_enumerator();
  return result;
}

std::optional<std::pair<std::string, std::string>> scan_audio_sessions_in_worker(AudioSessionSystem& system) {
  std::optional<std::pair<std::string, std::string>> found;
  auto worker = kivo::spawn("kivo-audio-scan", [&] {
    if (system.co_initialize() < 0) return;
    for (const auto& s : scan_audio_sessions(system)) {
      if (is_call_app(s.exe) && s.endpoint_id) {
        found = std::pair{*s.endpoint_id, s.endpoint_name};
        break;
      }
    }
    system.co_uninitialize();
  });
  // A worker that cannot be started finds nothing.
  if (!worker) return std::nullopt;
  worker->join();
  return found;
}

// ---------------------------------------------------------------- call monitor

void call_monitor_loop(AudioSessionSystem& system, const Clock& clock, chan::Sender<CallEvent> tx, StopFlag stop,
                       std::stop_token token) {
  std::int32_t hr = system.co_initialize();
  if (hr < 0) {
    char text[32];
    std::snprintf(text, sizeof text, "HRESULT(0x%08X)", static_cast<std::uint32_t>(hr));
    log::warn("COM would not initialise; no call detection", {{"hresult", std::string(text)}}, kTarget);
    return;
  }
  AudioSessionSet previous_sessions, previous_calls;
  std::optional<AudioSession> current;
  Clock::time_point last_seen = clock.now();
  auto stopped = [&] { return stop->load(std::memory_order_acquire) || token.stop_requested(); };
  for (;;) {
    if (stopped()) break;
    // The poll's instant: the decisions below use it and the next poll comes 2 s after it.
    const Clock::time_point now = clock.now();
    AudioSessionSet sessions = scan_audio_sessions(system);
    if (sessions != previous_sessions) {
      std::vector<std::string> listed;
      for (const auto& s : sessions) listed.push_back(s.exe + "@" + s.endpoint);
      std::string joined = "[";
      for (std::size_t i = 0; i < listed.size(); ++i) {
        if (i) joined += ",";
        joined += "\"" + listed[i] + "\"";
      }
      joined += "]";
      log::info("active audio sessions", {{"sessions", joined}}, kTarget);
      previous_sessions = sessions;
    }
    AudioSessionSet calls;
    for (const auto& s : sessions)
      if (is_call_app(s.exe)) calls.insert(s);

    bool gone = false;
    if (current && !calls.empty()) {
      last_seen = now;
    } else if (current) {
      if (now - last_seen >= std::chrono::seconds(60)) {
        log::info("call ended", {{"exe", current->exe}}, kTarget);
        current.reset();
        gone = !tx.send(CallEnded{});
      }
    } else if (!calls.empty()) {
      for (const auto& c : calls) {
        if (!previous_calls.contains(c)) continue;
        log::info("call detected", {{"exe", c.exe}, {"endpoint", c.endpoint}}, kTarget);
        current = c;
        last_seen = now;
        gone = !tx.send(CallDetected{c.exe, c.endpoint});
        break;
      }
    }
    if (gone) break;
    previous_calls = std::move(calls);

    bool stop_seen = false;
    for (int slice = 1; slice <= 8; ++slice) {
      if (stopped()) {
        stop_seen = true;
        break;
      }
      (void)clock.sleep_until(now + slice * std::chrono::milliseconds(250), token);
    }
    if (stop_seen) break;
  }
  system.co_uninitialize();
}

chan::Receiver<CallEvent> spawn_call_detect_thread(ThreadGroup& threads, AudioSessionSystem& system, const Clock& clock,
                                                   StopFlag stop) {
  auto [tx, rx] = chan::bounded<CallEvent>(kCallChannelCapacity);
  auto box = std::make_shared<chan::Sender<CallEvent>>(std::move(tx));
  auto started = threads.start("kivo-call-detect", [&system, &clock, box, stop](std::stop_token token) {
    call_monitor_loop(system, clock, std::move(*box), stop, std::move(token));
  });
  if (!started) log::warn("no call detection thread", {{"error", started.error().message()}}, kTarget);
  return std::move(rx);
}

// ---------------------------------------------------------------- simulation

namespace {
thread_local int t_apartment = 0;
}

void SimAudioSessions::set_processes(std::vector<ProcessEntry> p) {
  std::lock_guard lk(mu_);
  processes_ = std::move(p);
}
void SimAudioSessions::set_endpoints(std::vector<SimEndpoint> e) {
  std::lock_guard lk(mu_);
  endpoints_ = std::move(e);
}
void SimAudioSessions::set_default(EndpointRole role, std::optional<std::u16string> id) {
  std::lock_guard lk(mu_);
  if (id)
    defaults_[role] = *id;
  else
    defaults_.erase(role);
}
void SimAudioSessions::fail_snapshot(bool f) {
  std::lock_guard lk(mu_);
  fail_snapshot_ = f;
}
void SimAudioSessions::fail_enumerator(bool f) {
  std::lock_guard lk(mu_);
  fail_enumerator_ = f;
}
void SimAudioSessions::fail_endpoint_enumeration(bool f) {
  std::lock_guard lk(mu_);
  fail_enumeration_ = f;
}
void SimAudioSessions::set_co_initialize_result(std::int32_t hr) {
  std::lock_guard lk(mu_);
  co_hr_ = hr;
}
std::size_t SimAudioSessions::scans() const {
  std::lock_guard lk(mu_);
  return scans_;
}
std::size_t SimAudioSessions::co_initialized() const {
  std::lock_guard lk(mu_);
  return co_init_;
}
std::size_t SimAudioSessions::co_uninitialized() const {
  std::lock_guard lk(mu_);
  return co_uninit_;
}
void SimAudioSessions::play(std::size_t endpoint, std::uint32_t pid) {
  std::lock_guard lk(mu_);
  auto& e = endpoints_.at(endpoint);
  if (!e.sessions) e.sessions.emplace();
  SessionProbe s;
  s.pid = pid;
  e.sessions->push_back(s);
}
void SimAudioSessions::stop_all() {
  std::lock_guard lk(mu_);
  for (auto& e : endpoints_)
    if (e.sessions) e.sessions->clear();
}

std::int32_t SimAudioSessions::co_initialize() {
  std::lock_guard lk(mu_);
  if (co_hr_ < 0) return co_hr_;
  ++t_apartment;
  ++co_init_;
  return co_hr_;
}
void SimAudioSessions::co_uninitialize() {
  std::lock_guard lk(mu_);
  if (t_apartment > 0) --t_apartment;
  ++co_uninit_;
}
std::optional<std::vector<ProcessEntry>> SimAudioSessions::process_snapshot() {
  std::unique_lock lk(mu_);
  ++scans_;
  done_cv_.notify_all();
  done_cv_.wait(lk, [&] { return !held_; });
  if (fail_snapshot_) return std::nullopt;
  return processes_;
}
bool SimAudioSessions::create_enumerator() {
  std::lock_guard lk(mu_);
  // As the system does, the enumerator is refused to a thread outside any apartment.
  return !fail_enumerator_ && t_apartment > 0;
}
std::optional<std::u16string> SimAudioSessions::default_render_endpoint_id(EndpointRole role) {
  std::lock_guard lk(mu_);
  auto it = defaults_.find(role);
  if (it == defaults_.end()) return std::nullopt;
  return it->second;
}
std::optional<std::size_t> SimAudioSessions::active_render_endpoint_count() {
  std::lock_guard lk(mu_);
  if (fail_enumeration_) return std::nullopt;
  return endpoints_.size();
}
bool SimAudioSessions::fetch_endpoint(std::size_t i) {
  std::lock_guard lk(mu_);
  return i < endpoints_.size() && !endpoints_[i].fetch_fails;
}
std::optional<std::u16string> SimAudioSessions::endpoint_id(std::size_t i) {
  std::lock_guard lk(mu_);
  return i < endpoints_.size() ? endpoints_[i].id : std::nullopt;
}
std::optional<std::vector<SessionProbe>> SimAudioSessions::endpoint_sessions(std::size_t i) {
  std::lock_guard lk(mu_);
  if (i >= endpoints_.size()) return std::nullopt;
  return endpoints_[i].sessions;
}
std::optional<std::u16string> SimAudioSessions::endpoint_friendly_name(std::size_t i) {
  std::lock_guard lk(mu_);
  return i < endpoints_.size() ? endpoints_[i].friendly_name : std::nullopt;
}
void SimAudioSessions::release_enumerator() {
  std::lock_guard lk(mu_);
  ++completed_;
  done_cv_.notify_all();
}
std::size_t SimAudioSessions::completed_scans() const {
  std::lock_guard lk(mu_);
  return completed_;
}
bool SimAudioSessions::wait_begun_scans(std::size_t n) const {
  std::unique_lock lk(mu_);
  return done_cv_.wait_for(lk, std::chrono::seconds(5), [&] { return scans_ >= n; });
}
void SimAudioSessions::hold_scans(bool held) {
  std::lock_guard lk(mu_);
  held_ = held;
  done_cv_.notify_all();
}
bool SimAudioSessions::wait_completed_scans(std::size_t n) const {
  std::unique_lock lk(mu_);
  return done_cv_.wait_for(lk, std::chrono::seconds(5), [&] { return completed_ >= n; });
}

}  // namespace kivo::platform
