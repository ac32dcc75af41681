// Adoption and retype batches with their reverts, and the proposed-form lists, over a real database.
#include "kivo/store/graph/batches.hpp"

#include <string>

#include <gtest/gtest.h>

#include "kivo/store/graph/audit.hpp"

#include "../test_support.hpp"
#include "graph_support.hpp"

namespace kivo::store::graph {
namespace {

using store::testing::fresh_db;
using testing::dump_db;

// person 1, org 2, place 3; employs (person -> org) is relation 1; age an attribute. Untyped facts:
// 10 A->B spoken "hires" only; 11 C->D "hires" and "pays"; 12 E->F "hires" twice plus a wordless row;
// 13 A->B again, later, with another start; 14 Ada's age "41".
constexpr const char* kFixture = R"sql(
INSERT INTO entity_types (id, key, label) VALUES (1, 'person', 'Person'), (2, 'org', 'Org'), (3, 'place', 'Place');
INSERT INTO relation_types (id, key, label) VALUES (1, 'employs', 'employs');
INSERT INTO relation_types (id, key, label, kind, datatype) VALUES (2, 'age', 'age', 'attribute', 'number');
INSERT INTO relation_type_domains VALUES (1, 2);
INSERT INTO relation_type_ranges VALUES (1, 1);
INSERT INTO entities (id, type_id, canonical_name) VALUES (2, 2, 'A'), (3, 1, 'B'), (4, 2, 'C'), (5, 1, 'D'),
  (6, 2, 'E'), (7, 1, 'F'), (8, 1, 'Ada'), (9, 3, 'Paris');
INSERT INTO notes (id, title, body) VALUES (1, 'n', 'x'), (2, 'm', 'y');
INSERT INTO history (id, text) VALUES (1, 'z');
INSERT INTO graph_chunks (id, source_kind, source_id, seq, text, text_hash) VALUES (1, 'note', 1, 0, 'a', 'a'),
  (2, 'note', 2, 0, 'b', 'b'), (3, 'dictation', 1, 0, 'c', 'c');
INSERT INTO facts (id, subject_id, object_id, valid_from, valid_from_precision, recorded_at) VALUES
  (10, 2, 3, '2020-01-01', 'year', '2024-01-01 00:00:00'), (11, 4, 5, NULL, NULL, '2024-01-02 00:00:00'),
  (12, 6, 7, NULL, NULL, '2024-01-03 00:00:00'), (13, 2, 3, '2022-01-01', 'year', '2024-01-04 00:00:00');
INSERT INTO facts (id, subject_id, object_value, recorded_at) VALUES (14, 8, '"41"', '2024-01-05 00:00:00');
INSERT INTO fact_evidence (fact_id, chunk_id, proposed_predicate, source_kind, source_id) VALUES
  (10, 1, 'hires', 'note', 1), (11, 1, 'hires', 'note', 1), (11, 2, 'pays', 'note', 2),
  (12, 1, 'hires', 'note', 1), (12, 2, 'hires', 'note', 2), (12, 3, NULL, 'dictation', 1),
  (13, 2, 'hires', 'note', 2), (14, 1, 'age is', 'note', 1), (14, 3, 'aged', 'dictation', 1);
)sql";

// Each test builds its own Db, so ids and counts start from the fixture rows. The constructor uses
// EXPECT, so a fixture that fails to load marks the test as failed but lets it run on. The helpers
// turn tables into one string, which lets a single comparison cover the whole ledger.
struct Db {
  Connection db = fresh_db("batches");
  Db() { EXPECT_TRUE(db.execute_batch(kFixture)); }
  // One entry per fact in the form id:subject,predicate,object or value,start,superseded id,live
  // flag, with "-" for NULL. "15:2,1,3,2020-01-01,10,1" is fact 15, A to B under predicate 1,
  // superseding 10 and still live. The inner ORDER BY gives the concatenation a steady order,
  // which the exact comparisons depend on.
  std::string facts() {
    return text(
        "SELECT group_concat(row, ' ') FROM (SELECT id || ':' || subject_id || ',' || coalesce(predicate_id, '-') || "
        "',' || coalesce(object_id, object_value) || ',' || coalesce(valid_from, '-') || ',' || coalesce(supersedes, "
        "'-') || ',' || (invalidated_at IS NULL) AS row FROM facts ORDER BY id)");
  }
  // Each entry reads old>new:mode. group_concat over no rows gives NULL, so the outer coalesce
  // turns an empty table into an empty string.
  std::string adoptions() {
    return text(
        "SELECT coalesce(group_concat(old_fact_id || '>' || new_fact_id || ':' || mode, ' '), '') "
        "FROM (SELECT * FROM fact_adoptions ORDER BY old_fact_id)");
  }
  // A failed query comes back as "error: ..." text, so it shows up as a readable mismatch in the
  // comparison instead of reading a result that holds no value.
  std::string text(const char* sql) {
    auto r = db.query_text(sql);
    return r ? *r : "error: " + r.error().message();
  }
};

TEST(PredicateAdoption, RewritesOnlyFactsSpokenInTheFormsAndFoldsEqualOnes) {
  Db f;
  const std::vector<std::string> forms = {"hires"};
  const auto out = V(adopt_predicate_facts(f.db, 1, forms, false, "you"));
  // remapped counts old facts, not new rows: 10, 12 and 13 make 3, although only versions 15 and
  // 16 are inserted. Fact 11 is not part of left_off either, because its second wording keeps it
  // from being picked up at all.
  EXPECT_EQ(out.remapped, 3);
  EXPECT_EQ(out.left_off, 0);
  EXPECT_EQ(out.corrected, 0);
  // 10 gets version 15; 13 (same A and B, another start) folds into 15 and loses its start; 11 stays
  // untyped (also called "pays"); 12 gets version 16 (a wordless evidence row does not count).
  EXPECT_EQ(f.facts(),
            "10:2,-,3,2020-01-01,-,0 11:4,-,5,-,-,1 12:6,-,7,-,-,0 13:2,-,3,2022-01-01,-,0 14:8,-,\"41\",-,-,1 "
            "15:2,1,3,2020-01-01,10,1 16:6,1,7,-,12,1");
  // A merge leaves no trace in supersedes: 15 names only 10 there. The link from 13 to 15 exists
  // in fact_adoptions alone, so a revert needs that row to find 13 again.
  EXPECT_EQ(f.adoptions(), "10>15:superseded 12>16:superseded 13>15:merged");
  // The surviving version ends up with the evidence of both folded facts: one row for 10 from note
  // 1 and one for 13 from note 2.
  EXPECT_EQ(V(f.db.query_int("SELECT count(*) FROM fact_evidence WHERE fact_id = 15")), 2);
  const auto audit = V(list_graph_audit(f.db, "ontology.", 10, 0));
  ASSERT_EQ(audit.events.size(), 1U);
  EXPECT_EQ(audit.events[0].detail.dump(), "{\"batch\":" + std::to_string(out.batch_id) +
                                               ",\"corrected\":0,\"forms\":[\"hires\"],\"left_off\":0,"
                                               "\"remapped\":3}");
  EXPECT_EQ(audit.events[0].target_id, std::optional<std::int64_t>(1));
}

TEST(PredicateAdoption, RevertRestoresTheLedgerExactlyAndOnlyOnce) {
  Db f;
  const auto before = f.facts();
  // With "pays" in the list as well, every wording of fact 11 is covered, so it now qualifies and
  // the count rises from 3 to 4.
  const std::vector<std::string> forms = {"hires", "pays"};
  const auto out = V(adopt_predicate_facts(f.db, 1, forms, false, "you"));
  EXPECT_EQ(out.remapped, 4);
  // The result counts the old facts brought back. Four facts return although 13 had been merged
  // and so had no new version of its own.
  EXPECT_EQ(V(revert_adoption_batch(f.db, out.batch_id)), 4U);
  // Every old fact is live again, every new version invalidated.
  const auto after = f.facts();
  // New versions get ids above 14 and facts() sorts by id, so they can only appear after the
  // original text. Cutting to the old length compares just the original facts.
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_EQ(V(f.db.query_int("SELECT count(*) FROM facts WHERE id > 14 AND invalidated_at IS NULL")), 0);
  const auto audit = V(list_graph_audit(f.db, "ontology.adoption_reverted", 10, 0));
  ASSERT_EQ(audit.events.size(), 1U);
  EXPECT_EQ(audit.events[0].detail.dump(), "{\"batch\":" + std::to_string(out.batch_id) + ",\"reverted\":4}");
  // A batch that was already reverted gives the same error as the unknown id 999 below, and the
  // repeated call adds no second audit row.
  const auto again = revert_adoption_batch(f.db, out.batch_id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "not found: batch");
  EXPECT_EQ(V(list_graph_audit(f.db, "ontology.adoption_reverted", 10, 0)).events.size(), 1U);
  EXPECT_EQ(revert_adoption_batch(f.db, 999).error().message(), "not found: batch");
}

TEST(PredicateAdoption, ClassesSwapCorrectOrLeaveFactsUntyped) {
  Db f;
  // 20 B->A (person->org): fits only reversed. 21 Ada->Paris: fits neither way.
  ASSERT_TRUE(f.db.execute_batch(
      "INSERT INTO facts (id, subject_id, object_id) VALUES (20, 3, 2), (21, 8, 9);"
      "INSERT INTO fact_evidence (fact_id, chunk_id, proposed_predicate, source_kind, source_id) VALUES "
      "(20, 1, 'works for', 'note', 1), (21, 1, 'works for', 'note', 1);"));
  // The fixture gives relation 1 class 2 as domain and class 1 as range, so a fitting fact runs
  // from an org to a person. Fact 20 runs person to org and fits once reversed. Fact 21 runs
  // person to place, and place to person fails as well.
  const std::vector<std::string> forms = {"works for"};
  auto out = V(adopt_predicate_facts(f.db, 1, forms, false, std::nullopt));
  // A reversed fact is counted in both remapped and corrected, so these two numbers overlap and
  // must not be added up. left_off stands apart from them.
  EXPECT_EQ(out.remapped, 1);
  EXPECT_EQ(out.corrected, 1);
  EXPECT_EQ(out.left_off, 1);
  EXPECT_EQ(V(f.db.query_text("SELECT subject_id || '>' || object_id FROM facts WHERE supersedes = 20")), "2>3");
  // A fact left off stays live and gets no adoption row, so a revert of this batch has nothing to
  // undo for it.
  EXPECT_EQ(V(f.db.query_int("SELECT invalidated_at IS NULL FROM facts WHERE id = 21")), 1);
  EXPECT_EQ(V(f.db.query_int("SELECT count(*) FROM fact_adoptions WHERE old_fact_id = 21")), 0);

  // The passive wording adopted with swap: B->A read as A->B fits as given.
  ASSERT_TRUE(f.db.execute_batch(
      "INSERT INTO facts (id, subject_id, object_id) VALUES (40, 5, 4);"
      "INSERT INTO fact_evidence (fact_id, chunk_id, proposed_predicate, source_kind, source_id) VALUES "
      "(40, 1, 'is employed by', 'note', 1);"));
  const std::vector<std::string> passive = {"is employed by"};
  // Fact 40 is stored as 5>4, and the swap flag turns it into 4>5 before the classes are compared.
  // corrected stays 0 because it counts reversals the classes forced, not the one the caller asked
  // for.
  out = V(adopt_predicate_facts(f.db, 1, passive, true, "you"));
  EXPECT_EQ(out.remapped, 1);
  EXPECT_EQ(out.corrected, 0);
  EXPECT_EQ(V(f.db.query_text("SELECT subject_id || '>' || object_id FROM facts WHERE supersedes = 40")), "4>5");

  // An empty list still writes a batch and an audit row.
  out = V(adopt_predicate_facts(f.db, 1, {}, false, "you"));
  EXPECT_EQ(out.remapped, 0);
  EXPECT_EQ(V(f.db.query_int("SELECT count(*) FROM graph_batches WHERE id = ?1", {out.batch_id})), 1);
  // Three calls give three events: the one without a user name, the swapped one and the one with
  // the empty list.
  EXPECT_EQ(V(list_graph_audit(f.db, "ontology.predicate_adopted", 10, 0)).events.size(), 3U);
}

TEST(PredicateAdoption, AnEqualTypedFactReceivesTheMergeAndKeepsItsValidity) {
  Db f;
  // Fact 30 already states E to F under relation 1, exactly what fact 12 would become. Adoption
  // must therefore fold 12 into 30 instead of inserting a second equal fact.
  ASSERT_TRUE(f.db.execute(
      "INSERT INTO facts (id, subject_id, predicate_id, object_id, confidence) VALUES (30, 6, 1, 7, 0.5)"));
  const std::vector<std::string> forms = {"hires"};
  ASSERT_TRUE(adopt_predicate_facts(f.db, 1, forms, false, "you"));
  EXPECT_EQ(V(f.db.query_text("SELECT mode || ':' || new_fact_id FROM fact_adoptions WHERE old_fact_id = 12")),
            "merged:30");
  // The receiving fact keeps its own confidence of 0.5 and its missing start; the merge writes
  // neither.
  EXPECT_EQ(V(f.db.query_text("SELECT confidence || ',' || coalesce(valid_from, '-') FROM facts WHERE id = 30")),
            "0.5,-");
}

TEST(PredicateAdoption, AFailureHalfwayLeavesEverythingAsItWas) {
  Db f;
  // RAISE(ABORT) undoes just the statement that failed and leaves the surrounding transaction
  // open. Rows written earlier in the call disappear only if the adoption rolls back as a whole.
  ASSERT_TRUE(f.db.execute_batch(
      "CREATE TRIGGER boom BEFORE INSERT ON fact_adoptions WHEN NEW.old_fact_id = 12 BEGIN SELECT RAISE(ABORT, "
      "'disk on fire'); END;"));
  // The dump is taken after the trigger exists, so any difference afterwards comes from the failed
  // call.
  const auto before = dump_db(f.db);
  const std::vector<std::string> forms = {"hires"};
  const auto r = adopt_predicate_facts(f.db, 1, forms, false, "you");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "database: disk on fire");
  EXPECT_EQ(dump_db(f.db), before);
}

