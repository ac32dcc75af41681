// The resolution review queue, the verdict cache and the user's decisions, over a real database.
#include <string>

#include <gtest/gtest.h>

#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/merges.hpp"
#include "kivo/store/graph/resolution.hpp"
#include "kivo/store/graph/settings.hpp"

#include "../test_support.hpp"
#include "graph_support.hpp"

namespace kivo::store::graph {
namespace {

using store::testing::fresh_db;

// The ids are fixed because the tests name them as literals. No row uses id 1: the owner test
// queues entity 1 without inserting it, so the fresh database must already hold it.
constexpr const char* kPeople = R"sql(
INSERT INTO entity_types (id, key, label) VALUES (1, 'person', 'Person'), (2, 'organization', 'Organization');
INSERT INTO relation_types (id, key, label) VALUES (1, 'works_at', 'works at'), (2, 'knows', 'knows');
INSERT INTO entities (id, type_id, canonical_name) VALUES (5, 1, 'Ada'), (7, 1, 'Ada L.'), (9, 1, 'Bob'),
  (12, 2, 'Acme'), (40, 2, 'ACME');
)sql";

struct Db {
  Connection db = fresh_db("reviews");
  // EXPECT rather than ASSERT, because a fatal gtest assertion returns from its function and so
  // does not compile in a constructor. A failed seed is reported, but the test body still runs.
  Db() { EXPECT_TRUE(db.execute_batch(kPeople)); }
  // Adds n identical "knows" facts from the entity to Bob (9), which raises the entity's fact
  // count. Bob gains the same links as their object, so the counts are only meaningful for pairs
  // that leave him out. A failed ASSERT leaves this helper, not the calling test.
  void facts(std::int64_t entity, int n) {
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(db.execute("INSERT INTO facts (subject_id, predicate_id, object_id) VALUES (?1, 2, 9)", {entity}));
  }
};

TEST(ResolutionQueue, OnePendingReviewPerUnorderedPair) {
  Db f;
  const auto first = V(queue_resolution_review(f.db, 5, 9, 0.41F, "ambiguous_name|0.41", "adjudicating"));
  ASSERT_TRUE(first);
  // The swapped pair counts as the same pair even with another score and reason. The refusal is an
  // empty optional inside a successful result, not an error; a pair of one entity with itself gets
  // the same answer.
  EXPECT_FALSE(V(queue_resolution_review(f.db, 9, 5, 0.5F, "x", "adjudicating")));
  EXPECT_FALSE(V(queue_resolution_review(f.db, 7, 7, 0.5F, "x", "adjudicating")));
  EXPECT_EQ(V(f.db.query_int("SELECT count(*) FROM resolution_reviews")), 1);
  // The float is widened before comparing: 0.41F becomes about 0.4099999964 as a double, which
  // EXPECT_DOUBLE_EQ would not accept as equal to the literal 0.41.
  EXPECT_DOUBLE_EQ(V(f.db.query_row<double>("SELECT score FROM resolution_reviews", {},
                                            [](const Statement& s) { return s.get_double(0); })),
                   static_cast<double>(0.41F));
  ASSERT_TRUE(set_review_outcome(f.db, *first, false));
  // Only a pending review blocks its pair. Once the first is decided, here as kept, the pair can
  // be queued again.
  EXPECT_TRUE(V(queue_resolution_review(f.db, 9, 5, 0.5F, "x", "adjudicating")));
}

TEST(ResolutionQueue, AdjudicationTakesTheOldestAndOutcomesTouchOnlyPendingReviews) {
  Db f;
  ASSERT_TRUE(f.db.execute_batch(
      "INSERT INTO resolution_reviews (id, left_id, right_id, stage, created_at) VALUES "
      "(3, 5, 9, 'adjudicating', '2024-01-01 00:00:00'), (1, 7, 9, 'adjudicating', '2024-01-01 00:00:00'), "
      "(2, 12, 40, 'adjudicating', '2024-01-01 00:00:00'), (4, 5, 12, 'human', '2023-01-01 00:00:00'), "
      "(5, 7, 12, 'adjudicating', '2023-06-01 00:00:00');"));
  // Order is by created_at, then id. Review 5 (June 2023) comes first, then 1 and 2 out of the
  // three that share the 2024 time, and the limit of 3 cuts off review 3. Review 4 is the oldest
  // of all but is skipped, being in the human stage.
  EXPECT_EQ(V(next_reviews_for_adjudication(f.db, 3)),
            (std::vector<AdjudicationItem>{{5, 7, 12}, {1, 7, 9}, {2, 12, 40}}));

  ASSERT_TRUE(set_review_outcome(f.db, 1, true));
  // The "-" shows that decided_by stays null on this path, whereas decide_resolution_review below
  // records "you".
  EXPECT_EQ(V(f.db.query_text("SELECT status || ',' || (decided_at IS NOT NULL) || ',' || coalesce(decided_by, '-') "
                              "FROM resolution_reviews WHERE id = 1")),
            "merged,1,-");
  ASSERT_TRUE(set_review_outcome(f.db, 2, false));
  ASSERT_TRUE(move_review_to_stage(f.db, 2, "unsure|0.50"));  // already kept: unchanged
  ASSERT_TRUE(move_review_to_stage(f.db, 3, "no_model"));
  // The subquery sorts by id so that group_concat joins the rows in a known order. Review 2 keeps
  // its stage and null reason, although the move reported success.
  EXPECT_EQ(V(f.db.query_text("SELECT group_concat(id || ':' || status || ':' || stage || ':' || coalesce(reason, "
                              "'-'), ' ') FROM (SELECT * FROM resolution_reviews ORDER BY id)")),
            "1:merged:adjudicating:- 2:kept:adjudicating:- 3:pending:human:no_model 4:pending:human:- "
            "5:pending:adjudicating:-");
  // Success here does not mean that a row changed: the call also succeeds when the review is
  // already decided.
  ASSERT_TRUE(set_review_outcome(f.db, 1, false));  // decided: stays merged
  EXPECT_EQ(V(f.db.query_text("SELECT status FROM resolution_reviews WHERE id = 1")), "merged");
}

TEST(ResolutionVerdicts, CachedPerPairAndReplaced) {
  Db f;
  EXPECT_FALSE(V(get_resolution_verdict(f.db, "12:40")));
  // The key puts the smaller id first, so (40, 12) and (12, 40) both give "12:40". Without that, a
  // verdict stored from one side would be missed from the other.
  ASSERT_TRUE(put_resolution_verdict(f.db, resolution_pair_key(40, 12), std::nullopt, 0.3F, "m1"));
  auto v = V(get_resolution_verdict(f.db, resolution_pair_key(12, 40)));
  ASSERT_TRUE(v);
  // This tests that the optional is empty, not that it holds false: nullopt is a verdict of its
  // own, and a stored false would fail here.
  EXPECT_FALSE(v->same);
  EXPECT_EQ(v->confidence, 0.3F);
  ASSERT_TRUE(put_resolution_verdict(f.db, "12:40", true, 0.9F, "m2"));
  v = V(get_resolution_verdict(f.db, "12:40"));
  EXPECT_EQ(v->same, std::optional<bool>(true));
  EXPECT_EQ(v->confidence, 0.9F);
  // The second put overwrote the model along with the verdict and confidence.
  EXPECT_EQ(V(f.db.query_text("SELECT model FROM resolution_verdicts")), "m2");
  ASSERT_TRUE(f.db.execute("UPDATE resolution_verdicts SET confidence = 1"));
  EXPECT_EQ(V(get_resolution_verdict(f.db, "12:40"))->confidence, 1.0F);
}

TEST(ResolutionDecisions, KeepAndWordsAndMissingReviews) {
  Db f;
  const auto id = *V(queue_resolution_review(f.db, 5, 7, 0.0F, "contains|Ada", "human"));
  struct Case {
    std::int64_t review;
    const char* word;
    const char* error;
  } refused[] = {{id, "Keep", "unknown_action: Unknown review action: Keep"},
                 {id, "MERGE", "unknown_action: Unknown review action: MERGE"},
                 {999, "nonsense", "not found: review"}};
  // Words match exactly, case included. Review 999 with a bad word reports the missing review, so
  // the review is looked up before the word is judged. The refusals leave the review pending, or
  // the keep below would fail.
  for (const auto& c : refused) {
    const auto r = decide_resolution_review(f.db, c.review, c.word);
    ASSERT_FALSE(r) << c.word;
    EXPECT_EQ(r.error().message(), c.error);
  }
  ASSERT_TRUE(decide_resolution_review(f.db, id, "keep"));
  EXPECT_EQ(V(f.db.query_text("SELECT status || ',' || decided_by FROM resolution_reviews WHERE id = ?1", {id})),
            "kept,you");
  // The filter need not be a whole action name: "review." finds "review.keep". A single event also
  // shows that the refused calls recorded nothing under it.
  const auto audit = V(list_graph_audit(f.db, "review.", 10, 0));
  ASSERT_EQ(audit.events.size(), 1U);
  EXPECT_EQ(audit.events[0].action, "review.keep");
  EXPECT_EQ(audit.events[0].detail.dump(), R"({"left":5,"right":7})");
  // A decided review gives the same error as one that does not exist, so a repeated decision
  // cannot overwrite the first.
  const auto again = decide_resolution_review(f.db, id, "keep");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "not found: review");
}

