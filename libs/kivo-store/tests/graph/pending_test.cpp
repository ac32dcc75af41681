// Pending facts and the review inbox counts over a real migrated database.
#include "kivo/store/graph/pending.hpp"

#include <string>

#include <gtest/gtest.h>

#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/facts.hpp"
#include "kivo/store/graph/review_counts.hpp"

#include "../test_support.hpp"
#include "graph_support.hpp"

namespace kivo::store::graph {
namespace {

using store::testing::fresh_db;
using testing::dump_db;
using testing::kFixtureGraph;

// Entity ids start at 2 because a migrated database already holds the owner as entity 1. works_at
// is functional and temporal, so two employers for Ann compete with each other and dates decide
// between them; age takes a value in place of an object entity. The chunk text is 79 characters
// long, under the 120-character quote limit, so a quote taken from it is the whole text.
constexpr const char* kPendingFixture = R"sql(
INSERT INTO entities (id, canonical_name) VALUES (2, 'Ann'), (3, 'Acme'), (4, 'Beta');
INSERT INTO relation_types (id, key, label, functional, temporal) VALUES (1, 'works_at', 'works at', 1, 'state');
INSERT INTO relation_types (id, key, label, kind, datatype) VALUES (2, 'age', 'age', 'attribute', 'number');
INSERT INTO graph_chunks (id, source_kind, source_id, seq, text, text_hash)
  VALUES (1, 'note', 1, 0, 'Ann has worked at Acme since March 2021 and at Beta before that, says the note.', 'h');
)sql";

// The subject is Ann unless a test changes it. With a null object and no object_value set
// afterwards the candidate is incomplete, which the first test uses for the refusal. A null
// predicate stands for a statement whose relation is not in relation_types. The 0.6 confidence
// lies under the 0.75 limit that the low-confidence checks use.
NewPendingFact candidate(std::optional<std::int64_t> object, std::optional<std::int64_t> predicate = 1) {
  NewPendingFact f;
  f.subject_id = 2;
  f.predicate_id = predicate;
  f.object_id = object;
  f.confidence = 0.6F;
  f.chunk_id = 1;
  return f;
}

// The expectation only records a failure and carries on; if the outcome is another alternative,
// std::get then throws and ends the test, so no caller goes on with a made-up id.
std::int64_t added_id(const AddPendingOutcome& o) {
  EXPECT_TRUE(std::holds_alternative<PendingAdded>(o));
  return std::get<PendingAdded>(o).id;
}

// Each add below ends in one of three outcomes: added, already known (as a pending candidate or a
// stored fact), or rejected before. The order matters, because later steps rely on the rows that
// earlier ones left behind.
TEST(PendingFacts, AddingSkipsKnownAndRejectedStatements) {
  auto db = fresh_db();
  ASSERT_OK(db.execute_batch(kPendingFixture));
  // The dump is compared after the refused call, which shows that validation comes before any
  // write.
  const auto before = dump_db(db);
  const auto none = add_pending_fact(db, candidate(std::nullopt));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "pending_fact_has_no_object: A fact needs an object entity or a value");
  EXPECT_EQ(dump_db(db), before);

  // The quote is longer than the limit on purpose: 200 characters go in and 120 are stored. The
  // month precision is stored as its name, while the date itself keeps a full day.
  auto f = candidate(3);
  f.quote = std::string(200, 'q');
  f.valid_from = "2021-03-01";
  f.valid_from_precision = kivo::graph::DatePrecision::month;
  const auto id = added_id(V(add_pending_fact(db, f)));
  EXPECT_EQ(V(db.query_int("SELECT length(quote) FROM pending_facts")), 120);
  EXPECT_EQ(V(db.query_text("SELECT valid_from_precision FROM pending_facts")), "month");
  f.valid_from.reset();  // other dates are still the same statement
  EXPECT_TRUE(std::holds_alternative<PendingAlreadyKnown>(V(add_pending_fact(db, f))));

