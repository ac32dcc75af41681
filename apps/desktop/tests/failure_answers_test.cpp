// What the command families answer when the disk or the database refuses them: SQLite's authorizer
// refusing a statement, a read-only folder (even root cannot change it), a file that cannot be
// removed. Each answer names what failed, and the records and files stay consistent with it.
#include <set>

#include <sqlite3.h>

#include "kivo/audio/sim.hpp"
#include "kivo/core/settings_file.hpp"
#include "kivo/meeting/start.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/paths.hpp"
#include "kivo/stt/download.hpp"
#include "kivo/stt/manager.hpp"
#include "kivo/stt/runtime.hpp"
#include "kivo/testing/eventually.hpp"
#include "kivo/testing/fresh_dir.hpp"
#include "kivo/testing/small_disk.hpp"
#include "kivo/testing/sqlite_refusal.hpp"

#include "command_fixture.hpp"
#include "dictation/tests/dictation_fixture.hpp"
#include "graph/engine.hpp"
#include "http_support.hpp"
#include "meeting_support.hpp"
#include "notes/hub.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {
namespace {

using kivo::testing::SmallDisk;
using testing::CommandTest;
using testing::json;
using testing::RoomyDrives;

using Refusal = kivo::testing::SqliteRefusal;

struct FailureAnswers : CommandTest {
  std::int64_t count(std::string_view sql) {
    auto db = h->state->store.lock();
    return db->query_int(sql).value_or(-1);
  }
  void refusing(const Refusal* r) {
    auto db = h->state->store.lock();
    kivo::testing::refuse_statements(db->raw(), r);
  }
  std::int64_t old_dictation(std::string text) {
    const auto id = add_dictation(std::move(text));
    exec("UPDATE history SET created_at = datetime('now', '-400 days') WHERE id = " + std::to_string(id));
    return id;
  }
};

// Pruning refused by the database answers the failure, not "0 removed"; the rows stay, and a
// retention change still takes effect and is saved.
TEST_F(FailureAnswers, HistoryPruningThatTheDatabaseRefuses) {
  old_dictation("from last year");
  add_dictation("from today");
  const Refusal no_delete{SQLITE_DELETE, "history"};
  struct Case {
    std::string command;
    json args;
    std::string sentence;
  };
  const Case cases[] = {
      {"prune_history", {{"days", 30}}, "the history could not be pruned: database: "},
      {"prune_history", json::object(), "the history could not be pruned: database: "},
      {"set_history_retention",
       {{"value", "never"}},
       "the retention is saved but the older dictations could not be deleted: database: "},
  };
  for (const auto& c : cases) {
    refusing(&no_delete);
    const auto answer = err(c.command, c.args);
    refusing(nullptr);
    EXPECT_TRUE(answer.starts_with(c.sentence)) << c.command << ": " << answer;
    EXPECT_EQ(count("SELECT count(*) FROM history"), 2) << c.command;
  }
  EXPECT_EQ(settings().history_retention, Retention::never_keep()) << "the new retention is in force";
  EXPECT_NE(config_text().find("history_retention = \"never\""), std::string::npos) << "and saved";
  // Without the refusal the same calls answer what they removed.
  EXPECT_EQ(ok("prune_history", {{"days", 30}}), 1);
}

// A dictation whose audio cannot be removed is kept, with its audio, and the answer says why; one
// whose audio is already gone is deleted; a refused database read deletes nothing.
TEST_F(FailureAnswers, DeletingADictationWhoseAudioStays) {
  auto disk = SmallDisk::mount(store::dictations_dir(dir()), 64 * 1024);
  if (!disk) GTEST_SKIP() << "mounting a small file system needs root";
  const auto kept = add_dictation("recorded");
  testing::write_file(store::dictations_dir(dir()) / "1.wav", "RIFF");
  {
    auto db = h->state->store.lock();
    ASSERT_TRUE(store::set_history_audio_file(*db, kept, "dictations/1.wav"));
  }
  ASSERT_TRUE(disk->set_read_only(true));
  EXPECT_EQ(err("delete_history_entry", {{"id", kept}}),
            "the dictation's audio could not be deleted, so the dictation was kept: Read-only file system");
  EXPECT_EQ(count("SELECT count(*) FROM history WHERE audio_file = 'dictations/1.wav'"), 1);
  EXPECT_TRUE(fs::exists(store::dictations_dir(dir()) / "1.wav"));

  ASSERT_TRUE(disk->set_read_only(false));
  const Refusal no_read{SQLITE_READ, "history"};
  refusing(&no_read);
  const auto refused = err("delete_history_entry", {{"id", kept}});
  refusing(nullptr);
  EXPECT_TRUE(refused.starts_with("the dictation could not be deleted: database: ")) << refused;
  EXPECT_EQ(count("SELECT count(*) FROM history"), 1);
  EXPECT_TRUE(fs::exists(store::dictations_dir(dir()) / "1.wav"));

  fs::remove(store::dictations_dir(dir()) / "1.wav");
  log.mark();
  EXPECT_EQ(ok("delete_history_entry", {{"id", kept}}), true) << "an audio file already gone deletes the row";
  EXPECT_EQ(count("SELECT count(*) FROM history"), 0);
  EXPECT_EQ(log.count("the dictation was deleted but its audio was not"), 1u);
  EXPECT_EQ(ok("delete_history_entry", {{"id", kept}}), false);
}

// A refused row delete keeps the recording the row names: the file goes only with its row.
TEST_F(FailureAnswers, ARefusedDictationDeleteKeepsItsRecording) {
  const auto kept = add_dictation("recorded");
  testing::write_file(store::dictations_dir(dir()) / "1.wav", "RIFF");
  {
    auto db = h->state->store.lock();
    ASSERT_TRUE(store::set_history_audio_file(*db, kept, "dictations/1.wav"));
  }
  const Refusal no_delete{SQLITE_DELETE, "history"};
  refusing(&no_delete);
  const auto refused = err("delete_history_entry", {{"id", kept}});
  refusing(nullptr);
  EXPECT_TRUE(refused.starts_with("the dictation could not be deleted: database: ")) << refused;
  EXPECT_EQ(count("SELECT count(*) FROM history WHERE audio_file = 'dictations/1.wav'"), 1);
  EXPECT_EQ(fs::file_size(store::dictations_dir(dir()) / "1.wav"), 4u);
  EXPECT_EQ(ok("delete_history_entry", {{"id", kept}}), true);
  EXPECT_FALSE(fs::exists(store::dictations_dir(dir()) / "1.wav"));
  EXPECT_TRUE(fs::is_empty(store::dictations_dir(dir())));
}

// The models folder moves for the language-model hub and the graph's embedding model too, the pages
// hear both models' new status, and it is not moved while a meeting-notes download or job, or the
// embedding model's download, is under way.
TEST_F(FailureAnswers, TheModelsFolderMovesForEveryModelOrNotAtAll) {
  auto& hub = *state().model_hub;
  const auto before = notes::notes_model_location(hub);
  const auto elsewhere = dir() / "elsewhere";
  const std::string notes_busy =
      "a meeting-notes download or job is running. Wait for it to finish before changing where models are stored.";
  struct Busy {
    const char* label;
    std::function<void(bool)> set;
    std::string refusal;
  };
  const Busy busy[] = {
      {"embedding-model download",
       [&](bool on) {
         state().graph->install_slot.with([&](std::optional<CancelFlag>& s) {
           if (on)
             s.emplace();
           else
             s.reset();
         });
       },
       "a model download is running. Cancel it before changing where models are stored."},
      {"notes-model download",
       [&](bool on) {
         hub.install_slot.with([&](std::optional<CancelFlag>& s) {
           if (on)
             s.emplace();
           else
             s.reset();
         });
       },
       notes_busy},
      {"notes job running",
       [&](bool on) {
         hub.job.with([&](std::optional<notes::RunningJob>& j) {
           if (on)
             j.emplace();
           else
             j.reset();
         });
       },
       notes_busy},
      {"notes job queued",
       [&](bool on) {
         hub.queue.with([&](std::deque<notes::QueuedJob>& q) {
           if (on)
             q.push_back(notes::QueuedJob{.meeting_id = 4});
           else
             q.clear();
         });
       },
       notes_busy},
  };
  for (const auto& b : busy) {
    b.set(true);
    EXPECT_EQ(err("set_models_dir", {{"path", elsewhere.string()}}), b.refusal) << b.label;
    b.set(false);
    EXPECT_EQ(notes::notes_model_location(hub), before) << b.label;
    EXPECT_EQ(graphjobs::model_slot_path(*state().graph), before) << b.label;
    EXPECT_FALSE(settings().models_dir) << b.label;
  }
  auto heard = [&](std::string_view event) {
    std::lock_guard lk(h->emitted->mu);
    return std::ranges::count(h->emitted->names, event);
  };
  const auto notes_before = heard("kivo://notes-model");
  const auto graph_before = heard("kivo://graph-model");
  const RoomyDrives roomy;
  (void)ok("set_models_dir", {{"path", elsewhere.string()}});
  EXPECT_EQ(heard("kivo://notes-model"), notes_before + 1);
  EXPECT_EQ(heard("kivo://graph-model"), graph_before + 1);
  EXPECT_EQ(notes::notes_model_location(hub), elsewhere);
  EXPECT_EQ(graphjobs::model_slot_path(*state().graph), elsewhere);
  EXPECT_EQ(notes::notes_model_status_snapshot(hub).path.find(elsewhere.string()), 0u)
      << notes::notes_model_status_snapshot(hub).path;
  EXPECT_EQ(settings().models_dir, elsewhere.string());
}

// A drive with less room than the speech model needs, as the program's own free-space question finds
// it, is refused, and nothing moves.
TEST_F(FailureAnswers, AModelsFolderOnADriveWithoutRoomForTheSpeechModelIsNotTaken) {
  auto disk = SmallDisk::mount(dir() / "small", 64 << 20);
  if (!disk) GTEST_SKIP() << "mounting a small file system needs root";
  const auto before = notes::notes_model_location(*state().model_hub);
  const auto row = state().speech->model();
  const auto answer = err("set_models_dir", {{"path", (disk->path() / "models").string()}});
  EXPECT_EQ(answer, "That drive has 64 MiB free and " + std::string(row.id) + " needs about " +
                        stt::format_disk_size(row.archive_bytes + row.unpacked_bytes) +
                        " to install. Kivo keeps the archive and the unpacked model on disk until it finishes.");
  EXPECT_EQ(notes::notes_model_location(*state().model_hub), before);
  EXPECT_EQ(graphjobs::model_slot_path(*state().graph), before);
  EXPECT_FALSE(settings().models_dir);
}

// An embedding model that cannot be removed answers the system's reason alone, and stays.
TEST_F(FailureAnswers, AnEmbeddingModelOnAReadOnlyDiskStays) {
  const auto models = graphjobs::model_slot_path(*state().graph);
  auto disk = SmallDisk::mount(models, 64 * 1024);
  if (!disk) GTEST_SKIP() << "mounting a small file system needs root";
  const auto folder = models / state().graph->embedding_spec.id;
  testing::write_file(folder / "model.gguf", "GGUF");
  ASSERT_TRUE(disk->set_read_only(true));
  EXPECT_EQ(err("remove_graph_model"), "Read-only file system");
  EXPECT_TRUE(fs::exists(folder / "model.gguf"));
  ASSERT_TRUE(disk->set_read_only(false));
  EXPECT_EQ(ok("remove_graph_model")["phase"], "missing");
  EXPECT_FALSE(fs::exists(folder));
}

// The whole data folder (database, settings, models) on a small file system of the test's own, which
// the test fills to the last byte.
struct FullDisk : FailureAnswers {
  std::optional<SmallDisk> disk;
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto root = kivo::testing::test_root() / (std::string(info->test_suite_name()) + "." + info->name());
    if (auto mounted = SmallDisk::mount(root, 32 << 20)) disk.emplace(std::move(*mounted));
    if (!disk) GTEST_SKIP() << "mounting a small file system needs root";
    FailureAnswers::SetUp();
  }
  void TearDown() override {
    if (h) FailureAnswers::TearDown();
    disk.reset();
  }
  std::string integrity() {
    auto db = h->state->store.lock();
    return db->query_text("PRAGMA integrity_check").value_or("unreadable");
  }
};

