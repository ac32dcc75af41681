/*
 * Empties the graph of entities, facts and what hangs on them, and queues every source for
 * extraction again. Sources, chunks, the entity with id 1 and the class and relation types stay.
 * All of it runs in one transaction, the counts for the caller taken first.
 */
#include "kivo/store/graph/purge.hpp"

#include <array>
#include <string_view>

#include "graph/tx.hpp"

namespace kivo::store::graph {

namespace {

// Rows that point into another listed table go before that table; the two self-references are
// cleared before their own tables are emptied. The verdict cache goes with the entities it names.
constexpr std::array<std::string_view, 25> kPurge{
    "DELETE FROM fact_conflicts",
    "DELETE FROM resolution_reviews",
    "DELETE FROM entity_merge_facts",
    "DELETE FROM entity_merges",
    "DELETE FROM fact_adoptions",
    "DELETE FROM entity_retypes",
    "DELETE FROM graph_batches",
    "DELETE FROM axiom_violations",
    "DELETE FROM fact_derivations",
    "DELETE FROM derived_facts",
    "DELETE FROM rules",
    "DELETE FROM pending_facts",
    "DELETE FROM rejected_facts",
    "UPDATE facts SET supersedes = NULL",
    "DELETE FROM fact_evidence",
    "DELETE FROM facts",
    "UPDATE entities SET merged_into = NULL",
    "DELETE FROM entities WHERE id <> 1",
    "UPDATE entities SET profile_embedding = NULL, profile_n = 0, disambiguator = NULL WHERE id = 1",
    "DELETE FROM resolution_verdicts",
    "DELETE FROM ontology_misses",
    "DELETE FROM ontology_proposals",
    "DELETE FROM extraction_drops",
    "UPDATE graph_chunks SET extracted_at = NULL",
    "UPDATE graph_sources SET state = 'queued', extracted_at = NULL, error = NULL",
};

}  // namespace

StoreResult<PurgeCounts> purge_graph_store(const Connection& db, bool clear_audit) {
  return detail::in_transaction(db, [&]() -> StoreResult<PurgeCounts> {
    PurgeCounts c;
    // Counted before the deletes, which would leave nothing to count. Entity 1 is left out as it
    // survives; the facts include invalidated ones.
    c.entities = KIVO_TRY(db.query_int("SELECT count(*) FROM entities WHERE id <> 1"));
    c.facts = KIVO_TRY(db.query_int("SELECT count(*) FROM facts"));
    // Runs in list order, which the references between the tables depend on; the first failing
    // statement ends the purge.
    for (const auto sql : kPurge) KIVO_TRY(db.execute(sql));
    // The audit trail outlives a purge unless the caller asks otherwise.
    if (clear_audit) KIVO_TRY(db.execute("DELETE FROM graph_audit_events"));
    return c;
  });
}

}  // namespace kivo::store::graph
