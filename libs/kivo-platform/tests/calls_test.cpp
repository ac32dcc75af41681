#include "kivo/platform/calls.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "kivo/testing/eventually.hpp"
#include "kivo/testing/log_capture.hpp"

using namespace std::chrono_literals;
using namespace kivo::platform;
using kivo::testing::eventually;
using kivo::testing::LogCapture;
namespace chan = kivo::chan;

namespace {

SessionProbe session(std::uint32_t pid) {
  SessionProbe s;
  s.pid = pid;
  return s;
}

SimEndpoint endpoint(std::u16string id, std::u16string name, std::vector<SessionProbe> sessions = {}) {
  SimEndpoint e;
  e.id = std::move(id);
  e.friendly_name = std::move(name);
  e.sessions = std::move(sessions);
  return e;
}

// Runs a scan the way its callers do: on a thread in the apartment.
AudioSessionSet scan(SimAudioSessions& sys) {
  sys.co_initialize();
  auto r = scan_audio_sessions(sys);
  sys.co_uninitialize();
  return r;
}

AudioSession s(std::string exe, std::string label, std::optional<std::string> id, std::string name) {
  return {std::move(exe), std::move(label), std::move(id), std::move(name)};
}

struct Scan : ::testing::Test {
  SimAudioSessions sys;
  void SetUp() override {
    std::vector<ProcessEntry> procs = {
        {1, 0, u"explorer.exe"},
        {10, 1, u"ms-teams.exe"},
        {11, 10, u"msedgewebview2.exe"},
        {12, 11, std::u16string(u"audiohelper.exe\0junk", 20)},  // the name ends at its NUL
        {30, 30, u"loop.exe"},
        {40, 1, u"Teams.EXE"},
        {41, 1, u"\u00C9Q.EXE"},
        {50, 1, u"player.exe"},
    };
    // zoom.exe with a line of descendants: 27 is seven generations below it, 28 eight.
    procs.push_back({20, 1, u"zoom.exe"});
    for (std::uint32_t pid = 21; pid <= 28; ++pid) procs.push_back({pid, pid - 1, u"worker.exe"});
    sys.set_processes(procs);
  }
};

}  // namespace

TEST_F(Scan, NothingPlaying) {
  EXPECT_TRUE(scan(sys).empty());
  sys.set_endpoints({endpoint(u"{e0}", u"Speakers")});
  EXPECT_TRUE(scan(sys).empty());
}

TEST_F(Scan, AttributionLabelsNamesAndOrder) {
  SessionProbe inactive = session(50), expired = session(50), sounds = session(50), no_pid = session(50),
               zero = session(0), no_control = session(50), no_state = session(50);
  inactive.state = AudioSessionState::inactive;
  expired.state = AudioSessionState::expired;
  sounds.system_sounds = true;
  no_pid.pid.reset();
  no_control.control_ok = false;
  no_state.state.reset();
  SimEndpoint no_id = endpoint(u"", u"Dock", {session(50)});
  no_id.id.reset();
  sys.set_endpoints({
      endpoint(u"{e0}", u"Headset", {session(12), session(12), session(27), session(28), session(999)}),
      endpoint(u"{e1}", u"", {session(30), session(40), session(41), session(12)}),
      endpoint(u"{e2}", u"Monitor", {inactive, expired, sounds, no_pid, zero, no_control, no_state}),
      no_id,
  });
  sys.set_default(EndpointRole::communications, u"{e0}");
  sys.set_default(EndpointRole::console, u"{e0}");
  auto got = scan(sys);
  const AudioSessionSet want = {
      s("ms-teams.exe", "communications", "{e0}", "Headset"),  // grandchild of Teams, listed once
      s("zoom.exe", "communications", "{e0}", "Headset"),      // seven generations up: found
      s("worker.exe", "communications", "{e0}", "Headset"),    // eight generations up: never consulted
      s("loop.exe", "other", "{e1}", "unnamed output"),
      s("teams.exe", "other", "{e1}", "unnamed output"),
      s("\xC3\x89q.exe", "other", "{e1}", "unnamed output"),
      s("ms-teams.exe", "other", "{e1}", "unnamed output"),  // the same program on a second endpoint
      s("player.exe", "other", std::nullopt, "Dock"),
  };
  EXPECT_EQ(got, want);
  // Order: exe, then label, then id (absent first), then name.
  EXPECT_EQ(got.begin()->exe, "loop.exe");
  EXPECT_EQ(std::next(got.begin(), 1)->endpoint, "communications");
}

TEST_F(Scan, RolesAndStrictIds) {
  sys.set_endpoints({endpoint(u"{e0}", u"A", {session(50)}), endpoint(u"{e1}", u"B", {session(50)}),
                     endpoint(std::u16string(1, u'\xD800'), u"C", {session(50)})});
  sys.set_default(EndpointRole::console, u"{e1}");
  sys.set_default(EndpointRole::communications, std::u16string(1, u'\xD800'));  // does not decode: absent
  auto got = scan(sys);
  ASSERT_EQ(got.size(), 3u);
  std::vector<std::pair<std::string, std::optional<std::string>>> labels;
  for (auto& x : got) labels.emplace_back(x.endpoint, x.endpoint_id);
  EXPECT_EQ(labels, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                        {"console", "{e1}"}, {"other", std::nullopt}, {"other", "{e0}"}}));
}

