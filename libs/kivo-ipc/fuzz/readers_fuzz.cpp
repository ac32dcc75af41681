// Fuzz target of the argument and record readers: any byte string, read as the arguments of a
// call, goes through the JSON reader and every argument record reader. Nothing may crash, hang or
// leak; a text the reader accepts is also written back, which must give JSON the reader accepts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kivo/ipc/arg_records.hpp"
#include "kivo/ipc/writer.hpp"

namespace {

using namespace kivo::ipc;

// Writes a parsed value back through the writer (every kind of value, nested).
void write_back(JsonWriter& w, const Value& v) {
  switch (v.type()) {
    case Value::Type::null:
      w.null();
      break;
    case Value::Type::boolean:
      w.boolean(v.as_bool());
      break;
    case Value::Type::integer:
      w.integer(v.as_negative());
      break;
    case Value::Type::unsigned_integer:
      w.unsigned_integer(v.as_unsigned());
      break;
    case Value::Type::floating:
      w.floating(v.as_float());
      break;
    case Value::Type::string:
      w.text(v.as_string());
      break;
    case Value::Type::array:
      w.begin_array();
      for (const auto& e : v.as_array()) write_back(w, e);
      w.end_array();
      break;
    case Value::Type::object:
      w.begin_object();
      for (const auto& [k, e] : v.as_object()) {
        w.key(k);
        write_back(w, e);
      }
      w.end_object();
      break;
  }
}

}  // namespace

// g++ also reports floating-point comparisons, which the libFuzzer runtime does not take.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Args args = Args::json(text);
  (void)required<EntityTypeBody>("ontology_create_entity_type", args, "body");
  (void)required<RelationTypeBody>("ontology_update_relation_type", args, "body");
  (void)required<std::int64_t>("ontology_update_relation_type", args, "relation");
  (void)deserialize_chat_sources_arg("create_chat", args);
  (void)deserialize_vibe_options_arg("set_vibe_options", args);
  (void)deserialize_system_options_arg("set_system_options", args);
  (void)optional<std::uint32_t>("list_notes", args, "limit");
  (void)optional<std::string>("list_notes", args, "query");
  (void)optional<std::vector<std::string>>("ontology_proposals", args, "entity_types");
  // Each member value as a record on its own, so deep values reach the record readers too.
  if (const auto& parsed = args.parsed(); parsed && parsed->is_object()) {
    for (const auto& [k, v] : parsed->as_object()) {
      (void)read_value<kivo::VibeOptions>(v);
      (void)read_value<std::vector<kivo::store::SourceArg>>(v);
      (void)read_value<RelationTypeBody>(v);
    }
  }
  if (const auto& parsed = args.parsed(); parsed) {
    JsonWriter w;
    write_back(w, *parsed);
    auto out = std::move(w).finish();
    if (!out || !parse_json(*out)) __builtin_trap();  // the writer's text must read back
  }
  return 0;
}
