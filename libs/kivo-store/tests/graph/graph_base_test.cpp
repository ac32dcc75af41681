// The audit log, the settings row, counts and batches, the purge and the view row readers, over a real
// migrated database.
#include <gtest/gtest.h>

#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/purge.hpp"
#include "kivo/store/graph/rows.hpp"
#include "kivo/store/graph/settings.hpp"

#include "../test_support.hpp"
#include "graph_support.hpp"

namespace kivo::store::graph {
namespace {

using store::testing::fresh_db;
using testing::dump_db;
using testing::kFixtureGraph;
using testing::StatementRecorder;

// Keeps the page's own order, so one comparison with a literal list checks both which events came
// back and how they were sorted. The total is not part of it and needs its own check.
std::vector<std::string> actions(const AuditPage& p) {
  std::vector<std::string> out;
  for (const auto& e : p.events) out.push_back(e.action);
  return out;
}

// The eight actions are picked so that a pattern match would go wrong: under SQL LIKE, `_` stands
// for one character, `%` for a run of them, and ASCII case is ignored. Logged in list order into a
// new database, they get ids 1 to 8, which the paging checks rely on.
TEST(GraphAudit, PrefixMatchesActionsExactlyAndPagesNewestFirst) {
  auto db = fresh_db();
  for (const char* a : {"merge.apply", "fact_a.close", "factXa.close", "FACT_A.upper", "merge.revert",
                        "ontology.imported", "100%.done", "100x.done"})
    ASSERT_OK(log_graph_audit(db, "you", a, "fact", 7, nlohmann::json::object()));

  // merge.apply has id 1 and merge.revert id 5. Events logged within one second share a timestamp,
  // so the higher id has to decide which is newer.
  const auto merges = V(list_graph_audit(db, "merge.", 10, 0));
  EXPECT_EQ(actions(merges), (std::vector<std::string>{"merge.revert", "merge.apply"}));  // same second: by id
  EXPECT_EQ(merges.total, 2);
  // No pattern characters from the prefix, and case counts.
  EXPECT_EQ(actions(V(list_graph_audit(db, "fact_", 10, 0))), (std::vector<std::string>{"fact_a.close"}));
  // With `%` as a wildcard this prefix would also bring back 100x.done.
  EXPECT_EQ(actions(V(list_graph_audit(db, "100%", 10, 0))), (std::vector<std::string>{"100%.done"}));

  // Newest first the log reads 100x.done, 100%.done, ontology.imported and so on. Offset 1 skips
  // the first and limit 2 takes the next two, while the total still counts all eight rows.
  const auto page = V(list_graph_audit(db, std::nullopt, 2, 1));
  EXPECT_EQ(page.total, 8);
  EXPECT_EQ(actions(page), (std::vector<std::string>{"100%.done", "ontology.imported"}));
  EXPECT_EQ(page.events[0].actor, "you");
  EXPECT_EQ(page.events[0].target_id, 7);
  // 19 is the length of a timestamp written as YYYY-MM-DD HH:MM:SS, with no fraction and no zone.
  EXPECT_EQ(page.events[0].created_at.size(), 19U);
  // An empty detail is stored as an empty object, not as NULL.
  EXPECT_EQ(db.query_text("SELECT detail FROM graph_audit_events WHERE id = 1").value(), "{}");
}

// Five events are logged with ids 1 to 5, and only 1 and 4 count as decisions. The later steps
// depend on those ids: the raw update aims at id 4 because it is the newest decision and so comes
// first in the listing.
TEST(GraphAudit, DecisionListingLeavesOutOntologyActionsAndBadDetailsReadAsNull) {
  auto db = fresh_db();
  // The keys go in as b, a and are stored as a, b, since a default nlohmann::json object keeps its
  // keys sorted. The same detail therefore gives the same text whatever order the caller used.
  ASSERT_OK(log_graph_audit(db, "you", "review.keep", "review", 1, {{"b", 1}, {"a", "x"}}));
  ASSERT_OK(
      log_graph_audit(db, std::nullopt, "ontology.auto_extend", "ontology", std::nullopt, nlohmann::json::object()));
  ASSERT_OK(log_graph_audit(db, "you", "ontology.imported", "ontology", std::nullopt, nlohmann::json::object()));
  ASSERT_OK(log_graph_audit(db, "you", "defect.accepted", "defect", 3, nlohmann::json::object()));
  // Differs from the first event's action only in its capital R, and that is enough to keep it out
  // of the decisions.
  ASSERT_OK(log_graph_audit(db, "you", "Review.keep", "review", 2, nlohmann::json::object()));
  EXPECT_EQ(db.query_text("SELECT detail FROM graph_audit_events WHERE id = 1").value(), R"({"a":"x","b":1})");

  const auto decisions = V(list_decision_audit(db, 10, 0));
  EXPECT_EQ(actions(decisions), (std::vector<std::string>{"defect.accepted", "review.keep"}));
  // The total follows the same filter as the events: 2, not the 5 rows in the table.
  EXPECT_EQ(decisions.total, 2);
  EXPECT_TRUE(decisions.events[1].detail.is_object());
  EXPECT_FALSE(decisions.events[1].target_id == std::nullopt);

  // The detail check is the table's; an outside change that drops it can leave a bad text behind.
  ASSERT_OK(
      db.execute_batch("PRAGMA ignore_check_constraints = ON; UPDATE graph_audit_events SET detail = 'nope' "
                       "WHERE id = 4; PRAGMA ignore_check_constraints = OFF;"));
  // One unreadable detail must not fail the listing. The event is still returned in its place,
  // with a null detail.
  EXPECT_TRUE(V(list_decision_audit(db, 10, 0)).events[0].detail.is_null());

  // The action and target are those of the first event, which was accepted; the actor "bot" is
  // what the database refuses here. The refusal comes back as an error of kind database.
  const auto bad = log_graph_audit(db, "bot", "review.keep", "review", 1, nlohmann::json::object());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), StoreError::Kind::database);
}

