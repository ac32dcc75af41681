#include "kivo/store/graph/review_counts.hpp"

#include "kivo/store/graph/facts.hpp"

namespace kivo::store::graph {

// The counts are kept in one row as the rows they count change. The open conflicts a fact's
// invalidation made stale are kept apart until a reader settles them: they are left out here
// whether or not the sweep before could write.
StoreResult<ReviewCounts> count_review_inbox(const Connection& db) {
  sweep_stale_fact_conflicts_for_read(db);
  return db.query_row<ReviewCounts>(
      "SELECT pending, duplicates, conflicts - (SELECT count(*) FROM stale_fact_conflicts) AS conflicts, unconfirmed, "
      "lowconf, violations, defects, merges FROM review_counts WHERE id = 1",
      {}, [](const Statement& s) -> StoreResult<ReviewCounts> {
        ReviewCounts c;
        c.pending = KIVO_TRY(s.get_int("pending"));
        c.duplicates = KIVO_TRY(s.get_int("duplicates"));
        c.conflicts = KIVO_TRY(s.get_int("conflicts"));
        c.unconfirmed = KIVO_TRY(s.get_int("unconfirmed"));
        c.lowconf = KIVO_TRY(s.get_int("lowconf"));
        c.violations = KIVO_TRY(s.get_int("violations"));
        c.defects = KIVO_TRY(s.get_int("defects"));
        c.merges = KIVO_TRY(s.get_int("merges"));
        return c;
      });
}

}  // namespace kivo::store::graph
