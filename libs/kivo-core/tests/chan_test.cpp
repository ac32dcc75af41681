/*
 * Exercises the bounded channel and select: order, capacity, timeouts, closing from either end and
 * several senders at once. A channel ends when its receiver closes or when its last sender is
 * destroyed, which the tests bring about by moving a sender into a short scope. Where a test must
 * catch a thread while it is blocked, it first polls for the waiting receiver and only then acts.
 */
#include "kivo/core/chan.hpp"

#include <array>
#include <thread>

#include <gtest/gtest.h>
#include <pthread.h>

#include "kivo/testing/eventually.hpp"

using namespace std::chrono_literals;
using kivo::chan::RecvError;
using kivo::chan::SendError;
using kivo::testing::eventually;

TEST(Channel, FullChannelRefusesTrySendAtOnce) {
  auto [tx, rx] = kivo::chan::bounded<int>(2);
  ASSERT_TRUE(tx.try_send(1));
  ASSERT_TRUE(tx.try_send(2));
  // The refused item is not queued: 3 has to be sent again below, once a receive has freed a slot,
  // and then arrives exactly once.
  auto r = tx.try_send(3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), SendError::full);
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_TRUE(tx.try_send(3));
  EXPECT_EQ(rx.try_recv().value(), 2);
  EXPECT_EQ(rx.try_recv().value(), 3);
  // The sender is still alive, so the error is empty and not disconnected.
  EXPECT_EQ(rx.try_recv().error(), RecvError::empty);
}

TEST(Channel, TrySendLeavingKeepsTheLastSlotsForOtherItems) {
  auto [tx, rx] = kivo::chan::bounded<int>(3);
  ASSERT_TRUE(tx.try_send_leaving(1, 1));
  ASSERT_TRUE(tx.try_send_leaving(2, 1));
  // The second argument is how many slots must still be free after the item goes in. Two of three
  // are taken, so a third item would leave 0, which is less than 1.
  auto r = tx.try_send_leaving(3, 1);  // would take the last slot
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), SendError::full);
  ASSERT_TRUE(tx.try_send(4));  // the slot kept free
  EXPECT_EQ(tx.try_send_leaving(5, 0).error(), SendError::full);
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_EQ(rx.try_recv().value(), 2);
  EXPECT_EQ(rx.try_recv().value(), 4);
  EXPECT_TRUE(tx.try_send_leaving(6, 2));  // an empty channel of three leaves two after one item
  EXPECT_EQ(tx.try_send_leaving(7, 2).error(), SendError::full);
  rx.close();
  // One item of three is queued, so there is room; the refusal comes from the closing alone.
  EXPECT_EQ(tx.try_send_leaving(8, 0).error(), SendError::disconnected);
}

TEST(Channel, RecvTimesOutOnTheInjectedClock) {
  kivo::ManualClock clock;
  auto [tx, rx] = kivo::chan::bounded<int>(4);
  const auto start = clock.now();
  // Atomic because this thread reads it while the waiter runs. The result and the return time are
  // plain, since they are read after the join.
  std::atomic<bool> done{false};
  std::expected<int, RecvError> got = 0;
  kivo::Clock::time_point returned_at{};
  std::thread waiter([&, &rx = rx] {
    // The clock is asked for its waiter by thread name, so this text and the one given to
    // has_waiter must stay the same. Linux allows 15 characters.
    pthread_setname_np(pthread_self(), "chan-waiter");
    got = rx.recv_timeout(30s, clock);
    returned_at = clock.now();
    done = true;
  });
  // The clock may move only once the waiter has set its deadline. Were it moved by 29 s before
  // that, the deadline would be 59 s, the next step would reach 30 s, and the join would hang.
  ASSERT_TRUE(eventually([&] { return tx.waiting_receivers() == 1 && clock.has_waiter("chan-waiter"); }));
  EXPECT_FALSE(done) << "returned before its deadline";
  clock.advance(29s);
  // Once no deadline is due, the waiter has seen 29 s pass; it is still waiting, or it returned early.
  ASSERT_TRUE(eventually([&] { return !clock.has_due_waiter() && (done || clock.has_waiter("chan-waiter")); }));
  EXPECT_FALSE(done) << "returned before its deadline";
  clock.advance(1s);
  waiter.join();
  EXPECT_EQ(got.error(), RecvError::timeout);
  // Equality can be exact because this clock moves only when the test advances it.
  EXPECT_EQ(returned_at - start, 30s);
}

TEST(Channel, RecvTimesOutOnTheRealClock) {
  auto [tx, rx] = kivo::chan::bounded<int>(1);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_timeout(30ms).error(), RecvError::timeout);
  // Only the lower bound is checked; how late the thread wakes depends on the load of the machine.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);
}

