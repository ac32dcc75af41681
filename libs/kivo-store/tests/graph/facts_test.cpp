// The fact ledger over a real migrated database: store_fact's equality and version rules, evidence,
// closed versions, functional conflicts and their resolution, corrections, drops and fact lists.
#include "kivo/store/graph/facts.hpp"

#include <string>

#include <gtest/gtest.h>

#include "kivo/store/graph/audit.hpp"

#include "../test_support.hpp"
#include "graph_support.hpp"

namespace kivo::store::graph {
namespace {

using store::testing::fresh_db;
using testing::dump_db;
using P = DatePrecision;

// Entities 2 Ann, 3 Acme, 4 Beta, 5 Bob. Relations: 1 works_at (functional, state), 2 manages (inverse
// functional, state), 3 attended (functional, event), 4 age (attribute, functional, state), 5 knows.
constexpr const char* kLedgerFixture = R"sql(
INSERT INTO entities (id, canonical_name) VALUES (2, 'Ann'), (3, 'Acme'), (4, 'Beta'), (5, 'Bob');
INSERT INTO relation_types (id, key, label, functional, temporal) VALUES (1, 'works_at', 'works at', 1, 'state');
INSERT INTO relation_types (id, key, label, inverse_functional, temporal) VALUES (2, 'manages', 'manages', 1, 'state');
INSERT INTO relation_types (id, key, label, functional, temporal) VALUES (3, 'attended', 'attended', 1, 'event');
INSERT INTO relation_types (id, key, label, kind, datatype, functional, temporal)
  VALUES (4, 'age', 'age', 'attribute', 'number', 1, 'state');
INSERT INTO relation_types (id, key, label) VALUES (5, 'knows', 'knows');
INSERT INTO notes (id, title, body) VALUES (1, '  Plans  ', 'x');
INSERT INTO graph_source_versions (source_kind, source_id, version, text_hash) VALUES ('note', 1, 1, 'h');
INSERT INTO graph_chunks (id, source_kind, source_id, seq, text, text_hash) VALUES
  (1, 'note', 1, 0, 'a', 'a'), (2, 'note', 1, 1, 'b', 'b');
)sql";

FactValidity when(std::optional<std::string> from, std::optional<P> from_p = std::nullopt,
                  std::optional<std::string> to = std::nullopt, std::optional<P> to_p = std::nullopt) {
  if (from && !from_p) from_p = P::day;
  if (to && !to_p) to_p = P::day;
  return FactValidity{std::move(from), from_p, std::move(to), to_p};
}

Connection ledger_db() {
  auto db = fresh_db();
  EXPECT_TRUE(db.execute_batch(kLedgerFixture));
  return db;
}

std::int64_t live(const Connection& db) {
  return db.query_int("SELECT count(*) FROM facts WHERE invalidated_at IS NULL").value();
}

struct FactRow {
  std::optional<std::string> valid_from, valid_to, valid_to_precision;
  double confidence = 0;
  std::optional<std::int64_t> supersedes;
  bool live = false;
};

FactRow row(const Connection& db, std::int64_t id) {
  return db
      .query_row<FactRow>(
          "SELECT valid_from, valid_to, valid_to_precision, confidence, supersedes, invalidated_at IS "
          "NULL FROM facts WHERE id = ?1",
          {id},
          [](const Statement& s) -> StoreResult<FactRow> {
            FactRow r;
            r.valid_from = KIVO_TRY(s.get_opt_text(0));
            r.valid_to = KIVO_TRY(s.get_opt_text(1));
            r.valid_to_precision = KIVO_TRY(s.get_opt_text(2));
            r.confidence = KIVO_TRY(s.get_double(3));
            r.supersedes = KIVO_TRY(s.get_opt_int(4));
            r.live = KIVO_TRY(s.get_bool(5));
            return r;
          })
      .value();
}

TEST(FactLedger, StoreFactCases) {
  struct Case {
    const char* name;
    const char* existing;  // facts rows 10, 11, ... for Ann works_at Acme (or as written)
    std::optional<std::int64_t> predicate;
    FactObject object;
    FactValidity validity;
    StoreFactOutcome want;  // fact id 0: a new row (the next id)
    std::int64_t live_after;
  };
  const Case cases[] = {
      {"new fact", "", 1, std::int64_t{3}, when("2021-01-01"), {0, true}, 1},
      {"same start raises confidence",
       "INSERT INTO facts (id, subject_id, predicate_id, object_id, valid_from, valid_from_precision, confidence) "
       "VALUES (10, 2, 1, 3, '2021-01-01', 'year', 0.5)",
       1,
       std::int64_t{3},
       when("2021-01-01", P::day),
       {10, false},
       1},
      {"null relations are equal",
       "INSERT INTO facts (id, subject_id, predicate_id, object_id) VALUES (10, 2, NULL, 3)",
       std::nullopt,
       std::int64_t{3},
       when(std::nullopt),
       {10, false},
       1},
      {"null relation differs from a relation",
       "INSERT INTO facts (id, subject_id, predicate_id, object_id) VALUES (10, 2, 1, 3)",
       std::nullopt,
       std::int64_t{3},
       when(std::nullopt),
       {0, true},
       2},
      {"dated replaces open undated",
       "INSERT INTO facts (id, subject_id, predicate_id, object_id) VALUES (10, 2, 1, 3)",
       1,
       std::int64_t{3},
       when("2022-05-01", P::month),
       {0, true},
       1},
      {"dated beside an ended undated",
       "INSERT INTO facts (id, subject_id, predicate_id, object_id, valid_to_precision) VALUES (10, 2, 1, 3, "
       "'unknown')",
       1,
       std::int64_t{3},
       when("2022-05-01"),
       {0, true},
       2},
      {"undated joins the open fact with the latest start",
       "INSERT INTO facts (id, subject_id, predicate_id, object_id, valid_from, valid_from_precision) VALUES (10, 2, "
       "1, 3, '2020-01-01', 'year'), (11, 2, 1, 3, '2023-01-01', 'year'), (12, 2, 1, 3, '2021-01-01', 'year')",
       1,
       std::int64_t{3},
       when(std::nullopt),
       {11, false},
       3},
      {"undated over only ended facts is new",
       "INSERT INTO facts (id, subject_id, predicate_id, object_id, valid_from, valid_from_precision, valid_to, "
       "valid_to_precision) VALUES (10, 2, 1, 3, '2020-01-01', 'year', '2021-01-01', 'year')",
       1,
       std::int64_t{3},
       when(std::nullopt),
       {0, true},
       2},
      {"an end over an open undated fact closes it",
       "INSERT INTO facts (id, subject_id, predicate_id, object_id, confidence) VALUES (10, 2, 1, 3, 0.4)",
       1,
       std::int64_t{3},
       when(std::nullopt, std::nullopt, "2024-02-01", P::month),
       {0, true},
       1},
      {"an unknown end over an open dated fact with the same start closes it",
       "INSERT INTO facts (id, subject_id, predicate_id, object_id, valid_from, valid_from_precision) VALUES (10, 2, "
       "1, 3, '2021-01-01', 'day')",
       1,
       std::int64_t{3},
       when("2021-01-01", P::day, std::nullopt, P::unknown),
       {0, true},
       1},
      {"an end over an already ended fact with the same start changes nothing",
       "INSERT INTO facts (id, subject_id, predicate_id, object_id, valid_to, valid_to_precision) VALUES (10, 2, 1, "
       "3, '2020-01-01', 'day')",
       1,
       std::int64_t{3},
       when(std::nullopt, std::nullopt, "2024-01-01"),
       {10, false},
       1},
      {"equal values are the same fact",
       "INSERT INTO facts (id, subject_id, predicate_id, object_value) VALUES (10, 2, 4, "
       "'{\"unit\":\"y\",\"value\":41}')",
       4,
       nlohmann::json{{"value", 41}, {"unit", "y"}},
       when(std::nullopt),
       {10, false},
       1},
      {"a value never equals an entity",
       "INSERT INTO facts (id, subject_id, predicate_id, object_id) VALUES (10, 2, 4, 3)",
       4,
       nlohmann::json(3),
       when(std::nullopt),
       {0, true},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = ledger_db();
    ASSERT_OK(db.execute_batch(c.existing));
    const auto next = V(db.query_int("SELECT coalesce(max(id), 0) + 1 FROM facts"));
    const auto got = V(store_fact(db, 2, c.predicate, c.object, c.validity, 0.8F));
    EXPECT_EQ(got.fact_id, c.want.fact_id ? c.want.fact_id : next);
    EXPECT_EQ(got.inserted, c.want.inserted);
    EXPECT_EQ(live(db), c.live_after);
  }
}

TEST(FactLedger, VersionsCarryHistoryEvidenceAndConfidence) {
  auto db = ledger_db();
  ASSERT_OK(
      db.execute("INSERT INTO facts (id, subject_id, predicate_id, object_id, confidence) VALUES (10, 2, 1, 3, 0.4)"));
  ASSERT_OK(add_fact_evidence(db, 10, 1, std::string(300, 'q'), "works for"));
  ASSERT_OK(add_fact_evidence(db, 10, 1, "other", "employed by"));  // kept: first quote and predicate
  ASSERT_OK(add_fact_evidence(db, 10, 2, std::nullopt, std::nullopt));
  ASSERT_OK(add_fact_evidence(db, 10, 2, "late", "fills in"));  // a missing predicate is filled
  EXPECT_EQ(V(db.query_text("SELECT quote || '|' || proposed_predicate FROM fact_evidence WHERE chunk_id = 1")),
            std::string(120, 'q') + "|works for");
  EXPECT_EQ(V(db.query_text("SELECT coalesce(quote, '-') || '|' || proposed_predicate FROM fact_evidence WHERE "
                            "chunk_id = 2")),
            "-|fills in");
  const auto missing = add_fact_evidence(db, 10, 99, "q", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "not found: chunk");

  // A dated fact replaces the undated one, taking its evidence.
  const auto dated = V(store_fact(db, 2, 1, std::int64_t{3}, when("2021-01-01", P::year), 0.8F));
  ASSERT_TRUE(dated.inserted);
  const auto r = row(db, dated.fact_id);
  EXPECT_EQ(r.supersedes, 10);
  EXPECT_DOUBLE_EQ(r.confidence, static_cast<double>(0.8F));
  EXPECT_EQ(r.confidence, 0.800000011920929);
  EXPECT_FALSE(row(db, 10).live);
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM fact_evidence WHERE fact_id = ?1", {dated.fact_id})), 2);

  // A closed version: start, object and confidence kept, the end given, the old row invalidated.
  const auto closed = V(insert_closed_fact_version(db, dated.fact_id, "2023-06-01", "month"));
  ASSERT_NE(closed, dated.fact_id);
  const auto c = row(db, closed);
  EXPECT_EQ(c.valid_from, "2021-01-01");
  EXPECT_EQ(c.valid_to, "2023-06-01");
  EXPECT_EQ(c.valid_to_precision, "month");
  EXPECT_EQ(c.supersedes, dated.fact_id);
  EXPECT_EQ(c.confidence, 0.800000011920929);
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM fact_evidence WHERE fact_id = ?1", {closed})), 2);
  // Closing what is no longer live writes nothing.
  const auto before = dump_db(db);
  EXPECT_EQ(V(insert_closed_fact_version(db, dated.fact_id, "2024-01-01", "day")), dated.fact_id);
  EXPECT_EQ(dump_db(db), before);

  // A fact that says it ended, meeting the open one: the end is written as a closed version.
  ASSERT_OK(
      db.execute("INSERT INTO facts (id, subject_id, predicate_id, object_id, confidence) VALUES (20, 2, 5, 4, 0.3)"));
  const auto ended = V(store_fact(db, 2, 5, std::int64_t{4}, when(std::nullopt, std::nullopt, "2024-02-01"), 0.9F));
  EXPECT_TRUE(ended.inserted);
  const auto e = row(db, ended.fact_id);
  EXPECT_EQ(e.supersedes, 20);
  EXPECT_EQ(e.valid_to, "2024-02-01");
  EXPECT_EQ(e.confidence, static_cast<double>(0.9F));
  EXPECT_FALSE(row(db, 20).live);
}

TEST(FactConflicts, RuleTable) {
  struct Case {
    const char* name;
    std::int64_t predicate;
    const char* old_from;  // the open old fact: Ann -> Beta (or Bob -> Acme for manages)
    FactValidity validity;
    float confidence;
    const char* want;  // "close_old", "close_new", a reason, or "none"
  };
  const Case cases[] = {
      {"later confident closes the old", 1, "2020-01-01", when("2023-01-01", P::year), 0.9F, "close_old"},
      {"earlier confident closes the new", 1, "2020-01-01", when("2018-01-01"), 0.9F, "close_new"},
      {"doubtful", 1, "2020-01-01", when("2023-01-01"), 0.6F, "low_confidence"},
      {"0.75 is not doubtful", 1, "2020-01-01", when("2023-01-01"), 0.75F, "close_old"},
      {"no start", 1, "2020-01-01", when(std::nullopt), 0.99F, "no_time"},
      {"same start, other precision", 1, "2021-01-01", when("2021-01-01", P::year), 0.9F, "simultaneous"},
      {"old without start, confident", 1, nullptr, when("2021-03-01", P::month), 0.8F, "close_old"},
      {"old without start, doubtful", 1, nullptr, when("2021-03-01"), 0.5F, "low_confidence"},
      {"ended new fact", 1, "2020-01-01", when("2023-01-01", P::day, "2024-01-01"), 0.9F, "none"},
      {"unknown end", 1, "2020-01-01", when("2023-01-01", P::day, std::nullopt, P::unknown), 0.9F, "none"},
      {"event relation", 3, "2020-01-01", when("2023-01-01"), 0.9F, "none"},
      {"inverse functional", 2, "2020-01-01", when("2023-01-01"), 0.9F, "close_old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = ledger_db();
    // Old: subject side Ann -> Beta; object side Bob -> Acme.
    const bool object_side = c.predicate == 2;
    ASSERT_OK(db.execute(
        "INSERT INTO facts (id, subject_id, predicate_id, object_id, valid_from, valid_from_precision) VALUES (10, ?1, "
        "?2, ?3, ?4, CASE WHEN ?4 IS NULL THEN NULL ELSE 'year' END)",
        {object_side ? 5 : 2, c.predicate, object_side ? 3 : 4, c.old_from ? Param(c.old_from) : Param()}));
    const auto stored = V(store_fact(db, 2, c.predicate, std::int64_t{3}, c.validity, c.confidence));
    ASSERT_TRUE(stored.inserted);
    const auto res =
        V(detect_fact_conflicts(db, stored.fact_id, 2, c.predicate, 3, std::nullopt, c.validity, c.confidence));
    const std::string want = c.want;
    const auto conflicts = V(db.query_int("SELECT count(*) FROM fact_conflicts"));
    if (want == "none") {
      EXPECT_EQ(res.closed + res.conflicts, 0U);
      EXPECT_EQ(conflicts, 0);
    } else if (want == "close_old" || want == "close_new") {
      ASSERT_EQ(res.closed, 1U);
      EXPECT_EQ(res.conflicts, 0U);
      EXPECT_EQ(conflicts, 0);
      const auto closed = row(db, res.closed_version_ids.at(0));
      EXPECT_EQ(closed.supersedes, want == "close_old" ? 10 : stored.fact_id);
      if (want == "close_old") {
        EXPECT_EQ(closed.valid_to, c.validity.valid_from);
        EXPECT_EQ(closed.valid_to_precision, kivo::graph::date_precision_text(*c.validity.valid_from_precision));
      } else {
        EXPECT_EQ(closed.valid_to, c.old_from);
        EXPECT_EQ(closed.valid_to_precision, "year");  // the old start's precision
      }
    } else {
      EXPECT_EQ(res.closed, 0U);
      EXPECT_EQ(res.conflicts, 1U);
      EXPECT_EQ(V(db.query_text("SELECT reason FROM fact_conflicts WHERE old_fact_id = 10")), want);
      // The same pair again: one row, counted twice.
      const auto again =
          V(detect_fact_conflicts(db, stored.fact_id, 2, c.predicate, 3, std::nullopt, c.validity, c.confidence));
      EXPECT_EQ(again.conflicts, 1U);
      EXPECT_EQ(V(db.query_int("SELECT count(*) FROM fact_conflicts")), 1);
    }
  }
}

TEST(FactConflicts, NewFactClosedOnceThenNamedByLaterCloses) {
  auto db = ledger_db();
  ASSERT_OK(db.execute_batch(R"sql(
    INSERT INTO facts (id, subject_id, predicate_id, object_id, valid_from, valid_from_precision) VALUES
      (10, 2, 1, 4, '2020-01-01', 'day'), (11, 2, 1, 5, '2021-01-01', 'day');
  )sql"));
  const auto v = when("2015-01-01");
  const auto stored = V(store_fact(db, 2, 1, std::int64_t{3}, v, 0.9F));
  const auto res = V(detect_fact_conflicts(db, stored.fact_id, 2, 1, 3, std::nullopt, v, 0.9F));
  ASSERT_EQ(res.closed, 2U);
  EXPECT_NE(res.closed_version_ids[0], stored.fact_id);
  EXPECT_EQ(res.closed_version_ids[1], stored.fact_id);  // already closed: nothing written, the id answered
  EXPECT_EQ(row(db, res.closed_version_ids[0]).valid_to, "2020-01-01");
}

TEST(FactConflicts, ListingStaleSweepAndResolution) {
  auto db = ledger_db();
  ASSERT_OK(db.execute_batch(R"sql(
    INSERT INTO facts (id, subject_id, predicate_id, object_id, valid_from, valid_from_precision, confidence) VALUES
      (10, 2, 1, 4, '2020-01-01', 'day', 1.0), (11, 2, 1, 3, NULL, NULL, 0.9), (12, 2, 1, 5, '2022-02-02', 'day', 0.5);
    INSERT INTO facts (id, subject_id, predicate_id, object_value) VALUES (13, 2, 4, '41');
    INSERT INTO fact_conflicts (id, old_fact_id, new_fact_id, reason, created_at) VALUES
      (1, 10, 11, 'no_time', '2024-01-01 00:00:00'), (2, 10, 12, 'low_confidence', '2024-01-02 00:00:00'),
      (3, 11, 12, 'low_confidence', '2024-01-02 00:00:00'), (4, 13, 12, 'low_confidence', '2024-01-01 00:00:00');
  )sql"));
  auto list = V(list_fact_conflicts(db, 10, 0));
  ASSERT_EQ(list.size(), 4U);
  EXPECT_EQ(list[0].id, 3);  // newest first, ties by id descending
  EXPECT_EQ(list[1].id, 2);
  EXPECT_EQ(list[2].id, 4);
  EXPECT_EQ(list[2].old_object, std::nullopt);  // a value object
  EXPECT_EQ(list[1].new_confidence, 0.5F);
  EXPECT_EQ(list[1].predicate_label, "works at");

  // Refusals write nothing.
  auto before = dump_db(db);
  EXPECT_EQ(resolve_fact_conflict(db, 1, "merge", std::nullopt).error().message(),
            "unknown_action: Unknown conflict action: merge");
  EXPECT_EQ(resolve_fact_conflict(db, 1, "close", std::nullopt).error().message(),
            "close_at_required: The new fact has no start; give a date to close at");
  EXPECT_EQ(resolve_fact_conflict(db, 99, "keep", std::nullopt).error().message(), "not found: conflict");
  EXPECT_EQ(dump_db(db), before);

  ASSERT_OK(resolve_fact_conflict(db, 1, "close", "2023-03-04"));
  EXPECT_EQ(V(db.query_text("SELECT valid_to || valid_to_precision FROM facts WHERE supersedes = 10")),
            "2023-03-04day");
  ASSERT_OK(resolve_fact_conflict(db, 2, "reject_new", std::nullopt));  // also settles 3 and 4
  EXPECT_FALSE(row(db, 12).live);
  EXPECT_EQ(
      V(db.query_text("SELECT group_concat(id || resolution, ',') FROM (SELECT * FROM fact_conflicts ORDER BY id)")),
      "1closed,2rejected_new,3rejected_new,4rejected_new");
  const auto audit = V(list_graph_audit(db, "conflict.", 10, 0));
  ASSERT_EQ(audit.total, 2);
  EXPECT_EQ(audit.events[1].action, "conflict.close_old");
  EXPECT_EQ(audit.events[1].detail.dump(), R"({"close_at":"2023-03-04","new_fact":11,"old_fact":10})");
  EXPECT_EQ(audit.events[0].detail.dump(), R"({"close_at":null,"new_fact":12,"old_fact":10})");

  // A conflict whose fact was rejected goes stale.
  ASSERT_OK(
      db.execute("INSERT INTO fact_conflicts (id, old_fact_id, new_fact_id, reason) VALUES (5, 13, 11, 'no_time')"));
  ASSERT_OK(reject_fact(db, 11));
  EXPECT_TRUE(V(list_fact_conflicts(db, 10, 0)).empty());
  EXPECT_EQ(V(db.query_text("SELECT status || '/' || resolution FROM fact_conflicts WHERE id = 5")), "resolved/stale");
}

TEST(FactCorrections, CloseRejectConfirmAreAtomicWithTheirAudit) {
  auto db = ledger_db();
  ASSERT_OK(db.execute_batch(R"sql(
    INSERT INTO facts (id, subject_id, predicate_id, object_id, valid_from, valid_from_precision, confidence)
      VALUES (10, 2, 1, 3, '2020-01-01', 'year', 0.8);
    INSERT INTO facts (id, subject_id, predicate_id, object_id) VALUES (11, 2, NULL, 3);
    INSERT INTO fact_evidence (fact_id, chunk_id, proposed_predicate, source_kind, source_id) VALUES
      (11, 1, 'likes', 'note', 1), (11, 2, 'likes', 'note', 1);
  )sql"));
  EXPECT_EQ(V(read_fact_snapshot(db, 11))->dump(),
            R"({"confidence":1.0,"id":11,"object":"Acme","object_id":3,"object_value":null,"predicate":"likes",)"
            R"("predicate_id":null,"subject":"Ann","subject_id":2,"valid_from":null,"valid_to":null})");
  EXPECT_EQ(V(read_fact_snapshot(db, 999)), std::nullopt);

  const auto closed = V(close_fact(db, 10, "2022-01-01", P::month));
  EXPECT_EQ(row(db, closed).valid_to_precision, "month");
  ASSERT_OK(reject_fact(db, 11));
  EXPECT_EQ(reject_fact(db, 11).error().message(), "not found: fact");
  EXPECT_EQ(close_fact(db, 10, "2022-01-01", P::day).error().message(), "not found: fact");
  ASSERT_OK(db.execute("UPDATE facts SET confidence = 0.2 WHERE id = ?1", {closed}));
  ASSERT_OK(confirm_fact(db, closed));
  EXPECT_EQ(row(db, closed).confidence, 1.0);
  const auto audit = V(list_graph_audit(db, "fact.", 10, 0));
  ASSERT_EQ(audit.total, 3);
  EXPECT_EQ(audit.events[2].detail.dump(),
            R"({"corrected":)" + std::to_string(closed) + R"(,"valid_to":"2022-01-01"})");
  EXPECT_EQ(audit.events[1].detail["predicate"], "likes");
  EXPECT_EQ(audit.events[0].detail.dump(), "{}");

  // A failure in the middle (the audit insert refused) leaves nothing half done.
  ASSERT_OK(
      db.execute_batch("CREATE TEMP TRIGGER no_audit BEFORE INSERT ON graph_audit_events BEGIN SELECT RAISE(ABORT, "
                       "'audit down'); END;"));
  ASSERT_OK(db.execute("UPDATE facts SET confidence = 0.2 WHERE id = ?1", {closed}));
  const auto before = dump_db(db);
  EXPECT_EQ(confirm_fact(db, closed).error().message(), "database: audit down");
  EXPECT_EQ(close_fact(db, closed, "2023-01-01", P::day).error().message(), "database: audit down");
  EXPECT_EQ(reject_fact(db, closed).error().message(), "database: audit down");
  EXPECT_EQ(resolve_fact_conflict(db, 1, "keep", std::nullopt).error().kind(), StoreError::Kind::not_found);
  EXPECT_EQ(dump_db(db), before);
}

TEST(FactLists, DropsEvidenceStaleAndLowConfidence) {
  auto db = ledger_db();
  ASSERT_OK(db.execute_batch(R"sql(
    INSERT INTO history (id, text) VALUES (7, 'A dictation that is rather longer than forty characters in all');
    INSERT INTO graph_source_versions (source_kind, source_id, version, text_hash) VALUES ('note', 1, 2, 'h2');
    UPDATE graph_chunks SET source_version = 2 WHERE id = 2;
    UPDATE graph_chunks SET superseded_at = datetime('now') WHERE id = 1;
    INSERT INTO facts (id, subject_id, predicate_id, object_id, confidence, recorded_at) VALUES
      (10, 2, 1, 3, 0.5, '2024-01-01 00:00:00'), (11, 2, 5, 4, 0.9, '2024-01-02 00:00:00');
    INSERT INTO facts (id, subject_id, predicate_id, object_value, confidence, recorded_at) VALUES
      (12, 2, 4, '{"summary":"forty-one","value":41}', 0.6, '2024-01-03 00:00:00');
    INSERT INTO fact_evidence (fact_id, chunk_id, quote, source_kind, source_id, source_version) VALUES
      (10, 1, 'old quote', 'note', 1, 1), (10, 2, 'new quote', 'note', 1, 2), (11, 1, 'only old', 'note', 1, 1);
  )sql"));
  ASSERT_OK(record_extraction_drop(db, "dictation", 7, "bad_date", std::string(130, 'd'), "e1"));
  ASSERT_OK(record_extraction_drop(db, "dictation", 7, "bad_date", std::string(120, 'd') + "zz", std::nullopt));
  ASSERT_OK(record_extraction_drop(db, "note", 1, "no_subject", "x", std::nullopt));
  auto drops = V(list_extraction_drops(db, 10));
  ASSERT_EQ(drops.size(), 2U);
  EXPECT_EQ(drops[0].count, 2);
  EXPECT_EQ(drops[0].example, "e1");
  EXPECT_EQ(drops[0].source_title, "A dictation that is rather longer than f");
  EXPECT_EQ(drops[1].source_title, "Plans");
  ASSERT_OK(clear_extraction_drops(db, "dictation", 7));
  EXPECT_EQ(V(list_extraction_drops(db, 10)).size(), 1U);

  const auto ev = V(list_fact_evidence(db, 10));
  ASSERT_EQ(ev.size(), 2U);
  EXPECT_EQ(ev[0].quote, "new quote");  // newest version first
  EXPECT_FALSE(ev[0].stale);
  EXPECT_TRUE(ev[1].stale);

  const auto stale = V(list_stale_facts(db, 10, 0));
  ASSERT_EQ(stale.size(), 2U);
  EXPECT_EQ(stale[0].id, 12);  // no evidence at all
  EXPECT_EQ(stale[0].object_name, "forty-one");
  EXPECT_EQ(stale[1].id, 11);
  EXPECT_EQ(stale[1].evidence_count, 1);

  const auto low = V(list_low_confidence_facts(db, 0.75F, 10, 0));
  ASSERT_EQ(low.size(), 2U);
  EXPECT_EQ(low[0].id, 10);
  EXPECT_EQ(low[0].quote, "new quote");
  EXPECT_EQ(low[0].predicate_label, "works at");
  EXPECT_EQ(low[1].id, 12);
  EXPECT_EQ(V(list_low_confidence_facts(db, 0.5F, 10, 0)).size(), 0U);  // strictly below
}

}  // namespace
}  // namespace kivo::store::graph
