// Type resolution over a real store with the built-in ontology, its class vectors from the scripted
// embedder, and scripted picks.
#include "graph/typing.hpp"

#include "kivo/store/graph/ontology_seed.hpp"
#include "kivo/store/graph/resolution.hpp"

#include "graph_support.hpp"

namespace kivo::graphjobs {
namespace {

struct TypingFixture : testing::GraphFixture {
  std::shared_ptr<testing::ModelScript> script = std::make_shared<testing::ModelScript>();
  testing::ScriptedGraphModels models{script};
  std::int64_t a = 0, b = 0;
  TypingFixture() {
    auto db = store.lock();
    EXPECT_TRUE(store::graph::seed_builtin_ontology(*db));
    testing::embed_classes_as_scripted(*db);
    a = store::graph::create_resolved_entity(*db, std::nullopt, "Acme Corp", std::nullopt).value();
    b = store::graph::create_resolved_entity(*db, std::nullopt, "Ana Lopez", std::nullopt).value();
  }
  std::vector<llm::RetypeRecord> seen;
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
  EXPECT_FALSE(r->for_review[0].crosses_axis) << "an entity without a class crosses nothing";
  EXPECT_EQ(f.count("SELECT count(*) FROM graph_batches"), 0);
  EXPECT_EQ(f.count("SELECT count(*) FROM entities WHERE type_id IS NOT NULL AND id > 1"), 0);
}

TEST(TypeResolution, ConfidentPicksAreOneBatchAndNoPickIsLeftAlone) {
  TypingFixture f;
  f.pick(0.85F);
  auto r = run_type_resolution(f.store, f.models, CancelFlag{});
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->batch);
  EXPECT_EQ(r->retyped, 2U);
  EXPECT_EQ(f.count("SELECT count(*) FROM graph_batches WHERE kind = 'type_resolution' AND actor IS NULL"), 1);
  EXPECT_EQ(f.count("SELECT count(*) FROM entities WHERE type_source = 'inferred'"), 2);

  TypingFixture g;
  g.pick(std::nullopt);
  auto left = run_type_resolution(g.store, g.models, CancelFlag{});
  ASSERT_TRUE(left);
  ASSERT_EQ(left->left_alone.size(), 2U);
  EXPECT_EQ(left->left_alone[0].reason, "no idea");
  EXPECT_TRUE(left->left_alone[0].top_candidate);
  EXPECT_FALSE(left->batch);

  CancelFlag cancel;
  cancel.cancel();
  auto stopped = run_type_resolution(g.store, g.models, cancel);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(type_resolution_error_code(stopped.error()), "cancelled");
}

}  // namespace
}  // namespace kivo::graphjobs
