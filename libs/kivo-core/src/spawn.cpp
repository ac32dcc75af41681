/*
 * Builds spawn attributes that give a child an empty signal mask and default signal actions,
 * whatever the parent blocks or ignores.
 */
#include "kivo/core/spawn.hpp"

#include <signal.h>

namespace kivo {

DefaultSignalsSpawnAttr::DefaultSignalsSpawnAttr() {
  posix_spawnattr_init(&attr_);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr_, &none);
  posix_spawnattr_setsigdefault(&attr_, &all);
  // Without both flags posix_spawn ignores the two sets stored above.
  posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

DefaultSignalsSpawnAttr::~DefaultSignalsSpawnAttr() { posix_spawnattr_destroy(&attr_); }

}  // namespace kivo
