// The graph browser's commands through the real dispatcher on a real database.
#include <limits>

#include "graph_command_fixture.hpp"
#include "graph_command_support.hpp"

namespace kivo::desktop::testing {
namespace {

using GraphViewCommands = GraphCommandTest;

// Runs each input through normalize_at_argument and compares the result via as_text. Surrounding
// blanks are trimmed, a bare date gains midnight, and a T between date and time becomes a space,
// so " 2024-05-01 08:30:00 " and "2024-05-01T08:30:00" give the same text. A month alone, a time
// without seconds and hour 24 are refused with bad_at.
TEST(GraphCommandSupport, PointInTimeArgument) {
  struct Case {
    std::optional<std::string> in;
    // Two layers keep apart what callers must not mix up: the outer one tells success from
    // refusal, while an empty optional inside a success means no point in time was asked for.
    // Absent and blank input both land there.
    std::expected<std::optional<std::string>, std::string> out;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::optional<std::string>()},
      {"   ", std::optional<std::string>()},
      {"2024-05-01", std::optional<std::string>("2024-05-01 00:00:00")},
      {"2024-05-01T08:30:00", std::optional<std::string>("2024-05-01 08:30:00")},
      {" 2024-05-01 08:30:00 ", std::optional<std::string>("2024-05-01 08:30:00")},
      {"2024-05", std::unexpected(std::string("bad_at"))},
      {"2024-05-01 08:30", std::unexpected(std::string("bad_at"))},
      {"2024-05-01 24:00:00", std::unexpected(std::string("bad_at"))},
      {"yesterday", std::unexpected(std::string("bad_at"))},
  };
  for (const auto& c : cases) EXPECT_EQ(as_text(normalize_at_argument(c.in)), c.out) << c.in.value_or("(none)");
}

// Records written field by field keep their order; a confidence is its 32-bit value's own shortest form
// (0.8, not the 0.800000011920929 it widens to).
TEST_F(GraphViewCommands, OverviewNeighbourhoodAndCountsAnswerTheirRecordsInFieldOrder) {
  // The expected records are compared as whole text, so a reordered key or a changed number format
  // fails. Ada's degree is 2 although one edge is drawn, because her value fact (favourite colour
  // "blue") counts as well.
  const std::string ada =
      R"({"id":2,"name":"Ada","type_key":"person","type_label":"Person","color":3,"shape":"circle","degree":2,)"
      R"("disambiguator":null,"kind":null})";
  const std::string acme =
      R"({"id":3,"name":"Acme","type_key":"organization","type_label":"Organization","color":5,"shape":"square",)"
      R"("degree":1,"disambiguator":null,"kind":null})";
  const std::string edge =
      R"({"id":1,"source":2,"target":3,"predicate":"works_at","label":"works at","inferred":false,"derived":false,)"
      R"("rule":null,"premises":[],"valid_from":"2021-03-01","valid_to":null,"confidence":0.8,)"
      R"("contested":false,"blocked":false})";
  const std::string owner =
      R"({"id":1,"name":"You","type_key":null,"type_label":null,"color":14,"shape":"circle","degree":0,)"
      R"("disambiguator":null,"kind":null})";
  // This name differs from entity 3's only in case, which is what the search and same_name checks
  // in later tests rely on. Without a type it gets the same color and shape as the owner.
  const std::string namesake =
      R"({"id":4,"name":"acme","type_key":null,"type_label":null,"color":14,"shape":"circle","degree":0,)"
      R"("disambiguator":null,"kind":null})";
  // The owner is drawn but, as in the counters, not counted among the entities.
  EXPECT_EQ(text("graph_overview"), "{\"nodes\":[" + ada + "," + acme + "," + owner + "," + namesake + "],\"edges\":[" +
                                        edge + "],\"total_nodes\":3,\"total_edges\":1}");
  // The neighbourhood counts entities the same way, and every live fact (value facts in).
  EXPECT_EQ(text("graph_neighborhood", {{"entity", 3}, {"hops", 0}}),
            "{\"nodes\":[" + ada + "," + acme + "],\"edges\":[" + edge + "],\"total_nodes\":3,\"total_edges\":2}");
  // Entities 2, 3 and 4 make the three; the two facts are the works_at edge and the value fact.
  EXPECT_EQ(text("graph_counts"), R"({"entities":3,"facts":2,"chunks":1,"derived":0})");
  // A point in time before the fact started hides its edge, not its entities.
  auto before = ok("graph_overview", {{"at", "2020-01-01"}});
  // Four nodes, since the owner is drawn too.
  EXPECT_EQ(before["nodes"].size(), 4u);
  EXPECT_TRUE(before["edges"].empty());
  // Reading commands raise no notice.
  EXPECT_TRUE(take_notices().empty());
}

// Two layers of refusal: arguments that do not decode get the long "invalid args" text naming key
// and command, while values that decode but are unacceptable get a short code. For example, hops
// 300 fails decoding because a u8 ends at 255, whereas a name of 101 characters decodes and is
// then refused as too long.
TEST_F(GraphViewCommands, ArgumentAndRefusalTexts) {
  struct Case {
    std::string command;
    json args;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"graph_neighborhood", json::object(),
       "invalid args `entity` for command `graph_neighborhood`: command graph_neighborhood missing required key "
       "entity"},
      {"graph_neighborhood",
       {{"entity", "12"}},
       "invalid args `entity` for command `graph_neighborhood`: invalid type: string \"12\", expected i64"},
      {"graph_neighborhood",
       {{"entity", 12.5}},
       "invalid args `entity` for command `graph_neighborhood`: invalid type: floating point `12.5`, expected i64"},
      {"graph_neighborhood",
       {{"entity", 2}, {"hops", 300}},
       "invalid args `hops` for command `graph_neighborhood`: invalid value: integer `300`, expected u8"},
      {"graph_overview", {{"at", "yesterday"}}, "bad_at"},
      {"graph_neighborhood", {{"entity", 2}, {"at", "2024-05"}}, "bad_at"},
      {"graph_changes",
       {{"kinds", "asserted"}},
       "invalid args `kinds` for command `graph_changes`: invalid type: string \"asserted\", expected a sequence"},
      {"graph_source_extractions", {{"kind", "Note"}, {"id", 1}}, "bad_kind"},
      {"graph_source_extractions", {{"kind", "notes"}, {"id", 1}}, "bad_kind"},
      {"graph_entity_detail", {{"entity", 99}}, "not_found"},
      {"graph_update_entity", {{"entity", 2}, {"name", "   "}}, "entity_name_required"},
      {"graph_update_entity", {{"entity", 2}, {"name", std::string(101, 'a')}}, "entity_name_too_long"},
      {"graph_update_entity", {{"entity", 2}, {"type", 77}}, "unknown_entity_type"},
      {"graph_update_entity", {{"entity", 99}, {"name", "Bo"}}, "not_found"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(c.command, c.args), c.answer) << c.command << " " << c.args.dump();
  // The refused updates must not announce a change either.
  EXPECT_TRUE(take_notices().empty());
}

TEST_F(GraphViewCommands, SearchAndUpdateAnswerTheirRecordsInFieldOrder) {
  // The query is trimmed and matched without regard to case, so " ACM " finds entities 3 and 4. A
  // limit of 0 still yields one record, and total counts the matches before the limit is applied.
  EXPECT_EQ(text("graph_search_entities", {{"query", " ACM "}, {"limit", 0}}),
            R"({"entities":[{"id":3,"name":"Acme","type_key":"organization","type_label":"Organization","color":5,)"
            R"("shape":"square","degree":1,"disambiguator":null,"kind":null}],"total":2})");
  // A negative offset starts from the beginning, so both matches come back.
  EXPECT_EQ(ok("graph_search_entities", {{"query", "acme"}, {"offset", -5}})["entities"].size(), 2u);

  // A name of 100 characters beyond ASCII is accepted; the namesake list never holds the entity itself.
  std::string long_name;
  // This character takes two bytes in UTF-8, so the name is 200 bytes long and passes only if the
  // limit counts characters.
  for (int i = 0; i < 100; ++i) long_name += "\u00e9";
  auto renamed = ok("graph_update_entity", {{"entity", 4}, {"name", long_name}, {"type", 2}});
  EXPECT_EQ(renamed["entity"]["name"], long_name);
  EXPECT_EQ(renamed["entity"]["type_key"], "organization");
  EXPECT_EQ(take_notices(), std::vector<std::string>{"graph"});
  auto back = ok("graph_update_entity", {{"entity", 4}, {"name", "ACME"}});
  ASSERT_EQ(back["same_name"].size(), 1u);
  EXPECT_EQ(back["same_name"][0]["id"], 3);
  // Nothing to change: no audit row, but the answer and the notice all the same.
  take_notices();
  // Taken after the rename above, so that only the repeated update could add a row.
  const auto audits = count("SELECT count(*) FROM graph_audit_events");
  ok("graph_update_entity", {{"entity", 4}, {"name", "ACME"}});
  EXPECT_EQ(count("SELECT count(*) FROM graph_audit_events"), audits);
  EXPECT_EQ(take_notices(), std::vector<std::string>{"graph"});
}

TEST_F(GraphViewCommands, EntityDetailListsFactsDerivationsAndNamesakes) {
  // Writes the derived fact straight into the tables: fact 5 says Ada works at entity 4, by rule
  // 1, with fact 1 as its only premise.
  script(R"sql(
INSERT INTO rules (id, predicate_id, kind) VALUES (1, 1, 'transitive');
INSERT INTO derived_facts (id, subject_id, predicate_id, object_id, rule_id, confidence) VALUES (5, 2, 1, 4, 1, 0.8);
INSERT INTO fact_derivations (derived_fact_id, premise_fact_id, seq) VALUES (5, 1, 0);
)sql");
  auto d = ok("graph_entity_detail", {{"entity", 3}});
  std::vector<std::string> keys;
  for (const auto& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"entity", "facts", "derived", "blocked", "same_name"}));
  ASSERT_EQ(d["facts"].size(), 1u);
  // Direction is told from the entity asked about: Ada is the subject of fact 1, so Acme sees it
  // coming in.
  EXPECT_EQ(d["facts"][0]["direction"], "in");
  EXPECT_EQ(d["facts"][0]["other_name"], "Ada");
  EXPECT_EQ(d["same_name"][0]["id"], 4);

  auto ada = ok("graph_entity_detail", {{"entity", 2}});
  ASSERT_EQ(ada["facts"].size(), 2u);
  const auto& value_fact = ada["facts"][1];
  EXPECT_EQ(value_fact["other_id"], nullptr);
  EXPECT_EQ(value_fact["object_value"], "blue");
  EXPECT_EQ(value_fact["stale"], true);  // no evidence at all
  ASSERT_EQ(ada["derived"].size(), 1u);
  // Braces around a single string build a one-element JSON array, not a string, which matches the
  // list of premises.
  EXPECT_EQ(ada["derived"][0]["premises"], (json{"Ada \u00b7 works at \u00b7 Acme"}));

  auto proof = ok("graph_derived_proof", {{"derived", 5}});
  ASSERT_EQ(proof["proof"]["steps"].size(), 1u);
  EXPECT_EQ(proof["proof"]["steps"][0]["evidence"][0]["source_title"], "Work");
  // An unknown derived fact is a successful answer with a null proof, unlike the not_found of
  // graph_entity_detail. The extra parentheses keep the macro from splitting the braces at their
  // comma.
  EXPECT_EQ(ok("graph_derived_proof", {{"derived", 6}}), (json{{"proof", nullptr}}));
  EXPECT_EQ(ok("graph_blocked_proof", {{"violation", 1}}), (json{{"steps", nullptr}}));
}

