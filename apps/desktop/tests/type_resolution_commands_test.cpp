// Type resolution from the ontology editor through the real dispatcher: the refusals, one run on
// generated GGUF models through llama.cpp, and scripted picks where the outcome must be exact.
#include <future>
#include <thread>

#include "kivo/core/thread.hpp"

#include "graph/typing.hpp"
#include "graph_command_fixture.hpp"
#include "graph_support.hpp"
#include "installed_model.hpp"
#include "notes/hub.hpp"

namespace kivo::desktop::testing {
namespace {

namespace gt = graphjobs::testing;
using Kinds = std::vector<std::string>;

struct TypeResolutionCommands : GraphCommandTest {
  void SetUp() override {
    GraphCommandTest::SetUp();
    state().model_hub->selected_model.with([](llm::LanguageModelSpec& s) { s = llm::fixture::pinned(s); });
    state().graph->embedding_spec = llm::fixture::pinned(state().graph->embedding_spec);
    state().graph->model_threads = {1, 1, 1};  // the tiny models need no more; spinning threads slow a busy machine
  }
  void install_language_model() {
    auto& hub = *state().model_hub;
    ASSERT_EQ(
        llm::fixture::install_model(hub.models_dir.copy(), hub.selected_model.copy(), llm::fixture::zero_granite()),
        "");
  }
  void install_embedding_model() {
    auto& engine = *state().graph;
    ASSERT_EQ(llm::fixture::install_model(graphjobs::model_slot_path(engine), engine.embedding_spec,
                                          llm::fixture::embedding_model()),
              "");
  }
  void set_recording(bool live) {
    state().meeting_recorder->live.with([&](std::optional<meeting::LiveMeeting>& l) {
      if (live)
        l.emplace();
      else
        l.reset();
    });
  }
  // Both commands refuse alike.
  void expect_refused(const std::string& code, const std::string& why) {
    EXPECT_EQ(err("ontology_type_resolution_preview"), code) << why;
    EXPECT_EQ(err("ontology_type_resolution_apply"), code) << why;
  }
};

TEST_F(TypeResolutionCommands, RefusalsComeInTheirOrderAndLeaveTheGraphAsItWas) {
  install_language_model();
  expect_refused("embed-missing", "no embedding model");
  install_embedding_model();

  set_recording(true);
  expect_refused("busy", "a meeting records");
  set_recording(false);

  state().graph->job_queue.with([](std::deque<graphjobs::GraphJob>& q) { q.push_back({}); });
  expect_refused("busy", "a graph job is queued");
  state().graph->job_queue.with([](std::deque<graphjobs::GraphJob>& q) { q.clear(); });

  // Notes of a meeting wait for the model: the run would take it from them.
  state().model_hub->queue.with([](std::deque<notes::QueuedJob>& q) { q.push_back({}); });
  expect_refused("busy", "a notes job is queued");
  state().model_hub->queue.with([](std::deque<notes::QueuedJob>& q) { q.clear(); });

  {
    // Another model job holds the model lock: the run's thread answers at once.
    std::lock_guard held(state().model_hub->model_lock);
    expect_refused("busy", "the model lock is held");
  }
  EXPECT_TRUE(take_notices().empty());
  EXPECT_EQ(count("SELECT count(*) FROM graph_batches"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM entities WHERE id = 4 AND type_id IS NULL"), 1);
}

// The untyped "acme" is the one entity to resolve; the class vectors are not made yet, so the real
// models find it no candidate and the zero model, bound by the reply's grammar, picks none.
TEST_F(TypeResolutionCommands, ARunOnTheRealModelsPlansTheUntypedEntityAndAnswersInByteOrder) {
  install_language_model();
  install_embedding_model();
  EXPECT_EQ(text("ontology_type_resolution_preview"),
            R"({"items":[{"candidates":[],"coarse":null,"coarse_description":null,"entity_id":4,"fact_count":0,)"
            R"("name":"acme","profile":"acme: ","proposed_type":null,"specific_type":null}]})");
  // The zero model's reason is whatever its grammar let through first; the rest is exact.
  auto report = json::parse(text("ontology_type_resolution_apply"));
  ASSERT_EQ(report["left_alone"].size(), 1u) << report.dump();
  EXPECT_TRUE(report["left_alone"][0]["reason"].is_string());
  report["left_alone"][0]["reason"] = nullptr;
  EXPECT_EQ(report.dump(), R"({"batch":null,"for_review":[],"left_alone":[{"coarse":null,"name":"acme","reason":null,)"
                           R"("specific_type":null,"top_candidate":null}],"retyped":0})");
  auto applied = log.with("type resolution applied");
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0]["retyped"], 0);
  EXPECT_EQ(applied[0]["left_alone"], 1);
  EXPECT_TRUE(take_notices().empty()) << "nothing was retyped";
  EXPECT_TRUE(state().model_hub->model_lock.try_lock()) << "the run lets go of the model lock";
  state().model_hub->model_lock.unlock();
}

// Scripted picks over the same dispatcher: confident picks are one undoable batch, the run holds the
// model lock on a thread of its own, and doubtful picks are only listed.
TEST_F(TypeResolutionCommands, ScriptedPicksAreOneUndoableBatchMadeOnTheRunsOwnThread) {
  auto script = std::make_shared<gt::ModelScript>();
  auto kind = std::make_shared<gt::SwitchModelKind>();
  kind->loader = [script]() -> llm::LlmResult<std::unique_ptr<graphjobs::GraphModels>> {
    return std::make_unique<gt::ScriptedGraphModels>(script);
  };
  state().graph->model_kind = kind;
  install_language_model();
  {
    auto db = state().store.lock();
    gt::embed_classes_as_scripted(*db);
  }
  std::promise<std::string> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  auto pick = [&](float confidence, bool wait) {
    script->retype = [&, confidence, wait, released](const std::vector<llm::RetypeRecord>& records) {
      if (wait) {
        entered.set_value(current_thread_name());
        released.wait();
      }
      EXPECT_EQ(records.size(), 1u);
      return llm::LlmResult<std::vector<llm::RetypeChoice>>(
          std::vector<llm::RetypeChoice>(records.size(), {std::string("organization"), confidence, "a company"}));
    };
  };

  pick(0.9F, true);
  shell::CommandReply applied;
  std::thread run([&] { applied = call("ontology_type_resolution_apply"); });
  auto inside = entered.get_future();
  const bool reached = inside.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  EXPECT_TRUE(reached) << "the model was never asked";
  if (reached) {
    EXPECT_EQ(inside.get(), "kivo-type-resolution");
    EXPECT_EQ(err("ontology_type_resolution_preview"), "busy") << "a second run while one holds the model";
  }
  release.set_value();
  run.join();
  ASSERT_TRUE(applied.ok) << applied.value.dump();
  const auto report = json::parse(applied.json_text());
  ASSERT_TRUE(report["batch"].is_number_integer()) << report.dump();
  EXPECT_EQ(report["retyped"], 1);
  EXPECT_EQ(report["for_review"], json::array());
  EXPECT_EQ(count("SELECT type_id FROM entities WHERE id = 4"), 2);
  EXPECT_EQ(take_notices(), (Kinds{"ontology", "graph"}));
  EXPECT_EQ(ok("ontology_type_resolution_undo", {{"batch", report["batch"]}}), (json{{"reverted", 1}}));
  EXPECT_EQ(count("SELECT count(*) FROM entities WHERE id = 4 AND type_id IS NULL"), 1);
  take_notices();

  // At the bar exactly: taken as sure enough, retyped and undone again.
  pick(0.85F, false);
  const auto at_bar = json::parse(call("ontology_type_resolution_apply").json_text());
  EXPECT_EQ(at_bar["retyped"], 1) << at_bar.dump();
  EXPECT_EQ(at_bar["for_review"], json::array());
  ASSERT_TRUE(at_bar["batch"].is_number_integer()) << at_bar.dump();
  EXPECT_EQ(ok("ontology_type_resolution_undo", {{"batch", at_bar["batch"]}}), (json{{"reverted", 1}}));
  take_notices();

  // Just under it, and well under it: listed for review, nothing retyped and nothing sent.
  pick(0.8499F, false);
  const auto under = json::parse(call("ontology_type_resolution_apply").json_text());
  EXPECT_EQ(under["retyped"], 0) << under.dump();
  ASSERT_EQ(under["for_review"].size(), 1u) << under.dump();
  // The model's 32-bit confidence as it gave it, not the double it widens to (0.8499000072479248).
  EXPECT_EQ(under["for_review"][0]["confidence"].dump(), "0.8499");
  EXPECT_TRUE(take_notices().empty());
  pick(0.5F, false);
  EXPECT_EQ(text("ontology_type_resolution_apply"),
            R"({"batch":null,"for_review":[{"choice":"organization","coarse":null,"confidence":0.5,)"
            R"("crosses_axis":false,"entity_id":4,"from_type_id":null,"name":"acme","reason":"a company",)"
            R"("to_type_id":2}],"left_alone":[],"retyped":0})");
  EXPECT_TRUE(take_notices().empty());
  EXPECT_EQ(count("SELECT count(*) FROM entities WHERE id = 4 AND type_id IS NULL"), 1);
}

}  // namespace
}  // namespace kivo::desktop::testing
