/*
 * Moves facts onto a relation type and entities onto classes in recorded batches that can be
 * reverted. The functions that start a batch open a transaction, create the batch row and hand the
 * chosen items to adopt_fact_versions or retype_entity_in_batch, which log each change in
 * fact_adoptions or entity_retypes. A fact is not rewritten: its old version is invalidated and
 * another takes over. An entity's class is overwritten, and the log keeps the earlier one. A
 * revert works through log rows without reverted_at and then stamps them, so it applies once. The
 * listings at the end show wordings still waiting for adoption.
 */
#include "kivo/store/graph/batches.hpp"

#include <set>
#include <unordered_set>

#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/facts.hpp"
#include "kivo/store/graph/merges.hpp"
#include "kivo/store/graph/rows.hpp"
#include "kivo/store/graph/settings.hpp"
#include "kivo/store/graph/signature.hpp"

#include "graph/tx.hpp"

namespace kivo::store::graph {

namespace {

nlohmann::json forms_json(std::span<const std::string> forms) {
  return nlohmann::json(std::vector<std::string>(forms.begin(), forms.end()));
}

// The set holds a name once even when several retyped entities share it, so it is refreshed once.
StoreResult<void> refresh_names(const Connection& db, const std::set<std::string>& names) {
  for (const auto& n : names) KIVO_TRY(refresh_disambiguators(db, n));
  return {};
}

}  // namespace

// Opens no transaction: the caller must hold one, because an item takes several writes and an
// error returns with the earlier ones already made.
StoreResult<AdoptionOutcome> adopt_fact_versions(const Connection& db, std::int64_t batch_id,
                                                 std::int64_t relation_type_id, std::span<const AdoptionItem> items,
                                                 bool swap) {
  AdoptionOutcome out;
  out.batch_id = batch_id;
  for (const auto& item : items) {
    std::int64_t subject = item.subject_id;
    std::optional<std::int64_t> object_id;
    std::optional<std::string> value;
    // Exactly one of object_id and value is set from here on; the other stays empty and is bound
    // as NULL.
    if (const auto* id = std::get_if<std::int64_t>(&item.object)) {
      object_id = *id;
    } else {
      value = std::get<std::string>(item.object);
    }
    // The caller's swap comes before the signature check, so the check judges the direction that
    // would be written. A plain value cannot become a subject and is never swapped.
    if (swap && object_id) std::swap(subject, *object_id);
    if (object_id) {
      switch (KIVO_TRY(check_fact_signature(db, relation_type_id, subject, *object_id))) {
        case SignatureFit::open:
        case SignatureFit::fits:
          break;
        case SignatureFit::reversed:
          // This can undo the caller's swap: 5 to 8 with swap becomes 8 to 5, and if that is found
          // reversed, 5 to 8 is written and counted as corrected.
          std::swap(subject, *object_id);
          ++out.corrected;
          break;
        case SignatureFit::mismatch:
          // A pair that fits in neither direction keeps its old fact live and untouched, and gets
          // no log row.
          ++out.left_off;
          continue;
      }
    }
    std::string mode = "merged";
    // Looks for a live fact that already says the same. IS matches NULL with NULL; with = no row
    // would ever match, since either the object id or the value is NULL. If facts 10 and 11 both
    // link 5 to 8, fact 10 gets a new version 12, and 11 then finds 12 and merges into it.
    auto target = KIVO_TRY(db.query_optional<std::int64_t>(
        "SELECT id FROM facts WHERE subject_id = ?1 AND predicate_id = ?2 AND object_id IS ?3 AND object_value IS ?4 "
        "AND invalidated_at IS NULL",
        {subject, relation_type_id, object_id, value}, [](const Statement& s) { return s.get_int(0); }));
    if (!target) {
      // The new version takes its validity dates and confidence from the old fact and points back
      // to it through supersedes. Selecting from the live old row means nothing is inserted once
      // that fact has been invalidated.
      const auto written = KIVO_TRY(db.execute(
          "INSERT INTO facts (subject_id, predicate_id, object_id, object_value, valid_from, valid_from_precision, "
          "valid_to, valid_to_precision, confidence, supersedes) SELECT ?3, ?2, ?4, ?5, valid_from, "
          "valid_from_precision, valid_to, valid_to_precision, confidence, id FROM facts WHERE id = ?1 AND "
          "invalidated_at IS NULL",
          {item.old_fact_id, relation_type_id, subject, object_id, value}));
      // The old fact is missing or no longer live, so the item is passed over without being
      // counted or logged.
      if (written == 0) continue;
      // Must be read right after the insert, before another insert on this connection changes it.
      target = db.last_insert_rowid();
      mode = "superseded";
    }
    KIVO_TRY(copy_fact_evidence(db, item.old_fact_id, *target));
    // The old row stays in the table, which is what lets revert_adoption_batch bring it back by
    // clearing this one column.
    KIVO_TRY(db.execute("UPDATE facts SET invalidated_at = datetime('now') WHERE id = ?1", {item.old_fact_id}));
    // The mode tells a revert what it may undo: "superseded" marks a target this item created,
    // "merged" one that was there before the item was handled.
    KIVO_TRY(db.execute(
        "INSERT INTO fact_adoptions (batch_id, predicate_id, old_fact_id, new_fact_id, mode) VALUES (?1, ?2, ?3, ?4, "
        "?5)",
        {batch_id, relation_type_id, item.old_fact_id, *target, mode}));
    ++out.remapped;
  }
  return out;
}

StoreResult<AdoptionOutcome> adopt_predicate_facts(const Connection& db, std::int64_t relation_type_id,
                                                   std::span<const std::string> forms, bool swap,
                                                   std::optional<std::string_view> actor) {
  return detail::in_transaction(db, [&]() -> StoreResult<AdoptionOutcome> {
    const auto batch = KIVO_TRY(create_graph_batch(db, "adopt_predicate", actor));
    std::vector<AdoptionItem> items;
    // Without forms no fact is chosen, yet the batch and its audit entry are still written, with
    // zero counts.
    if (!forms.empty()) {
      // A fact qualifies only if all its proposed wordings are among the forms. One with evidence
      // for both "works at" and "owns" stays out when only "works at" is adopted, while evidence
      // with no wording does not block it. The oldest come first, so among duplicates the earliest
      // recorded fact founds the new version and later ones merge into it.
      items = KIVO_TRY(db.query_list<AdoptionItem>(
          "SELECT f.id, f.subject_id, f.object_id FROM facts f WHERE f.predicate_id IS NULL AND f.invalidated_at IS "
          "NULL AND f.object_id IS NOT NULL AND EXISTS (SELECT 1 FROM fact_evidence e WHERE e.fact_id = f.id AND "
          "e.proposed_predicate IN (SELECT value FROM json_each(?1))) AND NOT EXISTS (SELECT 1 FROM fact_evidence e "
          "WHERE e.fact_id = f.id AND e.proposed_predicate IS NOT NULL AND e.proposed_predicate NOT IN (SELECT value "
          "FROM json_each(?1))) ORDER BY f.recorded_at, f.id",
          {aliases_to_json(forms)}, [](const Statement& s) -> StoreResult<AdoptionItem> {
            return AdoptionItem{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_int(1)), KIVO_TRY(s.get_int(2))};
          }));
    }
    const auto out = KIVO_TRY(adopt_fact_versions(db, batch, relation_type_id, items, swap));
    // Logged inside the transaction, so the entry exists only if the changes do.
    KIVO_TRY(log_graph_audit(db, actor, "ontology.predicate_adopted", "relation_type", relation_type_id,
                             {{"batch", batch},
                              {"corrected", out.corrected},
                              {"forms", forms_json(forms)},
                              {"left_off", out.left_off},
                              {"remapped", out.remapped}}));
    return out;
  });
}

