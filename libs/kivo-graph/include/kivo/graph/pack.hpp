#pragma once
// Ontology packs: one JSON document carrying a whole ontology (classes, relations and attributes with
// their axioms). Every record is accepted as an object of named fields or as an array of the field
// values by position; absent fields take their defaults. Reading checks shapes and JSON types, the
// validation checks content; either reports the first problem in fixed words.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kivo::graph {

struct PackClass {
  std::string key;
  std::string label;
  std::string description;  // goes into the extraction prompt as written
  std::optional<std::string> shape;
  std::optional<std::uint8_t> color;
  std::vector<std::string> parents;
  std::vector<std::string> disjoint;
  bool pinned = false;
  bool description_left_out = false;  // the pack text has none: a stored description stays

  friend bool operator==(const PackClass&, const PackClass&) = default;
};

struct PackRelation {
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
  std::optional<std::string> inverse_of;
  std::optional<std::string> sub_property_of;
  std::optional<std::string> datatype;  // "text", "number", "date" or "bool"
  std::optional<std::string> unit;
  std::vector<std::string> domains;
  std::vector<std::string> ranges;
  bool description_left_out = false;  // the pack text has none: a stored description stays

  friend bool operator==(const PackRelation&, const PackRelation&) = default;
};

struct Pack {
  std::uint32_t version = 0;
  std::vector<PackClass> classes;
  std::vector<PackRelation> relations;

  friend bool operator==(const Pack&, const Pack&) = default;
};

// The first problem of a pack. `first` and `second` hold the variant's fields in the order of its
// display text (see fmt_pack_problem); unused fields are empty.
struct PackProblem {
  enum class Kind : int {
    invalid_json = 0,            // first: the reader's error
    bad_key = 1,                 // first: key
    duplicate_key = 2,           // first: key
    unknown_class = 3,           // first: from, second: class
    unknown_relation = 4,        // first: from, second: relation
    bad_class = 5,               // first: key, second: message
    bad_relation = 6,            // first: key, second: message
    inverse_not_mutual = 7,      // first: relation, second: inverse
    parent_cycle = 8,            // first: class
    functional_not_allowed = 9,  // first: relation
  };
  Kind kind = Kind::invalid_json;
  std::string first;
  std::string second;

  friend bool operator==(const PackProblem&, const PackProblem&) = default;
};

std::string fmt_pack_problem(const PackProblem& problem);

// The relation keys that may be functional.
inline constexpr std::string_view kFunctionalRelationKeys[] = {"reports_to", "assigned_to", "decided_in"};

// Limits checked before a pack text is read: its size in bytes and the nesting of its arrays and objects.
inline constexpr std::size_t kMaxPackTextBytes = 4u << 20;
inline constexpr int kMaxPackDepth = 128;

// Reads a pack without validating it: the pack, or the reader's error ("{fault} at line {L} column {C}").
std::variant<Pack, std::string> read_ontology_pack(std::string_view text);
// None for a consistent pack, else the first problem found.
std::optional<PackProblem> validate_ontology_pack(const Pack& pack);
// Reads and validates: the pack, or its first problem (a reader fault is InvalidJson).
std::variant<Pack, PackProblem> load_ontology_pack(std::string_view text);

// The built-in ontology pack carried by the program (object shape, ends with a line feed).
std::string_view builtin_pack_text();

}  // namespace kivo::graph
