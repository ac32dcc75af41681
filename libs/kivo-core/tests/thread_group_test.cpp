#include "kivo/core/thread_group.hpp"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kivo/core/clock.hpp"
#include "kivo/core/guarded.hpp"
#include "kivo/core/thread.hpp"
#include "kivo/testing/eventually.hpp"
#include "kivo/testing/threads.hpp"

using namespace std::chrono_literals;
using kivo::Guarded;
using kivo::ThreadGroup;
using kivo::testing::eventually;
using kivo::testing::thread_count;

TEST(Guarded, WaitWakesOnAChangeMadeByAnotherThread) {
  Guarded<int> value{0};
  ThreadGroup threads;
  ASSERT_TRUE(threads.start("kivo-test-setter", [&] {
    for (int i = 1; i <= 5; ++i) value.with([&](int& v) { v = i; });
  }));
  const int seen = value.wait([](int v) { return v == 5; }, [](int& v) { return v * 10; });
  EXPECT_EQ(seen, 50);
}

TEST(Guarded, WaitOrStopEndsWhenAStopIsRequestedAndTellsWhetherTheValueWasReady) {
  Guarded<bool> ready{false};
  std::stop_source stop;
  std::atomic<int> answer{-1};
  ThreadGroup threads;
  ASSERT_TRUE(threads.start("kivo-test-waiter",
                            [&] { answer = ready.wait_or_stop(stop.get_token(), [](bool r) { return r; }) ? 1 : 0; }));
  ASSERT_TRUE(eventually([] { return kivo::testing::none_running("kivo-test-waiter"); }));
  stop.request_stop();
  threads.join();
  EXPECT_EQ(answer.load(), 0);

  // A stop requested before the wait, with the value ready: the value's answer.
  ready.with([](bool& r) { r = true; });
  EXPECT_TRUE(ready.wait_or_stop(stop.get_token(), [](bool r) { return r; }));
}

TEST(Guarded, WaitUntilGivesUpAtTheDeadlineOfTheGivenClock) {
  kivo::ManualClock clock;
  Guarded<int> value{0};
  std::atomic<int> answer{-1};
  ThreadGroup threads;
  ASSERT_TRUE(threads.start("kivo-test-timed", [&] {
    answer = value.wait_until(clock, clock.now() + 30s, [](int v) { return v > 0; }) ? 1 : 0;
  }));
  ASSERT_TRUE(eventually([&] { return clock.has_waiter("kivo-test-timed"); }));
  clock.advance(29s);
  EXPECT_EQ(answer.load(), -1);
  clock.advance(1s);
  threads.join();
  EXPECT_EQ(answer.load(), 0);

  value.with([](int& v) { v = 1; });
  EXPECT_TRUE(value.wait_until(clock, clock.now() + 30s, [](int v) { return v > 0; }));
}

TEST(Guarded, WaitUntilWithAFunctionRunsItUnderTheLockTheWaitEndedWith) {
  kivo::ManualClock clock;
  Guarded<int> value{0};
  std::atomic<int> answer{-1};
  ThreadGroup threads;
  // At the deadline: the function runs before the clock shows no waiter due, so a look at the value
  // once none is due sees what it did.
  ASSERT_TRUE(threads.start("kivo-test-timed", [&] {
    answer = value.wait_until(
        clock, clock.now() + 30s, [](int v) { return v > 0; }, [](int& v) { return v += 10; });
  }));
  ASSERT_TRUE(eventually([&] { return clock.has_waiter("kivo-test-timed"); }));
  clock.advance(30s);
  ASSERT_TRUE(eventually([&] { return !clock.has_due_waiter(); }));
  EXPECT_EQ(value.copy(), 10);
  threads.join();
  EXPECT_EQ(answer.load(), 10);

  // Ready before the deadline: the function sees the ready value.
  EXPECT_EQ(value.wait_until(
                clock, clock.now() + 30s, [](int v) { return v > 0; }, [](int& v) { return v * 2; }),
            20);
}

TEST(ThreadGroup, StopAndJoinEndsEveryThreadIncludingOnesStartedWhileStopping) {
  ThreadGroup threads;
  Guarded<int> started{0};
  // Each worker waits for its stop, then starts one more thread of the same group on its way out.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(threads.start("kivo-test-worker", [&](std::stop_token st) {
      started.with([](int& n) { ++n; });
      started.wait_or_stop(st, [](int) { return false; });
      ASSERT_TRUE(threads.start("kivo-test-late", [&](std::stop_token late) {
        // Asked to stop at once, since the group is stopping.
        EXPECT_TRUE(late.stop_requested());
      }));
    }));
  }
  started.wait([](int n) { return n == 3; }, [](int&) {});
  EXPECT_EQ(threads.running(), 3u);
  threads.stop_and_join();
  EXPECT_EQ(threads.running(), 0u);
  EXPECT_EQ(thread_count("kivo-test-worker"), 0u);
  EXPECT_EQ(thread_count("kivo-test-late"), 0u);

  // The group takes threads again after a stop.
  std::atomic<bool> ran{false};
  ASSERT_TRUE(threads.start("kivo-test-again", [&](std::stop_token st) { ran = !st.stop_requested(); }));
  threads.join();
  EXPECT_TRUE(ran.load());
}

TEST(ThreadGroup, AThreadThatEndedIsJoinedAtTheNextStart) {
  ThreadGroup threads;
  ASSERT_TRUE(threads.start("kivo-test-short", [] {}));
  ASSERT_TRUE(eventually([&] { return threads.running() == 0; }));
  ASSERT_TRUE(eventually([] { return thread_count("kivo-test-short") == 0; }));
  Guarded<bool> release{false};
  ASSERT_TRUE(threads.start("kivo-test-long", [&] { release.wait([](bool r) { return r; }, [](bool&) {}); }));
  EXPECT_EQ(threads.running(), 1u);
  release.with([](bool& r) { r = true; });
  threads.join();
  EXPECT_EQ(threads.running(), 0u);
}

