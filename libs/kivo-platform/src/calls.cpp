/*
 * Finds out which programs are playing sound to which output and turns that into call-detected and
 * call-ended events. scan_audio_sessions takes one picture: it reads the process table, walks the
 * active render endpoints and credits each active session to a call application where one is among
 * its ancestors. call_monitor_loop repeats this about every two seconds and sends events through a
 * channel, while scan_audio_sessions_in_worker makes a single scan on a short-lived thread. Both
 * initialise COM on their thread before they scan. SimAudioSessions plays the system's part from
 * scripted state behind one lock, and counts calls so that another thread can wait for them.
 */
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
  // at() throws for an unknown pid, so the caller checks first that the pid is in the table. Sound
  // often comes from a helper process: if pid 300 is no call application but its parent 200 is,
  // the session counts for 200's executable.
  const ProcessInfo& own = table.at(pid);
  std::uint32_t current = pid;
  // The limit also ends a walk round a cycle. Reused process ids can form one: a parent may have
  // exited and its id gone to a newer process.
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
  // Without a snapshot the table stays empty, so each session's pid is unknown further down and
  // the result is empty.
  std::unordered_map<std::uint32_t, ProcessInfo> table;
  if (auto snapshot = system.process_snapshot()) {
    for (const auto& e : *snapshot) {
      std::u16string_view name(e.exe_file);
      // The name ends at the first NUL or after 260 units. find() gives npos when there is no NUL,
      // and min() turns that into 260.
      name = name.substr(0, std::min<std::size_t>(name.find(u'\0'), 260));
      // Names are kept in lower case, so one program gives one name however its file is spelt.
      table[e.pid] = ProcessInfo{ascii_lower(utf16_to_utf8_lossy(name)), e.parent};
    }
  }
  AudioSessionSet result;
  // Once the enumerator exists, each way out must call release_enumerator(); before that there is
  // nothing to release.
  if (!system.create_enumerator()) return result;
  auto communications = strict_id(system.default_render_endpoint_id(EndpointRole::communications));
  auto console = strict_id(system.default_render_endpoint_id(EndpointRole::console));
  auto count = system.active_render_endpoint_count();
  if (!count) {
    system.release_enumerator();
    return result;
  }
  for (std::size_t i = 0; i < *count; ++i) {
    // An endpoint that cannot be fetched, or whose sessions cannot be read, is left out and the
    // scan goes on with the next one.
    if (!system.fetch_endpoint(i)) continue;
    std::optional<std::string> id = strict_id(system.endpoint_id(i));
    std::string label = "other";
    // A device that is the default for both roles is labelled communications, since that role is
    // tested first. Both ids must be present: two missing ids are no match, and the endpoint stays
    // "other".
    if (id && communications && *id == *communications)
      label = "communications";
    else if (id && console && *id == *console)
      label = "console";
    auto sessions = system.endpoint_sessions(i);
    if (!sessions) continue;
    std::vector<std::uint32_t> pids;
    for (const auto& s : *sessions) {
      // An application that merely holds an inactive session open is not reported.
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
      // The result is a set, so sessions that compare equal, such as two streams of one
      // application on the same output, become one entry.
      result.insert(AudioSession{attribute(table, pid), label, id, name});
    }
  }
  system.release_enumerator();
  return result;
}