TEST_F(GraphViewCommands, ChangeTimelineEvidenceAndExtractions) {
  // Blank bounds count as no bounds, so both facts' assertions are returned.
  auto page = ok("graph_changes", {{"since", "   "}, {"until", ""}, {"kinds", {"asserted"}}});
  ASSERT_EQ(page["total"], 2);
  ASSERT_EQ(page["events"].size(), 2u);
  // Newest first; equal times put the higher fact id first.
  const auto& colour = page["events"][0];
  EXPECT_EQ(colour["fact_id"], 2);
  EXPECT_EQ(colour["text"], "Ada \u00b7 favourite colour \u00b7 \"blue\"");
  EXPECT_EQ(colour["actor_name"], nullptr);
  EXPECT_EQ(colour["id"], 2);
  EXPECT_EQ(colour["confidence"].get<double>(), 0.5);
  // Compared as text because a 32-bit 0.8 widened to double does not equal the double 0.8; the 0.5
  // above is exact in both.
  EXPECT_EQ(page["events"][1]["confidence"].dump(), "0.8");
  // An empty list of kinds matches nothing; it does not mean "no filter".
  EXPECT_EQ(ok("graph_changes", {{"kinds", json::array()}})["total"], 0);
  // A negative limit is raised to one event.
  EXPECT_EQ(ok("graph_changes", {{"limit", -5}})["events"].size(), 1u);

  EXPECT_EQ(text("graph_fact_evidence", {{"fact", 1}}),
            R"({"evidence":[{"proposed_predicate":null,"quote":"works at","chunk_id":1,"segment_id":null,)"
            R"("source_kind":"note","source_id":1,"source_title":"Work","seq":0,"source_version":1,"stale":false}]})");
  // An unknown fact gives an empty list, not a refusal.
  EXPECT_EQ(ok("graph_fact_evidence", {{"fact", 404}}), (json{{"evidence", json::array()}}));
  // Only the works_at fact is listed: the value fact has no evidence linking it to this note.
  auto facts = ok("graph_source_extractions", {{"kind", "note"}, {"id", 1}});
  ASSERT_EQ(facts["facts"].size(), 1u);
  EXPECT_EQ(facts["facts"][0]["predicate"], "works at");
  EXPECT_EQ(facts["facts"][0]["inferred"], false);
}

