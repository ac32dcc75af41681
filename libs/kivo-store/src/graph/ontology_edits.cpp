/*
 * Creates, changes and deletes classes and relation or attribute types, and keeps the links
 * between them consistent. Each public create, update or delete runs its lookups and writes inside
 * one in_transaction call and ends with record_ontology_edit, which writes the audit entry and
 * bumps the ontology version. The smaller setters, such as set_class_parents and
 * set_relation_inverse, open no transaction and log nothing, so they rely on their caller for
 * both. Broken rules come back as invalid errors with a short code, and a missing target as
 * not_found.
 */
#include "kivo/store/graph/ontology_edits.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "kivo/graph/names.hpp"
#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/ontology.hpp"
#include "kivo/store/graph/settings.hpp"

#include "graph/tx.hpp"

namespace kivo::store::graph {

namespace {

StoreError refuse(std::string message, std::string_view code) { return StoreError::invalid(std::move(message), code); }

StoreResult<void> check_color_and_shape(const std::optional<std::uint8_t>& color,
                                        const std::optional<std::string>& shape) {
  // Limits colours to the sixteen values class_color_from_key can produce. Unset values pass,
  // because create fills in a default and update keeps what is stored.
  if (color && *color > 15) return std::unexpected(refuse("colour index is 0 to 15", "bad_color"));
  if (shape && *shape != "circle" && *shape != "square")
    return std::unexpected(refuse("shape is circle or square", "bad_shape"));
  return {};
}

bool valid_temporal(std::string_view t) { return t == "state" || t == "event" || t == "eternal"; }

// A missing relation and a relation without an inverse both give an empty optional, so
// set_relation_inverse cannot tell them apart here. The query result is nested: the outer optional
// is the row, the inner one the nullable column.
StoreResult<std::optional<std::int64_t>> read_inverse(const Connection& db, std::int64_t id) {
  const auto row = KIVO_TRY(
      db.query_optional<std::optional<std::int64_t>>("SELECT inverse_of FROM relation_types WHERE id = ?1", {id},
                                                     [](const Statement& s) { return s.get_opt_int(0); }));
  return row ? *row : std::nullopt;
}

struct KeyAndFlag {
  std::string key;
  bool builtin = false;
};

}  // namespace

// check_ontology_key returns something that tests true when the key is bad, so the condition reads
// the opposite way to a validity check.
StoreResult<void> require_ontology_key(std::string_view key) {
  if (kivo::graph::check_ontology_key(key))
    return std::unexpected(refuse("lowercase a-z, 0-9 and _, at most 40 characters", "bad_key"));
  return {};
}

// Lets create_entity_type detect a taken key; the flag tells whether edited_at has been set on the
// class. An unknown key is an empty optional, not an error.
StoreResult<std::optional<ClassKeyState>> lookup_entity_type_key(const Connection& db, std::string_view key) {
  return db.query_optional<ClassKeyState>("SELECT id, edited_at IS NOT NULL FROM entity_types WHERE key = ?1", {key},
                                          [](const Statement& s) -> StoreResult<ClassKeyState> {
                                            return ClassKeyState{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_bool(1))};
                                          });
}

// Replaces all parents of a class. The first id in the list becomes the primary parent, so the
// order of parent_ids matters, and an empty list leaves the class without parents. Both refusals
// come before the DELETE, so a refused call has changed nothing.
StoreResult<void> set_class_parents(const Connection& db, std::int64_t class_id,
                                    std::span<const std::int64_t> parent_ids) {
  if (std::find(parent_ids.begin(), parent_ids.end(), class_id) != parent_ids.end())
    return std::unexpected(refuse("a class cannot be its own parent", "self_parent"));
  if (!parent_ids.empty()) {
    // Collects the proposed parents and all their ancestors, and refuses if the class itself is
    // among them. If 5 already has parent 2, giving 2 the parent 5 collects 5 and 2, finds 2, and
    // returns the cycle error.
    const auto n = KIVO_TRY(
        db.query_int("WITH RECURSIVE up(id) AS ( SELECT value FROM json_each(?2) UNION SELECT p.parent_id FROM "
                     "entity_type_parents p JOIN up ON p.child_id = up.id) SELECT count(*) FROM up WHERE id = ?1",
                     {class_id, ids_to_json(parent_ids)}));
    if (n > 0) return std::unexpected(refuse("that parent is already a subclass of this one", "cycle"));
  }
  // The class's old parent rows are still present while the cycle check runs. They cannot cause a
  // false refusal, because a walk that follows them must already have reached the class itself.
  KIVO_TRY(db.execute("DELETE FROM entity_type_parents WHERE child_id = ?1", {class_id}));
  std::vector<std::int64_t> written;
  for (const auto parent : parent_ids) {
    // Skips repeated ids, so the plain INSERT does not write the same pair twice. The list 4, 7, 4
    // writes 4 as primary and 7 as not primary.
    if (std::find(written.begin(), written.end(), parent) != written.end()) continue;
    KIVO_TRY(db.execute("INSERT INTO entity_type_parents (child_id, parent_id, is_primary) VALUES (?1, ?2, ?3)",
                        {class_id, parent, written.empty()}));
    written.push_back(parent);
  }
  return {};
}

