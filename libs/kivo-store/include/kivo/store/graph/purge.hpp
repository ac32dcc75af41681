#pragma once
// Empties what extraction, resolution, review and reasoning put into the knowledge graph, keeping the
// ontology, the source texts and chunks (with their vectors), the owner entity and the settings row, and
// queues every source again. All or nothing, in one transaction.
#include <cstdint>

#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

struct PurgeCounts {
  std::int64_t entities = 0;  // entity rows other than the owner before the purge, merged ones included
  std::int64_t facts = 0;     // fact rows before the purge, live or not
};

// `clear_audit` also empties the audit log (its details carry names).
StoreResult<PurgeCounts> purge_graph_store(const Connection& db, bool clear_audit);

}  // namespace kivo::store::graph
