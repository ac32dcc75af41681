#pragma once
// Entity merges and their revert. A merge moves every fact of the source onto the target, invalidates
// the facts that linked the two and the duplicates it made, combines aliases and profiles, redirects the
// source's pending reviews, re-checks the moved facts of functional relations and records what it did in
// entity_merges / entity_merge_facts so that the revert can take it back. Merge and revert each run in
// one transaction together with their follow-up checks and audit row.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

// A JSON array of texts; "[]" when writing fails.
std::string aliases_to_json(std::span<const std::string> names);

// Refused: "self_merge", "owner_entity" (entity 1 as source), "already_merged"; NotFound "entity".
StoreResult<std::int64_t> merge_entities(const Connection& db, std::int64_t source_id, std::int64_t target_id,
                                         std::optional<std::string_view> merged_by, std::string_view reason);
// Refused: NotFound "merge", "already_reverted", and "later_merge" while a later merge that is not
// reverted involves the target (its facts and aliases would be torn apart).
StoreResult<void> revert_entity_merge(const Connection& db, std::int64_t merge_id);

// Recomputes the disambiguators of the live entities named like `name` (ASCII case folded).
StoreResult<void> refresh_disambiguators(const Connection& db, std::string_view name);

}  // namespace kivo::store::graph