// The names a decision's ids stand for: entities (a merged-away one too) from the detail's ends and an
// entity target, facts from a fact target and the detail's fact ids (a literal object as its value),
// classes from a retype; ids in text form count, other targets and ids whose rows are gone do not.
TEST(GraphAudit, DecisionTargetsAreNamedFromTheirRows) {
  auto db = fresh_db();
  ASSERT_OK(db.execute_batch(kFixtureGraph));
  // The detail's ends give entities 4 and 3. The target id 1 belongs to a merge, so it must not be
  // looked up as entity 1.
  ASSERT_OK(log_graph_audit(db, "you", "merge.apply", "entity_merge", 1, {{"source", 4}, {"target", 3}}));
  // "2" is an id in text form and still names Ada. No entity has id 99, so it adds no entry and
  // causes no error.
  ASSERT_OK(log_graph_audit(db, "you", "review.keep", "review", 1, {{"left", "2"}, {"right", 99}}));
  ASSERT_OK(log_graph_audit(db, "you", "fact.confirm", "fact", 1, nlohmann::json::object()));
  // Fact 4 is named from old_fact, while 404 has no row and is skipped.
  ASSERT_OK(log_graph_audit(db, "you", "conflict.keep", "conflict", 1, {{"old_fact", 4}, {"new_fact", 404}}));
  // One event feeds two maps: the target names entity 2, and the two type ids name classes 1 and
  // 2.
  ASSERT_OK(log_graph_audit(db, "you", "entity.retyped", "entity", 2, {{"from_type_id", 1}, {"to_type_id", 2}}));
  ASSERT_OK(log_graph_audit(db, "you", "defect.fixed", "defect", 3, nlohmann::json::object()));
  // Text that is not a number adds nothing, and target 2 is a violation's id, so fact 2 must stay
  // out of the result.
  ASSERT_OK(log_graph_audit(db, "you", "violation.retract", "violation", 2, {{"fact", "x"}}));

  const auto names = V(name_decision_targets(db, V(list_decision_audit(db, 50, 0)).events));
  EXPECT_EQ(names.entities, (std::map<std::int64_t, std::string>{{2, "Ada"}, {3, "Acme"}, {4, "ACME Corp"}}));
  EXPECT_EQ(names.classes, (std::map<std::int64_t, std::string>{{1, "Person"}, {2, "Organization"}}));
  // Just facts 1 and 4. The size is asserted first so that a stray extra id is caught, which the
  // lookups below would not notice.
  ASSERT_EQ(names.facts.size(), 2U);
  const auto& works = names.facts.at(1);
  EXPECT_EQ(works.subject, "Ada");
  EXPECT_EQ(works.predicate, "works at");
  EXPECT_EQ(works.object, "Acme");
  // A fact has either an entity or a literal as its object. Here the name is set and the value is
  // null; for the age fact below it is the other way round.
  EXPECT_TRUE(works.object_value.is_null());
  const auto& age = names.facts.at(4);
  EXPECT_EQ(age.predicate, "age");
  EXPECT_EQ(age.object, std::nullopt);
  EXPECT_EQ(age.object_value, 41);
}

