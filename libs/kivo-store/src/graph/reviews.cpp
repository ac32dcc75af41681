// The resolution review queue: proposals queued for the model adjudicator, automatic outcomes, the
// verdict cache, and the user's page of reviews with their decisions and the merge history.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/merges.hpp"
#include "kivo/store/graph/resolution.hpp"
#include "kivo/store/graph/settings.hpp"
#include "kivo/store/graph/views.hpp"

#include "graph/evidence_words.hpp"
#include "graph/tx.hpp"
#include "view_sql.hpp"

namespace kivo::store::graph {

namespace {

constexpr std::int64_t kSummaryFactLines = 3;

}  // namespace

StoreResult<std::optional<std::int64_t>> queue_resolution_review(const Connection& db, std::int64_t left_id,
                                                                 std::int64_t right_id, float score,
                                                                 std::string_view reason, std::string_view stage) {
  if (left_id == right_id) return std::optional<std::int64_t>{};
  const auto changed = KIVO_TRY(db.execute(
      "INSERT OR IGNORE INTO resolution_reviews (left_id, right_id, score, reason, stage) VALUES (?1, ?2, ?3, ?4, ?5)",
      {left_id, right_id, static_cast<double>(score), reason, stage}));
  if (changed != 1) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(db.last_insert_rowid());
}

StoreResult<std::vector<AdjudicationItem>> next_reviews_for_adjudication(const Connection& db, std::int64_t limit) {
  return db.query_list<AdjudicationItem>(
      "SELECT id, left_id, right_id FROM resolution_reviews WHERE status = 'pending' AND stage = ?1 ORDER BY "
      "created_at, id LIMIT ?2",
      {"adjudicating", limit}, [](const Statement& s) -> StoreResult<AdjudicationItem> {
        return AdjudicationItem{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_int(1)), KIVO_TRY(s.get_int(2))};
      });
}

StoreResult<void> move_review_to_stage(const Connection& db, std::int64_t review_id, std::string_view reason) {
  KIVO_TRY(db.execute("UPDATE resolution_reviews SET stage = ?3, reason = ?2 WHERE id = ?1 AND status = 'pending'",
                      {review_id, reason, "human"}));
  return {};
}

StoreResult<void> set_review_outcome(const Connection& db, std::int64_t review_id, bool merged) {
  KIVO_TRY(db.execute(
      "UPDATE resolution_reviews SET status = ?2, decided_at = datetime('now') WHERE id = ?1 AND status = 'pending'",
      {review_id, merged ? "merged" : "kept"}));
  return {};
}

StoreResult<std::optional<ResolutionVerdict>> get_resolution_verdict(const Connection& db, std::string_view pair_key) {
  return db.query_optional<ResolutionVerdict>("SELECT same, confidence FROM resolution_verdicts WHERE pair_key = ?1",
                                              {pair_key}, [](const Statement& s) -> StoreResult<ResolutionVerdict> {
                                                ResolutionVerdict v;
                                                if (const auto same = KIVO_TRY(s.get_opt_int(0))) v.same = *same != 0;
                                                // An integer stored in the column reads as its value.
                                                v.confidence =
                                                    static_cast<float>(KIVO_TRY(s.get_opt_double(1)).value_or(0.0));
                                                return v;
                                              });
}

StoreResult<void> put_resolution_verdict(const Connection& db, std::string_view pair_key, std::optional<bool> same,
                                         float confidence, std::string_view model) {
  Param same_param;
  if (same) same_param = Param(*same);
  const Param params[] = {Param(pair_key), same_param, Param(static_cast<double>(confidence)), Param(model)};
  KIVO_TRY(db.execute(
      "INSERT INTO resolution_verdicts (pair_key, same, confidence, model) VALUES (?1, ?2, ?3, ?4) ON CONFLICT "
      "(pair_key) DO UPDATE SET same = excluded.same, confidence = excluded.confidence, model = excluded.model, "
      "created_at = datetime('now')",
      std::span<const Param>(params)));
  return {};
}

StoreResult<ReviewEntitySummary> review_entity_summary(const Connection& db, std::int64_t entity_id) {
  auto node = KIVO_TRY(get_graph_node(db, entity_id));
  if (!node) return std::unexpected(StoreError::not_found("entity"));
  ReviewEntitySummary out;
  out.id = node->id;
  out.name = std::move(node->name);
  out.type_label = std::move(node->type_label);
  out.color = node->color;
  out.disambiguator = std::move(node->disambiguator);
  out.degree = node->degree;
  out.top_facts = KIVO_TRY(list_entity_fact_lines(db, entity_id, kSummaryFactLines));
  return out;
}