TEST(Channel, ClosingWakesEveryWaiter) {
  auto [tx, rx] = kivo::chan::bounded<int>(1);
  ASSERT_TRUE(tx.try_send(0));
  // Blocked senders (channel full) wake when the receiver closes.
  std::vector<std::thread> senders;
  std::atomic<int> disconnected{0};
  for (int i = 0; i < 3; ++i)
    senders.emplace_back([&, tx = tx] {
      // The error is read only after the result is known to hold no value.
      if (auto r = tx.send(1); !r && r.error() == SendError::disconnected) ++disconnected;
    });
  // (A sender that has not blocked yet when the channel closes fails the same way.)
  rx.close();
  for (auto& t : senders) t.join();
  EXPECT_EQ(disconnected, 3);

  // Blocked receivers wake when the last sender goes away, after the queue drains.
  auto pair = kivo::chan::bounded<int>(4);
  ASSERT_TRUE(pair.tx.try_send(7));
  EXPECT_EQ(pair.rx.recv().value(), 7);
  std::thread r([&] { EXPECT_EQ(pair.rx.recv().error(), RecvError::disconnected); });
  // Waits until the receiver is blocked, so that dropping the sender tests the wake-up and not
  // just the check on entry.
  ASSERT_TRUE(eventually([&] { return pair.tx.waiting_receivers() == 1; }));
  { auto drop = std::move(pair.tx); }
  r.join();
}

TEST(Channel, ManyProducersLoseNothing) {
  // Eight slots for 4000 items make the producers block on a full channel again and again.
  auto [tx, rx] = kivo::chan::bounded<int>(8);
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([tx = tx, p] {
      for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(p * 1000 + i));
    });
  { auto drop = std::move(tx); }
  long sum = 0;
  int count = 0;
  // The loop ends when recv fails, which takes the end of every sender: the copy in each producer
  // and the original dropped above. With the original kept, the last recv would block for ever.
  while (auto v = rx.recv()) {
    sum += *v;
    ++count;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(count, 4000);
  // The items are 0 to 3999, once each, so the sum is 7998000. One item lost and another doubled
  // would keep the count right but change the sum.
  EXPECT_EQ(sum, 3999L * 4000 / 2);
}

TEST(Select, IsFairBetweenReadyReceivers) {
  auto a = kivo::chan::bounded<int>(1000);
  auto b = kivo::chan::bounded<std::string>(1000);
  // Each channel gets more items than the 400 rounds below can take, so both are ready in every
  // round.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(a.tx.try_send(i));
    ASSERT_TRUE(b.tx.try_send("x"));
  }
  std::array<int, 2> served{};
  for (int i = 0; i < 400; ++i) {
    // Select tells which receiver is ready but takes nothing from it; the caller has to receive
    // the item itself.
    auto idx = kivo::chan::select(1s, a.rx, b.rx);
    ASSERT_TRUE(idx);
    ++served[*idx];
    if (*idx == 0)
      ASSERT_TRUE(a.rx.try_recv());
    else
      ASSERT_TRUE(b.rx.try_recv());
  }
  // An even split would be 200 each, and 150 leaves room for chance. Always preferring the first
  // receiver would give 400 and 0.
  EXPECT_GE(served[0], 150);
  EXPECT_GE(served[1], 150);
}

TEST(Select, WakesOnASendTimesOutAndSeesClosing) {
  auto a = kivo::chan::bounded<int>(4);
  auto b = kivo::chan::bounded<int>(4);
  EXPECT_FALSE(kivo::chan::select(20ms, a.rx, b.rx));
  std::atomic<bool> selected{false};
  std::optional<std::size_t> idx;
  std::thread t([&] {
    idx = kivo::chan::select(5s, a.rx, b.rx);
    selected = true;
  });
  EXPECT_FALSE(selected) << "select returned with nothing sent";
  // The thread may already wait in select or not have got there yet; the queued item makes it
  // return either way.
  ASSERT_TRUE(b.tx.try_send(5));
  t.join();
  ASSERT_EQ(idx, 1u);
  EXPECT_EQ(b.rx.try_recv().value(), 5);

  { auto drop = std::move(a.tx); }
  // A channel without senders counts as ready, so its index comes back at once instead of after 5
  // s. The caller learns of the end from the receive that follows.
  EXPECT_EQ(kivo::chan::select(5s, a.rx, b.rx), 0u);
  EXPECT_EQ(a.rx.try_recv().error(), RecvError::disconnected);
}
