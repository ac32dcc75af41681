#pragma once
// The user's edits of the ontology: create, update and delete classes and relation or attribute types.
// Each edit checks what needs no database first, then runs in one transaction on the plain connection
// with its audit row ("ontology.class.created", ...) and one raise of the ontology version; a refused
// or failed edit leaves nothing behind. The shared pieces (key rule, parent writer, default colour,
// relation shape rules, inverse upkeep) are also used by the pack merge and import.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

struct NewEntityType {
  std::string key;
  std::string label;
  std::string description;
  std::vector<std::int64_t> parents;  // the first distinct id becomes the primary parent
  std::vector<std::int64_t> disjoint;
  std::optional<std::string> shape;   // "circle" (default) or "square"
  std::optional<std::uint8_t> color;  // 0 to 15; absent: derived from the key
  bool pinned = false;
};

struct EntityTypeChange {
  std::string label;
  std::string description;
  std::optional<std::string> shape;                  // absent keeps the stored shape
  std::optional<std::vector<std::int64_t>> parents;  // absent keeps, present (even empty) replaces
  std::optional<std::vector<std::int64_t>> disjoint;
  std::optional<std::uint8_t> color;
  bool pinned = false;
};

struct NewRelationType {
  std::string key;
  std::string label;
  std::string description;
  std::string kind;      // "relation" or "attribute"
  std::string temporal;  // "state", "event" or "eternal"
  bool functional = false;
  bool inverse_functional = false;
  bool transitive = false;
  bool symmetric = false;
  bool asymmetric = false;
  bool irreflexive = false;
  std::optional<std::int64_t> inverse_of;
  std::optional<std::int64_t> sub_property_of;
  std::vector<std::int64_t> domains;
  std::vector<std::int64_t> ranges;     // not stored for an attribute
  std::optional<std::string> datatype;  // stored for an attribute only
  std::optional<std::string> unit;
};

struct RelationTypeChange {
  std::string label;
  std::string description;
  std::string temporal;
  bool functional = false;
  bool inverse_functional = false;
  bool transitive = false;
  bool symmetric = false;
  bool asymmetric = false;
  bool irreflexive = false;
  std::optional<std::int64_t> inverse_of;       // the inverse becomes exactly this (absent removes it)
  std::optional<std::int64_t> sub_property_of;  // written as given (always none for an attribute)
  std::optional<std::string> datatype;          // attribute: absent keeps the stored one
  std::optional<std::string> unit;              // attribute: replaces the stored one
  std::optional<std::vector<std::int64_t>> domains;
  std::optional<std::vector<std::int64_t>> ranges;
};

// What the shape rules of a relation type look at.
struct RelationShape {
  std::string_view kind;
  std::string_view temporal;
  bool functional = false;
  bool inverse_functional = false;
  bool transitive = false;
  bool symmetric = false;
  bool asymmetric = false;
  bool irreflexive = false;
  bool has_inverse = false;
  bool has_super = false;
  std::optional<std::string_view> datatype;
  std::size_t domain_count = 0;
};

struct ClassKeyState {
  std::int64_t id = 0;
  bool edited = false;
};

StoreResult<std::int64_t> create_entity_type(const Connection& db, const NewEntityType& type);
StoreResult<void> update_entity_type(const Connection& db, std::int64_t id, const EntityTypeChange& change);
// Refused ("in_use") while entities have the class, while a relation needs it as its only domain or
// range class, or while live facts use an attribute type that only this class carries (such attribute
// types would otherwise go with the class, and their facts with them). Unused attribute types of the
// class alone are deleted with it.
StoreResult<void> delete_entity_type(const Connection& db, std::int64_t id);

StoreResult<std::int64_t> create_relation_type(const Connection& db, const NewRelationType& type);
StoreResult<void> update_relation_type(const Connection& db, std::int64_t id, const RelationTypeChange& change);
StoreResult<void> delete_relation_type(const Connection& db, std::int64_t id);

// The ontology key rule as a store error ("bad_key").
StoreResult<void> require_ontology_key(std::string_view key);
// The class with the key and whether the user edited it; absent when none has it.
StoreResult<std::optional<ClassKeyState>> lookup_entity_type_key(const Connection& db, std::string_view key);
// Replaces the class's parent rows, the first distinct id primary; refuses its own id ("self_parent") and
// a parent that already descends from the class ("cycle"). Runs inside the caller's transaction.
StoreResult<void> set_class_parents(const Connection& db, std::int64_t class_id,
                                    std::span<const std::int64_t> parent_ids);
// A colour index 0 to 15 derived from the key (FNV-1a, then a 64-bit finaliser): one key, one colour.
std::uint8_t class_color_from_key(std::string_view key);
// The closing step of every user edit: the audit row (actor "you", detail {"key": key}) and one raise of
// the ontology version.
StoreResult<void> record_ontology_edit(const Connection& db, std::string_view action, std::string_view target_kind,
                                       std::int64_t target_id, std::string_view key);

// The first shape rule the type breaks, as an Invalid error.
StoreResult<void> check_relation_shape(const RelationShape& shape);
// The inverse and super-property must be other relations (not the type itself, not attributes).
StoreResult<void> check_relation_links(const Connection& db, std::optional<std::int64_t> own_id,
                                       std::optional<std::int64_t> inverse_of,
                                       std::optional<std::int64_t> sub_property_of);
// Makes `relation` and `inverse` name each other, releasing their former partners that pointed back;
// an absent inverse removes the relation's. False when nothing needed writing.
StoreResult<bool> set_relation_inverse(const Connection& db, std::int64_t relation,
                                       std::optional<std::int64_t> inverse);

}  // namespace kivo::store::graph
