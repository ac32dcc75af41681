#include "kivo/store/graph/review_counts.hpp"

#include "kivo/store/graph/facts.hpp"

namespace kivo::store::graph {

// The live facts without evidence in a live chunk: the live facts, less the facts with evidence in a
// live chunk, plus those of them that are invalidated. The facts with such evidence are those with any
// evidence (their distinct ids in one pass over the evidence's key, each compared with the one before;
// a GROUP BY costs twice as much) less those whose every piece lies in a superseded chunk; these are
// found from the superseded chunks' evidence through the chunk index, which holds the fact id, each
// tested against the same list of superseded chunks rather than by reading its chunks' rows. The
// invalidated ones are few and read through their partial index. (Evidence always belongs to a stored
// fact and a stored chunk: the foreign keys delete it with either.)
#define KIVO_SUPERSEDED_CHUNKS "(SELECT id FROM graph_chunks WHERE superseded_at IS NOT NULL)"
#define KIVO_UNCONFIRMED_COUNT                                                                                     \
  "((SELECT count(*) FROM facts) - (SELECT count(*) FROM facts WHERE invalidated_at IS NOT NULL) - (SELECT "       \
  "count(*) FROM (SELECT DISTINCT fact_id FROM fact_evidence)) + (SELECT count(*) FROM (SELECT "                   \
  "fe.fact_id FROM fact_evidence fe WHERE fe.chunk_id IN " KIVO_SUPERSEDED_CHUNKS                                  \
  " GROUP BY fe.fact_id) s WHERE NOT EXISTS (SELECT 1 FROM fact_evidence e WHERE e.fact_id = s.fact_id AND "       \
  "e.chunk_id NOT IN " KIVO_SUPERSEDED_CHUNKS                                                                      \
  ")) + (SELECT count(*) FROM facts f WHERE f.invalidated_at IS NOT NULL AND EXISTS (SELECT 1 FROM fact_evidence " \
  "e WHERE e.fact_id = f.id AND e.chunk_id NOT IN " KIVO_SUPERSEDED_CHUNKS ")))"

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