// One matching wording is enough here, unlike in adopt_predicate_facts, where a differing one
// keeps a fact out. It changes nothing; the caller decides on the values and passes them to
// adopt_attribute_facts.
StoreResult<std::vector<AttributeAdoptionCandidate>> find_attribute_adoption_facts(const Connection& db,
                                                                                   std::span<const std::string> forms) {
  if (forms.empty()) return std::vector<AttributeAdoptionCandidate>{};
  return db.query_list<AttributeAdoptionCandidate>(
      "SELECT DISTINCT f.id, s.type_id, f.object_value FROM facts f JOIN entities s ON s.id = f.subject_id WHERE "
      "f.predicate_id IS NULL AND f.invalidated_at IS NULL AND f.object_id IS NULL AND f.object_value IS NOT NULL "
      "AND EXISTS (SELECT 1 FROM fact_evidence e WHERE e.fact_id = f.id AND e.proposed_predicate IN (SELECT value "
      "FROM json_each(?1))) ORDER BY f.id",
      {aliases_to_json(forms)}, [](const Statement& s) -> StoreResult<AttributeAdoptionCandidate> {
        AttributeAdoptionCandidate c;
        c.fact_id = KIVO_TRY(s.get_int(0));
        // Stays empty for a subject that has no class yet.
        c.subject_type_id = KIVO_TRY(s.get_opt_int(1));
        // A value that cannot be read becomes JSON null, so its fact is still offered as a
        // candidate.
        c.value = parse_json_value(KIVO_TRY(s.get_opt_text(2))).value_or(nlohmann::json());
        return c;
      });
}

