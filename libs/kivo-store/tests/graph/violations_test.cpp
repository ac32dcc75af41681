// Stored axiom violations over a real database: the review listing with hints, the proof of a blocked
// derivation, and the user's decisions, each all-or-nothing.
#include "kivo/store/graph/violations.hpp"

#include <gtest/gtest.h>

#include "../test_support.hpp"
#include "graph_support.hpp"

namespace kivo::store::graph {
namespace {

using store::testing::fresh_db;
using testing::dump_db;

// Each row sets up one outcome. Fact 10 has confidence 0.5, fact 11 has neither start nor end, and
// fact 12's subject Ann shares her name, apart from case, with entity 5. Fact 13 relates Bob to
// himself, so violation 5 names one fact on both sides. Violation 2's path holds id 99, which no
// fact has, and violation 3's path is a JSON object instead of an array. Violations 3 and 4 share
// a detection time to exercise the tie-break. The tests below rely on these ids.
constexpr const char* kGraph = R"sql(
INSERT INTO relation_types (id, key, label, is_asymmetric) VALUES (1, 'rivals', 'rivals', 1);
INSERT INTO entities (id, canonical_name) VALUES (2, 'Ann'), (3, 'Bob'), (4, 'Cy'), (5, 'ann');
INSERT INTO facts (id, subject_id, predicate_id, object_id, valid_from, valid_from_precision, confidence) VALUES
  (10, 3, 1, 4, '2024-01-01', 'day', 0.5), (11, 4, 1, 3, NULL, NULL, 1.0), (12, 2, 1, 3, NULL, NULL, 0.75),
  (13, 3, 1, 3, NULL, NULL, 0.9);
INSERT INTO axiom_violations (id, kind, left_fact, right_fact, path, detail, detected_at) VALUES
  (1, 'asymmetry', 10, 11, '[]', '{}', '2024-01-01 00:00:00'),
  (2, 'derived_contradiction', 10, 11, '[11,99,12]', '{"valid_from":null}', '2024-01-02 00:00:00'),
  (3, 'derived_contradiction', 11, 12, '{"a":1}', '{"valid_from":"2024-01-01"}', '2024-01-03 00:00:00'),
  (4, 'derived_contradiction', 12, 10, '[10]', '{}', '2024-01-03 00:00:00'),
  (5, 'self_loop', 13, 13, '[]', '{}', '2024-01-04 00:00:00'),
  (6, 'cycle', 10, 12, '[10,11,12]', '{}', '2024-01-05 00:00:00');
)sql";

TEST(AxiomViolations, ListingWithTextsAndHints) {
  auto db = fresh_db("violations");
  ASSERT_OK(db.execute_batch(kGraph));
  const auto page = V(list_axiom_violations(db, 50, 0));
  EXPECT_EQ(page.total, 6);
  struct Expect {
    std::int64_t id;
    std::optional<std::string> hint;
    // The number of path entries, not ids. Violation 3 gives 0 because its stored path is not an
    // array, and the listing still succeeds.
    std::size_t path;
  };
  // Newest first, the higher id first among equal times.
  const std::vector<Expect> want = {{6, std::nullopt, 3}, {5, std::nullopt, 0}, {4, "duplicate", 1},
                                    {3, "stale", 0},      {2, "unsure", 3},     {1, std::nullopt, 0}};
  // Must stop the test on a mismatch, since the loop and the fixed index below read rows by
  // position.
  ASSERT_EQ(page.rows.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(page.rows[i].id, want[i].id);
    EXPECT_EQ(page.rows[i].hint, want[i].hint) << want[i].id;
    EXPECT_EQ(page.rows[i].path.size(), want[i].path) << want[i].id;
  }
  // Index 4 is violation 2 in the newest-first order above.
  const auto& two = page.rows[4];
  EXPECT_EQ(two.left_text, "Bob · rivals · Cy");
  EXPECT_EQ(two.right_text, "Cy · rivals · Bob");
  EXPECT_EQ(two.predicate, "rivals");
  // The listing keeps a place for an id with no fact: path [11,99,12] stays three entries long,
  // with "?" in the middle.
  EXPECT_EQ(two.path[1].text, "?");
  EXPECT_EQ(two.detail, nlohmann::json({{"valid_from", nullptr}}));
  // An open left fact and a start in the detail: stale, whatever else holds.
  ASSERT_OK(db.execute("UPDATE axiom_violations SET detail = '{\"valid_from\":\"2024-01-01\"}' WHERE id = 4"));
  // Limit 1 and offset 2 pick the third newest, violation 4, which was "duplicate" before the
  // update; stale therefore wins over duplicate.
  EXPECT_EQ(V(list_axiom_violations(db, 1, 2)).rows[0].hint, "stale");
  // Once its left fact ends, a start in the detail says nothing (confidence 1.0, no peers): no hint.
  ASSERT_OK(db.execute("UPDATE facts SET valid_to = '2025-01-01' WHERE id = 11"));
  // Offset 3 is violation 3. Its right fact 12 still has the subject with a near-identical name,
  // yet no hint appears: the hint follows the left fact.
  EXPECT_EQ(V(list_axiom_violations(db, 1, 3)).rows[0].hint, std::nullopt);
}

TEST(AxiomViolations, ProofOfABlockedDerivation) {
  auto db = fresh_db("violations");
  ASSERT_OK(db.execute_batch(kGraph));
  const auto steps = V(violation_path(db, 2));
  ASSERT_TRUE(steps);
  // Unlike the listing, the proof drops the missing fact 99, so three stored ids give two steps.
  ASSERT_EQ(steps->size(), 2U);
  // Steps are numbered after the drop: fact 12 is third in the stored path but has seq 2.
  EXPECT_EQ((*steps)[1].seq, 2);
  EXPECT_EQ((*steps)[1].fact_id, 12);
  // A path that cannot be read as a list gives an empty proof, which differs from the absent one
  // below.
  const auto unreadable = V(violation_path(db, 3));
  ASSERT_TRUE(unreadable);
  EXPECT_TRUE(unreadable->empty());
  // Violation 1 is an asymmetry, not a derived contradiction, so the call succeeds but holds no
  // proof at all.
  const auto other_kind = V(violation_path(db, 1));
  EXPECT_FALSE(other_kind);
}

TEST(AxiomViolations, ResolvingChecksItsInput) {
  auto db = fresh_db("violations");
  ASSERT_OK(db.execute_batch(kGraph));
  struct Case {
    std::string resolution;
    std::optional<std::string> close;
    std::int64_t id;
    std::string error;
  };
  // Names must match exactly, including case and trailing spaces. The value fact_retracted is
  // refused here although it is a stored resolution: retract_violating_fact writes it. For
  // fact_closed, a missing date, the text "null" and a blank all count as no date.
  const std::vector<Case> cases = {
      {"Accepted", std::nullopt, 1, "unknown_resolution: Unknown violation resolution: Accepted"},
      {"accepted ", std::nullopt, 1, "unknown_resolution: Unknown violation resolution: accepted "},
      {"fact_retracted", std::nullopt, 1, "unknown_resolution: Unknown violation resolution: fact_retracted"},
      {"accepted", std::nullopt, 99, "not found: violation"},
      {"fact_closed", std::nullopt, 1, "close_at_required: Give the date the fact ended"},
      {"fact_closed", "null", 1, "close_at_required: Give the date the fact ended"},
      {"fact_closed", " ", 1, "close_at_required: Give the date the fact ended"},
  };
  // Compared once after the loop, so a write left by any of the refused calls would show.
  const auto before = dump_db(db);
  for (const auto& c : cases) {
    const auto r = resolve_axiom_violation(db, c.id, c.resolution, c.close, "you");
    ASSERT_FALSE(r) << c.resolution;
    EXPECT_EQ(r.error().message(), c.error);
  }
  EXPECT_EQ(dump_db(db), before);
}

TEST(AxiomViolations, ResolvingClosesTheLeftFactInTheSameTransaction) {
  auto db = fresh_db("violations");
  ASSERT_OK(db.execute_batch(kGraph));
  // Any failure after the close (here the violation's audit row) leaves the fact open and the row open.
  ASSERT_OK(
      db.execute_batch("CREATE TEMP TRIGGER no_audit BEFORE INSERT ON graph_audit_events WHEN NEW.action = "
                       "'violation.fact_closed' BEGIN SELECT RAISE(ABORT, 'audit'); END;"));
  const auto before = dump_db(db);
  const auto failed = resolve_axiom_violation(db, 1, "fact_closed", "2024", "you");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "database: audit");
  EXPECT_EQ(dump_db(db), before);
  ASSERT_OK(db.execute_batch("DROP TRIGGER no_audit"));

