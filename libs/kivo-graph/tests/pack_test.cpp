/*
 * Pins the path of an ontology pack from JSON text to checked data. The reader turns text into a
 * Pack or an error with its position, validation returns the first problem in a fixed order, and
 * loading runs both and yields either a Pack or a PackProblem. The last test loads the built-in
 * pack and holds its contents to exact totals. Error texts are compared word for word, so wording,
 * check order and positions all count as behaviour.
 */
#include "kivo/graph/pack.hpp"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

namespace kivo::graph {
namespace {

// The reader's error for a text that must not read.
std::string read_error(std::string_view text) {
  auto r = read_ontology_pack(text);
  // The result is a variant in which a string means an error. The marker returned below matches no
  // expected error, so a text that reads by mistake fails its row.
  if (auto* e = std::get_if<std::string>(&r)) return *e;
  return "<read>";
}

Pack read_ok(std::string_view text) {
  auto r = read_ontology_pack(text);
  if (auto* e = std::get_if<std::string>(&r)) {
    // ASSERT macros can't be used in a function that returns a value, so this records the failure
    // and carries on with an empty Pack.
    ADD_FAILURE() << text << ": " << *e;
    return {};
  }
  return std::get<Pack>(r);
}

TEST(PackReader, RecordShapesAndDefaults) {
  // A record may be an object or an array with its fields in order. Only the version is required;
  // the two lists default to empty.
  EXPECT_EQ(read_ok(R"({"version": 1})"), (Pack{1, {}, {}}));
  EXPECT_EQ(read_ok("  [1]\n"), (Pack{1, {}, {}}));
  // The version is the largest unsigned 32-bit value, and the unknown field is read past, nested
  // values included.
  EXPECT_EQ(read_ok(R"({"version": 4294967295, "extra": {"a": [1, {"b": null}], "c": "x"}})").version, 4294967295u);

  // Objects and arrays can be mixed in one list. The first relation stops after its five required
  // elements, and the second spells out all 17.
  const Pack p = read_ok(R"({"version": 2, "classes": [
      ["person", "Person"],
      {"key": "team", "label": "Team", "shape": null, "color": 16, "parents": ["organization"], "pinned": true}
    ], "relations": [
      ["works_at", "works at", "", "relation", "state"],
      ["age", "age", "In years.", "attribute", "state", false, false, false, false, false, false, null, null, "number", "years", ["person"], []]
    ]})");
  ASSERT_EQ(p.classes.size(), 2u);
  // Neither class gives a description: each says so, so a merge keeps what is stored.
  EXPECT_EQ(p.classes[0], (PackClass{"person", "Person", "", std::nullopt, std::nullopt, {}, {}, false, true}));
  // The last flag marks a description that was left out. It isn't part of the text, which is why
  // an array record has 8 elements while this value has 9.
  EXPECT_EQ(p.classes[1], (PackClass{"team", "Team", "", std::nullopt, 16, {"organization"}, {}, true, true}));
  ASSERT_EQ(p.relations.size(), 2u);
  // Fields not set here keep their defaults, so the comparison also checks what the reader fills
  // in for the twelve elements left out.
  PackRelation works;
  works.key = "works_at";
  works.label = "works at";
  works.kind = "relation";
  works.temporal = "state";
  EXPECT_EQ(p.relations[0], works);
  EXPECT_EQ(p.relations[1].datatype, "number");
  EXPECT_EQ(p.relations[1].unit, "years");
  EXPECT_EQ(p.relations[1].domains, std::vector<std::string>{"person"});
  EXPECT_FALSE(p.relations[1].description_left_out);
  // Labels and descriptions lose the white space at their ends; a description given empty is given.
  const Pack trimmed = read_ok(R"({"version": 1, "classes": [{"key": "a", "label": " \u00a0A\t", "description": ""}],
    "relations": [{"key": "r", "label": "r ", "description": "\n Says. ", "kind": "relation", "temporal": "state"}]})");
  EXPECT_EQ(trimmed.classes[0].label, "A");
  EXPECT_FALSE(trimmed.classes[0].description_left_out);
  EXPECT_EQ(trimmed.relations[0].label, "r");
  EXPECT_EQ(trimmed.relations[0].description, "Says.");
  // Escapes and non-ASCII text read as written.
  EXPECT_EQ(read_ok(R"([1, [["k", "Caf\u00e9 \ud83d\ude00 \"x\"\n\/"]]])").classes[0].label,
            "Caf\u00e9 \U0001F600 \"x\"\n/");
}

