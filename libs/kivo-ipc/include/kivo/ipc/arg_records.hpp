#pragma once
// The program's own argument records and their readers: the ontology editor's class and relation
// definitions, the code-dictation options (with their per-application rows) and the system options;
// and the reader of the chat sources (`store::SourceArg`, declared beside the chats). Readers check
// form only; whether a value makes sense is the command's business.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivo/core/settings.hpp"
#include "kivo/ipc/args.hpp"
#include "kivo/store/chats.hpp"

namespace kivo::ipc {

// A class definition of the ontology editor; every field has a default.
struct EntityTypeBody {
  std::string key;
  std::string label;
  std::string description;
  std::optional<std::uint8_t> color;
  std::optional<std::string> shape;
  std::optional<std::vector<std::int64_t>> parents;
  std::optional<std::vector<std::int64_t>> disjoint;
  std::optional<bool> pinned;
  friend bool operator==(const EntityTypeBody&, const EntityTypeBody&) = default;
};
template <class F>
void describe(F& f, EntityTypeBody& r) {
  f.record("EntityTypeBody");
  f("key", r.key);
  f("label", r.label);
  f("description", r.description);
  f("color", r.color, field_alias("color_index"));
  f("shape", r.shape);
  f("parents", r.parents);
  f("disjoint", r.disjoint);
  f("pinned", r.pinned);
}

// A relation or attribute definition; every field has a default, flags are false when not given.
struct RelationTypeBody {
  std::string key;
  std::string label;
  std::string description;
  std::optional<std::string> kind;      // "relation" or "attribute" (any text is read)
  std::optional<std::string> temporal;  // "state", "event" or "eternal" (any text is read)
  bool functional = false;
  bool inverse_functional = false;
  bool is_transitive = false;
  bool is_symmetric = false;
  bool is_asymmetric = false;
  bool is_irreflexive = false;
  std::optional<std::int64_t> inverse_of;
  std::optional<std::int64_t> sub_property_of;
  std::optional<std::string> datatype;
  std::optional<std::string> unit;
  std::optional<std::vector<std::int64_t>> domains;
  std::optional<std::vector<std::int64_t>> ranges;
  friend bool operator==(const RelationTypeBody&, const RelationTypeBody&) = default;
};
template <class F>
void describe(F& f, RelationTypeBody& r) {
  f.record("RelationTypeBody");
  f("key", r.key);
  f("label", r.label);
  f("description", r.description);
  f("kind", r.kind);
  f("temporal", r.temporal);
  f("functional", r.functional);
  f("inverse_functional", r.inverse_functional);
  f("is_transitive", r.is_transitive, field_alias("transitive"));
  f("is_symmetric", r.is_symmetric, field_alias("symmetric"));
  f("is_asymmetric", r.is_asymmetric, field_alias("asymmetric"));
  f("is_irreflexive", r.is_irreflexive, field_alias("irreflexive"));
  f("inverse_of", r.inverse_of);
  f("sub_property_of", r.sub_property_of);
  f("datatype", r.datatype);
  f("unit", r.unit);
  f("domains", r.domains);
  f("ranges", r.ranges);
}

// The system options as `set_system_options` takes them.
struct SystemOptions {
  bool launch_at_login = false;
  bool hud_enabled = true;
  bool notifications_enabled = true;
  bool inject_on_pause = true;
  InjectionMode injection = InjectionMode::send_input;
  friend bool operator==(const SystemOptions&, const SystemOptions&) = default;
};
template <class F>
void describe(F& f, SystemOptions& r) {
  f.record("SystemOptions");
  f("launch_at_login", r.launch_at_login);
  f("hud_enabled", r.hud_enabled);
  f("notifications_enabled", r.notifications_enabled);
  f("inject_on_pause", r.inject_on_pause);
  f("injection", r.injection);
}

// The readers of the commands that take these records, by the names the command code uses.
std::expected<EntityTypeBody, std::string> deserialize_entity_type_arg(std::string_view command, const Args& args);
std::expected<RelationTypeBody, std::string> deserialize_relation_type_arg(std::string_view command, const Args& args);
std::expected<std::vector<store::SourceArg>, std::string> deserialize_chat_sources_arg(std::string_view command,
                                                                                       const Args& args);
std::expected<VibeOptions, std::string> deserialize_vibe_options_arg(std::string_view command, const Args& args);
std::expected<SystemOptions, std::string> deserialize_system_options_arg(std::string_view command, const Args& args);

}  // namespace kivo::ipc