TEST_F(GraphViewCommands, EntityHistoryPagesNewestFirst) {
  // Moves both assertions into the past so that the rejection made next is the newest event.
  exec("UPDATE facts SET recorded_at = '2024-01-01 10:00:00'");
  ok("graph_reject_fact", {{"fact", 2}});
  // Page 0 and size 0 are both raised to 1, giving the first page with one event; total still
  // counts two assertions and the rejection.
  auto first = ok("graph_entity_history", {{"entity", 2}, {"page", 0}, {"per", 0}});
  EXPECT_EQ(first["total"], 3);
  ASSERT_EQ(first["events"].size(), 1u);
  EXPECT_EQ(first["events"][0]["kind"], "rejected");
  EXPECT_EQ(first["events"][0]["actor"], "you");
  EXPECT_EQ(first["events"][0]["actor_name"], "you");
  EXPECT_EQ(first["events"][0]["action"], "fact.reject");
  // With 4 per page, 2^62 times 4 is 2^64, which is 0 in 64 bits, so an unchecked product could
  // lead back to the first page.
  for (const std::int64_t page : {std::numeric_limits<std::int64_t>::max(), std::int64_t{1} << 62})
    EXPECT_EQ(ok("graph_entity_history", {{"entity", 2}, {"page", page}, {"per", 4}})["events"], json::array())
        << "past the end, never a wrapped offset";
  // An entity that does not exist has an empty history, not a not_found.
  EXPECT_EQ(ok("graph_entity_history", {{"entity", 99}, {"page", 1}, {"per", 10}}),
            (json{{"events", json::array()}, {"total", 0}}));
}

}  // namespace
}  // namespace kivo::desktop::testing
