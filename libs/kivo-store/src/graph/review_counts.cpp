#include "kivo/store/graph/review_counts.hpp"

#include "kivo/store/graph/facts.hpp"

namespace kivo::store::graph {

// The live facts without evidence in a live chunk, by their kept count of live evidence: the count
// reads the partial index that lists them alone.
#define KIVO_UNCONFIRMED_COUNT \
  "(SELECT count(*) FROM facts INDEXED BY facts_unconfirmed WHERE invalidated_at IS NULL AND live_evidence = 0)"

StoreResult<ReviewCounts> count_review_inbox(const Connection& db) {
  sweep_stale_fact_conflicts_for_read(db);
  return db.query_row<ReviewCounts>(
      "SELECT (SELECT count(*) FROM pending_facts) AS pending, (SELECT count(*) FROM resolution_reviews WHERE status = "
      "'pending' AND stage = 'human') AS duplicates, (SELECT count(*) FROM fact_conflicts c WHERE c.status = 'open' "
      "AND NOT EXISTS (SELECT 1 FROM facts f WHERE f.id IN (c.old_fact_id, c.new_fact_id) AND f.invalidated_at IS "
      "NOT NULL)) AS conflicts, " KIVO_UNCONFIRMED_COUNT
      " AS unconfirmed, (SELECT count(*) FROM facts WHERE confidence < ?1) - (SELECT "
      "count(*) FROM facts WHERE invalidated_at IS NOT NULL AND +confidence < ?1) AS lowconf, (SELECT count(*) FROM "
      "axiom_violations WHERE status = 'open') AS violations, (SELECT count(*) FROM "
      "ontology_defects WHERE status = 'open') AS defects, (SELECT count(*) FROM entity_merges WHERE reverted_at IS "
      "NULL) AS merges",
      {static_cast<double>(0.75F)}, [](const Statement& s) -> StoreResult<ReviewCounts> {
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
