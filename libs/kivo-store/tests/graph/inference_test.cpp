// The inference run over a real database: rules from the relation flags, derived facts kept in line
// with what the rules derive, held-back contradictions, and an all-or-nothing diff.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "kivo/store/graph/facts.hpp"
#include "kivo/store/graph/reasoning.hpp"
#include "kivo/store/graph/violations.hpp"

#include "../test_support.hpp"
#include "graph_support.hpp"

namespace kivo::store::graph {
namespace {

using store::testing::fresh_db;
using testing::dump_db;

// part_of (1) is transitive: 2 -> 3 -> 4 gives 2 -> 4 over the common validity.
constexpr const char* kChain = R"sql(
INSERT INTO relation_types (id, key, label, is_transitive, is_asymmetric) VALUES (1, 'part_of', 'part of', 1, 1);
INSERT INTO relation_types (id, key, label) VALUES (2, 'knows', 'knows');
INSERT INTO entities (id, canonical_name) VALUES (2, 'a'), (3, 'b'), (4, 'c');
INSERT INTO facts (id, subject_id, predicate_id, object_id, valid_from, valid_from_precision, valid_to,
  valid_to_precision, confidence) VALUES
  (10, 2, 1, 3, '2024-01-01', 'month', '2024-06-01', 'day', 0.9),
  (11, 3, 1, 4, '2024-03-01', 'day', NULL, NULL, 1.0);
)sql";

std::string derived_rows(const Connection& db) {
  auto r = db.query_text(
      "SELECT coalesce(group_concat(row, ' '), '') FROM (SELECT d.subject_id || '>' || d.object_id || ',' || "
      "coalesce(d.valid_from, '-') || '/' || coalesce(d.valid_from_precision, '-') || ',' || coalesce(d.valid_to, "
      "'-') || '/' || coalesce(d.valid_to_precision, '-') || ',' || d.confidence || ',' || (SELECT "
      "group_concat(premise_fact_id, '+') FROM (SELECT premise_fact_id FROM fact_derivations WHERE derived_fact_id = "
      "d.id ORDER BY seq)) || ',' || (d.invalidated_at IS NULL) AS row FROM derived_facts d ORDER BY d.id)");
  return r ? *r : "error: " + r.error().message();
}

TEST(InferenceRun, DerivesOverTheCommonValidityAndASecondRunWritesNothing) {
  auto db = fresh_db("inference");
  ASSERT_TRUE(db.execute_batch(kChain));
  const auto first = V(run_inference(db));
  EXPECT_EQ(first.rules, 1);
  EXPECT_EQ(first.edges, 2);
  EXPECT_EQ(first.inserted, 1);
  EXPECT_EQ(first.invalidated, 0);
  EXPECT_EQ(derived_rows(db), "2>4,2024-03-01/month,2024-06-01/day,0.899999976158142,10+11,1");
  const auto before = dump_db(db);
  const auto second = V(run_inference(db));
  EXPECT_EQ(second.inserted, 0);
  EXPECT_EQ(second.invalidated, 0);
  EXPECT_EQ(dump_db(db), before);

  // Premises that only touch (one ends as the other starts) derive nothing; the stale row goes.
  ASSERT_TRUE(db.execute("UPDATE facts SET valid_to = '2024-03-01' WHERE id = 10"));
  const auto third = V(run_inference(db));
  EXPECT_EQ(third.inserted, 0);
  EXPECT_EQ(third.invalidated, 1);
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM derived_facts WHERE invalidated_at IS NULL")), 0);

  // Without any axiom every live derived row is invalidated and no rule is compiled.
  ASSERT_TRUE(db.execute("UPDATE facts SET valid_to = '2024-06-01' WHERE id = 10"));
  ASSERT_EQ(V(run_inference(db)).inserted, 1);
  ASSERT_TRUE(db.execute("UPDATE relation_types SET is_transitive = 0, is_asymmetric = 0"));
  const auto none = V(run_inference(db));
  EXPECT_EQ(none.rules, 0);
  EXPECT_EQ(none.invalidated, 1);
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM rules")), 1);  // rule rows stay
}

TEST(InferenceRun, AContradictedDerivationWaitsForTheUsersAcceptance) {
  auto db = fresh_db("inference");
  ASSERT_TRUE(db.execute_batch(kChain));
  // 4 part_of 2 asserted: the derived 2 part_of 4 breaks asymmetry and is held back.
  ASSERT_TRUE(db.execute("INSERT INTO facts (id, subject_id, predicate_id, object_id) VALUES (12, 4, 1, 2)"));
  auto r = V(run_inference(db));
  EXPECT_GE(r.blocked, 1);
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM derived_facts WHERE subject_id = 2 AND object_id = 4")), 0);

  // An acceptance whose detail is unusable does not count; a proper one lets the derivation in.
  ASSERT_TRUE(db.execute_batch(
      "INSERT INTO axiom_violations (kind, left_fact, right_fact, detail, status, resolution) VALUES "
      "('derived_contradiction', 12, 10, '{\"subject_id\":2,\"predicate_id\":1,\"object_id\":\"4\"}', 'resolved', "
      "'accepted'), ('derived_contradiction', 12, 11, '{\"subject_id\":2,\"predicate_id\":1,\"object_id\":-4}', "
      "'resolved', 'accepted');"));
  EXPECT_TRUE(V(load_accepted_contradictions(db)).empty());
  r = V(run_inference(db));
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM derived_facts WHERE subject_id = 2 AND object_id = 4")), 0);
  ASSERT_TRUE(db.execute(
      "INSERT INTO axiom_violations (kind, left_fact, right_fact, detail, status, resolution) VALUES "
      "('derived_contradiction', 12, 12, '{\"object_id\":4,\"predicate_id\":1,\"subject_id\":2}', 'resolved', "
      "'accepted')"));
  EXPECT_EQ(V(load_accepted_contradictions(db)).size(), 1U);
  r = V(run_inference(db));
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM derived_facts WHERE subject_id = 2 AND object_id = 4 AND "
                           "invalidated_at IS NULL")),
            1);
}