// Each case is stored as raw text and read back through the decision listing, so it is the reading
// side that applies the limits. A detail over a limit turns null but its event stays in the page.
TEST(GraphAudit, StoredDetailsPastTheNestingOrSizeLimitReadAsNull) {
  auto db = fresh_db();
  // Builds valid JSON of an exact depth: nested(3) is [[[]]].
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 500 brackets, but all inside a string, so the real depth is 1. A depth count that ignored
  // quotes would wrongly reject it.
  const std::string brackets_in_text = R"({"note":")" + std::string(500, '[') + R"("})";
  struct Case {
    std::string stored;
    bool kept;
  };
  // 128 and 129 pin the nesting limit from both sides. The last case has no nesting at all: it is
  // one string of 8,388,609 characters plus its quotes, so only its size can rule it out.
  const Case cases[] = {
      {nested(128), true},
      {nested(129), false},
      {nested(100000), false},
      {brackets_in_text, true},
      {R"({"a":"\"[[["})", true},  // an escaped quote does not end the text
      {"\"" + std::string((8u << 20) + 1, 'x') + "\"", false},
  };
  // The table has its own check on detail. It is switched off so that every case reaches the
  // reader, whether or not the check would have let it in.
  ASSERT_OK(db.execute("PRAGMA ignore_check_constraints = ON"));
  for (const auto& c : cases)
    ASSERT_OK(
        db.execute("INSERT INTO graph_audit_events (actor, action, target_kind, detail) "
                   "VALUES ('you', 'review.keep', 'review', ?1)",
                   {c.stored}));
  const auto page = V(list_decision_audit(db, 10, 0));
  // Rejected details must not drop their events. The assert also guards the index arithmetic in
  // the loop, which assumes one event per case.
  ASSERT_EQ(page.events.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // With six cases, case 0 was inserted first and is therefore events[5], and case 5 is
    // events[0].
    const auto& detail = page.events[std::size(cases) - 1 - i].detail;  // newest first
    EXPECT_EQ(!detail.is_null(), cases[i].kept) << i;
    // Being non-null is not enough: a kept detail must equal the whole stored value, not a
    // shortened one.
    if (cases[i].kept) {
      EXPECT_EQ(detail, nlohmann::json::parse(cases[i].stored)) << i;
    }
  }
}

// The interval is in minutes, and 0 means inference is never due. A positive interval is due when
// no run has been recorded or when the last one is at least that old.
TEST(GraphSettings, InferenceDueFollowsTheInterval) {
  auto db = fresh_db();
  EXPECT_FALSE(V(inference_due(db, 0)));
  // No run is recorded in a new database, which counts as due.
  EXPECT_TRUE(V(inference_due(db, 30)));
  ASSERT_OK(touch_last_inference(db));
  EXPECT_FALSE(V(inference_due(db, 30)));
  // The stamp is moved back in SQL instead of waiting. At 29 minutes it is not yet due; at exactly
  // 30 it is, so the bound is inclusive.
  ASSERT_OK(db.execute("UPDATE graph_settings SET last_inference_at = datetime('now', '-29 minutes')"));
  EXPECT_FALSE(V(inference_due(db, 30)));
  ASSERT_OK(db.execute("UPDATE graph_settings SET last_inference_at = datetime('now', '-30 minutes')"));
  EXPECT_TRUE(V(inference_due(db, 30)));
  // The stamp is still 30 minutes old here, so this shows that 0 overrides an overdue run, not
  // just a missing one.
  EXPECT_FALSE(V(inference_due(db, 0)));
}

