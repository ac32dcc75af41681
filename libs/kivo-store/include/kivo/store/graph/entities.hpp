#pragma once
// An entity's own columns: creating the row, the user's rename and retype of one entity (one
// transaction with its audit rows, its retype batch and the disambiguator refreshes), and the model's
// type words (proposed and specific class words, at most 60 characters each).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kivo/store/error.hpp"
#include "kivo/store/graph/merges.hpp"  // refresh_disambiguators
#include "kivo/store/graph/rows.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

struct EntityTypeHints {
  std::optional<std::string> proposed_type;
  std::optional<std::string> specific_type;
  friend bool operator==(const EntityTypeHints&, const EntityTypeHints&) = default;
};

// The name trimmed of white space; every other column takes its default. No check of the name here.
StoreResult<std::int64_t> insert_entity(const Connection& db, std::optional<std::int64_t> type_id,
                                        std::string_view name, std::optional<std::string_view> specific_type);
// Refusals before anything is written: "entity_name_required", "entity_name_too_long" (over 100
// characters), "unknown_entity_type"; a missing or merged entity is NotFound "entity". Needs the plain
// connection (opens its own transaction). Answers the entity's node after the change.
StoreResult<GraphNode> rename_or_retype_entity(const Connection& db, std::int64_t entity_id,
                                               std::optional<std::int64_t> type_id,
                                               std::optional<std::string_view> name);
StoreResult<std::optional<EntityTypeHints>> get_entity_type_hints(const Connection& db, std::int64_t entity_id);
StoreResult<std::optional<std::string>> entity_name_by_id(const Connection& db, std::int64_t entity_id);
// The first proposed word stays until a retype clears it; the latest specific word replaces the last.
StoreResult<void> set_proposed_type(const Connection& db, std::int64_t entity_id, std::string_view word);
StoreResult<void> set_specific_type(const Connection& db, std::int64_t entity_id, std::string_view word);

}  // namespace kivo::store::graph
