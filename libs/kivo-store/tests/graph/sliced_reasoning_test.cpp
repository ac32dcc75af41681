// The inference run, the consistency check and the typed-neighbour ranking over short holds of the
// store lock, against their one-hold forms on a seeded graph: the same rows whatever the page size, a
// premise that changes or goes between two holds never written into a derivation, and a run cut short
// by a failure completed by the next one.
#include <gtest/gtest.h>

#include "kivo/graph/vectors.hpp"
#include "kivo/store/graph/consistency.hpp"
#include "kivo/store/graph/history.hpp"
#include "kivo/store/graph/reasoning.hpp"

#include "../test_support.hpp"
#include "graph_support.hpp"

namespace kivo::store::graph {
namespace {

using store::testing::fresh_db;
using testing::dump_db;
using testing::Moments;

// Transitive and asymmetric part_of in chains of four links with validity windows (one link turned
// back, so a derivation is held), symmetric knows, parent_of as the inverse of child_of, a functional
// born_in given twice and lives_in outside its domain.
constexpr const char* kSeed = R"sql(
INSERT INTO entity_types (id, key, label) VALUES (1, 'person', 'Person'), (2, 'city', 'City');
INSERT INTO relation_types (id, key, label, is_transitive, is_asymmetric) VALUES (1, 'part_of', 'part of', 1, 1);
INSERT INTO relation_types (id, key, label, is_symmetric) VALUES (2, 'knows', 'knows', 1);
INSERT INTO relation_types (id, key, label) VALUES (3, 'child_of', 'child of');
INSERT INTO relation_types (id, key, label, inverse_of) VALUES (4, 'parent_of', 'parent of', 3);
INSERT INTO relation_types (id, key, label, functional) VALUES (5, 'born_in', 'born in', 1);
INSERT INTO relation_types (id, key, label) VALUES (6, 'lives_in', 'lives in');
INSERT INTO relation_type_domains VALUES (6, 1);
INSERT INTO entities (id, canonical_name, type_id)
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 130)
  SELECT 100 + i, 'e' || i, 1 + i % 2 FROM n;
INSERT INTO facts (subject_id, predicate_id, object_id, valid_from, valid_from_precision, valid_to,
  valid_to_precision, confidence)
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 79)
  SELECT 101 + (i / 4) * 5 + i % 4, 1, 102 + (i / 4) * 5 + i % 4,
    CASE WHEN i % 3 = 0 THEN '2024-0' || (1 + i % 9) || '-01' END, CASE WHEN i % 3 = 0 THEN 'month' END,
    CASE WHEN i % 5 = 0 THEN '2025-01-01' END, CASE WHEN i % 5 = 0 THEN 'day' END, 0.5 + (i % 5) / 10.0 FROM n;
INSERT INTO facts (subject_id, predicate_id, object_id) VALUES (104, 1, 101);
INSERT INTO facts (subject_id, predicate_id, object_id)
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 29)
  SELECT 101 + i, CASE WHEN i % 2 = 0 THEN 2 ELSE 4 END, 131 + i FROM n;
INSERT INTO facts (subject_id, predicate_id, object_id) VALUES (111, 5, 201), (111, 5, 202), (112, 6, 203),
  (114, 6, 205), (116, 6, 207);
)sql";

// The live derivations by identity with their premises, whatever their row ids.
std::string live_derivations(const Connection& db) {
  auto r = db.query_text(
      "SELECT coalesce(group_concat(row, ' '), '') FROM (SELECT d.subject_id || '-' || d.predicate_id || '-' || "
      "d.object_id || ',' || coalesce(d.valid_from, '') || ',' || coalesce(d.valid_to, '') || ',' || d.confidence || "
      "',' || (SELECT group_concat(premise_fact_id, '+') FROM (SELECT premise_fact_id FROM fact_derivations WHERE "
      "derived_fact_id = d.id ORDER BY seq)) AS row FROM derived_facts d WHERE d.invalidated_at IS NULL ORDER BY "
      "d.subject_id, d.predicate_id, d.object_id, d.valid_from, d.valid_to)");
  return r ? *r : "error: " + r.error().message();
}

