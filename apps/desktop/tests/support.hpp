#pragma once
// Test support: a temporary data folder, the log lines written since a mark, a real store, and an
// application built on the headless shell with the setup hook.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kivo/core/log.hpp"
#include "kivo/shell/headless.hpp"
#include "kivo/store/database.hpp"
#include "kivo/store/paths.hpp"

#include "desktop.hpp"
#include "subsystems.hpp"

namespace kivo::desktop::testing {

namespace fs = std::filesystem;

inline fs::path fresh_dir(const std::string& name) {
  fs::path p = fs::temp_directory_path() / ("kivo-desktop-test-" + std::to_string(::getpid())) / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// One log pipeline for the whole test program, at debug level; `Logs` reads what came after a mark.
class Logs {
 public:
  Logs() {
    static bool started = [] {
      static log::LogWriterGuard guard = [] {
        log::Options o;
        o.filter = log::Filter::parse("debug");
        return log::init_logging(fresh_dir("logs"), o);
      }();
      return true;
    }();
    (void)started;
    log::flush();
    offset_ = total_size();
  }
  // The JSON lines written since the mark.
  std::vector<nlohmann::ordered_json> lines() const {
    log::flush();
    std::vector<nlohmann::ordered_json> out;
    std::string all = read_all();
    if (all.size() < offset_) return out;
    std::string tail = all.substr(offset_);
    std::size_t pos = 0;
    while (pos < tail.size()) {
      auto nl = tail.find('\n', pos);
      if (nl == std::string::npos) break;
      out.push_back(nlohmann::ordered_json::parse(tail.substr(pos, nl - pos)));
      pos = nl + 1;
    }
    return out;
  }
  std::vector<nlohmann::ordered_json> with(std::string_view message) const {
    std::vector<nlohmann::ordered_json> out;
    for (auto& l : lines())
      if (l.value("message", "") == message) out.push_back(l);
    return out;
  }
  bool has(std::string_view message) const { return !with(message).empty(); }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto& l : lines()) out.push_back(l.value("message", ""));
    return out;
  }

 private:
  static std::string read_all() {
    std::string s;
    for (auto& e : fs::directory_iterator(fs::temp_directory_path() /
                                          ("kivo-desktop-test-" + std::to_string(::getpid())) / "logs")) {
      std::ifstream f(e.path(), std::ios::binary);
      s.assign(std::istreambuf_iterator<char>(f), {});
    }
    return s;
  }
  static std::size_t total_size() { return read_all().size(); }
  std::size_t offset_ = 0;
};

// A keyboard hook that is installed and reports nothing.
struct InstalledHook final : HotkeySource {
  CoreResult<void> start() override { return {}; }
  HotkeyEvents events() override { return {}; }
  CoreResult<void> rebind(std::uint8_t) override { return {}; }
  CoreResult<void> probe(std::uint8_t) override { return {}; }
  platform::HotkeyHealth health() override { return {}; }
};

inline store::StoreHandle open_store(const fs::path& dir) {
  auto c = store::open_database(store::database_path(dir));
  if (!c) throw std::runtime_error(c.error().display());
  return store::StoreHandle(std::move(*c));
}

// An application over the headless shell with a real store and the setup hook of start-up.
struct Harness {
  fs::path dir;
  std::shared_ptr<AppState> state;
  std::unique_ptr<shell::App> app;
  shell::AppHandle handle;
  // The events emitted so far; shared with the listener, which background threads may call after
  // the harness has gone.
  struct Emitted {
    std::mutex mu;
    std::vector<std::string> names;
  };
  std::shared_ptr<Emitted> emitted = std::make_shared<Emitted>();

  explicit Harness(const std::string& name, Settings settings = default_settings(),
                   shell::Context ctx = generate_context()) {
    BADGE_WINDOW.reset_for_tests();
    reset_platform_link();
    dir = fresh_dir(name);
    store::create_data_folders(dir);
    state = make_app_state(dir, open_store(dir), std::move(settings));
    shell::Builder b(std::move(ctx));
    b.manage<AppState>(state);
    b.call_handler(command_call_handler()).on_window_event(on_window_event);
    b.native_windows([](const shell::WindowConfig& c) { return platform_link().native_window(c); });
    b.setup([this](shell::App& a) {
      auto r = setup_app(a, std::move(*pending));
      setup_result = r;
      return r;
    });
    app = std::move(*b.build());
    handle = app->handle();
    handle.listen("*", [emitted = emitted](std::string_view e, const nlohmann::ordered_json&) {
      std::lock_guard lk(emitted->mu);
      emitted->names.emplace_back(e);
    });
  }
  shell::Headless hl() const { return handle.headless(); }
  SetupCaptures captures(bool open_hub = false) const {
    SetupCaptures c;
    c.speech = state->speech;
    c.hold_policy = state->hold_policy;
    c.settings = state->settings;
    c.pipeline = state->pipeline;
    c.store = state->store;
    c.open_hub_at_start = open_hub;
    return c;
  }
  // Starts the loop: the shell calls the setup hook, then reports ready.
  void start(SetupCaptures caps) {
    *pending = std::move(caps);
    app->start(on_run_event);
  }
  std::shared_ptr<SetupCaptures> pending = std::make_shared<SetupCaptures>();
  std::expected<void, std::string> setup_result;
};

}  // namespace kivo::desktop::testing
