#include "kivo/store/graph/review_counts.hpp"

#include "kivo/store/graph/facts.hpp"

namespace kivo::store::graph {

// The live facts without evidence in a live chunk, counted as the live facts without any evidence
// plus the live facts whose every piece of evidence lies in a superseded chunk. The first part is a
// difference of counts read in index order (the evidence's distinct fact ids in one pass over its
// key); the second starts from the superseded chunks, so no statement searches the evidence of every
// fact. (Evidence always belongs to a stored fact and a stored chunk: the foreign keys delete it with
// either.)
#define KIVO_UNCONFIRMED_COUNT                                                                                   \
  "((SELECT count(*) FROM facts) - (SELECT count(*) FROM facts WHERE invalidated_at IS NOT NULL) - (SELECT "     \
  "count(DISTINCT fact_id) FROM fact_evidence) + (SELECT count(*) FROM facts f WHERE "                           \
  "f.invalidated_at IS NOT NULL AND EXISTS (SELECT 1 FROM fact_evidence fe WHERE fe.fact_id = f.id)) + (SELECT " \
  "count(*) FROM (SELECT fe.fact_id FROM fact_evidence fe WHERE fe.chunk_id IN (SELECT id FROM graph_chunks "    \
  "WHERE superseded_at IS NOT NULL) GROUP BY fe.fact_id) s JOIN facts f ON f.id = s.fact_id WHERE "              \
  "f.invalidated_at IS NULL AND NOT EXISTS (SELECT 1 FROM fact_evidence fe JOIN graph_chunks c ON c.id = "       \
  "fe.chunk_id WHERE fe.fact_id = s.fact_id AND c.superseded_at IS NULL)))"

StoreResult<ReviewCounts> count_review_inbox(const Connection& db) {
  KIVO_TRY(mark_stale_fact_conflicts(db));
  return db.query_row<ReviewCounts>(
      "SELECT (SELECT count(*) FROM pending_facts) AS pending, (SELECT count(*) FROM resolution_reviews WHERE status = "
      "'pending' AND stage = 'human') AS duplicates, (SELECT count(*) FROM fact_conflicts WHERE status = 'open') AS "
      "conflicts, " KIVO_UNCONFIRMED_COUNT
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
