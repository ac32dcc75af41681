#pragma once
// Test support: a real store, and an application built on the headless shell with the setup hook.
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
#include "kivo/testing/fresh_dir.hpp"
#include "kivo/testing/log_capture.hpp"

#include "command_interface.hpp"
#include "desktop.hpp"
#include "subsystems.hpp"

namespace kivo::desktop::testing {

namespace fs = std::filesystem;

using kivo::testing::fresh_dir;
using kivo::testing::LogCapture;

// A keyboard hook that is installed and reports nothing.
struct InstalledHook final : HotkeySource {
  CoreResult<void> start() override { return {}; }
  HotkeyEvents events() override { return {}; }
  CoreResult<void> rebind(PushToTalkKey) override { return {}; }
  CoreResult<void> probe(platform::HotkeyEdge) override { return {}; }
  platform::HotkeyHealth health() override { return {}; }
};

inline store::StoreHandle open_store(const fs::path& dir) {
  auto c = store::open_database(store::database_path(dir));
  if (!c) throw std::runtime_error(c.error().message());
  return store::StoreHandle(std::move(*c));
}

// Every thread of the state ends with the test that started it.
inline void end_app_threads(AppState& state) {
  const Clock& clock = system_clock();
  EXPECT_TRUE(stop_app_threads(state, clock, clock.now() + std::chrono::seconds(30)))
      << "a thread of the application did not end with its test";
}

// Why an event sent is not one the program declares (events.cpp), with a payload of its type.
inline std::optional<std::string> undeclared_event(std::string_view name, const nlohmann::ordered_json& payload) {
  const auto* event = command_dispatcher().registry().find_event(name);
  if (!event) return "the event " + std::string(name) + " is not declared";
  auto value = ipc::parse_json(payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  if (!value) return "the payload of " + std::string(name) + " is not JSON: " + value.error();
  auto fault = event->payload_fault(*value);
  if (!fault) return std::nullopt;
  return "the payload of " + std::string(name) + " is not " + event->payload + ": " + *fault;
}

// An application over the headless shell with a real store and the setup hook of start-up.
struct Harness {
  fs::path dir;
  std::shared_ptr<AppState> state;
  std::unique_ptr<shell::App> app;
  shell::AppHandle handle;
  // The events emitted so far, and each one that the program does not declare or whose payload is
  // not of its declared type; shared with the listener, which background threads may call after the
  // harness has gone.
  struct Emitted {
    std::mutex mu;
    std::vector<std::string> names;
    std::vector<std::string> faults;
  };
  std::shared_ptr<Emitted> emitted = std::make_shared<Emitted>();

  explicit Harness(const std::string& name, Settings settings = default_settings(),
                   shell::Context ctx = generate_context()) {
    BADGE_WINDOW.reset_for_tests();
    reset_platform_link();
    dir = fresh_dir(name);
    const auto folders = store::create_data_folders(dir);
    EXPECT_TRUE(folders) << folders.error().message();
    state = make_app_state(dir, open_store(dir), std::move(settings));
    shell::Builder b(std::move(ctx));
    b.manage<AppState>(state);
    b.call_handler(command_call_handler()).on_window_event(on_window_event);
    b.native_windows([](const shell::WindowConfig& c) { return platform_link().native_window(c); });
    b.setup([this](shell::App& a) {
      auto r = setup_app(a, std::move(*pending));
      setup_result = r;
      return as_text(std::move(r));
    });
    app = std::move(*b.build());
    handle = app->handle();
    handle.listen("*", [emitted = emitted](std::string_view e, const nlohmann::ordered_json& payload) {
      auto fault = undeclared_event(e, payload);
      std::lock_guard lk(emitted->mu);
      emitted->names.emplace_back(e);
      if (fault) emitted->faults.push_back(std::move(*fault));
    });
  }
  ~Harness() {
    end_app_threads(*state);
    std::lock_guard lk(emitted->mu);
    EXPECT_TRUE(emitted->faults.empty()) << emitted->faults.front();
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;
  shell::Headless hl() const { return handle.headless(); }
  SetupCaptures captures(bool open_hub = false) const {
    SetupCaptures c = captures_from(*state);
    c.open_hub_at_start = open_hub;
    return c;
  }
  // Starts the loop: the shell calls the setup hook, then reports ready.
  void start(SetupCaptures caps) {
    *pending = std::move(caps);
    app->start(on_run_event);
  }
  std::shared_ptr<SetupCaptures> pending = std::make_shared<SetupCaptures>();
  AppResult<void> setup_result;
};

}  // namespace kivo::desktop::testing
