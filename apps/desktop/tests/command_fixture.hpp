#pragma once
// A fixture for the command families: the application over the headless shell with a real store in
// a temporary data folder, every call made through the real dispatcher, and the lock-order check on.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kivo/core/lock_order.hpp"
#include "kivo/platform/foreground.hpp"
#include "kivo/store/history.hpp"
#include "kivo/testing/eventually.hpp"

#include "support.hpp"

namespace kivo::desktop::testing {

using json = nlohmann::ordered_json;

// Every drive has `bytes` free while the value lives. Moving the models folder checks the drive has
// room for the speech model, and a machine running the tests may have less left than a model needs.
struct RoomyDrives {
  explicit RoomyDrives(std::uint64_t bytes = std::uint64_t{64} << 30) {
    platform::set_disk_free_probe([bytes](std::string_view) { return std::optional<std::uint64_t>(bytes); });
  }
  ~RoomyDrives() { platform::set_disk_free_probe({}); }
  RoomyDrives(const RoomyDrives&) = delete;
  RoomyDrives& operator=(const RoomyDrives&) = delete;
};

struct CommandTest : ::testing::Test {
  std::unique_ptr<Harness> h;
  LogCapture log;

  void SetUp() override {
    lock_order::set_checking(true);
    h = std::make_unique<Harness>("data", initial_settings());
    log.mark();
  }
  void TearDown() override {
    const fs::path dir = h->dir;
    h.reset();
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }
  virtual Settings initial_settings() { return default_settings(); }

  AppState& state() { return *h->state; }
  const fs::path& dir() const { return h->dir; }
  fs::path config() const { return h->state->config_path; }

  // The label of the window the calls come from (empty: the backend itself).
  std::string window;

  shell::CommandReply call(std::string_view name, const json& args = json::object()) {
    return invoke_handler(h->handle, name, args, window);
  }
  // The answer of a call that must succeed.
  json ok(std::string_view name, const json& args = json::object()) {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
    return r.value;
  }
  // The error text of a call that must fail.
  std::string err(std::string_view name, const json& args = json::object()) {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok) << name << " answered " << r.value.dump();
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }
  Settings settings() { return h->state->settings->copy(); }

  // config.toml cannot be written while it is a folder with something in it.
  void block_config() {
    fs::remove(config());
    fs::create_directories(config() / "held");
  }
  void unblock_config() { fs::remove_all(config()); }
  std::string config_text() const {
    std::ifstream f(config());
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }

  std::int64_t add_dictation(std::string text, std::optional<std::uint64_t> ms = std::nullopt) {
    auto db = h->state->store.lock();
    auto e = store::insert_history_entry(*db, {std::move(text), std::nullopt, ms, std::nullopt});
    EXPECT_TRUE(e) << (e ? "" : e.error().message());
    return e ? e->id : 0;
  }
  void exec(std::string_view sql) {
    auto db = h->state->store.lock();
    auto r = db->execute(sql);
    EXPECT_TRUE(r) << sql;
  }
};

inline void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << text;
}

}  // namespace kivo::desktop::testing