// Gives a class without a chosen colour one that depends on its key alone, so the same key gets
// the same colour on any run. It is a 64-bit FNV-1a hash followed by a mixing step; changing a
// constant would change the default colour of classes created later, while stored ones keep
// theirs.
std::uint8_t class_color_from_key(std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : key) {
    // The cast keeps bytes above 127 from being sign-extended, which would make the result depend
    // on whether char is signed.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  // Folds the high bits down before the mask below keeps only the lowest four, giving 0 to 15.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return static_cast<std::uint8_t>(h & 15U);
}

// Runs after the change itself and inside the same transaction in the callers here. The key goes
// into the audit detail as well as the id, so an entry for a deleted type still names it.
StoreResult<void> record_ontology_edit(const Connection& db, std::string_view action, std::string_view target_kind,
                                       std::int64_t target_id, std::string_view key) {
  KIVO_TRY(log_graph_audit(db, "you", action, target_kind, target_id, nlohmann::json{{"key", std::string(key)}}));
  KIVO_TRY(bump_ontology_version(db));
  return {};
}

// ---- classes ----

StoreResult<std::int64_t> create_entity_type(const Connection& db, const NewEntityType& type) {
  KIVO_TRY(require_ontology_key(type.key));
  KIVO_TRY(check_color_and_shape(type.color, type.shape));
  // The key lookup and the insert share one transaction, so the check and the write it guards
  // belong together.
  return detail::in_transaction(db, [&]() -> StoreResult<std::int64_t> {
    if (KIVO_TRY(lookup_entity_type_key(db, type.key)))
      return std::unexpected(refuse("a class has that key", "key_taken"));
    // Widened to a 64-bit integer for binding; an unset colour is derived from the key.
    const std::int64_t color = type.color ? *type.color : class_color_from_key(type.key);
    const std::string shape = type.shape.value_or("circle");
    KIVO_TRY(db.execute(
        "INSERT INTO entity_types (key, label, description, color_index, shape, pinned) VALUES (?1, ?2, ?3, ?4, ?5, "
        "?6)",
        {type.key, type.label, type.description, color, shape, type.pinned}));
    const auto id = db.last_insert_rowid();
    // Parents and disjoint pairs refer to the new id, so they can only be written after the
    // insert. last_insert_rowid is read first, because these calls insert rows of their own.
    KIVO_TRY(set_class_parents(db, id, type.parents));
    KIVO_TRY(set_class_disjoint(db, id, type.disjoint));
    // Creating a class under a retired key lifts the retirement that delete_entity_type records
    // for builtin classes.
    KIVO_TRY(db.execute("DELETE FROM ontology_retired_keys WHERE kind = 'entity_type' AND key = ?1", {type.key}));
    KIVO_TRY(record_ontology_edit(db, "ontology.class.created", "entity_type", id, type.key));
    return id;
  });
}