// The value given for each fact replaces the stored one in the new version, so a caller can
// convert values while adopting them.
StoreResult<AdoptionOutcome> adopt_attribute_facts(const Connection& db, std::int64_t relation_type_id,
                                                   std::span<const std::pair<std::int64_t, nlohmann::json>> values,
                                                   std::optional<std::string_view> actor) {
  return detail::in_transaction(db, [&]() -> StoreResult<AdoptionOutcome> {
    const auto batch = KIVO_TRY(create_graph_batch(db, "adopt_attribute", actor));
    std::vector<AdoptionItem> items;
    for (const auto& [fact_id, value] : values) {
      const auto subject = KIVO_TRY(
          db.query_optional<std::int64_t>("SELECT subject_id FROM facts WHERE id = ?1 AND invalidated_at IS NULL",
                                          {fact_id}, [](const Statement& s) { return s.get_int(0); }));
      // A fact invalidated since it was listed is dropped without an error.
      if (!subject) continue;
      // This text is both stored and compared when looking for a duplicate, so two values merge
      // only if their text is identical.
      items.push_back(AdoptionItem{fact_id, *subject, fact_value_text(value)});
    }
    // With no object ids there is no signature check, so corrected and left_off stay zero and the
    // audit entry leaves them out.
    const auto out = KIVO_TRY(adopt_fact_versions(db, batch, relation_type_id, items, false));
    KIVO_TRY(log_graph_audit(db, actor, "ontology.predicate_adopted", "relation_type", relation_type_id,
                             {{"batch", batch}, {"remapped", out.remapped}}));
    return out;
  });
}

StoreResult<std::uint32_t> revert_adoption_batch(const Connection& db, std::int64_t batch_id) {
  const auto kind = KIVO_TRY(db.query_optional<std::string>("SELECT kind FROM graph_batches WHERE id = ?1", {batch_id},
                                                            [](const Statement& s) { return s.get_text(0); }));
  if (!kind) return std::unexpected(StoreError::not_found("batch"));
  return detail::in_transaction(db, [&]() -> StoreResult<std::uint32_t> {
    // These two kinds changed entities and have no rows in fact_adoptions; the other kinds are
    // undone below.
    if (*kind == "retype" || *kind == "type_resolution") return revert_entity_retypes(db, batch_id);
    struct Row {
      std::int64_t old_fact = 0, new_fact = 0;
      std::string mode;
      std::int64_t predicate = 0;
    };
    const auto rows = KIVO_TRY(db.query_list<Row>(
        "SELECT old_fact_id, new_fact_id, mode, predicate_id FROM fact_adoptions WHERE batch_id = ?1 AND reverted_at "
        "IS NULL ORDER BY old_fact_id",
        {batch_id}, [](const Statement& s) -> StoreResult<Row> {
          return Row{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_int(1)), KIVO_TRY(s.get_text(2)), KIVO_TRY(s.get_int(3))};
        }));
    // An adoption batch that moved nothing, or was already reverted, is reported as not found, so
    // no empty audit entry is written.
    if (rows.empty()) return std::unexpected(StoreError::not_found("batch"));
    std::uint32_t count = 0;
    for (const auto& r : rows) {
      // Only a fact the batch created is retired; one that existed before it stays live. If 10 was
      // superseded by 12 and 11 merged into 12, then 12 is retired, 10 and 11 are live again, and
      // the count is 2.
      if (r.mode == "superseded")
        KIVO_TRY(
            db.execute("UPDATE facts SET invalidated_at = datetime('now') WHERE id = ?1 AND invalidated_at IS NULL",
                       {r.new_fact}));
      KIVO_TRY(db.execute("UPDATE facts SET invalidated_at = NULL WHERE id = ?1", {r.old_fact}));
      ++count;
    }
    KIVO_TRY(db.execute(
        "UPDATE fact_adoptions SET reverted_at = datetime('now') WHERE batch_id = ?1 AND reverted_at IS NULL",
        {batch_id}));
    // adopt_fact_versions writes one predicate for all items of a call, so the first row's stands
    // for the batch.
    KIVO_TRY(log_graph_audit(db, "you", "ontology.adoption_reverted", "relation_type", rows.front().predicate,
                             {{"batch", batch_id}, {"reverted", count}}));
    return count;
  });
}