// Changes between runs: a chain link goes, another ends earlier, a new link joins two chains.
constexpr const char* kChanges = R"sql(
DELETE FROM facts WHERE id = 6;
UPDATE facts SET valid_to = '2024-02-01' WHERE id = 1;
INSERT INTO facts (subject_id, predicate_id, object_id) VALUES (105, 1, 106);
)sql";

TEST(SlicedReasoning, InferenceAndCheckLeaveWhatTheOneHoldFormsLeave) {
  for (std::int64_t rows : {1, 7, 1000}) {
    SCOPED_TRACE(::testing::Message() << "rows " << rows);
    auto whole = fresh_db("whole");
    StoreHandle sliced(fresh_db("sliced"));
    ASSERT_OK(whole.execute_batch(kSeed));
    ASSERT_OK(sliced.lock()->execute_batch(kSeed));
    std::uint64_t holds = 0;
    HoldSlicing slicing;
    slicing.rows = rows;
    slicing.budget = std::chrono::microseconds(0);  // every page or batch a hold of its own
    slicing.after_hold = [&](std::uint64_t) { ++holds; };

    for (const char* changes : {"", kChanges}) {
      ASSERT_OK(whole.execute_batch(changes));
      ASSERT_OK(sliced.lock()->execute_batch(changes));
      holds = 0;
      const auto a = V(run_inference(whole));
      const auto b = V(run_inference(sliced, slicing));
      if (*changes == '\0') {
        EXPECT_GT(a.inserted, 100);
      }
      EXPECT_GT(a.blocked, 0);
      EXPECT_EQ(std::tie(a.rules, a.edges, a.derived, a.inserted, a.invalidated, a.blocked, a.capped),
                std::tie(b.rules, b.edges, b.derived, b.inserted, b.invalidated, b.blocked, b.capped));
      EXPECT_GE(holds, static_cast<std::uint64_t>(a.edges / rows)) << "the facts were not read in pages";
      const auto ca = V(run_consistency_check(whole));
      const auto cb = V(run_consistency_check(sliced, slicing));
      EXPECT_GE(ca.found, 4U);
      EXPECT_EQ(ca, cb);
      EXPECT_EQ(dump_db(*sliced.lock(), Moments::masked), dump_db(whole, Moments::masked));
    }
    EXPECT_GT(V(whole.query_int("SELECT count(*) FROM derived_facts WHERE invalidated_at IS NOT NULL")), 0);

    // The changes' derivations were stored after live rows of a greater identity, so the rows read by
    // id are out of identity order: a run over the same facts still finds every one of them wanted.
    ASSERT_GT(V(sliced.lock()->query_int(
                  "SELECT count(*) FROM derived_facts a JOIN derived_facts b ON a.id < b.id WHERE a.invalidated_at IS "
                  "NULL AND b.invalidated_at IS NULL AND (a.subject_id, a.predicate_id, a.object_id) > "
                  "(b.subject_id, b.predicate_id, b.object_id)")),
              0);
    const auto before = dump_db(whole, Moments::masked);
    const auto a = V(run_inference(whole));
    const auto b = V(run_inference(sliced, slicing));
    EXPECT_EQ(std::tie(a.inserted, a.invalidated), std::make_tuple(0, 0));
    EXPECT_EQ(std::tie(b.inserted, b.invalidated), std::make_tuple(0, 0));
    EXPECT_EQ(dump_db(whole, Moments::masked), before);
    EXPECT_EQ(dump_db(*sliced.lock(), Moments::masked), before);
  }
}