// The writers share one settings row, so each must leave the others' columns alone. The fields
// read afterwards show both what changed and what did not.
TEST(GraphSettings, RowWritersTouchOnlyTheirColumns) {
  auto db = fresh_db();
  auto before = V(read_graph_settings(db));
  EXPECT_EQ(before.ontology_version, 1);
  EXPECT_EQ(before.pack_version, 0);
  EXPECT_FALSE(before.last_run_at);
  // Returns the version after the bump, so the caller needs no second read.
  EXPECT_EQ(V(bump_ontology_version(db)), 2);
  ASSERT_OK(set_embed_model(db, "mini-embed", 384));
  ASSERT_OK(touch_last_run(db));
  const auto after = V(read_graph_settings(db));
  EXPECT_EQ(after.ontology_version, 2);
  EXPECT_EQ(after.embed_model, "mini-embed");
  EXPECT_EQ(after.embed_dim, 384);
  EXPECT_TRUE(after.last_run_at);
  // Recording a run must not record an inference too, or the next inference would be put off.
  EXPECT_FALSE(after.last_inference_at);
  EXPECT_FALSE(after.seeded_at);

  // Without its row, reading the settings is an error and does not fall back to defaults.
  ASSERT_OK(db.execute("DELETE FROM graph_settings"));
  EXPECT_EQ(read_graph_settings(db).error().message(), "database: Query returned no rows");
  // There is no V() here: the call itself has to fail. A plain "not due" would hide the missing
  // row.
  EXPECT_FALSE(inference_due(db, 5));
}

// The graph's counts of entities and facts are whole counts less the rows of partial indexes: they
// are those of the filtered counts, with the owner merged away, unmerged again, with more facts
// invalidated, and with no owner row at all.
TEST(GraphSettings, EntityAndFactCountsAreThoseOfTheFilteredCounts) {
  // The changes build on each other in one database. Merging the owner away is the delicate one:
  // its row is then both the owner and a merged row, and must be subtracted once. With four
  // entities, two of them merged, the count stays 4 - 2 = 2.
  auto db = fresh_db();
  ASSERT_OK(db.execute_batch(kFixtureGraph));
  for (const char* change :
       {"", "UPDATE entities SET merged_into = 2 WHERE id = 1", "UPDATE entities SET merged_into = NULL",
        "UPDATE facts SET invalidated_at = datetime('now') WHERE id % 2 = 1", "DELETE FROM entities WHERE id = 1"}) {
    // The empty first entry checks the fixture as it stands, before any change.
    if (*change) ASSERT_OK(db.execute(change));
    const auto now = V(count_graph_rows(db));
    EXPECT_EQ(now.entities, V(db.query_int("SELECT count(*) FROM entities WHERE merged_into IS NULL AND id <> 1")))
        << change;
    EXPECT_EQ(now.facts, V(db.query_int("SELECT count(*) FROM facts WHERE invalidated_at IS NULL"))) << change;
  }
}