// Optional fields differ from plain ones: an unset colour, shape, parent list or disjoint list
// keeps the stored value, while label, description and pinned are overwritten on each call. A
// parent list that is set but empty removes all parents. The key is read only for the audit entry
// and cannot be changed here.
StoreResult<void> update_entity_type(const Connection& db, std::int64_t id, const EntityTypeChange& change) {
  KIVO_TRY(check_color_and_shape(change.color, change.shape));
  return detail::in_transaction(db, [&]() -> StoreResult<void> {
    const auto key = KIVO_TRY(db.query_optional<std::string>("SELECT key FROM entity_types WHERE id = ?1", {id},
                                                             [](const Statement& s) { return s.get_text(0); }));
    if (!key) return std::unexpected(StoreError::not_found("entity type"));
    std::optional<std::int64_t> color;
    if (change.color) color = *change.color;
    // COALESCE falls back to the stored column when the bound colour or shape is NULL. Setting
    // edited_at is what makes lookup_entity_type_key report the class as edited.
    KIVO_TRY(db.execute(
        "UPDATE entity_types SET label = ?2, description = ?3, color_index = COALESCE(?4, color_index), shape = "
        "COALESCE(?5, shape), pinned = ?6, edited_at = datetime('now') WHERE id = ?1",
        {id, change.label, change.description, color, change.shape, change.pinned}));
    if (change.parents) KIVO_TRY(set_class_parents(db, id, *change.parents));
    if (change.disjoint) KIVO_TRY(set_class_disjoint(db, id, *change.disjoint));
    KIVO_TRY(record_ontology_edit(db, "ontology.class.updated", "entity_type", id, *key));
    return {};
  });
}

// Refuses while entities, relation signatures or live attribute facts still depend on the class.
// Attribute types that belong to this class alone are deleted with it.
StoreResult<void> delete_entity_type(const Connection& db, std::int64_t id) {
  return detail::in_transaction(db, [&]() -> StoreResult<void> {
    const auto row = KIVO_TRY(db.query_optional<KeyAndFlag>(
        "SELECT key, builtin FROM entity_types WHERE id = ?1", {id}, [](const Statement& s) -> StoreResult<KeyAndFlag> {
          return KeyAndFlag{KIVO_TRY(s.get_text(0)), KIVO_TRY(s.get_bool(1))};
        }));
    if (!row) return std::unexpected(StoreError::not_found("entity type"));
    // Merged entities count too, unlike in the usage figure of list_entity_types, because their
    // rows still hold this type_id.
    const auto entities = KIVO_TRY(db.query_int("SELECT count(*) FROM entities WHERE type_id = ?1", {id}));
    if (entities > 0) return std::unexpected(refuse(fmt::format("{} entities use this class", entities), "in_use"));
    // Counts relations for which this class is the only domain or the only range. A relation with
    // domains 4 and 7 does not block deleting 4, but one with the single domain 4 does.
    const auto relations = KIVO_TRY(db.query_int(
        "SELECT count(*) FROM relation_types r WHERE r.kind = 'relation' AND ( (EXISTS (SELECT 1 FROM "
        "relation_type_domains d WHERE d.relation_type_id = r.id AND d.entity_type_id = ?1) AND NOT EXISTS (SELECT 1 "
        "FROM relation_type_domains d WHERE d.relation_type_id = r.id AND d.entity_type_id <> ?1)) OR (EXISTS (SELECT "
        "1 FROM relation_type_ranges g WHERE g.relation_type_id = r.id AND g.entity_type_id = ?1) AND NOT EXISTS "
        "(SELECT 1 FROM relation_type_ranges g WHERE g.relation_type_id = r.id AND g.entity_type_id <> ?1)))",
        {id}));
    if (relations > 0)
      return std::unexpected(
          refuse(fmt::format("{} relations need this class in their signature", relations), "in_use"));
    // The attribute types only this class carries go with it; the facts they hold must not vanish
    // unseen with them.
    constexpr std::string_view kOnlyThisClass =
        "r.kind = 'attribute' AND EXISTS (SELECT 1 FROM relation_type_domains d WHERE d.relation_type_id = r.id AND "
        "d.entity_type_id = ?1) AND NOT EXISTS (SELECT 1 FROM relation_type_domains d WHERE d.relation_type_id = r.id "
        "AND d.entity_type_id <> ?1)";
    const auto attribute_facts = KIVO_TRY(
        db.query_int(std::string("SELECT count(*) FROM facts f JOIN relation_types r ON r.id = f.predicate_id WHERE "
                                 "f.invalidated_at IS NULL AND ")
                         .append(kOnlyThisClass),
                     {id}));
    if (attribute_facts > 0)
      return std::unexpected(
          refuse(fmt::format("{} facts use attributes that only this class has", attribute_facts), "in_use"));
    // Runs before the class row is deleted, since the condition finds the attribute types through
    // the domain rows that name this class.
    KIVO_TRY(db.execute(std::string("DELETE FROM relation_types WHERE id IN (SELECT r.id FROM relation_types r WHERE ")
                            .append(kOnlyThisClass)
                            .append(")"),
                        {id}));
    KIVO_TRY(db.execute("DELETE FROM entity_types WHERE id = ?1", {id}));
    // Only builtin keys are retired; a class made by create_entity_type leaves no such mark. OR
    // IGNORE accepts a key that is retired already.
    if (row->builtin)
      KIVO_TRY(
          db.execute("INSERT OR IGNORE INTO ontology_retired_keys (kind, key) VALUES ('entity_type', ?1)", {row->key}));
    KIVO_TRY(record_ontology_edit(db, "ontology.class.deleted", "entity_type", id, row->key));
    return {};
  });
}