  ASSERT_OK(resolve_axiom_violation(db, 1, "fact_closed", "2024", "you"));
  // Closing adds a row that supersedes fact 10, so the end date is looked up there. The input
  // "2024" is stored as 2024-01-01 with precision year.
  EXPECT_EQ(V(db.query_text("SELECT valid_to || valid_to_precision FROM facts WHERE supersedes = 10")),
            "2024-01-01year");
  EXPECT_EQ(V(db.query_text("SELECT status || resolution || decided_by FROM axiom_violations WHERE id = 1")),
            "resolvedfact_closedyou");
  // The audit row keeps the date as it was given, "2024", not the expanded form stored on the
  // fact.
  EXPECT_EQ(V(db.query_text("SELECT detail FROM graph_audit_events WHERE action = 'violation.fact_closed'")),
            "{\"close_at\":\"2024\",\"fact\":10}");
  // Only an open violation can be decided; a second decision on a resolved one reads as not found.
  EXPECT_EQ(resolve_axiom_violation(db, 1, "accepted", std::nullopt, "you").error().message(), "not found: violation");

  // Accepting with a date closes nothing and records the date.
  ASSERT_OK(resolve_axiom_violation(db, 5, "accepted", "2023-05", "you"));
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM facts WHERE supersedes = 13")), 0);
  EXPECT_EQ(V(db.query_text("SELECT detail FROM graph_audit_events WHERE action = 'violation.accepted'")),
            "{\"close_at\":\"2023-05\",\"fact\":13}");
  // A decider the table refuses rolls everything back.
  EXPECT_FALSE(resolve_axiom_violation(db, 6, "axiom_relaxed", std::nullopt, "engine"));
  EXPECT_EQ(V(db.query_text("SELECT status FROM axiom_violations WHERE id = 6")), "open");
}

