#pragma once
// How the graph changed, derived from the fact ledger itself (recording and invalidation times, the
// supersedes links and the adoption ledger): the change timeline of a time window and the paged
// history of one entity with the audit event behind each change. Also the reads that feed entity
// typing: entities still needing a class, the class words the model proposed, and the typed entities
// with the nearest profiles. Read only.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/store/database.hpp"
#include "kivo/core/fields.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/graph/rows.hpp"
#include "kivo/store/hold_slicing.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

struct GraphChange {
  std::int64_t fact_id = 0;
  std::string at;
  std::string kind;  // "asserted", "corrected", "merged", "rejected"
  std::int64_t subject_id = 0;
  std::string subject_name;
  std::optional<std::string> predicate_label;
  std::optional<std::string> object_name;
  std::optional<nlohmann::json> object_value;
  std::optional<std::string> valid_from;
  std::optional<std::string> valid_to;
  std::optional<std::string> valid_from_precision;
  std::optional<std::string> valid_to_precision;
  float confidence = 0.0F;
  std::optional<std::string> source_kind;
  std::optional<std::int64_t> source_id;
  std::optional<std::string> source_title;
  std::optional<std::string> quote;
};
template <class F>
void describe(F& f, GraphChange& r) {
  f.record("GraphChange");
  f("fact_id", r.fact_id);
  f("at", r.at);
  f("kind", r.kind);
  f("subject_id", r.subject_id);
  f("subject_name", r.subject_name);
  f("predicate_label", r.predicate_label);
  f("object_name", r.object_name);
  f("object_value", r.object_value);
  f("valid_from", r.valid_from);
  f("valid_to", r.valid_to);
  f("valid_from_precision", r.valid_from_precision);
  f("valid_to_precision", r.valid_to_precision);
  f("confidence", r.confidence);
  f("source_kind", r.source_kind);
  f("source_id", r.source_id);
  f("source_title", r.source_title);
  f("quote", r.quote);
}

using EntityHistoryRow = EntityHistoryEntry;

struct EntityHistoryPage {
  std::vector<EntityHistoryRow> rows;
  std::int64_t total = 0;
};

struct NearestTypedEntity {
  std::int64_t entity_id = 0;
  std::int64_t type_id = 0;
  float similarity = 0.0F;
  friend bool operator==(const NearestTypedEntity&, const NearestTypedEntity&) = default;
};

// Events in [since, until), newest first; absent kinds: every kind, an empty list: none.
StoreResult<std::vector<GraphChange>> list_graph_changes(const Connection& db, std::string_view since,
                                                         std::string_view until, std::optional<std::int64_t> entity_id,
                                                         const std::optional<std::vector<std::string>>& kinds,
                                                         std::int64_t limit);
StoreResult<EntityHistoryPage> list_entity_fact_history(const Connection& db, std::int64_t entity_id,
                                                        std::int64_t limit, std::int64_t offset);

StoreResult<std::vector<GraphEntity>> list_entities_needing_type(const Connection& db, std::int64_t limit);
StoreResult<std::vector<ProposedEntityType>> list_proposed_entity_types(const Connection& db);
// Live typed entities with a comparable profile, most similar first (ties by id), at most k.
StoreResult<std::vector<NearestTypedEntity>> rank_nearest_typed_entities(const Connection& db, std::int64_t entity_id,
                                                                         std::size_t k);
// The same for several entities in one pass over short holds of the shared store's lock: the
// candidates are read page by page in id order and compared with no lock held. One list per entity,
// in the order given.
StoreResult<std::vector<std::vector<NearestTypedEntity>>> rank_nearest_typed_entities(
    const StoreHandle& store, std::span<const std::int64_t> entity_ids, std::size_t k, const HoldSlicing& slicing = {});

}  // namespace kivo::store::graph