  // Both sides have a null predicate here. In SQL, NULL = NULL is not true, so the duplicate
  // lookup must compare predicates null-safely or this statement would be queued again.
  ASSERT_OK(db.execute("INSERT INTO facts (subject_id, predicate_id, object_id) VALUES (2, NULL, 4)"));
  EXPECT_TRUE(std::holds_alternative<PendingAlreadyKnown>(V(add_pending_fact(db, candidate(4, std::nullopt)))));
  // The fact stored above has the same subject and object but no predicate, so it is a different
  // statement from works_at. That leaves the rejection as the only match for this candidate.
  ASSERT_OK(db.execute("INSERT INTO rejected_facts (subject_id, predicate_id, object_id) VALUES (2, 1, 4)"));
  EXPECT_TRUE(std::holds_alternative<PendingRejectedBefore>(V(add_pending_fact(db, candidate(4)))));
  // A value is never held against a rejection; equal values are the same statement.
  auto v = candidate(std::nullopt, 2);
  // nlohmann::json keeps object keys sorted, so unit is written before value whatever order they
  // were given in. That stable text lets equal values be recognised as the same statement on the
  // second add.
  v.object_value = nlohmann::json{{"value", 41}, {"unit", "y"}};
  added_id(V(add_pending_fact(db, v)));
  EXPECT_EQ(V(db.query_text("SELECT object_value FROM pending_facts WHERE predicate_id = 2")),
            R"({"unit":"y","value":41})");
  EXPECT_TRUE(std::holds_alternative<PendingAlreadyKnown>(V(add_pending_fact(db, v))));

  // The read returns names and labels joined in from entities and relation_types, not just ids.
  const auto got = V(get_pending_fact(db, id));
  EXPECT_EQ(got.subject_name, "Ann");
  EXPECT_EQ(got.predicate_label, "works at");
  EXPECT_EQ(got.object_name, "Acme");
  // Exact comparison works because widening a float to the database's double and narrowing it
  // again gives the same float.
  EXPECT_EQ(got.confidence, 0.6F);
  EXPECT_EQ(got.proposed_by, std::nullopt);
  EXPECT_EQ(get_pending_fact(db, 999).error().message(), "not found: pending_fact");
  // With a limit of 1 the page holds one fact, yet total still counts both pending rows, so a
  // caller can page without a second query.
  const auto page = V(list_pending_facts(db, 1, 0));
  EXPECT_EQ(page.total, 2);
  ASSERT_EQ(page.facts.size(), 1U);
  EXPECT_EQ(page.facts[0].predicate_id, 2);  // newest first
  EXPECT_EQ(V(list_pending_facts_by_chunk(db, 1)).size(), 2U);
}

// Confirming moves a candidate into facts: it stores the fact, its evidence and an audit event,
// deletes the pending row, and settles or records clashes with facts already there.
TEST(PendingFacts, ConfirmStoresTheFactWithEvidenceAndChecksConflicts) {
  auto db = fresh_db();
  ASSERT_OK(db.execute_batch(kPendingFixture));
  // Fact 10 says Ann works at Beta, with no dates and no end. Since works_at is functional, it
  // clashes with the Acme candidate that follows.
  ASSERT_OK(db.execute("INSERT INTO facts (id, subject_id, predicate_id, object_id) VALUES (10, 2, 1, 4)"));
  auto f = candidate(3);
  f.valid_from = "2021-03-01";
  f.valid_from_precision = kivo::graph::DatePrecision::month;
  f.proposed_predicate = "works for";
  f.confidence = 0.8F;
  const auto id = added_id(V(add_pending_fact(db, f)));
  const auto done = V(confirm_pending_fact(db, id));
  EXPECT_TRUE(done.created);
  EXPECT_EQ(done.conflicts, 0U);  // the undated open fact was closed at the new start instead
  // The end date sits on a separate row that points back to fact 10 through supersedes. The old
  // job ends on the day the new one starts, 2021-03-01.
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM facts WHERE supersedes = 10 AND valid_to = '2021-03-01'")), 1);
  // The quote falls back to the chunk's first 120 characters.
  EXPECT_EQ(V(db.query_text("SELECT quote FROM fact_evidence WHERE fact_id = ?1", {done.fact_id})),
            "Ann has worked at Acme since March 2021 and at Beta before that, says the note.");
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM pending_facts")), 0);
  // A filter ending in a dot selects a family of actions by prefix; the rejection test below
  // passes the full action name instead.
  const auto audit = V(list_graph_audit(db, "pending.", 10, 0));
  ASSERT_EQ(audit.total, 1);
  // The comparison is on the dumped text, so key order and number format are part of what is
  // checked. 0.8F widened to double prints as 0.800000011920929. The event keeps the extraction's
  // own confidence and the proposed predicate, which would otherwise be lost with the pending row.
  EXPECT_EQ(audit.events[0].detail.dump(),
            R"({"confidence":0.800000011920929,"fact_id":)" + std::to_string(done.fact_id) +
                R"(,"object":"Acme","object_value":null,"predicate":"works at","proposed_predicate":"works for",)"
                R"("quote":"Ann has worked at Acme since March 2021 and at Beta before that, says the note.",)"
                R"("subject":"Ann","valid_from":"2021-03-01","valid_to":null})");
  // The pending row went with the first confirmation, so a repeated one finds nothing and cannot
  // store the fact twice.
  EXPECT_EQ(confirm_pending_fact(db, id).error().message(), "not found: pending_fact");

  // An undated candidate against the open fact: a conflict is recorded and counted.
  auto g = candidate(4);
  // The Beta facts have to be invalidated before the add. While one is live, the same statement
  // would come back as already known and there would be no candidate to confirm.
  ASSERT_OK(db.execute("UPDATE facts SET invalidated_at = datetime('now') WHERE object_id = 4"));
  const auto gid = added_id(V(add_pending_fact(db, g)));
  const auto second = V(confirm_pending_fact(db, gid));
  EXPECT_TRUE(second.created);
  // The live Acme fact is open and the candidate brings no start date, so there is no day on which
  // to close it. Both facts stay and the clash is recorded with the reason no_time.
  EXPECT_EQ(second.conflicts, 1U);
  EXPECT_EQ(V(db.query_text("SELECT reason FROM fact_conflicts")), "no_time");
}