TEST(GraphSettings, CountsBatchesIdListsAndLookups) {
  auto db = fresh_db();
  EXPECT_EQ(V(count_graph_rows(db)).entities, 0);  // only the owner
  ASSERT_OK(db.execute_batch(kFixtureGraph));
  ASSERT_OK(db.execute("UPDATE graph_chunks SET superseded_at = datetime('now')"));
  // Gives fact 4 an end date, which closes it but does not invalidate it; the fact count must tell
  // the two apart.
  ASSERT_OK(db.execute("UPDATE facts SET valid_to = '2024', valid_to_precision = 'year' WHERE id = 4"));
  const auto c = V(count_graph_rows(db));
  EXPECT_EQ(c.entities, 2);  // Ada and Acme; the merged ACME Corp and the owner left out
  EXPECT_EQ(c.facts, 3);     // closed fact 4 counts, invalidated fact 2 does not
  EXPECT_EQ(c.chunks, 1);    // superseded counts
  EXPECT_EQ(c.derived, 1);

  EXPECT_EQ(ids_to_json(std::vector<std::int64_t>{}), "[]");
  EXPECT_EQ(ids_to_json(std::vector<std::int64_t>{5}), "[5]");
  // Order, duplicates and negative ids pass through unchanged, and an empty list still gives a
  // valid JSON array.
  EXPECT_EQ(ids_to_json(std::vector<std::int64_t>{7, -1, 7}), "[7,-1,7]");

  // The condition lives in the caller's SQL, with the id bound as ?1. An invalidated row and a
  // missing row both answer false, and neither is an error.
  constexpr std::string_view live = "SELECT id FROM facts WHERE id = ?1 AND invalidated_at IS NULL";
  EXPECT_TRUE(V(id_row_exists(db, live, 1)));
  EXPECT_FALSE(V(id_row_exists(db, live, 2)));
  EXPECT_FALSE(V(id_row_exists(db, live, 99)));
  EXPECT_FALSE(id_row_exists(db, "SELECT 'x' FROM facts WHERE id = ?1", 1));  // column 0 not an integer

  // Both batch kinds are accepted, with or without an actor, and ids follow one another. The kind
  // "rename" and the actor "bot" are refused.
  const auto b1 = V(create_graph_batch(db, "retype", "you"));
  const auto b2 = V(create_graph_batch(db, "auto_extend", std::nullopt));
  EXPECT_EQ(b2, b1 + 1);
  EXPECT_FALSE(create_graph_batch(db, "rename", std::nullopt));
  EXPECT_FALSE(create_graph_batch(db, "retype", "bot"));
  // The statement has a parameter that this call gives no value for. SQLite would treat it as NULL
  // and count 0, so a failure is required instead of a believable wrong number.
  EXPECT_FALSE(query_single_count(db, "SELECT count(*) FROM facts WHERE id = ?1"));
}

// Ids are matched against a whole side of the pair key. Forgetting 2 removes 2:5 but not 12:40,
// 5:12 or 1:22, which merely contain the digit.
TEST(GraphSettings, ForgettingEntityVerdictsMatchesWholeIds) {
  auto db = fresh_db();
  ASSERT_OK(db.execute_batch(
      "INSERT INTO resolution_verdicts (pair_key, same) VALUES ('2:5', 1), ('12:40', 0), ('5:12', NULL), ('1:22', 1)"));
  // The smaller id goes first, so a pair has one key whichever way round it is passed.
  EXPECT_EQ(resolution_pair_key(40, 12), "12:40");
  EXPECT_EQ(V(forget_entity_verdicts(db, std::vector<std::int64_t>{2})), 1);
  // 12 is found on the left of 12:40 and on the right of 5:12. 99 matches nothing and adds nothing
  // to the count of removed rows.
  EXPECT_EQ(V(forget_entity_verdicts(db, std::vector<std::int64_t>{12, 99})), 2);
  EXPECT_EQ(db.query_text("SELECT group_concat(pair_key) FROM resolution_verdicts").value(), "1:22");
}

// The purge's statements, in their fixed order.
const std::vector<std::string> kPurgeOrder{
    "BEGIN DEFERRED",
    "SELECT count(*) FROM entities WHERE id <> 1",
    "SELECT count(*) FROM facts",
    "DELETE FROM fact_conflicts",
    "DELETE FROM resolution_reviews",
    "DELETE FROM entity_merge_facts",
    "DELETE FROM entity_merges",
    "DELETE FROM fact_adoptions",
    "DELETE FROM entity_retypes",
    "DELETE FROM graph_batches",
    "DELETE FROM axiom_violations",
    "DELETE FROM fact_derivations",
    "DELETE FROM derived_facts",
    "DELETE FROM rules",
    "DELETE FROM pending_facts",
    "DELETE FROM rejected_facts",
    "UPDATE facts SET supersedes = NULL",
    "DELETE FROM fact_evidence",
    "DELETE FROM facts",
    "UPDATE entities SET merged_into = NULL",
    "DELETE FROM entities WHERE id <> 1",
    "UPDATE entities SET profile_embedding = NULL, profile_n = 0, disambiguator = NULL WHERE id = 1",
    "DELETE FROM resolution_verdicts",
    "DELETE FROM ontology_misses",
    "DELETE FROM ontology_proposals",
    "DELETE FROM extraction_drops",
    "UPDATE graph_chunks SET extracted_at = NULL",
    "UPDATE graph_sources SET state = 'queued', extracted_at = NULL, error = NULL",
};

