/*
 * Keeps the stored ontology defects in step with what a fresh look at the ontology finds, lists
 * the open ones in pages, and records a person's verdict on one. A check loads relation axioms,
 * parent links and disjoint pairs, passes them to the finder, then inserts new findings and
 * deletes open rows that are no longer found, in one transaction. A verdict turns an open row into
 * a resolved one; resolved rows stay out of the list and the deletion, yet a later check still
 * recognises them.
 */
#include "kivo/store/graph/defects.hpp"

#include <algorithm>

#include "kivo/graph/ontology_defects.hpp"
#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/derived.hpp"
#include "kivo/store/graph/reasoning.hpp"
#include "kivo/store/graph/settings.hpp"

#include "graph/stored_json.hpp"
#include "graph/tx.hpp"

namespace kivo::store::graph {

namespace {

// For these kinds the subject, other and path ids belong to entity_types, for the rest to
// relation_types. The list query spells out the same three kinds in SQL, so a new kind about
// classes must be added in both places or its labels come from the wrong table.
bool names_classes(std::string_view kind) {
  return kind == "subclass_cycle" || kind == "disjoint_with_ancestor" || kind == "inherits_disjoint";
}

}  // namespace

StoreResult<DefectCheckReport> check_ontology_defects(const Connection& db) {
  const auto axioms = KIVO_TRY(load_relation_axioms(db));
  const auto parents = KIVO_TRY(query_id_pairs(db, "SELECT child_id, parent_id FROM entity_type_parents"));
  const auto disjoint = KIVO_TRY(query_id_pairs(db, "SELECT a_id, b_id FROM entity_type_disjoint"));
  DefectCheckReport report;
  report.classes = std::max<std::int64_t>(0, KIVO_TRY(db.query_int("SELECT count(*) FROM entity_types")));
  const auto found = kivo::graph::find_ontology_defects(axioms, parents, disjoint);
  report.defects_found = static_cast<std::int64_t>(found.size());
  KIVO_TRY(detail::in_transaction(db, [&]() -> StoreResult<void> {
    std::vector<std::int64_t> kept;
    kept.reserve(found.size());
    for (const auto& d : found) {
      const auto kind = kivo::graph::defect_kind_text(d.kind);
      // IS matches a null other with a stored null, where = would find nothing and insert the same
      // defect again at the next check. Status is not tested, so a finding already resolved is
      // matched too and raises no second row.
      auto id = KIVO_TRY(db.query_optional<std::int64_t>(
          "SELECT id FROM ontology_defects WHERE kind = ?1 AND subject = ?2 AND other IS ?3",
          {kind, d.subject, d.other}, [](const Statement& s) { return s.get_int(0); }));
      if (!id) {
        KIVO_TRY(db.execute("INSERT INTO ontology_defects (kind, subject, other, path) VALUES (?1, ?2, ?3, ?4)",
                            {kind, d.subject, d.other, ids_to_json(d.path)}));
        id = db.last_insert_rowid();
        ++report.defects_new;
      }
      kept.push_back(*id);
    }
    // The kept ids cover known and new findings alike, so what goes is the open rows this check
    // did not find. Rows of kind rules_disagree are left alone whatever the finder returned.
    KIVO_TRY(db.execute(
        "DELETE FROM ontology_defects WHERE status = 'open' AND kind <> 'rules_disagree' AND id NOT IN (SELECT value "
        "FROM json_each(?1))",
        {ids_to_json(kept)}));
    return {};
  }));
  return report;
}

StoreResult<DefectPage> list_ontology_defects(const Connection& db, std::int64_t limit, std::int64_t offset) {
  DefectPage page;
  page.total = KIVO_TRY(db.query_int("SELECT count(*) FROM ontology_defects WHERE status = 'open'"));
  struct Row {
    DefectRow row;
    std::string detail, path;
  };
  // Class ids and relation ids are separate number ranges, so the same id may exist in both
  // tables; both are joined and the kind picks the label. The joins are LEFT so that a defect
  // whose type is gone is still listed, without a label. The id breaks ties in time, which keeps
  // the pages stable.
  auto rows = KIVO_TRY(db.query_list<Row>(
      "SELECT d.id, d.kind, d.detail, CASE WHEN d.kind IN ('subclass_cycle', 'disjoint_with_ancestor', "
      "'inherits_disjoint') THEN st.label ELSE sr.label END, CASE WHEN d.kind IN ('subclass_cycle', "
      "'disjoint_with_ancestor', 'inherits_disjoint') THEN ot.label ELSE orr.label END, d.path, d.detected_at FROM "
      "ontology_defects d LEFT JOIN entity_types st ON st.id = d.subject LEFT JOIN relation_types sr ON sr.id = "
      "d.subject LEFT JOIN entity_types ot ON ot.id = d.other LEFT JOIN relation_types orr ON orr.id = d.other WHERE "
      "d.status = 'open' ORDER BY d.detected_at DESC, d.id DESC LIMIT ?1 OFFSET ?2",
      {limit, offset}, [](const Statement& s) -> StoreResult<Row> {
        Row r;
        r.row.id = KIVO_TRY(s.get_int(0));
        r.row.kind = KIVO_TRY(s.get_text(1));
        r.detail = KIVO_TRY(s.get_text(2));
        r.row.subject_label = KIVO_TRY(s.get_opt_text(3));
        r.row.other_label = KIVO_TRY(s.get_opt_text(4));
        r.path = KIVO_TRY(s.get_text(5));
        r.row.detected_at = KIVO_TRY(s.get_text(6));
        return r;
      }));
  for (auto& r : rows) {
    const std::string table = names_classes(r.row.kind) ? "entity_types" : "relation_types";
    for (const auto id : parse_id_list(r.path)) {
      auto label = KIVO_TRY(db.query_optional<std::string>("SELECT label FROM " + table + " WHERE id = ?1", {id},
                                                           [](const Statement& s) { return s.get_text(0); }));
      // A type that no longer exists keeps its place in the path as "?".
      r.row.path_labels.push_back(label.value_or("?"));
    }
    auto detail = parse_stored_json(r.detail);
    r.row.detail = detail.is_object() ? std::move(detail) : nlohmann::json::object();
    page.rows.push_back(std::move(r.row));
  }
  return page;
}

StoreResult<void> resolve_ontology_defect(const Connection& db, std::int64_t id, std::string_view resolution,
                                          std::optional<std::string_view> decider) {
  if (resolution != "fixed" && resolution != "accepted")
    return std::unexpected(
        StoreError::invalid("Unknown defect resolution: " + std::string(resolution), "unknown_resolution"));
  return detail::in_transaction(db, [&]() -> StoreResult<void> {
    const auto changed = KIVO_TRY(
        db.execute("UPDATE ontology_defects SET status = 'resolved', resolution = ?2, decided_by = ?3, decided_at = "
                   "datetime('now') WHERE id = ?1 AND status = 'open'",
                   {id, resolution, decider}));
    // Zero rows means an unknown id or a defect already resolved; both answer not found, so an
    // earlier verdict is not overwritten.
    if (changed == 0) return std::unexpected(StoreError::not_found("defect"));
    return log_graph_audit(db, decider, "defect." + std::string(resolution), "defect", id, nlohmann::json::object());
  });
}

}  // namespace kivo::store::graph
