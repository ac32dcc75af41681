#include "kivo/core/thread.hpp"

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include <pthread.h>

#include "kivo/core/console.hpp"
#include "kivo/core/log.hpp"

namespace kivo {

namespace {

thread_local std::string t_name;
// Static initialisation runs on the process's main thread.
const std::thread::id g_main_id = std::this_thread::get_id();
std::thread::id g_marked_main;

void set_os_name(pthread_t thread, const std::string& name) {
  // Linux keeps at most 15 bytes of a thread's name; the full name stays in t_name for logs.
  std::string os = name.substr(0, 15);
  pthread_setname_np(thread, os.c_str());
}

// The system sees the new thread under its name once spawn returns, even before the thread has run
// (until then it would carry the name of the thread that started it). The thread names itself too, in
// case it starts before this call; the two write the same name. Naming a thread that has already
// ended fails harmlessly.
std::jthread named(std::jthread t, const std::string& name) {
  set_os_name(t.native_handle(), name);
  return t;
}

struct PanicInfo {
  std::string payload;
  std::string location = "unknown";
};

PanicInfo describe(std::exception_ptr ex) {
  PanicInfo info;
  try {
    if (ex) std::rethrow_exception(ex);
    info.payload = "a panic payload of an unknown type";
  } catch (const PanicError& e) {
    info.payload = e.what();
    info.location = std::string(e.location().file_name()) + ":" + std::to_string(e.location().line()) + ":" +
                    std::to_string(e.location().column());
  } catch (const std::exception& e) {
    info.payload = e.what();
  } catch (const std::string& s) {
    info.payload = s;
  } catch (const char* s) {
    info.payload = s;
  } catch (...) {
    info.payload = "a panic payload of an unknown type";
  }
  return info;
}

void thread_entry(const std::string& name, const std::function<void()>& body) {
  t_name = name;
  set_os_name(pthread_self(), name);
  try {
    body();
  } catch (...) {
    report_panic(std::current_exception());
  }
}

}  // namespace

std::string current_thread_name() {
  if (!t_name.empty()) return t_name;
  auto id = std::this_thread::get_id();
  if (id == g_main_id || id == g_marked_main) return "main";
  return "unnamed";
}

void mark_main_thread() { g_marked_main = std::this_thread::get_id(); }

CoreResult<std::jthread> spawn(std::string name, std::function<void()> body) {
  try {
    return named(std::jthread([name, body = std::move(body)] { thread_entry(name, body); }), name);
  } catch (const std::system_error& e) {
    return std::unexpected(CoreError::os_refused(std::string("cannot start a thread: ") + e.what()));
  }
}

CoreResult<std::jthread> spawn(std::string name, std::function<void(std::stop_token)> body) {
  try {
    return named(std::jthread([name, body = std::move(body)](std::stop_token st) {
                   thread_entry(name, [&] { body(st); });
                 }),
                 name);
  } catch (const std::system_error& e) {
    return std::unexpected(CoreError::os_refused(std::string("cannot start a thread: ") + e.what()));
  }
}

void panic(const std::string& message, std::source_location loc) { throw PanicError(message, loc); }

void report_panic(std::exception_ptr ex) {
  PanicInfo info = describe(ex);
  std::string thread = current_thread_name();
  log::log_panic(info.payload, info.location, thread, log::capture_backtrace());
  // The runtime's own report goes to standard error as well (the console's, when it is routed).
  console::write("thread '" + thread + "' panicked at " + info.location + ":\n" + info.payload + "\n");
}

int run_main_guarded(const std::function<int()>& body) {
  try {
    return body();
  } catch (...) {
    report_panic(std::current_exception());
    console::exit_process(101);
  }
}

}  // namespace kivo