// A table name cannot be bound as a parameter, so it is joined into the SQL; callers here pass
// literals.
std::int64_t rows(const Connection& db, const std::string& table) {
  return db.query_int("SELECT count(*) FROM " + table).value();
}

// Checks the purge twice on one database: first keeping the audit log, then clearing it. The first
// run compares the exact statements, then looks at what was emptied, kept and reset.
TEST(GraphPurge, RunsItsStatementsInOrderAndLeavesWhatItKeeps) {
  auto db = fresh_db();
  ASSERT_OK(db.execute_batch(kFixtureGraph));
  const auto settings_before = db.query_text("SELECT json_array(pack_version, ontology_version) FROM graph_settings");
  PurgeCounts counts;
  std::vector<std::string> seen;
  {
    StatementRecorder rec(db);
    counts = V(purge_graph_store(db, false));
    seen = rec.statements();
  }
  // The shared list stops before COMMIT because the second run has one more statement to put in
  // front of it.
  auto expected = kPurgeOrder;
  expected.push_back("COMMIT");
  // Order matters as much as content. The counts come before any delete, or they would be 0.
  // merged_into is cleared before the entities go, because the owner's row stays and could
  // otherwise point at a deleted one.
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(counts.entities, 3);  // merged ones included
  EXPECT_EQ(counts.facts, 4);     // invalidated and superseded included

  for (const char* emptied :
       {"fact_conflicts", "resolution_reviews", "entity_merge_facts", "entity_merges", "fact_adoptions",
        "entity_retypes", "graph_batches", "axiom_violations", "fact_derivations", "derived_facts", "rules",
        "pending_facts", "rejected_facts", "fact_evidence", "facts", "ontology_misses", "ontology_proposals",
        "extraction_drops", "resolution_verdicts"})
    EXPECT_EQ(rows(db, emptied), 0) << emptied;
  // These must still have rows, so the check means something only while the fixture puts at least
  // one in each. A table added to this list needs a fixture row too.
  for (const char* kept : {"entity_types", "relation_types", "relation_type_domains", "relation_type_ranges",
                           "entity_type_parents", "ontology_retired_keys", "type_refinement_pairs", "ontology_defects",
                           "graph_source_versions", "graph_chunks", "graph_audit_events", "notes"})
    EXPECT_GT(rows(db, kept), 0) << kept;
  // entities is in neither list because the owner's row survives. It keeps its name and type and
  // loses its profile, count and disambiguator.
  EXPECT_EQ(db.query_text("SELECT json_array(id, canonical_name, type_id, profile_embedding IS NULL, profile_n, "
                          "disambiguator IS NULL) FROM entities")
                .value(),
            "[1,\"You\",1,1,0,1]");
  // The chunk keeps its text and embedding, and only its extraction mark is cleared.
  EXPECT_EQ(
      db.query_text("SELECT json_array(extracted_at IS NULL, embedding IS NOT NULL, text) FROM graph_chunks").value(),
      "[1,1,\"Ada works at Acme.\"]");
  // Joining NULL with || gives NULL, and group_concat skips NULLs, so without coalesce a source
  // with no error would vanish from the result.
  EXPECT_EQ(db.query_text("SELECT group_concat(state || ':' || coalesce(error, '-') || ':' || (extracted_at IS NULL)) "
                          "FROM graph_sources")
                .value(),
            "queued:-:1,queued:-:1");
  EXPECT_EQ(db.query_text("SELECT json_array(pack_version, ontology_version) FROM graph_settings"), settings_before);

  // The scope that clears the audit log adds its one statement.
  {
    // This run starts from the purged database. The full list is still expected, so no statement
    // is skipped for having nothing to do.
    StatementRecorder rec(db);
    counts = V(purge_graph_store(db, true));
    auto all = kPurgeOrder;
    all.push_back("DELETE FROM graph_audit_events");
    all.push_back("COMMIT");
    // The audit log is cleared last but before COMMIT, in the same transaction as the rest.
    EXPECT_EQ(rec.statements(), all);
  }
  EXPECT_EQ(counts.entities, 0);
  EXPECT_EQ(counts.facts, 0);
  EXPECT_EQ(rows(db, "graph_audit_events"), 0);
}