// ---- relation and attribute types ----

StoreResult<void> check_relation_shape(const RelationShape& s) {
  if (!valid_temporal(s.temporal))
    return std::unexpected(refuse("temporal is state, event or eternal", "bad_temporal"));
  if (s.kind == "relation") {
    if (s.symmetric && s.asymmetric)
      return std::unexpected(refuse("symmetric and asymmetric never both", "axioms_conflict"));
    return {};
  }
  if (s.kind == "attribute") {
    if (s.domain_count == 0) return std::unexpected(refuse("an attribute needs a class", "attr_needs_class"));
    if (!s.datatype ||
        (*s.datatype != "text" && *s.datatype != "number" && *s.datatype != "date" && *s.datatype != "bool"))
      return std::unexpected(refuse("datatype is text, number, date or bool", "bad_datatype"));
    if (s.has_inverse || s.has_super)
      return std::unexpected(refuse("an attribute has no inverse or super-property", "attribute_links"));
    if (s.transitive || s.symmetric || s.asymmetric || s.irreflexive)
      return std::unexpected(refuse("an attribute has no edge axioms", "attribute_axioms"));
    return {};
  }
  return std::unexpected(refuse("kind is relation or attribute", "bad_kind"));
}

StoreResult<void> check_relation_links(const Connection& db, std::optional<std::int64_t> own_id,
                                       std::optional<std::int64_t> inverse_of,
                                       std::optional<std::int64_t> sub_property_of) {
  // On create there is no id yet, so own_id is empty and the self checks are skipped; a new
  // relation cannot name itself.
  if (own_id) {
    if (inverse_of == own_id)
      return std::unexpected(refuse("a relation cannot be its own inverse; use symmetric", "self_inverse"));
    if (sub_property_of == own_id)
      return std::unexpected(refuse("a relation cannot be its own super-property", "self_super"));
  }
  // Each link that is set must point to an existing row of kind relation; an attribute as target
  // is refused.
  for (const auto& link : {inverse_of, sub_property_of}) {
    if (!link) continue;
    const auto kind = KIVO_TRY(db.query_optional<std::string>("SELECT kind FROM relation_types WHERE id = ?1", {*link},
                                                              [](const Statement& s) { return s.get_text(0); }));
    if (!kind) return std::unexpected(refuse("that relation does not exist", "unknown_relation"));
    if (*kind != "relation")
      return std::unexpected(refuse("an attribute cannot be an inverse or a super-property", "link_target_is_attr"));
  }
  return {};
}

// Keeps inverse links mutual: when A names B, B names A. An empty inverse clears the link on both
// sides. Returns false when the stored value already matches, without writing anything. With 1 and
// 2 linked, setting the inverse of 3 to 2 clears 1, points 2 at 3 and 3 at 2.
StoreResult<bool> set_relation_inverse(const Connection& db, std::int64_t relation,
                                       std::optional<std::int64_t> inverse) {
  const auto old = KIVO_TRY(read_inverse(db, relation));
  if (old == inverse) return false;
  // The second condition clears the link only if it still points at the given relation, so a link
  // to some third relation is left alone.
  constexpr std::string_view kRelease = "UPDATE relation_types SET inverse_of = NULL WHERE id = ?1 AND inverse_of = ?2";
  constexpr std::string_view kPoint = "UPDATE relation_types SET inverse_of = ?2 WHERE id = ?1";
  if (old) KIVO_TRY(db.execute(kRelease, {*old, relation}));
  if (inverse) {
    const auto partner = KIVO_TRY(read_inverse(db, *inverse));
    // The new partner may already be paired elsewhere; that earlier partner must let go first, or
    // it would go on naming a relation that no longer names it.
    if (partner && *partner != relation) KIVO_TRY(db.execute(kRelease, {*partner, *inverse}));
    KIVO_TRY(db.execute(kPoint, {*inverse, relation}));
  }
  KIVO_TRY(db.execute(kPoint, {relation, inverse}));
  return true;
}