// Returns the entity's name if its class changed, which tells the caller what to refresh. It needs
// the caller's transaction, so that the class and its log row are written together.
StoreResult<std::optional<std::string>> retype_entity_in_batch(const Connection& db, std::int64_t batch_id,
                                                               std::int64_t entity_id, std::int64_t type_id,
                                                               std::optional<std::string_view> actor) {
  struct Current {
    std::optional<std::int64_t> type_id;
    std::string name;
  };
  // IS NOT also lets through an entity with no class, which <> would skip. Nothing comes back for
  // an entity that is missing, merged into another or already of this class, and then nothing is
  // written.
  const auto current = KIVO_TRY(db.query_optional<Current>(
      "SELECT type_id, canonical_name FROM entities WHERE id = ?1 AND merged_into IS NULL AND type_id IS NOT ?2",
      {entity_id, type_id}, [](const Statement& s) -> StoreResult<Current> {
        return Current{KIVO_TRY(s.get_opt_int(0)), KIVO_TRY(s.get_text(1))};
      }));
  if (!current) return std::optional<std::string>{};
  // With an actor the class counts as a human choice, which retype_by_proposed_type will not touch
  // later; without one it is marked as inferred. The proposed type is cleared because a class now
  // stands in its place.
  KIVO_TRY(db.execute(
      "UPDATE entities SET type_id = ?2, proposed_type = NULL, type_source = ?3, updated_at = datetime('now') WHERE "
      "id = ?1",
      {entity_id, type_id, actor ? "human" : "inferred"}));
  // The earlier class was read before the update and may be NULL; a revert depends on it.
  KIVO_TRY(db.execute(
      "INSERT INTO entity_retypes (batch_id, entity_id, from_type_id, to_type_id, actor) VALUES (?1, ?2, ?3, ?4, ?5)",
      {batch_id, entity_id, current->type_id, type_id, actor}));
  return std::optional<std::string>(current->name);
}

StoreResult<RetypeBatchOutcome> retype_entity_batch(const Connection& db,
                                                    std::span<const std::pair<std::int64_t, std::int64_t>> pairs,
                                                    std::optional<std::string_view> actor, std::string_view kind) {
  return detail::in_transaction(db, [&]() -> StoreResult<RetypeBatchOutcome> {
    RetypeBatchOutcome out;
    out.batch_id = KIVO_TRY(create_graph_batch(db, kind, actor));
    std::unordered_set<std::int64_t> seen;
    std::set<std::string> names;
    for (const auto& [entity, type] : pairs) {
      // The first pair for an entity wins: (7, 2) then (7, 3) gives class 2. Two log rows for one
      // entity could make a revert stop at the class in between.
      if (!seen.insert(entity).second) continue;
      if (auto name = KIVO_TRY(retype_entity_in_batch(db, out.batch_id, entity, type, actor))) {
        names.insert(std::move(*name));
        ++out.retyped;
      }
    }
    // Runs after the last change, so the refresh works on the final classes.
    KIVO_TRY(refresh_names(db, names));
    return out;
  });
}

StoreResult<RetypeBatchOutcome> retype_by_proposed_type(const Connection& db, std::int64_t type_id,
                                                        std::span<const std::string> words,
                                                        std::optional<std::string_view> actor) {
  return detail::in_transaction(db, [&]() -> StoreResult<RetypeBatchOutcome> {
    RetypeBatchOutcome out;
    out.batch_id = KIVO_TRY(create_graph_batch(db, "retype", actor));
    // The ids are read in full before the loop, since each retype clears the proposed_type this
    // query selects on. Classes set by a person are left out.
    const auto ids = KIVO_TRY(db.query_list<std::int64_t>(
        "SELECT id FROM entities WHERE merged_into IS NULL AND type_source <> 'human' AND proposed_type IN (SELECT "
        "value FROM json_each(?1)) AND type_id IS NOT ?2 ORDER BY id",
        {aliases_to_json(words), type_id}, [](const Statement& s) { return s.get_int(0); }));
    std::set<std::string> names;
    for (const auto id : ids) {
      if (auto name = KIVO_TRY(retype_entity_in_batch(db, out.batch_id, id, type_id, actor))) {
        names.insert(std::move(*name));
        ++out.retyped;
      }
    }
    KIVO_TRY(refresh_names(db, names));
    return out;
  });
}

