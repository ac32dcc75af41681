#pragma once
// The one fixed order between the settings lock and the store lock: a thread may take the store
// lock while it holds the settings lock, never the settings lock while it holds the store lock.
//
// The store's lock marks this thread while it is held (StoreHeldMark); the settings lock is taken
// through with_settings(), which checks the mark. The check is on in debug builds and can be
// switched on in any build (the tests do); a breach logs "lock order violated" and aborts.
#include <utility>

#include "kivo/core/guarded.hpp"
#include "kivo/core/settings.hpp"

namespace kivo::lock_order {

// Whether breaches abort; on by default in debug builds.
bool checking();
void set_checking(bool on);

// How many store locks this thread holds now.
int store_locks_held();

// Marks this thread as holding the store lock while it lives (movable, not copyable).
class StoreHeldMark {
 public:
  StoreHeldMark();
  ~StoreHeldMark();
  StoreHeldMark(StoreHeldMark&& o) noexcept : active_(o.active_) { o.active_ = false; }
  StoreHeldMark& operator=(StoreHeldMark&&) = delete;
  StoreHeldMark(const StoreHeldMark&) = delete;

 private:
  bool active_ = true;
};

// Called before the settings lock is taken: aborts when checking and this thread holds the store.
void before_settings_lock();

}  // namespace kivo::lock_order

namespace kivo {

// Runs fn(settings) under the settings lock, taken in the one allowed order.
template <class F>
decltype(auto) with_settings(Guarded<Settings>& g, F&& fn) {
  lock_order::before_settings_lock();
  return g.with(std::forward<F>(fn));
}

}  // namespace kivo