TEST(ResolutionDecisions, MergeKeepsTheBetterConnectedEntity) {
  struct Case {
    std::int64_t left, right;
    int left_facts, right_facts;
    std::int64_t target;
  } cases[] = {{5, 7, 3, 5, 7}, {7, 5, 4, 4, 5}, {7, 5, 5, 3, 7}};
  // The side with more facts survives: 3 against 5 keeps 7, and 5 against 3 keeps 7 although 5 is
  // the lower id. At 4 against 4 the target is 5, even though it stands on the right.
  for (const auto& c : cases) {
    // Each case needs its own database, since a merge changes the entities the next case would
    // use.
    Db f;
    f.facts(c.left, c.left_facts);
    f.facts(c.right, c.right_facts);
    const auto id = *V(queue_resolution_review(f.db, c.left, c.right, 0.0F, "x", "human"));
    ASSERT_TRUE(decide_resolution_review(f.db, id, "merge"));
    const auto source = c.target == c.left ? c.right : c.left;
    EXPECT_EQ(V(f.db.query_int("SELECT merged_into FROM entities WHERE id = ?1", {source})), c.target);
    EXPECT_EQ(V(f.db.query_text("SELECT status || ',' || decided_by FROM resolution_reviews WHERE id = ?1", {id})),
              "merged,you");
    const auto audit = V(list_graph_audit(f.db, "review.merge", 10, 0));
    ASSERT_EQ(audit.events.size(), 1U);
    const auto merge = V(f.db.query_int("SELECT id FROM entity_merges"));
    // Compared as JSON values, so the order of the keys does not matter.
    EXPECT_EQ(audit.events[0].detail, (nlohmann::json{{"merge", merge}, {"source", source}, {"target", c.target}}));
  }
}

