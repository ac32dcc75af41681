#include "kivo/ipc/arg_records.hpp"

namespace kivo::ipc {

const RecordSpec<EntityTypeBody>& RecordFields<EntityTypeBody>::spec() {
  static const auto s = RecordSpec<EntityTypeBody>("EntityTypeBody")
                            .field("key", &EntityTypeBody::key)
                            .field("label", &EntityTypeBody::label)
                            .field("description", &EntityTypeBody::description)
                            .field("color", &EntityTypeBody::color, "color_index")
                            .field("shape", &EntityTypeBody::shape)
                            .field("parents", &EntityTypeBody::parents)
                            .field("disjoint", &EntityTypeBody::disjoint)
                            .field("pinned", &EntityTypeBody::pinned);
  return s;
}

const RecordSpec<RelationTypeBody>& RecordFields<RelationTypeBody>::spec() {
  static const auto s = RecordSpec<RelationTypeBody>("RelationTypeBody")
                            .field("key", &RelationTypeBody::key)
                            .field("label", &RelationTypeBody::label)
                            .field("description", &RelationTypeBody::description)
                            .field("kind", &RelationTypeBody::kind)
                            .field("temporal", &RelationTypeBody::temporal)
                            .field("functional", &RelationTypeBody::functional)
                            .field("inverse_functional", &RelationTypeBody::inverse_functional)
                            .field("is_transitive", &RelationTypeBody::is_transitive, "transitive")
                            .field("is_symmetric", &RelationTypeBody::is_symmetric, "symmetric")
                            .field("is_asymmetric", &RelationTypeBody::is_asymmetric, "asymmetric")
                            .field("is_irreflexive", &RelationTypeBody::is_irreflexive, "irreflexive")
                            .field("inverse_of", &RelationTypeBody::inverse_of)
                            .field("sub_property_of", &RelationTypeBody::sub_property_of)
                            .field("datatype", &RelationTypeBody::datatype)
                            .field("unit", &RelationTypeBody::unit)
                            .field("domains", &RelationTypeBody::domains)
                            .field("ranges", &RelationTypeBody::ranges);
  return s;
}

const RecordSpec<SourceArg>& RecordFields<SourceArg>::spec() {
  static const auto s =
      RecordSpec<SourceArg>("SourceArg").required("kind", &SourceArg::kind).required("id", &SourceArg::id);
  return s;
}

std::expected<EntityTypeBody, std::string> deserialize_entity_type_arg(std::string_view command, const Args& args) {
  return required<EntityTypeBody>(command, args, "body");
}
std::expected<RelationTypeBody, std::string> deserialize_relation_type_arg(std::string_view command, const Args& args) {
  return required<RelationTypeBody>(command, args, "body");
}
std::expected<std::vector<SourceArg>, std::string> deserialize_chat_sources_arg(std::string_view command,
                                                                                const Args& args) {
  return required<std::vector<SourceArg>>(command, args, "sources");
}
std::expected<VibeOptions, std::string> deserialize_vibe_options_arg(std::string_view command, const Args& args) {
  return required<VibeOptions>(command, args, "options");
}
std::expected<SystemOptions, std::string> deserialize_system_options_arg(std::string_view command, const Args& args) {
  return required<SystemOptions>(command, args, "options");
}

}  // namespace kivo::ipc