// A statement the user confirmed does not come back in the low-confidence queue: the new fact, or the
// live fact it joins, is a confirmed one whatever the extraction's doubt was.
TEST(PendingFacts, AConfirmedStatementIsNotLowConfidence) {
  auto db = fresh_db();
  ASSERT_OK(db.execute_batch(kPendingFixture));
  // Fact 10 has a null predicate and a confidence of 0.4, so it begins in the low-confidence
  // queue.
  ASSERT_OK(
      db.execute("INSERT INTO facts (id, subject_id, predicate_id, object_id, confidence) VALUES (10, 2, NULL, "
                 "4, 0.4)"));
  // The lambda queries again on each call, so the same expression shows the queue before and after
  // the confirmations. Its limit of 50 is far above the number of facts here.
  const auto low = [&] {
    std::vector<std::int64_t> ids;
    const auto rows = list_low_confidence_facts(db, 0.75F, 50, 0);
    for (const auto& r : rows.value()) ids.push_back(r.id);
    return ids;
  };
  EXPECT_EQ(low(), (std::vector<std::int64_t>{10}));
  // A new statement, and one the ledger holds already (a candidate queued before the fact was stored).
  const auto created = V(confirm_pending_fact(db, added_id(V(add_pending_fact(db, candidate(3))))));
  // The candidate carried 0.6. Had that been copied to the new fact, it would have landed in the
  // queue, since 0.6 is below 0.75.
  EXPECT_TRUE(created.created);
  // The row is inserted directly because add_pending_fact would answer already known for a
  // statement that fact 10 holds. Its predicate_id is left null to match fact 10; the proposed
  // predicate text does not make it a different statement.
  ASSERT_OK(
      db.execute("INSERT INTO pending_facts (subject_id, object_id, proposed_predicate, chunk_id, confidence) "
                 "VALUES (2, 4, 'knows', 1, 0.5)"));
  // last_insert_rowid must be read straight after the insert, because a later insert on this
  // connection would replace it.
  const auto joined = V(confirm_pending_fact(db, db.last_insert_rowid()));
  EXPECT_FALSE(joined.created);
  EXPECT_EQ(joined.fact_id, 10);
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM facts WHERE id IN (?1, ?2) AND confidence = 1.0",
                           {created.fact_id, joined.fact_id})),
            2);
  EXPECT_EQ(low(), std::vector<std::int64_t>{});
}

