#pragma once
// Structured logging: events with a level, a target, a message and named fields, written as JSON
// lines to `kivo.log.YYYY-MM-DD` (UTC) through a non-blocking bounded writer.
//
//   log::info("model loaded", {{"model", id}, {"ms", elapsed}});
//   log::info("graph options changed", log_fields(options));   // a record's fields, by its field list
//
// The target is the library's log target (set per library by the build); a filtered-out event costs
// one level-and-target test and no formatting. Never log dictated or meeting text.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "kivo/core/clock.hpp"

#ifndef KIVO_LOG_TARGET
#define KIVO_LOG_TARGET "kivo"
#endif

namespace kivo::log {

enum class Level : std::uint8_t { trace = 0, debug = 1, info = 2, warn = 3, error = 4 };

// One field value: text, integer, floating point (non-finite written as null), boolean, or null.
class Value {
 public:
  using Storage =
      std::variant<std::monostate, std::string_view, std::string, std::int64_t, std::uint64_t, double, bool>;
  Value() = default;
  Value(std::nullptr_t) {}
  Value(const char* s) : v_(std::string_view(s)) {}
  Value(std::string_view s) : v_(s) {}
  Value(const std::string& s) : v_(std::string_view(s)) {}
  Value(std::string&& s) : v_(std::move(s)) {}
  Value(bool b) : v_(b) {}
  Value(double d) : v_(d) {}
  Value(float d) : v_(static_cast<double>(d)) {}
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_signed_v<I>) Value(I i)
      : v_(static_cast<std::int64_t>(i)) {}
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_unsigned_v<I>) Value(I i)
      : v_(static_cast<std::uint64_t>(i)) {}
  template <class T>
  Value(const std::optional<T>& o) {
    if (o) *this = Value(*o);
  }
  Value(const std::filesystem::path& p) : v_(p.string()) {}
  const Storage& storage() const { return v_; }

 private:
  Storage v_;
};

struct Field {
  std::string_view name;
  Value value;
};

// The fields of one event, in order: a braced list at the call, or a list made beforehand (a record's
// fields, `log_fields` in kivo/core/fields.hpp). A view: what it shows must outlive the call.
class Fields {
 public:
  Fields() = default;
  Fields(std::initializer_list<Field> list) : list_(list) {}
  Fields(const std::vector<Field>& list) : made_(&list) {}
  const Field* begin() const { return made_ ? made_->data() : list_.begin(); }
  const Field* end() const { return made_ ? made_->data() + made_->size() : list_.end(); }

 private:
  std::initializer_list<Field> list_;
  const std::vector<Field>* made_ = nullptr;
};

// True when an event of this level and target would be written.
bool enabled(Level level, std::string_view target);

// Emits one event (any thread, never blocks).
void event(Level level, std::string_view target, std::string_view message, Fields fields = {});

inline void trace(std::string_view m, Fields f = {}, std::string_view target = KIVO_LOG_TARGET) {
  if (enabled(Level::trace, target)) event(Level::trace, target, m, f);
}
inline void debug(std::string_view m, Fields f = {}, std::string_view target = KIVO_LOG_TARGET) {
  if (enabled(Level::debug, target)) event(Level::debug, target, m, f);
}
inline void info(std::string_view m, Fields f = {}, std::string_view target = KIVO_LOG_TARGET) {
  if (enabled(Level::info, target)) event(Level::info, target, m, f);
}
inline void warn(std::string_view m, Fields f = {}, std::string_view target = KIVO_LOG_TARGET) {
  if (enabled(Level::warn, target)) event(Level::warn, target, m, f);
}
inline void error(std::string_view m, Fields f = {}, std::string_view target = KIVO_LOG_TARGET) {
  if (enabled(Level::error, target)) event(Level::error, target, m, f);
}

// The default directive text used when KIVO_LOG gives nothing usable.
inline constexpr std::string_view kDefaultDirectives =
    "warn,kivo_desktop_lib=info,kivo_desktop=info,kivo_core=info,kivo_audio=info,kivo_stt=info,"
    "kivo_text=info,kivo_store=info,kivo_platform_win=info";

// A parsed directive list; nullopt when any directive fails to parse.
class Filter {
 public:
  static std::optional<Filter> parse(std::string_view directives);
  // Reads KIVO_LOG (unset, invalid UTF-8 or unparsable: the default text).
  static Filter from_env();
  bool allows(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: a bare level
    int level;           // 0..4, 5 = off
  };
  std::vector<Directive> directives_;
};

struct Options {
  std::size_t queue_capacity = 128000;
  const Clock* clock = nullptr;  // wall clock for file dates and time stamps; null: the system's
  std::optional<Filter> filter;  // null: from KIVO_LOG
};

struct Stats {
  std::uint64_t written = 0;    // lines the writer appended
  std::uint64_t dropped = 0;    // lines refused by a full queue, or that the file would not take whole
  std::uint64_t formatted = 0;  // events that passed the filter and were formatted
};

// Owns the writer thread: releasing it writes every queued line and ends the thread (bounded wait).
class LogWriterGuard {
 public:
  LogWriterGuard() = default;
  LogWriterGuard(LogWriterGuard&&) noexcept = default;
  LogWriterGuard& operator=(LogWriterGuard&&) noexcept;
  ~LogWriterGuard();
  void flush();  // waits until every line queued so far is written

 private:
  friend LogWriterGuard init_logging(const std::filesystem::path&, Options);
  bool active_ = false;
};

// Sets up the process-wide pipeline writing into `logs_dir`. Throws std::runtime_error
// "initializing rolling file appender failed: <cause>" when the file cannot be opened.
LogWriterGuard init_logging(const std::filesystem::path& logs_dir, Options options = {});

// Flushes every queued line (used on orderly quit, and before a fatal exit).
void flush();

Stats stats();

// Test hook: pauses or resumes the writer thread (lines queue up while it is paused).
void pause_writer_for_tests(bool paused);

// The log file name of a UTC day: kivo.log.2026-12-14.
std::string file_name_for(std::chrono::system_clock::time_point t);

// Logs the panic event ("a thread panicked") with the given payload, location, thread, backtrace.
void log_panic(std::string_view payload, std::string_view location, std::string_view thread,
               std::string_view backtrace);

// The calling thread's backtrace, one frame a line.
std::string capture_backtrace();

}  // namespace kivo::log
