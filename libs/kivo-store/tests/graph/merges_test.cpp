// Entity merges and their revert over a real migrated database.
#include "kivo/store/graph/merges.hpp"

#include <string>

#include <gtest/gtest.h>

#include "kivo/graph/vectors.hpp"
#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/signature.hpp"

#include "../test_support.hpp"
#include "graph_support.hpp"

namespace kivo::store::graph {
namespace {

using store::testing::fresh_db;
using testing::dump_db;

// Ann (person), Acme and ACME Corp (organizations), Bob. works_at is functional; Ann's job at Bob's from
// 2020 and at ACME Corp from 2022 were stored without the functional check; Acme knows ACME Corp; Bob
// knows both; ACME Corp is "located in" Ann, which breaks that relation's range.
constexpr const char* kMergeFixture = R"sql(
INSERT INTO entity_types (id, key, label) VALUES (1, 'person', 'Person'), (2, 'org', 'Org'), (3, 'place', 'Place');
INSERT INTO relation_types (id, key, label, functional, temporal) VALUES (1, 'works_at', 'works at', 1, 'state');
INSERT INTO relation_types (id, key, label) VALUES (2, 'knows', 'knows'), (3, 'located_in', 'located in');
INSERT INTO relation_type_ranges VALUES (3, 3);
INSERT INTO entities (id, type_id, canonical_name, aliases, profile_embedding, profile_n) VALUES
  (2, 1, 'Ann', '[]', NULL, 0), (3, NULL, 'Acme', '["ACME"]', x'0000803f00000000', 1),
  (4, 2, 'ACME Corp', '["Acme Inc","acme"]', x'0000000000008040', 3), (5, 1, 'Bob', '{"not":"a list"}', NULL, 0),
  (6, 2, 'acme corp', '[]', NULL, 0);
INSERT INTO facts (id, subject_id, predicate_id, object_id, valid_from, valid_from_precision, recorded_at) VALUES
  (10, 2, 1, 5, '2020-01-01', 'year', '2024-01-01 00:00:00'), (11, 2, 1, 4, '2022-01-01', 'year', '2024-01-02 00:00:00');
INSERT INTO facts (id, subject_id, predicate_id, object_id) VALUES (12, 3, 2, 4), (13, 5, 2, 4), (14, 5, 2, 3),
  (16, 4, 3, 2);
INSERT INTO facts (id, subject_id, predicate_id, object_id, invalidated_at) VALUES (15, 4, 2, 5, '2024-01-01 00:00:00');
INSERT INTO resolution_reviews (id, left_id, right_id, stage, reason) VALUES (1, 4, 3, 'human', 'name'),
  (2, 4, 5, 'adjudicating', NULL), (3, 3, 5, 'adjudicating', 'x'), (4, 2, 4, 'human', 'y');
)sql";

// The graph's state without the times that any write moves.
std::string graph_state(const Connection& db) {
  // Reads back just what a revert has to restore. The limit of id 16 keeps to the fixture's own
  // facts, because a merge may add correction rows that outlive its revert. invalidated_at is
  // reduced to a yes or no, and coalesce is needed because joining a NULL with || would turn the
  // whole row into NULL.
  auto rows = db.query_list<std::string>(
      "SELECT 'f' || id || ':' || subject_id || ',' || coalesce(predicate_id, '-') || ',' || coalesce(object_id, '-') "
      "|| "
      "',' || coalesce(valid_to, '-') || ',' || (invalidated_at IS NULL) FROM facts WHERE id <= 16 UNION ALL "
      "SELECT 'e' || id || ':' || coalesce(type_id, '-') || ',' || aliases || ',' || coalesce(hex(profile_embedding), "
      "'-') || ',' || profile_n || ',' || coalesce(merged_into, '-') || ',' || coalesce(disambiguator, '-') FROM "
      "entities",
      {}, [](const Statement& s) { return s.get_text(0); });
  std::string out;
  for (const auto& r : *rows) out += r + "\n";
  return out;
}

// Every name group's disambiguators as a refresh computes them.
void settle_names(const Connection& db) {
  const auto names = db.query_list<std::string>("SELECT DISTINCT canonical_name FROM entities", {},
                                                [](const Statement& s) { return s.get_text(0); });
  // ASSERT_TRUE leaves just this helper when it fails; the calling test is marked failed but runs
  // on.
  for (const auto& n : *names) ASSERT_TRUE(refresh_disambiguators(db, n));
}

// Rows come back in the order the query gives them, so a caller that compares whole lists must add
// its own ORDER BY.
std::vector<std::int64_t> ids(const Connection& db, const std::string& sql) {
  return db.query_list<std::int64_t>(sql, {}, [](const Statement& s) { return s.get_int(0); }).value();
}

// Each refusal is checked against a full dump taken before the first call, so a merge that wrote
// something and then refused would show. The ids cover a missing entity on the source side and on
// the target side.
TEST(EntityMerge, RefusalsComeBeforeAnyChange) {
  auto db = fresh_db();
  ASSERT_OK(db.execute_batch(kMergeFixture));
  const auto before = dump_db(db);
  EXPECT_EQ(merge_entities(db, 3, 3, "you", "r").error().message(), "self_merge: Cannot merge an entity into itself");
  EXPECT_EQ(merge_entities(db, 1, 3, "you", "r").error().message(),
            "owner_entity: The owner entity cannot be merged away");
  EXPECT_EQ(merge_entities(db, 99, 3, "you", "r").error().message(), "not found: entity");
  EXPECT_EQ(merge_entities(db, 3, 99, "you", "r").error().message(), "not found: entity");
  EXPECT_EQ(dump_db(db), before);
  // The one merge here that succeeds, made so that entity 6 is already merged. The two calls after
  // it then fail once with 6 as source and once with 6 as target, so a merged entity can neither
  // move on nor take others in. It also passes no actor, which is accepted.
  ASSERT_OK(merge_entities(db, 6, 4, std::nullopt, "case"));
  EXPECT_EQ(merge_entities(db, 6, 3, "you", "r").error().message(), "already_merged: Entity already merged");
  EXPECT_EQ(merge_entities(db, 3, 6, "you", "r").error().message(), "already_merged: Entity already merged");
}

// Follows one merge of 4 (source) into 3 (target) through the tables it touches, then reverts it
// and compares with the state taken at the start.
TEST(EntityMerge, MovesFactsCombinesNamesAndProfilesAndRevertRestores) {
  auto db = fresh_db();
  ASSERT_OK(db.execute_batch(kMergeFixture));
  // The fixture leaves the disambiguators NULL although ACME Corp and acme corp are namesakes.
  // They are computed before the snapshot, so that values refreshed by the merge and its revert
  // are compared with computed ones and not with unset ones.
  settle_names(db);
  const auto before = graph_state(db);
  const auto merge = V(merge_entities(db, 4, 3, "you", "same company"));

  // Facts: the link between the two invalidated, everything of the source moved (invalidated rows too),
  // the duplicate Bob-knows invalidated, the earlier job closed by the functional re-check.
  EXPECT_EQ(ids(db, "SELECT id FROM facts WHERE subject_id = 4 OR object_id = 4"), std::vector<std::int64_t>{});
  // The fixture has six live facts, since 15 starts out invalidated. Facts 12 and 14 drop out, and
  // the correction row stands in for 10, which leaves 11, 13, 16 and the correction.
  EXPECT_EQ(ids(db, "SELECT id FROM facts WHERE invalidated_at IS NULL ORDER BY id").size(), 4U);
  const auto roles = db.query_list<std::string>(
      "SELECT role || fact_id FROM entity_merge_facts WHERE merge_id = ?1 ORDER BY role, fact_id", {merge},
      [](const Statement& s) { return s.get_text(0); });
  // The correction's id is not set by the fixture, so it is found through the fact it supersedes,
  // Ann's job from 2020.
  const auto closing = V(db.query_int("SELECT id FROM facts WHERE supersedes = 10"));
  // A fact can have more than one role: 12 links the two entities, so it is both moved and
  // invalidated. Of the two Bob-knows facts, 13 is moved onto the target and the target's own 14
  // is the one invalidated.
  EXPECT_EQ(*roles, (std::vector<std::string>{"invalidated12", "invalidated14", "moved_object11", "moved_object12",
                                              "moved_object13", "moved_subject15", "moved_subject16",
                                              "temporal_correction" + std::to_string(closing)}));
  // The earlier job ends on the day the later one starts: fact 11 is valid from 2022-01-01, so the
  // row replacing fact 10 gets that date as its valid_to.
  EXPECT_EQ(V(db.query_text("SELECT valid_to FROM facts WHERE id = ?1", {closing})), "2022-01-01");
  // A moved fact that breaks its relation's range: the org now "located in" a person.
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM axiom_violations WHERE kind = 'signature' AND left_fact = 16")), 1);

  // The target keeps its name, gains the source's names and class, and averages the profiles (weights 1, 3).
  EXPECT_EQ(V(db.query_text("SELECT aliases FROM entities WHERE id = 3")), R"(["ACME","ACME Corp","Acme Inc"])");
  // The target had no class of its own, so it takes the source's. Among the aliases checked above,
  // the source's "acme" is not added, as it differs from the target's "ACME" in case alone.
  EXPECT_EQ(V(db.query_int("SELECT type_id FROM entities WHERE id = 3")), 2);
  const auto blob =
      V(db.query_row<std::vector<std::uint8_t>>("SELECT profile_embedding FROM entities WHERE id = 3", {},
                                                [](const Statement& s) -> StoreResult<std::vector<std::uint8_t>> {
                                                  return KIVO_TRY(s.get_opt_blob(0)).value();
                                                }));
  // Each component is (1 * target + 3 * source) / 4, so the first keeps a quarter of the target's
  // value and the second three quarters of the source's. Both results are exact in binary floating
  // point, so plain equality works.
  EXPECT_EQ(*kivo::graph::decode_embedding_blob(blob), (std::vector<float>{0.25F, 3.0F}));
  EXPECT_EQ(V(db.query_int("SELECT profile_n FROM entities WHERE id = 3")), 4);
  // The source row is kept and points at the target, which is what lets a revert bring it back.
  EXPECT_EQ(V(db.query_int("SELECT merged_into FROM entities WHERE id = 4")), 3);

  // Reviews: the pair decided, the duplicate pending pair deleted, the other redirected.
  EXPECT_EQ(V(db.query_text("SELECT group_concat(id || ':' || left_id || '-' || right_id || ':' || status || ':' || "
                            "coalesce(reason, '-'), ' ') FROM (SELECT * FROM resolution_reviews ORDER BY id)")),
            "1:4-3:merged:name 3:3-5:pending:x 4:2-3:pending:y|redirected");
  const auto audit = V(list_graph_audit(db, "merge.", 10, 0));
  // ASSERT and not EXPECT, because the next check reads events[0].
  ASSERT_EQ(audit.total, 1);
  // The five moved facts are 11, 12, 13, 15 and 16, the same ones that have a moved role above;
  // the single correction is the closed job.
  EXPECT_EQ(audit.events[0].detail.dump(),
            R"({"corrections":1,"moved":5,"reason":"same company","source":4,"target":3})");

  ASSERT_OK(revert_entity_merge(db, merge));
  EXPECT_EQ(graph_state(db), before);
  // Reverting does not delete the correction, it invalidates it. Its id lies above 16, so
  // graph_state does not see it and it needs this check of its own.
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM facts WHERE id = ?1 AND invalidated_at IS NOT NULL", {closing})), 1);
  EXPECT_EQ(revert_entity_merge(db, merge).error().message(), "already_reverted: Merge already reverted");
  EXPECT_EQ(revert_entity_merge(db, 999).error().message(), "not found: merge");
  // One successful revert, one event: the repeated revert and the one for merge 999 left no audit
  // row.
  EXPECT_EQ(V(list_graph_audit(db, "merge.revert", 10, 0)).total, 1);
}

// Merges that build on each other come undone last first. The second merge moves on what the first
// one gave to entity 3, so the first can be reverted only once 3 is back in its own right.
TEST(EntityMerge, ALaterMergeOfTheTargetMustBeRevertedFirst) {
  auto db = fresh_db();
  ASSERT_OK(db.execute_batch(kMergeFixture));
  settle_names(db);
  const auto before = graph_state(db);
  const auto first = V(merge_entities(db, 4, 3, "you", "a"));
  const auto second = V(merge_entities(db, 3, 6, "you", "b"));  // the first merge's target merged on
  const auto refused = revert_entity_merge(db, first);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "later_merge");
  ASSERT_OK(revert_entity_merge(db, second));
  ASSERT_OK(revert_entity_merge(db, first));
  EXPECT_EQ(graph_state(db), before);
}

