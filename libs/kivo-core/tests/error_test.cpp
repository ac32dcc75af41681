/*
 * Covers the error type with its message texts, the result type with its early return and
 * comparisons, the shared cancel flag, and the clock that counts milliseconds from a common start.
 * The flag tests set it from one thread and watch it from another, and join before reading what
 * that thread wrote without a lock.
 */
#include "kivo/core/error.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kivo/core/cancel.hpp"

using kivo::CoreError;

TEST(CoreError, DisplayTexts) {
  EXPECT_EQ(CoreError::os_refused("no hook").message(), "the operating system refused: no hook");
  EXPECT_EQ(CoreError::device_gone("mic").message(), "the device or engine went away: mic");
  EXPECT_EQ(CoreError::permission("mic").message(), "permission refused: mic");
  EXPECT_EQ(CoreError::invalid_input("bad key").message(), "invalid input: bad key");
  // The one kind here that takes no detail, so its text has no colon.
  EXPECT_EQ(CoreError::cancelled().message(), "cancelled");
  EXPECT_EQ(CoreError::io("reading config.toml: denied").message(), "io: reading config.toml: denied");
}

namespace {
kivo::CoreResult<int> half(int v) {
  if (v % 2) return std::unexpected(CoreError::invalid_input("odd"));
  return v / 2;
}
kivo::CoreResult<int> quarter(int v) {
  // On failure KIVO_TRY returns the error from quarter itself; otherwise it yields the plain
  // value.
  int h = KIVO_TRY(half(v));
  return KIVO_TRY(half(h));
}
}  // namespace

TEST(CoreError, TryPropagatesTheFirstError) {
  EXPECT_EQ(quarter(8).value(), 2);
  // The first step gives 3 and the second refuses it as odd, so the error comes out of the inner
  // call with its text unchanged. With 8 the steps give 4 and then 2.
  EXPECT_EQ(quarter(6).error().message(), "invalid input: odd");
}

// A result compares as its std::expected does, against another result, a plain expected, a value and
// an unexpected error, whichever side holds a value.
TEST(Result, ComparesAsItsExpectedSide) {
  using R = kivo::CoreResult<int>;
  const R two = 2;
  const R odd = std::unexpected(CoreError::invalid_input("odd"));
  EXPECT_TRUE(two == R(2));
  EXPECT_FALSE(two == R(3));
  EXPECT_FALSE(two == odd);
  // Two errors built separately are equal when their contents are.
  EXPECT_TRUE(odd == R(std::unexpected(CoreError::invalid_input("odd"))));
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  EXPECT_TRUE((two == std::expected<int, CoreError>(2)));
  EXPECT_FALSE((odd == std::expected<int, CoreError>(2)));
  EXPECT_TRUE(two == 2);
  EXPECT_FALSE(odd == 2);
  EXPECT_TRUE(odd == std::unexpected(CoreError::invalid_input("odd")));
  EXPECT_FALSE(two == std::unexpected(CoreError::invalid_input("odd")));
  EXPECT_TRUE(kivo::CoreResult<void>() == kivo::CoreResult<void>());
  EXPECT_FALSE(kivo::CoreResult<void>() == std::unexpected(CoreError::cancelled()));
}

TEST(CancelFlag, ClonesShareOneFlagAndANewFlagIsUnset) {
  auto a = kivo::new_cancel_flag();
  // A copy refers to the same flag, so cancelling through one is seen through the other.
  auto b = a;
  EXPECT_FALSE(b.is_cancelled());
  std::thread([a] { a.cancel(); }).join();
  EXPECT_TRUE(b.is_cancelled());
  EXPECT_FALSE(kivo::new_cancel_flag().is_cancelled());
}

TEST(CancelFlag, WaitReturnsOnceTheFlagIsSet) {
  auto flag = kivo::new_cancel_flag();
  std::atomic<bool> woke{false};
  std::thread waiter([flag, &woke] {
    flag.wait();
    woke = true;
  });
  EXPECT_FALSE(woke.load());
  flag.cancel();  // the waiter may or may not be blocked yet: either way it returns
  waiter.join();
  EXPECT_TRUE(woke.load());
  flag.wait();  // already set: returns at once
  EXPECT_TRUE(flag.is_cancelled());
}

TEST(CancelFlag, HooksRunOnceOnTheThreadThatSetsTheFlag) {
  auto flag = kivo::new_cancel_flag();
  // Needs no lock: hooks run on the thread that sets the flag, and that thread is joined before
  // the vector is read.
  std::vector<std::thread::id> ran;
  flag.on_cancel([&] { ran.push_back(std::this_thread::get_id()); });
  flag.on_cancel([&] { ran.push_back(std::this_thread::get_id()); });
  EXPECT_TRUE(ran.empty());
  std::thread::id setter;
  std::thread([&] {
    setter = std::this_thread::get_id();
    flag.cancel();
  }).join();
  // Two entries, both from the setter: each hook ran once, and none ran on the thread that
  // registered it.
  EXPECT_EQ(ran, (std::vector<std::thread::id>{setter, setter}));
  flag.cancel();  // set again: nothing more runs
  EXPECT_EQ(ran.size(), 2u);
  flag.on_cancel([&] { ran.push_back(std::this_thread::get_id()); });  // already set: runs here, at once
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran.back(), std::this_thread::get_id());
}

TEST(SharedStartClock, MillisecondsFromTheSharedStartNeverGoBack) {
  auto t0 = std::chrono::steady_clock::now();
  kivo::SharedStartClock clock(t0);
  EXPECT_EQ(clock.elapsed_ms(t0), 0u);
  // A time before the start gives 0 instead of wrapping round to a huge unsigned number.
  EXPECT_EQ(clock.elapsed_ms(t0 - std::chrono::seconds(1)), 0u);
  // Part milliseconds are cut off, not rounded: 2999 microseconds give 2.
  EXPECT_EQ(clock.elapsed_ms(t0 + std::chrono::microseconds(2999)), 2u);
  auto copy = clock;
  EXPECT_EQ(copy.start(), t0);
  auto ms = kivo::start_shared_clock().millis_fn();
  auto first = ms();
  EXPECT_LT(first, 1000u);
  // Both calls can fall within the same millisecond, so equal values are allowed.
  EXPECT_GE(ms(), first);
}
