// The graph job, settings, options and maintenance commands over the engine, a recording host and a
// real store.
#include "graph/commands.hpp"

#include <functional>

#include <fmt/format.h>

#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/chunks.hpp"
#include "kivo/store/graph/settings.hpp"
#include "kivo/testing/log_capture.hpp"

#include "graph/sources.hpp"
#include "graph_support.hpp"

namespace kivo::graphjobs {
namespace {

using testing::GraphFixture;

// A record as the command answers it, written from its field list.
template <class T>
nlohmann::ordered_json json_of(const T& record) {
  // The text is parsed into an ordered value, so a later dump or walk over the keys still shows
  // the order in which the fields were written. A writer that could not finish throws at value().
  JsonWriter w;
  write_fields(w, record);
  return nlohmann::ordered_json::parse(std::move(w).finish().value());
}

// Copies the kinds out while inside with, so no reference to the queue escapes. A job that has
// taken the slot is no longer in the queue and is not listed.
std::vector<GraphJobKind> queued_kinds(const GraphEngine& e) {
  return e.job_queue.with([](const auto& q) {
    std::vector<GraphJobKind> out;
    for (const auto& j : q) out.push_back(j.kind);
    return out;
  });
}

// Default options with only the graph switched on, as a base that tests adjust.
GraphOptions on() {
  GraphOptions o;
  o.enabled = true;
  return o;
}

TEST(GraphJobCommands, StatusIsASnapshotWithFreshCountsAndCancelWithNothingRunningPublishesIdle) {
  GraphFixture f;
  f.add_source(1, "queued");
  f.add_source(2, "running");
  f.add_source(3, "done");
  // Of the three sources only the one in state "queued" counts as pending; "running" and "done" do
  // not.
  const auto s = graph_status_command(*f.host, *f.engine);
  EXPECT_EQ(s.pending_sources, 1U);
  EXPECT_EQ(s.phase, "idle");
  EXPECT_TRUE(f.host->events().empty()) << "a snapshot publishes nothing";
  EXPECT_EQ(current_graph_status(*f.engine).pending_sources, 0U) << "the stored status is not changed";

  const auto c = cancel_graph_job_command(f.host, f.engine);
  EXPECT_EQ(c.phase, "idle");
  EXPECT_EQ(f.host->phases(), (std::vector<std::string>{"idle"}));
}

TEST(GraphJobCommands, ReasoningTwiceWhileAJobRunsQueuesOneAndPublishesOnce) {
  GraphFixture f;
  testing::RecordedSpawner threads;
  // The spawner has to be in place before the first job is queued, because queueing into a free
  // slot starts a thread at once.
  f.engine->spawner = threads.get();
  queue_graph_job(f.host, f.engine, GraphJobKind::extract, GraphJobTrigger::manual);  // holds the slot
  const auto first = run_graph_reasoning_command(f.host, f.engine);
  EXPECT_EQ(first.phase, "queued");
  EXPECT_EQ(first.kind, "reason");
  const auto second = run_graph_reasoning_command(f.host, f.engine);
  // The second request finds a reason entry already waiting, so it answers with the unchanged
  // status and publishes nothing.
  EXPECT_EQ(second, first);
  EXPECT_EQ(queued_kinds(*f.engine), (std::vector<GraphJobKind>{GraphJobKind::reason}));
  EXPECT_EQ(f.host->phases(), (std::vector<std::string>{"queued", "queued"})) << "extract, then reason";

  // Cancel drops the queue and asks the running job to stop; its status stays until it stops.
  const auto c = cancel_graph_job_command(f.host, f.engine);
  EXPECT_EQ(c.phase, "queued");
  EXPECT_TRUE(queued_kinds(*f.engine).empty());
  // The job stays in the slot with its flag set. Cancelling only asks, and the slot is freed when
  // the job itself ends.
  EXPECT_TRUE(f.engine->current_job.with([](auto& j) { return j->cancel.is_cancelled(); }));
}

TEST(GraphJobCommands, InferenceByHand) {
  GraphFixture f;
  // Reads the settings row anew at each call, so the checks see what the command stored and not an
  // earlier copy.
  auto last_inference = [&] {
    auto db = f.store.lock();
    return store::graph::read_graph_settings(*db)->last_inference_at;
  };
  auto o = on();
  // An interval of 0 minutes means inference is off, and that holds for a run by hand as well.
  o.inference_minutes = 0;
  f.host->set_options(o);
  EXPECT_EQ(graph_run_inference_command(*f.host).error(), "inference_off");
  EXPECT_FALSE(last_inference()) << "refused before anything changes";
  EXPECT_EQ(f.host->inference_runs, 0);

  o.inference_minutes = 60;
  f.host->set_options(o);
  f.host->inference_error = store::StoreError::database("disk I/O error");
  EXPECT_EQ(graph_run_inference_command(*f.host).error(), "db_error");
  EXPECT_TRUE(last_inference()) << "stamped before the run failed";
  // The time is stamped even though the run failed, but no change is announced because no
  // inference was completed.
  EXPECT_TRUE(f.host->changes().empty());

  f.host->inference_error.reset();
  // The two rules carry 3 and 4, and the answer gives their number as "rules":2 and their sum as
  // "capped":7. The other numbers pass through as edges 9, derived 5, inserted 4 and invalidated
  // 1.
  f.host->inference = {{{"part_of", 3}, {"?", 4}}, 2, 9, 5, 4, 1, 0};
  auto r = graph_run_inference_command(*f.host);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json_of(*r).dump(), R"({"rules":2,"edges":9,"derived":5,"inserted":4,"invalidated":1,"capped":7})");
  EXPECT_EQ(f.host->changes(), (std::vector<std::string>{"reasoning", "graph"}));
  EXPECT_TRUE(f.host->statuses().empty()) << "no job status";
  EXPECT_EQ(f.host->consistency_runs, 0);
}

TEST(GraphSettingsCommands, MaterializeAndIntervalAreStoredAsOneNumber) {
  // The stored number carries both settings: it is the interval when materialize is true and 0
  // when it is false. {false, 90} therefore stores 0 and loses the 90, while 100000 is stored
  // without a cap.
  struct Case {
    bool materialize;
    std::uint32_t interval;
    std::uint32_t stored;
  };
  const Case cases[] = {{false, 90, 0}, {true, 0, 0}, {true, 5, 5}, {true, 100000, 100000}};
  for (const auto& c : cases) {
    GraphFixture f;
    f.host->set_options(on());
    auto set = graph_set_settings_command(*f.host, c.materialize, c.interval);
    ASSERT_TRUE(set) << set.error();
    const auto view = std::optional(json_of(*set));
    EXPECT_EQ(f.host->graph_options().inference_minutes, c.stored);
    // The switch is read back as "stored is not 0", so {true, 0} comes back as false.
    EXPECT_EQ((*view)["materialize_inferences"], c.stored != 0);
    EXPECT_EQ((*view)["inference_interval_minutes"], c.stored);
    EXPECT_EQ((*view)["options"]["inference_minutes"], c.stored);
    EXPECT_EQ(f.host->changes(), (std::vector<std::string>{"graph"}));
  }
  GraphFixture f;
  auto got = graph_get_settings_command(*f.host);
  ASSERT_TRUE(got);
  const auto view = std::optional(json_of(*got));
  std::vector<std::string> keys;
  for (auto it = view->begin(); it != view->end(); ++it) keys.push_back(it.key());
  // The expected list fixes the order of the keys as well as their names, so a new, moved or
  // renamed field has to be changed here too.
  EXPECT_EQ(keys, (std::vector<std::string>{"pack_version", "seeded_at", "embed_model", "embed_dim", "ontology_version",
                                            "last_run_at", "last_inference_at", "options", "materialize_inferences",
                                            "inference_interval_minutes", "auto_extend_ontology"}));
  // Counts the option fields, so adding or removing one also changes this number.
  EXPECT_EQ((*view)["options"].size(), 8U);

  // With the save refused the command returns an error, yet the new value stays in memory. No
  // change is announced in that case, although the options now read 7.
  f.host->refuse_save = true;
  EXPECT_EQ(graph_set_settings_command(*f.host, true, 7).error(),
            "the change is in force but could not be saved: disk full");
  EXPECT_EQ(f.host->graph_options().inference_minutes, 7U) << "in force all the same";
  EXPECT_TRUE(f.host->changes().empty());
}

TEST(GraphOptionsCommand, SwitchingTheGraphOnSweepsOrInstallsFirst) {
  // Only a switch from off to on may start a thread. The two installed flags then decide which one
  // it is: an extraction when both models are present, or an installation when just the embedding
  // model is missing.
  struct Case {
    bool was_on, lm, embed;
    std::vector<std::string> threads;
  };
  const Case cases[] = {
      {false, true, true, {"kivo-graph-extract"}},         // swept: an extraction is queued
      {false, true, false, {"kivo-graph-model-install"}},  // the model first; its thread sweeps later
      {false, false, true, {}},                            // only saved
      {true, true, true, {}},                              // already on: nothing
  };
  for (const auto& c : cases) {
    GraphFixture f;
    testing::RecordedSpawner threads;
    f.engine->spawner = threads.get();
    GraphOptions before;
    before.enabled = c.was_on;
    f.host->set_options(before);
    f.host->lm_installed = c.lm;
    // The embedding model's presence is set through the fixture's kind object, while the language
    // model's is a flag on the host.
    f.kind->present = c.embed;
    f.add_note("N", "B");
    GraphOptions next = on();
    // A second field is set so that the comparison of the saved options covers more than the
    // enabled switch.
    next.read_notes = false;
    auto saved = set_graph_options_command(f.host, f.engine, next);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->graph, next);
    EXPECT_EQ(threads.started(), c.threads) << c.was_on << c.lm << c.embed;
    // Only the first announcement is checked, so a sweep that follows the save may add others
    // without breaking this test.
    EXPECT_EQ(f.host->changes().at(0), "graph");
  }
  GraphFixture f;
  f.host->refuse_save = true;
  EXPECT_EQ(set_graph_options_command(f.host, f.engine, on()).error(),
            "the change is in force but could not be saved: disk full");
  EXPECT_TRUE(f.host->changes().empty());
}

