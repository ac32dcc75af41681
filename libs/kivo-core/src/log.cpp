#include "kivo/core/log.hpp"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <execinfo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kivo/core/clock.hpp"
#include "kivo/core/console.hpp"
#include "kivo/core/guarded.hpp"
#include "kivo/core/json_writer.hpp"
#include "kivo/core/utf8.hpp"

namespace kivo::log {

// ---------------------------------------------------------------------------------------------------
// Filter

namespace {

std::optional<int> parse_level(std::string_view s) {
  std::string l(s);
  for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (l == "trace") return 0;
  if (l == "debug") return 1;
  if (l == "info") return 2;
  if (l == "warn") return 3;
  if (l == "error") return 4;
  if (l == "off") return 5;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter f;
  bool any = false;
  while (true) {
    auto comma = text.find(',');
    std::string_view piece = trim(text.substr(0, comma));
    if (!piece.empty()) {
      any = true;
      auto eq = piece.find('=');
      if (eq == std::string_view::npos) {
        auto lvl = parse_level(piece);
        if (!lvl) return std::nullopt;
        f.directives_.push_back({"", *lvl});
      } else {
        std::string_view target = trim(piece.substr(0, eq));
        auto lvl = parse_level(trim(piece.substr(eq + 1)));
        if (target.empty() || !lvl) return std::nullopt;
        f.directives_.push_back({std::string(target), *lvl});
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // An empty directive list lets errors through.
  if (!any) f.directives_.push_back({"", 4});
  return f;
}

Filter Filter::from_env() {
  const char* v = std::getenv("KIVO_LOG");
  if (v && is_valid_utf8(v)) {
    if (auto f = parse(v)) return *f;
  }
  return *parse(kDefaultDirectives);
}

bool Filter::allows(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  const Directive* bare = nullptr;
  for (const auto& d : directives_) {
    if (d.target.empty()) {
      bare = &d;
    } else if (target.starts_with(d.target) && (!best || d.target.size() >= best->target.size())) {
      best = &d;
    }
  }
  const Directive* deciding = best ? best : bare;
  if (!deciding) return false;
  return static_cast<int>(level) >= deciding->level && deciding->level < 5;
}

// ---------------------------------------------------------------------------------------------------
// Pipeline: filter and formatter on the emitting thread, one writer thread for the files.

namespace {

struct Pipeline {
  Filter filter;
  const Clock* clock;
  std::filesystem::path dir;
  std::size_t capacity;

  // The lines between the emitting threads and the writer.
  struct Queue {
    std::deque<std::string> lines;
    bool stopping = false;
    bool paused = false;
    std::uint64_t enqueued = 0;  // lines accepted into the queue
    std::uint64_t done = 0;      // lines taken off and handled by the writer
  };
  Guarded<Queue> queue;

  std::atomic<std::uint64_t> written{0}, dropped{0}, formatted{0};

  int fd = -1;        // the day's file, opened for appending
  bool torn = false;  // a line was cut short in the file: the next one starts on a line of its own
  std::chrono::system_clock::time_point next_midnight;
  std::thread writer;
};

std::atomic<Pipeline*> g_pipeline{nullptr};
// Every pipeline started, kept alive: other threads may still read them. Its lock also orders the start
// of a pipeline against the end of the one before it: `g_pipeline` is changed, and a pipeline shut down
// (its writer joined, its file closed), only under it. Made on first use and never destroyed, so a late
// line from another thread at the process's end still finds its pipeline.
Guarded<std::vector<std::unique_ptr<Pipeline>>>& pipelines() {
  static auto* all = new Guarded<std::vector<std::unique_ptr<Pipeline>>>;
  return *all;
}

std::chrono::system_clock::time_point next_utc_midnight(std::chrono::system_clock::time_point t) {
  auto days = std::chrono::floor<std::chrono::days>(t);
  return days + std::chrono::days(1);
}

int open_day_file(const std::filesystem::path& dir, std::chrono::system_clock::time_point t) {
  auto path = dir / file_name_for(t);
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

// Appends one whole line with one write where it can. A write the file system takes only part of
// (a full disk) is cut back to where the line began, so the file holds whole lines only; when even
// that fails, the next line that is written starts with a line break of its own.
bool append_line(Pipeline& p, std::string_view line) {
  std::string joined;
  if (p.torn) {
    joined.reserve(line.size() + 1);
    joined.push_back('\n');
    joined.append(line);
    line = joined;
  }
  struct stat st {};
  const off_t start = ::fstat(p.fd, &st) == 0 ? st.st_size : -1;
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(p.fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done == line.size()) {
    p.torn = false;
    return true;
  }
  if (done > 0 && !(start >= 0 && ::ftruncate(p.fd, start) == 0)) p.torn = true;
  return false;
}

// Writes one line into the day's file, opening the next day's file at midnight.
void write_line(Pipeline* p, const std::string& line) {
  auto now = p->clock->wall_now();
  if (now >= p->next_midnight) {
    if (const int f = open_day_file(p->dir, now); f >= 0) {
      ::close(p->fd);
      p->fd = f;
      p->torn = false;
    } else {
      console::write("kivo: cannot open the log file of the new day in " + p->dir.string() + "\n");
    }
    p->next_midnight = next_utc_midnight(now);
  }
  if (append_line(*p, line))
    p->written.fetch_add(1, std::memory_order_relaxed);
  else
    p->dropped.fetch_add(1, std::memory_order_relaxed);
}

void writer_loop(Pipeline* p) {
  pthread_setname_np(pthread_self(), "log-writer");
  for (;;) {
    // The writer takes every queued line at once and counts them handled when all are written: a
    // waiting flush is woken once a batch, not twice a line, which on a busy machine is most of the
    // cost. Nothing left once the pipeline stops: the writer ends.
    const std::deque<std::string> batch =
        p->queue.wait([](const Pipeline::Queue& q) { return (!q.lines.empty() && !q.paused) || q.stopping; },
                      [](Pipeline::Queue& q) { return std::exchange(q.lines, {}); });
    if (batch.empty()) break;
    for (const std::string& line : batch) write_line(p, line);
    p->queue.with([n = batch.size()](Pipeline::Queue& q) { q.done += n; });
  }
}

void shutdown(Pipeline* p) {
  p->queue.with([](Pipeline::Queue& q) {
    q.stopping = true;
    q.paused = false;
  });
  if (p->writer.joinable()) p->writer.join();
  if (p->fd >= 0) {
    ::close(p->fd);
    p->fd = -1;
  }
}

// A text field longer than this is written cut at a character boundary, followed by a note of how
// many bytes it held: fields carry outside text (feed values, file names, model replies, page
// messages), and one event must not be able to write as much as its source holds. A panic's
// backtrace of 64 frames fits.
constexpr std::size_t kMaxFieldText = 8192;

// The text of a field as written: whole, or its first kMaxFieldText bytes that end on a character
// boundary and a note of its length.
void append_field_text(std::string& out, std::string_view text) {
  if (text.size() <= kMaxFieldText) {
    append_json_string(out, text);
    return;
  }
  size_t keep = kMaxFieldText;
  // Back to the start of a character: continuation bytes are 10xxxxxx.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  append_json_string(out, fmt::format("{}… [{} bytes in all]", text.substr(0, keep), text.size()));
}

void append_value(std::string& out, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, std::string_view> || std::is_same_v<T, std::string>) {
          append_field_text(out, x);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          if (std::isfinite(x)) {
            out += fmt::format("{}", x);
          } else {
            out += "null";
          }
        } else {
          out += fmt::format("{}", x);
        }
      },
      v.storage());
}

const char* level_name(Level l) {
  switch (l) {
    case Level::trace:
      return "TRACE";
    case Level::debug:
      return "DEBUG";
    case Level::info:
      return "INFO";
    case Level::warn:
      return "WARN";
    case Level::error:
      return "ERROR";
  }
  return "INFO";
}

std::string timestamp(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t - secs).count();
  std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

}  // namespace

std::string file_name_for(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("kivo.log.{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

bool enabled(Level level, std::string_view target) {
  Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  return p && p->filter.allows(level, target);
}

void event(Level level, std::string_view target, std::string_view message, Fields fields) {
  Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  if (!p || !p->filter.allows(level, target)) return;
  p->formatted.fetch_add(1, std::memory_order_relaxed);
  std::string line;
  line.reserve(160 + message.size());
  line += "{\"timestamp\":\"";
  line += timestamp(p->clock->wall_now());
  line += "\",\"level\":\"";
  line += level_name(level);
  line += "\",\"message\":";
  append_json_string(line, message);
  for (const auto& f : fields) {
    line.push_back(',');
    append_json_string(line, f.name);
    line.push_back(':');
    append_value(line, f.value);
  }
  line += ",\"target\":";
  append_json_string(line, target);
  line += "}\n";

  const bool queued = p->queue.with([&](Pipeline::Queue& q) {
    if (q.lines.size() >= p->capacity || q.stopping) return false;
    q.lines.push_back(std::move(line));
    ++q.enqueued;
    return true;
  });
  if (!queued) p->dropped.fetch_add(1, std::memory_order_relaxed);
}

LogWriterGuard init_logging(const std::filesystem::path& logs_dir, Options options) {
  auto p = std::make_unique<Pipeline>();
  p->filter = options.filter ? *options.filter : Filter::from_env();
  p->clock = options.clock ? options.clock : &system_clock();
  p->dir = logs_dir;
  p->capacity = options.queue_capacity;
  auto now = p->clock->wall_now();
  p->fd = open_day_file(logs_dir, now);
  if (p->fd < 0) {
    std::error_code ec;
    std::filesystem::create_directories(logs_dir, ec);
    p->fd = open_day_file(logs_dir, now);
    if (p->fd < 0) {
      throw std::runtime_error("initializing rolling file appender failed: cannot open " +
                               (logs_dir / file_name_for(now)).string() + ": " +
                               (ec ? ec.message() : std::string(std::strerror(errno))));
    }
  }
  p->next_midnight = next_utc_midnight(now);
  p->writer = std::thread(writer_loop, p.get());

  // The shutdown joins the old writer under the lock, as it always has: a writer never takes it.
  pipelines().with([&](auto& all) {
    if (Pipeline* old = g_pipeline.exchange(p.get())) shutdown(old);
    all.push_back(std::move(p));
  });
  LogWriterGuard guard;
  guard.active_ = true;
  return guard;
}

void flush() {
  Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  if (!p) return;
  const std::uint64_t target = p->queue.with([](const Pipeline::Queue& q) { return q.enqueued; });
  const auto reached = [&](const Pipeline::Queue& q) { return q.done >= target || (q.stopping && q.lines.empty()); };
  // The bound is the writer's progress, not the clock alone: a flush waits for a writer that is slow
  // (a busy machine) as long as it keeps writing, and returns after 5 s in which it wrote nothing (a
  // file system that stopped answering); the writer then keeps draining on its own.
  const auto progress = [p] { return p->written.load() + p->dropped.load(); };
  for (std::uint64_t before = progress();;) {
    if (p->queue.wait_until(system_clock(), system_clock().now() + std::chrono::seconds(5), reached)) return;
    const std::uint64_t now = progress();
    if (now == before) return;
    before = now;
  }
}

LogWriterGuard& LogWriterGuard::operator=(LogWriterGuard&& o) noexcept {
  active_ = std::exchange(o.active_, false);
  return *this;
}

LogWriterGuard::~LogWriterGuard() {
  if (!active_) return;
  pipelines().with([](auto&) {
    if (Pipeline* p = g_pipeline.load()) shutdown(p);
  });
}

void LogWriterGuard::flush() { log::flush(); }

Stats stats() {
  Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  if (!p) return {};
  return {p->written.load(), p->dropped.load(), p->formatted.load()};
}

void pause_writer_for_tests(bool paused) {
  Pipeline* p = g_pipeline.load(std::memory_order_acquire);
  if (!p) return;
  p->queue.with([&](Pipeline::Queue& q) { q.paused = paused; });
}

void log_panic(std::string_view payload, std::string_view location, std::string_view thread,
               std::string_view backtrace) {
  constexpr std::string_view target = "kivo_desktop_lib::logging";
  if (!enabled(Level::error, target)) return;
  event(Level::error, target, "a thread panicked",
        {{"panic.payload", payload},
         {"panic.location", location},
         {"panic.thread", thread},
         {"panic.backtrace", backtrace}});
}

std::string capture_backtrace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  std::string out;
  if (char** syms = ::backtrace_symbols(frames, n)) {
    for (int i = 0; i < n; ++i) {
      out += fmt::format("{:>3}: {}\n", i, syms[i]);
    }
    std::free(syms);
  }
  return out;
}

}  // namespace kivo::log