TEST(ResolutionDecisions, MergeDecisionKeepsTheTimeTheMergeMarked) {
  Db f;
  const auto id = *V(queue_resolution_review(f.db, 5, 7, 0.0F, "x", "human"));
  // The merge marks the pair's pending review; a decided_at already present is kept.
  ASSERT_TRUE(f.db.execute_batch(
      "CREATE TRIGGER stamp AFTER UPDATE OF status ON resolution_reviews WHEN NEW.status = 'merged' AND "
      "OLD.status = 'pending' BEGIN UPDATE resolution_reviews SET decided_at = '2001-01-01 00:00:00' WHERE id = "
      "NEW.id; END;"));
  // The trigger stamps a year that no clock would give, so if the decision wrote its own time
  // after the merge, the comparison below would show it.
  ASSERT_TRUE(decide_resolution_review(f.db, id, "merge"));
  EXPECT_EQ(V(f.db.query_text("SELECT decided_at FROM resolution_reviews WHERE id = ?1", {id})), "2001-01-01 00:00:00");
}

TEST(ResolutionDecisions, OwnerWithFewerFactsIsRefusedAndTheReviewStaysPending) {
  Db f;
  f.facts(5, 2);
  const auto id = *V(queue_resolution_review(f.db, 1, 5, 0.0F, "x", "human"));
  // Entity 1 has no facts against two for entity 5, so the fact count would make it the source.
  // The merge is refused rather than turned round.
  const auto r = decide_resolution_review(f.db, id, "merge");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "owner_entity");
  EXPECT_EQ(V(f.db.query_text("SELECT status FROM resolution_reviews WHERE id = ?1", {id})), "pending");
}