TEST(GraphMaintenanceCommands, ExtractAndRebuildRefuseInOrder) {
  // Each row passes one more check than the row before and still fails all the later ones, so the
  // word shows which check comes first. The second row lacks both models and is busy, and answers
  // "model-missing".
  struct Case {
    bool enabled, lm, embed, busy;
    std::string word;
  };
  const Case cases[] = {
      {false, false, false, true, "disabled"},
      {true, false, false, true, "model-missing"},
      {true, true, false, true, "embed-missing"},
      {true, true, true, true, "busy"},
  };
  for (const auto& c : cases) {
    GraphFixture f;
    GraphOptions o;
    o.enabled = c.enabled;
    f.host->set_options(o);
    f.host->lm_installed = c.lm;
    f.kind->present = c.embed;
    // The entry is pushed straight into the queue, so no thread starts. A waiting entry alone is
    // enough to count as busy.
    if (c.busy)
      f.engine->job_queue.with([](auto& q) { q.push_back({GraphJobKind::rebuild, GraphJobTrigger::manual}); });
    f.add_note("N", "B");
    EXPECT_EQ(extract_graph_now_command(f.host, f.engine).error(), c.word);
    EXPECT_EQ(rebuild_graph_command(f.host, f.engine).error(), c.word);
    // The note was added before the commands, so a sweep would have left a source row for it. Zero
    // rows show that the refusal came before the sweep.
    EXPECT_EQ(f.count("SELECT count(*) FROM graph_sources"), 0) << "a refusal walks nothing";
    EXPECT_TRUE(f.host->events().empty());
  }
}