TEST(AttributeAdoption, StoresTheConvertedValueAndPassesOverDeadFacts) {
  Db f;
  const std::vector<std::string> forms = {"age is"};
  const auto candidates = V(find_attribute_adoption_facts(f.db, forms));
  // Fact 14 is also called "aged", which is not in the list, and is still found. One matching
  // wording is enough here, whereas predicate adoption passes over a fact with a wording outside
  // its list.
  ASSERT_EQ(candidates.size(), 1U);
  EXPECT_EQ(candidates[0].fact_id, 14);
  EXPECT_EQ(candidates[0].subject_type_id, std::optional<std::int64_t>(1));
  // The candidate carries the stored JSON string "41", not a number. Converting it is left to the
  // caller, who hands the number 41 back below.
  EXPECT_EQ(candidates[0].value, nlohmann::json("41"));
  EXPECT_TRUE(V(find_attribute_adoption_facts(f.db, {})).empty());

  ASSERT_TRUE(f.db.execute("UPDATE facts SET invalidated_at = datetime('now') WHERE id = 12"));
  // Of the three pairs only 14 can be adopted: 12 was just invalidated and 999 does not exist.
  // Both are passed over without an error and do not appear in the counts.
  const std::vector<std::pair<std::int64_t, nlohmann::json>> values = {{14, 41}, {12, 7}, {999, 1}};
  const auto out = V(adopt_attribute_facts(f.db, 2, values, "you"));
  EXPECT_EQ(out.remapped, 1);
  EXPECT_EQ(V(f.db.query_text("SELECT object_value || ',' || predicate_id FROM facts WHERE supersedes = 14")), "41,2");
  EXPECT_EQ(V(list_graph_audit(f.db, "ontology.", 10, 0)).events[0].detail.dump(),
            "{\"batch\":" + std::to_string(out.batch_id) + ",\"remapped\":1}");
}