TEST_F(Scan, FailuresOnlyRemoveSessions) {
  SimEndpoint unfetchable = endpoint(u"{e1}", u"B", {session(50)});
  unfetchable.fetch_fails = true;
  SimEndpoint no_sessions = endpoint(u"{e2}", u"C");
  no_sessions.sessions.reset();
  sys.set_endpoints({endpoint(u"{e0}", u"A", {session(50)}), unfetchable, no_sessions});
  EXPECT_EQ(scan(sys).size(), 1u);
  sys.fail_snapshot(true);
  EXPECT_TRUE(scan(sys).empty());
  sys.fail_snapshot(false);
  sys.fail_endpoint_enumeration(true);
  EXPECT_TRUE(scan(sys).empty());
  sys.fail_endpoint_enumeration(false);
  sys.fail_enumerator(true);
  EXPECT_TRUE(scan(sys).empty());
  sys.fail_enumerator(false);
  EXPECT_TRUE(scan_audio_sessions(sys).empty());  // this thread never joined the apartment
}

TEST_F(Scan, WorkerFindsTheFirstCallEndpointWithAnId) {
  SimEndpoint no_id = endpoint(u"", u"Dock", {session(20)});  // zoom.exe sorts before ms-teams.exe
  no_id.id.reset();
  sys.set_endpoints({no_id, endpoint(u"{e1}", u"Headset", {session(50), session(12)})});
  auto found = scan_audio_sessions_in_worker(sys);
  EXPECT_EQ(found, (std::pair<std::string, std::string>{"{e1}", "Headset"}));
  EXPECT_EQ(sys.co_initialized(), 1u);
  EXPECT_EQ(sys.co_uninitialized(), 1u);

  sys.set_endpoints({no_id, endpoint(u"{e1}", u"Speakers", {session(50)})});
  EXPECT_FALSE(scan_audio_sessions_in_worker(sys).has_value());
  sys.set_co_initialize_result(static_cast<std::int32_t>(0x80010106));
  sys.set_endpoints({endpoint(u"{e1}", u"Headset", {session(12)})});
  EXPECT_FALSE(scan_audio_sessions_in_worker(sys).has_value());
}

// ---------------------------------------------------------------- call monitor

namespace {

struct Monitor : Scan {
  kivo::ManualClock clock;
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  chan::Receiver<CallEvent> rx;
  std::size_t polls = 0;
  // The call-detect thread; last, so that it is joined before what it reaches goes.
  kivo::ThreadGroup threads;

  void SetUp() override {
    Scan::SetUp();
    LogCapture::shared().mark();
    sys.set_endpoints({endpoint(u"{e0}", u"Headset"), endpoint(u"{e1}", u"Speakers")});
    sys.set_default(EndpointRole::communications, u"{e0}");
    sys.set_default(EndpointRole::console, u"{e1}");
  }
  void TearDown() override {
    if (rx) {
      stop->store(true);
      clock.advance(250ms);
      ASSERT_EQ(rx.recv_timeout(5s).error(), chan::RecvError::disconnected);
    }
    EXPECT_TRUE(threads.stop_and_join_until(kivo::system_clock(), kivo::system_clock().now() + 10s));
  }
  void start() {
    rx = spawn_call_detect_thread(threads, sys, clock, stop);
    ASSERT_TRUE(sys.wait_completed_scans(++polls));
  }
  // The next poll, 2 s on; returns once its scan is through (the previous poll's sends are done).
  void poll() {
    clock.advance(2s);
    ASSERT_TRUE(sys.wait_completed_scans(++polls));
  }
  std::vector<CallEvent> events() {
    std::vector<CallEvent> out;
    while (auto e = rx.try_recv()) out.push_back(*e);
    return out;
  }
};

}  // namespace

TEST_F(Monitor, OnePollIsNothingTwoAreACall) {
  sys.play(0, 12);
  start();
  sys.stop_all();  // heard in one poll only
  poll();
  poll();
  EXPECT_TRUE(events().empty());

  sys.play(0, 12);
  poll();
  poll();  // second poll in a row: detected
  poll();
  EXPECT_EQ(events(), (std::vector<CallEvent>{CallDetected{"ms-teams.exe", "communications"}}));
  auto logged = LogCapture::shared().with("call detected");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["endpoint"], "communications");
}

// A system that reports its changes: the polls go on (a call is still detected on the second), but
// the sessions are scanned again only after a change.
TEST_F(Monitor, WhileNothingChangesThePollsDoNotScan) {
  sys.count_changes(true);
  sys.play(0, 12);
  start();
  clock.advance(2s);
  ASSERT_TRUE(sys.wait_change_checks(2));
  auto detected = rx.recv_timeout(5s);
  ASSERT_TRUE(detected.has_value());
  EXPECT_EQ(*detected, (CallEvent{CallDetected{"ms-teams.exe", "communications"}}));
  for (std::size_t i = 3; i <= 10; ++i) {
    clock.advance(2s);
    ASSERT_TRUE(sys.wait_change_checks(i));
  }
  EXPECT_EQ(sys.scans(), 1u);
  sys.stop_all();
  clock.advance(2s);
  ASSERT_TRUE(sys.wait_completed_scans(2));
  EXPECT_EQ(sys.scans(), 2u);
}