// Unknown fields are ignored but still have to be well formed: a repeated key, a bad escape or
// 1e400 inside one is an error, at any depth shown here. Nothing after the closing bracket is
// accepted except white space.
TEST(PackReader, Faults) {
  struct Case {
    std::string text;
    // A position counts columns from 1 and starts over after a newline. In the color rows the
    // value 300 takes up columns 64 to 66 and the error is at 66, its last digit. Empty text gives
    // column 0, as nothing has been read.
    std::string error;
  };
  // Numbers are judged by how they are written: 1.0 and 1e0 are floating point and refused even
  // though they are whole, and an integer too large for the field is quoted with all its digits.
  // Null is refused for lists, booleans and strings, though the optional shape takes it. An array
  // that is too short reports its length, while one that is too long fails at the extra element.
  // When several fields are missing, the error names the first in field order: a relation with
  // only temporal and kind is told about key.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {R"({"version": 1} x)", "trailing characters at line 1 column 16"},
      {R"({"version": 1}{})", "trailing characters at line 1 column 15"},
      {R"({"classes": []})", "missing field `version` at line 1 column 15"},
      {"[]", "invalid length 0, expected struct Pack with 3 elements at line 1 column 2"},
      {R"([1, [["person"]]])", "invalid length 1, expected struct PackClass with 8 elements at line 1 column 15"},
      {R"([1, [], [["a", "b", "c"]]])",
       "invalid length 3, expected struct PackRelation with 17 elements at line 1 column 24"},
      {R"([1, [], [["a", "b", "c", "relation"]]])",
       "invalid length 4, expected struct PackRelation with 17 elements at line 1 column 36"},
      {R"([1, [["a", "b", "", null, null, [], [], false, 9]]])", "trailing characters at line 1 column 48"},
      {R"([1, [], [], 4])", "trailing characters at line 1 column 13"},
      {R"({"version": 1, "classes": [{"key": "a", "label": "A", "color": 300}]})",
       "invalid value: integer `300`, expected an unsigned 8-bit integer at line 1 column 66"},
      {R"({"version": 1, "classes": [{"key": "a", "label": "A", "color": -1}]})",
       "invalid value: integer `-1`, expected an unsigned 8-bit integer at line 1 column 65"},
      {R"({"version": 1, "classes": [{"key": "a", "label": "A", "color": 1.0}]})",
       "invalid type: floating point `1.0`, expected an unsigned 8-bit integer at line 1 column 66"},
      {R"({"version": 1, "classes": [{"key": "a", "label": "A", "color": 1e0}]})",
       "invalid type: floating point `1e0`, expected an unsigned 8-bit integer at line 1 column 66"},
      {R"({"version": 1.0})",
       "invalid type: floating point `1.0`, expected an unsigned 32-bit integer at line 1 column 15"},
      {R"({"version": 4294967296})",
       "invalid value: integer `4294967296`, expected an unsigned 32-bit integer at line 1 column 22"},
      {R"({"version": 99999999999999999999999})",
       "invalid value: integer `99999999999999999999999`, expected an unsigned 32-bit integer at line 1 column 35"},
      {R"({"version": -1})", "invalid value: integer `-1`, expected an unsigned 32-bit integer at line 1 column 14"},
      {R"({"version": "1"})", "invalid type: string \"1\", expected an unsigned 32-bit integer at line 1 column 15"},
      {R"("pack")", "invalid type: string \"pack\", expected struct Pack at line 1 column 6"},
      {R"([1, [7]])", "invalid type: integer `7`, expected struct PackClass at line 1 column 6"},
      {R"([1, {}])", "invalid type: map, expected a sequence at line 1 column 5"},
      {R"({"version": 1, "classes": [{"key": "a", "label": "A", "parents": null}]})",
       "invalid type: null, expected a sequence at line 1 column 69"},
      {R"({"version": 1, "classes": [{"key": "a", "label": "A", "pinned": null}]})",
       "invalid type: null, expected a boolean at line 1 column 68"},
      {R"({"version": 1, "classes": [{"key": null, "label": "A"}]})",
       "invalid type: null, expected a string at line 1 column 39"},
      {R"({"version": 1, "classes": [{"key": "a", "label": "A", "parents": [1]}]})",
       "invalid type: integer `1`, expected a string at line 1 column 67"},
      {R"({"version": 1, "classes": [{"key": "a", "key": "a", "label": "A"}]})",
       "duplicate field `key` at line 1 column 45"},
      {R"({"version": 1, "version": 1})", "duplicate field `version` at line 1 column 24"},
      {R"({"version": 1, "x": 1, "x": 2})", "duplicate field `x` at line 1 column 26"},
      {R"({"version": 1, "x": {"y": 1, "y": 1}})", "duplicate field `y` at line 1 column 32"},
      {R"({"version": 1, "x": [1e400]})", "number out of range at line 1 column 26"},
      {R"({"version": 1, "classes": [{"key": "a"}]})", "missing field `label` at line 1 column 39"},
      {R"({"version": 1, "relations": [{}]})", "missing field `key` at line 1 column 31"},
      {R"({"version": 1, "relations": [{"temporal": "x", "kind": "relation"}]})",
       "missing field `key` at line 1 column 66"},
      {R"({"version": 1, "relations": [{"key": "a", "label": "A", "temporal": "state"}]})",
       "missing field `kind` at line 1 column 76"},
      {"{\"version\": 1,\n \"classes\": [\n  {\"key\": \"a\",", "EOF while parsing an object at line 3 column 14"},
      {R"({"version": 1, "classes": [)", "EOF while parsing a list at line 1 column 27"},
      {R"({"version": 1, "x": "abc)", "EOF while parsing a string at line 1 column 24"},
      {R"({"version": 1,})", "trailing comma at line 1 column 15"},
      {R"([1,])", "trailing comma at line 1 column 4"},
      {R"({"version" 1})", "expected `:` at line 1 column 12"},
      {R"({"version": 1 "x": 2})", "expected `,` or `}` at line 1 column 15"},
      {R"({version: 1})", "key must be a string at line 1 column 2"},
      {R"({"version": 01})", "invalid number at line 1 column 13"},
      {R"({"version": 1, "x": tru})", "expected ident at line 1 column 24"},
      {R"({"version": 1, "x": "\q"})", "invalid escape at line 1 column 23"},
      {R"({"version": 1, "x": "\ud800"})", "lone leading surrogate in hex escape at line 1 column 27"},
      {"{\"version\": 1, \"x\": \"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 23"},
      {"{\"version\": 1, \"x\": \"\xff\"}", "invalid UTF-8 in string at line 1 column 22"},
      {"{\"version\": 1, \"x\": \"\xc3\xa9\xc3\"}", "invalid UTF-8 in string at line 1 column 23"},
  };
  // The position is part of the comparison, so reading one character too many before reporting
  // fails the row.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
}