// Ranges, datatype and unit are stored only for the kind they fit: ranges given for an attribute
// are not written, nor are datatype and unit given for a relation.
StoreResult<std::int64_t> create_relation_type(const Connection& db, const NewRelationType& t) {
  KIVO_TRY(require_ontology_key(t.key));
  RelationShape shape{
      t.kind,       t.temporal,      t.functional,  t.inverse_functional,     t.transitive,
      t.symmetric,  t.asymmetric,    t.irreflexive, t.inverse_of.has_value(), t.sub_property_of.has_value(),
      std::nullopt, t.domains.size()};
  if (t.datatype) shape.datatype = *t.datatype;
  KIVO_TRY(check_relation_shape(shape));
  return detail::in_transaction(db, [&]() -> StoreResult<std::int64_t> {
    if (KIVO_TRY(relation_type_key_state(db, t.key)))
      return std::unexpected(refuse("a relation has that key", "key_taken"));
    KIVO_TRY(check_relation_links(db, std::nullopt, t.inverse_of, t.sub_property_of));
    const bool attribute = t.kind == "attribute";
    // Array order is the parameter order, so the first entry binds to ?1 and the last to ?14. The
    // inverse is left out because it needs the new id and a matching write on the partner row.
    const std::array<Param, 14> params{t.key,
                                       t.label,
                                       t.description,
                                       t.kind,
                                       t.temporal,
                                       t.functional,
                                       t.inverse_functional,
                                       t.transitive,
                                       t.symmetric,
                                       t.asymmetric,
                                       t.irreflexive,
                                       Param(t.sub_property_of),
                                       attribute ? Param(t.datatype) : Param(),
                                       attribute ? Param(t.unit) : Param()};
    KIVO_TRY(db.execute(
        "INSERT INTO relation_types (key, label, description, kind, temporal, functional, inverse_functional, "
        "is_transitive, is_symmetric, is_asymmetric, is_irreflexive, sub_property_of, datatype, unit) VALUES (?1, ?2, "
        "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
        std::span<const Param>(params)));
    const auto id = db.last_insert_rowid();
    KIVO_TRY(replace_relation_side(db, RelationSide::domains, id, t.domains));
    if (!attribute) {
      KIVO_TRY(replace_relation_side(db, RelationSide::ranges, id, t.ranges));
      KIVO_TRY(set_relation_inverse(db, id, t.inverse_of));
    }
    KIVO_TRY(db.execute("DELETE FROM ontology_retired_keys WHERE kind = 'relation_type' AND key = ?1", {t.key}));
    KIVO_TRY(record_ontology_edit(db, "ontology.relation.created", "relation_type", id, t.key));
    return id;
  });
}

