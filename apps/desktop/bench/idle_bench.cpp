// What an idle Kivo costs: the real program, onboarded, on a private X display (Xvfb) and a private
// PulseAudio, left alone; the CPU time its whole process tree (the program and its WebKit helpers)
// spends over the measured stretch, scaled to 60 s, with the threads that spent the most. The
// reference, measured in the same run and interleaved with the idle stretch, is what a poll reading the
// whole process table every 2 s costs on this machine. Goal: under 0.1 s of CPU per 60 s for the tree.
//
//   kivo-idle-bench [SECONDS]     (default 60; the program settles for 20 s before the stretch)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "kivo/platform/pulse_sessions.hpp"
#include "kivo/testing/servers.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr double kGoalSeconds = 0.1;

struct Ticks {
  std::string name;
  long long pid = 0, parent = 0, ticks = 0;
};

// utime + stime of a /proc stat line, with its command and parent.
std::optional<Ticks> stat_of(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  Ticks t;
  t.pid = std::stoll(line.substr(0, open));
  t.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 2));
  std::vector<std::string> f((std::istream_iterator<std::string>(rest)), std::istream_iterator<std::string>());
  if (f.size() < 13) return std::nullopt;
  t.parent = std::stoll(f[1]);
  t.ticks = std::stoll(f[11]) + std::stoll(f[12]);
  return t;
}

// Every process below `root` (and itself).
std::vector<long long> tree_of(long long root) {
  std::map<long long, long long> parent;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto n = it->path().filename().string();
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto s = stat_of(it->path() / "stat")) parent[s->pid] = s->parent;
  }
  std::vector<long long> out{root};
  for (std::size_t i = 0; i < out.size(); ++i)
    for (auto& [pid, pp] : parent)
      if (pp == out[i]) out.push_back(pid);
  return out;
}

// CPU ticks of each thread of the tree, by "process/thread (tid)".
std::map<std::string, long long> threads_of(long long root) {
  std::map<std::string, long long> out;
  for (long long pid : tree_of(root)) {
    auto proc = stat_of(fs::path("/proc") / std::to_string(pid) / "stat");
    if (!proc) continue;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "task", ec), end; !ec && it != end;
         it.increment(ec))
      if (auto t = stat_of(it->path() / "stat"))
        out[proc->name + "/" + t->name + " (" + std::to_string(t->pid) + ")"] = t->ticks;
  }
  return out;
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;
  const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const fs::path dir = fs::temp_directory_path() / ("kivo-idle-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "data");
  std::ofstream(dir / "data" / "config.toml") << "[onboarding]\ncompleted = true\n";

  kivo::testing::XvfbServer x;
  if (x.display().empty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 2;
  }
  kivo::testing::PulseServer pulse(dir / "pulse");
  if (!pulse.ready()) {
    std::fprintf(stderr, "the private PulseAudio did not start\n");
    return 2;
  }
  std::vector<std::string> env = pulse.env();
  env.push_back("DISPLAY=" + x.display());
  env.push_back("KIVO_DATA_DIR=" + (dir / "data").string());
  pid_t kivo = kivo::testing::spawn_process({KIVO_BINARY}, env);
  if (kivo <= 0) {
    std::fprintf(stderr, "kivo did not start\n");
    return 2;
  }
  // Start-up and the first work after it (model checks, first page loads) are not idle.
  std::this_thread::sleep_for(20s);

  const auto before = threads_of(kivo);
  long long tree_before = 0;
  for (auto& [_, t] : before) tree_before += t;
  // The reference, interleaved with the stretch: a full read of the process table every 2 s.
  double reference_cpu = 0;
  int reads = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto next = start; next < start + std::chrono::seconds(seconds); next += 2s) {
    std::this_thread::sleep_until(next);
    const double t0 = thread_cpu_seconds();
    auto table = kivo::platform::read_process_table();
    reference_cpu += thread_cpu_seconds() - t0;
    ++reads;
    if (table.empty()) std::fprintf(stderr, "the process table read empty\n");
  }
  std::this_thread::sleep_until(start + std::chrono::seconds(seconds));
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto after = threads_of(kivo);
  long long tree_after = 0;
  std::vector<std::pair<long long, std::string>> spent;
  for (auto& [name, t] : after) {
    tree_after += t;
    auto b = before.find(name);
    spent.emplace_back(t - (b == before.end() ? 0 : b->second), name);
  }
  kivo::testing::stop_process(kivo);
  std::error_code ec;
  fs::remove_all(dir, ec);

  const double per60 = 60.0 / elapsed;
  // A thread that ended during the stretch takes its ticks with it: the tree figure counts the
  // threads alive at both ends, and those that started during it.
  const double ours = static_cast<double>(std::max(0LL, tree_after - tree_before)) / hz * per60;
  const double reference = reference_cpu * 60.0 / (2.0 * reads);
  std::sort(spent.rbegin(), spent.rend());
  std::printf("idle Kivo over %.1f s (onboarded, Xvfb, private PulseAudio), CPU per 60 s:\n", elapsed);
  for (std::size_t i = 0; i < std::min<std::size_t>(spent.size(), 8) && spent[i].first > 0; ++i)
    std::printf("  %-60s %.3f s\n", spent[i].second.c_str(), static_cast<double>(spent[i].first) / hz * per60);
  std::printf("reference: reading the whole process table every 2 s: %.3f s per 60 s (%d reads)\n", reference, reads);
  std::printf("ours: the whole process tree: %.3f s per 60 s\n", ours);
  std::printf("ratio ours / reference: %.2f\n", reference > 0 ? ours / reference : 0.0);
  const bool met = ours < kGoalSeconds;
  std::printf("goal: under %.1f s of CPU per 60 s for the whole tree: %s\n", kGoalSeconds, met ? "met" : "MISSED");
  return met ? 0 : 1;
}
