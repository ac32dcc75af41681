// Entity adjudication over a real store with scripted verdicts: requests of eight, the cache, the
// confusable classes and the merge target.
#include "graph/adjudication.hpp"

#include "kivo/store/graph/facts.hpp"
#include "kivo/store/graph/ontology.hpp"
#include "kivo/store/graph/ontology_seed.hpp"
#include "kivo/store/graph/resolution.hpp"

#include "graph_support.hpp"

namespace kivo::graphjobs {
namespace {

using testing::GraphFixture;

// The script is shared with the models object, so a test can set the adjudicate callback after
// construction and read the recorded request sizes afterwards. Members initialise in declaration
// order, so script has to stay above models.
struct AdjudicationFixture : GraphFixture {
  std::shared_ptr<testing::ModelScript> script = std::make_shared<testing::ModelScript>();
  testing::ScriptedGraphModels models{script};
  AdjudicationFixture() {
    auto db = store.lock();
    EXPECT_TRUE(store::graph::seed_builtin_ontology(*db));
  }
  // A type key has to exist in the seeded ontology, because its id is unwrapped with value(). The
  // store lock is released on return, so calls can be nested as arguments of review, which takes
  // the lock itself.
  std::int64_t entity(std::string_view name, std::optional<std::string_view> type = std::nullopt) {
    auto db = store.lock();
    std::optional<std::int64_t> type_id;
    if (type) type_id = store::graph::entity_type_id_by_key(*db, *type).value();
    return store::graph::create_resolved_entity(*db, type_id, name, std::nullopt).value();
  }
  // The first id becomes the left side of the review. The model sees that side as a, and reason_of
  // searches by it.
  void review(std::int64_t a, std::int64_t b) {
    auto db = store.lock();
    EXPECT_TRUE(store::graph::queue_resolution_review(*db, a, b, 0.5F, "ambiguous_name|0.50", "adjudicating").value());
  }
  // A failed run is recorded as a test failure and then answered with zero counts, so the caller's
  // comparisons never read the value of an error.
  AdjudicationCounts run() {
    auto r = adjudicate_resolution_reviews(store, models, CancelFlag{});
    EXPECT_TRUE(r);
    return r ? *r : AdjudicationCounts{};
  }
  std::string reason_of(std::int64_t a) {
    auto db = store.lock();
    return db
        ->query_row<std::string>("SELECT stage || ' ' || reason FROM resolution_reviews WHERE left_id = ?1", {a},
                                 [](const store::Statement& s) { return s.get_text(0); })
        .value_or("<none>");
  }
  // The inner optional is the nullable column, so nullopt means the entity was not merged. An id
  // without a row throws at value() instead of looking unmerged.
  std::optional<std::int64_t> merged_into(std::int64_t id) {
    auto db = store.lock();
    return db
        ->query_row<std::optional<std::int64_t>>("SELECT merged_into FROM entities WHERE id = ?1", {id},
                                                 [](const store::Statement& s) { return s.get_opt_int(0); })
        .value();
  }
};

// The index ties a verdict to its pair within one request, so it starts at 0 again for every call.
std::vector<llm::AdjudicationVerdict> all(const std::vector<llm::AdjudicationPair>& pairs, llm::Verdict v, float c) {
  std::vector<llm::AdjudicationVerdict> out;
  for (std::uint64_t i = 0; i < pairs.size(); ++i) out.push_back({i, v, c});
  return out;
}

TEST(Adjudication, SeventyReviewsGiveSixtyFourConsideredInEightRequests) {
  AdjudicationFixture f;
  // C++ does not fix which of the two arguments is evaluated first, so either side may get the
  // lower id. Nothing below depends on that.
  for (int i = 0; i < 70; ++i) f.review(f.entity("Left " + std::to_string(i)), f.entity("Right " + std::to_string(i)));
  f.script->adjudicate = [](const auto& pairs) { return all(pairs, llm::Verdict::different, 0.95F); };
  const auto c = f.run();
  // The fields are considered, merged, kept and to_human. Of the 70 reviews 64 are taken, and all
  // are kept apart by the "different" verdict, which leaves 70 - 64 = 6 pending.
  EXPECT_EQ(c, (AdjudicationCounts{64, 0, 64, 0}));
  // The parentheses matter: they make eight elements of value 8, while braces would make a vector
  // of two.
  EXPECT_EQ(f.script->adjudicated, std::vector<std::size_t>(8, 8));
  EXPECT_EQ(f.count("SELECT count(*) FROM resolution_reviews WHERE status = 'pending'"), 6);
  EXPECT_EQ(f.count("SELECT count(*) FROM resolution_verdicts"), 64);

  // The verdicts are cached: the same pairs reviewed again never reach the model.
  f.script->adjudicated.clear();
  {
    auto db = f.store.lock();
    // All 70 reviews become pending again, including the six that were never judged. The next run
    // takes the same 64 oldest ones, so those six without a cached verdict are not reached.
    ASSERT_TRUE(db->execute("UPDATE resolution_reviews SET status = 'pending', decided_at = NULL"));
  }
  const auto again = f.run();
  EXPECT_EQ(again.kept, 64U);
  EXPECT_TRUE(f.script->adjudicated.empty()) << "the 64 oldest all had cached verdicts";
}

TEST(Adjudication, ConfusableClassesSkipTheModelAndVerdictsDecide) {
  AdjudicationFixture f;
  const auto project = f.entity("Falcon", "project");
  const auto org = f.entity("Falcon Inc", "organization");
  f.review(project, org);
  const auto weak_a = f.entity("Weak A"), weak_b = f.entity("Weak B");
  f.review(weak_a, weak_b);
  const auto unsure_a = f.entity("Unsure A"), unsure_b = f.entity("Unsure B");
  f.review(unsure_a, unsure_b);
  // big is created first and has the lower id, but it is passed to review as the right side. The
  // merge target therefore has to come from the id and not from the side.
  const auto big = f.entity("Big Co"), small = f.entity("Big Company");
  f.review(small, big);
  f.script->adjudicate = [](const std::vector<llm::AdjudicationPair>& pairs) {
    std::vector<llm::AdjudicationVerdict> out;
    for (std::uint64_t i = 0; i < pairs.size(); ++i) {
      // 0.79 here and 0.8 for Big Company lie on either side of the confidence at which a "same"
      // verdict merges. The unsure verdict goes to the user even at 0.95.
      if (pairs[i].a.name == "Weak A") out.push_back({i, llm::Verdict::same, 0.79F});
      if (pairs[i].a.name == "Unsure A") out.push_back({i, llm::Verdict::unsure, 0.95F});
      if (pairs[i].a.name == "Big Company") out.push_back({i, llm::Verdict::same, 0.8F});
    }
    out.push_back({99, llm::Verdict::same, 1.0F});  // out of range: ignored
    return out;
  };
  const auto c = f.run();
  // Four reviews are considered although the model saw three, because the confusable pair counts
  // too. One merges, and the confusable, weak and unsure pairs make up the three for the user.
  EXPECT_EQ(c, (AdjudicationCounts{4, 1, 0, 3}));
  EXPECT_EQ(f.script->adjudicated, (std::vector<std::size_t>{3})) << "the confusable pair never went to the model";
  EXPECT_EQ(f.reason_of(project), "human confusable_types");
  EXPECT_EQ(f.reason_of(weak_a), "human unsure|0.79");
  EXPECT_EQ(f.reason_of(unsure_a), "human unsure|0.95");
  // Equal live facts: the lower id is the target.
  EXPECT_EQ(f.merged_into(small), big);
  EXPECT_FALSE(f.merged_into(big));
  // The merge reason carries the confidence with two decimals, so 0.8 is stored as 0.80.
  EXPECT_EQ(f.count("SELECT count(*) FROM entity_merges WHERE reason = 'adjudicated|0.80'"), 1);
}

TEST(Adjudication, TheEntityWithMoreLiveFactsIsTheMergeTarget) {
  AdjudicationFixture f;
  const auto older = f.entity("Acme");
  const auto busier = f.entity("Acme Corp");
  const auto other = f.entity("Bob Stone");
  {
    auto db = f.store.lock();
    // The fact has busier as its subject and is the only difference in its favour: older has the
    // lower id and would win a tie.
    ASSERT_TRUE(store::graph::store_fact(*db, busier, std::nullopt, store::graph::FactObject(other), {}, 0.9F));
  }
  f.review(older, busier);
  f.script->adjudicate = [](const auto& pairs) { return all(pairs, llm::Verdict::same, 0.9F); };
  EXPECT_EQ(f.run().merged, 1U);
  EXPECT_EQ(f.merged_into(older), busier) << "more live facts wins over the lower id";
  EXPECT_EQ(f.count("SELECT count(*) FROM entity_merges WHERE reason = 'adjudicated|0.90'"), 1);
}

// The owner ("You", id 1) is the target of every merge it is part of, even with fewer facts; a merge
// the store refuses goes to the user, and neither stops the run nor comes back from the cache.
TEST(Adjudication, TheOwnerSurvivesAndARefusedMergeGoesToTheUser) {
  AdjudicationFixture f;
  const auto busy = f.entity("Me Myself");
  const auto other = f.entity("Bob Stone");
  {
    auto db = f.store.lock();
    ASSERT_TRUE(store::graph::store_fact(*db, busy, std::nullopt, store::graph::FactObject(other), {}, 0.9F));
  }
  // busy has a live fact and is the left side, so only the owner rule can make id 1 the target.
  f.review(busy, 1);
  // Declarators are evaluated from left to right, so the ids rise from a to c. None of the three
  // has a fact, so b merges into a.
  const auto a = f.entity("Acme"), b = f.entity("Acme Corp"), c = f.entity("ACME");
  f.review(a, b);
  f.review(b, c);  // b is merged into a by the pair before: this merge is refused
  f.script->adjudicate = [](const auto& pairs) { return all(pairs, llm::Verdict::same, 0.95F); };
  const auto counts = f.run();
  EXPECT_EQ(counts, (AdjudicationCounts{3, 2, 0, 1}));
  EXPECT_EQ(f.merged_into(busy), 1) << "the owner is the target whatever its facts";
  EXPECT_FALSE(f.merged_into(1));
  EXPECT_EQ(f.merged_into(b), a);
  EXPECT_FALSE(f.merged_into(c));
  // The refused review stays pending, but its stage changes from "adjudicating" to "human". That
  // keeps it open for the user while the next run passes it by.
  EXPECT_EQ(f.count("SELECT count(*) FROM resolution_reviews WHERE status = 'pending' AND stage = 'human' AND "
                    "reason = 'merge_refused|already_merged'"),
            1);
  // A second run finds nothing left to adjudicate and goes on; the model is not asked again.
  f.script->adjudicated.clear();
  // Called directly and not through run(), so that an error can be printed with its code.
  const auto again = adjudicate_resolution_reviews(f.store, f.models, CancelFlag{});
  ASSERT_TRUE(again) << type_resolution_error_code(again.error());
  EXPECT_EQ(again->considered, 0U);
  EXPECT_TRUE(f.script->adjudicated.empty());
}

TEST(Adjudication, AFailedRequestSendsItsReviewsToTheUserAndCancelStops) {
  AdjudicationFixture f;
  f.review(f.entity("A One"), f.entity("A Two"));
  f.script->adjudicate = [](const auto&) -> llm::LlmResult<std::vector<llm::AdjudicationVerdict>> {
    return std::unexpected(llm::LlmError::run("boom"));
  };
  const auto c = f.run();
  // A failed model request does not fail the run: the counts still come back, and the review waits
  // for the user with the reason "no_model".
  EXPECT_EQ(c.to_human, 1U);
  EXPECT_EQ(f.count("SELECT count(*) FROM resolution_reviews WHERE reason = 'no_model' AND stage = 'human'"), 1);

  // The first review has already moved to the user, so a new one is needed to give the cancelled
  // run something it could have worked on.
  f.review(f.entity("B One"), f.entity("B Two"));
  CancelFlag cancel;
  cancel.cancel();
  auto r = adjudicate_resolution_reviews(f.store, f.models, cancel);
  ASSERT_FALSE(r);
  // A cancel has a code but no error text, so a caller can tell it from a failure that should be
  // shown. A store error is reduced to "db_error" and its own message is dropped.
  EXPECT_EQ(graph_stage_error_text(r.error()), std::nullopt);
  EXPECT_EQ(type_resolution_error_code(r.error()), "cancelled");
  EXPECT_EQ(type_resolution_error_code(ResolutionError(store::StoreError::database("x"))), "db_error");
}

}  // namespace
}  // namespace kivo::graphjobs
