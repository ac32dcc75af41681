// The road of one dictation, end to end in one process, and the ways it can end early.
#include <fstream>
#include <set>

#include <sqlite3.h>

#include "kivo/store/history.hpp"
#include "kivo/testing/small_disk.hpp"
#include "kivo/testing/sqlite_refusal.hpp"

#include "dictation_fixture.hpp"

using namespace kivo;
using namespace kivo::dictation;
using namespace kivo::dictation::testing;
using namespace std::chrono_literals;

TEST_F(DictationWorld, HoldingTheKeyTypesTheFormattedTranscriptAndRecordsIt) {
  start_loop();
  press();
  ASSERT_TRUE(wait_state("listening"));
  play(4.5);  // the whole phrase and its trailing silence
  // A settled partial reached the editor while the key was still held.
  ASSERT_TRUE(wait_event([](const Recorded& e) { return e.name == "kivo://partial"; }));
  EXPECT_TRUE(kivo::testing::eventually([&] { return !desktop->text_of(editor).empty(); }));
  const std::string streamed = desktop->text_of(editor);
  EXPECT_FALSE(streamed.empty()) << "nothing was streamed into the caret";

  release_after(2s);
  ASSERT_TRUE(wait_state("idle"));

  EXPECT_EQ(states(),
            (std::vector<std::string>{"arming", "listening", "finishing", "formatting", "injecting", "idle"}));
  std::set<std::string> ids;
  for (auto& e : named("kivo://state")) ids.insert(e.payload["correlation_id"].get<std::string>());
  ASSERT_EQ(ids.size(), 1u) << "one correlation id for the whole dictation";
  const std::string cid = *ids.begin();

  const std::string typed = desktop->text_of(editor);
  EXPECT_EQ(typed, "Hello world this is kivo.");
  EXPECT_TRUE(typed.starts_with(streamed)) << "the final text extends what was streamed";

  auto partials = named("kivo://partial");
  ASSERT_FALSE(partials.empty());
  EXPECT_TRUE(partials.front().payload.is_string());  // the raw text, not an object

  ASSERT_TRUE(wait_event([](const Recorded& e) { return e.name == "kivo://history"; }));
  auto history = named("kivo://history");
  ASSERT_EQ(history.size(), 1u);
  const auto& row = history[0].payload;
  EXPECT_EQ(row["text"], typed);
  EXPECT_EQ(row["target_app"], "editor.exe");
  EXPECT_EQ(row["duration_ms"], 2000);
  const std::string audio_file = row["audio_file"];
  EXPECT_EQ(audio_file, "dictations/" + std::to_string(row["id"].get<std::int64_t>()) + ".wav");
  EXPECT_TRUE(fs::exists(data / audio_file));
  EXPECT_GT(fs::file_size(data / audio_file), 44u);
  EXPECT_FALSE(fs::exists(store::dictation_audio_path(data, cid))) << "the correlation-id name was moved";
  {
    auto db = ctx.store.lock();
    auto stored = store::get_history_entry(*db, row["id"].get<std::int64_t>());
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->correlation_id, cid);
    EXPECT_EQ((*stored)->text, typed);
  }
  expect_history_matches_files(ctx.store, data);
  auto code_mode = named("kivo://code-mode");
  ASSERT_EQ(code_mode.size(), 1u);
  EXPECT_TRUE(named("kivo://problem").empty());
}