// An owner shared with its own thread: when that thread drops the last hold, the group is destroyed on
// the thread it would have to wait for. The process goes on, and the thread is joined later.
TEST(ThreadGroup, AThreadMayDestroyTheGroupThatOwnsIt) {
  struct Owner {
    Guarded<bool> go{false};
    ThreadGroup threads;
  };
  auto owner = std::make_shared<Owner>();
  std::weak_ptr<Owner> watch = owner;
  ASSERT_TRUE(owner->threads.start("kivo-test-owner", [held = owner]() mutable {
    held->go.wait([](bool g) { return g; }, [](bool&) {});
    held.reset();  // the last hold: ~Owner runs here, on this thread
  }));
  owner->go.with([](bool& g) { g = true; });
  owner.reset();
  ASSERT_TRUE(eventually([&] { return watch.expired() && thread_count("kivo-test-owner") == 0; }));
  // The next group that joins takes the leftover thread (a join that would not return hangs here).
  ThreadGroup other;
  other.join();
}

// The same with no other group joining before the process ends: the leftover thread is joined as
// the process ends, which takes it from its list under the list's lock (a list read there without
// the lock races with the thread that added itself; the thread sanitizer fails the child for it).
TEST(ThreadGroupDeathTest, AThreadThatDestroyedItsOwnGroupIsJoinedAsTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::atomic<bool> group_gone{false};
        struct Owner {
          // Declared first, so destroyed last: after ~ThreadGroup has handed the thread on.
          struct Mark {
            ~Mark() { group_gone.store(true, std::memory_order_relaxed); }
          } mark;
          Guarded<bool> go{false};
          ThreadGroup threads;
        };
        auto owner = std::make_shared<Owner>();
        if (!owner->threads.start("kivo-test-owner", [held = owner]() mutable {
              held->go.wait([](bool g) { return g; }, [](bool&) {});
              held.reset();
              constexpr std::string_view kLast = "the leftover thread ran to its end\n";
              (void)!::write(STDERR_FILENO, kLast.data(), kLast.size());
            }))
          std::_Exit(3);
        owner->go.with([](bool& g) { g = true; });
        owner.reset();
        // A relaxed flag orders nothing: what the process end reads of the list must be ordered by
        // the list's own lock.
        while (!group_gone.load(std::memory_order_relaxed)) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::HasSubstr("the leftover thread ran to its end"));
}

// The orderly quit's form: what stops in time is joined, a thread that does not is left running and
// still owned, and answered as such.
TEST(ThreadGroup, StopAndJoinUntilJoinsWhatStoppedAndLeavesTheRestRunning) {
  kivo::ManualClock clock;
  ThreadGroup threads;
  Guarded<bool> release{false};
  ASSERT_TRUE(threads.start("kivo-test-obeys", [](std::stop_token st) {
    Guarded<int> never{0};
    never.wait_or_stop(st, [](int) { return false; });
  }));
  ASSERT_TRUE(threads.start("kivo-test-stuck", [&] { release.wait([](bool r) { return r; }, [](bool&) {}); }));
  std::atomic<int> answer{-1};
  ThreadGroup quit;
  ASSERT_TRUE(
      quit.start("kivo-test-quit", [&] { answer = threads.stop_and_join_until(clock, clock.now() + 5s) ? 1 : 0; }));
  ASSERT_TRUE(eventually([&] { return clock.has_waiter("kivo-test-quit"); }));
  ASSERT_TRUE(eventually([&] { return threads.running() == 1; }));
  clock.advance(5s);
  quit.join();
  EXPECT_EQ(answer.load(), 0);
  EXPECT_EQ(thread_count("kivo-test-obeys"), 0u);
  EXPECT_EQ(threads.running(), 1u);

  release.with([](bool& r) { r = true; });
  EXPECT_TRUE(threads.stop_and_join_until(clock, clock.now() + 5s));
  EXPECT_EQ(threads.running(), 0u);
}

TEST(ThreadGroup, AClockSleepEndsAtItsDeadlineOrAtTheThreadsStop) {
  kivo::ManualClock clock;
  std::atomic<int> timed{-1}, stopped{-1};
  ThreadGroup threads;
  ASSERT_TRUE(threads.start("kivo-test-nap", [&](std::stop_token st) { timed = clock.sleep_for(60s, st) ? 1 : 0; }));
  ASSERT_TRUE(eventually([&] { return clock.has_waiter("kivo-test-nap"); }));
  clock.advance(60s);
  threads.join();
  EXPECT_EQ(timed.load(), 1);

  ASSERT_TRUE(threads.start("kivo-test-nap", [&](std::stop_token st) { stopped = clock.sleep_for(60s, st) ? 1 : 0; }));
  ASSERT_TRUE(eventually([&] { return clock.has_waiter("kivo-test-nap"); }));
  threads.stop_and_join();
  EXPECT_EQ(stopped.load(), 0);
}

// Tests that wait for a thread by its name must find it from the moment it was started, before it
// has run: until then the system would show it under the name of the thread that started it.
TEST(Spawn, TheThreadGoesByItsNameAsSoonAsSpawnReturns) {
  std::atomic<bool> go{false};
  std::vector<std::jthread> started;
  for (int i = 0; i < 50; ++i) {
    const std::string name = "kivo-named-" + std::to_string(i);
    auto t = kivo::spawn(name, [&] { go.wait(false); });
    ASSERT_TRUE(t);
    EXPECT_EQ(thread_count(name), 1u) << name;
    started.push_back(std::move(*t));
  }
  go = true;
  go.notify_all();
}
