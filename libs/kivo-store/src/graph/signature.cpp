#include "kivo/store/graph/signature.hpp"

#include "graph/side_sql.hpp"

namespace kivo::store::graph {

namespace {

bool passes(SideFit f) { return f != SideFit::no; }

}  // namespace

StoreResult<std::optional<std::int64_t>> entity_class_id(const Connection& db, std::int64_t entity_id) {
  const auto row = KIVO_TRY(db.query_optional<std::optional<std::int64_t>>(
      "SELECT type_id FROM entities WHERE id = ?1", {entity_id}, [](const Statement& s) { return s.get_opt_int(0); }));
  return row ? *row : std::nullopt;
}

StoreResult<SideFit> type_fits_relation_side(const Connection& db, RelationSide side, std::int64_t relation_id,
                                             std::optional<std::int64_t> class_id) {
  const auto& sql = detail::side_sql(side);
  const auto rows = KIVO_TRY(db.query_int(sql.count_rows, {relation_id}));
  if (!class_id || rows == 0) return SideFit::open;
  const auto fitting = KIVO_TRY(db.query_int(sql.count_fitting, {relation_id, *class_id}));
  return fitting > 0 ? SideFit::yes : SideFit::no;
}

StoreResult<SignatureFit> check_fact_signature(const Connection& db, std::int64_t relation_id, std::int64_t subject_id,
                                               std::int64_t object_id) {
  const auto domain = KIVO_TRY(
      type_fits_relation_side(db, RelationSide::domains, relation_id, KIVO_TRY(entity_class_id(db, subject_id))));
  const auto range = KIVO_TRY(
      type_fits_relation_side(db, RelationSide::ranges, relation_id, KIVO_TRY(entity_class_id(db, object_id))));
  if (domain == SideFit::open && range == SideFit::open) return SignatureFit::open;
  if (passes(domain) && passes(range)) return SignatureFit::fits;
  const auto swapped_domain = KIVO_TRY(
      type_fits_relation_side(db, RelationSide::domains, relation_id, KIVO_TRY(entity_class_id(db, object_id))));
  const auto swapped_range = KIVO_TRY(
      type_fits_relation_side(db, RelationSide::ranges, relation_id, KIVO_TRY(entity_class_id(db, subject_id))));
  return passes(swapped_domain) && passes(swapped_range) ? SignatureFit::reversed : SignatureFit::mismatch;
}

}  // namespace kivo::store::graph
