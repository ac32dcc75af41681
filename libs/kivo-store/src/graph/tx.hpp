#pragma once
// Runs a body in one deferred transaction on the plain connection: committed when the body succeeds,
// rolled back (and the body's error returned) when anything fails, the commit included.
#include <utility>

#include "kivo/store/sql.hpp"

namespace kivo::store::graph::detail {

template <class F>
auto in_transaction(const Connection& db, F&& body) -> decltype(body()) {
  if (auto b = db.execute_batch("BEGIN DEFERRED"); !b) return std::unexpected(std::move(b).error());
  auto r = body();
  if (r) {
    if (auto c = db.execute_batch("COMMIT"); !c) r = std::unexpected(std::move(c).error());
  }
  if (!r && db.in_transaction()) (void)db.execute_batch("ROLLBACK");
  return r;
}

}  // namespace kivo::store::graph::detail
