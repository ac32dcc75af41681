#pragma once
// Seeding the built-in ontology pack and merging any pack into the stored ontology. The merge is a diff,
// never a reset: it inserts what is missing, refreshes rows the user never edited (their parent, domain
// and range lists then follow the pack), spares the values of edited rows and only adds links to them,
// never deletes anything and, for seeding, leaves out the built-in keys the user deleted.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/graph/pack.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/graph/ontology.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

struct SeedReport {
  std::uint64_t classes_added = 0;
  std::uint64_t classes_updated = 0;
  std::uint64_t relations_added = 0;
  std::uint64_t relations_updated = 0;
  std::uint64_t skipped_retired = 0;
  std::uint64_t links_added = 0;
  friend bool operator==(const SeedReport&, const SeedReport&) = default;
};

// "SeedReport { classes_added: 21, ... }".
std::string seed_report_debug(const SeedReport& report);
// The six counters under their names (keys in ascending order when dumped).
nlohmann::json serialize_seed_report(const SeedReport& report);

// Parses and validates the carried pack ("bad_pack" on a problem) and seeds it.
StoreResult<SeedReport> seed_builtin_ontology(const Connection& db);
// Merges the pack in one transaction when the stored pack version is lower than the pack's, then stores
// its version, audits "ontology.seeded" and raises the ontology version when anything changed. An
// all-zero report, and nothing written, when the stored version is not lower.
StoreResult<SeedReport> seed_ontology_pack(const Connection& db, const kivo::graph::Pack& pack);
// Forgets the seeded version and the retired keys, then seeds the built-in pack again.
StoreResult<SeedReport> restore_builtin_ontology(const Connection& db);
// The merge itself, inside the caller's transaction. `builtin` is written to inserted rows and folded
// into updated ones; `skip_retired` leaves out the keys of ontology_retired_keys.
StoreResult<SeedReport> merge_ontology_pack(const Connection& db, const kivo::graph::Pack& pack, bool builtin,
                                            bool skip_retired);

// The ids of the keys the map holds, in list order; other keys are skipped.
std::vector<std::int64_t> collect_class_ids(std::span<const std::string> keys, const ClassKeyMap& classes);

}  // namespace kivo::store::graph
