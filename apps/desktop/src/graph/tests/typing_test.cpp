// Type resolution over a real store with the built-in ontology, its class vectors from the scripted
// embedder, and scripted picks.
#include "graph/typing.hpp"

#include "kivo/store/graph/ontology.hpp"
#include "kivo/store/graph/ontology_misses.hpp"
#include "kivo/store/graph/ontology_seed.hpp"
#include "kivo/store/graph/resolution.hpp"

#include "graph_support.hpp"

namespace kivo::graphjobs {
namespace {

// Each fixture has its own store with the seeded ontology, the class vectors and two entities
// without a class, so a plain run has two entries to resolve. `models` holds the same script
// object as `script`, which lets a test change the picks after construction.
struct TypingFixture : testing::GraphFixture {
  std::shared_ptr<testing::ModelScript> script = std::make_shared<testing::ModelScript>();
  // Must stay below `script`: members are initialised in the order they are declared, and this one
  // takes that pointer.
  testing::ScriptedGraphModels models{script};
  std::int64_t a = 0, b = 0;
  TypingFixture() {
    auto db = store.lock();
    EXPECT_TRUE(store::graph::seed_builtin_ontology(*db));
    testing::embed_classes_as_scripted(*db);
    a = store::graph::create_resolved_entity(*db, std::nullopt, "Acme Corp", std::nullopt).value();
    b = store::graph::create_resolved_entity(*db, std::nullopt, "Ana Lopez", std::nullopt).value();
  }
  // The records of the latest `retype` call, replaced by each new call. Still empty after a run
  // means the model was never asked to pick.
  std::vector<llm::RetypeRecord> seen;
  // Makes the model take the first candidate of each record at the given confidence, or no class
  // when `confidence` is empty or the record has no candidates. The stored function captures
  // `this`, so the fixture must not be copied or moved while the script can still be called.
  void pick(std::optional<float> confidence) {
    script->retype = [this, confidence](const std::vector<llm::RetypeRecord>& records) {
      seen = records;
      std::vector<llm::RetypeChoice> out;
      for (const auto& r : records) {
        if (!confidence || r.candidates.empty())
          out.push_back({std::nullopt, 0.9F, "no idea"});
        else
          out.push_back({r.candidates.front().id, *confidence, "fits"});
      }
      return out;
    };
  }
};

// 0.84 is just under the bar and the next test passes with 0.85, so together they pin
// `kTypingConfidence` from both sides. Both picks must wait in `for_review`, with no batch row and
// no class written.
TEST(TypeResolution, PicksUnderTheBarMakeNoBatch) {
  TypingFixture f;
  f.pick(0.84F);
  auto r = run_type_resolution(f.store, f.models, CancelFlag{});
  ASSERT_TRUE(r);
  ASSERT_EQ(f.seen.size(), 2U);
  EXPECT_FALSE(f.seen[0].candidates.empty());
  EXPECT_LE(f.seen[0].candidates.size(), kTypingCandidates);
  EXPECT_FALSE(r->batch);
  EXPECT_EQ(r->retyped, 0U);
  EXPECT_EQ(r->for_review.size(), 2U);
  // The crossing check compares the pick with the entity's present class and is skipped when there
  // is none, so low confidence alone holds these back.
  EXPECT_FALSE(r->for_review[0].crosses_axis) << "an entity without a class crosses nothing";
  EXPECT_EQ(f.count("SELECT count(*) FROM graph_batches"), 0);
  EXPECT_EQ(f.count("SELECT count(*) FROM entities WHERE type_id IS NOT NULL AND id > 1"), 0);
}

// A pick exactly at the bar is applied, and both entities go into one batch, not one each. An
// answer without a pick lands in `left_alone` with the model's reason.
TEST(TypeResolution, ConfidentPicksAreOneBatchAndNoPickIsLeftAlone) {
  TypingFixture f;
  f.pick(0.85F);
  auto r = run_type_resolution(f.store, f.models, CancelFlag{});
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->batch);
  EXPECT_EQ(r->retyped, 2U);
  EXPECT_EQ(f.count("SELECT count(*) FROM graph_batches WHERE kind = 'type_resolution' AND actor IS NULL"), 1);
  EXPECT_EQ(f.count("SELECT count(*) FROM entities WHERE type_source = 'inferred'"), 2);