// Makes the audit insert fail to show that a merge, and likewise a revert, leaves nothing behind
// when one of its writes fails. RAISE(ABORT) undoes just the failing statement, so the earlier
// writes disappear only if the operation rolls them back itself.
TEST(EntityMerge, TheWholeMergeIsOneChange) {
  auto db = fresh_db();
  ASSERT_OK(db.execute_batch(kMergeFixture));
  ASSERT_OK(
      db.execute_batch("CREATE TEMP TRIGGER no_audit BEFORE INSERT ON graph_audit_events BEGIN SELECT RAISE(ABORT, "
                       "'audit down'); END;"));
  // Taken after the trigger is created, so that the trigger cannot count as a difference between
  // the two dumps.
  const auto before = dump_db(db);
  EXPECT_EQ(merge_entities(db, 4, 3, "you", "r").error().message(), "database: audit down");
  EXPECT_EQ(dump_db(db), before);
  // The trigger has to go for one merge to succeed, since the revert below needs a real merge to
  // fail on. It is then created again.
  ASSERT_OK(db.execute_batch("DROP TRIGGER no_audit"));
  const auto merge = V(merge_entities(db, 4, 3, "you", "r"));
  ASSERT_OK(
      db.execute_batch("CREATE TEMP TRIGGER no_audit BEFORE INSERT ON graph_audit_events BEGIN SELECT RAISE(ABORT, "
                       "'audit down'); END;"));
  const auto merged = dump_db(db);
  EXPECT_EQ(revert_entity_merge(db, merge).error().message(), "database: audit down");
  EXPECT_EQ(dump_db(db), merged);
}