TEST_F(Monitor, EndedAfterSixtySilentSeconds) {
  sys.play(0, 12);
  start();
  poll();  // detected at t = 2 s: last seen
  sys.stop_all();
  for (int i = 0; i < 29; ++i) poll();  // up to t = 60 s: 58 s of silence
  sys.hold_scans(true);
  clock.advance(2s);
  ASSERT_TRUE(sys.wait_begun_scans(++polls));  // the t = 62 s poll is waiting in its scan
  EXPECT_EQ(events(), (std::vector<CallEvent>{CallDetected{"ms-teams.exe", "communications"}}));
  sys.hold_scans(false);
  auto ended = rx.recv_timeout(5s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(*ended, CallEvent{CallEnded{}});
  EXPECT_EQ(LogCapture::shared().with("call ended")[0]["exe"], "ms-teams.exe");
}

TEST_F(Monitor, FiftyNineSilentSecondsKeepTheCall) {
  sys.play(0, 12);
  start();
  poll();  // detected at 2 s
  sys.stop_all();
  for (int i = 0; i < 29; ++i) poll();  // t = 60 s, 58 s silent
  sys.play(1, 20);                      // another call application keeps it alive
  for (int i = 0; i < 40; ++i) poll();
  EXPECT_EQ(events(), (std::vector<CallEvent>{CallDetected{"ms-teams.exe", "communications"}}));
}

TEST_F(Monitor, AMovedSessionIsNotTheSameSession) {
  sys.play(0, 12);
  start();
  sys.stop_all();
  sys.play(1, 12);  // now on the speakers
  poll();
  EXPECT_TRUE(events().empty());
  poll();  // seen twice on the speakers
  poll();
  EXPECT_EQ(events(), (std::vector<CallEvent>{CallDetected{"ms-teams.exe", "console"}}));
}

TEST_F(Monitor, TheFirstByNameWinsAndBrowsersCount) {
  sys.set_processes({{60, 1, u"chrome.exe"}, {61, 1, u"zoom.exe"}, {62, 1, u"notes.exe"}});
  sys.play(0, 61);
  sys.play(1, 60);
  sys.play(1, 62);
  start();
  poll();
  poll();
  EXPECT_EQ(events(), (std::vector<CallEvent>{CallDetected{"chrome.exe", "console"}}));
  auto listed = LogCapture::shared().with("active audio sessions");
  ASSERT_EQ(listed.size(), 1u);  // unchanged sessions are listed once
  EXPECT_EQ(listed[0]["sessions"], R"(["chrome.exe@console","notes.exe@console","zoom.exe@communications"])");
}

TEST_F(Monitor, StopEndsWithinOneSliceAndLeavesTheApartment) {
  start();
  clock.advance(1s);  // mid-wait
  stop->store(true);
  clock.advance(250ms);
  EXPECT_EQ(rx.recv_timeout(5s).error(), chan::RecvError::disconnected);
  EXPECT_EQ(sys.scans(), 1u);
  EXPECT_EQ(sys.co_uninitialized(), sys.co_initialized());
  rx = chan::Receiver<CallEvent>();
}

TEST_F(Monitor, ADroppedReceiverEndsTheThreadAtItsNextSend) {
  sys.play(0, 12);
  start();
  rx = chan::Receiver<CallEvent>();
  poll();  // detection: the send fails and the thread ends
  EXPECT_TRUE(eventually([&] { return sys.co_uninitialized() == 1u; }));
}

// The owner's end needs neither the stop flag nor the clock: asked to stop by its group, the thread
// leaves its wait between polls at once.
TEST_F(Monitor, TheGroupsStopEndsTheWaitBetweenPolls) {
  start();
  ASSERT_TRUE(threads.stop_and_join_until(kivo::system_clock(), kivo::system_clock().now() + 10s));
  EXPECT_EQ(threads.running(), 0u);
  EXPECT_EQ(sys.co_uninitialized(), 1u);
  EXPECT_EQ(rx.recv_timeout(5s).error(), chan::RecvError::disconnected);
  rx = chan::Receiver<CallEvent>();
}

TEST_F(Monitor, NoApartmentNoDetection) {
  sys.set_co_initialize_result(static_cast<std::int32_t>(0x80010106));
  auto r = spawn_call_detect_thread(threads, sys, clock, stop);
  EXPECT_EQ(r.recv_timeout(5s).error(), chan::RecvError::disconnected);
  auto warned = LogCapture::shared().with("COM would not initialise; no call detection");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["hresult"], "HRESULT(0x80010106)");
  EXPECT_EQ(sys.scans(), 0u);
}
