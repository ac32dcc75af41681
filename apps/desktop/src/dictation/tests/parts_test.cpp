// The overlay thread, the microphone monitor and the voice profile's sightings, each on its own.
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kivo/audio/sim.hpp"
#include "kivo/core/thread.hpp"
#include "kivo/platform/sim_desktop.hpp"
#include "kivo/platform/window.hpp"
#include "kivo/store/paths.hpp"

#include "dictation/hud.hpp"
#include "dictation/mic_monitor.hpp"
#include "dictation/records.hpp"

using namespace kivo;
using namespace kivo::dictation;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Waits in real time (bounded) until `pred` holds.
template <class P>
bool eventually(P pred, std::chrono::milliseconds limit = 5000ms) {
  // The limit runs on the real steady clock because the worker threads run in real time even while
  // the test clock stands still. The predicate is tried before the limit is looked at, so it runs
  // at least once, even with a limit of zero.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Runs `run_hud` on a real thread against a simulated desktop and a clock that moves only when a
// test advances it. Tests push messages through `tx` and read the result from the overlay window's
// visibility.
struct Hud : ::testing::Test {
  // Declared first because `sim` is built from it, and so that it outlives the members below,
  // which are destroyed in reverse order.
  ManualClock clock;
  std::shared_ptr<platform::SimDesktop> sim = std::make_shared<platform::SimDesktop>(clock);
  platform::WindowHandle app = 0, overlay = 0;
  SharedSettings settings = std::make_shared<Guarded<Settings>>(default_settings());
  std::optional<chan::Sender<HudMessage>> tx;
  std::optional<std::jthread> thread;

  void SetUp() override {
    platform::Rect work{0, 0, 1920, 1040};
    sim->add_monitor({work, work, 96});
    platform::SimWindow a;
    a.rect = platform::Rect{10, 10, 200, 100};
    app = sim->add_window(a);
    sim->set_foreground(app);
    platform::SimWindow o;
    o.rect = platform::Rect{0, 0, 420, 96};
    o.ex_style = platform::kWsExNoactivate | platform::kWsExTransparent;
    overlay = sim->add_window(o);
    // Starts hidden, so an overlay seen later can only have been shown by the thread.
    sim->hide_window(overlay);
    auto [s, r] = chan::bounded<HudMessage>(kHudQueueCapacity);
    // `s` and `r` go away when SetUp returns, which leaves `tx` as the only sender here; that is
    // why resetting it closes the queue.
    tx = s;
    HudContext ctx{std::move(r), 150ms, settings, sim, overlay, &clock};
    // The shared pointer keeps the lambda copyable and lets a const capture be moved from. The
    // context is emptied by that move, so the lambda can do its work only once.
    auto shared = std::make_shared<HudContext>(std::move(ctx));
    thread = std::move(*spawn("kivo-hud", [shared] { run_hud(std::move(*shared)); }));
  }
  void TearDown() override {
    // Must come before the join: the closed queue is what lets the thread finish. Both steps also
    // hold when a test has already reset `tx` and `thread`.
    tx.reset();
    if (thread) thread->join();
  }
  // A failed assertion here leaves only this helper; the calling test is marked as failed but runs
  // on.
  void send(DictationState s) { ASSERT_TRUE(tx->try_send(static_cast<HudMessage>(s))); }
  // Waits until the thread has taken everything sent and waits for more, then moves time on and waits
  // until every timer that came due has been acted on.
  void after(Clock::duration d) {
    // Without this first wait the clock could move before the thread has read the message, and a
    // 150 ms delay would then be counted from the later time.
    ASSERT_TRUE(eventually([&] { return settled(); }));
    clock.advance(d);
    ASSERT_TRUE(eventually([&] { return settled(); }));
  }
  // Read in this order: a waiter that has just woken holds the queue's lock until it stops waiting.
  bool settled() { return !clock.has_due_waiter() && tx->waiting_receivers() == 1; }
  bool visible() { return sim->visible(overlay); }
};

}  // namespace

TEST_F(Hud, ATapNeverShowsTheOverlayAndAHoldShowsItAfterTheDelay) {
  send(DictationState::arming);
  after(100ms);
  send(DictationState::idle);
  // The release came at 100 ms. This moves on to 300 ms, well past the 150 ms at which a hold
  // would have shown the overlay.
  after(200ms);
  EXPECT_FALSE(visible());

  send(DictationState::arming);
  after(100ms);
  EXPECT_FALSE(visible());
  // The hold is now 100 + 60 = 160 ms old, just over the 150 ms delay.
  after(60ms);
  ASSERT_TRUE(eventually([&] { return visible(); }));
  EXPECT_EQ(sim->foreground_window(), app) << "showing the overlay must not take the focus";
  send(DictationState::listening);
  send(DictationState::idle);
  ASSERT_TRUE(eventually([&] { return !visible(); }));
}