// On a disk with no byte left, every family's write answers that the disk is full, in its own
// sentence; the records stay as they were (the database whole, no row half-written), the saved
// settings stay, and nothing part-written is left behind. With room again the same calls succeed.
// Last, a dictation with room keeps its text and its audio, and one on a disk where only the
// database's journal has room keeps its text without its audio.
TEST_F(FullDisk, EveryFamilyAnswersAFullDiskAndKeepsItsRecords) {
  if (dictation::testing::spoken_wav().empty()) GTEST_SKIP() << "espeak-ng and sox make the dictation's audio";
  const auto kept = add_dictation("a dictation to keep");
  const auto note = ok("create_note", {{"title", "Plans"}})["id"];
  (void)ok("set_history_retention", {{"value", "forever"}});
  const auto saved_config = config_text();
  const auto moved_models = dir() / "models-elsewhere";
  auto counts = [&] {
    return std::vector<std::int64_t>{count("SELECT count(*) FROM history"), count("SELECT count(*) FROM dictionary"),
                                     count("SELECT count(*) FROM snippets"),
                                     count("SELECT count(*) FROM notes WHERE body = ''")};
  };
  const auto before = counts();
  auto meeting_options = ok("get_settings")["meeting"];
  meeting_options["calendar_feeds"] = json::array({"https://calendar.example/team.ics"});
  // The log file on the same disk, as the program keeps it; the embedding model served from loopback.
  // The program has one log pipeline: once this one is done, it goes back to the folder the
  // captures read (declared first, so that it outlives the guard below).
  struct BackToTheCaptures {
    ~BackToTheCaptures() {
      log::Options o;
      o.filter = log::Filter::parse("debug");
      // Kept for the life of the program, as the captures keep theirs (never moved: a moved-from
      // guard would still stop the pipeline).
      (void)new log::LogWriterGuard(log::init_logging(kivo::testing::test_root() / "logs", o));
    }
  } back_to_the_captures;
  log::Options log_options;
  log_options.filter = log::Filter::parse("info");
  auto log_file = log::init_logging(dir() / "logs", log_options);
  log::info("before the disk filled", {}, "kivo_desktop_tests");
  log_file.flush();
  stt::testing::ModelServer server;
  const auto model_body = stt::testing::random_bytes(2 << 20, 5);
  server.serve("model.gguf", {.body = model_body});
  auto& graph = *state().graph;
  graph.embedding_spec.url = server.url("model.gguf");
  graph.embedding_spec.sha256 = stt::testing::sha256_hex(model_body);
  graph.embedding_spec.size_bytes = model_body.size();
  std::mutex model_mu;
  std::vector<json> model_events;
  h->handle.listen("kivo://graph-model", [&](std::string_view, const nlohmann::ordered_json& p) {
    std::lock_guard lk(model_mu);
    model_events.push_back(json::parse(p.dump()));
  });
  // The speech model, the selected row with its address moved to loopback and pinned to the served
  // file.
  const auto speech_body = stt::testing::random_bytes(2 << 20, 7);
  const std::string speech_url = server.url("speech.tar.bz2");
  const std::string speech_sha256 = stt::testing::sha256_hex(speech_body);
  server.serve("speech.tar.bz2", {.body = speech_body});
  stt::SpeechModelSpec speech_row = stt::default_speech_model();
  speech_row.url = speech_url;
  speech_row.sha256 = speech_sha256;
  speech_row.archive_bytes = speech_body.size();
  struct SelectedRow {
    stt::SpeechModelManager& speech;
    ~SelectedRow() { speech.set_model(stt::default_speech_model()); }  // before the strings it views go
  } selected_row{*state().speech};
  state().speech->set_model(speech_row);
  // A dictation into the editor, its history and audio in this data folder.
  dictation::testing::DictationRig dictation;
  ASSERT_NO_FATAL_FAILURE(dictation.host(h->handle, state().store, dir(), state().settings, state().pipeline));
  ASSERT_NO_FATAL_FAILURE(dictation.start_loop());
  EXPECT_EQ(count("PRAGMA wal_checkpoint(TRUNCATE)"), 0);  // from here every write needs new room
  ASSERT_TRUE(disk->fill());

  struct Case {
    const char* family;
    std::string command;
    json args;
    std::string sentence;    // how the answer begins
    std::string reason;      // the system's or the database's own words, somewhere in it
    bool fits_later = true;  // (a models folder needs far more room than this disk has)
  };
  const std::string no_space = "No space left on device";
  const std::string db_full = "database or disk is full";
  const Case cases[] = {
      {"settings",
       "set_history_retention",
       {{"value", "30d"}},
       "the retention is in force but could not be saved: ",
       no_space},
      {"models", "set_models_dir", {{"path", moved_models.string()}}, "Kivo c", no_space, false},
      {"calendar",
       "set_meeting_options",
       {{"options", meeting_options}},
       "the change is in force but could not be saved: ",
       no_space},
      {"workspace",
       "set_vibe_options",
       {{"options", {{"enabled", false}, {"identifiers", false}}}},
       "vibe coding changed but could not be saved: ",
       no_space},
      {"dictionary",
       "save_dictionary_entry",
       {{"spoken", "kivo"}, {"written", "Kivo"}, {"enabled", true}},
       "",
       db_full},
      {"snippets", "add_snippet", {{"phrase", "sign off"}, {"expansion", "Cheers"}}, "", db_full},
      {"notes", "save_note", {{"id", note}, {"title", "Plans"}, {"body", std::string(64 * 1024, 'n')}}, "", db_full},
      {"history", "delete_history_entry", {{"id", kept}}, "the dictation could not be deleted: ", db_full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    const auto answer = err(c.command, c.args);
    EXPECT_TRUE(answer.starts_with(c.sentence)) << answer;
    EXPECT_NE(answer.find(c.reason), std::string::npos) << answer;
  }
  {
    SCOPED_TRACE("model install");
    (void)ok("install_graph_model");
    std::optional<json> failed;
    ASSERT_TRUE(kivo::testing::eventually(
        [&] {
          std::lock_guard lk(model_mu);
          for (const auto& e : model_events)
            if (e["phase"] == "failed") failed = e;
          return failed.has_value();
        },
        std::chrono::seconds(60)));
    const std::string message = failed->value("message", "");
    EXPECT_NE(message.find(no_space), std::string::npos) << message;
    EXPECT_EQ(ok("graph_model_status")["phase"], "failed");
  }
  {
    SCOPED_TRACE("speech model install");
    (void)ok("install_model");
    ASSERT_TRUE(kivo::testing::eventually(
        [&] { return state().speech->status().phase == "failed" && !state().speech->install_running(); },
        std::chrono::seconds(60)));
    const auto status = ok("model_status");
    EXPECT_EQ(status["phase"], "failed");
    const std::string message = status.value("message", "");
    EXPECT_NE(message.find(no_space), std::string::npos) << message;
  }
  {
    SCOPED_TRACE("dictation");
    // Typed into the editor; neither its row nor its audio can be written, and the page is told the
    // dictation is not in the history. No recording is left without its row.
    ASSERT_NO_FATAL_FAILURE(dictation.dictate());
    EXPECT_EQ(dictation.desktop->text_of(dictation.editor), "Hello world this is kivo.");
    ASSERT_TRUE(dictation.wait_event([](const auto& e) { return e.name == "kivo://history-error"; }));
    const auto refused = dictation.named("kivo://history-error").at(0).payload;
    ASSERT_TRUE(refused.is_string()) << refused.dump();
    EXPECT_NE(refused.get<std::string>().find(db_full), std::string::npos) << refused.dump();
    EXPECT_TRUE(dictation.named("kivo://history").empty());
    dictation::testing::expect_history_matches_files(state().store, dir());
  }
  {
    SCOPED_TRACE("log");
    // The file refuses whole lines (the page the file ends in may take a line or two more first).
    const auto before_full = log::stats().dropped;
    for (int n = 0; log::stats().dropped == before_full && n < 50; ++n) {
      log::info("while the disk is full", {{"n", n}, {"pad", std::string(1500, 'x')}}, "kivo_desktop_tests");
      log_file.flush();
    }
    EXPECT_GT(log::stats().dropped, before_full) << "no line was refused on a full disk";
  }
  disk->make_room();
  log::info("room again", {}, "kivo_desktop_tests");
  log_file.flush();
  {
    SCOPED_TRACE("log");
    std::ifstream in(dir() / "logs" / log::file_name_for(std::chrono::system_clock::now()));
    std::vector<std::string> messages;
    for (std::string line; std::getline(in, line);) {
      auto j = json::parse(line, nullptr, false);
      ASSERT_FALSE(j.is_discarded()) << "a cut line: " << line.substr(0, 80);
      messages.push_back(j.value("message", ""));
    }
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.front(), "before the disk filled");
    EXPECT_EQ(messages.back(), "room again");
  }
  {
    SCOPED_TRACE("model install");
    // No model and no half-made copy of either; of each download only the partial file a resume
    // starts from, holding exactly the bytes received.
    const auto models = graphjobs::model_slot_path(graph);
    ASSERT_EQ(state().speech->models_folder(), models);
    const std::map<fs::path, const std::string*> parts{
        {stt::partial_download_path(models, graph.embedding_spec.id), &model_body},
        {stt::partial_download_path(models, speech_row.id), &speech_body}};
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(models, ec)) {
      const auto part = parts.find(e.path());
      if (part == parts.end()) {
        ADD_FAILURE() << "left in the models folder: " << e.path();
        continue;
      }
      std::ifstream f(e.path(), std::ios::binary);
      const std::string held((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(part->second->starts_with(held))
          << e.path() << ": " << held.size() << " bytes a resume would build on";
    }
  }
  EXPECT_EQ(integrity(), "ok");
  dictation::testing::expect_history_matches_files(state().store, dir());
  EXPECT_EQ(counts(), before);
  EXPECT_EQ(config_text(), saved_config);
  EXPECT_FALSE(fs::exists(settings_temp_path(config())));
  EXPECT_FALSE(fs::exists(moved_models / ".kivo-write-test"));
  EXPECT_FALSE(settings().models_dir);
  // With room again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    if (c.fits_later) {
      EXPECT_TRUE(call(c.command, c.args).ok);
    }
  }
  EXPECT_EQ(integrity(), "ok");
  EXPECT_EQ(count("SELECT count(*) FROM history"), 0);
  // Until the page has heard `n` dictations recorded.
  auto recorded = [&](std::size_t n) {
    return kivo::testing::eventually([&] { return dictation.named("kivo://history").size() >= n; });
  };
  {
    SCOPED_TRACE("dictation with room");
    ASSERT_NO_FATAL_FAILURE(dictation.dictate(2));
    ASSERT_TRUE(recorded(1));
    const auto row = dictation.named("kivo://history").back().payload;
    EXPECT_EQ(row["audio_file"], "dictations/" + std::to_string(row["id"].get<std::int64_t>()) + ".wav");
    dictation::testing::expect_history_matches_files(state().store, dir());
  }
  {
    SCOPED_TRACE("dictation, the journal with room");
    // The disk full again, but the database's journal holds the room of earlier writes (the program
    // never shrinks it below its limit), so the dictation's row fits where its recording does not:
    // the text is kept, the recording is not, and the person is told so.
    const auto big = add_dictation(std::string(256 * 1024, 'w'));
    exec("DELETE FROM history WHERE id = " + std::to_string(big));
    EXPECT_EQ(count("PRAGMA wal_checkpoint(RESTART)"), 0) << "the next write starts the journal again";
    ASSERT_TRUE(disk->fill());
    ASSERT_NO_FATAL_FAILURE(dictation.dictate(3));
    ASSERT_TRUE(recorded(2));
    const auto row = dictation.named("kivo://history").back().payload;
    const std::string text = row.value("text", "");
    EXPECT_TRUE(text.starts_with("Hello world this is")) << row.dump();
    EXPECT_TRUE(dictation.desktop->text_of(dictation.editor).ends_with(text)) << "the text typed is the text kept";
    EXPECT_TRUE(row["audio_file"].is_null()) << row.dump();
    EXPECT_EQ(count("SELECT count(*) FROM history WHERE audio_file IS NULL"), 1);
    const auto problems = dictation.named("kivo://problem");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].payload["kind"], "audio-not-kept");
    EXPECT_EQ(problems[0].payload["message"], std::string(dictation::problem::kAudioNotKeptDiskFull));
    EXPECT_EQ(dictation.named("kivo://history-error").size(), 1u) << "only the first dictation was refused";
    dictation::testing::expect_history_matches_files(state().store, dir());
    disk->make_room();
  }
}

