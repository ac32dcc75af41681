#pragma once
// The program's own argument records and their readers: the ontology editor's class and relation
// definitions, chat sources, the code-dictation options (with their per-application rows) and the
// system options. Readers check form only; whether a value makes sense is the command's business.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivo/core/settings.hpp"
#include "kivo/ipc/args.hpp"

namespace kivo::ipc {

// A class definition of the ontology editor; every field has a default.
struct EntityTypeBody {
  std::string key;
  std::string label;
  std::string description;
  std::optional<std::uint8_t> color;  // also read as "color_index"
  std::optional<std::string> shape;
  std::optional<std::vector<std::int64_t>> parents;
  std::optional<std::vector<std::int64_t>> disjoint;
  std::optional<bool> pinned;
  friend bool operator==(const EntityTypeBody&, const EntityTypeBody&) = default;
};

// A relation or attribute definition; every field has a default, flags are false when not given.
struct RelationTypeBody {
  std::string key;
  std::string label;
  std::string description;
  std::optional<std::string> kind;      // "relation" or "attribute" (any text is read)
  std::optional<std::string> temporal;  // "state", "event" or "eternal" (any text is read)
  bool functional = false;
  bool inverse_functional = false;
  bool is_transitive = false;   // also "transitive"
  bool is_symmetric = false;    // also "symmetric"
  bool is_asymmetric = false;   // also "asymmetric"
  bool is_irreflexive = false;  // also "irreflexive"
  std::optional<std::int64_t> inverse_of;
  std::optional<std::int64_t> sub_property_of;
  std::optional<std::string> datatype;
  std::optional<std::string> unit;
  std::optional<std::vector<std::int64_t>> domains;
  std::optional<std::vector<std::int64_t>> ranges;
  friend bool operator==(const RelationTypeBody&, const RelationTypeBody&) = default;
};

// One source of a chat: both fields required; any kind text is read.
struct SourceArg {
  std::string kind;
  std::int64_t id = 0;
  friend bool operator==(const SourceArg&, const SourceArg&) = default;
};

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

template <>
struct RecordFields<EntityTypeBody> {
  static const RecordSpec<EntityTypeBody>& spec();
};
template <>
struct RecordFields<RelationTypeBody> {
  static const RecordSpec<RelationTypeBody>& spec();
};
template <>
struct RecordFields<SourceArg> {
  static const RecordSpec<SourceArg>& spec();
};

// The readers of the commands that take these records, by the names the command code uses.
std::expected<EntityTypeBody, std::string> deserialize_entity_type_arg(std::string_view command, const Args& args);
std::expected<RelationTypeBody, std::string> deserialize_relation_type_arg(std::string_view command, const Args& args);
std::expected<std::vector<SourceArg>, std::string> deserialize_chat_sources_arg(std::string_view command,
                                                                                const Args& args);
std::expected<VibeOptions, std::string> deserialize_vibe_options_arg(std::string_view command, const Args& args);
std::expected<SystemOptions, std::string> deserialize_system_options_arg(std::string_view command, const Args& args);

}  // namespace kivo::ipc
