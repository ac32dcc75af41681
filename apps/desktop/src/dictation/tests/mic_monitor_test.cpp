// The microphone monitor: its readings, its replacement by a newer monitor and its time limit.
#include "dictation/mic_monitor.hpp"

#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kivo/audio/sim.hpp"
#include "kivo/core/thread.hpp"
#include "kivo/testing/eventually.hpp"

using namespace kivo;
using namespace kivo::dictation;
using namespace std::chrono_literals;

namespace {

using kivo::testing::eventually;

}  // namespace

namespace {

struct Monitor : ::testing::Test {
  ManualClock clock;
  std::shared_ptr<audio::sim::SimDeviceLayer> devices = std::make_shared<audio::sim::SimDeviceLayer>(clock);
  std::shared_ptr<audio::sim::SimEndpoint> mic;
  std::unique_ptr<shell::App> app;
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  MicMonitorSlot slot;

  void SetUp() override {
    audio::sim::MicrophoneSpec spec;
    spec.id = "{mic-1}";
    spec.default_config = audio::InputConfig{1, 16000, audio::SampleFormat::F32};
    spec.signal = audio::sim::silence();
    spec.pacing = audio::sim::Pacing::manual;
    mic = devices->add_microphone(spec);
    devices->set_default(audio::DataFlow::capture, std::string("{mic-1}"));
    app = std::move(*shell::Builder(shell::Context{}).build());
    app->handle().listen("*", [this](std::string_view e, const nlohmann::ordered_json& p) {
      std::lock_guard lk(mu);
      events.emplace_back(std::string(e), p);
    });
  }
  void TearDown() override {
    signal_mic_monitor_stop(slot, std::nullopt);
    // No monitor thread may call the listener once the fixture is gone.
    EXPECT_TRUE(wait_mic_monitors_ended(slot, 5000ms));
  }
  // The monitor thread waits for audio on the test clock.
  bool monitor_waiting() {
    return eventually([&] { return clock.has_waiter("kivo-mic-monitor"); });
  }
  std::vector<nlohmann::ordered_json> readings() {
    std::lock_guard lk(mu);
    std::vector<nlohmann::ordered_json> out;
    for (auto& [e, p] : events)
      if (e == "kivo://mic-monitor") out.push_back(p);
    return out;
  }
  std::optional<std::uint64_t> start() {
    auto id = spawn_mic_monitor(slot, app->handle(), std::nullopt, audio::AudioContext{devices, &clock}, &clock);
    EXPECT_TRUE(id) << (id ? "" : id.error().message());
    return id ? std::optional(*id) : std::nullopt;
  }
};

}  // namespace

TEST_F(Monitor, ReadingsAreRateLimitedAndDigitalSilenceReadsAsBlocked) {
  ASSERT_EQ(start(), 1u);
  mic->pump(2);  // one block of 20 ms; the first chunk is sent at once
  ASSERT_TRUE(eventually([&] { return readings().size() == 1; }));
  EXPECT_EQ(readings()[0].dump(), R"({"rms":0.0,"peak":0.0,"clipped":false,"blocked":false})");
  for (int i = 0; i < 6; ++i) mic->pump(1);  // within 33 ms of the last event: folded into the next one
  clock.advance(1100ms);
  mic->pump(2);  // still exact zeros, now for more than a second
  // The blocks reach the monitor in order: once the blocked reading is there, every block before it
  // has been read.
  ASSERT_TRUE(eventually([&] {
    auto r = readings();
    return !r.empty() && r.back()["blocked"] == true;
  }));
  EXPECT_EQ(readings().size(), 2u) << "blocks within 33 ms of a reading were sent on their own";
  // A silent block of the last pump may still be on its way and is then read at the later time too;
  // so step on 40 ms at a time, each step's own block sending a reading, until the loud one is there.
  mic->set_signal(audio::sim::samples({0.0f, 1.0f, 0.0f, 0.0f}, 1, true));
  std::optional<nlohmann::ordered_json> loud;
  for (int step = 0; step < 4 && !loud; ++step) {
    const auto before = readings().size();
    clock.advance(40ms);
    mic->pump(2);
    ASSERT_TRUE(eventually([&] { return readings().size() > before; }));
    if (auto r = readings().back(); r["peak"] == 1.0) loud = r;
  }
  ASSERT_TRUE(loud) << "no reading of the loud block";
  EXPECT_EQ((*loud)["clipped"], true);
  EXPECT_EQ((*loud)["blocked"], false) << "a non-zero sample resets the silence";
}

TEST_F(Monitor, ANewMonitorReplacesTheOldOneAndStopsCheckTheId) {
  ASSERT_EQ(start(), 1u);
  // Each monitor is blocked waiting for audio when its capture closes: a stop or a replacement, not a
  // microphone that stopped sending.
  ASSERT_TRUE(monitor_waiting());
  ASSERT_EQ(start(), 2u);
  ASSERT_TRUE(monitor_waiting());
  signal_mic_monitor_stop(slot, 1);  // an older id: nothing happens
  EXPECT_TRUE(slot.current.copy().stop.has_value());
  signal_mic_monitor_stop(slot, std::nullopt);
  EXPECT_FALSE(slot.current.copy().stop.has_value());
  ASSERT_TRUE(wait_mic_monitors_ended(slot, 5000ms));
  std::lock_guard lk(mu);
  for (auto& [e, p] : events) EXPECT_NE(e, "kivo://mic-monitor-stopped") << "stops send no event";
}

TEST_F(Monitor, TheTimeLimitEndsTheMonitorAndTellsTheFrontEnd) {
  ASSERT_TRUE(start());
  // Past the limit only once the monitor waits for audio: one that had just looked at the time would
  // otherwise wait its 100 ms from after the jump, on a clock that moves no more.
  ASSERT_TRUE(monitor_waiting());
  clock.advance(121s);
  auto stopped = [&](nlohmann::ordered_json want) {
    return eventually([&] {
      std::lock_guard lk(mu);
      for (auto& [e, p] : events)
        if (e == "kivo://mic-monitor-stopped" && p["message"] == want) return true;
      return false;
    });
  };
  EXPECT_TRUE(stopped(nullptr)) << [&] {
    std::lock_guard lk(mu);
    std::string all;
    for (auto& [e, p] : events) all += e + " " + p.dump() + "\n";
    return all;
  }();
}
