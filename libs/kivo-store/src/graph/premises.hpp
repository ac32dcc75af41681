#pragma once
// A derived fact rests on its premises: once one of them is no longer live (rejected, closed into a new
// version, retracted, merged away), the derivation goes with it in the same transaction, rather than
// lingering until the next reasoning run. The run that follows derives again from what is live.
#include "kivo/store/sql.hpp"

namespace kivo::store::graph::detail {

inline StoreResult<void> retire_unsupported_derivations(const Connection& db) {
  KIVO_TRY(db.execute(
      "UPDATE derived_facts SET invalidated_at = datetime('now') WHERE invalidated_at IS NULL AND EXISTS (SELECT 1 "
      "FROM fact_derivations fd JOIN facts f ON f.id = fd.premise_fact_id WHERE fd.derived_fact_id = derived_facts.id "
      "AND f.invalidated_at IS NOT NULL)"));
  return {};
}

}  // namespace kivo::store::graph::detail