TEST(RetypeBatches, RetypeSkipsAndRevertRestores) {
  Db f;
  ASSERT_TRUE(f.db.execute_batch(
      "INSERT INTO entities (id, type_id, canonical_name, type_source, proposed_type) VALUES "
      "(20, NULL, 'Lyon', 'extracted', 'city'), (21, 1, 'Bo', 'human', 'city'), (22, NULL, 'Nice', 'extracted', "
      "'City'), (23, 2, 'Gone', 'extracted', NULL);"
      "UPDATE entities SET merged_into = 2 WHERE id = 23;"));
  // Entity 20 twice (the first pair decides), 3 already of class 1, a merged and an unknown entity.
  const std::vector<std::pair<std::int64_t, std::int64_t>> pairs = {{20, 3}, {20, 2},  {3, 1},
                                                                    {23, 1}, {999, 1}, {21, 3}};
  // The two that change are 20 and 21. Naming 21 explicitly overrides its "human" source. Without
  // a user the new source is "inferred", while the call with "you" further down yields "human".
  // The proposed type is cleared in both rows.
  const auto out = V(retype_entity_batch(f.db, pairs, std::nullopt, "type_resolution"));
  EXPECT_EQ(out.retyped, 2U);
  EXPECT_EQ(V(f.db.query_text("SELECT group_concat(id || ':' || coalesce(type_id, '-') || ',' || type_source || ',' || "
                              "coalesce(proposed_type, '-'), ' ') FROM entities WHERE id IN (20, 21)")),
            "20:3,inferred,- 21:3,inferred,-");
  // The class goes back to its old value, but the other columns are not a plain copy of the
  // earlier row. The key of the class taken away, "place", becomes the proposed type. Entity 20
  // has no class again and reads "extracted"; 21 is back in class 1 and reads "inferred", although
  // it started as "human".
  EXPECT_EQ(V(revert_retype_batch(f.db, out.batch_id)), 2U);
  EXPECT_EQ(V(f.db.query_text("SELECT group_concat(id || ':' || coalesce(type_id, '-') || ',' || type_source || ',' || "
                              "coalesce(proposed_type, '-'), ' ') FROM entities WHERE id IN (20, 21)")),
            "20:-,extracted,place 21:1,inferred,place");
  EXPECT_EQ(revert_retype_batch(f.db, out.batch_id).error().message(), "not found: batch");

  // By proposed type (20 now carries "place"): exact words, never a class the user chose; the batch kind is "retype".
  ASSERT_TRUE(f.db.execute("UPDATE entities SET proposed_type = 'city', type_source = 'human' WHERE id = 21"));
  const std::vector<std::string> words = {"place", "city"};
  const auto by_word = V(retype_by_proposed_type(f.db, 3, words, "you"));
  EXPECT_EQ(by_word.retyped, 1U);
  EXPECT_EQ(V(f.db.query_text("SELECT kind FROM graph_batches WHERE id = ?1", {by_word.batch_id})), "retype");
  EXPECT_EQ(V(f.db.query_text("SELECT type_id || type_source FROM entities WHERE id = 20")), "3human");
  // Entity 22 proposes "City" with a capital, which does not match "city".
  EXPECT_EQ(V(f.db.query_int("SELECT type_id IS NULL FROM entities WHERE id = 22")), 1);
  const auto none = V(retype_by_proposed_type(f.db, 3, {}, std::nullopt));
  EXPECT_EQ(none.retyped, 0U);
  EXPECT_EQ(V(f.db.query_int("SELECT count(*) FROM graph_batches WHERE id = ?1", {none.batch_id})), 1);
  // The adoption revert undoes retype batches too, without an audit row of its own.
  EXPECT_EQ(V(revert_adoption_batch(f.db, by_word.batch_id)), 1U);
  EXPECT_EQ(V(f.db.query_int("SELECT type_id IS NULL FROM entities WHERE id = 20")), 1);
  // This covers the whole test: neither the retypes nor their reverts wrote an event under the
  // "ontology." prefix.
  EXPECT_TRUE(V(list_graph_audit(f.db, "ontology.", 10, 0)).events.empty());
}

