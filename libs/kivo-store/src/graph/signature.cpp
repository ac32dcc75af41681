/*
 * Decides whether a fact's subject and object have classes that its relation type allows, and
 * finds and records the facts where they do not. Each side of a relation lists allowed classes,
 * and an entity fits if its own class or one of its ancestors is listed. A side with no listed
 * classes, or an entity without a class, is open and rules nothing out. The same rule exists
 * twice, once as step-by-step checks for a single fact and once as a single query over stored
 * facts, and the two must stay in agreement.
 */
#include "kivo/store/graph/signature.hpp"

#include <fmt/format.h>

#include "kivo/store/graph/settings.hpp"

#include "graph/side_sql.hpp"

namespace kivo::store::graph {

namespace {

// An open side passes as well: only a definite no blocks a fact.
bool passes(SideFit f) { return f != SideFit::no; }

}  // namespace

// A missing entity and an entity whose type_id is NULL both come back as nullopt, so callers treat
// either as having no class.
StoreResult<std::optional<std::int64_t>> entity_class_id(const Connection& db, std::int64_t entity_id) {
  const auto row = KIVO_TRY(db.query_optional<std::optional<std::int64_t>>(
      "SELECT type_id FROM entities WHERE id = ?1", {entity_id}, [](const Statement& s) { return s.get_opt_int(0); }));
  return row ? *row : std::nullopt;
}

// Suppose class 5 has parent 2 and the side lists only 2. The climb from 5 collects 5 and 2, one
// listed row matches, and the answer is yes. For a class whose ancestors are not listed the count
// is 0 and the answer is no.
StoreResult<SideFit> type_fits_relation_side(const Connection& db, RelationSide side, std::int64_t relation_id,
                                             std::optional<std::int64_t> class_id) {
  const auto& sql = detail::side_sql(side);
  const auto rows = KIVO_TRY(db.query_int(sql.count_rows, {relation_id}));
  // Has to come before the fitting count: it guards the dereference of class_id below, and a side
  // with no rows would otherwise count 0 and be reported as no.
  if (!class_id || rows == 0) return SideFit::open;
  const auto fitting = KIVO_TRY(db.query_int(sql.count_fitting, {relation_id, *class_id}));
  return fitting > 0 ? SideFit::yes : SideFit::no;
}

// Tries the fact as given, then with subject and object exchanged. If the domain lists persons and
// the range places, a fact with a place as subject and a person as object fails as given but
// passes when exchanged, so it is reversed.
StoreResult<SignatureFit> check_fact_signature(const Connection& db, std::int64_t relation_id, std::int64_t subject_id,
                                               std::int64_t object_id) {
  const auto domain = KIVO_TRY(
      type_fits_relation_side(db, RelationSide::domains, relation_id, KIVO_TRY(entity_class_id(db, subject_id))));
  const auto range = KIVO_TRY(
      type_fits_relation_side(db, RelationSide::ranges, relation_id, KIVO_TRY(entity_class_id(db, object_id))));
  // Tested before the next line because open also passes; without this step a fact that nothing
  // constrains would be reported as fitting.
  if (domain == SideFit::open && range == SideFit::open) return SignatureFit::open;
  if (passes(domain) && passes(range)) return SignatureFit::fits;
  // Reached only if at least one side said no. One open side does not prevent a reversed result,
  // as long as the other passes after the exchange.
  const auto swapped_domain = KIVO_TRY(
      type_fits_relation_side(db, RelationSide::domains, relation_id, KIVO_TRY(entity_class_id(db, object_id))));
  const auto swapped_range = KIVO_TRY(
      type_fits_relation_side(db, RelationSide::ranges, relation_id, KIVO_TRY(entity_class_id(db, subject_id))));
  return passes(swapped_domain) && passes(swapped_range) ? SignatureFit::reversed : SignatureFit::mismatch;
}

}  // namespace kivo::store::graph

