#pragma once
// Named program threads. Every thread of the program starts through spawn(): the full `kivo-...`
// name is kept for logs (the OS name is cut to 15 bytes), and anything that escapes the body is
// logged as "a thread panicked" with the thread's name and a backtrace; the process goes on.
#include <exception>
#include <expected>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "kivo/core/error.hpp"

namespace kivo {

// The full name of the calling thread: its spawn() name, "main" on the main thread, else "unnamed".
std::string current_thread_name();

// Marks the calling thread as the process's main thread (done once by start-up).
void mark_main_thread();

// Starts a named thread. Fails with os-refused when the system cannot start it.
CoreResult<std::jthread> spawn(std::string name, std::function<void()> body);
CoreResult<std::jthread> spawn(std::string name, std::function<void(std::stop_token)> body);

// An unexpected failure carrying where it was raised; thrown by panic().
class PanicError : public std::runtime_error {
 public:
  PanicError(const std::string& what, std::source_location loc) : std::runtime_error(what), location_(loc) {}
  const std::source_location& location() const { return location_; }

 private:
  std::source_location location_;
};

[[noreturn]] void panic(const std::string& message, std::source_location loc = std::source_location::current());

// Logs the panic event for an exception escaping a thread body (see log.hpp for the event).
void report_panic(std::exception_ptr ex);

// Runs the main thread's body: a panic escaping it is logged, the log is flushed and the process
// ends with code 101. Returns the body's exit code otherwise.
int run_main_guarded(const std::function<int()>& body);

}  // namespace kivo
