/*
 * Answers questions about PulseAudio playback from copies taken at one moment, and names the
 * processes behind the streams from /proc. create_enumerator stores the sinks, the streams and the
 * default sink for the calling thread; the endpoint methods then read only that copy, so an index
 * means the same sink until the thread releases or renews it. Without such a copy they answer with
 * nothing or false. process_snapshot and change_count ask the layer directly and need no
 * enumerator.
 */
#include "kivo/platform/pulse_sessions.hpp"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "kivo/platform/desktop.hpp"

namespace kivo::platform {

namespace {

// One process of /proc/<pid>: none when it has gone or cannot be read.
std::optional<ProcessEntry> read_process_entry(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const std::string name = dir.filename().string();
  // /proc also holds entries such as "self" and "meminfo"; only a name made of digits alone is a
  // process, and only such a name may reach stoul.
  if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  ProcessEntry e;
  e.pid = static_cast<std::uint32_t>(std::stoul(name));
  // stat: "pid (comm) state ppid ...": the command may hold spaces and parentheses.
  std::ifstream stat(dir / "stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The first "(" and the last ")" enclose the command: "42 (a) b) S 7" gives the command "a) b"
  // and leaves " S 7" to be read as state and parent.
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  std::uint32_t ppid = 0;
  rest >> state >> ppid;
  e.parent = ppid;
  std::error_code lec;
  auto exe = fs::read_symlink(dir / "exe", lec);
  // The exe link of another user's process often cannot be read. The command from stat stands in
  // for it, which Linux cuts to 15 bytes.
  const std::string file = lec ? line.substr(open + 1, close - open - 1) : exe.filename().string();
  e.exe_file = utf8_to_utf16(file);
  return e;
}

}  // namespace

std::vector<ProcessEntry> read_process_table(const std::string& proc_root) {
  namespace fs = std::filesystem;
  std::vector<ProcessEntry> out;
  std::error_code ec;
  // With the error code nothing throws: an unreadable root gives an empty table, and an error
  // part-way keeps what was read.
  for (fs::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec))
    if (auto e = read_process_entry(it->path())) out.push_back(std::move(*e));
  return out;
}

PulseAudioSessions::PulseAudioSessions(std::shared_ptr<audio::pulse::PulseDeviceLayer> layer)
    : layer_(std::move(layer)) {}

PulseAudioSessions::Snapshot* PulseAudioSessions::mine() {
  // The entry is this thread's own, and a map's entries stay where they are while others come and go.
  return snapshots_.with([](std::map<std::thread::id, Snapshot>& all) -> Snapshot* {
    auto it = all.find(std::this_thread::get_id());
    return it == all.end() ? nullptr : &it->second;
  });
}

// `seen` is shared by all the chains, so a process is listed once. For 30 and 31, both children of
// 10, whose parent is 1, the result is 30, 10, 1, 31.
std::vector<ProcessEntry> read_process_lines(const std::vector<std::uint32_t>& pids, const std::string& proc_root) {
  namespace fs = std::filesystem;
  std::vector<ProcessEntry> out;
  std::set<std::uint32_t> seen;
  for (std::uint32_t pid : pids) {
    // The process and up to eight of its ancestors: as far as a session's attribution looks.
    for (int depth = 0; depth < 9 && pid != 0 && seen.insert(pid).second; ++depth) {
      auto e = read_process_entry(fs::path(proc_root) / std::to_string(pid));
      // A process that has gone ends its own chain only; its descendants already read stay in the
      // result.
      if (!e) break;
      pid = e->parent;
      out.push_back(std::move(*e));
    }
  }
  return out;
}

std::optional<std::vector<ProcessEntry>> PulseAudioSessions::process_snapshot() {
  // Only the processes the streams belong to and their ancestors are read, not the whole table.
  auto inputs = layer_->sink_inputs();
  // A failed listing of streams is answered as no processes, not as a missing snapshot.
  if (!inputs) return std::vector<ProcessEntry>{};
  std::vector<std::uint32_t> pids;
  for (const auto& in : *inputs)
    if (in.pid) pids.push_back(*in.pid);
  return read_process_lines(pids);
}

std::optional<std::uint64_t> PulseAudioSessions::change_count() { return layer_->changes(); }

// Both lists must arrive before anything is stored, so a failure leaves the thread's earlier
// snapshot as it was. The layer is asked before the lock is taken. A missing default sink is no
// failure here.
bool PulseAudioSessions::create_enumerator() {
  Snapshot s;
  auto sinks = layer_->sinks();
  if (!sinks) return false;
  auto inputs = layer_->sink_inputs();
  if (!inputs) return false;
  s.sinks = std::move(*sinks);
  s.inputs = std::move(*inputs);
  s.default_sink = layer_->default_sink();
  snapshots_.with([&](std::map<std::thread::id, Snapshot>& all) { all[std::this_thread::get_id()] = std::move(s); });
  return true;
}

// The role is ignored: one default sink answers for each of them.
std::optional<std::u16string> PulseAudioSessions::default_render_endpoint_id(EndpointRole) {
  auto* s = mine();
  if (!s || !s->default_sink) return std::nullopt;
  return utf8_to_utf16(*s->default_sink);
}

std::optional<std::size_t> PulseAudioSessions::active_render_endpoint_count() {
  auto* s = mine();
  if (!s) return std::nullopt;
  return s->sinks.size();
}

bool PulseAudioSessions::fetch_endpoint(std::size_t index) {
  auto* s = mine();
  return s && index < s->sinks.size();
}

std::optional<std::u16string> PulseAudioSessions::endpoint_id(std::size_t index) {
  auto* s = mine();
  if (!s || index >= s->sinks.size()) return std::nullopt;
  return utf8_to_utf16(s->sinks[index].name);
}

std::optional<std::vector<SessionProbe>> PulseAudioSessions::endpoint_sessions(std::size_t index) {
  auto* s = mine();
  if (!s || index >= s->sinks.size()) return std::nullopt;
  std::vector<SessionProbe> out;
  for (const auto& in : s->inputs) {
    if (in.sink != s->sinks[index].name) continue;
    SessionProbe p;
    // A corked stream is paused: it still exists, but plays nothing.
    p.state = in.corked ? AudioSessionState::inactive : AudioSessionState::active;
    p.pid = in.pid;
    out.push_back(p);
  }
  return out;
}

std::optional<std::u16string> PulseAudioSessions::endpoint_friendly_name(std::size_t index) {
  auto* s = mine();
  if (!s || index >= s->sinks.size()) return std::nullopt;
  return utf8_to_utf16(s->sinks[index].description);
}

// Pointers from mine() end here for this thread; the snapshots of other threads are untouched.
void PulseAudioSessions::release_enumerator() {
  snapshots_.with([](std::map<std::thread::id, Snapshot>& all) { all.erase(std::this_thread::get_id()); });
}

}  // namespace kivo::platform
