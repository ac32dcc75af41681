// The graph job commands through the real dispatcher: arguments, answers and config.toml, over the
// application's own graph engine and a real store.
#include "kivo/store/graph/settings.hpp"

#include "command_fixture.hpp"

namespace kivo::desktop {
namespace {
using namespace testing;

using GraphCommands = CommandTest;

TEST_F(GraphCommands, SetGraphOptionsReplacesTheWholeTableAndEmptyMeansDefaults) {
  // The unknown key "x" does not make the call fail; the known options beside it are taken over.
  auto s = ok("set_graph_options", {{"options", {{"read_dictations", false}, {"inference_minutes", 5}, {"x", 1}}}});
  EXPECT_EQ(s["graph"]["read_dictations"], false);
  EXPECT_EQ(s["graph"]["inference_minutes"], 5);
  EXPECT_EQ(s["push_to_talk"], "right-ctrl") << "the whole settings record";
  // The value is looked for twice, in the settings the running application holds and in the text
  // of config.toml, because the two can part, as the blocked save below shows.
  EXPECT_EQ(settings().graph.inference_minutes, 5U);
  EXPECT_NE(config_text().find("inference_minutes = 5"), std::string::npos) << config_text();

  s = ok("set_graph_options", {{"options", json::object()}});
  // The 5 minutes and the false of the first call are back at 60 and true, so options left out are
  // reset, not kept. Comparing the dumped text fixes the order of the fields as well.
  EXPECT_EQ(s["graph"].dump(),
            R"({"enabled":false,"auto_extract":true,"read_dictations":true,"read_notes":true,"read_outlines":true,)"
            R"("read_transcripts":false,"inference_minutes":60,"auto_extend_ontology":true})");
  EXPECT_EQ(settings().graph, GraphOptions{});

  // A value of the wrong type and a negative number of minutes are both refused, with an error
  // that names the command or the argument.
  EXPECT_NE(err("set_graph_options", {{"options", {{"enabled", "yes"}}}}).find("set_graph_options"), std::string::npos);
  EXPECT_NE(err("set_graph_options", {{"options", {{"inference_minutes", -1}}}}).find("options"), std::string::npos);

  // From here config.toml cannot be written, so this must stay the last part of the test.
  block_config();
  // rfind with position 0 matches at the very start or not at all, so this checks the beginning of
  // the message and leaves the system's own reason after it open.
  EXPECT_EQ(err("set_graph_options", {{"options", {{"read_notes", false}}}})
                .rfind("the change is in force but could not be saved: ", 0),
            0U);
  // The failed save does not roll the change back: the new value stays in force in memory.
  EXPECT_FALSE(settings().graph.read_notes);
}

TEST_F(GraphCommands, SavedNotesAreHandedToTheGraphOnlyWhileItIsOn) {
  auto note = ok("create_note", {{"title", "Plans"}});
  const std::int64_t id = note["id"];
  (void)ok("save_note", {{"id", id}, {"title", "Plans"}, {"body", "Ana Lopez joins Acme."}});
  // The store's lock is taken inside the function and let go when it returns, so it is not held
  // while the next command runs.
  auto count = [&] {
    auto db = state().store.lock();
    return store::graph::query_single_count(*db, "SELECT count(*) FROM graph_sources WHERE source_kind = 'note'")
        .value();
  };
  EXPECT_EQ(count(), 0) << "the graph is off by default";
  (void)ok("set_graph_options", {{"options", {{"enabled", true}}}});
  (void)ok("save_note", {{"id", id}, {"title", "Plans"}, {"body", "Ana Lopez joins Acme Corp."}});
  // One source row for the note, after a save made with the graph on.
  EXPECT_EQ(count(), 1);
}

TEST_F(GraphCommands, SettingsAndReasoningCommands) {
  // With materializing off the interval has no effect: 90 is accepted but reads back as 0.
  auto view = ok("graph_set_settings", {{"materialize", false}, {"interval", 90}});
  EXPECT_EQ(view["materialize_inferences"], false);
  EXPECT_EQ(view["inference_interval_minutes"], 0);
  EXPECT_EQ(ok("graph_get_settings"), view);
  EXPECT_EQ(err("graph_run_inference"), "inference_off");
  // Once materializing is on, the interval is required and must be a whole number; leaving it out
  // and giving 1.5 both fail with an error naming it.
  EXPECT_NE(err("graph_set_settings", {{"materialize", true}}).find("interval"), std::string::npos);
  EXPECT_NE(err("graph_set_settings", {{"materialize", true}, {"interval", 1.5}}).find("interval"), std::string::npos);

  (void)ok("graph_set_settings", {{"materialize", true}, {"interval", 30}});
  auto counts = ok("graph_run_inference");
  // The graph is empty, so the run finds nothing to do, yet it still counts as a run: the next
  // line expects its time to be recorded.
  EXPECT_EQ(counts.dump(), R"({"rules":0,"edges":0,"derived":0,"inserted":0,"invalidated":0,"capped":0})");
  EXPECT_FALSE(ok("graph_get_settings")["last_inference_at"].is_null());

  auto check = ok("graph_run_consistency_check");
  // The number of fields is fixed here, and for the status below, so a field added or dropped has
  // to be changed in this test too.
  EXPECT_EQ(check.size(), 8U);
  EXPECT_EQ(check["found"], 0);

  auto status = ok("graph_status");
  EXPECT_EQ(status.size(), 13U);
  EXPECT_EQ(status["phase"], "idle");
  EXPECT_EQ(ok("cancel_graph_job")["phase"], "idle");
  EXPECT_EQ(err("extract_graph_now"), "disabled");
  // rebuild_graph checks the window before it looks at whether the graph is on. From another
  // window it would answer "main_window_only" and the "disabled" would not be seen.
  window = "main";
  EXPECT_EQ(err("rebuild_graph"), "disabled");
}

TEST_F(GraphCommands, PurgeAndTheEmbeddingModelStatus) {
  // Deleting the graph is taken from the main window only.
  for (const char* other : {"", "hud", "recorder"}) {
    window = other;
    // The scope is a valid one, so the refusal can come from the window alone.
    EXPECT_EQ(err("purge_graph", {{"scope", "all"}}), "main_window_only");
    EXPECT_EQ(err("graph_delete_all"), "main_window_only");
    EXPECT_EQ(err("rebuild_graph"), "main_window_only");
  }
  window = "main";
  EXPECT_EQ(err("purge_graph", {{"scope", "most"}}), "bad_scope");
  EXPECT_EQ(ok("purge_graph", {{"scope", "facts"}}).dump(), R"({"entities":0,"facts":0,"chunks":0,"derived":0})");
  EXPECT_EQ(ok("graph_delete_all").dump(), R"({"ok":true})");
  EXPECT_NE(err("purge_graph").find("scope"), std::string::npos);

  // No note 99 was created, so both rows must come back with a null source_title instead of being
  // left out.
  exec(
      "INSERT INTO extraction_drops (source_kind, source_id, reason, detail, count, example) VALUES "
      "('note', 99, 'no_names', 'chunk #0', 3, NULL), ('note', 99, 'low_confidence', 'knows', 5, 'Ana (30%)')");
  EXPECT_EQ(ok("graph_drops").dump(),
            R"j([{"source_kind":"note","source_id":99,"source_title":null,"reason":"low_confidence","detail":"knows",)j"
            R"j("count":5,"example":"Ana (30%)"},{"source_kind":"note","source_id":99,"source_title":null,)j"
            R"j("reason":"no_names","detail":"chunk #0","count":3,"example":null}])j");
  // A limit of -4 is raised to 1 and returns one of the two rows, where a negative LIMIT in SQLite
  // would mean no limit at all.
  EXPECT_EQ(ok("graph_drops", {{"limit", -4}}).size(), 1U);
  EXPECT_EQ(ok("graph_drops", {{"limit", 1000}}).size(), 2U);
  EXPECT_NE(err("graph_drops", {{"limit", "ten"}}).find("limit"), std::string::npos);

  auto m = ok("graph_model_status");
  EXPECT_EQ(m["phase"], "missing");
  EXPECT_EQ(m["model_id"], "nomic-embed-text-v1.5-q8_0");
  EXPECT_EQ(
      m["path"],
      (state().graph->models_dir.copy() / "nomic-embed-text-v1.5-q8_0" / "nomic-embed-text-v1.5.Q8_0.gguf").string());
  // The whole status is compared with the one read before, not just its phase.
  EXPECT_EQ(ok("cancel_graph_model_install"), m) << "nothing runs: nothing changes";
  EXPECT_EQ(ok("remove_graph_model")["phase"], "missing");

  // Moving the models folder moves the embedding model's place with it.
  const RoomyDrives roomy;
  // The folder is made before the command is given its path.
  fs::create_directories(dir() / "elsewhere");
  (void)ok("set_models_dir", {{"path", (dir() / "elsewhere").string()}});
  EXPECT_EQ(ok("graph_model_status")["path"],
            (dir() / "elsewhere" / "nomic-embed-text-v1.5-q8_0" / "nomic-embed-text-v1.5.Q8_0.gguf").string());
}

}  // namespace
}  // namespace kivo::desktop
