#pragma once
// The graph's append-only decision log (graph_audit_events) and the engine-state row graph_settings.
// Every writer logs on the same connection right after its change, inside its own transaction when it
// has one, so the change and its audit row commit or roll back together.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/core/fields.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

struct GraphAuditEvent {
  std::int64_t id = 0;
  std::optional<std::string> actor;  // "you", or absent for the engine
  std::string action;                // dotted action name, e.g. "merge.apply"
  std::string target_kind;
  std::optional<std::int64_t> target_id;
  nlohmann::json detail;  // JSON null when the stored text does not parse
  std::string created_at;
};
template <class F>
void describe(F& f, GraphAuditEvent& r) {
  f.record("GraphAuditEvent");
  f("id", r.id);
  f("actor", r.actor);
  f("action", r.action);
  f("target_kind", r.target_kind);
  f("target_id", r.target_id);
  f("detail", r.detail);
  f("created_at", r.created_at);
}

struct AuditPage {
  std::vector<GraphAuditEvent> events;  // newest first
  std::int64_t total = 0;               // rows matching the filter, independent of paging
};

// Appends one row; the detail is stored as compact JSON (object keys in ascending byte order).
StoreResult<void> log_graph_audit(const Connection& db, std::optional<std::string_view> actor, std::string_view action,
                                  std::string_view target_kind, std::optional<std::int64_t> target_id,
                                  const nlohmann::json& detail);

// A page of the log, newest first; with a prefix only the actions that begin with exactly that text
// (no pattern characters: "fact_" matches "fact_x" but never "factAx").
StoreResult<AuditPage> list_graph_audit(const Connection& db, std::optional<std::string_view> action_prefix,
                                        std::int64_t limit, std::int64_t offset);

// The user-facing decisions: actions beginning "review.", "fact.", "conflict.", "merge.", "violation.",
// "defect.", "pending." or "entity."; the merge a review decision made is told by that decision alone.
StoreResult<AuditPage> list_decision_audit(const Connection& db, std::int64_t limit, std::int64_t offset);

// What a page shows for the ids the decisions' details and targets keep: an entity's name (also once
// it was merged away), a fact's subject, relation and object, a class's label. An id whose row is gone
// has no entry.
struct DecisionFactWords {
  std::string subject;
  std::optional<std::string> predicate;  // absent when its relation was deleted
  std::optional<std::string> object;     // the object entity's name
  nlohmann::json object_value;           // the literal object, JSON null when there is an object entity
};
template <class F>
void describe(F& f, DecisionFactWords& r) {
  f.record("DecisionFactWords");
  f("subject", r.subject);
  f("predicate", r.predicate);
  f("object", r.object);
  f("object_value", r.object_value);
}
struct DecisionNames {
  std::map<std::int64_t, std::string> entities;
  std::map<std::int64_t, DecisionFactWords> facts;
  std::map<std::int64_t, std::string> classes;
};
template <class F>
void describe(F& f, DecisionNames& r) {
  f.record("DecisionNames");
  f("entities", r.entities);
  f("facts", r.facts);
  f("classes", r.classes);
}
StoreResult<DecisionNames> name_decision_targets(const Connection& db, const std::vector<GraphAuditEvent>& events);

// Whether automatic reasoning is due: never with an interval of 0, always when it never ran, else once
// the interval has fully passed since last_inference_at.
StoreResult<bool> inference_due(const Connection& db, std::uint32_t interval_minutes);
StoreResult<void> set_embed_model(const Connection& db, std::string_view model, std::int64_t dim);
StoreResult<void> touch_last_inference(const Connection& db);
// Raises ontology_version by one and answers the new value.
StoreResult<std::int64_t> bump_ontology_version(const Connection& db);

}  // namespace kivo::store::graph