namespace {

// A page's entities' live facts from the two live-fact indexes, one join each (a self loop from the
// subject's side only), each with whether it has a stored relation; by entity, then strongest first
// (confidence, then the newest record, then the newest id).
constexpr std::string_view kSummaryCandidatesSql =
    "SELECT x.value, f.id, r.id IS NOT NULL, f.confidence AS confidence, f.recorded_at AS recorded_at FROM "
    "json_each(?1) x JOIN facts f ON f.subject_id = x.value AND f.invalidated_at IS NULL LEFT JOIN relation_types r "
    "ON r.id = f.predicate_id UNION ALL SELECT x.value, f.id, r.id IS NOT NULL, f.confidence, f.recorded_at FROM "
    "json_each(?1) x JOIN facts f ON f.object_id = x.value AND f.invalidated_at IS NULL AND f.subject_id <> x.value "
    "LEFT JOIN relation_types r ON r.id = f.predicate_id ORDER BY 1, 4 DESC, 5 DESC, 2 DESC";

// The facts of the JSON list ?1 as their lines show them: the subject, the relation's label (none for
// a fact without a stored relation), both ends' names and the dates.
constexpr std::string_view kSummaryFactsSql =
    "SELECT f.id, f.subject_id, r.label, s.canonical_name, o.canonical_name, f.valid_from, f.valid_to FROM facts f "
    "LEFT JOIN relation_types r ON r.id = f.predicate_id LEFT JOIN entities s ON s.id = f.subject_id LEFT JOIN "
    "entities o ON o.id = f.object_id WHERE f.id IN (SELECT value FROM json_each(?1))";

// Every entity's fact lines as list_entity_fact_lines gives them (live facts with a word, strongest
// first, at most `per_entity` each), for the entities `list` (a JSON list, each once): the facts are
// ranked on what decides the rank and only the lines kept are described. Ranking and describing every
// fact of every entity in one statement (a list built for each entity, every fact's other end and
// word) cost several times what the kept lines need.
StoreResult<std::vector<std::pair<std::int64_t, std::string>>> summary_lines(const Connection& db,
                                                                             const std::string& list,
                                                                             std::size_t per_entity) {
  struct Candidate {
    std::int64_t entity = 0, fact = 0;
    bool typed = false;
  };
  const auto candidates = KIVO_TRY(
      db.query_list<Candidate>(kSummaryCandidatesSql, {list}, [](const Statement& s) -> StoreResult<Candidate> {
        return Candidate{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_int(1)), KIVO_TRY(s.get_bool(2))};
      }));
  // A fact without a relation has a word only when its evidence proposes one: the word proposed most,
  // the first in text order among as many. Read (in one statement, not one lookup a fact) only for
  // those that rank above an entity's last typed line.
  std::vector<std::int64_t> untyped;
  for (std::size_t i = 0; i < candidates.size();) {
    std::size_t typed = 0, j = i;
    for (; j < candidates.size() && candidates[j].entity == candidates[i].entity; ++j) {
      if (typed >= per_entity) continue;
      if (candidates[j].typed)
        ++typed;
      else
        untyped.push_back(candidates[j].fact);
    }
    i = j;
  }
  const auto worded = KIVO_TRY(detail::proposed_words(db, untyped));
  std::vector<std::pair<std::int64_t, std::int64_t>> kept;  // (entity, fact) in line order
  for (std::size_t i = 0; i < candidates.size();) {
    std::size_t taken = 0, j = i;
    for (; j < candidates.size() && candidates[j].entity == candidates[i].entity; ++j)
      if (taken < per_entity && (candidates[j].typed || worded.contains(candidates[j].fact))) {
        kept.emplace_back(candidates[j].entity, candidates[j].fact);
        ++taken;
      }
    i = j;
  }
  std::vector<std::pair<std::int64_t, std::string>> out;
  if (kept.empty()) return out;
  struct Shown {
    std::int64_t subject = 0;
    std::optional<std::string> label, subject_name, object_name, from, to;
  };
  std::vector<std::int64_t> facts;
  for (const auto& [entity, fact] : kept) facts.push_back(fact);
  std::unordered_map<std::int64_t, Shown> shown;
  KIVO_TRY(db.query_list<int>(kSummaryFactsSql, {ids_to_json(facts)}, [&](const Statement& s) -> StoreResult<int> {
    shown[KIVO_TRY(s.get_int(0))] =
        Shown{KIVO_TRY(s.get_int(1)),      KIVO_TRY(s.get_opt_text(2)), KIVO_TRY(s.get_opt_text(3)),
              KIVO_TRY(s.get_opt_text(4)), KIVO_TRY(s.get_opt_text(5)), KIVO_TRY(s.get_opt_text(6))};
    return 0;
  }));
  for (const auto& [entity, fact] : kept) {
    const auto it = shown.find(fact);
    if (it == shown.end()) continue;
    const auto& f = it->second;
    const auto word = worded.find(fact);
    if (!f.label && word == worded.end()) continue;
    const bool out_going = f.subject == entity;
    out.emplace_back(entity, format_entity_fact_line(out_going ? "out" : "in", f.label ? *f.label : word->second,
                                                     out_going ? f.object_name : f.subject_name, f.from, f.to));
  }
  return out;
}

