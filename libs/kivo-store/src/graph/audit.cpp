/*
 * Writes and reads the graph's audit trail and keeps the settings row with id 1. Events are stored
 * with their detail as JSON text, listed newest first in pages, and then passed to
 * name_decision_targets, which looks up names for the ids they mention. The action prefixes and
 * detail keys tie the two sides together: an event written under other keys can still be listed,
 * but those ids get no names. No function here opens a transaction, so an audit row stands or
 * falls with the transaction its caller holds.
 */
#include "kivo/store/graph/audit.hpp"

#include <charconv>
#include <set>

#include "graph/stored_json.hpp"

namespace kivo::store::graph {

namespace {

StoreResult<GraphAuditEvent> read_audit_row(const Statement& s) {
  GraphAuditEvent e;
  e.id = KIVO_TRY(s.get_int("id"));
  e.actor = KIVO_TRY(s.get_opt_text("actor"));
  e.action = KIVO_TRY(s.get_text("action"));
  e.target_kind = KIVO_TRY(s.get_text("target_kind"));
  e.target_id = KIVO_TRY(s.get_opt_int("target_id"));
  const auto detail = KIVO_TRY(s.get_text("detail"));
  // Detail text that does not parse becomes null, so one damaged row does not fail the whole page.
  e.detail = parse_stored_json(detail);
  if (e.detail.is_discarded()) e.detail = nullptr;
  e.created_at = KIVO_TRY(s.get_text("created_at"));
  return e;
}

constexpr std::string_view kColumns =
    "SELECT id, actor, action, target_kind, target_id, detail, created_at FROM graph_audit_events";

// An exact prefix test: no pattern characters, and case counts.
constexpr std::string_view kPrefixFilter = "(?1 IS NULL OR substr(action, 1, length(?1)) = ?1)";

// A merge made by a review decision is that decision's own entry ("review.merge" names the merge), not a
// second one.
constexpr std::string_view kDecisionFilter =
    "(substr(action, 1, 7) = 'review.' OR substr(action, 1, 5) = 'fact.' OR substr(action, 1, 9) = 'conflict.' "
    "OR substr(action, 1, 6) = 'merge.' OR substr(action, 1, 10) = 'violation.' OR substr(action, 1, 7) = 'defect.' "
    "OR substr(action, 1, 8) = 'pending.' OR substr(action, 1, 7) = 'entity.') AND NOT (action = 'merge.apply' AND "
    "json_extract(detail, '$.reason') IS 'review decision')";

}  // namespace

StoreResult<void> log_graph_audit(const Connection& db, std::optional<std::string_view> actor, std::string_view action,
                                  std::string_view target_kind, std::optional<std::int64_t> target_id,
                                  const nlohmann::json& detail) {
  // dump() throws on a string that is not valid UTF-8, so the detail must hold UTF-8 text.
  const std::string text = detail.dump();
  KIVO_TRY(db.execute(
      "INSERT INTO graph_audit_events (actor, action, target_kind, target_id, detail) VALUES (?1, ?2, ?3, ?4, ?5)",
      {actor, action, target_kind, target_id, text}));
  return {};
}

// A null prefix lists all events. total counts the matches before limit and offset apply: with 45
// matches, limit 20 and offset 40, the page holds 5 events and total is 45.
StoreResult<AuditPage> list_graph_audit(const Connection& db, std::optional<std::string_view> action_prefix,
                                        std::int64_t limit, std::int64_t offset) {
  AuditPage page;
  page.total = KIVO_TRY(db.query_int(
      std::string("SELECT count(*) FROM graph_audit_events WHERE ").append(kPrefixFilter), {action_prefix}));
  // The id settles the order of events that share a created_at, so an event keeps its place from
  // one page to the next.
  page.events =
      KIVO_TRY(db.query_list<GraphAuditEvent>(std::string(kColumns)
                                                  .append(" WHERE ")
                                                  .append(kPrefixFilter)
                                                  .append(" ORDER BY created_at DESC, id DESC LIMIT ?2 OFFSET ?3"),
                                              {action_prefix, limit, offset}, read_audit_row));
  return page;
}

// This filter takes no parameter, so limit and offset are ?1 and ?2 here, not ?2 and ?3 as in
// list_graph_audit.
StoreResult<AuditPage> list_decision_audit(const Connection& db, std::int64_t limit, std::int64_t offset) {
  AuditPage page;
  page.total =
      KIVO_TRY(db.query_int(std::string("SELECT count(*) FROM graph_audit_events WHERE ").append(kDecisionFilter)));
  page.events =
      KIVO_TRY(db.query_list<GraphAuditEvent>(std::string(kColumns)
                                                  .append(" WHERE ")
                                                  .append(kDecisionFilter)
                                                  .append(" ORDER BY created_at DESC, id DESC LIMIT ?1 OFFSET ?2"),
                                              {limit, offset}, read_audit_row));
  return page;
}

namespace {

// An id kept in a detail as a number or as its decimal text.
std::optional<std::int64_t> detail_id(const nlohmann::json& detail, const char* key) {
  // This also covers the null that read_audit_row leaves for an unreadable detail.
  if (!detail.is_object()) return std::nullopt;
  const auto it = detail.find(key);
  if (it == detail.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    std::int64_t v = 0;
    const auto* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v);
    // from_chars stops at the first character that is no digit, so the end check is what rejects
    // "12a". "42" gives 42; empty text or a number too large for 64 bits gives no id.
    if (!text.empty() && r.ec == std::errc() && r.ptr == end) return v;
  }
  return std::nullopt;
}

}  // namespace

