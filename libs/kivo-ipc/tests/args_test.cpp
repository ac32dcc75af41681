// Argument reading by key and the program's argument records, with the exact texts the front end
// receives.
#include <functional>

#include <gtest/gtest.h>

#include "kivo/ipc/arg_records.hpp"

namespace kivo::ipc {
namespace {

// The error text of reading `key` as T from the JSON `args` of `command`, or "ok".
template <class T>
std::string req(std::string_view command, std::string_view key, std::string args) {
  // Builds fresh arguments for each read, so no parse result or declaration carries over from one
  // row to the next.
  auto r = required<T>(command, Args::json(std::move(args)), key);
  // A successful read gives "ok" and drops the value, so these rows say nothing about what was
  // read. The tests further down compare the values.
  return r ? "ok" : r.error();
}

// `run` is a function so that rows reading different record types fit in one table; nothing is
// read until the loop calls it.
struct Case {
  const char* what;
  std::function<std::string()> run;
  std::string expected;
};

// Pins whole texts, so a changed word in the prefix, the lookup or a record reader fails a row. A
// text has two layers: the key and command in front, then the reader's own message. For `{}` that
// message is itself the missing-key text, which is why the command name appears twice.
TEST(ArgumentReading, ErrorTextsTable) {
  // The prefixes are spelled out by hand and not built with command_error, so that a change to its
  // wording is noticed here.
  const std::string ce = "invalid args `body` for command `ontology_create_entity_type`: ";
  const std::string sv = "invalid args `options` for command `set_vibe_options`: ";
  const std::string ss = "invalid args `options` for command `set_system_options`: ";
  const std::string cc = "invalid args `sources` for command `create_chat`: ";
  const std::string ur = "invalid args `body` for command `ontology_update_relation_type`: ";
  // Absent and null differ for a required key: `{}` reports a missing key, while {"body":null}
  // finds the key and reports null as a wrong type. The arguments `[1]` count as a map without
  // keys in the lookup; in a dispatched call, arguments_fault would refuse them earlier.
  const std::vector<Case> cases = {
      {"missing key", [] { return req<EntityTypeBody>("ontology_create_entity_type", "body", "{}"); },
       ce + "command ontology_create_entity_type missing required key body"},
      {"null for a required key",
       [] { return req<EntityTypeBody>("ontology_create_entity_type", "body", R"({"body":null})"); },
       ce + "invalid type: null, expected struct EntityTypeBody"},
      {"arguments not an object", [] { return req<std::int64_t>("get_note", "id", "[1]"); },
       "invalid args `id` for command `get_note`: command get_note missing required key id"},
      {"fractional id", [] { return req<std::int64_t>("get_note", "id", R"({"id":7.0})"); },
       "invalid args `id` for command `get_note`: invalid type: floating point `7.0`, expected i64"},
      {"id above i64", [] { return req<std::int64_t>("get_note", "id", R"({"id":9223372036854775808})"); },
       "invalid args `id` for command `get_note`: invalid value: integer `9223372036854775808`, expected i64"},
      {"negative id", [] { return req<std::int64_t>("get_note", "id", R"({"id":-1})"); }, "ok"},
      {"id as text", [] { return req<std::int64_t>("get_note", "id", R"({"id":"7"})"); },
       "invalid args `id` for command `get_note`: invalid type: string \"7\", expected i64"},
      {"bytes payload",
       [] {
         // The payload is not parsed: the lookup sees the bytes flag first and answers with its
         // own text, so no JSON error appears.
         auto r = required<std::int64_t>("get_note", Args::bytes("\x01\x02"), "id");
         return r ? "ok" : r.error();
       },
       "invalid args `id` for command `get_note`: command get_note expected a value for key id but the IPC call used "
       "a bytes payload"},
      {"camelCase key not seen",
       [] { return req<std::vector<std::string>>("ontology_proposals", "entity_types", R"({"entityTypes":[]})"); },
       "invalid args `entity_types` for command `ontology_proposals`: command ontology_proposals missing required "
       "key entity_types"},
      {"extra keys ignored", [] { return req<std::int64_t>("get_note", "id", R"({"id":3,"zzz":{"x":[}]})"); },
       "invalid args `id` for command `get_note`: the arguments could not be read: the text is not valid JSON: "
       "expected value at line 1 column 21"},
      {"extra keys ignored, readable", [] { return req<std::int64_t>("get_note", "id", R"({"id":3,"zzz":{}})"); },
       "ok"},
      // A key given twice in the text is refused by the reader itself, whichever field it names.
      {"key given twice at the top", [] { return req<std::int64_t>("get_note", "id", R"({"id":3,"id":4})"); },
       "invalid args `id` for command `get_note`: the arguments could not be read: the JSON text gives the key \"id\" "
       "more than once"},
      {"record: first failure by key order",
       [] {
         // Both members are wrong, and `label` is written first. Members are read in key order,
         // `color` before `label`, so the reported fault is the one about "red" and does not
         // depend on how the caller ordered the text.
         return req<EntityTypeBody>("ontology_create_entity_type", "body", R"({"body":{"label":5,"color":"red"}})");
       },
       ce + "invalid type: string \"red\", expected u8"},
      {"record: unknown members unread",
       [] { return req<EntityTypeBody>("ontology_create_entity_type", "body", R"({"body":{"zz":null,"aa":[1]}})"); },
       "ok"},
      {"alias and key both given",
       [] {
         // `color_index` is a second key for `color`. As the two names differ, the JSON reader
         // accepts the text, and it is the record reader that finds the field given twice and
         // names it by its main key.
         return req<EntityTypeBody>("ontology_create_entity_type", "body", R"({"body":{"color":1,"color_index":2}})");
       },
       ce + "duplicate field `color`"},
      {"same key twice inside a record",
       [] { return req<EntityTypeBody>("ontology_create_entity_type", "body", R"({"body":{"key":"a","key":"b"}})"); },
       ce + "the arguments could not be read: the JSON text gives the key \"key\" more than once"},
      {"symmetric with is_symmetric",
       [] {
         // The two values contradict each other, but they are not compared: giving the field under
         // both keys is refused whatever the values are. The message names `is_symmetric` even
         // though `symmetric` is written first.
         return req<RelationTypeBody>("ontology_create_relation_type", "body",
                                      R"({"body":{"symmetric":true,"is_symmetric":false}})");
       },
       "invalid args `body` for command `ontology_create_relation_type`: duplicate field `is_symmetric`"},
      {"u8 256", [] { return req<EntityTypeBody>("ontology_create_entity_type", "body", R"({"body":{"color":256}})"); },
       ce + "invalid value: integer `256`, expected u8"},
      {"u8 -1", [] { return req<EntityTypeBody>("ontology_create_entity_type", "body", R"({"body":{"color":-1}})"); },
       ce + "invalid value: integer `-1`, expected u8"},
      {"u8 3.0", [] { return req<EntityTypeBody>("ontology_create_entity_type", "body", R"({"body":{"color":3.0}})"); },
       ce + "invalid type: floating point `3.0`, expected u8"},
      {"list with a text element",
       [] { return req<EntityTypeBody>("ontology_create_entity_type", "body", R"({"body":{"parents":[1,"2"]}})"); },
       ce + "invalid type: string \"2\", expected i64"},
      {"list not an array",
       [] { return req<EntityTypeBody>("ontology_create_entity_type", "body", R"({"body":{"parents":{}}})"); },
       ce + "invalid type: map, expected a sequence"},
      {"key as number",
       [] { return req<EntityTypeBody>("ontology_create_entity_type", "body", R"({"body":{"key":5}})"); },
       ce + "invalid type: integer `5`, expected a string"},
      {"boolean flag 1",
       [] { return req<RelationTypeBody>("ontology_update_relation_type", "body", R"({"body":{"functional":1}})"); },
       ur + "invalid type: integer `1`, expected a boolean"},
      {"boolean flag null",
       [] { return req<RelationTypeBody>("ontology_update_relation_type", "body", R"({"body":{"functional":null}})"); },
       ur + "invalid type: null, expected a boolean"},
      {"inverse_of 2.5",
       [] { return req<RelationTypeBody>("ontology_update_relation_type", "body", R"({"body":{"inverse_of":2.5}})"); },
       ur + "invalid type: floating point `2.5`, expected i64"},
      {"relation array of 18",
       [] {
         // An array fills the record by position. One with more elements than the record has
         // fields is refused, not cut off, and the message gives the full length of 18.
         return req<RelationTypeBody>(
             "ontology_update_relation_type", "body",
             R"({"body":["k","l","d",null,null,false,false,false,false,false,false,null,null,null,null,null,null,1]})");
       },
       ur + "invalid length 18, expected fewer elements in array"},
      {"record body a text",
       [] { return req<RelationTypeBody>("ontology_update_relation_type", "body", R"({"body":"x"})"); },
       ur + "invalid type: string \"x\", expected struct RelationTypeBody"},
      {"unknown injection",
       [] { return req<SystemOptions>("set_system_options", "options", R"({"options":{"injection":"paste"}})"); },
       ss + "unknown variant `paste`, expected `send-input` or `clipboard`"},
      {"injection null",
       [] { return req<SystemOptions>("set_system_options", "options", R"({"options":{"injection":null}})"); },
       ss + "invalid type: null, expected string or map"},
      {"injection as map with two keys",
       [] {
         // Both names are known and both contents are null, yet read_variant stops at the member
         // count, before it looks at either name.
         return req<SystemOptions>("set_system_options", "options",
                                   R"({"options":{"injection":{"clipboard":null,"send-input":null}}})");
       },
       ss + "invalid value: map, expected map with a single key"},
      {"system options not a record",
       [] { return req<SystemOptions>("set_system_options", "options", R"({"options":true})"); },
       ss + "invalid type: boolean `true`, expected struct SystemOptions"},
      {"system options array of 6",
       [] {
         // SystemOptions has five fields, so the first five elements are used up and the sixth,
         // the 1, is the surplus that makes the read fail.
         return req<SystemOptions>("set_system_options", "options",
                                   R"({"options":[true,true,true,true,"clipboard",1]})");
       },
       ss + "invalid length 6, expected fewer elements in array"},
      {"style as map with 1",
       [] { return req<VibeOptions>("set_vibe_options", "options", R"({"options":{"default_style":{"camel":1}}})"); },
       sv + "invalid type: integer `1`, expected unit"},
      {"style Camel",
       [] { return req<VibeOptions>("set_vibe_options", "options", R"({"options":{"default_style":"Camel"}})"); },
       sv + "unknown variant `Camel`, expected one of `camel`, `pascal`, `snake`, `kebab`, `screaming-snake`"},
      {"style a number",
       [] { return req<VibeOptions>("set_vibe_options", "options", R"({"options":{"default_style":4}})"); },
       sv + "invalid type: integer `4`, expected string or map"},
      {"workspace 5", [] { return req<VibeOptions>("set_vibe_options", "options", R"({"options":{"workspace":5}})"); },
       sv + "invalid type: integer `5`, expected path string"},
      {"apps null", [] { return req<VibeOptions>("set_vibe_options", "options", R"({"options":{"apps":null}})"); },
       sv + "invalid type: null, expected a sequence"},
      {"code app a text",
       [] { return req<VibeOptions>("set_vibe_options", "options", R"({"options":{"apps":["code.exe"]}})"); },
       sv + "invalid type: string \"code.exe\", expected struct CodeApp"},
      {"code app array of 1",
       [] { return req<VibeOptions>("set_vibe_options", "options", R"({"options":{"apps":[["code.exe"]]}})"); },
       sv + "invalid length 1, expected struct CodeApp with 3 elements"},
      {"code app array of 4",
       [] {
         // The first three elements are a valid entry with null for no style; the fourth is one
         // too many. Too long and too short have different texts: the row with one element names
         // the record and its 3 elements, this one asks for fewer.
         return req<VibeOptions>("set_vibe_options", "options", R"({"options":{"apps":[["a","editor",null,1]]}})");
       },
       sv + "invalid length 4, expected fewer elements in array"},
      {"code app without class",
       [] { return req<VibeOptions>("set_vibe_options", "options", R"({"options":{"apps":[{"app":"a"}]}})"); },
       sv + "missing field `class`"},
      {"code app without app and class",
       [] { return req<VibeOptions>("set_vibe_options", "options", R"({"options":{"apps":[{}]}})"); },
       sv + "missing field `app`"},
      {"class Editor",
       [] {
         // Names are matched exactly, capitals included, so `Editor` is not `editor`. With four
         // known names the message uses the "one of" form.
         return req<VibeOptions>("set_vibe_options", "options",
                                 R"({"options":{"apps":[{"app":"a","class":"Editor"}]}})");
       },
       sv + "unknown variant `Editor`, expected one of `editor`, `ai-chat`, `terminal`, `prose`"},
      {"vibe array of 7",
       [] {
         // The message gives the length 7 and does not describe the surplus 0.
         return req<VibeOptions>("set_vibe_options", "options", R"({"options":[true,true,true,"camel",null,[],0]})");
       },
       sv + "invalid length 7, expected fewer elements in array"},
      {"sources null",
       [] { return req<std::vector<store::SourceArg>>("create_chat", "sources", R"({"sources":null})"); },
       cc + "invalid type: null, expected a sequence"},
      {"source without id",
       [] { return req<std::vector<store::SourceArg>>("create_chat", "sources", R"({"sources":[{"kind":"note"}]})"); },
       cc + "missing field `id`"},
      {"source empty object",
       [] { return req<std::vector<store::SourceArg>>("create_chat", "sources", R"({"sources":[{}]})"); },
       cc + "missing field `kind`"},
      {"source array of 1",
       [] { return req<std::vector<store::SourceArg>>("create_chat", "sources", R"({"sources":[["note"]]})"); },
       cc + "invalid length 1, expected struct SourceArg with 2 elements"},
      {"source array of 1, bad kind",
       [] { return req<std::vector<store::SourceArg>>("create_chat", "sources", R"({"sources":[[3]]})"); },
       cc + "invalid type: integer `3`, expected a string"},
      {"source array of 0",
       [] { return req<std::vector<store::SourceArg>>("create_chat", "sources", R"({"sources":[[]]})"); },
       cc + "invalid length 0, expected struct SourceArg with 2 elements"},
      {"source array of 3",
       [] { return req<std::vector<store::SourceArg>>("create_chat", "sources", R"({"sources":[["note",1,2]]})"); },
       cc + "invalid length 3, expected fewer elements in array"},
      {"source a number",
       [] { return req<std::vector<store::SourceArg>>("create_chat", "sources", R"({"sources":[12]})"); },
       cc + "invalid type: integer `12`, expected struct SourceArg"},
      {"source object twice the id",
       [] {
         // Unlike a key together with its second key, the same key written twice is refused while
         // the text is parsed. No source has been read by then, so the message speaks of
         // unreadable arguments and not of a duplicate field.
         return req<std::vector<store::SourceArg>>("create_chat", "sources",
                                                   R"({"sources":[{"kind":"a","id":1,"id":2}]})");
       },
       cc + "the arguments could not be read: the JSON text gives the key \"id\" more than once"},
      {"string escaped in the description",
       [] { return req<bool>("set_note_focus", "focused", "{\"focused\":\"a\\\"b\\n\\u0001\"}"); },
       "invalid args `focused` for command `set_note_focus`: invalid type: string \"a\\\"b\\n\\u{1}\", expected a "
       "boolean"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run shows every row that differs, each
  // labelled by its `what`.
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

// Each second key reads exactly as its field's key; with the key, or twice, it is the field given twice.
TEST(RecordReading, SecondKeys) {
  // The pointer to member lets one loop body set and check a different flag for each row.
  struct Alias {
    const char* key;
    const char* alias;
    bool RelationTypeBody::*flag;
  };
  const Alias relation[] = {{"is_transitive", "transitive", &RelationTypeBody::is_transitive},
                            {"is_symmetric", "symmetric", &RelationTypeBody::is_symmetric},
                            {"is_asymmetric", "asymmetric", &RelationTypeBody::is_asymmetric},
                            {"is_irreflexive", "irreflexive", &RelationTypeBody::is_irreflexive}};
  const std::string cr = "invalid args `body` for command `ontology_create_relation_type`: ";
  // Takes the members without their braces: `"symmetric":true` becomes
  // `{"body":{"symmetric":true}}`. This lets the loop build its texts from the names in the table.
  auto relation_body = [](const std::string& members) {
    return required<RelationTypeBody>("ontology_create_relation_type", Args::json("{\"body\":{" + members + "}}"),
                                      "body");
  };
  for (const auto& a : relation) {
    const std::string key = a.key, alias = a.alias;
    auto read = relation_body("\"" + alias + "\":true");
    // ASSERT ends the test on a failed read, because taking the value from a failed result below
    // would be undefined.
    ASSERT_TRUE(read) << alias << ": " << read.error();
    // Starts from the defaults and sets a single flag, so the comparison also shows that the
    // second key changed no other field.
    RelationTypeBody expected;
    expected.*a.flag = true;
    EXPECT_EQ(*read, expected) << alias;
    // Different names, so the text parses and the record reader reports the field by its main key,
    // though the second key comes first in the text.
    EXPECT_EQ(relation_body("\"" + alias + "\":true,\"" + key + "\":true").error(),
              cr + "duplicate field `" + key + "`")
        << alias;
    // The same name twice fails in the parser, which quotes the name as written, here the second
    // key, because it knows nothing of fields.
    EXPECT_EQ(relation_body("\"" + alias + "\":true,\"" + alias + "\":false").error(),
              cr + "the arguments could not be read: the JSON text gives the key \"" + alias + "\" more than once")
        << alias;
    // The second key is as strict as the first: 1 is not taken for true.
    EXPECT_EQ(relation_body("\"" + alias + "\":1").error(), cr + "invalid type: integer `1`, expected a boolean")
        << alias;
  }

  const std::string ce = "invalid args `body` for command `ontology_create_entity_type`: ";
  // `color` sorts before `color_index`, so the written order in the first row does not matter to
  // the message. A u8 ends at 255, which makes 256 the first value refused. Null is accepted here
  // because `color` may be without a value, while the boolean flags in the table above refuse
  // null.
  const std::vector<Case> entity = {
      {"color_index before color",
       [] { return req<EntityTypeBody>("c", "body", R"({"body":{"color_index":2,"color":1}})"); },
       "invalid args `body` for command `c`: duplicate field `color`"},
      {"color_index twice",
       [] { return req<EntityTypeBody>("c", "body", R"({"body":{"color_index":2,"color_index":3}})"); },
       "invalid args `body` for command `c`: the arguments could not be read: the JSON text gives the key "
       "\"color_index\" more than once"},
      {"color_index out of range",
       [] { return req<EntityTypeBody>("ontology_create_entity_type", "body", R"({"body":{"color_index":256}})"); },
       ce + "invalid value: integer `256`, expected u8"},
      {"color_index null is absent",
       [] { return req<EntityTypeBody>("c", "body", R"({"body":{"color_index":null}})"); }, "ok"},
  };
  for (const auto& c : entity) EXPECT_EQ(c.run(), c.expected) << c.what;
}

TEST(ArgumentReading, FirstParameterInOrderWins) {
  // set_chat_sources reads `id`, then `sources`: with neither, only the id is reported.
  Args args = Args::json("{}");
  // Makes the first of the two reads. A command that returns on this failure does not get as far
  // as asking for `sources`, so its caller sees one fault at a time.
  auto id = required<std::int64_t>("set_chat_sources", args, "id");
  // Must hold before error() is called, which is allowed only on a failed result.
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(),
            "invalid args `id` for command `set_chat_sources`: command set_chat_sources missing required key id");
}

// The result has two layers: the outer one tells whether the read failed, the inner one whether a
// value was given. Each `*` removes the outer layer, so comparing with nullopt tests for absence
// and not for failure.
TEST(ArgumentReading, OptionalArguments) {
  // The four reads below share these arguments, so the text is parsed by the first and the others
  // use the stored result.
  Args args = Args::json(R"({"limit":null,"offset":5,"bad":"x"})");
  EXPECT_EQ(*optional<std::uint32_t>("graph_search_entities", args, "limit"), std::nullopt);
  EXPECT_EQ(*optional<std::uint32_t>("graph_search_entities", args, "missing"), std::nullopt);
  EXPECT_EQ(*optional<std::uint32_t>("graph_search_entities", args, "offset"), 5u);
  // Only null and a missing key count as absent. A value of the wrong type still fails, with the
  // same text that a required read would give.
  EXPECT_EQ(optional<std::uint32_t>("graph_search_entities", args, "bad").error(),
            "invalid args `bad` for command `graph_search_entities`: invalid type: string \"x\", expected u32");
  // Arguments that are null as a whole hold no keys, so an optional read finds nothing and
  // succeeds.
  EXPECT_EQ(*optional<std::int64_t>("x", Args::json("null"), "id"), std::nullopt);
}

// Checks the values behind reads that succeed: defaults for fields left out, second keys, and
// records written as arrays instead of maps.
TEST(RecordReading, DefaultsForMissingFieldsAndArrayForm) {
  auto e = required<EntityTypeBody>("c", Args::json(R"({"body":{}})"), "body");
  ASSERT_TRUE(e);
  // Every field of this record may be left out, so an empty map equals a default record.
  EXPECT_EQ(*e, EntityTypeBody{});
  auto alias =
      required<EntityTypeBody>("c", Args::json(R"({"body":{"color_index":7,"parents":null,"disjoint":[]}})"), "body");
  ASSERT_TRUE(alias);
  // The 7 was given as `color_index` and has to arrive in `color`.
  EXPECT_EQ(alias->color, 7);
  // Null and an empty list stay distinct: null leaves `parents` without a value, while `[]` gives
  // `disjoint` a list that is present and empty. Code that uses the record can tell "not given"
  // from "none".
  EXPECT_FALSE(alias->parents.has_value());
  ASSERT_TRUE(alias->disjoint.has_value());
  EXPECT_TRUE(alias->disjoint->empty());

  // Two elements fill `key` and `label`, and the fields after them keep their defaults. A short
  // array is fine here because no field is required, unlike in CodeApp and SourceArg, where the
  // table expects a length error.
  auto arr = required<EntityTypeBody>("c", Args::json(R"({"body":["k","K"]})"), "body");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->key, "k");
  EXPECT_EQ(arr->label, "K");
  EXPECT_EQ(arr->description, "");
  EXPECT_FALSE(arr->color);

  auto rel =
      required<RelationTypeBody>("c", Args::json(R"({"body":{"symmetric":true,"inverse_of":-3,"key":" k "}})"), "body");
  ASSERT_TRUE(rel);
  EXPECT_TRUE(rel->is_symmetric);
  EXPECT_FALSE(rel->functional);
  // The reader checks type and range alone, so a negative id passes; whether such an id exists is
  // not its concern.
  EXPECT_EQ(rel->inverse_of, -3);
  EXPECT_EQ(rel->key, " k ");  // never trimmed by the reader

  // A partial options object resets every field it leaves out to the record's defaults.
  auto sys =
      required<SystemOptions>("set_system_options", Args::json(R"({"options":{"injection":"clipboard"}})"), "options");
  ASSERT_TRUE(sys);
  // Only the last value comes from the text. The four before it, false and three times true, are
  // the defaults.
  EXPECT_EQ(*sys, (SystemOptions{false, true, true, true, InjectionMode::clipboard}));
  auto sys_map = required<SystemOptions>("s", Args::json(R"({"options":{"injection":{"clipboard":null}}})"), "options");
  ASSERT_TRUE(sys_map);
  // The map form with null content means the same as the plain name.
  EXPECT_EQ(sys_map->injection, InjectionMode::clipboard);
  auto sys_arr = required<SystemOptions>("s", Args::json(R"({"options":[true,false]})"), "options");
  ASSERT_TRUE(sys_arr);
  // The two elements replace the first two defaults, false and true, with their opposites. The
  // other two flags and the injection mode keep theirs, which shows `send_input` to be the
  // default.
  EXPECT_EQ(*sys_arr, (SystemOptions{true, false, true, true, InjectionMode::send_input}));

  auto vibe = required<VibeOptions>("set_vibe_options", Args::json(R"({"options":{}})"), "options");
  ASSERT_TRUE(vibe);
  EXPECT_EQ(*vibe, VibeOptions{});
  auto apps = required<VibeOptions>(
      "set_vibe_options",
      Args::json(
          R"({"options":{"workspace":"","apps":[{"app":"a","class":"terminal","style":null},{"class":"prose","app":"b"},["c","ai-chat"],["d","editor","kebab"]]}})"),
      "options");
  ASSERT_TRUE(apps);
  // An empty text is accepted as an empty path.
  EXPECT_EQ(apps->workspace, std::filesystem::path(""));
  // Guards the indexing below, which would run past the end if an entry were lost.
  ASSERT_EQ(apps->apps.size(), 4u);
  // A null style reads the same as one left out.
  EXPECT_EQ(apps->apps[0], (CodeApp{"a", AppClass::terminal, std::nullopt}));
  // Members are matched by name, so `class` before `app` makes no difference.
  EXPECT_EQ(apps->apps[1], (CodeApp{"b", AppClass::prose, std::nullopt}));
  // An array may stop before `style`, which is optional. Stopping before the class is refused, as
  // the table shows for an array of one element.
  EXPECT_EQ(apps->apps[2], (CodeApp{"c", AppClass::ai_chat, std::nullopt}));
  EXPECT_EQ(apps->apps[3], (CodeApp{"d", AppClass::editor, IdentifierStyle::kebab}));
}

TEST(RecordReading, ChatSources) {
  // One list may mix both forms: the array is read by position as kind, then id, while the map is
  // read by name, with `id` written first and the unknown `x` ignored.
  auto s = deserialize_chat_sources_arg("create_chat",
                                        Args::json(R"({"sources":[["meeting",12],{"id":3,"kind":"email","x":1}]})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (std::vector<store::SourceArg>{{"meeting", 12}, {"email", 3}}));
  auto empty = deserialize_chat_sources_arg("create_chat", Args::json(R"({"sources":[]})"));
  // An empty list is a value in its own right and is accepted, whereas null for `sources` is
  // refused in the table above.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace kivo::ipc
