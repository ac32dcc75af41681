#pragma once
// What a program Kivo starts inherits of Kivo's signal handling: nothing. A blocked signal and an
// ignored one survive exec, and Kivo blocks SIGINT and SIGTERM in every thread but its signal watch,
// so a browser started for a link would otherwise ignore the quit signals a session sends it.
#include <spawn.h>

namespace kivo {

// posix_spawn attributes under which the child starts with no signal blocked and every signal at its
// default disposition.
class DefaultSignalsSpawnAttr {
 public:
  DefaultSignalsSpawnAttr();
  ~DefaultSignalsSpawnAttr();
  DefaultSignalsSpawnAttr(const DefaultSignalsSpawnAttr&) = delete;
  DefaultSignalsSpawnAttr& operator=(const DefaultSignalsSpawnAttr&) = delete;

  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

}  // namespace kivo