TEST(ResolutionReviewList, HumanStageOnlyNewestFirstWithSummaries) {
  Db f;
  ASSERT_TRUE(f.db.execute_batch(
      "INSERT INTO facts (subject_id, predicate_id, object_id, valid_from, valid_from_precision, confidence) VALUES "
      "(5, 1, 12, '2021-03-15', 'day', 0.9), (5, 2, 9, NULL, NULL, 0.8), (5, 2, 7, NULL, NULL, 0.7), "
      "(9, 2, 5, NULL, NULL, 0.6);"
      "INSERT INTO resolution_reviews (id, left_id, right_id, stage, reason, created_at) VALUES "
      "(1, 5, 40, 'human', 'a', '2024-01-01 00:00:00'), (2, 9, 12, 'human', 'b', '2024-01-01 00:00:00'), "
      "(3, 7, 9, 'adjudicating', 'c', '2025-01-01 00:00:00'), (4, 7, 12, 'human', 'd', '2023-01-01 00:00:00');"));
  // The total counts all three human reviews, not just the page. Reviews 2 and 1 share a time, so
  // the higher id comes first; review 3 is newer but still adjudicating.
  const auto page = V(list_resolution_reviews(f.db, 2, 0));
  EXPECT_EQ(page.total, 3);
  ASSERT_EQ(page.items.size(), 2U);
  EXPECT_EQ(page.items[0].id, 2);
  EXPECT_EQ(page.items[1].id, 1);
  const auto& ada = page.items[1].left;
  EXPECT_EQ(ada.name, "Ada");
  EXPECT_EQ(ada.type_label, std::optional<std::string>("Person"));
  // Three facts with Ada as subject plus one with her as object.
  EXPECT_EQ(ada.degree, 4);
  // Ordered by falling confidence: 0.9, 0.8, 0.7. Bob's fact about Ada, at 0.6, counts towards the
  // degree but is not listed. A day-precise start is shown to the month, and a fact without dates
  // gets no range.
  EXPECT_EQ(ada.top_facts,
            (std::vector<std::string>{"works at → Acme (2021-03 → now)", "knows → Bob", "knows → Ada L."}));
  EXPECT_TRUE(page.items[1].right.top_facts.empty());
  EXPECT_EQ(V(list_resolution_reviews(f.db, 10, 2)).items.size(), 1U);

  // A review whose entity has gone fails the whole page.
  ASSERT_TRUE(f.db.execute("PRAGMA foreign_keys = OFF"));
  // With foreign keys enforced, the update to a nonexistent entity would be rejected.
  ASSERT_TRUE(f.db.execute("UPDATE resolution_reviews SET right_id = 999 WHERE id = 4"));
  const auto broken = list_resolution_reviews(f.db, 10, 0);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "not found: entity");
}