// The summaries of a page's entities by id, as review_entity_summary gives each: one node select and
// one statement for all their fact lines (two statements per entity made a page of fifty reviews two
// hundred statements). An entity that is not stored has no entry.
StoreResult<std::unordered_map<std::int64_t, ReviewEntitySummary>> review_entity_summaries(
    const Connection& db, std::vector<std::int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::unordered_map<std::int64_t, ReviewEntitySummary> out;
  if (ids.empty()) return out;
  const auto list = ids_to_json(ids);
  for (auto& node : KIVO_TRY(select_graph_nodes(db, NodeTail::in_id_list_any_order, {list}))) {
    ReviewEntitySummary s;
    s.id = node.id;
    s.name = std::move(node.name);
    s.type_label = std::move(node.type_label);
    s.color = node.color;
    s.disambiguator = std::move(node.disambiguator);
    s.degree = node.degree;
    out.emplace(s.id, std::move(s));
  }
  for (const auto& [entity, line] : KIVO_TRY(summary_lines(db, list, static_cast<std::size_t>(kSummaryFactLines))))
    if (const auto it = out.find(entity); it != out.end()) it->second.top_facts.push_back(line);
  return out;
}

}  // namespace

StoreResult<ResolutionReviewPage> list_resolution_reviews(const Connection& db, std::int64_t limit,
                                                          std::int64_t offset) {
  return in_read_snapshot(db, [&]() -> StoreResult<ResolutionReviewPage> {
    ResolutionReviewPage out;
    out.total = KIVO_TRY(
        db.query_int("SELECT count(*) FROM resolution_reviews WHERE status = 'pending' AND stage = ?1", {"human"}));
    struct Row {
      std::int64_t id = 0, left = 0, right = 0;
      float score = 0;
      std::optional<std::string> reason;
      std::string stage, created_at;
    };
    const auto rows = KIVO_TRY(db.query_list<Row>(
        "SELECT id, left_id, right_id, score, reason, stage, created_at FROM resolution_reviews WHERE status = "
        "'pending' AND stage = ?1 ORDER BY created_at DESC, id DESC LIMIT ?2 OFFSET ?3",
        {"human", limit, offset}, [](const Statement& s) -> StoreResult<Row> {
          Row r;
          r.id = KIVO_TRY(s.get_int(0));
          r.left = KIVO_TRY(s.get_int(1));
          r.right = KIVO_TRY(s.get_int(2));
          r.score = static_cast<float>(KIVO_TRY(s.get_double(3)));
          r.reason = KIVO_TRY(s.get_opt_text(4));
          r.stage = KIVO_TRY(s.get_text(5));
          r.created_at = KIVO_TRY(s.get_text(6));
          return r;
        }));
    std::vector<std::int64_t> entities;
    for (const auto& r : rows) entities.insert(entities.end(), {r.left, r.right});
    const auto summaries = KIVO_TRY(review_entity_summaries(db, std::move(entities)));
    const auto summary = [&](std::int64_t id) -> StoreResult<ReviewEntitySummary> {
      const auto it = summaries.find(id);
      if (it == summaries.end()) return std::unexpected(StoreError::not_found("entity"));
      return it->second;
    };
    for (const auto& r : rows) {
      ResolutionReviewItem item;
      item.id = r.id;
      item.score = r.score;
      item.reason = r.reason;
      item.stage = r.stage;
      item.created_at = r.created_at;
      item.left = KIVO_TRY(summary(r.left));
      item.right = KIVO_TRY(summary(r.right));
      out.items.push_back(std::move(item));
    }
    return out;
  });
}