// Switching windows while the key is held: what was streamed stays in the first window, the rest of
// the dictation goes to the window in front, and the person is told which part is where.
TEST_F(DictationWorld, AWindowSwitchWhileHoldingLeavesTheStreamedPartAndSaysWhereTheRestWent) {
  start_loop();
  press();
  ASSERT_TRUE(wait_state("listening"));
  play(4.5);
  ASSERT_TRUE(kivo::testing::eventually([&] { return !desktop->text_of(editor).empty(); }));
  const std::string streamed = desktop->text_of(editor);
  platform::SimWindow other;
  other.class_name = "OtherEditor";
  const auto second = desktop->add_window(other);
  desktop->set_foreground(second);
  release_after(2s);
  ASSERT_TRUE(wait_event([](const Recorded& e) { return e.name == "kivo://problem"; }));
  EXPECT_EQ(desktop->text_of(editor), streamed);
  EXPECT_EQ(desktop->text_of(second), "Hello world this is kivo.");
  auto p = named("kivo://problem");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].payload["kind"], "window-changed");
  EXPECT_EQ(p[0].payload["message"],
            "You switched windows while Kivo was typing, so it stopped typing there. The " +
                std::to_string(streamed.size()) +
                " characters it had typed stay in the window you left; the whole text went to the window you switched "
                "to.");
}

TEST(DictationMessages, AStoppedStreamAndTheClipboardSayWhatHappenedAndHowToPasteThere) {
  using O = platform::DeliveryOutcome;
  using S = platform::StreamStop;
  struct Case {
    S why;
    O outcome;
    std::size_t left;
    bool rest;  // only what was not typed is on the clipboard
    PasteKeys keys;
    std::string want;
  };
  const std::string window = "You switched windows while Kivo was typing, so it stopped typing there.";
  const std::string caret = "You pressed a key or clicked while Kivo was typing, so it stopped typing there.";
  const Case cases[] = {
      {S::window_changed, O::typed, 12, false, PasteKeys::ctrl_v,
       window + " The 12 characters it had typed stay in the window you left; the whole text went to the window you "
                "switched to."},
      {S::caret_moved, O::clipboard_failed, 1, true, PasteKeys::ctrl_v,
       caret + " The 1 character it had typed stays where it was; the rest is on the clipboard \u2014 press Ctrl+V."},
      {S::caret_moved, O::clipboard_failed, 30, false, PasteKeys::ctrl_shift_v,
       caret + " The 30 characters it had typed stay where they were; the whole text is on the clipboard \u2014 press "
               "Ctrl+Shift+V."},
      {S::caret_moved, O::empty, 3, false, PasteKeys::ctrl_v,
       caret + " The 3 characters it had typed stay where they were."},
      {S::window_changed, O::clipboard_failed, 0, false, PasteKeys::ctrl_v,
       window + " The whole text is on the clipboard \u2014 press Ctrl+V."},
      {S::window_changed, O::clipboard_failed, 600, false, PasteKeys::none,
       window + " The 600 characters it had typed stay in the window you left; the whole text is on the clipboard "
                "\u2014 this app cannot paste it, so paste it into another app."},
      {S::window_changed, O::skipped, 7, false, PasteKeys::ctrl_v,
       window + " The 7 characters it had typed stay in the window you left; nothing more was typed into Kivo's own "
                "window, and the whole text is in your history."},
      {S::window_changed, O::typed, 0, false, PasteKeys::ctrl_v, ""},
      {S::failed, O::clipboard_failed, 5, false, PasteKeys::ctrl_v, ""},
  };
  for (const auto& c : cases) {
    platform::StreamState stream{platform::InjectionContext{}};
    stream.stop = c.why;
    stream.left_behind = c.left;
    stream.rest_on_clipboard = c.rest;
    EXPECT_EQ(interrupted_stream_message(stream, c.outcome, c.keys), c.want)
        << static_cast<int>(c.why) << " " << platform::delivery_outcome_text(c.outcome);
  }
  EXPECT_EQ(not_typed_message(PasteKeys::ctrl_v), problem::kNotTyped);
  EXPECT_EQ(not_typed_message(PasteKeys::ctrl_shift_v),
            "Kivo could not type into that app. Your words are on the clipboard \u2014 press Ctrl+Shift+V.");
  EXPECT_EQ(not_typed_message(PasteKeys::none),
            "Kivo could not type into that app. Your words are on the clipboard \u2014 this app cannot paste it, so "
            "paste it into another app.");
}