TEST(PackReader, DepthAndSizeLimits) {
  // 128 levels of nesting read; one more is refused before the reader descends.
  auto nested = [](int depth) {
    // The outer object is the first level, so depth - 1 arrays are added. At depth 129 the prefix
    // of 20 characters and 128 brackets put the error at column 148.
    return R"({"version": 1, "x": )" + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
  };
  EXPECT_EQ(read_ok(nested(128)).version, 1u);
  EXPECT_EQ(read_error(nested(129)), "recursion limit exceeded at line 1 column 148");
  // A million brackets end at the limit rather than on the stack.
  EXPECT_TRUE(
      read_error(R"({"version": 1, "x": )" + std::string(1'000'000, '[')).starts_with("recursion limit exceeded"));
  // The first bracket opens the pack as an array and the second stands where the version belongs,
  // so the type error comes long before the depth limit.
  EXPECT_TRUE(read_error(std::string(1'000'000, '[')).starts_with("invalid type: sequence, expected an unsigned 32"));

  std::string big = R"({"version": 1, "x": ")";
  // The 2 leaves room for the closing quote and brace, which brings the text to exactly the limit.
  // That size is still accepted.
  big += std::string(kMaxPackTextBytes - big.size() - 2, 'a');
  big += "\"}";
  ASSERT_EQ(big.size(), kMaxPackTextBytes);
  EXPECT_EQ(read_ok(big).version, 1u);
  // Inserting before the closing quote and brace keeps the JSON valid, so only the size can be the
  // reason for refusal. Column 0 shows that it is checked before any reading.
  big.insert(big.size() - 2, "a");
  EXPECT_EQ(read_error(big), "pack text of 4194305 bytes is larger than the limit of 4194304 bytes at line 1 column 0");
}