TEST(GraphMaintenanceCommands, ExtractNowQueuesEverySourceAndEmptiesTheBatch) {
  GraphFixture f;
  testing::RecordedSpawner threads;
  f.engine->spawner = threads.get();
  f.host->set_options(on());
  f.add_note("N", "B");
  f.add_dictation("hello");
  // Stands for dictations that were being collected for a later run. Extracting now sweeps every
  // source, so the count has to go back to 0.
  f.engine->dictation_batch.with([](auto& b) { b.pending = 4; });
  auto s = extract_graph_now_command(f.host, f.engine);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->phase, "queued");
  EXPECT_EQ(s->kind, "extract");
  // One row for the note and one for the dictation; neither was registered as a source by the test
  // itself.
  EXPECT_EQ(f.count("SELECT count(*) FROM graph_sources WHERE state = 'queued'"), 2);
  EXPECT_EQ(f.engine->dictation_batch.with([](auto& b) { return b.pending; }), 0U);
  EXPECT_EQ(threads.started(), (std::vector<std::string>{"kivo-graph-extract"}));
}

TEST(GraphMaintenanceCommands, RebuildRequeuesEverythingAndQueuesARebuildJob) {
  GraphFixture f;
  testing::RecordedSpawner threads;
  f.engine->spawner = threads.get();
  f.host->set_options(on());
  const auto n = f.add_note("N", "B");
  // Four rows, each in a state other than "queued", "running" among them, so the check below shows
  // that a rebuild requeues whatever state it finds. The note has no row yet and has to be found
  // by the sweep.
  f.add_source(50, "done");
  f.add_source(51, "failed");
  f.add_source(52, "skipped");
  f.add_source(53, "running");
  // The capture has to exist before the command runs, or the log record would be missed.
  kivo::testing::LogCapture logs;
  auto s = rebuild_graph_command(f.host, f.engine);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->kind, "rebuild");
  EXPECT_EQ(f.count("SELECT count(*) FROM graph_sources WHERE state <> 'queued'"), 0);
  EXPECT_EQ(f.source_state(n), "queued");
  EXPECT_EQ(threads.started(), (std::vector<std::string>{"kivo-graph-rebuild"}));
  EXPECT_EQ(f.host->changes(), (std::vector<std::string>{"graph"}));
  ASSERT_EQ(logs.with("graph rebuild queued").size(), 1U);
  // Five sources end up queued, but swept is 1: the four existing rows were requeued and only the
  // note was newly found.
  EXPECT_EQ(logs.with("graph rebuild queued")[0]["swept"], 1);
}