StoreResult<DecisionNames> name_decision_targets(const Connection& db, const std::vector<GraphAuditEvent>& events) {
  // Ids are gathered in sets first, so one that many events mention is looked up once.
  std::set<std::int64_t> entities, facts, classes;
  for (const auto& e : events) {
    for (const char* key : {"left", "right", "source", "target", "object_id"})
      if (auto id = detail_id(e.detail, key)) entities.insert(*id);
    for (const char* key : {"fact", "old_fact", "new_fact"})
      if (auto id = detail_id(e.detail, key)) facts.insert(*id);
    for (const char* key : {"from_type_id", "to_type_id"})
      if (auto id = detail_id(e.detail, key)) classes.insert(*id);
    // target_id counts only under a matching target_kind: the same number may also be the id of a
    // relation type or another row.
    if (e.target_id && e.target_kind == "entity") entities.insert(*e.target_id);
    if (e.target_id && e.target_kind == "fact") facts.insert(*e.target_id);
  }
  DecisionNames names;
  const RowReader<std::string> text = [](const Statement& s) { return s.get_text(0); };
  // The names are those of now, not of the time of the event. Merged entities and invalidated
  // facts are not filtered out, so old decisions still find theirs; an id with no row is simply
  // left out of the map.
  for (const auto id : entities)
    if (auto name = KIVO_TRY(db.query_optional<std::string>("SELECT canonical_name FROM entities WHERE id = ?1", {id}, text)))
      names.entities.emplace(id, std::move(*name));
  for (const auto id : classes)
    if (auto label = KIVO_TRY(db.query_optional<std::string>("SELECT label FROM entity_types WHERE id = ?1", {id}, text)))
      names.classes.emplace(id, std::move(*label));
  const RowReader<DecisionFactWords> words = [](const Statement& s) -> StoreResult<DecisionFactWords> {
    DecisionFactWords w;
    w.subject = KIVO_TRY(s.get_text(0));
    w.predicate = KIVO_TRY(s.get_opt_text(1));
    w.object = KIVO_TRY(s.get_opt_text(2));
    const auto value = KIVO_TRY(s.get_opt_text(3));
    // The name of an object entity wins; the stored value is used only when the fact has none.
    if (value && !w.object) {
      w.object_value = parse_stored_json(*value);
      if (w.object_value.is_discarded()) w.object_value = nullptr;
    }
    return w;
  };
  // Only the subject is required. The outer joins let a fact without a relation type, or with a
  // plain value as its object, still yield its words.
  for (const auto id : facts)
    if (auto w = KIVO_TRY(db.query_optional<DecisionFactWords>(
            "SELECT s.canonical_name, r.label, o.canonical_name, f.object_value FROM facts f JOIN entities s ON s.id = "
            "f.subject_id LEFT JOIN relation_types r ON r.id = f.predicate_id LEFT JOIN entities o ON o.id = f.object_id "
            "WHERE f.id = ?1",
            {id}, words)))
      names.facts.emplace(id, std::move(*w));
  return names;
}

StoreResult<bool> inference_due(const Connection& db, std::uint32_t interval_minutes) {
  // An interval of 0 switches inference off, even when it has never run.
  if (interval_minutes == 0) return false;
  const auto last =
      KIVO_TRY(db.query_row<std::optional<std::string>>("SELECT last_inference_at FROM graph_settings WHERE id = 1", {},
                                                        [](const Statement& s) { return s.get_opt_text(0); }));
  // No recorded run counts as due at once.
  if (!last) return true;
  // SQLite does the time arithmetic, and both sides are datetime() text in one format, so
  // comparing text compares times. A last run at 10:00 with an interval of 30 is due from 10:30
  // on.
  const auto due = KIVO_TRY(db.query_int("SELECT datetime(?1, '+' || ?2 || ' minutes') <= datetime('now')",
                                         {*last, static_cast<std::int64_t>(interval_minutes)}));
  return due != 0;
}

// Model and dimension change in one statement, so the row never pairs a new model with the old
// dimension.
StoreResult<void> set_embed_model(const Connection& db, std::string_view model, std::int64_t dim) {
  KIVO_TRY(db.execute("UPDATE graph_settings SET embed_model = ?1, embed_dim = ?2 WHERE id = 1", {model, dim}));
  return {};
}

StoreResult<void> touch_last_inference(const Connection& db) {
  KIVO_TRY(db.execute("UPDATE graph_settings SET last_inference_at = datetime('now') WHERE id = 1"));
  return {};
}

StoreResult<std::int64_t> bump_ontology_version(const Connection& db) {
  // The step is taken inside SQL and not from a number read earlier, so no bump overwrites
  // another.
  KIVO_TRY(db.execute("UPDATE graph_settings SET ontology_version = ontology_version + 1 WHERE id = 1"));
  return db.query_int("SELECT ontology_version FROM graph_settings WHERE id = 1");
}

}  // namespace kivo::store::graph