// Whether a WAV file's header covers exactly the samples the file holds (the canonical 44 bytes).
bool header_is_exact(const fs::path& wav) {
  std::ifstream f(wav, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (bytes.size() < 44) return false;
  auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
  };
  return bytes.compare(0, 4, "RIFF") == 0 && le32(4) == bytes.size() - 8 && bytes.compare(36, 4, "data") == 0 &&
         le32(40) == bytes.size() - 44;
}

// A meeting recorded by the application's own services on the full disk: the recognizer scripted
// over the real speech runtime and voice gate, a simulated microphone playing a tone.
struct FullDiskMeetings : FullDisk {
  std::shared_ptr<audio::sim::SimDeviceLayer> devices = std::make_shared<audio::sim::SimDeviceLayer>();
  meeting::MeetingServices services;
  std::mutex mu;
  std::vector<json> problems;  // kivo://meeting-problem payloads

  void SetUp() override {
    FullDisk::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    audio::sim::MicrophoneSpec mic;
    mic.id = "{mic-1}";
    mic.name = "Desk mic";
    mic.signal = audio::sim::tone(440, 0.3f);
    devices->add_microphone(mic);
    devices->set_default(audio::DataFlow::capture, std::nullopt, std::string("{mic-1}"));
    auto runtime = stt::load_sherpa_runtime(KIVO_SHERPA_LIB);
    ASSERT_TRUE(runtime) << runtime.error().message();
    auto model = std::make_shared<stt::LoadedSpeechModel>();
    model->model_name = "scripted";
    model->vad_model = fs::path(KIVO_VAD_MODEL);
    model->engine = std::make_shared<meeting::testing::ScriptedEngine>(std::make_shared<meeting::testing::Script>());
    model->runtime = *runtime;
    services = meeting_services(h->handle, state());
    services.loaded_model = [model]() -> std::shared_ptr<const stt::LoadedSpeechModel> { return model; };
    services.audio = audio::AudioContext{devices, nullptr};
    services.decode_thread_setup = [] { return std::pair<bool, bool>{false, false}; };
    {
      auto db = h->state->store.lock();
      ASSERT_TRUE(store::upsert_meeting_consent(*db, "0.1.0", store::kConsentTextVersion, std::nullopt));
    }
    h->handle.listen("kivo://meeting-problem", [this](std::string_view, const nlohmann::ordered_json& p) {
      std::lock_guard lk(mu);
      problems.push_back(p);
    });
  }
  std::expected<meeting::MeetingState, meeting::MeetingStartError> start() {
    return meeting::start_meeting_recording(services, settings(), {});
  }
  bool recording() {
    return state().meeting_recorder->live.with(
        [](const std::optional<meeting::LiveMeeting>& l) { return l.has_value(); });
  }
  void stop_and_wait() {
    request_meeting_stop(h->handle, *state().meeting_recorder);
    ASSERT_TRUE(kivo::testing::eventually([&] { return !recording(); }, std::chrono::seconds(60)));
  }
  std::vector<store::MeetingRow> rows() {
    auto db = h->state->store.lock();
    auto page = store::list_meetings_page(*db, {});
    EXPECT_TRUE(page) << page.error().message();
    return page ? *page : std::vector<store::MeetingRow>{};
  }
  bool problem_holding(std::string_view text) {
    std::lock_guard lk(mu);
    return std::ranges::any_of(problems,
                               [&](const json& p) { return p.value("message", "").find(text) != std::string::npos; });
  }
  std::optional<json> problem_starting(std::string_view text) {
    std::lock_guard lk(mu);
    for (const auto& p : problems)
      if (p.value("message", "").starts_with(text)) return p;
    return std::nullopt;
  }
  // The records and the files agree: the database is whole; no meeting is left "recording" once
  // none is live; every row's audio folder holds only WAV files whose headers cover exactly what
  // they hold, and the bytes the row counts are on disk; no meeting folder is without its row.
  void expect_consistent(const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(integrity(), "ok");
    // A meeting whose end could not be stored said so, and the next start closes it from its files.
    const auto listed = rows();
    if (std::ranges::any_of(listed, [](const store::MeetingRow& r) { return r.state == "recording"; })) {
      // (The page hears it just after the meeting is let go.)
      EXPECT_TRUE(kivo::testing::eventually([&] { return problem_holding("the meeting could not be marked finished"); },
                                            std::chrono::seconds(30)))
          << "a meeting left open in silence";
      auto db = h->state->store.lock();
      auto closed = recover_unfinished_meetings(*db, dir(), false);
      EXPECT_TRUE(closed) << closed.error().message();
    }
    std::set<std::string> ids;
    for (const auto& r : rows()) {
      ids.insert(std::to_string(r.id));
      EXPECT_NE(r.state, "recording") << r.id;
      EXPECT_TRUE(r.ended_at) << r.id;
      const auto audio = store::meeting_audio_dir(dir(), r.id);
      std::int64_t bytes = 0;
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(audio, ec)) {
        EXPECT_EQ(e.path().extension(), ".wav") << e.path();
        EXPECT_TRUE(header_is_exact(e.path())) << e.path();
        bytes += static_cast<std::int64_t>(fs::file_size(e.path()));
      }
      EXPECT_EQ(r.audio_bytes, bytes) << r.id;
    }
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(store::meetings_dir(dir()), ec))
      EXPECT_TRUE(ids.contains(e.path().filename().string())) << "a folder without its row: " << e.path();
  }
  // Until the microphone's channel file holds audio past its header.
  void wait_for_audio(std::int64_t id) {
    const auto mic = store::meeting_audio_dir(dir(), id) / "mic.wav";
    ASSERT_TRUE(kivo::testing::eventually(
        [&] {
          std::error_code ec;
          return fs::file_size(mic, ec) > 44 + 8192 && !ec;
        },
        std::chrono::seconds(60)));
  }
};

