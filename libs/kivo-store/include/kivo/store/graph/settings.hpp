#pragma once
// Small shared pieces of the graph store: the settings row as a whole, the headline counts, undoable
// batches, JSON id lists for json_each, single-value lookups, and the resolution-verdict cache upkeep.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kivo/core/fields.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

struct GraphSettingsRow {
  std::int64_t pack_version = 0;
  std::optional<std::string> seeded_at;
  std::optional<std::string> embed_model;
  std::optional<std::int64_t> embed_dim;
  std::int64_t ontology_version = 1;
  std::optional<std::string> last_run_at;
  std::optional<std::string> last_inference_at;
};
template <class F>
void describe(F& f, GraphSettingsRow& s) {
  f.record("GraphSettingsRow");
  f("pack_version", s.pack_version);
  f("seeded_at", s.seeded_at);
  f("embed_model", s.embed_model);
  f("embed_dim", s.embed_dim);
  f("ontology_version", s.ontology_version);
  f("last_run_at", s.last_run_at);
  f("last_inference_at", s.last_inference_at);
}

struct GraphCounts {
  std::int64_t entities = 0;  // live, the owner left out
  std::int64_t facts = 0;     // live (closed ones included)
  std::int64_t chunks = 0;    // every chunk row, superseded ones included
  std::int64_t derived = 0;   // live derived facts
};
template <class F>
void describe(F& f, GraphCounts& c) {
  f.record("GraphCounts");
  f("entities", c.entities);
  f("facts", c.facts);
  f("chunks", c.chunks);
  f("derived", c.derived);
}

StoreResult<GraphSettingsRow> read_graph_settings(const Connection& db);
StoreResult<void> touch_last_run(const Connection& db);
StoreResult<GraphCounts> count_graph_rows(const Connection& db);
// Runs a parameterless count statement and answers column 0 of its first row.
StoreResult<std::int64_t> query_single_count(const Connection& db, std::string_view sql);

// Starts an undoable batch ("adopt_predicate", "adopt_attribute", "retype", "auto_extend",
// "type_resolution"; actor "you" or absent) and answers its id.
StoreResult<std::int64_t> create_graph_batch(const Connection& db, std::string_view kind,
                                             std::optional<std::string_view> actor);

// [3,17,42]: the ids in order, duplicates kept; [] for none.
std::string ids_to_json(std::span<const std::int64_t> ids);

// Runs a lookup with the id bound as ?1: true when it finds a row.
StoreResult<bool> id_row_exists(const Connection& db, std::string_view sql, std::int64_t id);

// The key of an unordered entity pair in the verdict cache: the smaller id first, "12:40".
std::string resolution_pair_key(std::int64_t a, std::int64_t b);
// Drops every cached resolution verdict that names one of the entities. Every operation that deletes
// an entity or merges it away calls this inside its transaction, so a verdict never outlives the
// entity it names and a reused id is never judged on an old answer. Answers the rows deleted.
StoreResult<std::int64_t> forget_entity_verdicts(const Connection& db, std::span<const std::int64_t> entity_ids);

}  // namespace kivo::store::graph