TEST(PackLoad, InvalidJsonDisplaysTheReaderError) {
  // A reader error is wrapped as a PackProblem, with its position kept in the displayed text.
  auto r = load_ontology_pack(R"({"classes": []})");
  ASSERT_TRUE(std::holds_alternative<PackProblem>(r));
  const auto& p = std::get<PackProblem>(r);
  EXPECT_EQ(p.kind, PackProblem::Kind::invalid_json);
  EXPECT_EQ(fmt_pack_problem(p), "pack is not valid JSON: missing field `version` at line 1 column 15");

  // 16 fits the reader's 8-bit field, so the text reads and validation refuses it. A color of 300
  // fails earlier, in the reader.
  auto bad = load_ontology_pack(R"({"version": 1, "classes": [{"key": "a", "label": "A", "color": 16}]})");
  ASSERT_TRUE(std::holds_alternative<PackProblem>(bad));
  EXPECT_EQ(fmt_pack_problem(std::get<PackProblem>(bad)), "class a: color 16 is not 0..15");
  EXPECT_TRUE(std::holds_alternative<Pack>(load_ontology_pack("[1]")));
}

// The label copies the key, so a class made here has no blank label unless the key is empty.
PackClass cls(std::string key, std::vector<std::string> parents = {}, std::vector<std::string> disjoint = {}) {
  PackClass c;
  c.key = std::move(key);
  c.label = c.key;
  c.parents = std::move(parents);
  c.disjoint = std::move(disjoint);
  return c;
}

// Fills in just enough to pass validation, so a row can break one thing at a time.
PackRelation rel(std::string key, std::string kind = "relation") {
  PackRelation r;
  r.key = std::move(key);
  r.label = r.key;
  r.kind = std::move(kind);
  r.temporal = "state";
  return r;
}

// An attribute needs a datatype and a domain. The domain is person, so the pack must also hold
// that class, as base does.
PackRelation attr(std::string key) {
  PackRelation r = rel(std::move(key), "attribute");
  r.datatype = "text";
  r.domains = {"person"};
  return r;
}