TEST_F(Hud, AProblemShowsTheOverlayForSixSecondsEvenWhenItIsSwitchedOff) {
  settings->value.hud_enabled = false;
  send(DictationState::arming);
  after(500ms);
  EXPECT_FALSE(visible()) << "switched off for dictation";
  ASSERT_TRUE(tx->try_send(kHudProblem));
  ASSERT_TRUE(eventually([&] { return visible(); }));
  send(DictationState::idle);  // ignored while the notice is up
  after(5s);
  EXPECT_TRUE(visible());
  // The notice has now stood for 5 s + 1.1 s = 6.1 s of test time, just past its six seconds.
  after(1100ms);
  ASSERT_TRUE(eventually([&] { return !visible(); }));
}

TEST_F(Hud, ClosingTheQueueHidesAVisibleOverlay) {
  send(DictationState::listening);
  after(200ms);
  ASSERT_TRUE(eventually([&] { return visible(); }));
  tx.reset();
  thread->join();
  // Emptied so that TearDown does not join a second time, which would throw on a thread that is no
  // longer joinable.
  thread.reset();
  EXPECT_FALSE(visible());
}

namespace {

struct Monitor : ::testing::Test {
  ManualClock clock;
  std::shared_ptr<audio::sim::SimDeviceLayer> devices = std::make_shared<audio::sim::SimDeviceLayer>(clock);
  std::shared_ptr<audio::sim::SimEndpoint> mic;
  std::unique_ptr<shell::App> app;
  // Guards `events`, which the listener fills while the test thread reads it.
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  MicMonitorSlot slot;

  void SetUp() override {
    audio::sim::MicrophoneSpec spec;
    spec.id = "{mic-1}";
    spec.default_config = audio::InputConfig{1, 16000, audio::SampleFormat::F32};
    spec.signal = audio::sim::silence();
    // Audio arrives only when a test calls `pump`, so each test decides exactly how many blocks
    // the monitor gets.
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
    // Returns a copy, so callers can inspect the readings without holding the lock and blocking
    // the listener.
    std::lock_guard lk(mu);
    std::vector<nlohmann::ordered_json> out;
    for (auto& [e, p] : events)
      if (e == "kivo://mic-monitor") out.push_back(p);
    return out;
  }
  std::optional<std::uint64_t> start() {
    auto id = spawn_mic_monitor(slot, app->handle(), std::nullopt, audio::AudioContext{devices, &clock}, &clock);
    EXPECT_TRUE(id) << (id ? "" : id.error());
    // An empty optional equals no number, so a failed start also fails a comparison such as
    // `start() == 1u`.
    return id ? std::optional(*id) : std::nullopt;
  }
};

}  // namespace

TEST_F(Monitor, ReadingsAreRateLimitedAndDigitalSilenceReadsAsBlocked) {
  ASSERT_EQ(start(), 1u);
  mic->pump(2);  // one block of 20 ms; the first chunk is sent at once
  ASSERT_TRUE(eventually([&] { return readings().size() == 1; }));
  EXPECT_EQ(readings()[0].dump(), R"({"rms":0.0,"peak":0.0,"clipped":false,"blocked":false})");
  for (int i = 0; i < 6; ++i) mic->pump(1);  // within 33 ms of the last event: folded
  // The absence of an event cannot be polled for, so the thread gets some real time while the test
  // clock stays put.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(readings().size(), 1u);
  clock.advance(1100ms);
  mic->pump(2);  // still exact zeros, now for more than a second
  ASSERT_TRUE(eventually([&] { return readings().size() == 2; }));
  EXPECT_EQ(readings()[1]["blocked"], true);
  // More than the 33 ms spacing, so the next block gets a reading of its own.
  clock.advance(40ms);
  mic->set_signal(audio::sim::samples({0.0f, 1.0f, 0.0f, 0.0f}, 1, true));
  mic->pump(2);
  ASSERT_TRUE(eventually([&] { return readings().size() == 3; }));
  auto r = readings()[2];
  EXPECT_EQ(r["clipped"], true);
  EXPECT_EQ(r["peak"], 1.0);
  EXPECT_EQ(r["blocked"], false) << "a non-zero sample resets the silence";
}

TEST_F(Monitor, ANewMonitorReplacesTheOldOneAndStopsCheckTheId) {
  ASSERT_EQ(start(), 1u);
  // Each monitor is blocked waiting for audio when its capture closes: a stop or a replacement, not a
  // microphone that stopped sending.
  ASSERT_TRUE(monitor_waiting());
  // Started without stopping the first monitor, so the slot itself has to replace it; ids count up
  // within one slot.
  ASSERT_EQ(start(), 2u);
  ASSERT_TRUE(monitor_waiting());
  signal_mic_monitor_stop(slot, 1);  // an older id: nothing happens
  EXPECT_TRUE(slot.stop.has_value());
  signal_mic_monitor_stop(slot, std::nullopt);
  EXPECT_FALSE(slot.stop.has_value());
  // Once the monitors have ended no event can still be on its way, which makes the check for
  // absence below meaningful.
  ASSERT_TRUE(wait_mic_monitors_ended(slot, 5000ms));
  std::lock_guard lk(mu);
  for (auto& [e, p] : events) EXPECT_NE(e, "kivo://mic-monitor-stopped") << "stops send no event";
}

