#pragma once
// Whether a fact's ends suit its relation: the subject's class (or an ancestor) among the domains, the
// object's among the ranges. A side that lists no class, and an entity without a class, constrain
// nothing. Read only.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kivo/store/error.hpp"
#include "kivo/store/graph/ontology.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

enum class SideFit : std::uint8_t { no = 0, yes = 1, open = 2 };
enum class SignatureFit : std::uint8_t { open = 0, fits = 1, reversed = 2, mismatch = 3 };

// The entity's class; absent when it has none or does not exist.
StoreResult<std::optional<std::int64_t>> entity_class_id(const Connection& db, std::int64_t entity_id);
StoreResult<SideFit> type_fits_relation_side(const Connection& db, RelationSide side, std::int64_t relation_id,
                                             std::optional<std::int64_t> class_id);
// As given, else with subject and object exchanged, else mismatch.
StoreResult<SignatureFit> check_fact_signature(const Connection& db, std::int64_t relation_id, std::int64_t subject_id,
                                               std::int64_t object_id);

}  // namespace kivo::store::graph

namespace kivo::store::graph {

// Live entity-to-entity facts whose subject's class (or object's) lies outside the relation's domain
// (range) classes, ancestors counting; in recording order. No list: every live fact.
StoreResult<std::vector<std::int64_t>> facts_breaking_signature(const Connection& db,
                                                                const std::optional<std::vector<std::int64_t>>& ids);
// (recorded_at, id) of the same facts among those with ids in (after, upto], in recording order.
StoreResult<std::vector<std::pair<std::string, std::int64_t>>> facts_breaking_signature_between(const Connection& db,
                                                                                                std::int64_t after,
                                                                                                std::int64_t upto);
// One "signature" violation per fact (left = right = the fact); answers how many were new.
StoreResult<std::int64_t> record_signature_violation(const Connection& db, std::span<const std::int64_t> fact_ids);

}  // namespace kivo::store::graph
