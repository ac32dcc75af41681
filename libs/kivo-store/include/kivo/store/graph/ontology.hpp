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