StoreResult<std::uint32_t> revert_retype_batch(const Connection& db, std::int64_t batch_id) {
  return detail::in_transaction(db, [&]() { return revert_batch_retypes(db, batch_id); });
}

// Does the work without a transaction of its own, for a caller already in one; revert_retype_batch
// supplies one.
StoreResult<std::uint32_t> revert_batch_retypes(const Connection& db, std::int64_t batch_id) {
  struct Row {
    RetypeRow retype;
    std::int64_t to_type_id = 0;
  };
  // The key of the class the batch gave is fetched as well, because the revert puts it back as the
  // proposed type. The last column is read by position, so the select order matters.
  const auto rows = KIVO_TRY(db.query_list<Row>(
      "SELECT r.entity_id, r.from_type_id, t.key, r.to_type_id FROM entity_retypes r JOIN entity_types t ON t.id = "
      "r.to_type_id WHERE r.batch_id = ?1 AND r.reverted_at IS NULL ORDER BY r.entity_id",
      {batch_id}, [](const Statement& s) -> StoreResult<Row> {
        return Row{KIVO_TRY(read_retype_row(s)), KIVO_TRY(s.get_int(3))};
      }));
  if (rows.empty()) return std::unexpected(StoreError::not_found("batch"));
  std::uint32_t count = 0;
  std::set<std::string> names;
  // An entity that had no class returns to none, with source 'extracted' and the batch's class key
  // as its proposed type, so retype_by_proposed_type can find it again. If it had a class before,
  // type_source stays as it is.
  for (const auto& r : rows) {
    // Only an entity that still has the class the batch gave gets its earlier class back: a class
    // chosen after the batch is a newer decision and stays.
    auto name = KIVO_TRY(db.query_optional<std::string>(
        "UPDATE entities SET type_id = ?2, proposed_type = ?3, updated_at = datetime('now'), type_source = CASE WHEN "
        "?2 IS NULL THEN 'extracted' ELSE type_source END WHERE id = ?1 AND type_id IS ?4 RETURNING canonical_name",
        {r.retype.entity_id, r.retype.from_type_id, r.retype.to_type_key, r.to_type_id},
        [](const Statement& s) { return s.get_text(0); }));
    // An entity that kept a newer class is not counted, but its log row is still stamped below,
    // which closes the batch as a whole.
    if (!name) continue;
    names.insert(std::move(*name));
    ++count;
  }
  KIVO_TRY(
      db.execute("UPDATE entity_retypes SET reverted_at = datetime('now') WHERE batch_id = ?1 AND reverted_at IS "
                 "NULL",
                 {batch_id}));
  KIVO_TRY(refresh_names(db, names));
  return count;
}

namespace {

// Counts the different sources behind each wording; ten pieces of evidence from one source count
// as one. The kind is part of the value because ids of different kinds can coincide. It covers the
// evidence of adopted facts too, so source_count can exceed fact_count.
constexpr std::string_view kSpread =
    "WITH spread AS ( SELECT e.proposed_predicate AS form, count(DISTINCT e.source_kind || ':' || e.source_id) AS "
    "source_count FROM fact_evidence e WHERE e.proposed_predicate IS NOT NULL GROUP BY 1) ";

}  // namespace

