/*
 * Answers read-only questions about a knowledge graph kept in SQL tables: which facts changed in a
 * time window, what happened to one entity, which entities still need a type, and which typed
 * entities resemble a given one. Change events are not read from a log; the SQL derives them from
 * the timestamps and supersedes links on the fact rows, plus adoption and retype records. The list
 * functions pass SQL and bound values to the connection together with a row reader, while the
 * similarity ranking steps its own statement and scores in memory. No state is kept between calls.
 */
#include "kivo/store/graph/history.hpp"

#include <algorithm>
#include <compare>

#include "kivo/graph/vectors.hpp"
#include "kivo/store/graph/merges.hpp"

#include "view_sql.hpp"

namespace kivo::store::graph {

namespace {

// One fact can yield two events: one at recorded_at and one at invalidated_at, each tested
// separately against the half-open window from ?1 up to but excluding ?2. A fact that another fact
// supersedes gets no invalidation event, because its replacement already appears as 'corrected'.
// Example: fact 7 recorded and later invalidated inside the window gives 'asserted' and
// 'rejected'; if fact 9 supersedes 7, the rows are 7 'asserted' and 9 'corrected'. 'merged' needs
// an adoption that has not been reverted. The evidence join is pinned to one chunk, highest
// source_version first, so several chunks do not multiply an event.
constexpr std::string_view kChangesSql =
    "WITH ev AS ( SELECT f.id, f.subject_id, f.predicate_id, f.object_id, f.object_value, f.valid_from, "
    "f.valid_from_precision, f.valid_to, f.valid_to_precision, f.confidence, f.recorded_at AS at, CASE WHEN "
    "f.supersedes IS NULL THEN 'asserted' ELSE 'corrected' END AS kind FROM facts f WHERE f.recorded_at >= ?1 AND "
    "f.recorded_at < ?2 AND (?3 IS NULL OR f.subject_id = ?3 OR f.object_id = ?3) UNION ALL SELECT f.id, "
    "f.subject_id, f.predicate_id, f.object_id, f.object_value, f.valid_from, f.valid_from_precision, f.valid_to, "
    "f.valid_to_precision, f.confidence, f.invalidated_at AS at, CASE WHEN EXISTS (SELECT 1 FROM fact_adoptions fa "
    "WHERE fa.old_fact_id = f.id AND fa.mode = 'merged' AND fa.reverted_at IS NULL) THEN 'merged' ELSE 'rejected' "
    "END AS kind FROM facts f WHERE f.invalidated_at >= ?1 AND f.invalidated_at < ?2 AND NOT EXISTS (SELECT 1 FROM "
    "facts s WHERE s.supersedes = f.id) AND (?3 IS NULL OR f.subject_id = ?3 OR f.object_id = ?3)), evx AS (SELECT "
    "ev.*, (SELECT fe.chunk_id FROM fact_evidence fe WHERE fe.fact_id = ev.id ORDER BY fe.source_version DESC, "
    "fe.chunk_id DESC LIMIT 1) AS ev_chunk FROM ev) SELECT evx.id AS fact_id, evx.at, evx.kind, evx.subject_id, "
    "s.canonical_name AS subject_name, coalesce(r.label, sp.proposed_predicate) AS predicate_label, o.canonical_name "
    "AS object_name, evx.object_value, evx.valid_from, evx.valid_to, evx.valid_from_precision, "
    "evx.valid_to_precision, evx.confidence, CASE WHEN fe.source_kind = 'meeting_notes' THEN 'meeting' ELSE "
    "fe.source_kind END AS source_kind, fe.source_id, CASE fe.source_kind WHEN 'note' THEN (SELECT "
    "nullif(trim(n.title), '') FROM notes n WHERE n.id = fe.source_id) WHEN 'dictation' THEN (SELECT substr(h.text, "
    "1, 40) FROM history h WHERE h.id = fe.source_id) ELSE (SELECT nullif(trim(m.title), '') FROM meetings m WHERE "
    "m.id = fe.source_id) END AS source_title, fe.quote FROM evx JOIN entities s ON s.id = evx.subject_id LEFT JOIN "
    "relation_types r ON r.id = evx.predicate_id " KIVO_SURFACE_PREDICATE_JOIN("evx.id") " LEFT "
    "JOIN entities o ON o.id = evx.object_id LEFT JOIN fact_evidence fe ON fe.fact_id = evx.id AND fe.chunk_id = "
    "evx.ev_chunk WHERE (?4 IS NULL OR evx.kind IN (SELECT value FROM json_each(?4))) ORDER BY evx.at DESC, evx.id "
    "DESC LIMIT ?5";

// Stops after the last CTE with no SELECT, so the same event definitions can be continued either
// by more CTEs or by a plain count. Only ?1 is used here, which lets the count bind the entity
// alone. Direction is seen from that entity: 'out' when it is the subject, and other_id is then
// the object. A fact whose subject and object are both ?1 passes through once, as 'out'. A
// reverted retype contributes two rows, one at created_at and one at reverted_at.
constexpr std::string_view kHistoryWith =
    "WITH ef AS ( SELECT f.*, CASE WHEN f.subject_id = ?1 THEN 'out' ELSE 'in' END AS direction, CASE WHEN "
    "f.subject_id = ?1 THEN f.object_id ELSE f.subject_id END AS other_id FROM facts f WHERE f.subject_id = ?1 OR "
    "f.object_id = ?1), ev AS ( SELECT ef.*, ef.recorded_at AS at, CASE WHEN ef.supersedes IS NULL THEN 'asserted' "
    "ELSE 'corrected' END AS kind FROM ef UNION ALL SELECT ef.*, ef.invalidated_at AS at, CASE WHEN EXISTS (SELECT 1 "
    "FROM fact_adoptions fa WHERE fa.old_fact_id = ef.id AND fa.mode = 'merged' AND fa.reverted_at IS NULL) THEN "
    "'merged' ELSE 'rejected' END AS kind FROM ef WHERE ef.invalidated_at IS NOT NULL AND NOT EXISTS (SELECT 1 FROM "
    "facts s WHERE s.supersedes = ef.id)), rt AS ( SELECT r.created_at AS at, 'retyped' AS kind, r.actor, tf.label AS "
    "from_type_label, tt.label AS to_type_label FROM entity_retypes r LEFT JOIN entity_types tf ON tf.id = "
    "r.from_type_id JOIN entity_types tt ON tt.id = r.to_type_id WHERE r.entity_id = ?1 UNION ALL SELECT "
    "r.reverted_at, 'retype_reverted', r.actor, tf.label, tt.label FROM entity_retypes r LEFT JOIN entity_types tf "
    "ON tf.id = r.from_type_id JOIN entity_types tt ON tt.id = r.to_type_id WHERE r.entity_id = ?1 AND r.reverted_at "
    "IS NOT NULL)";

// Begins with a comma because it continues the WITH list above. Each event other than 'asserted'
// is matched to its newest fitting audit entry, which supplies actor and action; asserted facts
// leave both NULL. For a correction the direct fact match looks at the superseded id: if fact 9
// supersedes 7, the audit target is 7, not 9. The retype half of the UNION ALL is matched by
// position, so its NULL padding must change along with the fact columns. On equal timestamps,
// retype rows follow fact rows, since SQLite sorts NULL last in descending order.
constexpr std::string_view kHistoryRest =
    ", evx AS (SELECT ev.*, (SELECT a.id FROM graph_audit_events a WHERE ev.kind <> 'asserted' AND ((ev.kind = "
    "'corrected' AND a.action IN ('fact.close', 'conflict.close_old', 'ontology.predicate_adopted')) OR (ev.kind = "
    "'merged' AND a.action = 'ontology.predicate_adopted') OR (ev.kind = 'rejected' AND a.action IN ('fact.reject', "
    "'conflict.reject_new', 'ontology.adoption_reverted'))) AND ((a.target_kind = 'fact' AND a.target_id = CASE WHEN "
    "ev.kind = 'corrected' THEN coalesce(ev.supersedes, ev.id) ELSE ev.id END) OR (a.target_kind = 'conflict' AND "
    "a.target_id IN ( SELECT c.id FROM fact_conflicts c WHERE c.old_fact_id = coalesce(ev.supersedes, ev.id) OR "
    "c.new_fact_id = ev.id)) OR (a.target_kind = 'relation_type' AND a.action IN ('ontology.predicate_adopted', "
    "'ontology.adoption_reverted') AND EXISTS (SELECT 1 FROM fact_adoptions fa WHERE fa.predicate_id = a.target_id "
    "AND (fa.new_fact_id = ev.id OR fa.old_fact_id = ev.id)))) ORDER BY a.created_at DESC, a.id DESC LIMIT 1) AS "
    "audit_id, (SELECT fe.chunk_id FROM fact_evidence fe WHERE fe.fact_id = ev.id ORDER BY fe.source_version DESC, "
    "fe.chunk_id DESC LIMIT 1) AS ev_chunk FROM ev) SELECT * FROM ( SELECT evx.id AS fact_id, evx.at, evx.kind, "
    "evx.direction, coalesce(r.label, sp.proposed_predicate) AS predicate_label, o.canonical_name AS other_name, "
    "evx.object_value, evx.valid_from, evx.valid_to, evx.valid_from_precision, evx.valid_to_precision, "
    "evx.confidence, a.actor, a.action, CASE WHEN fe.source_kind = 'meeting_notes' THEN 'meeting' ELSE "
    "fe.source_kind END AS source_kind, fe.source_id, CASE fe.source_kind WHEN 'note' THEN (SELECT "
    "nullif(trim(n.title), '') FROM notes n WHERE n.id = fe.source_id) WHEN 'dictation' THEN (SELECT substr(h.text, "
    "1, 40) FROM history h WHERE h.id = fe.source_id) ELSE (SELECT nullif(trim(m.title), '') FROM meetings m WHERE "
    "m.id = fe.source_id) END AS source_title, fe.quote, NULL AS from_type_label, NULL AS to_type_label FROM evx "
    "LEFT JOIN relation_types r ON r.id = evx.predicate_id " KIVO_SURFACE_PREDICATE_JOIN("evx.id") " LEFT JOIN entities o ON o.id = evx.other_id LEFT JOIN graph_audit_events a ON a.id = evx.audit_id LEFT "
    "JOIN fact_evidence fe ON fe.fact_id = evx.id AND fe.chunk_id = evx.ev_chunk UNION ALL SELECT NULL, rt.at, "
    "rt.kind, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, rt.actor, NULL, NULL, NULL, NULL, NULL, "
    "rt.from_type_label, rt.to_type_label FROM rt ) x ORDER BY x.at DESC, x.fact_id DESC LIMIT ?2 OFFSET ?3";

// Columns are looked up by name, so the aliases in the change query must stay in step with these
// strings, while their order is free. The first failed read ends the function with that error.
// Object, predicate, validity and source columns are optional because a fact may carry a literal
// value instead of an object entity, or have no evidence row.
StoreResult<GraphChange> read_graph_change_row(const Statement& s) {
  GraphChange c;
  c.fact_id = KIVO_TRY(s.get_int("fact_id"));
  c.at = KIVO_TRY(s.get_text("at"));
  c.kind = KIVO_TRY(s.get_text("kind"));
  c.subject_id = KIVO_TRY(s.get_int("subject_id"));
  c.subject_name = KIVO_TRY(s.get_text("subject_name"));
  c.predicate_label = KIVO_TRY(s.get_opt_text("predicate_label"));
  c.object_name = KIVO_TRY(s.get_opt_text("object_name"));
  c.object_value = parse_json_value(KIVO_TRY(s.get_opt_text("object_value")));
  c.valid_from = KIVO_TRY(s.get_opt_text("valid_from"));
  c.valid_to = KIVO_TRY(s.get_opt_text("valid_to"));
  c.valid_from_precision = KIVO_TRY(s.get_opt_text("valid_from_precision"));
  c.valid_to_precision = KIVO_TRY(s.get_opt_text("valid_to_precision"));
  c.confidence = static_cast<float>(KIVO_TRY(s.get_double("confidence")));
  c.source_kind = KIVO_TRY(s.get_opt_text("source_kind"));
  c.source_id = KIVO_TRY(s.get_opt_int("source_id"));
  c.source_title = KIVO_TRY(s.get_opt_text("source_title"));
  c.quote = KIVO_TRY(s.get_opt_text("quote"));
  return c;
}

}  // namespace

// The initialiser order below fixes ?1 to ?5. Without entity_id the filter is off; with it, a fact
// matches when the entity is at either end. The bounds are compared with stored timestamps inside
// SQL, so they must use the same text format.
StoreResult<std::vector<GraphChange>> list_graph_changes(const Connection& db, std::string_view since,
                                                         std::string_view until, std::optional<std::int64_t> entity_id,
                                                         const std::optional<std::vector<std::string>>& kinds,
                                                         std::int64_t limit) {
  // An absent list binds as NULL, which the SQL reads as every kind. A present list travels as one
  // JSON value that json_each unpacks, so the statement text stays the same for any number of
  // kinds.
  std::optional<std::string> kinds_json;
  if (kinds) kinds_json = aliases_to_json(*kinds);
  return db.query_list<GraphChange>(kChangesSql, {since, until, entity_id, kinds_json, limit}, read_graph_change_row);
}

StoreResult<EntityHistoryPage> list_entity_fact_history(const Connection& db, std::int64_t entity_id,
                                                        std::int64_t limit, std::int64_t offset) {
  EntityHistoryPage out;
  out.rows = KIVO_TRY(db.query_list<EntityHistoryRow>(std::string(kHistoryWith) + std::string(kHistoryRest),
                                                      {entity_id, limit, offset}, read_entity_history_row));
  // Counts the events before paging, so total does not depend on limit or offset. With 30 fact
  // events and 2 retype events it is 32 even when the page holds 10 rows.
  out.total = KIVO_TRY(db.query_int(
      std::string(kHistoryWith) + " SELECT (SELECT count(*) FROM ev) + (SELECT count(*) FROM rt)", {entity_id}));
  return out;
}

// Merged entities and those typed by a human are never offered. Of the rest, an entity qualifies
// if it has no type, has a pending proposed type, or has a specific_type while its current type is
// still a parent of other types, meaning a narrower choice exists. The most recently updated come
// first.
StoreResult<std::vector<GraphEntity>> list_entities_needing_type(const Connection& db, std::int64_t limit) {
  return db.query_list<GraphEntity>(
      "SELECT e.id, e.type_id, e.canonical_name, e.aliases, e.merged_into, e.created_at, e.updated_at FROM entities e "
      "WHERE e.merged_into IS NULL AND e.type_source <> 'human' AND (e.type_id IS NULL OR e.proposed_type IS NOT NULL "
      "OR (e.specific_type IS NOT NULL AND EXISTS (SELECT 1 FROM entity_type_parents p WHERE p.parent_id = "
      "e.type_id))) ORDER BY e.updated_at DESC, e.id LIMIT ?1",
      {limit}, read_graph_entity_row);
}

// Groups unmerged entities by their proposed form, most frequent first, with the earliest created
// entity as the example. A form disappears once its miss record has dismissed_at set; a miss
// record without that date does not hide it.
StoreResult<std::vector<ProposedEntityType>> list_proposed_entity_types(const Connection& db) {
  return db.query_list<ProposedEntityType>(
      "SELECT e.proposed_type AS form, count(*) AS entity_count, (SELECT e2.canonical_name FROM entities e2 WHERE "
      "e2.proposed_type = e.proposed_type AND e2.merged_into IS NULL ORDER BY e2.created_at, e2.id LIMIT 1) AS "
      "example FROM entities e WHERE e.merged_into IS NULL AND e.proposed_type IS NOT NULL AND NOT EXISTS (SELECT 1 "
      "FROM ontology_misses m WHERE m.kind = 'entity_type' AND m.key = e.proposed_type AND m.dismissed_at IS NOT "
      "NULL) GROUP BY e.proposed_type ORDER BY entity_count DESC, form",
      {}, read_proposed_entity_type_row);
}

// Scores every eligible entity against the given one by cosine similarity and returns at most k,
// best first. The cost grows with the number of typed entities rather than with k, since the cut
// comes after the full sort.
StoreResult<std::vector<NearestTypedEntity>> rank_nearest_typed_entities(const Connection& db, std::int64_t entity_id,
                                                                         std::size_t k) {
  std::vector<NearestTypedEntity> out;
  const auto blob = KIVO_TRY(db.query_optional<std::optional<std::vector<std::uint8_t>>>(
      "SELECT profile_embedding FROM entities WHERE id = ?1", {entity_id},
      [](const Statement& s) { return s.get_opt_blob(0); }));
  // The outer optional is empty when the entity does not exist, the inner one when its embedding
  // is NULL. Both give an empty successful result, as does a blob that does not decode; a failed
  // query is returned as an error.
  if (!blob || !*blob) return out;
  const auto query = kivo::graph::decode_embedding_blob(**blob);
  if (!query || query->empty()) return out;
  // The entity itself is excluded, as it would otherwise match its own embedding and take a top
  // place.
  auto st = KIVO_TRY(db.prepare(
      "SELECT id, type_id, profile_embedding FROM entities WHERE merged_into IS NULL AND type_id IS NOT NULL AND "
      "profile_embedding IS NOT NULL AND id <> ?1"));
  const Param params[] = {entity_id};
  KIVO_TRY(st.bind_all(params));
  for (;;) {
    // A row that cannot be stepped or read is left out, never reported.
    const auto row = st.step();
    if (!row || !*row) break;
    const auto id = st.get_int(0);
    const auto type = st.get_int(1);
    const auto cand = st.get_opt_blob(2);
    if (!id || !type || !cand || !*cand) continue;
    const auto v = kivo::graph::decode_embedding_blob(**cand);
    if (!v) continue;
    const auto sim = kivo::graph::cosine_similarity(*v, *query);
    if (!sim) continue;
    out.push_back(NearestTypedEntity{*id, *type, *sim});
  }
  // std::strong_order gives floating-point values a total order, NaN included, which
  // std::ranges::sort needs for a consistent comparator. Ties go to the lower id: with 0.9 for id
  // 12, 0.9 for id 5 and 0.4 for id 3, k = 2 returns 5 then 12.
  std::ranges::sort(out, [](const NearestTypedEntity& a, const NearestTypedEntity& b) {
    const auto o = std::strong_order(a.similarity, b.similarity);
    if (o != 0) return o > 0;
    return a.entity_id < b.entity_id;
  });
  // The size check matters because resize on a shorter vector would pad it with default entries
  // that match no entity.
  if (out.size() > k) out.resize(k);
  return out;
}

}  // namespace kivo::store::graph