// On a disk that is full, or fills during the dictation, the text is still delivered and recorded;
// the incomplete audio is removed rather than attached, and the person is told it was not kept.
TEST_F(DictationWorld, AFullDiskKeepsTheTextButNotAnIncompleteRecording) {
  struct Case {
    const char* label;
    std::size_t disk_bytes;
    bool fill_first;
  };
  const Case cases[] = {{"full from the start", 64 * 1024, true}, {"fills part-way", 16 * 1024, false}};
  start_loop();
  std::size_t n = 0;
  for (const auto& c : cases) {
    ++n;
    auto disk = kivo::testing::SmallDisk::mount(data / "dictations", c.disk_bytes);
    if (!disk) GTEST_SKIP() << "mounting a small file system needs root";
    if (c.fill_first) {
      ASSERT_TRUE(disk->fill());
    }
    press();
    ASSERT_TRUE(wait_state("listening", n)) << c.label;
    play(4.5);
    release_after(2s);
    ASSERT_TRUE(wait_state("idle", n)) << c.label;
    ASSERT_TRUE(kivo::testing::eventually([&] { return named("kivo://history").size() >= n; })) << c.label;
    const auto row = named("kivo://history").at(n - 1).payload;
    EXPECT_EQ(row["text"], "Hello world this is kivo.") << c.label;
    EXPECT_TRUE(row["audio_file"].is_null()) << c.label << ": " << row.dump();
    EXPECT_EQ(history_rows(), static_cast<std::int64_t>(n)) << c.label;
    {
      auto db = ctx.store.lock();
      auto stored = store::get_history_entry(*db, row["id"].get<std::int64_t>());
      ASSERT_TRUE(stored && *stored) << c.label;
      EXPECT_FALSE((*stored)->audio_file) << c.label;
    }
    // No recording is left in the folder, whatever its name.
    for (const auto& e : fs::directory_iterator(disk->path()))
      EXPECT_EQ(e.path().filename(), ".filler") << c.label << ": " << e.path();
    auto problems = named("kivo://problem");
    ASSERT_EQ(problems.size(), n) << c.label;
    EXPECT_EQ(problems.back().payload["kind"], "audio-not-kept") << c.label;
    EXPECT_EQ(problems.back().payload["message"], std::string(problem::kAudioNotKeptDiskFull)) << c.label;
    disk->make_room();
    {
      SCOPED_TRACE(c.label);
      expect_history_matches_files(ctx.store, data);
    }
    clock.advance(1s);
  }
}

// The audio's path refused by the database: the dictation is recorded without it, no file is left
// without its row, and the person is told the audio was not kept.
TEST_F(DictationWorld, AnAudioPathTheDatabaseRefusesLeavesNoFileAndThePersonIsTold) {
  start_loop();
  const kivo::testing::SqliteRefusal no_update{SQLITE_UPDATE, "history"};
  {
    auto db = ctx.store.lock();
    kivo::testing::refuse_statements(db->raw(), &no_update);
  }
  press();
  ASSERT_TRUE(wait_state("listening"));
  play(4.5);
  release_after(2s);
  ASSERT_TRUE(wait_state("idle"));
  ASSERT_TRUE(kivo::testing::eventually([&] { return !named("kivo://history").empty(); }));
  {
    auto db = ctx.store.lock();
    kivo::testing::refuse_statements(db->raw(), nullptr);
  }
  const auto row = named("kivo://history").at(0).payload;
  EXPECT_EQ(row["text"], "Hello world this is kivo.");
  EXPECT_TRUE(row["audio_file"].is_null()) << row.dump();
  EXPECT_EQ(history_rows(), 1);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(store::dictations_dir(data), ec))
    ADD_FAILURE() << "a recording without its row: " << e.path();
  auto problems = named("kivo://problem");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].payload["kind"], "audio-not-kept");
  EXPECT_EQ(problems[0].payload["message"], std::string(problem::kAudioNotStored));
}