namespace kivo::store::graph {

namespace {

// The live facts that break their relation's signature, `columns` of each, among those `which` lets
// through, in recording order.
std::string signature_breaking_sql(std::string_view columns, std::string_view which) {
  // The anc table pairs every class with itself and all its ancestors; UNION drops repeats, so a
  // loop among parents still ends. Each half of the OR skips entities without a class and sides
  // without rows, which mirrors SideFit::open. Facts whose object is not an entity fall out at the
  // join. Both arguments are pasted in as SQL, so they must be fixed text with values bound as
  // parameters; the brackets around the filter keep an OR inside it from widening the other
  // conditions.
  return fmt::format(
      "WITH RECURSIVE anc(type_id, anc_id) AS (SELECT id, id FROM entity_types UNION SELECT a.type_id, p.parent_id "
      "FROM anc a JOIN entity_type_parents p ON p.child_id = a.anc_id) "
      "SELECT {} FROM facts f JOIN relation_types r ON r.id = f.predicate_id JOIN entities s ON s.id = f.subject_id "
      "JOIN entities o ON o.id = f.object_id WHERE f.invalidated_at IS NULL AND ({}) AND ("
      "(s.type_id IS NOT NULL AND EXISTS (SELECT 1 FROM relation_type_domains d WHERE d.relation_type_id = r.id) AND "
      "NOT EXISTS (SELECT 1 FROM relation_type_domains d JOIN anc a ON a.anc_id = d.entity_type_id WHERE "
      "d.relation_type_id = r.id AND a.type_id = s.type_id)) OR "
      "(o.type_id IS NOT NULL AND EXISTS (SELECT 1 FROM relation_type_ranges g WHERE g.relation_type_id = r.id) AND "
      "NOT EXISTS (SELECT 1 FROM relation_type_ranges g JOIN anc a ON a.anc_id = g.entity_type_id WHERE "
      "g.relation_type_id = r.id AND a.type_id = o.type_id))) ORDER BY f.recorded_at, f.id",
      columns, which);
}

}  // namespace

StoreResult<std::vector<std::int64_t>> facts_breaking_signature(const Connection& db,
                                                                const std::optional<std::vector<std::int64_t>>& ids) {
  // Unset and empty differ: an unset list binds NULL and checks every live fact, while an empty
  // one binds "[]" and checks none.
  std::optional<std::string> list;
  if (ids) list = ids_to_json(*ids);
  return db.query_list<std::int64_t>(
      signature_breaking_sql("f.id", "?1 IS NULL OR f.id IN (SELECT value FROM json_each(?1))"), {list},
      [](const Statement& s) { return s.get_int(0); });
}

// The lower bound is excluded and the upper included, so ranges such as 0 to 100 and 100 to 200
// neither overlap nor leave a gap. Rows come in recording order, so the last one need not have the
// highest id.
StoreResult<std::vector<std::pair<std::string, std::int64_t>>> facts_breaking_signature_between(const Connection& db,
                                                                                                std::int64_t after,
                                                                                                std::int64_t upto) {
  using Row = std::pair<std::string, std::int64_t>;
  return db.query_list<Row>(signature_breaking_sql("f.recorded_at, f.id", "f.id > ?1 AND f.id <= ?2"), {after, upto},
                            [](const Statement& s) -> StoreResult<Row> {
                              return Row{KIVO_TRY(s.get_text(0)), KIVO_TRY(s.get_int(1))};
                            });
}

// A signature concerns one fact, so its id fills both the left and the right column. An insert
// that is ignored adds 0, which makes the result the number of newly written violations rather
// than the length of the list.
StoreResult<std::int64_t> record_signature_violation(const Connection& db, std::span<const std::int64_t> fact_ids) {
  std::int64_t inserted = 0;
  for (const auto id : fact_ids)
    inserted += KIVO_TRY(db.execute(
        "INSERT OR IGNORE INTO axiom_violations (kind, left_fact, right_fact) VALUES (?1, ?2, ?2)", {"signature", id}));
  return inserted;
}

}  // namespace kivo::store::graph