// The three tables make the purge fail at different depths: facts, then entities, then
// graph_sources, the last update in the shared list. By then nearly everything has been deleted
// and has to come back.
TEST(GraphPurge, AFailureHalfWayLeavesTheDatabaseAsItWas) {
  for (const char* table : {"facts", "entities", "graph_sources"}) {
    auto db = fresh_db(table);
    ASSERT_OK(db.execute_batch(kFixtureGraph));
    // The purge updates graph_sources but deletes from the other two, so the trigger has to watch
    // the matching operation or it would never fire. RAISE(ABORT) undoes only the failing
    // statement and leaves the transaction open, so the rollback is the purge's own job.
    ASSERT_OK(db.execute_batch(std::string("CREATE TRIGGER boom BEFORE ") +
                               (std::string(table) == "graph_sources" ? "UPDATE" : "DELETE") + " ON " + table +
                               " BEGIN SELECT RAISE(ABORT, 'injected failure'); END;"));
    // Taken after the trigger is created, so that the failed purge is all that lies between the
    // two dumps.
    const auto before = dump_db(db);
    const auto r = purge_graph_store(db, true);
    ASSERT_FALSE(r) << table;
    EXPECT_EQ(r.error().message(), "database: injected failure");
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(dump_db(db), before) << table;
  }
}

// Rows read through the readers, from literal selects shaped like the view queries.
TEST(GraphRows, ReadersApplyTheirFallbacks) {
  auto db = fresh_db();
  const auto nodes = V(db.query_list<GraphNode>(
      "SELECT 5 AS id, 'Ada' AS name, 'person' AS type_key, 'Person' AS type_label, 300 AS color, 'circle' AS shape, "
      "2 AS degree, NULL AS disambiguator UNION ALL SELECT 6, 'Bo', NULL, NULL, 14, 'circle', 0, 'Oslo'",
      {}, read_graph_node_row));
  ASSERT_EQ(nodes.size(), 2U);
  // The stored 300 is replaced by 14 on reading. The second node holds 14 itself and so cannot
  // show this.
  EXPECT_EQ(nodes[0].color, 14);
  EXPECT_EQ(nodes[0].type_key, "person");
  // The select has no kind column, and the reader leaves the field empty instead of failing.
  EXPECT_FALSE(nodes[0].kind);
  EXPECT_FALSE(nodes[1].type_key);
  EXPECT_EQ(nodes[1].disambiguator, "Oslo");

  const auto edges = V(db.query_list<GraphEdge>(
      "SELECT '[4,9]' AS premises, 3 AS id, 5 AS source, 6 AS target, 'knows' AS predicate, 'knows' AS label, "
      "'transitive' AS rule, NULL AS valid_from, NULL AS valid_to, 0 AS inferred, 1 AS derived, 1 AS contested, "
      "1 AS blocked, 0.0 AS confidence UNION ALL SELECT '[4,', 1, 5, 6, NULL, NULL, NULL, '2021', NULL, 1, 0, 0, 0, 1",
      {}, read_graph_edge_row));
  EXPECT_EQ(edges[0].premises, (std::vector<std::int64_t>{4, 9}));
  EXPECT_TRUE(edges[0].blocked && edges[0].derived);
  // '[4,' is cut-off JSON. The edge is kept with no premises; the 4 is not salvaged.
  EXPECT_TRUE(edges[1].premises.empty());
  EXPECT_TRUE(edges[1].inferred);
  // The select gives the integer 1, which must read as the double 1.0.
  EXPECT_DOUBLE_EQ(edges[1].confidence, 1.0);

  const auto entities = V(db.query_list<GraphEntity>(
      "SELECT 2 AS id, NULL AS type_id, 'Ada' AS canonical_name, '{\"a\":1}' AS aliases, NULL AS merged_into, "
      "'t' AS created_at, 't' AS updated_at UNION ALL SELECT 3, 1, 'Bo', '[\"Bob\",\"B.\"]', 2, 't', 't' "
      "UNION ALL SELECT 4, 1, 'Cy', '[\"x\",1]', NULL, 't', 't'",
      {}, read_graph_entity_row));
  // Valid JSON, but an object and not a list, so there are no aliases.
  EXPECT_TRUE(entities[0].aliases.empty());
  EXPECT_EQ(entities[1].aliases, (std::vector<std::string>{"Bob", "B."}));
  EXPECT_EQ(entities[1].merged_into, 2);
  // One number in the list discards the whole list, "x" included.
  EXPECT_TRUE(entities[2].aliases.empty());

  const auto chunk = V(db.query_row<GraphChunk>(
      "SELECT 1, 'note', 2, 1, 0, 'text', 'h', NULL, NULL, NULL, x'0102030405'", {}, read_graph_chunk_row));
  // The five byte blob reads as no embedding, and the rest of the row still comes through.
  EXPECT_FALSE(chunk.embedding);
  EXPECT_EQ(chunk.source_kind, SourceKind::note);
  // An unknown source kind fails the row, unlike the odd embedding above, which only empties its
  // own field.
  const auto bad = db.query_row<GraphChunk>("SELECT 1, 'email', 2, 1, 0, 'text', 'h', NULL, NULL, NULL, NULL", {},
                                            read_graph_chunk_row);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("unknown source kind"), std::string::npos);
  EXPECT_FALSE(db.query_row<GraphChunk>("SELECT 1, 'note', 2, 1, 0, NULL, 'h', NULL, NULL, NULL, NULL", {},
                                        read_graph_chunk_row));  // NULL in a plain text column

  const auto fact = V(db.query_row<EntityFactRow>(
      "SELECT 1 AS id, 'out' AS direction, NULL AS predicate_key, 'likes' AS predicate_label, 1 AS inferred, "
      "NULL AS temporal, NULL AS other_id, NULL AS other_name, '{bad' AS object_value, NULL AS valid_from, "
      "NULL AS valid_to, NULL AS valid_from_precision, NULL AS valid_to_precision, 0.5 AS confidence, "
      "2 AS evidence_count, 0 AS stale, 1 AS corrected, NULL AS last_evidence_time, "
      "'{\"kind\":\"temporal_conflict\",\"ref_id\":4}' AS contested",
      {}, read_entity_fact_row));
  // Broken JSON in object_value leaves that field empty without losing the fact, while the valid
  // JSON in contested is parsed into an object.
  EXPECT_FALSE(fact.object_value);
  ASSERT_TRUE(fact.contested);
  EXPECT_EQ((*fact.contested)["ref_id"], 4);
}