// The page reads its entities' summaries together; each is the summary of that entity alone, over
// entities in several reviews, facts typed and untyped (with and without an evidence word), self
// loops, retracted facts, tied confidences and entities with more facts than a summary shows or none.
TEST(ResolutionReviewList, ThePagesSummariesAreThoseOfEachEntityAlone) {
  // Starts without kPeople, whose ids would clash with these rows. Subjects run from 2 to 36, so
  // entities 37 to 41 are never a subject. Of the untyped facts, 18 has "met" and "knows" once
  // each, so the tie goes to "knows"; 36 has "met" twice and "knows" once, so "met" wins.
  auto db = fresh_db("reviews");
  ASSERT_TRUE(db.execute_batch(
      "INSERT INTO relation_types (id, key, label) VALUES (1, 'knows', 'knows');"
      "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 41) INSERT INTO entities (id, "
      "canonical_name) SELECT i, 'e' || i FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) INSERT INTO facts (id, "
      "subject_id, predicate_id, object_id, object_value, invalidated_at, confidence, recorded_at) SELECT i, 2 + (i * "
      "7) % 35, CASE WHEN i % 3 = 0 THEN NULL ELSE 1 END, CASE WHEN i % 23 = 0 THEN NULL WHEN i % 17 = 0 THEN 2 + (i * "
      "7) % 35 ELSE 2 + (i * 11 + 3) % 35 END, CASE WHEN i % 23 = 0 THEN '1' END, CASE WHEN i % 13 = 0 THEN "
      "'2024-01-01 00:00:00' END, (i % 4) / 4.0, '2024-01-0' || (1 + i % 3) || ' 00:00:00' FROM n;"
      "INSERT INTO graph_chunks (id, source_kind, source_id, seq, text, text_hash) VALUES (1, 'note', 1, 0, 't', 'h'), "
      "(2, 'note', 1, 1, 'u', 'i'), (3, 'note', 1, 2, 'v', 'j');"
      "INSERT INTO fact_evidence (fact_id, chunk_id, proposed_predicate, source_kind, source_id) SELECT id, 1, CASE "
      "id % 2 WHEN 0 THEN 'met' END, 'note', 1 FROM facts WHERE id % 6 = 0;"
      // Two words as often as each other (the first in text order is the word), and one proposed more.
      "INSERT INTO fact_evidence (fact_id, chunk_id, proposed_predicate, source_kind, source_id) SELECT id, 2, "
      "'knows', 'note', 1 FROM facts WHERE id % 9 = 0;"
      "INSERT INTO fact_evidence (fact_id, chunk_id, proposed_predicate, source_kind, source_id) SELECT id, 3, 'met', "
      "'note', 1 FROM facts WHERE id % 36 = 0;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) INSERT OR IGNORE INTO "
      "resolution_reviews (left_id, right_id, stage, reason, created_at) SELECT 2 + i % 40, 2 + (i * 7 + 1) % 40, "
      "'human', 'r', '2024-01-0' || (1 + i % 5) || ' 00:00:00' FROM n WHERE i % 40 <> (i * 7 + 1) % 40;"));
  const auto page = V(list_resolution_reviews(db, 1000, 0));
  // Guards against a nearly empty comparison, since INSERT OR IGNORE drops repeated pairs: i = 41
  // gives 3 and 10 again, as i = 1 did.
  ASSERT_GT(page.items.size(), 30U);
  std::size_t lines = 0;
  for (const auto& item : page.items) {
    for (const auto* got : {&item.left, &item.right}) {
      const auto want = V(review_entity_summary(db, got->id));
      EXPECT_EQ(got->name, want.name);
      EXPECT_EQ(got->type_label, want.type_label);
      EXPECT_EQ(got->color, want.color);
      EXPECT_EQ(got->disambiguator, want.disambiguator);
      EXPECT_EQ(got->degree, want.degree) << got->id;
      EXPECT_EQ(got->top_facts, want.top_facts) << got->id;
      lines += got->top_facts.size();
    }
  }
  // Empty fact lists would also compare equal, so this makes sure that many real lines were
  // compared.
  EXPECT_GT(lines, 100U);
  // The same reviews in pages of seven are the same items.
  std::vector<std::int64_t> paged;
  // The reviews share five dates, so paging relies on a fixed order among equal times; otherwise a
  // review could appear on two pages or on none.
  for (std::int64_t offset = 0; offset < static_cast<std::int64_t>(page.items.size()); offset += 7) {
    const auto part = V(list_resolution_reviews(db, 7, offset));
    for (const auto& item : part.items) paged.push_back(item.id);
  }
  std::vector<std::int64_t> whole;
  for (const auto& item : page.items) whole.push_back(item.id);
  EXPECT_EQ(paged, whole);
}

TEST(EntityMergeList, NewestFirstWithCurrentNamesAndReverts) {
  Db f;
  // The source comes first and the target second: 7 is merged into 5.
  const auto m1 = V(merge_entities(f.db, 7, 5, "you", "first"));
  const auto m2 = V(merge_entities(f.db, 40, 12, std::nullopt, "second"));
  ASSERT_TRUE(revert_entity_merge(f.db, m2));
  ASSERT_TRUE(f.db.execute("UPDATE entities SET canonical_name = 'Ada Lovelace' WHERE id = 5"));
  // Backdating the first merge makes the order certain, as both could otherwise carry the same
  // time.
  ASSERT_TRUE(f.db.execute("UPDATE entity_merges SET created_at = '2020-01-01 00:00:00' WHERE id = ?1", {m1}));
  const auto page = V(list_entity_merges(f.db, 10, 0));
  // A reverted merge stays in the list and in the total, marked by reverted_at.
  EXPECT_EQ(page.total, 2);
  ASSERT_EQ(page.merges.size(), 2U);
  EXPECT_EQ(page.merges[0].id, m2);
  EXPECT_TRUE(page.merges[0].reverted_at);
  EXPECT_FALSE(page.merges[0].actor);
  // The rename came after the merge, so the name is read from the entity as it is now, not as it
  // was when merged.
  EXPECT_EQ(page.merges[1].target_name, "Ada Lovelace");
  EXPECT_EQ(page.merges[1].actor, std::optional<std::string>("you"));
  EXPECT_FALSE(page.merges[1].reverted_at);
}

}  // namespace
}  // namespace kivo::store::graph