TEST(GraphMaintenanceCommands, PurgeScopes) {
  // Both scopes go through the same steps and differ only in the audit events: "facts" keeps them
  // and "all" removes them.
  for (std::string_view scope : {"facts", "all"}) {
    GraphFixture f;
    const auto n = f.add_note("N", "Body");
    {
      auto db = f.store.lock();
      // The single chunk holds the note's title and body joined by a line break. It is the one
      // that the purge later reports as "chunks":1.
      graph::SourceChunk chunk{0, "N\nBody", "h0", std::nullopt, std::nullopt, std::nullopt};
      ASSERT_TRUE(store::graph::slice_source_chunks(*db, SourceKind::note, n, "hash", std::span(&chunk, 1)));
      ASSERT_TRUE(store::graph::log_graph_audit(*db, "you", "fact.confirm", "fact", 1, nlohmann::json::object()));
    }
    {
      auto db = f.store.lock();
      // The insert also covers a row that already exists, so the source is "done" either way.
      // Finding it "queued" afterwards is then the work of the purge.
      ASSERT_TRUE(
          db->execute("INSERT INTO graph_sources (source_kind, source_id, text_hash, state) "
                      "VALUES ('note', ?1, 'hash', 'done') ON CONFLICT DO UPDATE SET state = 'done'",
                      {n}));
    }
    const auto audit_before = f.count("SELECT count(*) FROM graph_audit_events");
    // Without at least one event beforehand, the expected 0 for "all" would pass even if nothing
    // had been deleted.
    ASSERT_GT(audit_before, 0);
    auto r = wipe_graph(f.host, f.engine, scope);
    ASSERT_TRUE(r) << r.error();
    JsonWriter w;
    write_fields(w, *r);
    EXPECT_EQ(std::move(w).finish().value(), R"({"entities":0,"facts":0,"chunks":1,"derived":0})");
    EXPECT_EQ(f.count("SELECT count(*) FROM graph_audit_events"), scope == "all" ? 0 : audit_before);
    EXPECT_EQ(f.source_state(n), "queued");
    EXPECT_EQ(f.host->changes(), (std::vector<std::string>{"graph"}));
    // Shown while it runs, then the status from before: no job is queued.
    EXPECT_EQ(f.host->phases(), (std::vector<std::string>{"deleting", "idle"}));
    // The sweep table has to be empty once the purge has finished, so no unfinished sweep is left
    // for a later run to pick up.
    EXPECT_EQ(f.count("SELECT count(*) FROM graph_sweep"), 0);
  }
  GraphFixture f;
  f.add_source(1, "done");
  // The scope is checked before any work: the source stays "done" and not even a "deleting" status
  // is published.
  EXPECT_EQ(wipe_graph(f.host, f.engine, "everything").error(), "bad_scope");
  EXPECT_EQ(f.source_state(1), "done");
  EXPECT_TRUE(f.host->events().empty());
}

