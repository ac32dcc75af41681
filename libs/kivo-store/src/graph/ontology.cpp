/*
 * Reads classes, relation types, their hierarchy and their instances out of SQLite, and holds the
 * two writes that replace a relation's side or a class's disjoint set. The list queries run one
 * statement each: subqueries pack the linked ids into JSON text, and the row callbacks unpack them
 * by column position, so a select list and its callback must change together. The hierarchy lives
 * in entity_type_parents as child and parent pairs, which recursive queries walk in either
 * direction. The two writes run several statements without opening a transaction, so a caller that
 * needs all or nothing must open one around them.
 */
#include "kivo/store/graph/ontology.hpp"

#include "kivo/store/graph/rows.hpp"
#include "kivo/store/graph/settings.hpp"

#include "graph/side_sql.hpp"

namespace kivo::store::graph {

namespace {

StoreResult<std::uint8_t> read_color(const Statement& s, int col) {
  const auto v = KIVO_TRY(s.get_int(col));
  // The range check comes before the narrowing cast, which would otherwise wrap: a stored 256
  // would turn into colour 0 instead of an error.
  if (v < 0 || v > 255) return std::unexpected(StoreError::database("colour index out of range"));
  return static_cast<std::uint8_t>(v);
}

// Turns a json_group_array column back into ids. SQLite gives an empty array, not NULL, when the
// subquery matches no rows, so a class without parents still arrives here as text.
StoreResult<std::vector<std::int64_t>> read_ids(const Statement& s, int col) {
  return parse_id_list(KIVO_TRY(s.get_opt_text(col)));
}

StoreResult<std::int64_t> read_int0(const Statement& s) { return s.get_int(0); }

}  // namespace

// Usage counts only entities of exactly this class that have not been merged into another;
// instances of subclasses are not added. The disjoint list reads a_id alone, which is enough
// because set_class_disjoint stores each pair in both directions.
StoreResult<std::vector<EntityTypeRecord>> list_entity_types(const Connection& db) {
  return db.query_list<EntityTypeRecord>(
      "SELECT t.id, t.key, t.label, t.color_index, t.shape, t.builtin, t.description, "
      "(SELECT json_group_array(p.parent_id) FROM entity_type_parents p WHERE p.child_id = t.id), "
      "(SELECT p.parent_id FROM entity_type_parents p WHERE p.child_id = t.id AND p.is_primary = 1), "
      "(SELECT json_group_array(d.b_id) FROM entity_type_disjoint d WHERE d.a_id = t.id), "
      "(SELECT count(*) FROM entities e WHERE e.type_id = t.id AND e.merged_into IS NULL) "
      "FROM entity_types t ORDER BY lower(t.label), t.key",
      {}, [](const Statement& s) -> StoreResult<EntityTypeRecord> {
        EntityTypeRecord r;
        r.id = KIVO_TRY(s.get_int(0));
        r.key = KIVO_TRY(s.get_text(1));
        r.label = KIVO_TRY(s.get_text(2));
        r.color = KIVO_TRY(read_color(s, 3));
        r.shape = KIVO_TRY(s.get_text(4));
        r.builtin = KIVO_TRY(s.get_bool(5));
        r.description = KIVO_TRY(s.get_text(6));
        r.parents = KIVO_TRY(read_ids(s, 7));
        // NULL when the class has no parent row marked primary, hence the optional read.
        r.primary_parent = KIVO_TRY(s.get_opt_int(8));
        r.disjoint = KIVO_TRY(read_ids(s, 9));
        r.usage = KIVO_TRY(s.get_int(10));
        return r;
      });
}

// Twenty columns are read by index, 0 to 19, so a column added in the middle of the select shifts
// every index after it. Usage leaves out invalidated facts, the same condition
// delete_relation_type applies before it refuses.
StoreResult<std::vector<RelationTypeRecord>> list_relation_types(const Connection& db) {
  return db.query_list<RelationTypeRecord>(
      "SELECT r.id, r.key, r.label, r.temporal, r.functional, r.inverse_functional, r.is_transitive, "
      "r.is_symmetric, r.is_asymmetric, r.is_irreflexive, r.inverse_of, r.sub_property_of, r.builtin, "
      "r.description, r.kind, r.datatype, r.unit, "
      "(SELECT json_group_array(d.entity_type_id) FROM relation_type_domains d WHERE d.relation_type_id = r.id), "
      "(SELECT json_group_array(g.entity_type_id) FROM relation_type_ranges g WHERE g.relation_type_id = r.id), "
      "(SELECT count(*) FROM facts f WHERE f.predicate_id = r.id AND f.invalidated_at IS NULL) "
      "FROM relation_types r ORDER BY lower(r.label), r.key",
      {}, [](const Statement& s) -> StoreResult<RelationTypeRecord> {
        RelationTypeRecord r;
        r.id = KIVO_TRY(s.get_int(0));
        r.key = KIVO_TRY(s.get_text(1));
        r.label = KIVO_TRY(s.get_text(2));
        r.temporal = KIVO_TRY(s.get_text(3));
        r.functional = KIVO_TRY(s.get_bool(4));
        r.inverse_functional = KIVO_TRY(s.get_bool(5));
        r.is_transitive = KIVO_TRY(s.get_bool(6));
        r.is_symmetric = KIVO_TRY(s.get_bool(7));
        r.is_asymmetric = KIVO_TRY(s.get_bool(8));
        r.is_irreflexive = KIVO_TRY(s.get_bool(9));
        r.inverse_of = KIVO_TRY(s.get_opt_int(10));
        r.sub_property_of = KIVO_TRY(s.get_opt_int(11));
        r.builtin = KIVO_TRY(s.get_bool(12));
        r.description = KIVO_TRY(s.get_text(13));
        r.kind = KIVO_TRY(s.get_text(14));
        // Datatype and unit belong to attributes; create_relation_type leaves both unset for a
        // plain relation, so they are read as optional.
        r.datatype = KIVO_TRY(s.get_opt_text(15));
        r.unit = KIVO_TRY(s.get_opt_text(16));
        r.domains = KIVO_TRY(read_ids(s, 17));
        r.ranges = KIVO_TRY(read_ids(s, 18));
        r.usage = KIVO_TRY(s.get_int(19));
        return r;
      });
}

StoreResult<std::vector<RelationTypeKey>> list_relation_type_keys(const Connection& db) {
  return db.query_list<RelationTypeKey>("SELECT id, key, kind FROM relation_types ORDER BY key", {},
                                        [](const Statement& s) -> StoreResult<RelationTypeKey> {
                                          RelationTypeKey k;
                                          k.id = KIVO_TRY(s.get_int(0));
                                          k.key = KIVO_TRY(s.get_text(1));
                                          k.kind = KIVO_TRY(s.get_text(2));
                                          return k;
                                        });
}

// Loads the whole key to id table in one query, so a caller resolving many keys needs no query for
// each of them.
StoreResult<ClassKeyMap> map_entity_type_ids(const Connection& db) {
  using Row = std::pair<std::string, std::int64_t>;
  const auto rows =
      KIVO_TRY(db.query_list<Row>("SELECT key, id FROM entity_types", {}, [](const Statement& s) -> StoreResult<Row> {
        return Row{KIVO_TRY(s.get_text(0)), KIVO_TRY(s.get_int(1))};
      }));
  ClassKeyMap out;
  out.reserve(rows.size());
  for (const auto& [k, id] : rows) out.emplace(k, id);
  return out;
}

StoreResult<std::optional<std::int64_t>> entity_type_id_by_key(const Connection& db, std::string_view key) {
  return db.query_optional<std::int64_t>("SELECT id FROM entity_types WHERE key = ?1", {key}, read_int0);
}

StoreResult<std::optional<std::int64_t>> relation_type_id_by_key(const Connection& db, std::string_view key) {
  return db.query_optional<std::int64_t>("SELECT id FROM relation_types WHERE key = ?1", {key}, read_int0);
}

// The flag comes from edited_at being set, which update_relation_type does on each update. An
// unknown key gives an empty optional, not an error.
StoreResult<std::optional<RelationKeyState>> relation_type_key_state(const Connection& db, std::string_view key) {
  return db.query_optional<RelationKeyState>(
      "SELECT id, edited_at IS NOT NULL, kind FROM relation_types WHERE key = ?1", {key},
      [](const Statement& s) -> StoreResult<RelationKeyState> {
        RelationKeyState st;
        st.id = KIVO_TRY(s.get_int(0));
        st.edited = KIVO_TRY(s.get_bool(1));
        st.kind = KIVO_TRY(s.get_text(2));
        return st;
      });
}

// Walks from the given classes up through their parents. The result includes the starting ids
// themselves: with 3 under 2 and 2 under 1, asking for 3 gives 1, 2, 3. UNION drops ids already
// seen, so a class reached by two paths appears once and the recursion ends even if the rows form
// a loop.
StoreResult<std::vector<std::int64_t>> type_ancestor_ids(const Connection& db, std::span<const std::int64_t> ids) {
  if (ids.empty()) return std::vector<std::int64_t>{};
  return db.query_list<std::int64_t>(
      "WITH RECURSIVE up(id) AS ( SELECT value FROM json_each(?1) UNION SELECT p.parent_id FROM "
      "entity_type_parents p JOIN up ON p.child_id = up.id) SELECT id FROM up ORDER BY id",
      {ids_to_json(ids)}, read_int0);
}

// The same walk downwards, again including the start: in the chain 3 under 2 under 1, asking for 1
// gives 1, 2, 3. The start id is not looked up, so an id with no class row still returns itself.
StoreResult<std::vector<std::int64_t>> type_descendant_ids(const Connection& db, std::int64_t class_id) {
  return db.query_list<std::int64_t>(
      "WITH RECURSIVE down(id) AS ( SELECT ?1 UNION SELECT p.child_id FROM entity_type_parents p JOIN down ON "
      "p.parent_id = down.id) SELECT id FROM down ORDER BY id",
      {class_id}, read_int0);
}

// Pages through the entities typed directly with this class, leaving out merged ones. The id
// breaks ties between equal names, so the order is fixed and pages do not shuffle rows. A fact
// that has the entity as both subject and object counts once, because one OR condition tests each
// fact row.
StoreResult<TypeInstancePage> list_type_instances(const Connection& db, std::int64_t class_id, std::int64_t limit,
                                                  std::int64_t offset) {
  TypeInstancePage page;
  page.instances = KIVO_TRY(db.query_list<TypeInstance>(
      "SELECT e.id, e.canonical_name, (SELECT count(*) FROM facts f WHERE (f.subject_id = e.id OR f.object_id = "
      "e.id) AND f.invalidated_at IS NULL) FROM entities e WHERE e.type_id = ?1 AND e.merged_into IS NULL ORDER BY "
      "lower(e.canonical_name), e.id LIMIT ?2 OFFSET ?3",
      {class_id, limit, offset}, [](const Statement& s) -> StoreResult<TypeInstance> {
        TypeInstance t;
        t.id = KIVO_TRY(s.get_int(0));
        t.name = KIVO_TRY(s.get_text(1));
        t.fact_count = KIVO_TRY(s.get_int(2));
        return t;
      }));
  // Counted apart from the page and with the same filter, so the total does not depend on limit or
  // offset.
  page.total =
      KIVO_TRY(db.query_int("SELECT count(*) FROM entities WHERE type_id = ?1 AND merged_into IS NULL", {class_id}));
  return page;
}

StoreResult<std::vector<std::int64_t>> relation_side_ids(const Connection& db, RelationSide side,
                                                         std::int64_t relation_id) {
  return db.query_list<std::int64_t>(detail::side_sql(side).select_ids, {relation_id}, read_int0);
}

// Replaces the side as a whole instead of merging: the old rows go first, then the new ids are
// passed as one JSON array.
StoreResult<void> replace_relation_side(const Connection& db, RelationSide side, std::int64_t relation_id,
                                        std::span<const std::int64_t> class_ids) {
  const auto& sql = detail::side_sql(side);
  KIVO_TRY(db.execute(sql.delete_all, {relation_id}));
  KIVO_TRY(db.execute(sql.insert_json, {relation_id, ids_to_json(class_ids)}));
  return {};
}

StoreResult<void> set_class_disjoint(const Connection& db, std::int64_t class_id,
                                     std::span<const std::int64_t> other_ids) {
  // Clears both directions, since a class can stand on either side of a stored pair.
  KIVO_TRY(db.execute("DELETE FROM entity_type_disjoint WHERE a_id = ?1 OR b_id = ?1", {class_id}));
  for (const auto other : other_ids) {
    // A class is never stored as disjoint with itself. For class 3 and the list 5, 5, 3 the rows
    // are (3,5) and (5,3): the second 5 is meant to be absorbed by OR IGNORE, and the 3 is skipped
    // here.
    if (other == class_id) continue;
    KIVO_TRY(db.execute("INSERT OR IGNORE INTO entity_type_disjoint (a_id, b_id) VALUES (?1, ?2), (?2, ?1)",
                        {class_id, other}));
  }
  return {};
}

}  // namespace kivo::store::graph
