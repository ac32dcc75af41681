/*
 * Counts the store locks held by each thread and, while checking is on, aborts when a thread
 * holding one asks for the settings lock. Checking starts off under NDEBUG and on otherwise.
 */
#include "kivo/core/lock_order.hpp"

#include <atomic>
#include <cstdlib>

#include "kivo/core/log.hpp"

namespace kivo::lock_order {

namespace {
#ifdef NDEBUG
std::atomic<bool> g_checking{false};
#else
std::atomic<bool> g_checking{true};
#endif
thread_local int t_store_held = 0;
}  // namespace

bool checking() { return g_checking.load(std::memory_order_relaxed); }
void set_checking(bool on) { g_checking.store(on, std::memory_order_relaxed); }
int store_locks_held() { return t_store_held; }

StoreHeldMark::StoreHeldMark() { ++t_store_held; }
StoreHeldMark::~StoreHeldMark() {
  if (active_) --t_store_held;
}

void before_settings_lock() {
  if (t_store_held > 0 && checking()) {
    log::error("lock order violated: the settings lock was asked for while the store lock is held");
    // Log lines are written by another thread, so abort would lose this one without the flush.
    log::flush();
    std::abort();
  }
}

}  // namespace kivo::lock_order