// What a caller learns from a command's error beside its text: a refusal (nothing done, for the reason
// its word gives), a failure of the store, another failure, or a cancel.
TEST(GraphCommandErrors, EachSaysWhetherItIsARefusalAStoreFailureAnotherFailureOrACancel) {
  using K = GraphErrorKind;
  // Reading error() from a result that holds a value is undefined behaviour. A success is
  // therefore turned into an error with a text that no case expects, and the row fails with a
  // readable message.
  const auto error_of = [](const auto& r) { return r ? GraphError::failed("<it succeeded>") : r.error(); };
  // Renaming the table makes later statements that use it fail in the database while the rest of
  // the store keeps working. The name is used twice, so "graph_settings" becomes
  // "test_hidden_graph_settings".
  const auto hide = [](GraphFixture& f, std::string_view table) {
    ASSERT_TRUE(f.store.lock()->execute_batch(fmt::format("ALTER TABLE {0} RENAME TO test_hidden_{0}", table)));
  };
  const struct {
    const char* what;
    std::function<GraphError(GraphFixture&)> call;
    K kind;
    std::string text;
  } cases[] = {
      {"a rebuild with the graph off",
       [&](GraphFixture& f) {
         // Replaces the enabled options that the loop below sets before each call.
         f.host->set_options(GraphOptions{});
         return error_of(rebuild_graph_command(f.host, f.engine));
       },
       K::refused, "disabled"},
      {"a purge of no known scope",
       [&](GraphFixture& f) { return error_of(wipe_graph(f.host, f.engine, "everything")); }, K::refused, "bad_scope"},
      {"inference with its interval 0",
       [&](GraphFixture& f) {
         auto o = on();
         o.inference_minutes = 0;
         f.host->set_options(o);
         return error_of(graph_run_inference_command(*f.host));
       },
       K::refused, "inference_off"},
      {"inference the graph store refuses",
       [&](GraphFixture& f) {
         // This store error carries a code of its own, and the command passes that code on as a
         // refusal. A plain database error in the next case becomes "db_error" without its
         // message.
         f.host->inference_error = store::StoreError::invalid("the owner entity cannot go", "owner_entity");
         return error_of(graph_run_inference_command(*f.host));
       },
       K::refused, "owner_entity"},
      {"inference the database fails",
       [&](GraphFixture& f) {
         f.host->inference_error = store::StoreError::database("disk I/O error");
         return error_of(graph_run_inference_command(*f.host));
       },
       K::store, "db_error"},
      {"a purge the database fails part-way",
       [&](GraphFixture& f) {
         hide(f, "rejected_facts");
         return error_of(wipe_graph(f.host, f.engine, "facts"));
       },
       K::store, "db_error"},
      {"a rebuild whose purge the database fails",
       [&](GraphFixture& f) {
         // The graph is on and nothing is queued, so the rebuild gets past its refusals and
         // reaches the purge, which then fails on the hidden table.
         hide(f, "rejected_facts");
         return error_of(rebuild_graph_command(f.host, f.engine));
       },
       K::store, "db_error"},
      {"settings the database cannot read",
       [&](GraphFixture& f) {
         hide(f, "graph_settings");
         return error_of(graph_get_settings_command(*f.host));
       },
       K::store, "db_error"},
      {"options that cannot be saved",
       [&](GraphFixture& f) {
         f.host->refuse_save = true;
         return error_of(set_graph_options_command(f.host, f.engine, on()));
       },
       K::failed, "the change is in force but could not be saved: disk full"},
      {"a purge cancelled between two slices",
       [&](GraphFixture& f) {
         // One row per slice and no time budget force the purge to stop between rows. The hook
         // then runs after the first slice and cancels while work is still left.
         f.engine->sweep_slicing.purge_rows = 1;
         f.engine->sweep_slicing.budget = std::chrono::microseconds(0);
         f.engine->sweep_slicing.after_slice = [&f](std::uint64_t) { cancel_graph_jobs(f.host, f.engine); };
         return error_of(wipe_graph(f.host, f.engine, "all"));
       },
       K::cancelled, "cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GraphFixture f;
    testing::RecordedSpawner threads;
    f.engine->spawner = threads.get();
    f.host->set_options(on());
    // The case changes the fixture only after the common setup, so whatever it sets takes
    // precedence over the defaults of the loop.
    const auto e = c.call(f);
    EXPECT_EQ(e.message(), c.text);
    // Compared as integers, so a mismatch prints two readable numbers.
    EXPECT_EQ(static_cast<int>(e.kind()), static_cast<int>(c.kind));
  }
}

}  // namespace
}  // namespace kivo::graphjobs