TEST(RetypeBatches, RevertKeepsAClassChosenAfterTheBatch) {
  Db f;
  const std::vector<std::pair<std::int64_t, std::int64_t>> pairs = {{3, 2}, {5, 2}};
  const auto out = V(retype_entity_batch(f.db, pairs, "you", "retype"));
  ASSERT_EQ(out.retyped, 2U);
  // Both entities moved to class 2 in the batch. Changing 5 to class 3 afterwards makes its
  // current class differ from the one the batch gave it, so the revert restores 3 alone and
  // returns 1.
  ASSERT_TRUE(f.db.execute("UPDATE entities SET type_id = 3 WHERE id = 5"));
  EXPECT_EQ(V(revert_retype_batch(f.db, out.batch_id)), 1U);
  EXPECT_EQ(V(f.db.query_text("SELECT group_concat(id || ':' || type_id, ' ') FROM entities WHERE id IN (3, 5)")),
            "3:1 5:3");
  // The record for entity 5 is closed too, even though its class was left as it was. No open
  // record remains that a later revert could act on.
  EXPECT_EQ(V(f.db.query_int("SELECT count(*) FROM entity_retypes WHERE reverted_at IS NULL")), 0);
}

TEST(RetypeBatches, AFailedRevertRestoresNothing) {
  Db f;
  const std::vector<std::pair<std::int64_t, std::int64_t>> pairs = {{3, 2}, {5, 2}};
  const auto out = V(retype_entity_batch(f.db, pairs, "you", "retype"));
  // The trigger is created after the batch so that the retype itself succeeds. It then blocks the
  // restore of entity 5, and a restore of entity 3 in the same call must not survive that.
  ASSERT_TRUE(f.db.execute_batch(
      "CREATE TRIGGER boom BEFORE UPDATE OF type_id ON entities WHEN NEW.id = 5 BEGIN SELECT RAISE(ABORT, 'no'); "
      "END;"));
  const auto before = dump_db(f.db);
  ASSERT_FALSE(revert_retype_batch(f.db, out.batch_id));
  EXPECT_EQ(dump_db(f.db), before);
}