// The audit insert is made to fail so that any write done in the same decision has to be rolled
// back with it.
TEST(PendingFacts, DecisionsAreAllOrNothing) {
  auto db = fresh_db();
  ASSERT_OK(db.execute_batch(kPendingFixture));
  const auto id = added_id(V(add_pending_fact(db, candidate(3))));
  ASSERT_OK(
      db.execute_batch("CREATE TEMP TRIGGER no_audit BEFORE INSERT ON graph_audit_events BEGIN SELECT RAISE(ABORT, "
                       "'audit down'); END;"));
  // The dump is taken once the trigger is in place, so only the two failing decisions could cause
  // a difference.
  const auto before = dump_db(db);
  EXPECT_EQ(confirm_pending_fact(db, id).error().message(), "database: audit down");
  EXPECT_EQ(reject_pending_fact(db, id).error().message(), "database: audit down");
  EXPECT_EQ(dump_db(db), before);  // no fact, evidence, rejection or deletion
  // The trigger has to go before the next step, since a rejection writes an audit event too.
  ASSERT_OK(db.execute_batch("DROP TRIGGER no_audit"));

  ASSERT_OK(reject_pending_fact(db, id));
  // A rejection leaves the subject, predicate and object behind as a triple. The pending row is
  // gone, but this one makes the next add of the same statement answer PendingRejectedBefore.
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM rejected_facts WHERE subject_id = 2 AND predicate_id = 1 AND "
                           "object_id = 3")),
            1);
  EXPECT_TRUE(std::holds_alternative<PendingRejectedBefore>(V(add_pending_fact(db, candidate(3)))));
  EXPECT_EQ(V(list_graph_audit(db, "pending.reject", 10, 0)).total, 1);
  EXPECT_EQ(reject_pending_fact(db, id).error().message(), "not found: pending_fact");
}

// The inbox counts are checked on an empty database, on a filled one, and after a fact in an open
// conflict is invalidated.
TEST(ReviewCounts, EveryQueueAndTheStaleSweep) {
  auto db = fresh_db();
  EXPECT_EQ(V(count_review_inbox(db)), ReviewCounts{});
  ASSERT_OK(db.execute_batch(kFixtureGraph));
  // The changes leave reviews in both the human and the adjudicating stage, add a defect that is
  // already resolved, and lower fact 4 to 0.5, under the 0.75 limit.
  ASSERT_OK(db.execute_batch(R"sql(
    UPDATE resolution_reviews SET stage = 'human';
    INSERT INTO resolution_reviews (left_id, right_id, stage) VALUES (2, 3, 'adjudicating');
    INSERT INTO ontology_defects (kind, subject, status) VALUES ('subclass_cycle', 2, 'resolved');
    UPDATE facts SET confidence = 0.5 WHERE id = 4;
  )sql"));
  // Fixture: fact 1 has live evidence; 3 and 4 have none; 2 is invalidated, so its conflict would be stale
  // only if it named 2 (it names 1 and 3, both live).
  const auto counts = V(count_review_inbox(db));
  // The expected values are positional and follow the field order of ReviewCounts, so reordering
  // its fields changes what this line checks.
  EXPECT_EQ(counts, (ReviewCounts{1, 1, 1, 2, 1, 1, 1, 1}));
  // A count and its list must agree, or the inbox would show a number that its page does not
  // match. The limit of 100 exceeds the fixture's rows, so each list's size is its full total.
  EXPECT_EQ(static_cast<std::size_t>(counts.unconfirmed), V(list_stale_facts(db, 100, 0)).size());
  EXPECT_EQ(static_cast<std::size_t>(counts.lowconf), V(list_low_confidence_facts(db, 0.75F, 100, 0)).size());
  // Fact 3 is one side of the open conflict, so invalidating it leaves nothing to decide. The next
  // count both drops the conflict and marks it stale, which means that counting the inbox can
  // write to the database.
  ASSERT_OK(db.execute("UPDATE facts SET invalidated_at = datetime('now') WHERE id = 3"));
  EXPECT_EQ(V(count_review_inbox(db)).conflicts, 0);
  EXPECT_EQ(V(db.query_text("SELECT resolution FROM fact_conflicts")), "stale");
}

}  // namespace
}  // namespace kivo::store::graph