// The name the new row's number gives is taken by another dictation's recording: the new one keeps
// the name it was written under, and neither replaces the other.
TEST_F(DictationWorld, ANewRecordingNeverReplacesAFileThatIsThere) {
  {
    auto db = ctx.store.lock();
    auto first = store::insert_history_entry(*db, {.text = "first"});
    ASSERT_TRUE(first);
    ASSERT_TRUE(store::set_history_audio_file(*db, first->id, store::dictation_audio_rel_path(first->id + 1)));
  }
  const fs::path taken = store::dictation_audio_path_for_id(data, 2);
  std::ofstream(taken, std::ios::binary) << "the first dictation's recording";
  start_loop();
  dictate();
  ASSERT_TRUE(wait_event([](const Recorded& e) { return e.name == "kivo://history"; }));
  const auto row = named("kivo://history").at(0).payload;
  EXPECT_EQ(row["id"], 2);
  std::ifstream in(taken, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the first dictation's recording");
  const std::string audio_file = row["audio_file"];
  EXPECT_NE(audio_file, store::dictation_audio_rel_path(2));
  EXPECT_GT(fs::file_size(data / audio_file), 44u);
  EXPECT_TRUE(named("kivo://problem").empty());
}

TEST_F(DictationWorld, ATapShorterThanTheMinimumHoldTypesNothing) {
  start_loop();
  press();
  release_after(100ms);
  ASSERT_TRUE(wait_state("idle"));
  // The tapped session still ends: once the loop has its transcript, nothing is typed.
  ASSERT_TRUE(handled("transcript"));
  // The microphone may have come up before the loop read the release (a busy machine): then the
  // overlay showed "listening" for that moment, and nothing else came between the tap and idle.
  auto seen = states();
  if (seen.size() == 3 && seen[1] == "listening") seen.erase(seen.begin() + 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"arming", "idle"})) << ::testing::PrintToString(states());
  EXPECT_EQ(desktop->text_of(editor), "");
  EXPECT_EQ(history_rows(), 0);
}

TEST_F(DictationWorld, WithoutASpeechModelTheUserIsToldToDownloadIt) {
  use_model(false);
  start_loop();
  press();
  ASSERT_TRUE(wait_event([](const Recorded& e) { return e.name == "kivo://problem"; }));
  ASSERT_TRUE(wait_state("idle"));
  auto p = named("kivo://problem");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(
      p[0].payload.dump(),
      R"({"kind":"model-required","message":"Kivo needs to download its speech model before it can transcribe. Open Kivo from the tray to start the download."})");
  // The loop is back at idle: the next press starts a dictation again.
  release_after(1s);
  use_model(true);
  press();
  ASSERT_TRUE(wait_state("listening"));
}

TEST_F(DictationWorld, TheMicrophoneLostMidDictationEndsItAndTellsTheUser) {
  start_loop();
  press();
  ASSERT_TRUE(wait_state("listening"));
  play(0.5);
  devices->remove("{mic-1}");
  ASSERT_TRUE(wait_event([](const Recorded& e) { return e.name == "kivo://problem" && e.payload["kind"] == "lost"; }));
  ASSERT_TRUE(wait_state("idle"));
  EXPECT_EQ(named("kivo://problem")[0].payload["message"], "The microphone was disconnected while you were speaking.");
  // A release after the loss changes nothing: the dictation is already over.
  release_after(2s);
  ASSERT_TRUE(handled("hotkey", 2));
  const auto st = states();
  EXPECT_EQ(st.front(), "arming");
  EXPECT_EQ(st.back(), "idle");
  EXPECT_EQ(std::count(st.begin(), st.end(), "finishing"), 0);
}