TEST(SlicedReasoning, AFactChangedBetweenHoldsIsNeverWrittenAndTheNextRunCatchesUp) {
  StoreHandle store(fresh_db("sliced"));
  ASSERT_OK(store.lock()->execute_batch(kSeed));
  const auto fact_id = [&](std::int64_t subject, std::int64_t object) {
    return store.lock()->query_int("SELECT id FROM facts WHERE subject_id = ?1 AND object_id = ?2", {subject, object});
  };
  const auto gone = V(fact_id(106, 107)), retracted = V(fact_id(112, 113)), twice_born = V(fact_id(111, 202));
  const std::string premises_edit =
      "DELETE FROM facts WHERE id = " + std::to_string(gone) +
      "; UPDATE facts SET invalidated_at = datetime('now') WHERE id = " + std::to_string(retracted) + ";";
  const std::string finding_edit = "DELETE FROM facts WHERE id = " + std::to_string(twice_born) + ";";
  constexpr std::int64_t kFacts = 116;
  HoldSlicing slicing;
  slicing.rows = 8;
  slicing.budget = std::chrono::microseconds(0);

  // The inference: hold 1 reads the rules, 2 to 16 the facts in pages of 8, 17 the stored derivations
  // and 18 the capped relations; the edit comes before the first write.
  std::int64_t derived_at_edit = -1;
  slicing.after_hold = [&](std::uint64_t n) {
    if (n != 18) return;
    auto db = store.lock();
    derived_at_edit = db->query_int("SELECT count(*) FROM derived_facts").value_or(-1);
    ASSERT_OK(db->execute_batch(premises_edit));
  };
  const auto r = V(run_inference(store, slicing));
  EXPECT_EQ(derived_at_edit, 0);
  EXPECT_EQ(r.edges, kFacts) << "the edit came before every fact was read";
  EXPECT_GT(r.inserted, 20);
  const auto derived_on = [&](std::int64_t premise) {
    return store.lock()->query_int(
        "SELECT count(*) FROM fact_derivations p JOIN derived_facts d ON d.id = p.derived_fact_id WHERE "
        "d.invalidated_at IS NULL AND p.premise_fact_id = ?1",
        {premise});
  };
  EXPECT_EQ(V(derived_on(gone)), 0);
  EXPECT_EQ(V(derived_on(retracted)), 0);

  // The check: holds 1 to 15 read the facts, 16 the axioms, 17 to 31 test the signatures and 32 names
  // the derived contradictions; then the findings are written.
  slicing.after_hold = [&](std::uint64_t n) {
    if (n == 32) ASSERT_OK(store.lock()->execute_batch(finding_edit));
  };
  const auto c = V(run_consistency_check(store, slicing));
  EXPECT_EQ(c.edges, static_cast<std::uint64_t>(kFacts - 2)) << "the edit came before every fact was read";
  EXPECT_EQ(V(store.lock()->query_int("SELECT count(*) FROM axiom_violations WHERE kind = 'functional'")), 0);
  EXPECT_GT(V(store.lock()->query_int("SELECT count(*) FROM axiom_violations")), 0);

  // The next runs, left alone, leave what the one-hold forms leave over the edited facts.
  slicing.after_hold = nullptr;
  ASSERT_TRUE(run_inference(store, slicing));
  ASSERT_TRUE(run_consistency_check(store, slicing));
  auto whole = fresh_db("whole");
  ASSERT_OK(whole.execute_batch(kSeed));
  ASSERT_OK(whole.execute_batch(premises_edit + finding_edit));
  ASSERT_TRUE(run_inference(whole));
  ASSERT_TRUE(run_consistency_check(whole));
  EXPECT_EQ(live_derivations(*store.lock()), live_derivations(whole));
  const char* open_findings =
      "SELECT group_concat(kind || left_fact || '-' || right_fact, ' ') FROM (SELECT * FROM axiom_violations WHERE "
      "status = 'open' ORDER BY kind, left_fact, right_fact)";
  EXPECT_EQ(V(store.lock()->query_text(open_findings)), V(whole.query_text(open_findings)));
}

// Holds that follow one another untouched write without reading the premises again; a write from
// another connection on the same file between two holds is seen all the same.
TEST(SlicedReasoning, APremiseDeletedThroughAnotherConnectionIsNeverWritten) {
  StoreHandle store(fresh_db("sliced"));
  ASSERT_OK(store.lock()->execute_batch(kSeed));
  const std::string file = sqlite3_db_filename(store.lock()->raw(), "main");
  const auto gone = V(
      store.lock()->query_int("SELECT id FROM facts WHERE subject_id = 106 AND object_id = 107 AND predicate_id = 1"));
  const std::string edit = "DELETE FROM facts WHERE id = " + std::to_string(gone) + ";";
  HoldSlicing slicing;
  slicing.rows = 8;
  slicing.budget = std::chrono::microseconds(0);
  // Hold 18 reads the capped relations, after the stored derivations; the edit comes before the first
  // write.
  slicing.after_hold = [&](std::uint64_t n) {
    if (n != 18) return;
    auto other = open_database(file);
    ASSERT_TRUE(other) << other.error().message();
    ASSERT_OK(other->execute_batch(edit));
  };
  const auto r = V(run_inference(store, slicing));
  EXPECT_GT(r.inserted, 20);
  EXPECT_EQ(V(store.lock()->query_int("SELECT count(*) FROM fact_derivations WHERE premise_fact_id = ?1", {gone})), 0);

  slicing.after_hold = nullptr;
  ASSERT_TRUE(run_inference(store, slicing));
  auto whole = fresh_db("whole");
  ASSERT_OK(whole.execute_batch(kSeed));
  ASSERT_OK(whole.execute_batch(edit));
  ASSERT_TRUE(run_inference(whole));
  EXPECT_EQ(live_derivations(*store.lock()), live_derivations(whole));
}