StoreResult<std::vector<AttributeForm>> list_attribute_forms(const Connection& db) {
  // Facts are counted distinct because the join repeats a fact for each piece of its evidence.
  // spread has one row per wording, so max() only carries that number through the grouping. The
  // example is the value of the live fact with the lowest id. A wording dismissed as an attribute
  // type is left out.
  const std::string sql =
      std::string(kSpread) +
      "SELECT fe.proposed_predicate AS form, count(DISTINCT f.id) AS fact_count, max(sp.source_count) AS "
      "source_count, (SELECT f2.object_value FROM fact_evidence e2 JOIN facts f2 ON f2.id = e2.fact_id WHERE "
      "e2.proposed_predicate = fe.proposed_predicate AND f2.predicate_id IS NULL AND f2.object_id IS NULL AND "
      "f2.invalidated_at IS NULL ORDER BY f2.id LIMIT 1) AS example, (SELECT json_group_array(k) FROM (SELECT "
      "DISTINCT t.key AS k FROM fact_evidence e3 JOIN facts f3 ON f3.id = e3.fact_id JOIN entities s ON s.id = "
      "f3.subject_id JOIN entity_types t ON t.id = s.type_id WHERE e3.proposed_predicate = fe.proposed_predicate AND "
      "f3.predicate_id IS NULL AND f3.object_id IS NULL AND f3.invalidated_at IS NULL ORDER BY t.key)) AS "
      "domain_keys FROM fact_evidence fe JOIN facts f ON f.id = fe.fact_id JOIN spread sp ON sp.form = "
      "fe.proposed_predicate WHERE f.predicate_id IS NULL AND f.invalidated_at IS NULL AND fe.proposed_predicate IS "
      "NOT NULL AND f.object_id IS NULL AND NOT EXISTS (SELECT 1 FROM ontology_misses m WHERE m.kind = "
      "'attribute_type' AND m.key = fe.proposed_predicate AND m.dismissed_at IS NOT NULL) GROUP BY "
      "fe.proposed_predicate ORDER BY fact_count DESC, form";
  return db.query_list<AttributeForm>(sql, {}, [](const Statement& s) -> StoreResult<AttributeForm> {
    AttributeForm f;
    f.form = KIVO_TRY(s.get_text("form"));
    f.fact_count = KIVO_TRY(s.get_int("fact_count"));
    f.source_count = KIVO_TRY(s.get_int("source_count"));
    f.example = KIVO_TRY(s.get_opt_text("example"));
    // Holds the class keys of the subjects, each once; subjects without a class add none, so the
    // list can be empty.
    f.domain_keys = parse_text_list(KIVO_TRY(s.get_opt_text("domain_keys")));
    return f;
  });
}

// The counterpart of list_attribute_forms for facts that point to another entity. A dismissal
// counts per kind: a wording dismissed as an attribute type still shows here. The example joins
// both names, as in "Anna → Berlin".
StoreResult<std::vector<RelationForm>> list_relation_forms(const Connection& db) {
  const std::string sql =
      std::string(kSpread) +
      "SELECT fe.proposed_predicate AS form, count(DISTINCT f.id) AS fact_count, max(sp.source_count) AS "
      "source_count, (SELECT s.canonical_name || ' → ' || o.canonical_name FROM fact_evidence e2 JOIN facts f2 ON "
      "f2.id = e2.fact_id JOIN entities s ON s.id = f2.subject_id JOIN entities o ON o.id = f2.object_id WHERE "
      "e2.proposed_predicate = fe.proposed_predicate AND f2.predicate_id IS NULL AND f2.invalidated_at IS NULL ORDER "
      "BY f2.id LIMIT 1) AS example FROM fact_evidence fe JOIN facts f ON f.id = fe.fact_id JOIN spread sp ON "
      "sp.form = fe.proposed_predicate WHERE f.predicate_id IS NULL AND f.invalidated_at IS NULL AND "
      "fe.proposed_predicate IS NOT NULL AND f.object_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM ontology_misses m "
      "WHERE m.kind = 'relation_type' AND m.key = fe.proposed_predicate AND m.dismissed_at IS NOT NULL) GROUP BY "
      "fe.proposed_predicate ORDER BY fact_count DESC, form";
  return db.query_list<RelationForm>(sql, {}, [](const Statement& s) -> StoreResult<RelationForm> {
    RelationForm f;
    f.form = KIVO_TRY(s.get_text("form"));
    f.fact_count = KIVO_TRY(s.get_int("fact_count"));
    f.source_count = KIVO_TRY(s.get_int("source_count"));
    f.example = KIVO_TRY(s.get_opt_text("example"));
    return f;
  });
}

// Gives each wording once per source, however many facts it supports. Facts are not consulted, so
// wordings from adopted or invalidated ones appear as well, unlike in the two lists above.
StoreResult<std::vector<ProposedPredicateSource>> list_proposed_predicates(const Connection& db) {
  return db.query_list<ProposedPredicateSource>(
      "SELECT DISTINCT fe.proposed_predicate, fe.source_kind, fe.source_id FROM fact_evidence fe WHERE "
      "fe.proposed_predicate IS NOT NULL AND NOT EXISTS (SELECT 1 FROM ontology_misses m WHERE m.kind = "
      "'relation_type' AND m.key = fe.proposed_predicate AND m.dismissed_at IS NOT NULL) ORDER BY 1, 2, 3",
      {}, [](const Statement& s) -> StoreResult<ProposedPredicateSource> {
        return ProposedPredicateSource{KIVO_TRY(s.get_text(0)), KIVO_TRY(s.get_text(1)), KIVO_TRY(s.get_int(2))};
      });
}

}  // namespace kivo::store::graph