// A meeting's start, its live recording and its stop, each on a disk filled to the last byte: each
// answers or tells the page why, in the system's words; every meeting ends with the audio that
// was written, its headers exact, its row finished; and once there is room a meeting records and
// finishes whole.
TEST_F(FullDiskMeetings, StartRecordingAndStopOnAFullDiskEachAnswerAndLeaveTheFilesConsistent) {
  EXPECT_EQ(count("PRAGMA wal_checkpoint(TRUNCATE)"), 0);
  {
    SCOPED_TRACE("meeting start");
    ASSERT_TRUE(disk->fill());
    auto started = start();
    ASSERT_FALSE(started) << "a meeting started on a full disk";
    EXPECT_EQ(started.error().kind_text(), "storage");
    const auto message = started.error().message();
    EXPECT_TRUE(message.starts_with("the meeting could not be written to disk: ")) << message;
    EXPECT_TRUE(message.find("No space left on device") != std::string::npos ||
                message.find("database or disk is full") != std::string::npos)
        << message;
    EXPECT_FALSE(recording());
    disk->make_room();
    EXPECT_EQ(rows().size(), 0u) << "no row for a meeting that did not start";
    expect_consistent("after a refused start");
  }
  {
    SCOPED_TRACE("live recording");
    auto started = start();
    ASSERT_TRUE(started) << started.error().message();
    const auto id = started->live->id;
    wait_for_audio(id);
    ASSERT_TRUE(disk->fill());
    // The session notices at its next write and tells the page; the meeting goes on, and with room
    // again its audio is written again.
    ASSERT_TRUE(kivo::testing::eventually(
        [&] { return problem_starting("the disk is full: the meeting audio from").has_value(); },
        std::chrono::seconds(60)));
    EXPECT_TRUE(recording());
    disk->make_room();
    stop_and_wait();
    expect_consistent("after the disk filled during a recording");
    const auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_GT(r[0].audio_bytes, 44) << "the audio written before the disk filled is kept";
    EXPECT_EQ(r[0].state, "finished") << "the recording stopped in order: it was not interrupted";
    EXPECT_GE(count("SELECT COUNT(*) FROM meeting_gaps WHERE reason = 'dropped-samples' AND audio_missing = 1"), 1)
        << "the stretch the full disk lost is a gap";
  }
  {
    SCOPED_TRACE("stop");
    auto started = start();
    ASSERT_TRUE(started) << started.error().message();
    const auto id = started->live->id;
    wait_for_audio(id);
    const auto heard = [&] {
      std::lock_guard lk(mu);
      return problems.size();
    };
    const auto heard_before = heard();
    ASSERT_TRUE(disk->fill());
    stop_and_wait();
    disk->make_room();
    expect_consistent("after a stop on a full disk");
    // The notice may come from the session's own thread after the stop has answered.
    EXPECT_TRUE(kivo::testing::eventually([&] { return heard() > heard_before; }, std::chrono::seconds(60)))
        << "the page heard nothing of the stop's full disk";
    for (const auto& r : rows()) {
      if (r.id == id) {
        EXPECT_EQ(r.state, "finished") << "the person stopped it: it ended, it was not interrupted";
        EXPECT_TRUE(fs::exists(store::meeting_audio_dir(dir(), id) / "recording.wav")) << "nothing to play";
      }
    }
  }
  {
    SCOPED_TRACE("with room again");
    auto started = start();
    ASSERT_TRUE(started) << started.error().message();
    const auto id = started->live->id;
    wait_for_audio(id);
    stop_and_wait();
    expect_consistent("after a meeting with room");
    const auto recording_wav = store::meeting_audio_dir(dir(), id) / "recording.wav";
    EXPECT_TRUE(fs::exists(recording_wav));
    EXPECT_EQ(meeting::testing::read_wav(recording_wav).channels, 2);
    for (const auto& r : rows()) {
      if (r.id == id) {
        EXPECT_EQ(r.state, "finished");
      }
    }
  }
}

}  // namespace
}  // namespace kivo::desktop