// The text is typed and the dictation back to idle while the microphone's stream is still closing:
// the transcript waits for the audio, not for the device. The session still lasts until the stream is
// gone.
TEST_F(DictationWorld, TheTextIsTypedWhileTheMicrophoneStreamIsStillClosing) {
  auto fmt = audio::sim::wav_file_format(spoken_wav());
  ASSERT_TRUE(fmt);
  audio::sim::MicrophoneSpec spec;
  spec.id = "{mic-2}";
  spec.name = "Slow mic";
  spec.default_config = *fmt;
  spec.signal = *audio::sim::wav_file(spoken_wav());
  spec.pacing = audio::sim::Pacing::manual;
  spec.hang_close = true;
  mic = devices->add_microphone(spec);
  devices->set_default(audio::DataFlow::capture, std::string("{mic-2}"));
  struct LetGo {
    audio::sim::SimEndpoint& m;
    ~LetGo() { m.release_hang(); }
  } let_go{*mic};

  start_loop();
  press();
  ASSERT_TRUE(wait_state("listening"));
  play(4.5);
  release_after(2s);
  ASSERT_TRUE(wait_state("idle"));
  EXPECT_EQ(desktop->text_of(editor), "Hello world this is kivo.");
  EXPECT_EQ(mic->open_streams(), 1) << "the stream had not closed yet";
  EXPECT_EQ(kivo::testing::thread_count("kivo-session"), 1u) << "the session waits for the stream";

  mic->release_hang();
  EXPECT_TRUE(kivo::testing::eventually([] {
    return kivo::testing::thread_count("kivo-session") + kivo::testing::thread_count("kivo-audio-stream") == 0;
  }));
  EXPECT_EQ(mic->open_streams(), 0);
  EXPECT_TRUE(named("kivo://problem").empty());
}

TEST_F(DictationWorld, TheMaximumHoldFinishesByItself) {
  ctx.policy->with([&](auto& v) { v.max_hold_ms = 5000; });
  start_loop();
  press();
  ASSERT_TRUE(wait_state("listening"));
  play(4.5);
  clock.advance(6s);  // the one-second tick sees the hold run past its maximum
  ASSERT_TRUE(wait_state("idle"));
  EXPECT_EQ(states(),
            (std::vector<std::string>{"arming", "listening", "finishing", "formatting", "injecting", "idle"}));
  EXPECT_EQ(desktop->text_of(editor), "Hello world this is kivo.");
  // Letting go later starts nothing new.
  ASSERT_TRUE(keys->try_send({clock.now(), platform::HotkeyEdge::released}));
  ASSERT_TRUE(handled("hotkey", 2));
  EXPECT_EQ(states().size(), 6u);
}

TEST_F(DictationWorld, RetentionNeverWritesNoRowAndKeepsNoAudio) {
  ctx.settings->with([&](auto& v) { v.history_retention = Retention::never_keep(); });
  start_loop();
  press();
  ASSERT_TRUE(wait_state("listening"));
  play(4.5);
  release_after(2s);
  ASSERT_TRUE(wait_state("idle"));
  ASSERT_TRUE(handled("transcript"));  // the finish records after it returns to idle
  EXPECT_EQ(desktop->text_of(editor), "Hello world this is kivo.");
  EXPECT_EQ(history_rows(), 0);
  EXPECT_TRUE(named("kivo://history").empty());
  EXPECT_TRUE(fs::is_empty(store::dictations_dir(data)));
  auto db = ctx.store.lock();
  auto terms = db->query_row<std::int64_t>("SELECT COUNT(*) FROM profile_terms", {},
                                           [](const store::Statement& s) { return s.get_int(0); });
  EXPECT_EQ(terms.value_or(-1), 0) << "the voice profile follows the history setting";
}

