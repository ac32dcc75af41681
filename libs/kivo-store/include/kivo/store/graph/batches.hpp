#pragma once
// Undoable bulk rewrites of the graph. A predicate or attribute adoption rewrites the untyped facts
// spoken in some forms as new versions carrying the adopted relation type; a retype batch changes the
// classes of many entities. Each is one graph_batches row with its ledger rows (fact_adoptions,
// entity_retypes) and can be reverted as a whole. Also the read-only lists of proposed forms.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

struct AdoptionItem {
  std::int64_t old_fact_id = 0;
  std::int64_t subject_id = 0;
  std::variant<std::int64_t, std::string> object;  // an entity id, or a value as compact JSON text
};

struct AdoptionOutcome {
  std::int64_t batch_id = 0;
  std::int64_t remapped = 0;   // facts rewritten, superseded or merged
  std::int64_t left_off = 0;   // entity facts whose classes fit neither way, left untyped
  std::int64_t corrected = 0;  // entity facts written with subject and object exchanged
};

struct AttributeAdoptionCandidate {
  std::int64_t fact_id = 0;
  std::optional<std::int64_t> subject_type_id;
  nlohmann::json value;  // JSON null when the stored text does not parse
};

struct AttributeForm {
  std::string form;
  std::int64_t fact_count = 0;
  std::int64_t source_count = 0;
  std::optional<std::string> example;  // the stored JSON text of one value
  std::vector<std::string> domain_keys;
};

struct RelationForm {
  std::string form;
  std::int64_t fact_count = 0;
  std::int64_t source_count = 0;
  std::optional<std::string> example;  // "Ada → Acme"
};

struct ProposedPredicateSource {
  std::string form;
  std::string source_kind;
  std::int64_t source_id = 0;
  friend bool operator==(const ProposedPredicateSource&, const ProposedPredicateSource&) = default;
};

struct RetypeBatchOutcome {
  std::int64_t batch_id = 0;
  std::uint32_t retyped = 0;
};

// One transaction each, with the audit row "ontology.predicate_adopted".
StoreResult<AdoptionOutcome> adopt_predicate_facts(const Connection& db, std::int64_t relation_type_id,
                                                   std::span<const std::string> forms, bool swap,
                                                   std::optional<std::string_view> actor);
StoreResult<std::vector<AttributeAdoptionCandidate>> find_attribute_adoption_facts(const Connection& db,
                                                                                   std::span<const std::string> forms);
StoreResult<AdoptionOutcome> adopt_attribute_facts(const Connection& db, std::int64_t relation_type_id,
                                                   std::span<const std::pair<std::int64_t, nlohmann::json>> values,
                                                   std::optional<std::string_view> actor);
// The shared rewrite, inside the caller's transaction; writes no batch row and no audit row.
StoreResult<AdoptionOutcome> adopt_fact_versions(const Connection& db, std::int64_t batch_id,
                                                 std::int64_t relation_type_id, std::span<const AdoptionItem> items,
                                                 bool swap);
// Undoes an adoption or a retype batch; NotFound "batch" when nothing is left to undo.
StoreResult<std::uint32_t> revert_adoption_batch(const Connection& db, std::int64_t batch_id);

// Inside the caller's transaction: the entity's name when it was retyped, absent when skipped (merged,
// missing, or already of the class).
StoreResult<std::optional<std::string>> retype_entity_in_batch(const Connection& db, std::int64_t batch_id,
                                                               std::int64_t entity_id, std::int64_t type_id,
                                                               std::optional<std::string_view> actor);
StoreResult<RetypeBatchOutcome> retype_entity_batch(const Connection& db,
                                                    std::span<const std::pair<std::int64_t, std::int64_t>> pairs,
                                                    std::optional<std::string_view> actor, std::string_view kind);
StoreResult<RetypeBatchOutcome> retype_by_proposed_type(const Connection& db, std::int64_t type_id,
                                                        std::span<const std::string> words,
                                                        std::optional<std::string_view> actor);
StoreResult<std::uint32_t> revert_retype_batch(const Connection& db, std::int64_t batch_id);
// Inside the caller's transaction. An entity whose class was changed again after the batch keeps that
// later class (its row is closed but not counted); NotFound "batch" when no row is open.
StoreResult<std::uint32_t> revert_batch_retypes(const Connection& db, std::int64_t batch_id);
// The same walk under the name the adoption revert knows it by.
inline StoreResult<std::uint32_t> revert_entity_retypes(const Connection& db, std::int64_t batch_id) {
  return revert_batch_retypes(db, batch_id);
}

StoreResult<std::vector<AttributeForm>> list_attribute_forms(const Connection& db);
StoreResult<std::vector<RelationForm>> list_relation_forms(const Connection& db);
StoreResult<std::vector<ProposedPredicateSource>> list_proposed_predicates(const Connection& db);

}  // namespace kivo::store::graph
