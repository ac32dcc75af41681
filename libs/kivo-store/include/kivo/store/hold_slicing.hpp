#pragma once
// How a long store job that shares the store lock cuts its work: each hold reads pages of `rows` rows,
// or writes `rows` rows at a time, and lets the lock go once it has lasted `budget`; a hold that
// writes is committed before the lock goes. For tests: `in_hold` runs under the lock as each hold
// begins and `after_hold` with no lock held after it, both with the hold's number from 1.
#include <chrono>
#include <cstdint>
#include <functional>

#include "kivo/store/sql.hpp"

namespace kivo::store {

struct HoldSlicing {
  std::int64_t rows = 512;
  std::chrono::microseconds budget{8000};
  std::function<void(const Connection& db, std::uint64_t hold)> in_hold;
  std::function<void(std::uint64_t hold)> after_hold;
};

}  // namespace kivo::store