// The kind comes from the stored row, so an update cannot turn a relation into an attribute. Unset
// domains and ranges are kept, but an unset inverse_of or sub_property_of clears the stored link,
// so callers must send the current links back to preserve them.
StoreResult<void> update_relation_type(const Connection& db, std::int64_t id, const RelationTypeChange& c) {
  return detail::in_transaction(db, [&]() -> StoreResult<void> {
    using Row = std::pair<std::string, std::string>;
    const auto row = KIVO_TRY(db.query_optional<Row>("SELECT key, kind FROM relation_types WHERE id = ?1", {id},
                                                     [](const Statement& s) -> StoreResult<Row> {
                                                       return Row{KIVO_TRY(s.get_text(0)), KIVO_TRY(s.get_text(1))};
                                                     }));
    if (!row) return std::unexpected(StoreError::not_found("relation type"));
    const auto& [key, kind] = *row;
    const bool attribute = kind == "attribute";
    std::size_t domain_count = 0;
    // The shape check needs the count as it will be after the update. An attribute with two stored
    // classes passes when domains is unset, but an empty list counts as 0 and is refused.
    if (c.domains)
      domain_count = c.domains->size();
    else
      domain_count = KIVO_TRY(relation_side_ids(db, RelationSide::domains, id)).size();
    RelationShape shape{
        kind,         c.temporal,   c.functional,  c.inverse_functional,     c.transitive,
        c.symmetric,  c.asymmetric, c.irreflexive, c.inverse_of.has_value(), c.sub_property_of.has_value(),
        std::nullopt, domain_count};
    if (c.datatype)
      shape.datatype = *c.datatype;
    else if (attribute)
      shape.datatype = "text";
    KIVO_TRY(check_relation_shape(shape));
    KIVO_TRY(check_relation_links(db, id, c.inverse_of, c.sub_property_of));
    const std::array<Param, 13> params{id,
                                       c.label,
                                       c.description,
                                       c.temporal,
                                       c.functional,
                                       c.inverse_functional,
                                       c.transitive,
                                       c.symmetric,
                                       c.asymmetric,
                                       c.irreflexive,
                                       attribute ? Param() : Param(c.sub_property_of),
                                       Param(c.datatype),
                                       Param(c.unit)};
    // The two attribute columns behave differently: a NULL datatype keeps the old value, while a
    // NULL unit erases it. For relations neither column changes.
    KIVO_TRY(db.execute(
        "UPDATE relation_types SET label = ?2, description = ?3, temporal = ?4, functional = ?5, inverse_functional = "
        "?6, is_transitive = ?7, is_symmetric = ?8, is_asymmetric = ?9, is_irreflexive = ?10, sub_property_of = ?11, "
        "datatype = CASE WHEN kind = 'attribute' AND ?12 IS NOT NULL THEN ?12 ELSE datatype END, unit = CASE WHEN "
        "kind = 'attribute' THEN ?13 ELSE unit END, edited_at = datetime('now') WHERE id = ?1",
        std::span<const Param>(params)));
    if (!attribute) KIVO_TRY(set_relation_inverse(db, id, c.inverse_of));
    if (c.domains) KIVO_TRY(replace_relation_side(db, RelationSide::domains, id, *c.domains));
    if (c.ranges) {
      // An attribute has no ranges, so whatever list was sent is replaced by an empty one.
      const std::vector<std::int64_t> none;
      KIVO_TRY(replace_relation_side(db, RelationSide::ranges, id, attribute ? none : *c.ranges));
    }
    KIVO_TRY(record_ontology_edit(db, "ontology.relation.updated", "relation_type", id, key));
    return {};
  });
}

// Live facts block the deletion; invalidated ones do not. The key is read before the row goes,
// because the retired key entry and the audit entry both need it.
StoreResult<void> delete_relation_type(const Connection& db, std::int64_t id) {
  return detail::in_transaction(db, [&]() -> StoreResult<void> {
    const auto row =
        KIVO_TRY(db.query_optional<KeyAndFlag>("SELECT key, builtin FROM relation_types WHERE id = ?1", {id},
                                               [](const Statement& s) -> StoreResult<KeyAndFlag> {
                                                 return KeyAndFlag{KIVO_TRY(s.get_text(0)), KIVO_TRY(s.get_bool(1))};
                                               }));
    if (!row) return std::unexpected(StoreError::not_found("relation type"));
    const auto facts =
        KIVO_TRY(db.query_int("SELECT count(*) FROM facts WHERE predicate_id = ?1 AND invalidated_at IS NULL", {id}));
    if (facts > 0) return std::unexpected(refuse(fmt::format("{} facts use this relation", facts), "in_use"));
    KIVO_TRY(db.execute("DELETE FROM relation_types WHERE id = ?1", {id}));
    if (row->builtin)
      KIVO_TRY(db.execute("INSERT OR IGNORE INTO ontology_retired_keys (kind, key) VALUES ('relation_type', ?1)",
                          {row->key}));
    KIVO_TRY(record_ontology_edit(db, "ontology.relation.deleted", "relation_type", id, row->key));
    return {};
  });
}

}  // namespace kivo::store::graph