TEST(EntityMerge, DisambiguatorsFollowNamesakes) {
  auto db = fresh_db();
  ASSERT_OK(db.execute_batch(kMergeFixture));
  ASSERT_OK(db.execute_batch(R"sql(
    INSERT INTO entities (id, type_id, canonical_name) VALUES (7, 1, 'ANN'), (8, NULL, 'ann');
    INSERT INTO facts (subject_id, predicate_id, object_id, confidence) VALUES (7, 3, 3, 0.9), (7, 1, 4, 0.1);
  )sql"));
  // One call settles the whole group whatever the case of the name: Ann, ANN and ann are all read
  // back below. Ann has two jobs and gets the one from 2022; 8 has no facts and gets nothing. Two
  // namesakes may end up with the same text, as 2 and 7 do.
  ASSERT_OK(refresh_disambiguators(db, "Ann"));
  EXPECT_EQ(V(db.query_text("SELECT group_concat(id || '=' || coalesce(disambiguator, '-'), ' ') FROM (SELECT * FROM "
                            "entities WHERE lower(canonical_name) = 'ann' ORDER BY id)")),
            "2=ACME Corp 7=ACME Corp 8=-");  // works_at wins over a more confident located_in
  // No refresh is called after these two merges, so the cleared value on entity 2 comes from the
  // merge itself. Entities merged away no longer count as namesakes.
  ASSERT_OK(merge_entities(db, 8, 7, "you", "same"));
  ASSERT_OK(merge_entities(db, 7, 2, "you", "same"));
  EXPECT_EQ(V(db.query_text("SELECT coalesce(disambiguator, '-') FROM entities WHERE id = 2")), "-");  // alone now
}

// Class 3 reaches person and org only through class 2, so fact 10 passes if the walk climbs more
// than one level and follows non-primary parents too. Facts 15 and 16 have subjects outside their
// relation's domain and are left out just because one is invalidated and the other holds a value.
// Results are ordered by recorded_at and then by id, which puts 13 before 11 and 12.
TEST(FactSignature, BreakingFactsByAncestors) {
  auto db = fresh_db();
  ASSERT_OK(db.execute_batch(R"sql(
    INSERT INTO entity_types (id, key, label) VALUES (1, 'person', 'P'), (2, 'engineer', 'E'), (3, 'senior', 'S'),
      (4, 'org', 'O');
    INSERT INTO entity_type_parents (child_id, parent_id, is_primary) VALUES (2, 4, 1), (2, 1, 0), (3, 2, 1);
    INSERT INTO relation_types (id, key, label) VALUES (1, 'works_at', 'w'), (2, 'likes', 'l');
    INSERT INTO relation_type_domains VALUES (1, 1), (2, 1);
    INSERT INTO relation_type_ranges VALUES (1, 4);
    INSERT INTO entities (id, type_id, canonical_name) VALUES (2, 3, 'Sen'), (3, 4, 'Org'), (4, NULL, 'Untyped'),
      (5, 1, 'Per');
    INSERT INTO facts (id, subject_id, predicate_id, object_id, recorded_at) VALUES
      (10, 2, 1, 3, '2024-01-01'), (11, 4, 1, 5, '2024-01-01'), (12, 3, 2, 5, '2024-01-01'),
      (13, 3, 1, 3, '2023-01-01'), (14, 2, 2, 3, '2024-01-01');
    INSERT INTO facts (id, subject_id, predicate_id, object_id, invalidated_at) VALUES (15, 3, 1, 3, datetime('now'));
    INSERT INTO facts (id, subject_id, predicate_id, object_value) VALUES (16, 3, 2, '1');
  )sql"));
  // 10 fits through a non-primary grandparent; 11 breaks its range only; 12 breaks its domain; 13 too,
  // recorded earlier; 14 has no range rows; 15 is invalidated; 16 is a value.
  EXPECT_EQ(V(facts_breaking_signature(db, std::nullopt)), (std::vector<std::int64_t>{13, 11, 12}));
  // No list means every fact, while an empty list means none; mixing the two up would turn a check
  // of nothing into a scan of the whole graph.
  EXPECT_EQ(V(facts_breaking_signature(db, std::vector<std::int64_t>{})), std::vector<std::int64_t>{});
  // The list narrows the check but does not override it: 10 fits its signature and 15 is
  // invalidated, so 12 is left.
  EXPECT_EQ(V(facts_breaking_signature(db, std::vector<std::int64_t>{10, 12, 15})), std::vector<std::int64_t>{12});
  // Fact 12 is listed twice on purpose: the count returned is 2, so a repeated id is recorded
  // once.
  const std::vector<std::int64_t> broken{12, 13, 12};
  EXPECT_EQ(V(record_signature_violation(db, broken)), 2);
}

}  // namespace
}  // namespace kivo::store::graph
