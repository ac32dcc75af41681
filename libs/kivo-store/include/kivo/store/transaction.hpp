#pragma once
// One unit of writes on a plain connection. Outside a transaction the body runs in a deferred one:
// committed when the body succeeds, rolled back (and the body's error returned) when anything fails,
// the commit included. Inside a transaction already open the body runs under a savepoint instead:
// its failure undoes its own changes and leaves the rest to the transaction around it, so units
// compose into a larger one.
#include <utility>

#include "kivo/store/sql.hpp"

namespace kivo::store {

template <class F>
auto in_transaction(const Connection& db, F&& body) -> decltype(body()) {
  if (db.in_transaction()) {
    if (auto b = db.execute_batch("SAVEPOINT kivo_unit"); !b) return std::unexpected(std::move(b).error());
    auto r = body();
    if (!r) (void)db.execute_batch("ROLLBACK TO kivo_unit");
    if (auto released = db.execute_batch("RELEASE kivo_unit"); !released && r)
      r = std::unexpected(std::move(released).error());
    return r;
  }
  if (auto b = db.execute_batch("BEGIN DEFERRED"); !b) return std::unexpected(std::move(b).error());
  auto r = body();
  if (r) {
    if (auto c = db.execute_batch("COMMIT"); !c) r = std::unexpected(std::move(c).error());
  }
  if (!r && db.in_transaction()) (void)db.execute_batch("ROLLBACK");
  return r;
}

// The statements of one answer read together (a screen's nodes, its edges and their details): outside
// a transaction the body runs in one deferred transaction of its own, so every statement reads the
// same state of the file and the file's locks are taken once for all of them instead of by each
// statement, which for the small reads of a screen cost more than the reading. Inside a transaction
// already open the body just runs. Meant for bodies that only read.
template <class F>
auto in_read_snapshot(const Connection& db, F&& body) -> decltype(body()) {
  if (db.in_transaction()) return body();
  if (auto b = db.execute("BEGIN"); !b) return std::unexpected(std::move(b).error());
  auto r = body();
  if (r) {
    if (auto c = db.execute("COMMIT"); !c) r = std::unexpected(std::move(c).error());
  }
  if (db.in_transaction()) (void)db.execute("ROLLBACK");
  return r;
}

}  // namespace kivo::store
