// The extraction run end to end over a real store: scripted graph models for the logic (replies
// scripted, hash-derived unit vectors), and one run on generated GGUF models through llama.cpp's
// grammar sampling. Waits go by the manual clock and by what the host saw, never by sleeping.
#include <fstream>
#include <thread>

#include "kivo/store/graph/facts.hpp"
#include "kivo/store/graph/ontology_seed.hpp"
#include "kivo/store/graph/resolution.hpp"
#include "kivo/store/graph/settings.hpp"
#include "kivo/testing/eventually.hpp"
#include "kivo/testing/log_capture.hpp"

#include "graph/sources.hpp"
#include "graph_support.hpp"
#include "installed_model.hpp"

namespace kivo::graphjobs {
namespace {

using namespace std::chrono_literals;
using testing::GraphFixture;
using testing::ModelScript;

// Every model set the fake loader hands out shares this one script, so a test can change the
// replies between runs, and extracted_texts() keeps counting across runs and reloads.
struct RunFixture : GraphFixture {
  std::shared_ptr<ModelScript> script = std::make_shared<ModelScript>();
  RunFixture() {
    {
      // The guard lives only for this block, so the store is free again before any job runs. The
      // check is an EXPECT because gtest's ASSERT macros return from the function, which a
      // constructor does not allow.
      auto db = store.lock();
      EXPECT_TRUE(store::graph::seed_builtin_ontology(*db));
    }
    // The loader holds its own copy of the shared pointer rather than the fixture's this, so the
    // script stays alive as long as a loader or a loaded model still uses it.
    kind->loader = [s = script]() -> llm::LlmResult<std::unique_ptr<GraphModels>> {
      return std::make_unique<testing::ScriptedGraphModels>(s);
    };
    // Transcripts are switched on by name for the meeting test; the other read options keep their
    // defaults.
    GraphOptions o;
    o.enabled = true;
    o.read_transcripts = true;
    host->set_options(o);
  }
  // Takes the store lock itself, so callers close their own lock block first. A failed ASSERT here
  // leaves only this helper, and the calling test goes on.
  void queue_everything() {
    auto db = store.lock();
    ASSERT_TRUE(queue_all_graph_sources(*db, host->graph_options()));
  }
  // Runs one extraction job to its end.
  void run() {
    // Cleared before the job is queued, so that the phases and statuses read afterwards belong to
    // this run alone and its first "queued" is not lost.
    host->clear();
    queue_graph_job(host, engine, GraphJobKind::extract, GraphJobTrigger::manual);
    // Facts stored by an extraction queue a reasoning job behind it. Waiting for both idle and not
    // busy covers that follow-up too, so the last status seen may be the follow-up's.
    ASSERT_TRUE(kivo::testing::eventually([&] { return idle() && !graph_job_busy(*engine); }, 60s));
  }
  std::string state_of(std::string_view kind, std::int64_t id) {
    auto db = store.lock();
    // Both columns are needed: a note and a dictation may carry the same id.
    auto r = db->query_row<std::string>("SELECT state FROM graph_sources WHERE source_kind = ?1 AND source_id = ?2",
                                        {kind, id}, [](const store::Statement& s) { return s.get_text(0); });
    return r ? *r : "<none>";
  }
};

// Drops only neighbouring repeats: queued, extracting, extracting, ready becomes queued,
// extracting, ready. A phase that comes back later stays, so a follow-up job's second "ready" is
// still there.
std::vector<std::string> collapsed(const std::vector<std::string>& phases) {
  std::vector<std::string> out;
  for (const auto& p : phases)
    if (out.empty() || out.back() != p) out.push_back(p);
  return out;
}

TEST(ExtractionRun, ANoteADictationAndAMeetingEndToEnd) {
  RunFixture f;
  kivo::testing::LogCapture logs;
  const auto note = f.add_note("Plans", "Ana Lopez works at Acme Corp since spring.");
  const auto dictation = f.add_dictation("Remind me to call Bob Stone");
  const auto meeting = f.add_meeting({{"you", "I met Carla Diaz yesterday"}, {"them", "lovely"}});
  // Atomic because the scripted extract runs on the job's thread while the test reads the count
  // from its own.
  std::atomic<int> locked_during_calls{0};
  // The reply is picked by a name in the chunk's text, so the order in which the sources are taken
  // does not matter. The last branch is the meeting.
  f.script->extract = [&](const llm::ExtractionRequest& r, const CancelFlag&) -> llm::LlmResult<llm::ExtractionReply> {
    if (!f.store.try_lock()) ++locked_during_calls;  // no store lock is held across a model call
    llm::ExtractionReply reply;
    if (r.text.find("Ana Lopez") != std::string::npos) {
      reply.entities = {{"Ana Lopez", "person", ""}, {"Acme Corp", "organization", "company"}};
      reply.facts = {testing::F("Ana Lopez", "works_at", "Acme Corp", 0.9F)};
    } else if (r.text.find("Bob Stone") != std::string::npos) {
      reply.entities = {{"Bob Stone", "person", ""}};
      reply.facts = {testing::F("you", "knows", "Bob Stone", 0.7F)};  // the owner below 0.9: pending
    } else {
      reply.entities = {{"Carla Diaz", "person", ""}, {"them", "person", ""}};
      // "them" is only a label for the other speaker. It is refused once as an entity above and
      // once as this fact's object, which also loses the fact.
      reply.facts = {testing::F("Carla Diaz", "works_at", "them", 0.9F)};
    }
    return reply;
  };
  f.queue_everything();
  f.run();

  EXPECT_EQ(f.state_of("note", note), "done");
  EXPECT_EQ(f.state_of("dictation", dictation), "done");
  EXPECT_EQ(f.state_of("meeting", meeting), "done");
  EXPECT_EQ(locked_during_calls, 0);
  // Repeated statuses of one phase, such as progress within "extracting", would shift the fixed
  // positions checked below.
  const auto phases = collapsed(f.host->phases());
  ASSERT_GE(phases.size(), 6U);
  EXPECT_EQ(phases.front(), "queued");
  EXPECT_EQ(phases[1], "loading");
  EXPECT_EQ(phases[2], "embedding") << "the seeded ontology has no vectors yet";
  // The extraction ends "ready" after adjudicating; the facts it stored queue the follow-up reasoning.
  const auto adjudicating = std::find(phases.begin(), phases.end(), "adjudicating");
  ASSERT_NE(adjudicating, phases.end());
  EXPECT_EQ(*std::next(adjudicating), "typing");
  EXPECT_EQ(*std::next(adjudicating, 2), "growing");
  EXPECT_EQ(*std::next(adjudicating, 3), "ready");
  EXPECT_EQ(phases.back(), "ready");
  // The closing "ready" belongs to the reasoning job, so it says nothing about the extraction;
  // that one's own "ready" is checked three steps after "adjudicating".
  EXPECT_EQ(f.host->statuses().back()["kind"], "reason");
  // Extracting statuses name their source and count the run's chunks.
  bool named = false;
  // Each matching status overwrites the flag, so the last extracting status of a note decides.
  for (const auto& s : f.host->statuses())
    if (s["phase"] == "extracting" && s["source_kind"] == "note") named = s["source_id"] == note;
  EXPECT_TRUE(named);

  // The reasoning job has ended by now as well, yet the line appears once: it stands for the
  // extraction alone.
  ASSERT_EQ(logs.with("graph job finished").size(), 1U);
  const auto done = logs.with("graph job finished")[0];
  EXPECT_EQ(done["sources"], 3);
  EXPECT_EQ(done["chunks"], 3);
  // Of three scripted facts, Ana's at 0.9 is stored, the owner's at 0.7 goes to pending, and
  // Carla's is dropped with its object.
  EXPECT_EQ(done["facts"], 1);
  EXPECT_EQ(done["pending"], 1);
  // Ana Lopez, Acme Corp, Bob Stone and Carla Diaz make four; "them" does not count.
  EXPECT_GE(done["entities"], 4);
  EXPECT_GE(done["drops"], 2) << "the other speaker as entity and as object";
  EXPECT_EQ(f.count("SELECT count(*) FROM facts f JOIN relation_types r ON r.id = f.predicate_id "
                    "WHERE r.key = 'works_at' AND f.invalidated_at IS NULL"),
            1);
  // One row for the entity (under its type), one for the fact (under its predicate).
  EXPECT_EQ(f.count("SELECT count(*) FROM extraction_drops WHERE reason = 'speaker_label'"), 2);
  EXPECT_EQ(f.count("SELECT count(*) FROM graph_chunks WHERE embedding IS NULL"), 0);
  {
    auto db = f.store.lock();
    EXPECT_TRUE(store::graph::read_graph_settings(*db)->last_run_at);
  }
  // Every chunk was stored with the earlier chunks' names of its source: one chunk each here.
  EXPECT_EQ(f.script->extracted_texts().size(), 3U);
  // One load served all three sources, and the reasoning that followed needed none.
  EXPECT_EQ(f.kind->loads, 1);

  // Nothing changed: a second run finds nothing queued, loads nothing and does not stamp the run.
  f.queue_everything();
  // The counters are never reset, so 1 load and 3 texts after this run mean that it added nothing
  // to either.
  f.run();
  EXPECT_EQ(f.kind->loads, 1);
  EXPECT_EQ(f.script->extracted_texts().size(), 3U);
}

TEST(ExtractionRun, AFailedChunkAloneIsRetriedByTheNextRun) {
  RunFixture f;
  // Each paragraph is 24 + 2600 = 2624 characters, and a blank line parts them. That length puts
  // the two names in different chunks, so one can fail without the other.
  std::string body =
      "Ana Lopez leads Falcon. " + std::string(2600, 'a') + "\n\nBob Stone joins Falcon. " + std::string(2600, 'b');
  const auto note = f.add_note("Falcon", body);
  std::atomic<bool> fail_bob{true};
  f.script->extract = [&](const llm::ExtractionRequest& r, const CancelFlag&) -> llm::LlmResult<llm::ExtractionReply> {
    // Only the chunk with Bob fails. The empty reply given to the others counts as success, so
    // they are not sent again.
    if (fail_bob && r.text.find("Bob Stone") != std::string::npos) return std::unexpected(llm::LlmError::run("boom"));
    return llm::ExtractionReply{};
  };
  f.queue_everything();
  f.run();
  EXPECT_EQ(f.state_of("note", note), "failed");
  // A run error from the model is stored under the text that graph_error_kind_text gives it.
  EXPECT_EQ(f.count("SELECT count(*) FROM graph_sources WHERE error = 'model_error'"), 1);
  const auto first = f.script->extracted_texts();
  ASSERT_GE(first.size(), 2U) << "Ana's and Bob's chunks";
  EXPECT_EQ(f.host->phases().back(), "ready") << "a failed chunk fails its source, not the job";

  fail_bob = false;
  // Nothing is queued again here: the run itself takes up the failed source.
  f.run();
  EXPECT_EQ(f.state_of("note", note), "done");
  const auto all = f.script->extracted_texts();
  ASSERT_EQ(all.size(), first.size() + 1);
  EXPECT_NE(all.back().find("Bob Stone"), std::string::npos) << "only the failed chunk went again";
}

// A pair judged the same entity as the owner, who has fewer facts, ends with the owner kept; the
// run reaches typing and its end, and so does the next one.
TEST(ExtractionRun, AnAdjudicatedPairWithTheOwnerNeverStopsLaterRuns) {
  RunFixture f;
  std::int64_t me = 0;
  {
    auto db = f.store.lock();
    // The owner is entity 1, as the queries at the end assume, so this "Me" is a second row that
    // can be merged into it.
    me = store::graph::create_resolved_entity(*db, std::nullopt, "Me", std::nullopt).value();
    const auto other = store::graph::create_resolved_entity(*db, std::nullopt, "Bob Stone", std::nullopt).value();
    // This fact gives "Me" more facts than the owner. A merge that went by fact count alone would
    // keep the wrong row.
    ASSERT_TRUE(store::graph::store_fact(*db, me, std::nullopt, store::graph::FactObject(other), {}, 0.9F));
    // Queued straight into the "adjudicating" state, so the run's adjudicating stage finds the
    // pair without any extraction having to produce it.
    ASSERT_TRUE(store::graph::queue_resolution_review(*db, me, 1, 0.5F, "ambiguous_name|0.50", "adjudicating").value());
  }
  // Answers every pair by its index with "same" at 0.95, whatever the names are.
  f.script->adjudicate = [](const std::vector<llm::AdjudicationPair>& pairs) {
    std::vector<llm::AdjudicationVerdict> out;
    for (std::uint64_t i = 0; i < pairs.size(); ++i) out.push_back({i, llm::Verdict::same, 0.95F});
    return out;
  };
  for (int run = 0; run < 2; ++run) {
    // The number makes each dictation new text. Without fresh work the second run would find
    // nothing queued and end before the stages under test.
    f.add_dictation("Remind me to call Carla " + std::to_string(run));
    f.queue_everything();
    f.run();
    const auto phases = f.host->phases();
    EXPECT_NE(std::find(phases.begin(), phases.end(), "typing"), phases.end()) << "run " << run;
    EXPECT_EQ(phases.back(), "ready") << "run " << run;
  }
  EXPECT_EQ(f.count("SELECT count(*) FROM entities WHERE id = 1 AND merged_into IS NULL"), 1);
  // The direction of the merge matters: "Me" points to 1, and 1 itself points nowhere.
  EXPECT_EQ(f.count("SELECT count(*) FROM entities WHERE id = " + std::to_string(me) + " AND merged_into = 1"), 1);
}

TEST(ExtractionRun, EveryReadOptionOffSkipsEverySourceYetTheRunCompletes) {
  RunFixture f;
  const auto note = f.add_note("N", "Ana Lopez");
  const auto dictation = f.add_dictation("Bob Stone");
  // The options change only after queueing, so the sources are already waiting and it is the run
  // that has to skip them.
  f.queue_everything();
  GraphOptions o;
  o.enabled = true;
  o.read_dictations = o.read_notes = o.read_outlines = o.read_transcripts = false;
  o.auto_extend_ontology = false;
  f.host->set_options(o);
  kivo::testing::LogCapture logs;
  f.run();
  EXPECT_EQ(f.state_of("note", note), "skipped");
  EXPECT_EQ(f.state_of("dictation", dictation), "skipped");
  // The models are still loaded once, although no text reaches them: the later stages run all the
  // same.
  EXPECT_EQ(f.kind->loads, 1);
  EXPECT_TRUE(f.script->extracted_texts().empty());
  // Skipped sources are not counted as processed.
  EXPECT_EQ(logs.with("graph job finished").at(0)["sources"], 0);
  const auto phases = f.host->phases();
  for (const auto& p : phases) EXPECT_NE(p, "growing") << "growth is off";
  EXPECT_NE(std::find(phases.begin(), phases.end(), "typing"), phases.end());
  auto db = f.store.lock();
  EXPECT_TRUE(store::graph::read_graph_settings(*db)->last_run_at);
}

TEST(ExtractionRun, CancelMidChunkLeavesTheSourceRunningAndRunsNoStage) {
  RunFixture f;
  const auto note = f.add_note("N", "Ana Lopez works at Acme.");
  // Cancelling from inside the model call, on the job's own thread, makes the cancel land in the
  // middle of a chunk without any timing.
  f.script->extract = [&](const llm::ExtractionRequest&, const CancelFlag& c) -> llm::LlmResult<llm::ExtractionReply> {
    cancel_graph_jobs(f.host, f.engine);
    EXPECT_TRUE(c.is_cancelled());
    // A cancelled call has no error text, unlike a failed one, so the source is not marked
    // "failed" but stays "running".
    return std::unexpected(llm::LlmError::cancelled());
  };
  f.queue_everything();
  f.run();
  EXPECT_EQ(f.host->phases().back(), "cancelled");
  for (const auto& p : f.host->phases()) {
    EXPECT_NE(p, "adjudicating");
    EXPECT_NE(p, "typing");
    EXPECT_NE(p, "growing");
  }
  EXPECT_EQ(f.state_of("note", note), "running");
  // With no extraction time stored, the chunk still counts as undone and goes to the model in the
  // next run.
  EXPECT_EQ(f.count("SELECT count(*) FROM graph_chunks WHERE extracted_at IS NOT NULL"), 0);
  // The next run opens by taking the stranded source up again.
  f.script->extract = nullptr;
  f.run();
  EXPECT_EQ(f.state_of("note", note), "done");
}

TEST(ExtractionRun, AChunkWithoutNamesIsSkippedAndNoted) {
  RunFixture f;
  // Title and body are all lower case, so no word looks like a name. The source still ends "done",
  // not "skipped", and the model is never asked.
  const auto note = f.add_note("shopping", "buy milk and eggs");
  f.queue_everything();
  f.run();
  EXPECT_TRUE(f.script->extracted_texts().empty());
  EXPECT_EQ(f.state_of("note", note), "done");
  EXPECT_EQ(f.count("SELECT count(*) FROM extraction_drops WHERE reason = 'no_names' AND detail = 'chunk #0'"), 1);
}

TEST(ModelSharing, WaitsForTheLockThenLoadsAndStepsAsideForAWaitingChat) {
  RunFixture f;
  // The 3100 characters of filler split the note into several chunks. The run steps aside only
  // between chunks, so at least one must be left after the first.
  f.add_note("N", "Ana Lopez met Bob Stone.\n\n" + std::string(3100, 'x') + "\n\nCarla Diaz called.");
  f.queue_everything();
  // A chat starts waiting while the first chunk is extracted (below): the run steps
  // aside before the next.
  kivo::testing::LogCapture logs;
  std::atomic<int> calls{0};
  f.script->extract = [&](const llm::ExtractionRequest&, const CancelFlag&) -> llm::LlmResult<llm::ExtractionReply> {
    if (++calls == 1) f.host->waiting = 1;
    return llm::ExtractionReply{};
  };
  // Taken before the job is queued, so the run finds the lock held at its first try.
  std::unique_lock held(f.host->model_lock);
  f.host->clear();
  queue_graph_job(f.host, f.engine, GraphJobKind::extract, GraphJobTrigger::manual);
  // Looks through all events seen so far, not just the newest, so a wait that was announced early
  // is not missed.
  auto waiting_for = [&](std::string_view reason) {
    return f.host->wait_for([&](const std::vector<testing::Event>& ev) {
      for (const auto& e : ev)
        if (e.payload["kind"] == "extraction" && e.payload["status"]["waiting_for"] == reason) return true;
      return false;
    });
  };
  ASSERT_TRUE(waiting_for("chat"));
  const auto s = f.host->statuses().back();
  EXPECT_EQ(s["phase"], "extracting");
  EXPECT_EQ(s["done"], 0);
  held.unlock();
  // The run polls the lock every 250 ms of the manual clock.
  ASSERT_TRUE(kivo::testing::eventually([&] {
    // Time moves only when the test moves it, so each poll of this loop gives the run one more try
    // at the lock.
    f.host->clock_.advance(250ms);
    return f.host->wait_phase("loading");
  }));

  ASSERT_TRUE(kivo::testing::eventually(
      [&] {
        // The chat is withdrawn only once the log shows that the run has stepped aside; earlier,
        // the run might never have noticed it, and later, it would wait on.
        if (logs.has("graph job stepping aside")) f.host->waiting = 0;
        f.host->clock_.advance(250ms);
        return f.idle() && !graph_job_busy(*f.engine);
      },
      60s));
  ASSERT_EQ(logs.with("graph job stepping aside").size(), 1U);
  EXPECT_EQ(logs.with("graph job stepping aside")[0]["reason"], "chat");
  // One load at the start and one after stepping aside: the run gives up its models along with the
  // lock.
  EXPECT_EQ(f.kind->loads, 2);
  EXPECT_EQ(f.host->phases().back(), "ready");
  EXPECT_TRUE(f.host->model_lock.try_lock()) << "the run let the lock go";
  // The check above took the lock when it succeeded, so it has to be given back before the fixture
  // goes.
  f.host->model_lock.unlock();
}

TEST(ModelSharing, ARecordingPausesTheRunAndCancelIsSeenWithinOnePoll) {
  RunFixture f;
  f.add_note("N", "Ana Lopez met Bob Stone.");
  f.queue_everything();
  // Set before the job is queued, so no chunk can slip through to the model first.
  f.host->recording = true;
  f.host->clear();
  queue_graph_job(f.host, f.engine, GraphJobKind::extract, GraphJobTrigger::manual);
  ASSERT_TRUE(f.host->wait_for([](const std::vector<testing::Event>& ev) {
    for (const auto& e : ev)
      if (e.payload["kind"] == "extraction" && e.payload["status"]["waiting_for"] == "recording") return true;
    return false;
  }));
  EXPECT_TRUE(f.script->extracted_texts().empty()) << "nothing goes to the model while a meeting records";
  // Waiting, the run polls every 250 ms: one step of the clock after the cancel it has stopped.
  ASSERT_TRUE(kivo::testing::eventually([&] { return f.host->clock_.has_waiter("kivo-graph-extr"); }));
  cancel_graph_jobs(f.host, f.engine);
  f.host->clock_.advance(250ms);
  ASSERT_TRUE(f.host->wait_phase("cancelled"));
  EXPECT_TRUE(f.script->extracted_texts().empty());
  EXPECT_TRUE(f.host->model_lock.try_lock()) << "a cancelled run holds no lock";
  f.host->model_lock.unlock();
}

TEST(ExtractionRun, OneRunOnGeneratedGgufModelsThroughGrammarSampling) {
  // The plain fixture, without the script and the seeded ontology of RunFixture, since real models
  // answer here.
  GraphFixture f;
  {
    // One class: the fixture's vocabulary is one token a byte, so the prompt must stay small.
    auto db = f.store.lock();
    ASSERT_TRUE(
        db->execute("INSERT INTO entity_types (key, label, description) VALUES ('person', 'Person', 'A human.')"));
  }
  const auto emb = llm::fixture::pinned(llm::embedding_model_spec());
  // The host's own spec is replaced by the pinned one before the install, so the files, their
  // ready marker and the spec the run loads by all agree on the digest. Without a matching marker
  // the load reports the model as not installed.
  f.host->generation = llm::fixture::pinned(f.host->generation);
  const auto models = f.dir / "models";
  ASSERT_EQ(llm::fixture::install_model(models, f.host->generation, llm::fixture::zero_granite()), "");
  ASSERT_EQ(llm::fixture::install_model(models, emb, llm::fixture::embedding_model()), "");
  // Swaps in an engine over the real model kind. This has to come before anything is queued,
  // because jobs go to the engine they were queued on.
  f.engine = new_graph_engine(models, emb, builtin_model_kind());
  // One thread each: llama.cpp's threads wait for each other by spinning, which a busy machine
  // stretches from seconds to minutes; the tiny models need no more.
  f.engine->model_threads = {1, 1, 1};
  const auto note = f.add_note("Plans", "Ana Lopez works at Acme.");
  {
    auto db = f.store.lock();
    ASSERT_TRUE(queue_all_graph_sources(*db, f.host->graph_options()));
  }
  kivo::testing::LogCapture logs;
  queue_graph_job(f.host, f.engine, GraphJobKind::extract, GraphJobTrigger::manual);
  // Five minutes instead of the usual one, because real sampling on the CPU takes its time.
  ASSERT_TRUE(kivo::testing::eventually([&] { return f.idle() && !graph_job_busy(*f.engine); }, 300s));
  EXPECT_EQ(f.host->phases().back(), "ready") << f.host->statuses().back().dump();
  EXPECT_EQ(f.source_state(note), "done");
  EXPECT_GE(logs.count("chunk extracted"), 1U);
  EXPECT_EQ(f.count("SELECT count(*) FROM graph_chunks WHERE embedding IS NULL"), 0);
  // The single entity type was inserted without a vector, so the run must have embedded it with
  // the real embedding model.
  EXPECT_EQ(f.count("SELECT count(*) FROM entity_types WHERE embedding IS NULL"), 0);
}

}  // namespace
}  // namespace kivo::graphjobs
