/*
 * Ties each argument key to its record type: every function passes the caller's command name and
 * arguments to `required` with a fixed key, `body`, `sources` or `options`. No state is kept
 * between calls. A refused read comes back as the error string of the result, so callers must test
 * it before using the record.
 */
#include "kivo/ipc/arg_records.hpp"

namespace kivo::ipc {

std::expected<EntityTypeBody, std::string> deserialize_entity_type_arg(std::string_view command, const Args& args) {
  return required<EntityTypeBody>(command, args, "body");
}
std::expected<RelationTypeBody, std::string> deserialize_relation_type_arg(std::string_view command, const Args& args) {
  return required<RelationTypeBody>(command, args, "body");
}
std::expected<std::vector<store::SourceArg>, std::string> deserialize_chat_sources_arg(std::string_view command,
                                                                                       const Args& args) {
  return required<std::vector<store::SourceArg>>(command, args, "sources");
}
std::expected<VibeOptions, std::string> deserialize_vibe_options_arg(std::string_view command, const Args& args) {
  return required<VibeOptions>(command, args, "options");
}
std::expected<SystemOptions, std::string> deserialize_system_options_arg(std::string_view command, const Args& args) {
  return required<SystemOptions>(command, args, "options");
}

}  // namespace kivo::ipc
