#pragma once
#include <string_view>

// A fact's one relation word (the most frequent among its evidence, ties alphabetical, as the view
// fact_surface_predicate defines it), joined as `sp` with the column `sp.proposed_predicate`. The join
// finds the word through the evidence key of the one fact at hand; joining the view instead builds
// the word of every fact in the ledger before the first row.
#define KIVO_SURFACE_PREDICATE_JOIN(fact_id)                                                                       \
  "LEFT JOIN fact_evidence sp ON sp.rowid = (SELECT spe.rowid FROM fact_evidence spe WHERE spe.fact_id = " fact_id \
  " AND spe.proposed_predicate IS NOT NULL GROUP BY spe.proposed_predicate ORDER BY count(*) DESC, "               \
  "spe.proposed_predicate LIMIT 1)"

// The same word as a value, for the last argument of coalesce() after the relation type's key or label
// (both NOT NULL): coalesce() stops at its first non-NULL argument, so only a fact without a relation
// type groups its evidence. The join above grouped every fact's evidence, a temporary table or two
// per row, whether the word was read or not.
#define KIVO_SURFACE_PREDICATE_OF(fact_id)                                                           \
  "(SELECT spe.proposed_predicate FROM fact_evidence spe WHERE spe.fact_id = " fact_id               \
  " AND spe.proposed_predicate IS NOT NULL GROUP BY spe.proposed_predicate ORDER BY count(*) DESC, " \
  "spe.proposed_predicate LIMIT 1)"

// The ids of the live facts naming entity ?1 on either side, through the two live-fact indexes (SQLite
// answers "subject_id = ?1 OR object_id = ?1" by scanning every fact). A self loop comes twice; the
// list is meant for "id IN".
#define KIVO_LIVE_FACT_IDS_OF_ENTITY_1                                                                     \
  "(SELECT id FROM facts WHERE subject_id = ?1 AND invalidated_at IS NULL UNION ALL SELECT id FROM facts " \
  "WHERE object_id = ?1 AND invalidated_at IS NULL)"

// The open violations naming fact `fact_id` (as the right fact only for kinds other than a derived
// contradiction) and the open conflicts naming it, each side through its own index: SQLite answers an
// OR of the two columns by reading every row. A row naming the fact on both sides comes twice; the
// lists are meant for "id IN".
#define KIVO_OPEN_VIOLATION_IDS_OF_FACT(fact_id)                                               \
  "(SELECT id FROM axiom_violations WHERE status = 'open' AND left_fact = " fact_id            \
  " UNION ALL SELECT id FROM axiom_violations WHERE status = 'open' AND right_fact = " fact_id \
  " AND kind <> "                                                                              \
  "'derived_contradiction')"
#define KIVO_OPEN_CONFLICT_IDS_OF_FACT(fact_id)                                     \
  "(SELECT id FROM fact_conflicts WHERE status = 'open' AND old_fact_id = " fact_id \
  " UNION ALL SELECT id FROM "                                                      \
  "fact_conflicts WHERE status = 'open' AND new_fact_id = " fact_id ")"

// The same rows as a table for FROM, with the columns the entity detail reads: choosing the latest of
// them sorts only these rows (an "id IN" list builds a temporary table of its own first).
#define KIVO_OPEN_VIOLATIONS_OF_FACT(fact_id)                                                                  \
  "(SELECT id, kind, detail, detected_at FROM axiom_violations WHERE status = 'open' AND left_fact = " fact_id \
  " UNION ALL SELECT id, kind, detail, detected_at FROM axiom_violations WHERE status = 'open' AND "           \
  "right_fact = " fact_id " AND kind <> 'derived_contradiction')"
#define KIVO_OPEN_CONFLICTS_OF_FACT(fact_id)                                                    \
  "(SELECT id, created_at FROM fact_conflicts WHERE status = 'open' AND old_fact_id = " fact_id \
  " UNION ALL SELECT id, created_at FROM fact_conflicts WHERE status = 'open' AND new_fact_id = " fact_id ")"

namespace kivo::store::graph::detail {

// The live facts touching the frontier, in fact order: one search of each live-fact index (an OR of the
// two columns made SQLite scan every fact); the UNION keeps a fact found by both searches once.
inline constexpr std::string_view kNeighbourFactsSql =
    "SELECT id, subject_id, object_id FROM facts WHERE invalidated_at IS NULL AND object_id IS NOT NULL AND "
    "subject_id IN (SELECT value FROM json_each(?1)) UNION SELECT id, subject_id, object_id FROM facts WHERE "
    "invalidated_at IS NULL AND object_id IS NOT NULL AND object_id IN (SELECT value FROM json_each(?1)) ORDER BY 1";
// The same for a frontier of one entity ?1 (every neighbourhood's first round), without the lists.
inline constexpr std::string_view kNeighbourFactsOfOneSql =
    "SELECT id, subject_id, object_id FROM facts WHERE invalidated_at IS NULL AND object_id IS NOT NULL AND "
    "subject_id = ?1 UNION SELECT id, subject_id, object_id FROM facts WHERE invalidated_at IS NULL AND object_id IS "
    "NOT NULL AND object_id = ?1 ORDER BY 1";

// The sources of the live facts touching the listed entities ?1, one row per (kind with "meeting_notes"
// read as "meeting", source id, the fact's subject when listed, its object when listed): the facts are
// found through the two live-fact indexes and their evidence through its key. An OR of the two columns
// made SQLite read every evidence row of the graph for a view of a few entities.
inline constexpr std::string_view kSourceRowsSql =
    "SELECT DISTINCT CASE fe.source_kind WHEN 'meeting_notes' THEN 'meeting' ELSE fe.source_kind END, fe.source_id, "
    "CASE WHEN f.subject_id IN (SELECT value FROM json_each(?1)) THEN f.subject_id END, CASE WHEN f.object_id IN "
    "(SELECT value FROM json_each(?1)) THEN f.object_id END FROM (SELECT id, subject_id, object_id FROM facts WHERE "
    "invalidated_at IS NULL AND subject_id IN (SELECT value FROM json_each(?1)) UNION SELECT id, subject_id, "
    "object_id FROM facts WHERE invalidated_at IS NULL AND object_id IN (SELECT value FROM json_each(?1))) f JOIN "
    "fact_evidence fe ON fe.fact_id = f.id";

}  // namespace kivo::store::graph::detail
