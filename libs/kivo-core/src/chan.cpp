/*
 * Waits until one of several channels is ready or a deadline passes, and returns its index without
 * taking anything from it.
 */
#include "kivo/core/chan.hpp"

namespace kivo::chan {

std::optional<std::size_t> select_until(const std::vector<detail::ChannelBase*>& channels, Clock::time_point deadline,
                                        const Clock& clock) {
  if (channels.empty()) return std::nullopt;
  // Rotating start: among several ready channels each gets its turn.
  static std::atomic<std::size_t> rotation{0};
  // With three channels and a start of 5, the scan order is 2, 0, 1.
  const std::size_t start = rotation.fetch_add(1, std::memory_order_relaxed);
  auto scan = [&]() -> std::optional<std::size_t> {
    for (std::size_t k = 0; k < channels.size(); ++k) {
      std::size_t i = (start + k) % channels.size();
      if (channels[i]->ready()) return i;
    }
    return std::nullopt;
  };
  if (auto i = scan()) return i;
  auto waker = std::make_shared<detail::Waker>();
  for (auto* ch : channels) ch->add_waker(waker);
  std::optional<std::size_t> found;
  {
    std::unique_lock lk(waker->mu);
    for (;;) {
      // Cleared before the scan, not after: a signal arriving while the channels are looked at
      // then stays set and ends the wait at once, instead of being lost.
      waker->fired = false;
      lk.unlock();
      found = scan();
      lk.lock();
      if (found) break;
      if (!clock.wait_until(waker->cv, lk, deadline, [&] { return waker->fired; })) break;
    }
  }
  for (auto* ch : channels) ch->remove_waker(waker);
  if (!found) found = scan();
  return found;
}

}  // namespace kivo::chan