StoreResult<std::int64_t> count_live_entity_facts(const Connection& db, std::int64_t entity_id) {
  return db.query_int("SELECT count(*) FROM facts WHERE id IN " KIVO_LIVE_FACT_IDS_OF_ENTITY_1, {entity_id});
}

StoreResult<MergeDirection> choose_merge_direction(const Connection& db, std::int64_t a, std::int64_t b) {
  const auto ca = KIVO_TRY(count_live_entity_facts(db, a));
  const auto cb = KIVO_TRY(count_live_entity_facts(db, b));
  if (ca > cb) return MergeDirection{b, a};
  if (cb > ca) return MergeDirection{a, b};
  return a < b ? MergeDirection{b, a} : MergeDirection{a, b};
}

StoreResult<void> decide_resolution_review(const Connection& db, std::int64_t review_id, std::string_view decision) {
  // The decision, its merge and its audit row commit together.
  return detail::in_transaction(db, [&]() -> StoreResult<void> {
    struct Pair {
      std::int64_t left = 0, right = 0;
    };
    const auto pair = KIVO_TRY(
        db.query_optional<Pair>("SELECT left_id, right_id FROM resolution_reviews WHERE id = ?1 AND status = 'pending'",
                                {review_id}, [](const Statement& s) -> StoreResult<Pair> {
                                  return Pair{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_int(1))};
                                }));
    if (!pair) return std::unexpected(StoreError::not_found("review"));
    if (decision == "keep") {
      KIVO_TRY(db.execute(
          "UPDATE resolution_reviews SET status = 'kept', decided_by = ?2, decided_at = datetime('now') WHERE id = ?1",
          {review_id, "you"}));
      return log_graph_audit(db, "you", "review.keep", "review", review_id,
                             {{"left", pair->left}, {"right", pair->right}});
    }
    if (decision == "merge") {
      const auto dir = KIVO_TRY(choose_merge_direction(db, pair->left, pair->right));
      const auto merge_id = KIVO_TRY(merge_entities(db, dir.source_id, dir.target_id, "you", "review decision"));
      KIVO_TRY(db.execute(
          "UPDATE resolution_reviews SET status = 'merged', decided_by = ?2, decided_at = coalesce(decided_at, "
          "datetime('now')) WHERE id = ?1",
          {review_id, "you"}));
      return log_graph_audit(db, "you", "review.merge", "review", review_id,
                             {{"merge", merge_id}, {"source", dir.source_id}, {"target", dir.target_id}});
    }
    return std::unexpected(StoreError::invalid("Unknown review action: " + std::string(decision), "unknown_action"));
  });
}

StoreResult<EntityMergePage> list_entity_merges(const Connection& db, std::int64_t limit, std::int64_t offset) {
  EntityMergePage out;
  out.total = KIVO_TRY(db.query_int("SELECT count(*) FROM entity_merges"));
  out.merges = KIVO_TRY(db.query_list<EntityMergeListRow>(
      "SELECT m.id, s.canonical_name, t.canonical_name, m.merged_by, m.reason, m.created_at, m.reverted_at FROM "
      "entity_merges m JOIN entities s ON s.id = m.source_id JOIN entities t ON t.id = m.target_id ORDER BY "
      "m.created_at DESC, m.id DESC LIMIT ?1 OFFSET ?2",
      {limit, offset}, [](const Statement& s) -> StoreResult<EntityMergeListRow> {
        EntityMergeListRow r;
        r.id = KIVO_TRY(s.get_int(0));
        r.source_name = KIVO_TRY(s.get_text(1));
        r.target_name = KIVO_TRY(s.get_text(2));
        r.actor = KIVO_TRY(s.get_opt_text(3));
        r.reason = KIVO_TRY(s.get_opt_text(4));
        r.created_at = KIVO_TRY(s.get_text(5));
        r.reverted_at = KIVO_TRY(s.get_opt_text(6));
        return r;
      }));
  return out;
}

}  // namespace kivo::store::graph
