// What an idle Kivo costs: the real program, onboarded, on a private X display (Xvfb) and a private
// PulseAudio, left alone; the CPU time its whole process tree (the program and its WebKit helpers)
// spends over the measured stretch, scaled to 60 s, with the threads that spent the most. The
// reference, measured in the same run and interleaved with the idle stretch, is what a poll reading the
// whole process table every 2 s costs on this machine. Goal: under 0.1 s of CPU per 60 s for the tree,
// over the stretch and in each of its whole minutes, with the program running from its start to its end.
// A thread's time is the scheduler's own count (nanoseconds); the processes' tick counts, which keep
// the time of threads that ended meanwhile, are the figure where they say more. The default stretch
// takes in a whole period of the slowest timer there is (each web process measures its memory every
// 300 s), so that what the program does now and then is counted at its rate.
//
//   kivo-idle-bench [SECONDS]     (default 300; the program settles for 20 s before the stretch)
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

// The processor time a thread has run, in seconds: the scheduler's own count in nanoseconds
// (schedstat), or the clock ticks of its stat line where the kernel keeps no schedstat. Ticks are
// 10 ms each, as coarse as the whole goal divided by ten.
double cpu_seconds_of(const fs::path& task, const Ticks& t, double hz) {
  std::ifstream in(task / "schedstat");
  long long ns = 0;
  if (in >> ns) return static_cast<double>(ns) / 1e9;
  return static_cast<double>(t.ticks) / hz;
}

// The processor time of each thread of the tree, by "process/thread (tid)".
std::map<std::string, double> threads_of(long long root, double hz) {
  std::map<std::string, double> out;
  for (long long pid : tree_of(root)) {
    auto proc = stat_of(fs::path("/proc") / std::to_string(pid) / "stat");
    if (!proc) continue;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "task", ec), end; !ec && it != end;
         it.increment(ec))
      if (auto t = stat_of(it->path() / "stat"))
        out[proc->name + "/" + t->name + " (" + std::to_string(t->pid) + ")"] = cpu_seconds_of(it->path(), *t, hz);
  }
  return out;
}