TEST_F(Monitor, TheTimeLimitEndsTheMonitorAndTellsTheFrontEnd) {
  ASSERT_TRUE(start());
  clock.advance(121s);
  auto stopped = [&](nlohmann::ordered_json want) {
    return eventually([&] {
      // Taken anew on each try and released before the sleep, so the listener can add events
      // between tries.
      std::lock_guard lk(mu);
      for (auto& [e, p] : events)
        if (e == "kivo://mic-monitor-stopped" && p["message"] == want) return true;
      return false;
    });
  };
  // Runs only when the expectation fails, and lists every event received. It can take the lock
  // because `stopped` has already released it.
  EXPECT_TRUE(stopped(nullptr)) << [&] {
    std::lock_guard lk(mu);
    std::string all;
    for (auto& [e, p] : events) all += e + " " + p.dump() + "\n";
    return all;
  }();
}

TEST(VoiceProfile, SightingsNeverMoveASignalDown) {
  auto dir = fs::temp_directory_path() / ("kivo-profile-" + std::to_string(::getpid()));
  // Clears what an earlier process with the same id may have left, since the counts below assume
  // an empty database.
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto db = store::open_database(dir / "kivo.sqlite");
  ASSERT_TRUE(db);
  struct Step {
    const char* term;
    const char* cls;
    const char* signal;
    const char* want_term;
    const char* want_signal;
    int want_occurrences;
  };
  // The steps build on each other, so their order matters. The editor row counts 1, 2, 3, then 4
  // and 5, while the prose row has its own count of 1. A correction raises the signal from
  // observed but keeps the spelling "Kubernetes"; the dictionary step replaces the spelling too,
  // and the correction after it changes neither.
  const Step steps[] = {
      {"Kubernetes", "editor", "observed", "Kubernetes", "observed", 1},
      {"kubernetes", "editor", "correction", "Kubernetes", "correction", 2},
      {"KUBERNETES", "editor", "observed", "Kubernetes", "correction", 3},
      {"Kubernetes", "prose", "observed", "Kubernetes", "observed", 1},  // another class, another row
      {"K8s-Kubernetes", "editor", "dictionary", "K8s-Kubernetes", "dictionary", 4},
      {"kubernetes", "editor", "correction", "K8s-Kubernetes", "dictionary", 5},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.term) + " " + s.signal);
    // The match key is the same for every step, so spellings that differ still meet in one row per
    // class.
    ASSERT_TRUE(record_profile_term(*db, s.term, "kubernetes", s.cls, s.signal));
    auto row = db->query_row<std::tuple<std::string, std::string, std::int64_t>>(
        "SELECT term, signal, occurrences FROM profile_terms WHERE match_key = 'kubernetes' AND app_class = ?1",
        {s.cls},
        [](const store::Statement& st) -> store::StoreResult<std::tuple<std::string, std::string, std::int64_t>> {
          return std::tuple{*st.get_text(0), *st.get_text(1), *st.get_int(2)};
        });
    ASSERT_TRUE(row);
    EXPECT_EQ(std::get<0>(*row), s.want_term);
    EXPECT_EQ(std::get<1>(*row), s.want_signal);
    EXPECT_EQ(std::get<2>(*row), s.want_occurrences);
  }

  // The handle takes over the database; from here on it is reached through `handle`, not `db`.
  store::StoreHandle handle(std::move(*db));
  // A correction effect is one event and one sighting; retention never writes nothing at all.
  std::vector<std::pair<text::StageKind, text::FormatEffect>> effects{
      {text::StageKind::dictionary, text::FormatEffect{"Grafana", std::nullopt, "correction", 1}}};
  // Done first, on a table still without events, so that the zero below proves the flag works; the
  // same call with `true` then shows that these effects do write.
  record_voice_profile_events(handle, "we use Grafana", 0, effects, /*allowed=*/false);
  auto count = [&](const char* sql) {
    auto l = handle.lock();
    // A failed query gives -1, which no expectation asks for, so an SQL error cannot pass as a
    // count of zero.
    return l->query_row<std::int64_t>(sql, {}, [](const store::Statement& st) { return st.get_int(0); }).value_or(-1);
  };
  EXPECT_EQ(count("SELECT COUNT(*) FROM profile_events"), 0);
  record_voice_profile_events(handle, "we use Grafana", 0, effects, /*allowed=*/true);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM profile_events WHERE kind = 'correction' AND heard = '' AND written = 'Grafana'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM profile_terms WHERE term = 'Grafana' AND app_class = 'editor'"), 1);
}
