#pragma once
// Ontology growth: the suggestions counted from the stored evidence acted on — missing relations and
// classes created, untyped facts adopted onto relations and entities retyped onto classes (one batch
// each), the handled misses deleted, and one audit event when anything changed. The caller holds
// the store lock for the whole call.
#include <cstdint>
#include <string>
#include <vector>

#include "kivo/store/sql.hpp"

namespace kivo::graphjobs {

struct OntologyGrowth {
  std::vector<std::string> relations;  // keys created
  std::vector<std::string> classes;    // keys created
  std::vector<std::int64_t> batches;   // batches that changed something
  std::int64_t facts_remapped = 0;     // facts adopted plus entities retyped
};

[[nodiscard]] store::StoreResult<OntologyGrowth> auto_extend_ontology(const store::Connection& db);

}  // namespace kivo::graphjobs
