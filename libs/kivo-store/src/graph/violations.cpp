/*
 * Lists open axiom violations page by page, explains how a contradiction was derived, and closes a
 * violation either by a decision or by retracting one of the facts behind it. A violation row
 * names a left fact, a right fact and a stored path of fact ids, and readers turn those ids into
 * text through fact summaries. Both closing functions accept only a violation whose status is
 * still open. Each does its writes in one transaction, where the fact changes first, then the
 * violation's status, then the audit log.
 */
#include "kivo/store/graph/violations.hpp"

#include <algorithm>

#include "kivo/graph/values.hpp"
#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/facts.hpp"

#include "graph/premises.hpp"
#include "graph/stored_json.hpp"
#include "graph/tx.hpp"

namespace kivo::store::graph {

namespace {

// Falls back to "?" when the fact has no summary, so one missing fact does not fail a whole page;
// a database error still does.
StoreResult<std::string> summary_text(const Connection& db, std::int64_t fact_id) {
  auto s = KIVO_TRY(fact_summary(db, fact_id));
  return s ? std::move(s->text) : std::string("?");
}

nlohmann::json close_at_json(std::optional<std::string_view> close_at) {
  if (!close_at) return nullptr;
  return std::string(*close_at);
}

}  // namespace

// The total counts every open violation, not just this page. Rows are read in full first, and the
// summaries are then fetched with separate queries for each row, so the cost grows with limit and
// path length.
StoreResult<ViolationPage> list_axiom_violations(const Connection& db, std::int64_t limit, std::int64_t offset) {
  ViolationPage page;
  page.total = KIVO_TRY(db.query_int("SELECT count(*) FROM axiom_violations WHERE status = 'open'"));
  // Carries the raw path and detail text, plus three signals about the left fact that are used
  // only to pick the hint and are not returned.
  struct Row {
    ViolationRow v;
    std::string path, detail;
    bool left_open = false;
    float confidence = 0.0F;
    bool same_name_peers = false;
  };
  // same_name_peers is true when the left fact's subject or object shares its name, ignoring case,
  // with another entity that has not been merged away. The id in the ordering breaks ties between
  // equal detection times, so page boundaries stay put.
  auto rows = KIVO_TRY(db.query_list<Row>(
      "SELECT v.id, v.kind, v.left_fact, v.right_fact, v.path, v.detected_at, v.detail, (lf.valid_to IS NULL) AS "
      "left_open, lf.confidence, EXISTS (SELECT 1 FROM entities e JOIN entities x ON x.id <> e.id AND x.merged_into IS "
      "NULL AND lower(x.canonical_name) = lower(e.canonical_name) WHERE e.id IN (lf.subject_id, lf.object_id)) AS "
      "same_name_peers FROM axiom_violations v JOIN facts lf ON lf.id = v.left_fact WHERE v.status = 'open' ORDER BY "
      "v.detected_at DESC, v.id DESC LIMIT ?1 OFFSET ?2",
      {limit, offset}, [](const Statement& s) -> StoreResult<Row> {
        Row r;
        r.v.id = KIVO_TRY(s.get_int(0));
        r.v.kind = KIVO_TRY(s.get_text(1));
        r.v.left_fact = KIVO_TRY(s.get_int(2));
        r.v.right_fact = KIVO_TRY(s.get_int(3));
        r.path = KIVO_TRY(s.get_text(4));
        r.v.detected_at = KIVO_TRY(s.get_text(5));
        r.detail = KIVO_TRY(s.get_text(6));
        r.left_open = KIVO_TRY(s.get_bool(7));
        r.confidence = static_cast<float>(KIVO_TRY(s.get_double(8)));
        r.same_name_peers = KIVO_TRY(s.get_bool(9));
        return r;
      }));
  for (auto& r : rows) {
    ViolationRow v = std::move(r.v);
    if (auto left = KIVO_TRY(fact_summary(db, v.left_fact))) {
      v.left_text = std::move(left->text);
      v.predicate = std::move(left->label);
    } else {
      v.left_text = "?";
    }
    v.right_text = KIVO_TRY(summary_text(db, v.right_fact));
    for (const auto id : parse_id_list(r.path)) v.path.push_back({id, KIVO_TRY(summary_text(db, id))});
    auto detail = parse_stored_json(r.detail);
    // Detail that is not a JSON object becomes an empty object, so the lookup of valid_from below
    // simply finds nothing.
    v.detail = detail.is_object() ? std::move(detail) : nlohmann::json::object();
    // The first matching hint wins. A left fact with no end date, a non-null valid_from in the
    // detail and confidence 0.6 gives "stale", not "unsure". Confidence of exactly 0.75 gives no
    // "unsure" hint.
    if (v.kind == "derived_contradiction") {
      const auto from = v.detail.find("valid_from");
      if (from != v.detail.end() && !from->is_null() && r.left_open)
        v.hint = "stale";
      else if (r.same_name_peers)
        v.hint = "duplicate";
      else if (r.confidence < 0.75F)
        v.hint = "unsure";
    }
    page.rows.push_back(std::move(v));
  }
  return page;
}

// Answers nullopt for an unknown id and for a violation of another kind. Status is not checked, so
// a resolved contradiction can still be explained.
StoreResult<std::optional<std::vector<ProofStep>>> violation_path(const Connection& db, std::int64_t violation_id) {
  const auto path = KIVO_TRY(db.query_optional<std::string>(
      "SELECT path FROM axiom_violations WHERE id = ?1 AND kind = 'derived_contradiction'", {violation_id},
      [](const Statement& s) { return s.get_text(0); }));
  if (!path) return std::optional<std::vector<ProofStep>>{};
  const auto ids = parse_id_list(*path);
  return std::optional<std::vector<ProofStep>>(KIVO_TRY(proof_steps(db, ids)));
}

StoreResult<void> resolve_axiom_violation(const Connection& db, std::int64_t violation_id, std::string_view resolution,
                                          std::optional<std::string_view> close_at,
                                          std::optional<std::string_view> decider) {
  // Checked before any write, because the word is stored in the row and also becomes part of the
  // audit action, as in "violation.accepted".
  if (resolution != "accepted" && resolution != "fact_closed" && resolution != "axiom_relaxed")
    return std::unexpected(
        StoreError::invalid("Unknown violation resolution: " + std::string(resolution), "unknown_resolution"));
  return detail::in_transaction(db, [&]() -> StoreResult<void> {
    const auto left = KIVO_TRY(
        db.query_optional<std::int64_t>("SELECT left_fact FROM axiom_violations WHERE id = ?1 AND status = 'open'",
                                        {violation_id}, [](const Statement& s) { return s.get_int(0); }));
    if (!left) return std::unexpected(StoreError::not_found("violation"));
    if (resolution == "fact_closed") {
      // A missing date and one that does not parse end in the same error. The other two
      // resolutions never parse close_at, though the audit entry records it as given.
      const auto date = close_at ? kivo::graph::parse_partial_date(*close_at) : std::nullopt;
      if (!date) return std::unexpected(StoreError::invalid("Give the date the fact ended", "close_at_required"));
      // Only the left fact is closed; the right one stays as it is.
      KIVO_TRY(close_fact_in_transaction(db, *left, date->text, date->precision));
    }
    KIVO_TRY(
        db.execute("UPDATE axiom_violations SET status = 'resolved', resolution = ?2, decided_by = ?3, decided_at = "
                   "datetime('now') WHERE id = ?1",
                   {violation_id, resolution, decider}));
    return log_graph_audit(db, decider, "violation." + std::string(resolution), "violation", violation_id,
                           nlohmann::json{{"fact", *left}, {"close_at", close_at_json(close_at)}});
  });
}

StoreResult<std::int64_t> retract_violating_fact(const Connection& db, std::int64_t violation_id,
                                                 std::optional<std::int64_t> fact_id,
                                                 std::optional<std::string_view> decider) {
  struct Row {
    std::int64_t left = 0, right = 0;
    std::string path;
  };
  const auto row = KIVO_TRY(db.query_optional<Row>(
      "SELECT left_fact, right_fact, path FROM axiom_violations WHERE id = ?1 AND status = 'open'", {violation_id},
      [](const Statement& s) -> StoreResult<Row> {
        return Row{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_int(1)), KIVO_TRY(s.get_text(2))};
      }));
  if (!row) return std::unexpected(StoreError::not_found("violation"));
  const auto refuse = [] {
    return std::unexpected(
        StoreError::invalid("Say which fact to retract; it must be one the violation names", "fact_required"));
  };
  // With left 7 and right 7, fact_id may be omitted and 7 is chosen. With left 7, right 9 and path
  // 7, 12, the caller must name 7, 9 or 12; omitting it or naming 5 is refused.
  std::int64_t chosen = 0;
  if (row->left == row->right) {
    if (fact_id && *fact_id != row->left) return refuse();
    chosen = row->left;
  } else {
    if (!fact_id) return refuse();
    const auto path = parse_id_list(row->path);
    if (*fact_id != row->left && *fact_id != row->right && std::ranges::find(path, *fact_id) == path.end())
      return refuse();
    chosen = *fact_id;
  }
  KIVO_TRY(detail::in_transaction(db, [&]() -> StoreResult<void> {
    // Read before the update so that the audit entry holds the fact as it was before retraction.
    const auto snapshot = KIVO_TRY(read_fact_snapshot(db, chosen));
    // A fact that is already invalidated keeps its first timestamp.
    KIVO_TRY(db.execute("UPDATE facts SET invalidated_at = datetime('now') WHERE id = ?1 AND invalidated_at IS NULL",
                        {chosen}));
    KIVO_TRY(db.execute(
        "UPDATE axiom_violations SET status = 'resolved', resolution = 'fact_retracted', decided_by = ?2, decided_at = "
        "datetime('now') WHERE id = ?1",
        {violation_id, decider}));
    // Runs after the fact is invalidated, since derivations can lose their support only once that
    // change is visible in this transaction.
    KIVO_TRY(detail::retire_unsupported_derivations(db));
    KIVO_TRY(log_graph_audit(db, decider, "fact.reject", "fact", chosen, snapshot.value_or(nlohmann::json())));
    return log_graph_audit(db, decider, "violation.retract", "violation", violation_id,
                           nlohmann::json{{"fact", chosen}});
  }));
  return chosen;
}

}  // namespace kivo::store::graph