TEST(ProposedForms, CountsExamplesDomainsAndDismissals) {
  Db f;
  ASSERT_TRUE(f.db.execute_batch(
      "INSERT INTO facts (id, subject_id, object_value) VALUES (15, 3, '7');"
      "INSERT INTO fact_evidence (fact_id, chunk_id, proposed_predicate, source_kind, source_id) VALUES "
      "(15, 2, 'age is', 'note', 2);"));
  auto attributes = V(list_attribute_forms(f.db));
  ASSERT_EQ(attributes.size(), 2U);
  EXPECT_EQ(attributes[0].form, "age is");
  // Facts 14 and 15 share this wording and come from notes 1 and 2. Both subjects are persons, yet
  // the class key is listed once.
  EXPECT_EQ(attributes[0].fact_count, 2);
  EXPECT_EQ(attributes[0].source_count, 2);
  // The example is the stored JSON text, so a string value keeps its quotes.
  EXPECT_EQ(attributes[0].example, std::optional<std::string>("\"41\""));
  EXPECT_EQ(attributes[0].domain_keys, (std::vector<std::string>{"person"}));
  EXPECT_EQ(attributes[1].form, "aged");

  auto relations = V(list_relation_forms(f.db));
  ASSERT_EQ(relations.size(), 2U);
  EXPECT_EQ(relations[0].form, "hires");
  // Facts are counted, not evidence rows: 10, 11, 12 and 13 give 4, although 12 carries the
  // wording twice. The sources likewise collapse to notes 1 and 2.
  EXPECT_EQ(relations[0].fact_count, 4);
  EXPECT_EQ(relations[0].source_count, 2);
  EXPECT_EQ(relations[0].example, std::optional<std::string>("A → B"));
  EXPECT_EQ(relations[1].form, "pays");

  // After adopting "hires", only the fact also called "pays" keeps it listed.
  const std::vector<std::string> forms = {"hires"};
  ASSERT_TRUE(adopt_predicate_facts(f.db, 1, forms, false, "you"));
  relations = V(list_relation_forms(f.db));
  ASSERT_EQ(relations.size(), 2U);
  // Fact 11 is still untyped, so it counts once under each of its two wordings.
  EXPECT_EQ(relations[0].fact_count, 1);

  // A dismissal hides a wording, not the facts behind it: "pays" goes away while "hires" stays
  // listed through the same fact 11.
  ASSERT_TRUE(f.db.execute_batch(
      "INSERT INTO ontology_misses (kind, key, dismissed_at) VALUES ('attribute_type', 'aged', datetime('now')), "
      "('relation_type', 'pays', datetime('now'));"));
  attributes = V(list_attribute_forms(f.db));
  ASSERT_EQ(attributes.size(), 1U);
  EXPECT_EQ(attributes[0].form, "age is");
  relations = V(list_relation_forms(f.db));
  ASSERT_EQ(relations.size(), 1U);
  EXPECT_EQ(relations[0].form, "hires");

  // Repeated pairs of wording and source appear once. "hires" from note 2 comes from evidence
  // first given to 12 and 13, so adopted facts still contribute. The dismissed "pays" is absent,
  // but "aged", dismissed as an attribute, is still here.
  EXPECT_EQ(V(list_proposed_predicates(f.db)), (std::vector<ProposedPredicateSource>{{"age is", "note", 1},
                                                                                     {"age is", "note", 2},
                                                                                     {"aged", "dictation", 1},
                                                                                     {"hires", "note", 1},
                                                                                     {"hires", "note", 2}}));
}

}  // namespace
}  // namespace kivo::store::graph