TEST(PackValidation, ProblemsInCheckOrder) {
  using K = PackProblem::Kind;
  struct Case {
    std::string name;
    Pack pack;
    // No value means that the pack must validate.
    std::optional<PackProblem> problem;
    // Left empty where the displayed text isn't checked, either because the pack is valid or
    // because the row pins only the problem.
    std::string display;
  };
  // Takes its argument by value, so edits work on a copy and base stays the same for every row.
  auto with = [](auto p, auto&& edit) {
    edit(p);
    return p;
  };
  const Pack base{1, {cls("person")}, {}};
  // Validation stops at its first problem, so rows with two faults pin the order of checks.
  // References are checked as listed: with disjoint entries "ghost" and "person" on class person,
  // the unknown ghost is reported before the clash with itself.
  const std::vector<Case> cases = {
      {"empty", Pack{1, {}, {}}, std::nullopt, ""},
      {"relation key equal to a class key", with(base, [](Pack& p) { p.relations = {rel("person")}; }), std::nullopt,
       ""},
      {"capital key", Pack{1, {cls("Person")}, {}}, PackProblem{K::bad_key, "Person", ""},
       "bad key Person: must be lowercase snake_case (a-z, 0-9, _), max 40 chars"},
      {"long key", Pack{1, {cls(std::string(41, 'k'))}, {}}, PackProblem{K::bad_key, std::string(41, 'k'), ""}, ""},
      {"empty key", Pack{1, {cls("")}, {}}, PackProblem{K::bad_key, "", ""}, ""},
      {"duplicate class", Pack{1, {cls("person"), cls("person")}, {}}, PackProblem{K::duplicate_key, "person", ""},
       "duplicate key person"},
      {"duplicate relation",
       with(base,
            [](Pack& p) {
              // Relation keys must be unique among relations only; a relation may share its key
              // with a class, as the second row shows.
              p.relations = {rel("knows"), rel("knows")};
            }),
       PackProblem{K::duplicate_key, "knows", ""}, "duplicate key knows"},
      {"unknown parent", Pack{1, {cls("person", {"human"})}, {}}, PackProblem{K::unknown_class, "person", "human"},
       "person points at unknown class human"},
      {"disjoint with itself", Pack{1, {cls("person", {}, {"person"})}, {}},
       PackProblem{K::bad_class, "person", "disjoint with itself"}, "class person: disjoint with itself"},
      {"unknown disjoint first", Pack{1, {cls("person", {}, {"ghost", "person"})}, {}},
       PackProblem{K::unknown_class, "person", "ghost"}, ""},
      {"color 16", with(base, [](Pack& p) { p.classes[0].color = 16; }),
       PackProblem{K::bad_class, "person", "color 16 is not 0..15"}, "class person: color 16 is not 0..15"},
      {"color 15", with(base, [](Pack& p) { p.classes[0].color = 15; }), std::nullopt, ""},
      {"blank class label", with(base, [](Pack& p) { p.classes[0].label = " \t "; }),
       PackProblem{K::bad_class, "person", "blank label"}, "class person: blank label"},
      {"blank relation label",
       with(base,
            [](Pack& p) {
              p.relations = {rel("knows")};
              // An empty label is blank just like one made of spaces and tabs.
              p.relations[0].label = "";
            }),
       PackProblem{K::bad_relation, "knows", "blank label"}, "relation knows: blank label"},
      {"shape", with(base, [](Pack& p) { p.classes[0].shape = "Circle"; }),
       PackProblem{K::bad_class, "person", "shape Circle"}, "class person: shape Circle"},
      {"shapes allowed", with(base, [](Pack& p) { p.classes[0].shape = "square"; }), std::nullopt, ""},
      {"attribute without datatype",
       with(base,
            [](Pack& p) {
              p.relations = {attr("email")};
              // attr sets a datatype, so it has to be removed again to reach this check.
              p.relations[0].datatype.reset();
            }),
       PackProblem{K::bad_relation, "email", "an attribute needs a datatype"},
       "relation email: an attribute needs a datatype"},
      {"attribute datatype string",
       with(base,
            [](Pack& p) {
              p.relations = {attr("email")};
              // An unknown datatype gets the same message as a missing one; "text" is accepted,
              // "string" isn't.
              p.relations[0].datatype = "string";
            }),
       PackProblem{K::bad_relation, "email", "an attribute needs a datatype"}, ""},
      {"attribute without domain",
       with(base,
            [](Pack& p) {
              p.relations = {attr("email")};
              p.relations[0].domains.clear();
            }),
       PackProblem{K::bad_relation, "email", "an attribute needs at least one domain"}, ""},
      {"attribute with range",
       with(base,
            [](Pack& p) {
              p.relations = {attr("email")};
              // The range names an existing class, so the refusal comes from the attribute rule
              // and not from an unknown reference.
              p.relations[0].ranges = {"person"};
            }),
       PackProblem{K::bad_relation, "email", "an attribute has no ranges"}, ""},
      {"attribute with super-property",
       with(base,
            [](Pack& p) {
              // Relation x is included so that the reference resolves and only the attribute rule
              // can object.
              p.relations = {attr("email"), rel("x")};
              p.relations[0].sub_property_of = "x";
            }),
       PackProblem{K::bad_relation, "email", "an attribute has no inverse or super-property"}, ""},
      {"attribute with axiom",
       with(base,
            [](Pack& p) {
              p.relations = {attr("email")};
              // Irreflexive describes edges between entities and is refused on an attribute,
              // whereas inverse_functional is accepted in the next row.
              p.relations[0].irreflexive = true;
            }),
       PackProblem{K::bad_relation, "email", "an attribute has no edge axioms"}, ""},
      {"attribute may be functional with a unit",
       with(base,
            [](Pack& p) {
              p.relations = {attr("age")};
              // Uniqueness of a value makes sense for an attribute too, so this flag isn't among
              // the edge axioms refused above. A unit is also allowed here, unlike on a relation.
              p.relations[0].inverse_functional = true;
              p.relations[0].unit = "y";
            }),
       std::nullopt, ""},
      {"relation with datatype",
       with(base,
            [](Pack& p) {
              p.relations = {rel("knows")};
              // Only attributes hold typed values; the datatype is valid in itself but not on a
              // relation.
              p.relations[0].datatype = "text";
            }),
       PackProblem{K::bad_relation, "knows", "a relation has no datatype or unit"}, ""},
      {"symmetric and asymmetric",
       with(base,
            [](Pack& p) {
              p.relations = {rel("knows")};
              p.relations[0].symmetric = p.relations[0].asymmetric = true;
            }),
       PackProblem{K::bad_relation, "knows", "symmetric and asymmetric never both"},
       "relation knows: symmetric and asymmetric never both"},
      {"bad kind", with(base, [](Pack& p) { p.relations = {rel("knows", "edge")}; }),
       PackProblem{K::bad_relation, "knows", "kind must be relation or attribute"}, ""},
      {"bad temporal",
       with(base,
            [](Pack& p) {
              p.relations = {rel("knows")};
              // Matching is case-sensitive: "state" passes and "State" doesn't.
              p.relations[0].temporal = "State";
            }),
       PackProblem{K::bad_relation, "knows", "temporal must be state, event or eternal"}, ""},
      {"functional not allowed",
       with(base,
            [](Pack& p) {
              p.relations = {rel("manages")};
              // The flag is accepted only for keys on a fixed list. Reports_to, in the next row,
              // is on it and manages isn't.
              p.relations[0].functional = true;
            }),
       PackProblem{K::functional_not_allowed, "manages", ""}, "manages is functional but is not in the allowed list"},
      {"functional allowed",
       with(base,
            [](Pack& p) {
              p.relations = {rel("reports_to"), rel("manages")};
              p.relations[0].functional = true;
              // The list governs functional only, so manages may be inverse_functional.
              p.relations[1].inverse_functional = true;
            }),
       std::nullopt, ""},
      {"inverse unknown",
       with(base,
            [](Pack& p) {
              p.relations = {rel("x")};
              // The problem holds the key that points first and the key it can't find second.
              p.relations[0].inverse_of = "y";
            }),
       PackProblem{K::unknown_relation, "x", "y"}, "x points at unknown relation y"},
      {"inverse not mutual",
       with(base,
            [](Pack& p) {
              p.relations = {rel("x"), rel("y")};
              // y exists but names no inverse, and the problem is reported on x, which made the
              // claim. This is stricter than find_ontology_defects, which lets an inverse stated
              // on one side stand.
              p.relations[0].inverse_of = "y";
            }),
       PackProblem{K::inverse_not_mutual, "x", "y"}, "x is inverse of y but y does not point back"},
      {"inverse mutual",
       with(base,
            [](Pack& p) {
              p.relations = {rel("x"), rel("y")};
              p.relations[0].inverse_of = "y";
              // Both sides have to name each other; with either line gone the pack is refused.
              p.relations[1].inverse_of = "x";
            }),
       std::nullopt, ""},
      {"inverse of itself",
       with(base,
            [](Pack& p) {
              p.relations = {rel("x")};
              // Pointing at itself would count as mutual, so it has a check of its own, and the
              // message names the flag to use in its place.
              p.relations[0].inverse_of = "x";
            }),
       PackProblem{K::bad_relation, "x", "inverse of itself; use symmetric"},
       "relation x: inverse of itself; use symmetric"},
      {"super-property unknown",
       with(base,
            [](Pack& p) {
              p.relations = {rel("x")};
              p.relations[0].sub_property_of = "z";
            }),
       PackProblem{K::unknown_relation, "x", "z"}, ""},
      {"super-property itself",
       with(base,
            [](Pack& p) {
              p.relations = {rel("x")};
              // The key resolves, so this is a bad relation and not an unknown one.
              p.relations[0].sub_property_of = "x";
            }),
       PackProblem{K::bad_relation, "x", "sub-property of itself"}, "relation x: sub-property of itself"},
      {"parent cycle", Pack{1, {cls("a", {"b"}), cls("b", {"a"})}, {}}, PackProblem{K::parent_cycle, "a", ""},
       "parent cycle through class a"},
      {"own parent", Pack{1, {cls("a", {"a"})}, {}}, PackProblem{K::parent_cycle, "a", ""}, ""},
      {"cycle met from its lead-in", Pack{1, {cls("s", {"a"}), cls("a", {"b"}), cls("b", {"a"})}, {}},
       PackProblem{K::parent_cycle, "a", ""}, ""},
      {"diamond", Pack{1, {cls("d", {"b", "c"}), cls("b", {"a"}), cls("c", {"a"}), cls("a")}, {}}, std::nullopt, ""},
      {"bad key before unknown reference",
       Pack{1, {cls("Bad")}, {with(rel("x"), [](PackRelation& r) { r.inverse_of = "nope"; })}},
       PackProblem{K::bad_key, "Bad", ""}, ""},
      {"unknown domain before temporal",
       with(base,
            [](Pack& p) {
              p.relations = {rel("x")};
              // The domain and the temporal value are both wrong. The unknown class wins because
              // references are checked before the field values.
              p.relations[0].domains = {"ghost"};
              p.relations[0].temporal = "x";
            }),
       PackProblem{K::unknown_class, "x", "ghost"}, ""},
      {"no classes: first range",
       Pack{1, {}, {rel("a"), with(rel("b"), [](PackRelation& r) { r.ranges = {"thing"}; })}},
       PackProblem{K::unknown_class, "b", "thing"}, "b points at unknown class thing"},
  };
  for (const auto& c : cases) {
    const auto got = validate_ontology_pack(c.pack);
    // Compares the optional as a whole, so a problem on a valid row fails as well as a missing one
    // on a bad row.
    EXPECT_EQ(got, c.problem) << c.name;
    // Formatting needs a problem to format, and rows with no display text are skipped.
    if (got && !c.display.empty()) {
      EXPECT_EQ(fmt_pack_problem(*got), c.display) << c.name;
    }
  }
}