// Returns the id and name of the endpoint for the first call application's session that has an
// endpoint id. COM is initialised per thread, so using a separate thread leaves the caller's
// apartment untouched. The worker writes to found by reference, so the join must come before found
// is read or goes out of scope.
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
  // Success is any value from zero up: COM returns S_FALSE, which is 1, when the thread is already
  // initialised, and that too must be matched by co_uninitialize().
  if (hr < 0) {
    char text[32];
    // The cast prints the bit pattern: -2147417850 comes out as 0x80010106.
    std::snprintf(text, sizeof text, "HRESULT(0x%08X)", static_cast<std::uint32_t>(hr));
    log::warn("COM would not initialise; no call detection", {{"hresult", std::string(text)}}, kTarget);
    return;
  }
  // After each poll previous_sessions equals the last scan's result, which is what lets an
  // unchanged change count stand for a scan. previous_calls holds the call sessions of the poll
  // before.
  AudioSessionSet previous_sessions, previous_calls;
  // The system's change count at the last scan: while it stays, the sessions are those of that scan.
  std::optional<std::uint64_t> scanned_at;
  std::optional<AudioSession> current;
  Clock::time_point last_seen = clock.now();
  auto stopped = [&] { return stop->load(std::memory_order_acquire) || token.stop_requested(); };
  for (;;) {
    if (stopped()) break;
    // The poll's instant: the decisions below use it and the next poll comes 2 s after it.
    const Clock::time_point now = clock.now();
    // Read before the scan: a change made while the scan runs then lifts the count above
    // scanned_at, and the next poll scans again. Read afterwards, the count could cover a change
    // that the scan had missed. With no count to go by, each poll scans.
    const std::optional<std::uint64_t> changes = system.change_count();
    AudioSessionSet sessions;
    if (changes && scanned_at == changes) {
      sessions = previous_sessions;
    } else {
      sessions = scan_audio_sessions(system);
      scanned_at = changes;
    }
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

    // A call starts only when the same session is present in two polls running: a session first
    // seen at 0 s is reported at 2 s if it is still there, and a short sound is not. A call ends
    // after 60 s without any call session: last seen at 100 s, it ends at the first poll from 160
    // s on.
    bool gone = false;
    // Any call session keeps the call alive, not only the one that began it, so a move to another
    // output or call application sends no new event, and current keeps its first value.
    if (current && !calls.empty()) {
      last_seen = now;
    } else if (current) {
      if (now - last_seen >= std::chrono::seconds(60)) {
        log::info("call ended", {{"exe", current->exe}}, kTarget);
        current.reset();
        // A false from send() ends the monitor, as nobody is left to receive its events.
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
    // Each slice sleeps until an instant counted from now, so scanning time is not added to the
    // period: after a scan of 600 ms the first two slices have already passed and the poll still
    // comes at 2 s. The sleep is given only the token, so the slices are what get the stop flag
    // looked at about every 250 ms.
    for (int slice = 1; slice <= 8; ++slice) {
      if (stopped()) {
        stop_seen = true;
        break;
      }
      // a sleep cut short by the stop is seen at the top of the loop.
      (void)clock.sleep_until(now + slice * std::chrono::milliseconds(250), token);
    }
    if (stop_seen) break;
  }
  // Each break above leads here, so the initialisation is undone on the thread that made it.
  system.co_uninitialize();
}

// system and clock are captured by reference and must outlive the thread. If the thread cannot be
// started the receiver is still returned, but the sender ends with this call, so no event will
// come.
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
// How many initialisations this thread has open. It is per thread, as COM initialisation is, and
// lets create_enumerator() refuse a thread that has not called co_initialize().
thread_local int t_apartment = 0;
}

// Setters that alter what a scan would find (processes, endpoints, defaults) raise changes, as
// play() and stop_all() do. The fail_ switches do not, so while changes are counted, a monitor
// that has already scanned meets a new switch only after some other change.
void SimAudioSessions::set_processes(std::vector<ProcessEntry> p) {
  state_.with([&](State& s) {
    s.processes = std::move(p);
    ++s.changes;
  });
}
void SimAudioSessions::set_endpoints(std::vector<SimEndpoint> e) {
  state_.with([&](State& s) {
    s.endpoints = std::move(e);
    ++s.changes;
  });
}
void SimAudioSessions::set_default(EndpointRole role, std::optional<std::u16string> id) {
  state_.with([&](State& s) {
    if (id)
      s.defaults[role] = *id;
    else
      s.defaults.erase(role);
    ++s.changes;
  });
}
void SimAudioSessions::fail_snapshot(bool f) {
  state_.with([&](State& s) { s.fail_snapshot = f; });
}
void SimAudioSessions::fail_enumerator(bool f) {
  state_.with([&](State& s) { s.fail_enumerator = f; });
}
void SimAudioSessions::fail_endpoint_enumeration(bool f) {
  state_.with([&](State& s) { s.fail_enumeration = f; });
}
void SimAudioSessions::set_co_initialize_result(std::int32_t hr) {
  state_.with([&](State& s) { s.co_hr = hr; });
}
std::size_t SimAudioSessions::scans() const {
  return state_.with([](const State& s) { return s.scans; });
}
std::size_t SimAudioSessions::co_initialized() const {
  return state_.with([](const State& s) { return s.co_init; });
}
std::size_t SimAudioSessions::co_uninitialized() const {
  return state_.with([](const State& s) { return s.co_uninit; });
}
// Adds a session for pid to the endpoint, which must exist: at() throws otherwise. An endpoint
// without a session list, which a scan treats as unreadable, gets one here and becomes readable.
void SimAudioSessions::play(std::size_t endpoint, std::uint32_t pid) {
  state_.with([&](State& s) {
    auto& e = s.endpoints.at(endpoint);
    if (!e.sessions) e.sessions.emplace();
    SessionProbe probe;
    probe.pid = pid;
    e.sessions->push_back(probe);
    ++s.changes;
  });
}
void SimAudioSessions::stop_all() {
  state_.with([](State& s) {
    for (auto& e : s.endpoints)
      if (e.sessions) e.sessions->clear();
    ++s.changes;
  });
}
void SimAudioSessions::count_changes(bool on) {
  state_.with([&](State& s) { s.counting = on; });
}
std::optional<std::uint64_t> SimAudioSessions::change_count() {
  return state_.with([](State& s) -> std::optional<std::uint64_t> {
    // Checks are counted even when no change count is given, so wait_change_checks() can follow a
    // monitor's polls in either mode.
    ++s.checks;
    if (!s.counting) return std::nullopt;
    return s.changes;
  });
}
std::size_t SimAudioSessions::change_checks() const {
  return state_.with([](const State& s) { return s.checks; });
}
// n is a total since the object was made, not a number of further checks. The wait is limited to
// five seconds, and false means that the total was not reached.
bool SimAudioSessions::wait_change_checks(std::size_t n) const {
  return state_.wait_until(system_clock(), system_clock().now() + std::chrono::seconds(5),
                           [&](const State& s) { return s.checks >= n; });
}