// The first three figures of /proc/loadavg: how busy the machine was.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The processor time of each process of the tree by pid, in seconds, from its stat line: a process's
// count keeps the time of its threads that have ended, in ticks.
std::map<long long, double> processes_of(long long root, double hz) {
  std::map<long long, double> out;
  for (long long pid : tree_of(root))
    if (auto p = stat_of(fs::path("/proc") / std::to_string(pid) / "stat"))
      out[pid] = static_cast<double>(p->ticks) / hz;
  return out;
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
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
  // A program that is gone costs nothing: that is no figure of an idle Kivo.
  const auto running = [&] {
    int status = 0;
    return ::waitpid(kivo, &status, WNOHANG) == 0;
  };
  if (!running()) {
    std::fprintf(stderr, "kivo was not running when the stretch began\n");
    return 1;
  }

  const std::string load_before = load_average();
  const auto before = threads_of(kivo, hz);
  const auto processes_before = processes_of(kivo, hz);
  // The reference, interleaved with the stretch: a full read of the process table every 2 s.
  double reference_cpu = 0;
  int reads = 0;
  const auto start = std::chrono::steady_clock::now();
  // The tree's processes' counts at each whole minute of the stretch: every minute is judged on its own.
  std::vector<double> minutes;
  auto minute_before = processes_before;
  const auto by_processes = [](const std::map<long long, double>& from, const std::map<long long, double>& to) {
    double sum = 0;
    for (auto& [pid, t] : to) {
      auto b = from.find(pid);
      sum += std::max(0.0, t - (b == from.end() ? 0 : b->second));
    }
    return sum;
  };
  bool alive = true;
  for (auto next = start; next < start + std::chrono::seconds(seconds); next += 2s) {
    std::this_thread::sleep_until(next);
    alive = alive && running();
    if (next > start && (next - start) % 60s == 0s) {
      auto now = processes_of(kivo, hz);
      minutes.push_back(by_processes(minute_before, now));
      minute_before = std::move(now);
    }
    const double t0 = thread_cpu_seconds();
    auto table = kivo::platform::read_process_table();
    reference_cpu += thread_cpu_seconds() - t0;
    ++reads;
    if (table.empty()) std::fprintf(stderr, "the process table read empty\n");
  }
  std::this_thread::sleep_until(start + std::chrono::seconds(seconds));
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto after = threads_of(kivo, hz);
  const auto processes_after = processes_of(kivo, hz);
  const std::string load_after = load_average();
  alive = alive && running();
  minutes.push_back(by_processes(minute_before, processes_after));  // the last minute (or part of one)
  // Each thread's time over the stretch: a thread alive at both ends from its two readings, one that
  // started during it from nothing. A thread that ended during it takes its time with it; those are
  // counted and named below.
  double tree = 0;
  std::vector<std::pair<double, std::string>> spent;
  for (auto& [name, t] : after) {
    auto b = before.find(name);
    spent.emplace_back(t - (b == before.end() ? 0 : b->second), name);
    tree += std::max(0.0, spent.back().first);
  }
  std::vector<std::string> ended;
  for (auto& [name, t] : before)
    if (!after.contains(name)) ended.push_back(name);
  // The same stretch by the processes' counts, which keep what ended threads spent, to the tick.
  const double by_process = by_processes(processes_before, processes_after);
  kivo::testing::stop_process(kivo);
  std::error_code ec;
  fs::remove_all(dir, ec);

  const double per60 = 60.0 / elapsed;
  // Ours is the larger of the two: the threads' own counts are exact but lose the ended threads, the
  // processes' keep those but are cut to ticks.
  const double ours = std::max(tree, by_process) * per60;
  const double reference = reference_cpu * 60.0 / (2.0 * reads);
  std::sort(spent.rbegin(), spent.rend());
  std::printf(
      "idle Kivo over %.1f s (onboarded, Xvfb, private PulseAudio), machine load %s at the start, %s at the end "
      "(%ld processors); CPU per 60 s:\n",
      elapsed, load_before.c_str(), load_after.c_str(), ::sysconf(_SC_NPROCESSORS_ONLN));
  for (std::size_t i = 0; i < std::min<std::size_t>(spent.size(), 8) && spent[i].first > 0; ++i)
    std::printf("  %-60s %.4f s\n", spent[i].second.c_str(), spent[i].first * per60);
  if (!ended.empty()) {
    std::printf("  %zu threads ended during the stretch (counted in the processes' figure only):", ended.size());
    for (const auto& name : ended) std::printf(" %s", name.c_str());
    std::printf("\n");
  }
  std::printf("reference: reading the whole process table every 2 s: %.4f s per 60 s (%d reads)\n", reference, reads);
  std::printf(
      "the tree by its threads' own counts %.4f s, by its processes' counts (ticks of %.0f ms, ended threads "
      "included) %.4f s, per 60 s\n",
      tree * per60, 1000 / hz, by_process * per60);
  std::printf("ours: the whole process tree: %.4f s per 60 s\n", ours);
  std::printf("ratio ours / reference: %.2f\n", reference > 0 ? ours / reference : 0.0);
  double worst_minute = 0;
  for (std::size_t i = 0; i < minutes.size(); ++i) {
    std::printf("  minute %zu: %.4f s (processes' counts)\n", i + 1, minutes[i]);
    worst_minute = std::max(worst_minute, minutes[i]);
  }
  if (!alive) std::printf("kivo ended during the stretch: no figure of an idle Kivo\n");
  const bool met = alive && ours < kGoalSeconds && worst_minute < kGoalSeconds;
  std::printf(
      "goal: under %.1f s of CPU per 60 s for the whole tree, and in every whole minute (worst %.4f s), "
      "the program running throughout: %s\n",
      kGoalSeconds, worst_minute, met ? "met" : "MISSED");
  return met ? 0 : 1;
}
