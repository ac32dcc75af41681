// The consistency check over a real database: each violation stored once, the user's decisions kept
// across runs, derived contradictions with their detail and cap, rule disagreements as defects, and a
// reconciliation that is all-or-nothing.
#include "kivo/store/graph/consistency.hpp"

#include <gtest/gtest.h>

#include "kivo/store/graph/defects.hpp"
#include "kivo/store/graph/violations.hpp"

#include "../test_support.hpp"
#include "graph_support.hpp"

namespace kivo::store::graph {
namespace {

using kivo::graph::ClosureFact;
using kivo::graph::RuleKind;
using kivo::graph::ViolationKind;
using store::testing::fresh_db;
using testing::dump_db;

std::string violations(const Connection& db) {
  auto r = db.query_text(
      "SELECT coalesce(group_concat(kind || ':' || left_fact || '-' || right_fact || ':' || status || ':' || "
      "coalesce(resolution, '-'), ' '), '') FROM (SELECT * FROM axiom_violations ORDER BY kind, left_fact)");
  return r ? *r : "error: " + r.error().message();
}

constexpr const char* kGraph = R"sql(
INSERT INTO entity_types (id, key, label) VALUES (1, 'person', 'Person'), (2, 'city', 'City');
INSERT INTO relation_types (id, key, label, is_asymmetric) VALUES (1, 'rivals', 'rivals', 1);
INSERT INTO relation_types (id, key, label, functional) VALUES (2, 'born_in', 'born in', 1);
INSERT INTO relation_types (id, key, label, is_irreflexive) VALUES (3, 'mentors', 'mentors', 1);
INSERT INTO relation_types (id, key, label) VALUES (4, 'lives_in', 'lives in');
INSERT INTO relation_type_domains VALUES (4, 1);
INSERT INTO entities (id, canonical_name, type_id) VALUES (10, 'Ann', 1), (11, 'Bob', 1), (12, 'Oslo', 2),
  (13, 'Rome', 2);
INSERT INTO facts (id, subject_id, predicate_id, object_id) VALUES (100, 10, 1, 11), (101, 11, 1, 10),
  (102, 10, 2, 12), (103, 10, 2, 13), (104, 11, 3, 11), (105, 12, 4, 13), (106, 10, 4, 12);
)sql";

TEST(ConsistencyCheck, StoresEachViolationOnceAndKeepsTheUsersDecisions) {
  auto db = fresh_db("consistency");
  ASSERT_OK(db.execute_batch(kGraph));
  const auto first = V(run_consistency_check(db));
  EXPECT_EQ(first, (ConsistencyReport{7, 3, 4, 4, 0, 2, 0, 0}));
  EXPECT_EQ(violations(db),
            "asymmetry:100-101:open:- functional:102-103:open:- self_loop:104-104:open:- signature:105-105:open:-");
  EXPECT_EQ(V(db.query_text("SELECT path || detail FROM axiom_violations WHERE kind = 'signature'")), "[]{}");
  JsonWriter w;
  write_fields(w, first);
  EXPECT_EQ(std::move(w).finish().value(),
            "{\"edges\":7,\"predicates_with_axioms\":3,\"found\":4,\"inserted\":4,\"cleared\":0,\"classes\":2,"
            "\"defects_found\":0,\"defects_new\":0}");
  const auto before = dump_db(db);
  EXPECT_EQ(V(run_consistency_check(db)).inserted, 0U);
  EXPECT_EQ(dump_db(db), before);

  // Accepted stays resolved; relaxed is reopened when found again; a retraction clears its finding.
  const auto id_of = [&](std::string_view kind) {
    return db.query_int("SELECT id FROM axiom_violations WHERE kind = ?1", {kind}).value_or(-1);
  };
  ASSERT_OK(resolve_axiom_violation(db, id_of("asymmetry"), "accepted", std::nullopt, "you"));
  ASSERT_OK(resolve_axiom_violation(db, id_of("functional"), "axiom_relaxed", std::nullopt, "you"));
  ASSERT_OK(retract_violating_fact(db, id_of("self_loop"), std::nullopt, "you"));
  ASSERT_OK(db.execute("UPDATE axiom_violations SET detected_at = '2000-01-01 00:00:00'"));
  const auto third = V(run_consistency_check(db));
  EXPECT_EQ(third.found, 3U);
  EXPECT_EQ(third.inserted, 0U);
  EXPECT_EQ(third.cleared, 0U);
  EXPECT_EQ(violations(db),
            "asymmetry:100-101:resolved:accepted functional:102-103:open:- "
            "self_loop:104-104:resolved:fact_retracted signature:105-105:open:-");
  EXPECT_EQ(V(db.query_text("SELECT coalesce(decided_by, '-') || (detected_at > '2000-01-01 00:00:00') FROM "
                            "axiom_violations WHERE kind = 'functional'")),
            "-1");
  EXPECT_EQ(V(db.query_text("SELECT detected_at FROM axiom_violations WHERE kind = 'asymmetry'")),
            "2000-01-01 00:00:00");

  // An open violation no longer found is deleted; resolved ones stay.
  ASSERT_OK(db.execute("DELETE FROM relation_type_domains"));
  ASSERT_OK(db.execute("UPDATE relation_types SET is_asymmetric = 0"));
  const auto fourth = V(run_consistency_check(db));
  EXPECT_EQ(fourth.cleared, 1U);
  EXPECT_EQ(violations(db),
            "asymmetry:100-101:resolved:accepted functional:102-103:open:- "
            "self_loop:104-104:resolved:fact_retracted");
}

TEST(ConsistencyCheck, DerivedContradictionsAndRuleDisagreements) {
  auto db = fresh_db("consistency");
  // ranks_above (1) is transitive and asymmetric: a 4-cycle makes derivations that asserted facts block,
  // and pairs of derivations that break asymmetry together.
  ASSERT_OK(db.execute_batch(R"sql(
INSERT INTO relation_types (id, key, label, is_transitive, is_asymmetric) VALUES (1, 'ranks_above', 'ranks above', 1, 1);
INSERT INTO entities (id, canonical_name) VALUES (10, 'A'), (11, 'B'), (12, 'C'), (13, 'D');
INSERT INTO facts (id, subject_id, predicate_id, object_id, valid_from, valid_from_precision) VALUES
  (100, 10, 1, 11, '2024-01-01', 'day'), (101, 11, 1, 12, NULL, NULL), (102, 12, 1, 13, NULL, NULL),
  (103, 13, 1, 10, NULL, NULL);
)sql"));
  // Without rules no derivation is looked at.
  EXPECT_EQ(V(run_consistency_check(db)).found, 1U);  // the cycle
  ASSERT_OK(db.execute("INSERT INTO rules (predicate_id, kind) VALUES (1, 'transitive')"));
  const auto r = V(run_consistency_check(db));
  EXPECT_GT(r.found, 1U);
  // B ranks above A, derived over C and D, meets the asserted A ranks above B.
  const auto detail = V(
      db.query_text("SELECT detail FROM axiom_violations WHERE kind = 'derived_contradiction' AND json_extract(detail, "
                    "'$.subject_id') = 11 AND json_extract(detail, '$.object_id') = 10"));
  EXPECT_EQ(detail,
            "{\"axiom\":\"asymmetry\",\"object\":\"A\",\"object_id\":10,\"predicate\":\"ranks above\","
            "\"predicate_id\":1,\"premises\":[101,102,103],\"rule\":\"transitive\",\"subject\":\"B\",\"subject_id\":"
            "11,\"valid_from\":null,\"valid_to\":null,\"via\":1,\"via_label\":\"ranks above\"}");
  const auto defect = V(
      db.query_text("SELECT subject || ':' || other || ':' || json_extract(detail, '$.rules[0].axiom') || ':' || "
                    "json_array_length(json_extract(detail, '$.rules[0].examples')) FROM ontology_defects WHERE kind = "
                    "'rules_disagree'"));
  EXPECT_EQ(defect, "1:1:asymmetry:2");  // A/C and B/D

  // A resolved disagreement gets the new detail and stays resolved; without rules the open ones go.
  const auto id = V(db.query_int("SELECT id FROM ontology_defects WHERE kind = 'rules_disagree'"));
  ASSERT_OK(resolve_ontology_defect(db, id, "accepted", "you"));
  ASSERT_OK(db.execute("UPDATE ontology_defects SET detail = '{}'"));
  ASSERT_OK(run_consistency_check(db));
  EXPECT_EQ(V(db.query_text("SELECT status || (detail <> '{}') FROM ontology_defects")), "resolved1");
  ASSERT_OK(db.execute("UPDATE ontology_defects SET status = 'open', resolution = NULL, decided_by = NULL"));
  ASSERT_OK(db.execute("DELETE FROM rules"));
  ASSERT_OK(run_consistency_check(db));
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM ontology_defects")), 0);
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM axiom_violations WHERE kind = 'derived_contradiction'")), 0);
}

TEST(ConsistencyCheck, DerivedContradictionRowsAreCappedAndDistinct) {
  auto db = fresh_db("consistency");
  ASSERT_OK(
      db.execute_batch("INSERT INTO relation_types (id, key, label) VALUES (1, 'r', 'R');"
                       "INSERT INTO entities (id, canonical_name) VALUES (10, 'A');"));
  ReasoningFacts facts;
  facts.validity[1] = {0, 86400 * 10};
  facts.validity[2] = {86400 * 5, std::nullopt};
  facts.validity[3] = {86400 * 20, std::nullopt};
  std::vector<kivo::graph::Derivation> derived;
  std::vector<kivo::graph::BlockedDerivation> blocked;
  for (std::int64_t i = 0; i < 60; ++i) {
    derived.push_back({1, 10, 100 + i, 1, RuleKind::symmetric, {1, 1000 + i}});
    blocked.push_back({static_cast<std::size_t>(i), 7, ViolationKind::asymmetry});
  }
  derived.push_back({2, 10, 10, 1, RuleKind::inverse, {1, 2}});  // another relation; overlapping dates
  blocked.push_back({60, 7, ViolationKind::functional});
  blocked.push_back({60, 7, ViolationKind::asymmetry});      // same pair: once
  derived.push_back({2, 10, 10, 1, RuleKind::inverse, {}});  // no premises: skipped
  blocked.push_back({61, 8, ViolationKind::functional});
  derived.push_back({2, 10, 11, 1, RuleKind::inverse, {1, 3}});  // never together: no dates
  blocked.push_back({62, 9, ViolationKind::functional});
  NameMaps names;
  names.entities[10] = "A";
  names.relations[1] = "R";
  std::vector<kivo::graph::FoundViolation> out;
  const auto details = V(build_derived_contradictions(db, facts, derived, blocked, names, out));
  ASSERT_EQ(out.size(), 52U);
  EXPECT_EQ(out[0].left, 7);
  EXPECT_EQ(out[0].right, 1000);
  EXPECT_EQ(out[0].path, (std::vector<std::int64_t>{1, 1000}));
  EXPECT_EQ(out[50].right, 2);
  const auto& d = details.at({7, 2});
  EXPECT_EQ(d["axiom"], "functional");
  EXPECT_EQ(d["valid_from"], "1970-01-06");
  EXPECT_EQ(d["valid_to"], "1970-01-11");
  EXPECT_EQ(d["predicate"], "?");
  EXPECT_EQ(details.at({9, 3})["valid_from"], nullptr);
  EXPECT_EQ(details.at({7, 1000})["object"], "?");
}

TEST(ConsistencyCheck, RuleDisagreementSummary) {
  NameMaps names;
  names.entities = {{1, "A"}, {2, "B"}};
  names.relations = {{5, "P"}};
  std::vector<ClosureFact> closure = {{5, 1, 2, 5, RuleKind::transitive, {}},
                                      {5, 2, 1, 6, RuleKind::symmetric, {}},
                                      {5, 2, 9, 5, RuleKind::transitive, {}}};
  kivo::graph::RuleDisagreement five{5,
                                     RuleKind::transitive,
                                     6,
                                     RuleKind::symmetric,
                                     ViolationKind::asymmetry,
                                     {{0, 1}, {0, 1}, {2, 1}, {0, 1}, {0, 1}}};
  kivo::graph::RuleDisagreement again{5,       RuleKind::transitive, 6, RuleKind::symmetric, ViolationKind::functional,
                                      {{0, 1}}};
  const std::vector<kivo::graph::RuleDisagreement> list = {five, again};
  const auto out = summarise_rule_disagreements(closure, list, names);
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].subject, 5);
  EXPECT_EQ(out[0].other, 6);
  EXPECT_EQ(out[0].detail.dump(),
            "{\"count\":6,\"rules\":[{\"axiom\":\"asymmetry\",\"count\":5,\"examples\":[[\"A · P · B\",\"B · P · "
            "A\"],[\"A · P · B\",\"B · P · A\"],[\"B · P · ?\",\"B · P · A\"]],\"rule_a\":\"transitive\",\"rule_b\":"
            "\"symmetric\",\"via_a\":\"P\",\"via_b\":\"?\"},{\"axiom\":\"functional\",\"count\":1,\"examples\":[[\"A "
            "· P · B\",\"B · P · A\"]],\"rule_a\":\"transitive\",\"rule_b\":\"symmetric\",\"via_a\":\"P\",\"via_b\":"
            "\"?\"}]}");
  EXPECT_TRUE(summarise_rule_disagreements(closure, {}, names).empty());
}