TEST(PackValidation, LongParentChainEndsWithoutDeepRecursion) {
  Pack p{1, {}, {}};
  // Class c<i> has c<i+1> as its parent, and the last one points back to c0. The cycle runs
  // through 100001 classes, so a walk that recursed once per parent would need that many stack
  // frames.
  for (int i = 0; i < 100000; ++i) p.classes.push_back(cls("c" + std::to_string(i), {"c" + std::to_string(i + 1)}));
  p.classes.push_back(cls("c100000", {"c0"}));
  const auto problem = validate_ontology_pack(p);
  // Stops the test here, because the next line dereferences the optional.
  ASSERT_TRUE(problem);
  // The cycle is named after the first of its classes to be reached, here the first one listed. In
  // the table above, s leads into a and b, and the answer is a rather than s.
  EXPECT_EQ(*problem, (PackProblem{PackProblem::Kind::parent_cycle, "c0", ""}));
}

TEST(BuiltinPack, LoadsAndValidates) {
  EXPECT_TRUE(builtin_pack_text().ends_with("}\n"));
  auto loaded = load_ontology_pack(builtin_pack_text());
  // The message is built only when the assertion fails. That matters because std::get would throw
  // if the variant held a Pack.
  ASSERT_TRUE(std::holds_alternative<Pack>(loaded)) << fmt_pack_problem(std::get<PackProblem>(loaded));
  const Pack& pack = std::get<Pack>(loaded);
  EXPECT_EQ(pack.version, 1u);
  ASSERT_EQ(pack.classes.size(), 21u);
  ASSERT_EQ(pack.relations.size(), 45u);
  // The first and last keys pin the order of the list as well as its length.
  EXPECT_EQ(pack.classes.front().key, "person");
  EXPECT_EQ(pack.classes.back().key, "role");
  // The other 10 of the 45 are attributes, since validation allows no third kind.
  EXPECT_EQ(std::count_if(pack.relations.begin(), pack.relations.end(), [](auto& r) { return r.kind == "relation"; }),
            35);

  std::set<std::string> functional;
  std::size_t parents = 0, domains = 0, ranges = 0, sub_properties = 0;
  // A set of two keys has no direction, so a pair stated from both sides is stored once.
  std::set<std::set<std::string>> disjoint_pairs, inverse_pairs;
  for (const auto& c : pack.classes) {
    // Only the first letter changes: for "person", 'p' - 'a' + 'A' gives 'P'. The arithmetic
    // relies on keys that start with a lowercase letter.
    EXPECT_EQ(c.label, std::string(1, static_cast<char>(c.key[0] - 'a' + 'A')) + c.key.substr(1));
    EXPECT_FALSE(c.description.empty()) << c.key;
    // The built-in classes leave their looks unset, so neither field may hold a value.
    EXPECT_FALSE(c.shape || c.color) << c.key;
    // Adds up links, not classes: a class with two parents counts twice.
    parents += c.parents.size();
    for (const auto& d : c.disjoint) disjoint_pairs.insert({c.key, d});
  }
  for (const auto& r : pack.relations) {
    std::string label = r.key;
    // A relation label is its key with spaces for underscores, so reports_to must read "reports
    // to".
    std::replace(label.begin(), label.end(), '_', ' ');
    EXPECT_EQ(r.label, label);
    EXPECT_FALSE(r.description.empty()) << r.key;
    if (r.functional) functional.insert(r.key);
    domains += r.domains.size();
    ranges += r.ranges.size();
    // Validation has already made sure that an inverse points back and isn't the relation itself,
    // so each set holds two keys and 9 pairs stand for 18 relations.
    if (r.inverse_of) inverse_pairs.insert({r.key, *r.inverse_of});
    if (r.sub_property_of) ++sub_properties;
  }
  // Compares the whole set, so a functional flag added to or dropped from any relation fails here.
  EXPECT_EQ(functional, (std::set<std::string>{"reports_to", "assigned_to", "decided_in"}));
  // The link counts the store's first seeding reports.
  EXPECT_EQ(parents, 7u);
  // Counts unordered pairs, unlike the domain and range totals, which count every entry listed.
  EXPECT_EQ(disjoint_pairs.size(), 66u);
  EXPECT_EQ(domains, 124u);
  EXPECT_EQ(ranges, 86u);
  EXPECT_EQ(inverse_pairs.size(), 9u);
  EXPECT_EQ(sub_properties, 4u);
  // Searches the raw text rather than the parsed pack, so the spacing after the colon and the
  // exact wording both have to match.
  EXPECT_NE(builtin_pack_text().find(
                R"("description": "The organization has the person on its staff. The reverse of works at.")"),
            std::string_view::npos);
}

}  // namespace
}  // namespace kivo::graph