TEST_F(DictationWorld, ALateEventOfAnEarlierSessionIsNotFinishedAgainstTheNextDictation) {
  // The first session's flush waits until the second dictation has started.
  std::mutex m;
  std::condition_variable go;
  bool released = false;
  hooks->on_open = [&](int n, std::function<void()>& before_finish, bool&) {
    if (n == 1)
      before_finish = [&] {
        std::unique_lock lk(m);
        go.wait(lk, [&] { return released; });
      };
  };
  ctx.settings->with([&](auto& v) { v.inject_on_pause = false; });  // nothing reaches the editor before a finish
  start_loop();
  press();
  ASSERT_TRUE(wait_state("listening"));
  play(4.5);            // the first session hears the whole phrase ...
  release_after(50ms);  // ... but the key was only tapped: discarded
  ASSERT_TRUE(wait_state("idle"));
  press();
  ASSERT_TRUE(wait_state("listening", 2));
  {
    std::lock_guard lk(m);
    released = true;
  }
  go.notify_all();
  // The late transcript arrives now, and the loop drops it.
  ASSERT_TRUE(handled("an event of an earlier session was dropped", R"("event":"transcript-ready")"));
  EXPECT_EQ(logged("transcript"), 0u) << "the loop took the late transcript for the current dictation";
  EXPECT_EQ(desktop->text_of(editor), "") << "the discarded session's text was typed into the next dictation";
  play(4.5);
  release_after(2s);
  ASSERT_TRUE(wait_state("idle", 2));
  EXPECT_EQ(desktop->text_of(editor), "Hello world this is kivo.");
  ASSERT_TRUE(wait_event([](const Recorded& e) { return e.name == "kivo://history"; }));
  EXPECT_EQ(history_rows(), 1);
  // Every state of the second dictation carries its own id.
  auto st = named("kivo://state");
  std::size_t first_of_second = 1;
  while (first_of_second < st.size() && st[first_of_second].payload["state"] != "arming") ++first_of_second;
  ASSERT_EQ(st.size() - first_of_second, 6u);
  const auto second = st[first_of_second].payload["correlation_id"];
  EXPECT_NE(second, st[0].payload["correlation_id"]);
  for (std::size_t i = first_of_second; i < st.size(); ++i) EXPECT_EQ(st[i].payload["correlation_id"], second);
}

TEST_F(DictationWorld, ASessionThreadThatFailsBringsTheStateBackToIdle) {
  hooks->on_open = [](int, std::function<void()>&, bool& throw_on_audio) { throw_on_audio = true; };
  start_loop();
  press();
  ASSERT_TRUE(wait_state("listening"));
  play(1.0);
  ASSERT_TRUE(
      wait_event([](const Recorded& e) { return e.name == "kivo://problem" && e.payload["kind"] == "failed"; }));
  ASSERT_TRUE(wait_state("idle"));
  // The loop is free for the next dictation.
  hooks->on_open = nullptr;
  release_after(1s);
  press();
  ASSERT_TRUE(wait_state("listening", 2));
  play(4.5);
  release_after(2s);
  ASSERT_TRUE(wait_state("idle", 2));
  EXPECT_EQ(desktop->text_of(editor), "Hello world this is kivo.");
}

// Each way a dictation can go wrong reaches the user as one kivo://problem of its kind, with its text.
struct ProblemCase {
  const char* kind;
  std::string message;
  std::function<void(DictationWorld&)> arrange;  // before the key is pressed
  bool speak = true;                             // hold the key over the phrase, then let go
  std::function<void(DictationWorld&)> before_release;
};

void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.kind; }

struct DictationProblems : DictationWorld, ::testing::WithParamInterface<ProblemCase> {};