TEST(ConsistencyCheck, AFailedReconciliationWritesNothing) {
  auto db = fresh_db("consistency");
  ASSERT_OK(db.execute_batch(kGraph));
  ASSERT_OK(run_consistency_check(db));
  ASSERT_OK(
      db.execute_batch("DELETE FROM axiom_violations WHERE kind <> 'asymmetry';"
                       "CREATE TRIGGER boom BEFORE INSERT ON axiom_violations WHEN NEW.kind = 'signature' BEGIN "
                       "SELECT RAISE(ABORT, 'full'); END;"));
  const auto before = dump_db(db);
  const auto r = run_consistency_check(db);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "database: full");
  EXPECT_EQ(dump_db(db), before);

  // A failing defect check comes after the violations were committed; they stay.
  ASSERT_OK(
      db.execute_batch("DROP TRIGGER boom; UPDATE relation_types SET is_symmetric = 1 WHERE id = 1;"
                       "CREATE TRIGGER boom BEFORE INSERT ON ontology_defects BEGIN SELECT RAISE(ABORT, 'x'); "
                       "END;"));
  EXPECT_FALSE(run_consistency_check(db));
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM axiom_violations")), 4);
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM ontology_defects")), 0);
}

}  // namespace
}  // namespace kivo::store::graph