  // A second store, because the run above has already given the entities of `f` their classes.
  TypingFixture g;
  g.pick(std::nullopt);
  auto left = run_type_resolution(g.store, g.models, CancelFlag{});
  ASSERT_TRUE(left);
  ASSERT_EQ(left->left_alone.size(), 2U);
  EXPECT_EQ(left->left_alone[0].reason, "no idea");
  // Set even though nothing was picked: it is the key of the first candidate in the entry, not
  // part of the model's answer.
  EXPECT_TRUE(left->left_alone[0].top_candidate);
  EXPECT_FALSE(left->batch);

  // `g` can be used again because the run above wrote nothing, so its entities still need a class.
  // With no entities to resolve, the run would return an empty outcome before it looked at the
  // flag, and no `cancelled` error would come back.
  CancelFlag cancel;
  cancel.cancel();
  auto stopped = run_type_resolution(g.store, g.models, cancel);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(type_resolution_error_code(stopped.error()), "cancelled");
}

// Ten texts (a profile and a name for each of five entities) are embedded eight, then two; a cancel
// between the two batches ends the run before the second, with nothing retyped.
TEST(TypeResolution, TextsAreEmbeddedEightAtATimeAndACancelBetweenBatchesStops) {
  // Passes each call on to the scripted models and notes the size of every embedding batch. It can
  // also raise a cancel from inside a run, at a point the test could not otherwise hit reliably.
  struct Counting final : GraphModels {
    testing::ScriptedGraphModels inner;
    std::vector<std::size_t> batches;
    // Null means no cancel. Otherwise it points at the flag given to the run, which must outlive
    // this object's last `embed` call.
    CancelFlag* cancel_after_first = nullptr;
    explicit Counting(std::shared_ptr<testing::ModelScript> s) : inner(std::move(s)) {}
    llm::LlmResult<std::vector<std::vector<float>>> embed(const std::vector<std::string>& texts, PrefixKind p,
                                                          const CancelFlag& c) override {
      batches.push_back(texts.size());
      auto r = inner.embed(texts, p, c);
      // Raised after the inner call has returned its vectors, so the first batch succeeds and it
      // is the check before the next batch that ends the run.
      if (cancel_after_first) cancel_after_first->cancel();
      return r;
    }
    llm::LlmResult<llm::ExtractionRun> extract(const llm::ExtractionRequest& r, const CancelFlag& c) override {
      return inner.extract(r, c);
    }
    llm::LlmResult<std::vector<llm::AdjudicationVerdict>> adjudicate(const std::vector<llm::AdjudicationPair>& p,
                                                                     const CancelFlag& c) override {
      return inner.adjudicate(p, c);
    }
    llm::LlmResult<std::vector<llm::RetypeChoice>> retype(const std::vector<llm::RetypeRecord>& r,
                                                          const CancelFlag& c) override {
      return inner.retype(r, c);
    }
    std::string generation_name() const override { return inner.generation_name(); }
    std::string embedding_name() const override { return inner.embedding_name(); }
  };
  // Adds three entities to the fixture's two. The lock is released when the lambda returns, before
  // the run needs the store.
  const auto five = [](TypingFixture& f) {
    auto db = f.store.lock();
    for (const char* name : {"Blue Harbor", "Delta Works", "Ema Stone"})
      ASSERT_TRUE(store::graph::create_resolved_entity(*db, std::nullopt, name, std::nullopt));
  };
  TypingFixture f;
  five(f);
  f.pick(0.95F);
  // Shares the script of `f`, so the picks set through `f.pick` and the records kept in `f.seen`
  // work here although `f.models` is not used.
  Counting whole(f.script);
  auto r = run_type_resolution(f.store, whole, CancelFlag{});
  ASSERT_TRUE(r);
  EXPECT_EQ(whole.batches, (std::vector<std::size_t>{8, 2}));
  EXPECT_EQ(f.seen.size(), 5U);
  EXPECT_TRUE(r->batch);

  TypingFixture g;
  five(g);
  g.pick(0.95F);
  CancelFlag cancel;
  Counting stopped(g.script);
  stopped.cancel_after_first = &cancel;
  auto c = run_type_resolution(g.store, stopped, cancel);
  ASSERT_FALSE(c);
  EXPECT_EQ(type_resolution_error_code(c.error()), "cancelled");
  EXPECT_EQ(stopped.batches, (std::vector<std::size_t>{8})) << "the second batch was embedded after the cancel";
  EXPECT_TRUE(g.seen.empty()) << "the model was asked to pick after the cancel";
  EXPECT_EQ(g.count("SELECT count(*) FROM entities WHERE type_id IS NOT NULL AND id > 1"), 0);
}

// A pick outside the entity's class crosses its axis and waits for review however sure the model is,
// until that refinement is approved; a pick below the class does not cross.
TEST(TypeResolution, APickAcrossTheClassWaitsUntilItsRefinementIsApproved) {
  // Acme Corp is given the class `organization` directly in the store, so that a pick can be
  // compared with a class it already has. The same pick is then run twice, before and after the
  // refinement is approved.
  TypingFixture f;
  const std::int64_t organization = f.count("SELECT id FROM entity_types WHERE key = 'organization'");
  ASSERT_TRUE(f.store.lock()->execute_batch("UPDATE entities SET type_id = " + std::to_string(organization) +
                                            ", proposed_type = 'vendor' WHERE canonical_name = 'Acme Corp'"));
  std::vector<std::int64_t> below;
  {
    auto db = f.store.lock();
    below = store::graph::type_descendant_ids(*db, organization).value();
  }
  // Filled once, in the first run, and kept for the second, so both runs pick the same class and
  // only the approval differs between them.
  std::optional<std::string> across;
  std::int64_t across_id = 0;
  // Looks up classes in the store in the middle of a run; `run_type_resolution` holds no store
  // lock while the model picks.
  f.script->retype = [&](const std::vector<llm::RetypeRecord>& records) {
    f.seen = records;
    std::vector<llm::RetypeChoice> out;
    for (const auto& r : records) {
      if (r.name != "Acme Corp") {
        // The other entity gets no pick and goes to `left_alone`, so the counts below speak of
        // Acme Corp alone.
        out.push_back({std::nullopt, 0.9F, "not asked"});
        continue;
      }
      for (const auto& c : r.candidates) {
        const auto id = f.count("SELECT id FROM entity_types WHERE key = '" + c.id + "'");
        const bool is_below = std::find(below.begin(), below.end(), id) != below.end();
        if (!is_below && id != organization && !across) across = c.id, across_id = id;
      }
      // 0.99 is well over the bar, so crossing the class is the only thing that can hold this pick
      // back.
      out.push_back({across, 0.99F, "fits"});
    }
    return out;
  };
  auto first = run_type_resolution(f.store, f.models, CancelFlag{});
  ASSERT_TRUE(first);
  ASSERT_TRUE(across) << "no candidate outside the class to try";
  ASSERT_EQ(first->for_review.size(), 1U);
  EXPECT_TRUE(first->for_review[0].crosses_axis);
  EXPECT_EQ(first->for_review[0].to_type_id, across_id);
  EXPECT_EQ(first->retyped, 0U);

  {
    auto db = f.store.lock();
    // The pair has a direction, from the present class to the picked one; the reverse pair would
    // not release this pick.
    ASSERT_TRUE(store::graph::add_type_refinement_pair(*db, organization, across_id));
  }
  auto approved = run_type_resolution(f.store, f.models, CancelFlag{});
  ASSERT_TRUE(approved);
  EXPECT_TRUE(approved->for_review.empty());
  EXPECT_EQ(approved->retyped, 1U);
  EXPECT_EQ(f.count("SELECT type_id FROM entities WHERE canonical_name = 'Acme Corp'"), across_id);
}

// An entry's candidates take turns: the nearest class by description, the nearest by label, the class
// its typed neighbours vote for, then the second of each, and so on, each class once, six at most.
TEST(TypeResolution, CandidatesTakeTurnsByDescriptionByLabelAndByTheNeighboursVote) {
  // In the second case one class is nearest both by description and by label. It is offered once,
  // and the vote's class moves up from third place to second.
  const struct {
    const char* what;
    bool label_is_description;  // the nearest by label is the nearest by description too
  } cases[] = {{"three nearest classes", false}, {"the nearest by label taken already", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TypingFixture f;
    std::int64_t by_description = 0, by_label = 0, by_vote = 0;
    {
      auto db = f.store.lock();
      const auto types = store::graph::list_entity_types(*db);
      ASSERT_TRUE(types);
      for (const auto& t : *types) {
        if (t.key == "project") by_description = t.id;
        if (t.key == "tool") by_label = t.id;
        if (t.key == "place") by_vote = t.id;
      }
      // Ids start at 0 here, so a key missing from the ontology fails at this line and not later
      // as a puzzling order.
      ASSERT_TRUE(by_description && by_label && by_vote);
      if (c.label_is_description) by_label = by_description;
      // Ana Lopez has no facts: her profile is "Ana Lopez: ", and her name is embedded alone.
      ASSERT_TRUE(store::graph::store_type_embedding(
          *db, "entity", {by_description, false, "test", "scripted-embed", testing::hash_unit_vector("Ana Lopez: ")}));
      // `true` stores the label vector and `false` above the description vector. Both are made
      // from the exact texts the run embeds, so a change to the profile format in
      // `run_type_resolution_batch`, even to its ": ", breaks the match.
      ASSERT_TRUE(store::graph::store_type_embedding(
          *db, "entity", {by_label, true, "test", "scripted-embed", testing::hash_unit_vector("Ana Lopez")}));
      // A typed neighbour with her profile vector.
      const auto profile = testing::hash_unit_vector("what is said of Ana");
      // Ana and the typed neighbour get the same vector, which makes that neighbour as similar as
      // can be, and its class `place` gets the vote.
      ASSERT_TRUE(store::graph::update_entity_profile(*db, f.b, profile));
      ASSERT_TRUE(store::graph::create_resolved_entity(*db, by_vote, "Lisbon office", profile));
    }
    auto plan = run_type_resolution_batch(f.store, f.models, CancelFlag{});
    ASSERT_TRUE(plan);
    const auto entry = std::find_if(plan->begin(), plan->end(), [&](const auto& e) { return e.entity_id == f.b; });
    ASSERT_NE(entry, plan->end());
    std::vector<std::int64_t> ids;
    for (const auto& candidate : entry->candidates) ids.push_back(candidate.id);
    ASSERT_EQ(ids.size(), kTypingCandidates);
    const std::vector<std::int64_t> first = c.label_is_description
                                                ? std::vector<std::int64_t>{by_description, by_vote}
                                                : std::vector<std::int64_t>{by_description, by_label, by_vote};
    // Only the first round is compared in order, as the test sets up no more than these classes;
    // the later places depend on the other scripted vectors.
    EXPECT_EQ(std::vector<std::int64_t>(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(first.size())), first);
    // Sorting puts equal ids side by side for `adjacent_find`. It destroys the order, so it has to
    // come after the comparison above.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "a class offered twice";
  }
}

}  // namespace
}  // namespace kivo::graphjobs