TEST(InferenceRun, AFailureInTheDiffLeavesDerivedFactsAsTheyWere) {
  auto db = fresh_db("inference");
  ASSERT_TRUE(db.execute_batch(kChain));
  ASSERT_TRUE(run_inference(db));
  // A new chain end makes a second derivation; its premise insert fails after the first stale row
  // was invalidated and the new row inserted.
  ASSERT_TRUE(db.execute_batch(
      "INSERT INTO entities (id, canonical_name) VALUES (5, 'd');"
      "INSERT INTO facts (id, subject_id, predicate_id, object_id) VALUES (13, 4, 1, 5);"
      "UPDATE facts SET valid_to = '2024-02-01' WHERE id = 10;"
      "CREATE TRIGGER boom BEFORE INSERT ON fact_derivations WHEN NEW.seq = 1 BEGIN SELECT RAISE(ABORT, 'full'); "
      "END;"));
  const auto before = dump_db(db);
  const auto r = run_inference(db);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "database: full");
  EXPECT_EQ(dump_db(db), before);
}

// Every decision that takes a premise out of the ledger takes the derivation resting on it along, in
// its own transaction: the graph never shows a derived fact whose premise the user has just refused.
TEST(InferenceRun, ADerivationGoesWithAPremiseTheUserTakesOut) {
  struct Case {
    const char* decision;
    std::function<bool(const Connection&)> take_out;
  };
  const Case cases[] = {
      {"reject", [](const Connection& db) { return reject_fact(db, 10).has_value(); }},
      {"close", [](const Connection& db) { return close_fact(db, 11, "2024-05-01", DatePrecision::day).has_value(); }},
      {"reject the newer of a conflict",
       [](const Connection& db) {
         return db.execute(
                    "INSERT INTO fact_conflicts (id, old_fact_id, new_fact_id, reason) VALUES (1, 11, 10, "
                    "'no_time')") &&
                resolve_fact_conflict(db, 1, "reject_new", std::nullopt).has_value();
       }},
      {"retract through a violation",
       [](const Connection& db) {
         return db.execute(
                    "INSERT INTO axiom_violations (id, kind, left_fact, right_fact) VALUES (1, 'asymmetry', 10, "
                    "11)") &&
                retract_violating_fact(db, 1, 11, "you").has_value();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decision);
    auto db = fresh_db("inference");
    ASSERT_TRUE(db.execute_batch(kChain));
    ASSERT_EQ(V(run_inference(db)).inserted, 1);
    ASSERT_TRUE(c.take_out(db));
    EXPECT_EQ(V(db.query_int("SELECT count(*) FROM derived_facts WHERE invalidated_at IS NULL")), 0);
    // The proof of the retired derivation stays readable, and the next run has nothing left to retire.
    EXPECT_EQ(V(db.query_int("SELECT count(*) FROM fact_derivations")), 2);
    EXPECT_EQ(V(run_inference(db)).invalidated, 0);
  }
  // A decision about a fact nothing rests on leaves the derivation live.
  auto db = fresh_db("inference");
  ASSERT_TRUE(db.execute_batch(kChain));
  ASSERT_TRUE(db.execute("INSERT INTO facts (id, subject_id, predicate_id, object_id) VALUES (12, 2, 2, 4)"));
  ASSERT_EQ(V(run_inference(db)).inserted, 1);
  ASSERT_TRUE(reject_fact(db, 12));
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM derived_facts WHERE invalidated_at IS NULL")), 1);
}

// Each derived row names the rule of the axiom that fired (its relation and kind), with one relation
// carrying several axioms and the rules compiled in another order than the relations'.
TEST(InferenceRun, EachDerivedFactNamesTheRuleThatDerivedIt) {
  auto db = fresh_db("inference");
  ASSERT_TRUE(db.execute_batch(R"sql(
INSERT INTO relation_types (id, key, label, is_transitive, is_symmetric) VALUES (5, 'near', 'near', 1, 1);
INSERT INTO relation_types (id, key, label) VALUES (3, 'contains', 'contains');
INSERT INTO relation_types (id, key, label, is_transitive, inverse_of) VALUES (2, 'inside', 'inside', 1, 3);
INSERT INTO relation_types (id, key, label, sub_property_of) VALUES (4, 'in_city', 'in city', 2);
INSERT INTO entities (id, canonical_name) VALUES (10, 'a'), (11, 'b'), (12, 'c'), (13, 'd');
INSERT INTO facts (id, subject_id, predicate_id, object_id) VALUES
  (1, 10, 5, 11), (2, 11, 5, 12), (3, 10, 4, 11), (4, 11, 2, 13);
)sql"));
  // The rules' ids in a fixed order of their own, unlike the order they are compiled in.
  ASSERT_TRUE(db.execute_batch(
      "INSERT INTO rules (id, predicate_id, kind) VALUES (7, 4, 'sub_property'), (8, 2, 'inverse'), (9, 5, "
      "'symmetric'), (10, 2, 'transitive'), (11, 5, 'transitive')"));
  const auto report = V(run_inference(db));
  EXPECT_EQ(report.rules, 5);
  EXPECT_EQ(V(db.query_text(
                "SELECT group_concat(row, ' ') FROM (SELECT d.subject_id || '-' || d.predicate_id || '-' || "
                "d.object_id || ':' || r.predicate_id || '/' || r.kind AS row FROM derived_facts d JOIN rules r ON "
                "r.id = d.rule_id ORDER BY d.subject_id, d.predicate_id, d.object_id)")),
            "10-2-11:4/sub_property 10-2-13:2/transitive 10-5-12:5/transitive 11-3-10:2/inverse 11-5-10:5/symmetric "
            "12-5-10:5/symmetric 12-5-11:5/symmetric 13-3-10:2/inverse 13-3-11:2/inverse");
}

TEST(PremiseSummary, CoarsestPrecisionAndLowestConfidence) {
  const std::unordered_map<std::int64_t, PremiseInfo> info = {{1, {0.9F, DatePrecision::day, DatePrecision::unknown}},
                                                              {2, {0.7F, DatePrecision::month, DatePrecision::year}},
                                                              {3, {0.8F, DatePrecision::unknown, DatePrecision::day}}};
  const std::int64_t all[] = {1, 2, 3, 99};
  EXPECT_EQ(premise_summary(all, info), (PremiseSummary{DatePrecision::month, DatePrecision::year, 0.7F}));
  const std::int64_t missing[] = {99};
  EXPECT_EQ(premise_precision_confidence(missing, info), PremiseSummary{});
  EXPECT_EQ(premise_precision_confidence({}, info), PremiseSummary{});
}

}  // namespace
}  // namespace kivo::store::graph
