// The ontology editor's commands through the real dispatcher on a real database.
#include <atomic>

#include "kivo/graph/pack.hpp"

#include "command_interface.hpp"
#include "graph_command_fixture.hpp"

namespace kivo::desktop::testing {
namespace {

using OntologyCommands = GraphCommandTest;
using Kinds = std::vector<std::string>;

// Sends the ontology commands by name to a real store and checks three things: the answer, the
// rows left behind and the notices sent. The fixture's ok, text and err give an answer as JSON, as
// raw text or as a refusal; take_notices returns the notices since it was last called and empties
// the list; script, exec and count work on the tables directly. Tests rely on seeded ids, among
// them class 1 person, relation 1 works_at and attribute 2 favourite_colour. Steps within a test
// build on each other, so their order matters.
json class_of(const json& view, std::string_view key) {
  for (const auto& c : view["entity_types"])
    if (c["key"] == key) return c;
  return nullptr;
}
// Attributes stand in the same list as relations, so favourite_colour is found here too. A key
// that is not in the view gives null.
json relation_of(const json& view, std::string_view key) {
  for (const auto& r : view["relation_types"])
    if (r["key"] == key) return r;
  return nullptr;
}

// The refusals run first, while the store still holds just its two seeded classes, so an unchanged
// count proves that none of them wrote anything. After that one class is created, edited and
// deleted under the id it was given.
TEST_F(OntologyCommands, ClassEditsRefuseByCodeAndLeaveOmittedFieldsAsStored) {
  struct Case {
    json body;
    std::string answer;
  };
  const std::string body_error = "invalid args `body` for command `ontology_create_entity_type`: ";
  // Colour 16 fits a byte and is refused by the command's own check, while 300 and -1 do not fit
  // and fail earlier, as the arguments are read, with a longer text. The names color and
  // color_index mean one field, so giving both is a duplicate. The array has nine elements where
  // the form has eight.
  const std::vector<Case> refused = {
      {{{"key", "place"}, {"color", 16}}, "bad_color"},
      {{{"key", "place"}, {"color", 300}}, body_error + "invalid value: integer `300`, expected u8"},
      {{{"key", "place"}, {"color", -1}}, body_error + "invalid value: integer `-1`, expected u8"},
      {{{"key", "place"}, {"color", 3}, {"color_index", 3}}, body_error + "duplicate field `color`"},
      {{{"key", "place"}, {"shape", "Circle"}}, "bad_shape"},
      {{{"key", std::string(41, 'a')}}, "bad_key"},
      {{{"key", "Place"}}, "bad_key"},
      {{{"key", "a-b"}}, "bad_key"},
      {{{"key", ""}}, "bad_key"},
      {{{"key", "person"}, {"parents", {2}}}, "key_taken"},
      {{{"key", "place"}, {"parents", {404}}}, "db_error"},
      {json::array({"place", "Place", "", nullptr, nullptr, nullptr, nullptr, nullptr, "extra"}),
       body_error + "invalid length 9, expected fewer elements in array"},
  };
  for (const auto& c : refused) EXPECT_EQ(err("ontology_create_entity_type", {{"body", c.body}}), c.answer) << c.body;
  EXPECT_TRUE(take_notices().empty());
  EXPECT_EQ(count("SELECT count(*) FROM entity_types"), 2);

  // The array form: key, label, description, color, shape, parents, disjoint, pinned.
  auto made = ok(
      "ontology_create_entity_type",
      {{"body", json::array({"  place ", "Place", "Where", nullptr, nullptr, json::array({2, 1, 2}), nullptr, true})}});
  const auto id = made["id"].get<std::int64_t>();
  EXPECT_EQ(take_notices(), Kinds{"ontology"});
  auto view = ok("ontology_get");
  auto place = class_of(view, "place");
  // The parents were sent as 2, 1, 2: the repeated id is dropped, which leaves two, and the first
  // one named becomes the primary parent. Finding the class under "place" also shows that the
  // blanks around its key were trimmed.
  EXPECT_EQ(place["parents"].size(), 2u);
  EXPECT_EQ(place["primary_parent"], 2);
  EXPECT_EQ(place["shape"], "circle");
  // The colour was sent as null, so the command chose it. It is remembered here because the test
  // can only check that a later update leaves it alone, not which value it has.
  const auto colour = place["color"];
  EXPECT_EQ(ok("ontology_create_entity_type", {{"body", {{"key", "town"}, {"color_index", 3}}}}).size(), 1u);
  EXPECT_EQ(class_of(ok("ontology_get"), "town")["color"], 3);

  // An update naming only the shape keeps the label, description, colour, parents and pinned flag.
  EXPECT_EQ(text("ontology_update_entity_type", {{"type", id}, {"body", {{"shape", "square"}}}}), R"({"ok":true})");
  place = class_of(ok("ontology_get"), "place");
  EXPECT_EQ(place["label"], "Place");
  EXPECT_EQ(place["description"], "Where");
  EXPECT_EQ(place["color"], colour);
  EXPECT_EQ(place["shape"], "square");
  EXPECT_EQ(place["parents"].size(), 2u);
  EXPECT_EQ(count("SELECT pinned FROM entity_types WHERE key = 'place'"), 1);
  // A value that is present but empty is not an omitted one: the empty label, the empty parent
  // list and false must all be stored.
  ok("ontology_update_entity_type",
     {{"type", id}, {"body", {{"label", ""}, {"parents", json::array()}, {"pinned", false}}}});
  place = class_of(ok("ontology_get"), "place");
  EXPECT_EQ(place["label"], "");
  EXPECT_EQ(place["parents"], json::array());
  EXPECT_EQ(count("SELECT pinned FROM entity_types WHERE key = 'place'"), 0);
  EXPECT_EQ(err("ontology_update_entity_type", {{"type", 404}, {"body", json::object()}}), "not_found");
  // Puts the new class under class 2. Naming it as a parent of class 2 would then close the ring
  // 2, place, 2, which the next call must refuse.
  ok("ontology_update_entity_type", {{"type", id}, {"body", {{"parents", {2}}}}});
  EXPECT_EQ(err("ontology_update_entity_type", {{"type", 2}, {"body", {{"parents", {id}}}}}), "cycle");

  // A class with entities stays; an unused one goes.
  take_notices();
  EXPECT_EQ(err("ontology_delete_entity_type", {{"type", 1}}), "in_use");
  EXPECT_EQ(text("ontology_delete_entity_type", {{"type", id}}), R"({"ok":true})");
  EXPECT_EQ(err("ontology_delete_entity_type", {{"type", id}}), "not_found");
  // Three deletions were sent but only the one that succeeded gives a notice. The list was emptied
  // just before them, so notices of earlier edits do not count.
  EXPECT_EQ(take_notices(), Kinds{"ontology"});
}

TEST_F(OntologyCommands, RelationEditsKeepInversesMutualAndOmittedFieldsAsStored) {
  const std::string body_error = "invalid args `body` for command `ontology_create_relation_type`: ";
  struct Case {
    json body;
    std::string answer;
  };
  // The attribute bodies are completed piece by piece: with no domain the answer is
  // attr_needs_class, with a domain but no datatype bad_datatype, and only with both does a body
  // get as far as the checks on links and axioms. In the last case id 2 is refused as an inverse
  // because it is an attribute.
  const std::vector<Case> refused = {
      {{{"key", "likes"}, {"transitive", true}, {"is_transitive", true}},
       body_error + "duplicate field `is_transitive`"},
      {{{"key", "likes"}, {"functional", nullptr}}, body_error + "invalid type: null, expected a boolean"},
      {{{"key", "likes"}, {"temporal", "always"}}, "bad_temporal"},
      {{{"key", "likes"}, {"kind", "Relation"}}, "bad_kind"},
      {{{"key", "likes"}, {"is_symmetric", true}, {"is_asymmetric", true}}, "axioms_conflict"},
      {{{"key", "height"}, {"kind", "attribute"}}, "attr_needs_class"},
      {{{"key", "height"}, {"kind", "attribute"}, {"domains", {1}}}, "bad_datatype"},
      {{{"key", "height"}, {"kind", "attribute"}, {"domains", {1}}, {"datatype", "number"}, {"inverse_of", 1}},
       "attribute_links"},
      {{{"key", "height"}, {"kind", "attribute"}, {"domains", {1}}, {"datatype", "number"}, {"is_symmetric", true}},
       "attribute_axioms"},
      {{{"key", "works_at"}}, "key_taken"},
      {{{"key", "likes"}, {"inverse_of", 404}}, "unknown_relation"},
      {{{"key", "likes"}, {"inverse_of", 2}}, "link_target_is_attr"},
  };
  for (const auto& c : refused) EXPECT_EQ(err("ontology_create_relation_type", {{"body", c.body}}), c.answer) << c.body;
  EXPECT_TRUE(take_notices().empty());

  // Only the new relation names an inverse here. The command has to write the other side as well,
  // so works_at must point back at the new id without being edited itself.
  const auto employs =
      ok("ontology_create_relation_type",
         {{"body", {{"key", " employs "}, {"label", "employs"}, {"inverse_of", 1}, {"functional", true}}}})["id"]
          .get<std::int64_t>();
  auto view = ok("ontology_get");
  EXPECT_EQ(relation_of(view, "works_at")["inverse_of"], employs);
  auto rel = relation_of(view, "employs");
  // The body left out temporal, domains and kind; these are the values an omitted field gets on
  // creation.
  EXPECT_EQ(rel["temporal"], "state");
  EXPECT_EQ(rel["domains"], json::array());
  EXPECT_EQ(rel["kind"], "relation");

  // An update naming only the description keeps the label, flag and inverse, on both sides.
  ok("ontology_update_relation_type", {{"relation", employs}, {"body", {{"description", "hires"}}}});
  view = ok("ontology_get");
  rel = relation_of(view, "employs");
  EXPECT_EQ(rel["label"], "employs");
  EXPECT_EQ(rel["description"], "hires");
  EXPECT_EQ(rel["functional"], true);
  EXPECT_EQ(rel["inverse_of"], 1);
  EXPECT_EQ(relation_of(view, "works_at")["inverse_of"], employs);
  // A null inverse removes it, on both sides.
  ok("ontology_update_relation_type", {{"relation", employs}, {"body", {{"inverse_of", nullptr}}}});
  view = ok("ontology_get");
  // Null and omitted differ for this field: the update before left inverse_of out and kept the
  // link, this one sent null and cut it.
  EXPECT_EQ(relation_of(view, "employs")["inverse_of"], nullptr);
  EXPECT_EQ(relation_of(view, "works_at")["inverse_of"], nullptr);
  // A relation can name itself only once it has an id, so these two refusals are tested on the
  // update and have no place in the table for creation.
  EXPECT_EQ(err("ontology_update_relation_type", {{"relation", employs}, {"body", {{"inverse_of", employs}}}}),
            "self_inverse");
  EXPECT_EQ(err("ontology_update_relation_type", {{"relation", employs}, {"body", {{"sub_property_of", employs}}}}),
            "self_super");
  EXPECT_EQ(err("ontology_update_relation_type", {{"relation", 404}, {"body", json::object()}}), "not_found");

  // An attribute keeps its datatype and unit unless named.
  ok("ontology_update_relation_type", {{"relation", 2}, {"body", {{"unit", "hue"}}}});
  // This second update names only the label, so the unit set by the first one must survive it.
  ok("ontology_update_relation_type", {{"relation", 2}, {"body", {{"label", "colour"}}}});
  rel = relation_of(ok("ontology_get"), "favourite_colour");
  EXPECT_EQ(rel["unit"], "hue");
  EXPECT_EQ(rel["datatype"], "text");
  // Emptying the domains of a stored attribute is refused with the same code as creating one
  // without any, so an update cannot get round the rule.
  EXPECT_EQ(err("ontology_update_relation_type", {{"relation", 2}, {"body", {{"domains", json::array()}}}}),
            "attr_needs_class");

  // Drops the notices of the edits above, so that the single notice expected below belongs to the
  // one successful deletion.
  take_notices();
  EXPECT_EQ(err("ontology_delete_relation_type", {{"relation", 1}}), "in_use");
  EXPECT_EQ(text("ontology_delete_relation_type", {{"relation", employs}}), R"({"ok":true})");
  EXPECT_EQ(take_notices(), Kinds{"ontology"});
}

TEST_F(OntologyCommands, ViewInstancesMissesAndProposals) {
  // The rows are written directly, since the payloads include shapes the commands must cope with:
  // one without a key, one whose key differs from its row, and one that is no object at all.
  script(R"sql(
INSERT INTO ontology_misses (kind, key, example, count) VALUES ('relation_type', 'reports to', 'Ada reports to Bo', 3),
  ('entity_type', 'city', NULL, 1);
INSERT INTO ontology_proposals (section, key, payload, created_at) VALUES
  ('entity_types', 'vendor', '{"label":"Vendor"}', '2024-01-02 00:00:00'),
  ('relation_types', 'owns', '{"key":"own","label":"owns"}', '2024-01-01 00:00:00'),
  ('map_to', 'x', '[1]', '2024-01-01 00:00:00');
)sql");
  auto view = ok("ontology_get");
  EXPECT_EQ(view["open_proposals"], 3);
  EXPECT_EQ(view["misses"][0],
            (json{{"count", 3}, {"example", "Ada reports to Bo"}, {"key", "reports to"}, {"kind", "relation_type"}}));
  EXPECT_EQ(view["settings"]["ontology_version"], 1);
  EXPECT_EQ(class_of(view, "person")["usage"], 1);

  struct Case {
    json args;
    std::vector<std::int64_t> ids;
    std::int64_t total;
  };
  script("INSERT INTO entities (id, type_id, canonical_name) VALUES (5, 1, 'bea'), (6, 1, 'Cy'), (7, 1, 'Dee')");
  // A merged entity is neither listed nor counted: of the four persons 2, 5, 6 and 7, the last
  // drops out and the total is 3.
  script("UPDATE entities SET merged_into = 2 WHERE id = 7");
  // Page and size are raised to at least 1, so page 0 with size 0 gives one entity and page -3 is
  // the first page. Page 2 of size 2 skips two and gives the third. The total stays 3 even where
  // the page lies past the end. In the last case (2^62 - 1) * 4 is 2^64 - 4, which would wrap to
  // -4 in 64 bits, and SQLite treats a negative offset as zero.
  const std::vector<Case> pages = {
      {{{"type", 1}, {"page", 0}, {"per", 0}}, {2}, 3},
      {{{"type", 1}, {"page", -3}, {"per", 2}}, {2, 5}, 3},
      {{{"type", 1}, {"page", 2}, {"per", 2}}, {6}, 3},
      {{{"type", 1}, {"page", 9}, {"per", 1000}}, {}, 3},
      {{{"type", 404}, {"page", 1}, {"per", 10}}, {}, 0},
      // Pages whose offset overflows answer past the end, not a wrapped (first) page.
      {{{"type", 1}, {"page", std::numeric_limits<std::int64_t>::max()}, {"per", 2}}, {}, 3},
      {{{"type", 1}, {"page", std::int64_t{1} << 62}, {"per", 4}}, {}, 3},
  };
  for (const auto& p : pages) {
    auto got = ok("ontology_entity_instances", p.args);
    std::vector<std::int64_t> ids;
    for (const auto& e : got["entities"]) ids.push_back(e["id"]);
    EXPECT_EQ(ids, p.ids) << p.args;
    EXPECT_EQ(got["total"], p.total) << p.args;
  }
  EXPECT_EQ(
      err("ontology_entity_instances", {{"type", 1}, {"page", 1}, {"per", 2.5}}),
      "invalid args `per` for command `ontology_entity_instances`: invalid type: floating point `2.5`, expected i64");

  // Dismissal keeps the first time; restore and unknown kinds still answer ok with the notice.
  take_notices();
  ok("ontology_dismiss_miss", {{"kind", "relation_type"}, {"key", "reports to"}});
  // Sets the dismissal time to a known old date, so that a second dismissal which rewrote it would
  // be seen.
  exec("UPDATE ontology_misses SET dismissed_at = '2024-01-01 00:00:00' WHERE key = 'reports to'");
  ok("ontology_dismiss_miss", {{"kind", "relation_type"}, {"key", "reports to"}});
  EXPECT_EQ(count("SELECT count(*) FROM ontology_misses WHERE dismissed_at = '2024-01-01 00:00:00'"), 1);
  EXPECT_EQ(ok("ontology_get")["dismissed_misses"].size(), 1u);
  // No miss has this kind, so no row changes, yet the call is answered and counted among the four
  // notices below.
  ok("ontology_dismiss_miss", {{"kind", "colour"}, {"key", "x"}});
  ok("ontology_restore_miss", {{"kind", "relation_type"}, {"key", "reports to"}});
  EXPECT_EQ(take_notices(), (Kinds{"ontology", "ontology", "ontology", "ontology"}));
  EXPECT_EQ(ok("ontology_get")["dismissed_misses"].size(), 0u);

  // The row's key is added to a payload that has none, as for vendor, but does not replace one the
  // payload brings: the row is called owns and the answer says own. A payload that is no object is
  // passed on as it is.
  EXPECT_EQ(text("ontology_proposals"),
            R"({"attribute_types":[],"entity_types":[{"key":"vendor","label":"Vendor"}],"map_to":[[1]],)"
            R"("relation_types":[{"key":"own","label":"owns"}]})");
  EXPECT_EQ(err("ontology_decide_proposal", {{"section", "entity_types"}, {"key", "vendor"}, {"status", "Adopted"}}),
            "bad_status");
  // The first decision stands. The second call is answered ok as well, but the row stays rejected
  // and only one proposal leaves the open count, 3 - 1 = 2.
  ok("ontology_decide_proposal", {{"section", "entity_types"}, {"key", "vendor"}, {"status", "rejected"}});
  ok("ontology_decide_proposal", {{"section", "entity_types"}, {"key", "vendor"}, {"status", "adopted"}});
  EXPECT_EQ(count("SELECT count(*) FROM ontology_proposals WHERE key = 'vendor' AND status = 'rejected'"), 1);
  EXPECT_EQ(ok("ontology_get")["open_proposals"], 2);
}

// Untyped facts spoken in one wording, in two sources; class words proposed for two entities.
constexpr const char* kVocabulary = R"sql(
INSERT INTO graph_chunks (id, source_kind, source_id, seq, text, text_hash) VALUES (2, 'dictation', 9, 0, 'x', 'c2');
INSERT INTO entities (id, type_id, canonical_name, proposed_type) VALUES (5, NULL, 'Oslo', 'city'),
  (6, NULL, 'Bergen', 'city'), (7, NULL, 'Nowhere', 'City');
INSERT INTO facts (id, subject_id, object_id, confidence) VALUES (20, 2, 4, 0.7), (21, 3, 4, 0.7);
INSERT INTO facts (id, subject_id, object_value, confidence) VALUES (22, 2, '{"value":"1,234"}', 0.7),
  (23, 2, '{"summary":"tall"}', 0.7), (24, 2, '{"value":true}', 0.7);
INSERT INTO fact_evidence (fact_id, chunk_id, source_kind, source_id, proposed_predicate) VALUES
  (20, 1, 'note', 1, 'manages'), (21, 2, 'dictation', 9, 'managed'),
  (22, 1, 'note', 1, 'height'), (23, 1, 'note', 1, 'height'), (24, 1, 'note', 1, 'height');
INSERT INTO ontology_misses (kind, key) VALUES ('relation_type', 'manages'), ('attribute_type', 'height'),
  ('relation_type', 'height'), ('entity_type', 'city');
)sql";

TEST_F(OntologyCommands, VocabularySuggestionsAndAdoptionWithItsUndo) {
  // Before any vocabulary exists the answer still has all its lists, each of them empty.
  EXPECT_EQ(text("ontology_suggest"),
            R"({"attribute_types":[],"entity_types":[],"map_to":[],"method":"counted","relation_types":[]})");
  script(kVocabulary);
  // Forms are told apart by exact spelling: Oslo and Bergen count for "city", while the entity
  // proposed as "City" is not added to them.
  EXPECT_EQ(ok("ontology_proposed_types")["types"][0],
            (json{{"entity_count", 2}, {"example", "Oslo"}, {"form", "city"}, {"key", "city"}}));
  // The word "height" is not among these two forms, because its facts hold values and not objects;
  // the attribute command below offers it.
  auto predicates = ok("ontology_proposed_predicates")["forms"];
  ASSERT_EQ(predicates.size(), 2u);
  EXPECT_EQ(predicates[0]["form"], "managed");  // equal counts: by the word's bytes
  EXPECT_EQ(predicates[0]["example"], "Acme \u2192 acme");
  EXPECT_EQ(ok("ontology_proposed_attributes")["forms"][0]["domain_keys"], json{"person"});
  auto suggested = ok("ontology_suggest");
  ASSERT_EQ(suggested["relation_types"].size(), 1u);
  // The two wordings of one verb are joined into a single suggestion. Each has one fact, one from
  // a note and one from a dictation, which makes the 2 facts in 2 sources.
  EXPECT_EQ(suggested["relation_types"][0]["forms"], (json{"managed", "manages"}));
  EXPECT_EQ(suggested["relation_types"][0]["reason"], "2 facts in 2 sources");
  ASSERT_EQ(suggested["entity_types"].size(), 1u);
  // A class item as the editor's form takes it: the key made from the word, the word as label and form.
  EXPECT_EQ(
      suggested["entity_types"][0],
      (json{
          {"description", ""}, {"forms", json{"city"}}, {"key", "city"}, {"label", "city"}, {"reason", "2 entities"}}));
  EXPECT_EQ(suggested["relation_types"][0]["key"], "managed");
  EXPECT_EQ(suggested["relation_types"][0]["label"], "managed");

  // A class word adopted: a new class, the exact form moved, the miss gone.
  EXPECT_EQ(err("ontology_adopt_type", {{"body", json::object()}}), "key_required");
  // A key that is present but has no allowed letter gets another code than a missing key.
  EXPECT_EQ(err("ontology_adopt_type", {{"body", {{"key", "\u00e9\u00e9"}}}}), "bad_key");
  take_notices();
  // No forms are given, so the key itself, trimmed, is the word to move. It matches entities 5 and
  // 6, hence 2; the one proposed as "City" stays without a class.
  auto adopted = ok("ontology_adopt_type", {{"body", {{"key", " city "}, {"label", "City"}}}});
  EXPECT_EQ(adopted["remapped"], 2);
  EXPECT_EQ(adopted["unconvertible"], 0);
  // Adoption changes the ontology and also retypes entities, so both notices go out, in this
  // order.
  EXPECT_EQ(take_notices(), (Kinds{"ontology", "graph"}));
  EXPECT_EQ(count("SELECT count(*) FROM entities WHERE proposed_type = 'City' AND type_id IS NULL"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM ontology_misses WHERE kind = 'entity_type'"), 0);
  // Undoing reports how many entities went back. The batch is used up by it, so the same undo sent
  // again finds nothing.
  EXPECT_EQ(ok("ontology_unadopt", {{"batch", adopted["batch"]}}), (json{{"reverted", 2}}));
  EXPECT_EQ(err("ontology_unadopt", {{"batch", adopted["batch"]}}), "not_found");

  // Wordings adopted as a relation, then as an attribute with its values converted.
  EXPECT_EQ(err("ontology_adopt_predicate", {{"body", {{"key", "manages"}}}}), "forms_required");
  // Without the existing flag a key that is already stored is refused. With the flag the case is
  // turned round: the key must be stored, and manages is not yet.
  EXPECT_EQ(err("ontology_adopt_predicate", {{"body", {{"key", "works_at"}, {"forms", {"manages"}}}}}), "key_taken");
  EXPECT_EQ(err("ontology_adopt_predicate", {{"body", {{"key", "manages"}, {"existing", true}, {"forms", {"x"}}}}}),
            "not_found");
  EXPECT_EQ(err("ontology_adopt_predicate", {{"body", {{"key", "Manages"}, {"forms", {"manages"}}}}}), "bad_key");
  // Forms are trimmed and empty ones ignored, so " manages " and "managed" move facts 20 and 21,
  // which makes 2.
  auto rel = ok("ontology_adopt_predicate", {{"body", {{"key", "manages"}, {"forms", {" manages ", "managed", ""}}}}});
  EXPECT_EQ(rel["remapped"], 2);
  EXPECT_EQ(count("SELECT count(*) FROM ontology_misses WHERE kind = 'relation_type' AND key = 'manages'"), 0);
  std::vector<std::string> keys;
  for (const auto& [k, v] : rel.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "remapped", "batch", "unconvertible"}));

  // All three height facts are tried. A value that cannot be converted does not stop the others:
  // it is counted apart, and the command still succeeds.
  auto attr = ok("ontology_adopt_predicate",
                 {{"body", {{"key", "height"}, {"kind", "attribute"}, {"datatype", "number"}, {"forms", {"height"}}}}});
  EXPECT_EQ(attr["remapped"], 1);       // 1,234 became 1234
  EXPECT_EQ(attr["unconvertible"], 2);  // "tall" and true are no numbers
  // The value is looked for among the facts that are still valid, in its stored form: a JSON
  // number without the thousands comma, beside an explicit null unit.
  EXPECT_EQ(count("SELECT count(*) FROM facts WHERE object_value = '{\"unit\":null,\"value\":1234}' AND "
                  "invalidated_at IS NULL"),
            1);
  // The attribute's own miss stays; the relation miss of the same word goes.
  EXPECT_EQ(count("SELECT count(*) FROM ontology_misses WHERE key = 'height'"), 1);
  take_notices();
  EXPECT_EQ(ok("ontology_unadopt", {{"batch", attr["batch"]}}), (json{{"reverted", 1}}));
  EXPECT_EQ(take_notices(), (Kinds{"ontology", "graph"}));

  // A refinement approved with entities moves them as one undoable batch.
  EXPECT_EQ(text("ontology_approve_refinement", {{"from", 1}, {"to", 2}}), R"({"batch":null,"retyped":0})");
  EXPECT_EQ(take_notices(), Kinds{"ontology"});
  // Entity 404 does not exist and is passed over without an error, so only entity 2 is retyped. A
  // target class that does not exist, as in the last call of this test, fails instead.
  auto refined = ok("ontology_approve_refinement", {{"from", 1}, {"to", 2}, {"entities", {2, 404}}});
  EXPECT_EQ(refined["retyped"], 1);
  EXPECT_EQ(take_notices(), (Kinds{"ontology", "graph"}));
  EXPECT_EQ(ok("ontology_type_resolution_undo", {{"batch", refined["batch"]}}), (json{{"reverted", 1}}));
  EXPECT_EQ(err("ontology_type_resolution_undo", {{"batch", refined["batch"]}}), "not_found");
  EXPECT_EQ(err("ontology_approve_refinement", {{"from", 1}, {"to", 404}}), "db_error");
}

// How widely a wording is used counts every source that used it, also those whose fact was rejected since:
// the rejected fact itself is no longer counted, nor its wording offered from it.
TEST_F(OntologyCommands, AWordingsSpreadCountsTheSourcesOfRejectedFactsToo) {
  script(kVocabulary);
  // Asks the command anew on each call, so the same lambda shows the wording before and after the
  // rejected fact is added.
  const auto managed = [&] {
    const json answer = ok("ontology_proposed_predicates");
    for (const auto& f : answer["forms"])
      if (f["form"] == "managed") return f;
    return json();
  };
  EXPECT_EQ(managed()["source_count"], 1) << managed().dump();
  // Adds a chunk from a new source, then a fact that is invalid from the start, then the evidence
  // that ties the two together. The evidence comes last because it names the ids of both.
  exec(
      "INSERT INTO graph_chunks (id, source_kind, source_id, seq, text, text_hash) VALUES (3, 'note', 7, 0, 'y', "
      "'c3')");
  exec(
      "INSERT INTO facts (id, subject_id, object_id, confidence, invalidated_at) VALUES (25, 3, 2, 0.7, "
      "datetime('now'))");
  exec(
      "INSERT INTO fact_evidence (fact_id, chunk_id, source_kind, source_id, proposed_predicate) VALUES "
      "(25, 3, 'note', 7, 'managed')");
  const auto after = managed();
  // The sources are now dictation 9 and note 7, hence 2, while the only valid fact with this
  // wording is still 21, hence 1. The example comes from that valid fact as well.
  EXPECT_EQ(after["source_count"], 2) << after.dump();
  EXPECT_EQ(after["fact_count"], 1) << after.dump();
  EXPECT_EQ(after["example"], "Acme \u2192 acme") << after.dump();
}

// An ontology larger than an indented pack may be is exported in a form the import reads back: the
// text within the import's size limit, read by the same pack reader.
TEST_F(OntologyCommands, ALargeOntologyExportsAPackThatReadsBack) {
  exec("UPDATE relation_types SET functional = 0 WHERE id = 1");
  // The recursive query yields 1 to 26000 and writes the classes straight into the table, so their
  // number is not subject to any check a command makes.
  exec(
      "INSERT INTO entity_types (key, label) WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE "
      "i < 26000) SELECT 'kind_' || i, 'Kind ' || i FROM k");
  const std::string text = ok("ontology_export_pack")["text"];
  EXPECT_LE(text.size(), kivo::graph::kMaxPackTextBytes);
  const auto read = kivo::graph::load_ontology_pack(text);
  ASSERT_TRUE(std::holds_alternative<kivo::graph::Pack>(read));
  // At least, not exactly, 26000: the classes that were there before are exported too.
  EXPECT_GE(std::get<kivo::graph::Pack>(read).classes.size(), 26000u);
}

// The largest pack the import takes, a chain of classes written as objects without a blank that fills
// the text limit to within one class, imported through the command into the store's own ontology: the
// ontology it makes is exported within the limit (written as objects, even without what an import
// would not write, it would not be), and its export imports back into the same store as the same
// ontology, every class, relation and attribute unchanged.
TEST_F(OntologyCommands, AnOntologyAnImportGrewExportsAPackThatImportsBack) {
  exec("UPDATE relation_types SET functional = 0 WHERE id = 1");
  std::string chain = R"({"version":1,"classes":[)";
  const std::string end = R"(],"relations":[]})";
  int classes = 0;
  // Adds classes for as long as the next one and the closing text still fit. The test for size
  // comes before the append, so the pack never exceeds the limit and the counter equals the number
  // of classes written.
  for (;; ++classes) {
    const auto i = std::to_string(classes);
    std::string next = classes ? "," : "";
    next += R"({"key":"kind_)" + i + R"(","label":"Kind )" + i + R"(")";
    // The first class has no parent and each later one names the class before it: kind_2 has the
    // parent kind_1. A parent therefore stands earlier in the text than its child.
    if (classes) next += R"(,"parents":["kind_)" + std::to_string(classes - 1) + R"("])";
    next += "}";
    if (chain.size() + next.size() + end.size() > kivo::graph::kMaxPackTextBytes) break;
    chain += next;
  }
  chain += end;
  // Makes sure the pack really is near the limit, with fewer than 64 bytes unused. Otherwise the
  // test could pass on an ontology too small to put the export under pressure.
  ASSERT_GT(chain.size() + 64, kivo::graph::kMaxPackTextBytes);
  ASSERT_GT(classes, 60000);
  ASSERT_EQ(ok("ontology_import_apply", {{"name", "chain.json"}, {"text", chain}})["plan"]["classes"].size(),
            static_cast<std::size_t>(classes));

  // Boils all classes down to a row count and a sum of lengths. The join gives one row for each
  // parent link. The coalesce calls matter because joining text with NULL gives NULL in SQLite,
  // and a class without a parent would then add nothing to the sum. Since equal lengths do not
  // mean equal text, the preview below checks the classes one by one.
  const char* ontology =
      "SELECT count(*) || ':' || total(length(t.key || t.label || t.description || t.shape || t.color_index || "
      "t.pinned || coalesce(p.parent_id, '-') || coalesce(p.is_primary, '-'))) FROM entity_types t LEFT JOIN "
      "entity_type_parents p ON p.child_id = t.id";
  // Relations are few, so their fields are compared as text and not by length. Domains and ranges
  // enter as counts.
  const char* relations =
      "SELECT group_concat(key || label || description || kind || temporal || functional || inverse_functional || "
      "is_transitive || is_symmetric || is_asymmetric || is_irreflexive || coalesce(inverse_of, '-') || "
      "coalesce(sub_property_of, '-') || coalesce(datatype, '-') || coalesce(unit, '-') || (SELECT count(*) FROM "
      "relation_type_domains d WHERE d.relation_type_id = r.id) || (SELECT count(*) FROM relation_type_ranges g "
      "WHERE g.relation_type_id = r.id), ';') FROM relation_types r";
  // Takes the store's lock for both queries and gives it back on return, before the next command
  // needs it.
  auto ontology_now = [&] {
    auto db = state().store.lock();
    return db->query_text(ontology).value() + "|" + db->query_text(relations).value();
  };
  const auto before = ontology_now();
  const std::string text = ok("ontology_export_pack")["text"];
  EXPECT_LE(text.size(), kivo::graph::kMaxPackTextBytes);
  const auto preview = ok("ontology_import_preview", {{"name", "kivo-ontology.json"}, {"text", text}});
  std::size_t unchanged = 0;
  // The comparison gives a bool, which adds 1 for each unchanged class; the sum must equal the
  // length of the list.
  for (const auto& row : preview["plan"]["classes"]) unchanged += row["disposition"] == "unchanged";
  EXPECT_EQ(unchanged, preview["plan"]["classes"].size());
  EXPECT_GE(unchanged, static_cast<std::size_t>(classes));
  for (const char* list : {"relations", "attributes"}) {
    // An empty list would let the loop below pass without checking a single row.
    EXPECT_FALSE(preview["plan"][list].empty()) << list;
    for (const auto& row : preview["plan"][list]) EXPECT_EQ(row["disposition"], "unchanged") << row.dump();
  }
  // Applies the export although the preview found nothing to change, because writing it must leave
  // the same state too, not just plan to.
  ok("ontology_import_apply", {{"name", "kivo-ontology.json"}, {"text", text}});
  EXPECT_EQ(ontology_now(), before);
}

TEST_F(OntologyCommands, PacksExportImportAndRestore) {
  // Packs allow only a few relations to be functional.
  exec("UPDATE relation_types SET functional = 0 WHERE id = 1");
  auto exported = ok("ontology_export_pack");
  EXPECT_EQ(exported["filename"], "kivo-ontology.json");
  const std::string pack = exported["text"];
  EXPECT_EQ(pack.substr(0, 32), "{\n  \"version\": 1,\n  \"classes\": [");
  EXPECT_NE(pack.find("\n      \"disjoint\": [],\n"), std::string::npos);

  // The exported text previews as what is stored already (nothing to update), a changed label as an
  // update, and imports from the main window only.
  auto preview = ok("ontology_import_preview", {{"name", ""}, {"text", pack}});
  EXPECT_EQ(preview["filename"], "");
  EXPECT_EQ(preview["plan"]["triples"], 4);
  EXPECT_EQ(preview["plan"]["classes"][0]["disposition"], "unchanged");
  // The text is parsed, changed in one label and written without indentation. The disposition must
  // come from comparing contents, since the layout differs as well.
  auto relabelled = json::parse(pack);
  relabelled["classes"][0]["label"] = "Renamed";
  EXPECT_EQ(
      ok("ontology_import_preview", {{"name", ""}, {"text", relabelled.dump()}})["plan"]["classes"][0]["disposition"],
      "update");
  EXPECT_EQ(preview["plan"]["attributes"][0]["key"], "favourite_colour");
  EXPECT_EQ(preview["plan"]["functional_relations"], 0);
  EXPECT_EQ(preview["plan"]["classes_without_description"], 2);
  // The pack is valid and the command known; only the window it is sent from makes the difference.
  EXPECT_EQ(err_elsewhere("ontology_import_apply", {{"name", "p.json"}, {"text", pack}}), "main_window_only");
  EXPECT_EQ(err_elsewhere("ontology_restore_builtin", json::object()), "main_window_only");
  // Removes the attribute from the store so that the import has something to create; with all of
  // it present each item would be unchanged.
  exec("DELETE FROM relation_types WHERE id = 2");
  take_notices();
  auto applied = ok("ontology_import_apply", {{"name", "p.json"}, {"text", pack}});
  EXPECT_EQ(applied["plan"]["attributes"][0]["disposition"], "create");
  EXPECT_GT(applied["import_id"].get<std::int64_t>(), 0);
  EXPECT_EQ(take_notices(), Kinds{"ontology"});
  // Equality of the whole text shows that the deleted attribute came back with its fields and at
  // its old place in the export.
  EXPECT_EQ(ok("ontology_export_pack")["text"], pack);

  struct Case {
    std::string text;
    std::string prefix;
  };
  // The last text is 4 * 2^20 = 4194304 blanks followed by an empty object. Blanks count towards
  // the size, so it is refused although its content is tiny.
  const std::vector<Case> bad = {
      {"", "bad_pack: "},
      {"   ", "bad_pack: "},
      {"{\"classes\": [{\"key\": \"Bad Key\"}]}", "bad_pack: "},
      {std::string(4u << 20, ' ') + "{}", "bad_pack: "},
  };
  for (const auto& b : bad) {
    const auto answer = err("ontology_import_preview", {{"name", "x"}, {"text", b.text}});
    EXPECT_EQ(answer.substr(0, b.prefix.size()), b.prefix) << answer.substr(0, 80);
    // The code alone is not enough: some reason has to follow the prefix.
    EXPECT_GT(answer.size(), b.prefix.size());
  }
  EXPECT_NE(err("ontology_import_apply", {{"name", "x"}, {"text", std::string(4u << 20, ' ') + "{}"}}).find("limit"),
            std::string::npos);

  EXPECT_EQ(text("ontology_restore_builtin"), R"({"ok":true})");
  // The store had two classes before, so more than two means that restoring added built-in ones.
  EXPECT_GT(ok("ontology_get")["entity_types"].size(), 2u);
}

TEST_F(OntologyCommands, AnImportThatCommittedIsAnsweredAsDoneWhenWhatFollowsItFails) {
  const std::string pack = R"({"version": 1, "classes": [{"key": "place", "label": "Place"}], "relations": []})";
  take_notices();
  // The answer names the audit event the import wrote, in the transaction that ended it.
  auto applied = call("ontology_import_apply", {{"name", "p.json"}, {"text", pack}});
  ASSERT_TRUE(applied.ok) << applied.value.dump();
  // The expected id is read from the audit table, where this import's event is the newest. The
  // number in the answer must be that row's id and not a counter of its own.
  EXPECT_EQ(applied.value["import_id"],
            count("SELECT max(id) FROM graph_audit_events WHERE action = 'ontology.imported'"));
  EXPECT_EQ(applied.value["plan"]["classes"][0]["disposition"], "create");
  EXPECT_EQ(count("SELECT count(*) FROM entity_types WHERE key = 'place'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM graph_audit_events WHERE action = 'ontology.imported'"), 1);
  // No row may be left in the pending table once the import has ended.
  EXPECT_EQ(count("SELECT count(*) FROM ontology_import_pending"), 0);
  EXPECT_EQ(take_notices(), Kinds{"ontology"});

  // A notice the shell cannot send is logged; the import is still answered as done.
  h->hl().change_faults([](auto& f) { f.emit = true; });
  auto again = call("ontology_import_apply", {{"name", "p.json"}, {"text", pack}});
  // The fault is switched off before the reply is checked, because a failing ASSERT would leave
  // the test at once with the fault still set.
  h->hl().change_faults([](auto& f) { f.emit = false; });
  ASSERT_TRUE(again.ok) << again.value.dump();
  EXPECT_GT(again.value["import_id"].get<std::int64_t>(), 0);
  // Neither a notice nor an error reaches the user here; the single log entry checked next is the
  // only trace of the failed send.
  EXPECT_TRUE(take_notices().empty());
  auto unsent = log.with("graph event not sent");
  ASSERT_EQ(unsent.size(), 1u);
  EXPECT_EQ(unsent[0]["kind"], "ontology");
}

TEST_F(OntologyCommands, LastAutomaticExtensionReadsItsDetailOrNothing) {
  EXPECT_EQ(ok("ontology_last_auto_extension"), (json{{"run", nullptr}}));
  struct Case {
    std::string detail;
    json run;
  };
  // The time comes from the event's own row, so an "at" inside the detail is ignored. The second
  // detail has facts_remapped as text, and that one wrong type discards the rest too: its
  // relations, classes and batches are not shown. An absent list is answered as null but a present
  // empty one as an empty list, except for batches, which are empty in both cases.
  const std::vector<Case> cases = {
      {R"({"classes":["city"],"at":"never"})",
       {{"at", "2024-01-01 00:00:00"},
        {"batches", json::array()},
        {"classes", {"city"}},
        {"facts_remapped", nullptr},
        {"relations", nullptr}}},
      {R"({"relations":["owns"],"classes":[],"facts_remapped":"3","batches":[1]})",
       {{"at", "2024-01-01 00:00:00"},
        {"batches", json::array()},
        {"classes", nullptr},
        {"facts_remapped", nullptr},
        {"relations", nullptr}}},
      {R"({"relations":["owns"],"classes":[],"facts_remapped":3,"batches":[4]})",
       {{"at", "2024-01-01 00:00:00"},
        {"batches", {4}},
        {"classes", json::array()},
        {"facts_remapped", 3},
        {"relations", {"owns"}}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Clears the events of the previous round, so that the command can find only the one written
    // for this case.
    exec("DELETE FROM graph_audit_events");
    script(
        "INSERT INTO graph_audit_events (action, target_kind, detail, created_at) VALUES ('ontology.auto_extend', "
        "'ontology', '" +
        cases[i].detail + "', '2024-01-01 00:00:00')");
    EXPECT_EQ(ok("ontology_last_auto_extension"), (json{{"run", cases[i].run}})) << cases[i].detail;
  }
}

// Type resolution needs the language model before anything else; without it nothing runs.
TEST_F(OntologyCommands, TypeResolutionWithoutTheLanguageModelAnswersModelMissing) {
  EXPECT_EQ(err("ontology_type_resolution_preview"), "model-missing");
  EXPECT_EQ(err("ontology_type_resolution_apply"), "model-missing");
  EXPECT_TRUE(take_notices().empty());
}

// An import runs on a worker, never on the command thread: while one waits for the store, a
// synchronous command sent after it through the shell's handler is answered.
TEST_F(OntologyCommands, AnImportWaitingForTheStoreHoldsUpNoSynchronousCommand) {
  const auto handler = command_call_handler();
  const json args{{"name", "p.json"}, {"text", R"({"version":1,"classes":[{"key":"crew","label":"Crew"}]})"}};
  // The replies arrive through callbacks that may run on another thread while this one polls, so
  // the flags are atomic. The import's callback sets applied last, so whoever sees it set can
  // already read applied_ok.
  std::atomic<bool> applied = false, applied_ok = false, answered = false;
  {
    // Holding the lock in this scope keeps the import from finishing. The closing brace releases
    // it, and only then can the wait below succeed.
    auto held = state().store.lock();
    ASSERT_TRUE(handler(
        h->handle, shell::CommandCall{"ontology_import_apply", args.dump(), false, "main", [&](shell::CommandReply r) {
                                        applied_ok = r.ok;
                                        applied = true;
                                      }}));
    // This command is answered while the store is locked, so it does not wait for the store. It
    // would remain unanswered if the import had occupied the thread that serves it.
    ASSERT_TRUE(handler(
        h->handle, shell::CommandCall{"app_info", "{}", false, "main", [&](shell::CommandReply) { answered = true; }}));
    EXPECT_TRUE(kivo::testing::eventually([&] { return answered.load(); }, std::chrono::seconds(30)));
    // Confirms that the import was still waiting when the other answer came; had it finished
    // already, the test would show nothing about blocking.
    EXPECT_FALSE(applied.load());
  }
  EXPECT_TRUE(kivo::testing::eventually([&] { return applied.load(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(applied_ok.load());
  EXPECT_NE(class_of(ok("ontology_get"), "crew"), nullptr);
}

}  // namespace
}  // namespace kivo::desktop::testing
