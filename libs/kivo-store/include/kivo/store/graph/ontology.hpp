#pragma once
// The read side of the stored ontology: the class and relation-type listings, key and id lookups, walks
// up and down the class hierarchy, the live entities of one class, and the few link writers that the
// edits and the pack merge share. Nothing here opens a transaction, audits or raises the ontology
// version: the editing callers do that around these calls.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

struct EntityTypeRecord {
  std::int64_t id = 0;
  std::string key;
  std::string label;
  std::uint8_t color = 15;
  std::string shape;
  bool builtin = false;
  std::string description;
  std::vector<std::int64_t> parents;  // every parent, primary or not, in no promised order
  std::optional<std::int64_t> primary_parent;
  std::vector<std::int64_t> disjoint;  // every class disjoint with this one
  std::int64_t usage = 0;              // live entities of exactly this class
};
// Its fields for the ontology view, in byte order of their keys.
template <class F>
void describe(F& f, EntityTypeRecord& t) {
  f.record("EntityTypeRecord");
  f("builtin", t.builtin);
  f("color", t.color);
  f("description", t.description);
  f("disjoint", t.disjoint);
  f("id", t.id);
  f("key", t.key);
  f("label", t.label);
  f("parents", t.parents);
  f("primary_parent", t.primary_parent);
  f("shape", t.shape);
  f("usage", t.usage);
}

struct RelationTypeRecord {
  std::int64_t id = 0;
  std::string key;
  std::string label;
  std::string temporal;
  bool functional = false;
  bool inverse_functional = false;
  bool is_transitive = false;
  bool is_symmetric = false;
  bool is_asymmetric = false;
  bool is_irreflexive = false;
  std::optional<std::int64_t> inverse_of;
  std::optional<std::int64_t> sub_property_of;
  bool builtin = false;
  std::string description;
  std::string kind;  // "relation" or "attribute"
  std::optional<std::string> datatype;
  std::optional<std::string> unit;
  std::vector<std::int64_t> domains;
  std::vector<std::int64_t> ranges;
  std::int64_t usage = 0;  // live facts with this predicate
};
// Its fields for the ontology view, in byte order of their keys.
template <class F>
void describe(F& f, RelationTypeRecord& r) {
  f.record("RelationTypeRecord");
  f("builtin", r.builtin);
  f("datatype", r.datatype);
  f("description", r.description);
  f("domains", r.domains);
  f("functional", r.functional);
  f("id", r.id);
  f("inverse_functional", r.inverse_functional);
  f("inverse_of", r.inverse_of);
  f("is_asymmetric", r.is_asymmetric);
  f("is_irreflexive", r.is_irreflexive);
  f("is_symmetric", r.is_symmetric);
  f("is_transitive", r.is_transitive);
  f("key", r.key);
  f("kind", r.kind);
  f("label", r.label);
  f("ranges", r.ranges);
  f("sub_property_of", r.sub_property_of);
  f("temporal", r.temporal);
  f("unit", r.unit);
  f("usage", r.usage);
}

struct RelationTypeKey {
  std::int64_t id = 0;
  std::string key;
  std::string kind;
};

// What a key names in relation_types: the row, whether the user edited it, and its kind.
struct RelationKeyState {
  std::int64_t id = 0;
  bool edited = false;
  std::string kind;
};

struct TypeInstance {
  std::int64_t id = 0;
  std::string name;
  std::int64_t fact_count = 0;  // live facts with the entity at either end (a self loop once)
};
// Its fields in byte order of their keys.
template <class F>
void describe(F& f, TypeInstance& e) {
  f.record("TypeInstance");
  f("fact_count", e.fact_count);
  f("id", e.id);
  f("name", e.name);
}

struct TypeInstancePage {
  std::vector<TypeInstance> instances;
  std::int64_t total = 0;
};

// The two sides of a relation type: the subject classes (relation_type_domains) and the object classes
// (relation_type_ranges). Every statement on a side is a fixed text chosen by this value.
enum class RelationSide : std::uint8_t { domains = 0, ranges = 1 };

using ClassKeyMap = std::unordered_map<std::string, std::int64_t>;

// Ordered by lower(label), then key (SQLite's lower folds A-Z only).
StoreResult<std::vector<EntityTypeRecord>> list_entity_types(const Connection& db);
StoreResult<std::vector<RelationTypeRecord>> list_relation_types(const Connection& db);
// Every relation and attribute type, by key in byte order.
StoreResult<std::vector<RelationTypeKey>> list_relation_type_keys(const Connection& db);
StoreResult<ClassKeyMap> map_entity_type_ids(const Connection& db);
// Exact keys, no case folding or trimming; absent when no row has the key.
StoreResult<std::optional<std::int64_t>> entity_type_id_by_key(const Connection& db, std::string_view key);
StoreResult<std::optional<std::int64_t>> relation_type_id_by_key(const Connection& db, std::string_view key);
StoreResult<std::optional<RelationKeyState>> relation_type_key_state(const Connection& db, std::string_view key);

// The given ids and every class above them through any parent row, each once, ascending. No ids: no
// statement and an empty list.
StoreResult<std::vector<std::int64_t>> type_ancestor_ids(const Connection& db, std::span<const std::int64_t> ids);
// The class and every class below it, each once, ascending.
StoreResult<std::vector<std::int64_t>> type_descendant_ids(const Connection& db, std::int64_t class_id);
// Live entities of exactly this class, by lower(name) then id, and their total.
StoreResult<TypeInstancePage> list_type_instances(const Connection& db, std::int64_t class_id, std::int64_t limit,
                                                  std::int64_t offset);

// The class ids on one side of a relation type, in no promised order.
StoreResult<std::vector<std::int64_t>> relation_side_ids(const Connection& db, RelationSide side,
                                                         std::int64_t relation_id);
// Replaces the side's rows with one row per distinct listed class. An id naming no class fails on the
// foreign key (Database).
StoreResult<void> replace_relation_side(const Connection& db, RelationSide side, std::int64_t relation_id,
                                        std::span<const std::int64_t> class_ids);
// Replaces every disjoint pair that names the class with the listed classes, both directions stored;
// the class's own id is skipped.
StoreResult<void> set_class_disjoint(const Connection& db, std::int64_t class_id,
                                     std::span<const std::int64_t> other_ids);

}  // namespace kivo::store::graph