TEST(AxiomViolations, RetractingOneOfTheNamedFacts) {
  auto db = fresh_db("violations");
  ASSERT_OK(db.execute_batch(kGraph));
  const std::string refused = "fact_required: Say which fact to retract; it must be one the violation names";
  struct Case {
    std::int64_t violation;
    std::optional<std::int64_t> fact;
  };
  // Fact 10 exists but violation 5 does not name it. Violation 1 names two facts, so leaving the
  // choice out is ambiguous. Fact 13 is neither an end of violation 6 nor on its path.
  for (const auto& c : std::vector<Case>{{5, 10}, {1, std::nullopt}, {1, 12}, {6, 13}}) {
    const auto r = retract_violating_fact(db, c.violation, c.fact, "you");
    ASSERT_FALSE(r) << c.violation;
    EXPECT_EQ(r.error().message(), refused);
  }
  EXPECT_EQ(retract_violating_fact(db, 99, 10, "you").error().message(), "not found: violation");

  // A failure in the middle leaves the fact live and the violation open.
  ASSERT_OK(
      db.execute_batch("CREATE TEMP TRIGGER no_audit BEFORE INSERT ON graph_audit_events WHEN NEW.action = "
                       "'violation.retract' BEGIN SELECT RAISE(ABORT, 'audit'); END;"));
  const auto before = dump_db(db);
  // The trigger fires on the violation's audit row, which follows the fact's own fact.reject row,
  // so the fact's retraction has to be undone too.
  EXPECT_FALSE(retract_violating_fact(db, 6, 11, "you"));
  EXPECT_EQ(dump_db(db), before);
  ASSERT_OK(db.execute_batch("DROP TRIGGER no_audit"));

  // A fact from the middle of a cycle's path; a one-fact violation without a fact.
  EXPECT_EQ(V(retract_violating_fact(db, 6, 11, "you")), 11);
  // Both sides of violation 5 are fact 13, so the fact to retract is clear without naming it.
  EXPECT_EQ(V(retract_violating_fact(db, 5, std::nullopt, "you")), 13);
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM facts WHERE id IN (11, 13) AND invalidated_at IS NOT NULL")), 2);
  // Exactly two events for each success, the fact's first; the aborted attempt above left none.
  EXPECT_EQ(V(db.query_text("SELECT group_concat(action || ':' || target_id, ' ') FROM graph_audit_events")),
            "fact.reject:11 violation.retract:6 fact.reject:13 violation.retract:5");
  // An already retracted fact keeps its time; the violation is still resolved.
  ASSERT_OK(db.execute("UPDATE facts SET invalidated_at = '2000-01-01 00:00:00' WHERE id = 10"));
  EXPECT_EQ(V(retract_violating_fact(db, 1, 10, "you")), 10);
  // The planted time lies far in the past, so overwriting it with the current time would show.
  EXPECT_EQ(V(db.query_text("SELECT invalidated_at FROM facts WHERE id = 10")), "2000-01-01 00:00:00");
  EXPECT_EQ(V(db.query_text("SELECT resolution FROM axiom_violations WHERE id = 1")), "fact_retracted");
}

}  // namespace
}  // namespace kivo::store::graph