TEST(GraphRows, FactLinesShowTheArrowAndTheMonths) {
  struct Case {
    const char* direction;
    std::optional<std::string> other, from, to;
    const char* line;
  };
  // Full dates are cut to the month and a bare year stays as it is. A missing end shows as "now",
  // but with no start the whole period is left out, even when an end is known. A missing name
  // becomes "?". Only the exact text "out" gives the right arrow, so "OUT" gets the left one.
  const std::vector<Case> cases{
      {"out", "Acme", "2021-03-01", std::nullopt, "works at \u2192 Acme (2021-03 \u2192 now)"},
      {"in", std::nullopt, std::nullopt, "2020", "works at \u2190 ?"},
      {"in", "Bo", std::nullopt, std::nullopt, "works at \u2190 Bo"},
      {"out", "Acme", "2019", "2020-11-30", "works at \u2192 Acme (2019 \u2192 2020-11)"},
      {"OUT", "Acme", std::nullopt, std::nullopt, "works at \u2190 Acme"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_entity_fact_line(c.direction, "works at", c.other, c.from, c.to), c.line);
  auto db = fresh_db();
  // The columns have no names here, so their order carries the meaning: direction, predicate,
  // other name, start, end. The reader must give the same line format as the direct call.
  EXPECT_EQ(
      V(db.query_row<std::string>("SELECT 'out', 'knows', 'Bo', '2021-05-02', '2022-01-09'", {}, read_fact_line_row)),
      "knows \u2192 Bo (2021-05 \u2192 2022-01)");
}

}  // namespace
}  // namespace kivo::store::graph