std::int32_t SimAudioSessions::co_initialize() {
  return state_.with([](State& s) {
    // A failure neither enters the apartment nor counts, so co_initialized() and
    // co_uninitialized() agree when each success was matched.
    if (s.co_hr < 0) return s.co_hr;
    ++t_apartment;
    ++s.co_init;
    return s.co_hr;
  });
}
void SimAudioSessions::co_uninitialize() {
  state_.with([](State& s) {
    if (t_apartment > 0) --t_apartment;
    ++s.co_uninit;
  });
}
std::optional<std::vector<ProcessEntry>> SimAudioSessions::process_snapshot() {
  // The start is counted in a step of its own before the wait, so wait_begun_scans() can return
  // while a held scan is still stopped here. The processes are read only once the hold is lifted,
  // so changes made during it are seen.
  state_.with([](State& s) { ++s.scans; });
  return state_.wait([](const State& s) { return !s.held; },
                     [](State& s) -> std::optional<std::vector<ProcessEntry>> {
                       if (s.fail_snapshot) return std::nullopt;
                       return s.processes;
                     });
}
bool SimAudioSessions::create_enumerator() {
  // As the system does, the enumerator is refused to a thread outside any apartment.
  return state_.with([](const State& s) { return !s.fail_enumerator && t_apartment > 0; });
}
std::optional<std::u16string> SimAudioSessions::default_render_endpoint_id(EndpointRole role) {
  return state_.with([&](const State& s) -> std::optional<std::u16string> {
    auto it = s.defaults.find(role);
    if (it == s.defaults.end()) return std::nullopt;
    return it->second;
  });
}
std::optional<std::size_t> SimAudioSessions::active_render_endpoint_count() {
  return state_.with([](const State& s) -> std::optional<std::size_t> {
    if (s.fail_enumeration) return std::nullopt;
    return s.endpoints.size();
  });
}
bool SimAudioSessions::fetch_endpoint(std::size_t i) {
  return state_.with([&](const State& s) { return i < s.endpoints.size() && !s.endpoints[i].fetch_fails; });
}
std::optional<std::u16string> SimAudioSessions::endpoint_id(std::size_t i) {
  return state_.with(
      [&](const State& s) { return i < s.endpoints.size() ? s.endpoints[i].id : std::optional<std::u16string>{}; });
}
std::optional<std::vector<SessionProbe>> SimAudioSessions::endpoint_sessions(std::size_t i) {
  return state_.with([&](const State& s) -> std::optional<std::vector<SessionProbe>> {
    if (i >= s.endpoints.size()) return std::nullopt;
    return s.endpoints[i].sessions;
  });
}
std::optional<std::u16string> SimAudioSessions::endpoint_friendly_name(std::size_t i) {
  return state_.with([&](const State& s) {
    return i < s.endpoints.size() ? s.endpoints[i].friendly_name : std::optional<std::u16string>{};
  });
}
void SimAudioSessions::release_enumerator() {
  // A scan counts as completed when it releases its enumerator. One that was refused an enumerator
  // has begun but does not complete.
  state_.with([](State& s) { ++s.completed; });
}
std::size_t SimAudioSessions::completed_scans() const {
  return state_.with([](const State& s) { return s.completed; });
}
bool SimAudioSessions::wait_begun_scans(std::size_t n) const {
  return state_.wait_until(system_clock(), system_clock().now() + std::chrono::seconds(5),
                           [&](const State& s) { return s.scans >= n; });
}
// A hold stops a scan at its process snapshot; a scan already past that point runs to its end.
void SimAudioSessions::hold_scans(bool held) {
  state_.with([&](State& s) { s.held = held; });
}
bool SimAudioSessions::wait_completed_scans(std::size_t n) const {
  return state_.wait_until(system_clock(), system_clock().now() + std::chrono::seconds(5),
                           [&](const State& s) { return s.completed >= n; });
}

}  // namespace kivo::platform