// Derivations are written many rows a statement; one whose identity another connection stored between
// two holds is left as that connection stored it, and the rows around it keep their own premises.
TEST(SlicedReasoning, ADerivationStoredElsewhereBetweenHoldsIsLeftOutOfItsBatch) {
  auto whole = fresh_db("whole");
  ASSERT_OK(whole.execute_batch(kSeed));
  const auto all = V(run_inference(whole));
  ASSERT_GT(all.inserted, 100);
  // The 40th derivation in identity order, with its premises, as the one-hold form stored it.
  const auto picked = V(whole.query_int(
      "SELECT id FROM derived_facts ORDER BY subject_id, predicate_id, object_id, coalesce(valid_from, ''), "
      "coalesce(valid_to, '') LIMIT 1 OFFSET 39"));
  const auto copy = V(whole.query_text(
      "SELECT 'INSERT INTO derived_facts (id, subject_id, predicate_id, object_id, rule_id, valid_from, "
      "valid_from_precision, valid_to, valid_to_precision, confidence) VALUES (900000, ' || subject_id || ', ' || "
      "predicate_id || ', ' || object_id || ', ' || rule_id || ', ' || quote(valid_from) || ', ' || "
      "quote(valid_from_precision) || ', ' || quote(valid_to) || ', ' || quote(valid_to_precision) || ', ' || "
      "confidence || '); ' || (SELECT group_concat('INSERT INTO fact_derivations VALUES (900000, ' || "
      "premise_fact_id || ', ' || seq || ');', ' ') FROM fact_derivations WHERE derived_fact_id = d.id) FROM "
      "derived_facts d WHERE id = ?1",
      {picked}));

  StoreHandle store(fresh_db("sliced"));
  ASSERT_OK(store.lock()->execute_batch(kSeed));
  const std::string file = sqlite3_db_filename(store.lock()->raw(), "main");
  HoldSlicing slicing;
  slicing.rows = 100;  // batches of 64 and 36 rows
  slicing.budget = std::chrono::microseconds(0);
  // Hold 1 reads the rules, 2 and 3 the facts, 4 the capped relations and 5 the stored derivations.
  std::int64_t derived_at_edit = -1;
  slicing.after_hold = [&](std::uint64_t n) {
    if (n != 5) return;
    auto other = open_database(file);
    ASSERT_TRUE(other) << other.error().message();
    derived_at_edit = other->query_int("SELECT count(*) FROM derived_facts").value_or(-1);
    ASSERT_OK(other->execute_batch(copy));
  };
  const auto r = V(run_inference(store, slicing));
  EXPECT_EQ(derived_at_edit, 0);
  EXPECT_EQ(r.inserted, all.inserted - 1);
  EXPECT_EQ(live_derivations(*store.lock()), live_derivations(whole));
  EXPECT_EQ(V(store.lock()->query_int("SELECT count(*) FROM derived_facts")), all.inserted);
  EXPECT_EQ(V(store.lock()->query_int("SELECT count(*) FROM fact_derivations WHERE derived_fact_id = 900000")),
            V(whole.query_int("SELECT count(*) FROM fact_derivations WHERE derived_fact_id = ?1", {picked})));
  EXPECT_EQ(V(store.lock()->query_int("SELECT count(*) FROM fact_derivations")),
            V(whole.query_int("SELECT count(*) FROM fact_derivations")));
}