TEST_P(DictationProblems, AreReportedByKindAndText) {
  const ProblemCase& c = GetParam();
  ctx.settings->with([](Settings& s) { s.inject_on_pause = false; });  // the whole text is delivered at the finish
  if (c.arrange) c.arrange(*this);
  start_loop();
  press();
  if (c.speak) {
    ASSERT_TRUE(wait_state("listening"));
    play(4.5);
    if (c.before_release) c.before_release(*this);
    release_after(2s);
  }
  ASSERT_TRUE(wait_event([&](const Recorded& e) { return e.name == "kivo://problem" && e.payload["kind"] == c.kind; }))
      << c.kind;
  ASSERT_TRUE(wait_state("idle"));
  auto p = named("kivo://problem");
  ASSERT_EQ(p.size(), 1u) << p.front().payload.dump();
  EXPECT_EQ(p[0].payload["message"], c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DictationProblems,
    ::testing::Values(
        ProblemCase{
            "no-device", problem::kNoDevice, [](DictationWorld& w) { w.devices->remove("{mic-1}"); }, false, {}},
        ProblemCase{"blocked",
                    problem::kBlocked,
                    [](DictationWorld& w) {
                      w.devices->add_microphone(
                          {.id = "{denied}",
                           .build_error = audio::DeviceError::backend_error("Access is denied. (0x80070005)")});
                      w.devices->set_default(audio::DataFlow::capture, std::string("{denied}"));
                    },
                    false,
                    {}},
        ProblemCase{"quiet",
                    problem::kQuiet,
                    [](DictationWorld& w) { w.mic->set_signal(audio::sim::noise(0.001f)); },
                    true,
                    {}},
        ProblemCase{
            "truncated", problem::kTruncated, [](DictationWorld& w) { w.hooks->fail_on_audio = true; }, true, {}},
        ProblemCase{"model-installing",
                    problem::kModelInstalling,
                    [](DictationWorld& w) { w.use_model(false, "downloading"); },
                    false,
                    {}},
        ProblemCase{"model-loading",
                    problem::kModelLoading,
                    [](DictationWorld& w) { w.use_model(false, "loading"); },
                    false,
                    {}},
        ProblemCase{"engine",
                    std::string(problem::kEnginePrefix) + "speech engine failed to initialize: no stream today",
                    [](DictationWorld& w) { w.hooks->refuse_open = true; },
                    false,
                    {}},
        ProblemCase{"elevated",
                    problem::kElevated,
                    [](DictationWorld& w) {
                      platform::SimWindow admin;
                      admin.class_name = "RegEdit_RegEdit";
                      admin.elevated = true;
                      w.desktop->set_foreground(w.desktop->add_window(admin));
                    },
                    true,
                    {}},
        ProblemCase{"not-typed", problem::kNotTyped, nullptr, true,
                    // part of the text arrives: it is not pasted again over it
                    [](DictationWorld& w) { w.desktop->limit_next_send_input(10); }},
        ProblemCase{"lost",
                    std::string(problem::kDeliveryLostPrefix) +
                        "the operating system refused: could not allocate for the clipboard: Not enough memory "
                        "resources are available to process this command. (os error 8)",
                    nullptr, true,
                    [](DictationWorld& w) {
                      w.desktop->limit_next_send_input(0);
                      w.desktop->fail_clipboard_write(platform::ClipboardWrite::alloc_failed);
                    }}),
    [](const ::testing::TestParamInfo<ProblemCase>& i) {
      std::string n = i.param.kind;
      std::erase(n, '-');
      return n;
    });

TEST(DictationTurnRelease, ReleasingTheTurnRaisesTheStopFlagItHolds) {
  // The session thread holds its own copy of the flag: the turn's release is what tells it to stop.
  StopFlag held_by_session;
  {
    DictationTurn turn;
    turn.stop = held_by_session;
  }
  EXPECT_TRUE(held_by_session.is_cancelled());

  // A reset raises the flag and empties the turn in place.
  StopFlag second;
  DictationTurn turn;
  turn.stop = second;
  turn.reset();
  EXPECT_TRUE(second.is_cancelled());
  EXPECT_FALSE(turn.stop.has_value());
}

namespace {

// A recognizer that hears one word once it has accepted 3200 samples, and counts what it accepted.
class OneWordStream final : public stt::RecognizerStream {
 public:
  explicit OneWordStream(std::shared_ptr<std::atomic<std::size_t>> accepted) : accepted_(std::move(accepted)) {}
  stt::SpeechResult<void> accept_waveform(std::uint32_t, std::span<const float> s) override {
    *accepted_ += s.size();
    return {};
  }
  stt::SpeechResult<void> decode() override { return {}; }
  stt::SpeechResult<std::string> partial_text() override {
    return *accepted_ >= 3200 ? std::string("hello") : std::string();
  }
  stt::SpeechResult<void> settle() override { return {}; }
  stt::SpeechResult<void> reset() override { return {}; }
  stt::SpeechResult<void> finish() override { return {}; }

 private:
  std::shared_ptr<std::atomic<std::size_t>> accepted_;
};

}  // namespace

// Without a voice-activity model nothing ever settles, and the recognizer hands a text out only when it
// changes: a partial that found the loop's queue full must still reach the loop once there is room,
// or the overlay shows the older text for the rest of the dictation.
TEST(CaptureSession, APartialThatFoundTheQueueFullReachesTheLoopOnceThereIsRoom) {
  auto devices = std::make_shared<audio::sim::SimDeviceLayer>();
  audio::sim::MicrophoneSpec spec;
  spec.id = "{mic-1}";
  spec.name = "Desk mic";
  spec.default_config = audio::InputConfig{1, 16000, audio::SampleFormat::F32};
  spec.signal = audio::sim::tone(300, 0.2f);
  spec.pacing = audio::sim::Pacing::manual;
  auto mic = devices->add_microphone(spec);
  devices->set_default(audio::DataFlow::capture, std::string("{mic-1}"));

  auto accepted = std::make_shared<std::atomic<std::size_t>>(0);
  auto transcriber = std::make_shared<stt::DictationTranscriber>(
      stt::VadGate::with_detector(nullptr, stt::kDictationVadSettings), std::make_unique<OneWordStream>(accepted));
  auto [tx, rx] = chan::bounded<SessionEvent>(4);
  StopFlag stop;
  SessionRequest req{tx,
                     1,
                     std::nullopt,
                     std::nullopt,
                     std::nullopt,
                     nullptr,
                     stop,
                     transcriber,
                     audio::AudioContext{devices, nullptr}};
  auto session = spawn("kivo-session", [req = std::move(req)]() mutable { run_capture_session(std::move(req)); });
  ASSERT_TRUE(session);

  auto opened = rx.recv_timeout(20s);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(std::holds_alternative<SessionEvent::Opened>(opened->value));
  // The loop falls behind: its queue is full while the word is heard, and for two blocks after it.
  while (tx.try_send({1, SessionEvent::Level{0, 0, false}})) {
  }
  ASSERT_TRUE(kivo::testing::eventually([&] {
    mic->pump(4);
    return *accepted >= 3200 + 2 * 320;
  }));
  // The loop catches up; the microphone goes on, then the key is let go.
  std::vector<SessionEvent> events;
  while (auto e = rx.try_recv()) events.push_back(std::move(*e));
  mic->pump(10);
  stop.cancel();
  for (;;) {
    auto e = rx.recv_timeout(20s);
    ASSERT_TRUE(e) << "the session ended without its transcript";
    const bool last = std::holds_alternative<SessionEvent::TranscriptReady>(e->value);
    events.push_back(std::move(*e));
    if (last) break;
  }
  session->join();

  // The partials the loop had before the capture's end (the transcript alone comes too late for the overlay).
  std::vector<std::string> partials;
  for (const auto& e : events) {
    if (std::holds_alternative<SessionEvent::CaptureFinished>(e.value)) break;
    if (auto* p = std::get_if<SessionEvent::Partial>(&e.value)) partials.push_back(p->text);
  }
  EXPECT_EQ(partials, std::vector<std::string>{"hello"});
  EXPECT_EQ(std::get<SessionEvent::TranscriptReady>(events.back().value).text, "hello");
}
