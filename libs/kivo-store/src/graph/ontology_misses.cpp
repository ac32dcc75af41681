/*
 * Keeps a tally of ontology keys that were not matched, stores the decisions on proposed ontology
 * changes, and records pairs of types for refinement. A miss is one row per kind and key:
 * recording it again raises its count, and dismissing hides it from the default list until it is
 * restored or deleted. A proposal leaves the open state once, as adopted or rejected. The updates
 * and deletes succeed even when no row matches, so callers cannot learn from the result whether
 * anything changed.
 */
#include "kivo/store/graph/ontology_misses.hpp"

#include "graph/stored_json.hpp"
#include "graph/utf8_cut.hpp"

namespace kivo::store::graph {

StoreResult<void> record_ontology_miss(const Connection& db, std::string_view kind, std::string_view key,
                                       std::optional<std::string_view> example) {
  if (kind != "entity_type" && kind != "relation_type" && kind != "attribute_type")
    return std::unexpected(StoreError::invalid("unknown miss kind", "bad_kind"));
  // Keys are cut to 80 characters before the upsert, so longer keys that share their first 80
  // characters fall into one row.
  const auto cut_key = detail::cut_chars(key, 80);
  std::optional<std::string_view> cut_example;
  if (example) cut_example = detail::cut_chars(*example, 200);
  // A repeat without an example keeps the earlier one, since COALESCE prefers the new value only
  // if it is set. The conflict branch leaves dismissed_at alone, so a dismissed miss goes on
  // counting but stays dismissed.
  KIVO_TRY(db.execute(
      "INSERT INTO ontology_misses (kind, key, example) VALUES (?1, ?2, ?3) ON CONFLICT (kind, key) DO UPDATE SET "
      "count = count + 1, example = COALESCE(excluded.example, example), updated_at = datetime('now')",
      {kind, cut_key, cut_example}));
  return {};
}

// The NULL condition keeps the time of the first dismissal when called again. The key is matched
// as stored, that is, after the cut made on recording.
StoreResult<void> dismiss_ontology_miss(const Connection& db, std::string_view kind, std::string_view key) {
  KIVO_TRY(db.execute(
      "UPDATE ontology_misses SET dismissed_at = datetime('now') WHERE kind = ?1 AND key = ?2 AND dismissed_at IS "
      "NULL",
      {kind, key}));
  return {};
}

StoreResult<void> restore_ontology_miss(const Connection& db, std::string_view kind, std::string_view key) {
  // Refreshing updated_at moves the restored miss ahead of older ones with the same count in
  // list_ontology_misses.
  KIVO_TRY(db.execute(
      "UPDATE ontology_misses SET dismissed_at = NULL, updated_at = datetime('now') WHERE kind = ?1 AND key = ?2 AND "
      "dismissed_at IS NOT NULL",
      {kind, key}));
  return {};
}

StoreResult<void> delete_ontology_miss(const Connection& db, std::string_view kind, std::string_view key) {
  KIVO_TRY(db.execute("DELETE FROM ontology_misses WHERE kind = ?1 AND key = ?2", {kind, key}));
  return {};
}

// Returns one group or the other, never both: IS NOT NULL yields 0 or 1, which is compared with
// the bound flag. At most 50 rows come back, highest count first.
StoreResult<std::vector<OntologyMiss>> list_ontology_misses(const Connection& db, bool dismissed) {
  return db.query_list<OntologyMiss>(
      "SELECT kind, key, example, count FROM ontology_misses WHERE (dismissed_at IS NOT NULL) = ?1 ORDER BY count "
      "DESC, updated_at DESC, key LIMIT 50",
      {dismissed}, [](const Statement& s) -> StoreResult<OntologyMiss> {
        OntologyMiss m;
        m.kind = KIVO_TRY(s.get_text(0));
        m.key = KIVO_TRY(s.get_text(1));
        m.example = KIVO_TRY(s.get_opt_text(2));
        m.count = KIVO_TRY(s.get_int(3));
        return m;
      });
}

StoreResult<std::vector<OntologyProposal>> list_open_proposals(const Connection& db) {
  return db.query_list<OntologyProposal>(
      "SELECT section, key, payload FROM ontology_proposals WHERE status = 'open' ORDER BY created_at DESC, key", {},
      [](const Statement& s) -> StoreResult<OntologyProposal> {
        OntologyProposal p;
        p.section = KIVO_TRY(s.get_text(0));
        p.key = KIVO_TRY(s.get_text(1));
        const auto text = KIVO_TRY(s.get_opt_text(2));
        if (text) p.payload = parse_stored_json(*text);
        // Text that does not parse becomes a JSON null, so one damaged payload does not fail the
        // whole list.
        if (p.payload.is_discarded()) p.payload = nullptr;
        return p;
      });
}

StoreResult<std::int64_t> count_open_proposals(const Connection& db) {
  return db.query_int("SELECT count(*) FROM ontology_proposals WHERE status = 'open'");
}

// Only open proposals change, so a second decision has no effect and the first decided_at stays.
StoreResult<void> decide_ontology_proposal(const Connection& db, std::string_view section, std::string_view key,
                                           std::string_view status) {
  if (status != "adopted" && status != "rejected")
    return std::unexpected(StoreError::invalid("status is adopted or rejected", "bad_status"));
  KIVO_TRY(db.execute(
      "UPDATE ontology_proposals SET status = ?3, decided_at = datetime('now') WHERE section = ?1 AND key = ?2 AND "
      "status = 'open'",
      {section, key, status}));
  return {};
}

// The pair is directed, and adding one that is already stored is meant to be a no-op through OR
// IGNORE.
StoreResult<void> add_type_refinement_pair(const Connection& db, std::int64_t from_type_id, std::int64_t to_type_id) {
  KIVO_TRY(db.execute("INSERT OR IGNORE INTO type_refinement_pairs (from_type_id, to_type_id) VALUES (?1, ?2)",
                      {from_type_id, to_type_id}));
  return {};
}

StoreResult<std::vector<TypeRefinementPair>> list_type_refinement_pairs(const Connection& db) {
  return db.query_list<TypeRefinementPair>("SELECT from_type_id, to_type_id FROM type_refinement_pairs", {},
                                           [](const Statement& s) -> StoreResult<TypeRefinementPair> {
                                             return TypeRefinementPair{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_int(1))};
                                           });
}

}  // namespace kivo::store::graph