TEST(SlicedReasoning, AnInferenceCutShortIsCompletedByTheNextRun) {
  auto whole = fresh_db("whole");
  StoreHandle sliced(fresh_db("sliced"));
  ASSERT_OK(whole.execute_batch(kSeed));
  ASSERT_OK(sliced.lock()->execute_batch(kSeed));
  ASSERT_TRUE(run_inference(whole));
  // The twentieth derivation's premises cannot be stored: the slices before it stay committed.
  ASSERT_OK(sliced.lock()->execute_batch(
      "CREATE TABLE test_count (n INTEGER); INSERT INTO test_count VALUES (0);"
      "CREATE TRIGGER boom BEFORE INSERT ON derived_facts BEGIN UPDATE test_count SET n = n + 1; "
      "SELECT RAISE(ABORT, 'full') WHERE (SELECT n FROM test_count) >= 20; END;"));
  HoldSlicing slicing;
  slicing.rows = 4;
  slicing.budget = std::chrono::microseconds(0);
  const auto cut = run_inference(sliced, slicing);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "database: full");
  const auto stored = V(sliced.lock()->query_int("SELECT count(*) FROM derived_facts"));
  EXPECT_GT(stored, 0);
  EXPECT_LT(stored, 19);
  ASSERT_OK(sliced.lock()->execute_batch("DROP TRIGGER boom; DROP TABLE test_count;"));
  const auto rest = V(run_inference(sliced, slicing));
  EXPECT_EQ(rest.inserted + stored, V(whole.query_int("SELECT count(*) FROM derived_facts")));
  EXPECT_EQ(live_derivations(*sliced.lock()), live_derivations(whole));
}

TEST(SlicedReasoning, TypedNeighboursInOnePassRankAsEachEntityAlone) {
  // 80 entities with four-number profiles from a fixed sequence, every seventh a copy of an earlier one
  // (ties go by id), some untyped, merged, without a profile or of another length.
  auto db = fresh_db("whole");
  ASSERT_OK(db.execute_batch(
      "INSERT INTO entity_types (id, key, label) VALUES (1, 'person', 'Person'), (2, 'city', 'City');"));
  std::uint32_t seed = 12345;
  const auto next = [&] {
    seed = seed * 1103515245U + 12345U;
    return static_cast<float>((seed >> 16) % 200) / 100.0F - 1.0F;
  };
  std::vector<std::vector<float>> profiles;
  for (int i = 0; i < 80; ++i) {
    std::vector<float> v{next(), next(), next(), next()};
    if (i % 7 == 6) v = profiles[static_cast<std::size_t>(i / 2)];
    if (i == 40) v.push_back(0.5F);
    profiles.push_back(v);
    const auto blob = kivo::graph::encode_embedding_blob(v);
    const std::optional<std::int64_t> type = i % 5 == 4 ? std::nullopt : std::optional<std::int64_t>(1 + i % 2);
    ASSERT_OK(
        db.execute("INSERT INTO entities (id, canonical_name, type_id, profile_embedding) VALUES (?1, ?2, ?3, ?4)",
                   {100 + i, "e" + std::to_string(i), type, i == 30 ? Param() : Param(Param::Blob{blob})}));
  }
  ASSERT_OK(db.execute_batch("UPDATE entities SET merged_into = 101 WHERE id IN (120, 150)"));
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 80; i += 3) ids.push_back(100 + i);
  ids.push_back(9999);  // no such entity
  std::vector<std::vector<NearestTypedEntity>> alone;
  for (const auto id : ids) alone.push_back(V(rank_nearest_typed_entities(db, id, 10)));
  ASSERT_EQ(alone.front().size(), 10U);

  StoreHandle store(std::move(db));
  for (std::int64_t rows : {1, 6, 1000}) {
    SCOPED_TRACE(::testing::Message() << "rows " << rows);
    HoldSlicing slicing;
    slicing.rows = rows;
    slicing.budget = std::chrono::microseconds(0);
    std::uint64_t holds = 0;
    slicing.after_hold = [&](std::uint64_t) { ++holds; };
    EXPECT_EQ(V(rank_nearest_typed_entities(store, ids, 10, slicing)), alone);
    EXPECT_GE(holds, static_cast<std::uint64_t>(50 / rows));
  }
}

}  // namespace
}  // namespace kivo::store::graph
