// What a finished meeting leaves behind in the running application: the recorder's finish reaches the
// state's language-model hub through the application's meeting host, so a meeting recorded over the
// simulated devices (real Silero gate, scripted recognizer) gets its readable transcript and then its
// notes, both written by the real engine on the all-zero-weights model.
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "kivo/audio/sim.hpp"
#include "kivo/meeting/start.hpp"
#include "kivo/platform/calls.hpp"
#include "kivo/platform/sim_desktop.hpp"
#include "kivo/store/meeting_jobs.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/stt/runtime.hpp"

#include "meeting_support.hpp"
#include "notes_support.hpp"
#include "support.hpp"

namespace kivo::desktop {
namespace {

using namespace testing;
using meeting::testing::Script;
using meeting::testing::ScriptedEngine;
using notes::testing::install_fixture_model;
using notes::testing::test_spec;

// Every event the application sends, kept with its payload and waited for on a condition.
struct Events {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> seen;

  // Until an event already sent satisfies `pred`.
  template <class P>
  bool wait(P pred, std::chrono::seconds limit = std::chrono::seconds(180)) {
    return wait_until(
        [&] {
          for (const auto& [name, payload] : seen)
            if (pred(name, payload)) return true;
          return false;
        },
        limit);
  }
  // Until `done` holds, looked at now and after every event.
  template <class F>
  bool wait_until(F done, std::chrono::seconds limit = std::chrono::seconds(180)) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, done);
  }
};

// An application over the headless shell with the fixture model installed for its hub.
struct FollowUpApp {
  fs::path dir = fresh_dir("meeting-follow-up");
  std::shared_ptr<AppState> state;
  std::unique_ptr<shell::App> app;
  std::shared_ptr<Events> events = std::make_shared<Events>();

  explicit FollowUpApp(Settings settings, bool model_installed) {
    const auto folders = store::create_data_folders(dir);
    EXPECT_TRUE(folders) << folders.error().message();
    state = make_app_state(dir, open_store(dir), std::move(settings));
    const auto models = dir / "models";
    if (model_installed) install_fixture_model(models);
    state->model_hub = notes::new_language_model_hub(models, test_spec());
    state->model_hub->gen_threads = 1;
    state->model_hub->batch_threads = 1;
    shell::Builder b(generate_context());
    b.manage<AppState>(state);
    app = std::move(*b.build());
    app->handle().listen("*", [events = events](std::string_view e, const nlohmann::ordered_json& payload) {
      {
        std::lock_guard lk(events->mu);
        events->seen.emplace_back(std::string(e), payload);
      }
      events->cv.notify_all();
    });
    auto db = state->store.lock();
    EXPECT_TRUE(store::upsert_meeting_consent(*db, "0.1.0", 1, std::nullopt));
  }
  ~FollowUpApp() {
    // The job thread holds the application's handle: the hub is idle and has said so before the app goes.
    events->wait_until([&] {
      const nlohmann::ordered_json* last = nullptr;
      for (const auto& [name, payload] : events->seen)
        if (name == "kivo://meeting-notes") last = &payload;
      return !notes::notes_job_busy(*state->model_hub) && (!last || (*last)["phase"] == "idle");
    });
    fs::remove_all(dir);
  }
  std::int64_t finished_meeting(std::string_view state_text = "finished") {
    auto db = state->store.lock();
    auto id = store::insert_meeting(*db, store::NewMeeting{"m", "", "", {}, {}, {}, {}, {}, false}).value();
    EXPECT_TRUE(store::insert_meeting_segment(*db, id, {"mic", "you", "we ship on friday", 0, 900}));
    if (state_text == "finished") {
      EXPECT_TRUE(store::mark_meeting_finished(*db, id, 1000));
    }
    return id;
  }
};

TEST(MeetingFollowUp, TheApplicationsMeetingHostAsksTheStatesHub) {
  {
    FollowUpApp f(default_settings(), false);
    auto host = make_meeting_host(f.app->handle());
    EXPECT_FALSE(host->language_model_installed());
    EXPECT_EQ(host->enqueue_meeting_job(f.finished_meeting(), "notes"), "model-missing");
  }
  FollowUpApp f(default_settings(), true);
  auto host = make_meeting_host(f.app->handle());
  EXPECT_TRUE(host->language_model_installed());
  EXPECT_EQ(host->enqueue_meeting_job(f.finished_meeting("recording"), "polish"), "meeting-live");
  EXPECT_EQ(host->enqueue_meeting_job(4242, "notes"), "not-found");
  // Accepted: the row is written with the automatic trigger and the job runs to its end.
  const auto id = f.finished_meeting();
  EXPECT_EQ(host->enqueue_meeting_job(id, "notes"), std::nullopt);
  ASSERT_TRUE(f.events->wait([&](const std::string& name, const nlohmann::ordered_json& p) {
    return name == "kivo://meeting-notes" && p["phase"] == "ready" && p["meeting_id"] == id;
  }));
  auto db = f.state->store.lock();
  auto row = store::get_meeting_notes(*db, id).value().value();
  EXPECT_EQ(row.trigger, "auto");
  EXPECT_EQ(row.state, store::MeetingJobState::ready);
}

// The meeting start the application builds follows the call program's output on "auto" (the audio
// sessions of the machine) and sets the decode thread up through the machine's desktop.
TEST(MeetingFollowUp, TheStartFollowsTheCallProgramsOutputAndSetsUpTheDecodeThread) {
  FollowUpApp f(default_settings(), false);
  auto services = meeting_services(f.app->handle(), *f.state);
  ASSERT_TRUE(services.call_app_output);
  ASSERT_TRUE(services.decode_thread_setup);

  auto* sessions = dynamic_cast<platform::SimAudioSessions*>(&machine_audio_sessions());
  // The machine's audio sessions are chosen once a process: in the run of every test in one process an
  // earlier start-up may have chosen the real ones, and this test's own run covers it.
  if (!sessions && ::testing::UnitTest::GetInstance()->test_to_run_count() > 1)
    GTEST_SKIP() << "an earlier test of this process chose the machine's real audio sessions";
  ASSERT_NE(sessions, nullptr) << "the tests run on the simulated audio sessions";
  sessions->set_processes({{7, 1, u"zoom"}, {8, 1, u"music-player"}});
  sessions->set_endpoints({{u"{out-headset}", u"Headset"}, {u"{out-speakers}", u"Speakers"}});
  sessions->play(1, 8);
  EXPECT_EQ(meeting::choose_output("auto", services).label, "auto") << "no call program plays yet";
  sessions->play(0, 7);
  const auto followed = meeting::choose_output("auto", services);
  EXPECT_EQ(followed.label, "call-app");
  EXPECT_EQ(followed.endpoint, "{out-headset}");
  EXPECT_EQ(meeting::choose_output("default", services).endpoint, std::nullopt);
  sessions->stop_all();
  sessions->set_endpoints({});
  sessions->set_processes({});

  auto& desktop = dynamic_cast<platform::SimDesktop&>(machine_desktop());
  EXPECT_EQ(services.decode_thread_setup(), (std::pair<bool, bool>{true, true}));
  desktop.refuse_priority(true);
  EXPECT_EQ(services.decode_thread_setup(), (std::pair<bool, bool>{false, true}));
  desktop.refuse_priority(false);
}

// "good morning everyone" at 0.5 s then silence, as a 16 kHz WAV file.
fs::path spoken_phrase(const fs::path& dir) {
  const auto raw = dir / "raw.wav", out = dir / "you.wav";
  const std::string cmd = "espeak-ng -w '" + raw.string() + "' 'good morning everyone' && sox '" + raw.string() +
                          "' -r 16000 -c 1 '" + out.string() + "' pad 0.5 4 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  return out;
}

TEST(MeetingFollowUp, AFinishedRecordingQueuesItsReadableTranscriptThenItsNotes) {
  if (std::system("command -v espeak-ng >/dev/null && command -v sox >/dev/null") != 0)
    GTEST_SKIP() << "espeak-ng and sox make the test audio";
  Settings settings = default_settings();
  settings.meeting.notes_auto = true;
  settings.meeting.polish_auto = true;
  FollowUpApp f(settings, true);
  const auto phrase = spoken_phrase(f.dir);
  ASSERT_FALSE(phrase.empty());

  auto devices = std::make_shared<audio::sim::SimDeviceLayer>();
  audio::sim::MicrophoneSpec mic;
  mic.id = "{mic-1}";
  mic.name = "Desk mic";
  mic.default_config = *audio::sim::wav_file_format(phrase);
  mic.signal = *audio::sim::wav_file(phrase);
  devices->add_microphone(mic);
  devices->set_default(audio::DataFlow::capture, std::string("{mic-1}"));
  auto script = std::make_shared<Script>();
  auto runtime = stt::load_sherpa_runtime(KIVO_SHERPA_LIB);
  ASSERT_TRUE(runtime);
  auto model = std::make_shared<stt::LoadedSpeechModel>();
  model->model_name = "scripted";
  model->vad_model = fs::path(KIVO_VAD_MODEL);
  model->engine = std::make_shared<ScriptedEngine>(script);
  model->runtime = *runtime;

  auto services = meeting_services(f.app->handle(), *f.state);
  services.loaded_model = [model]() -> std::shared_ptr<const stt::LoadedSpeechModel> { return model; };
  services.audio = audio::AudioContext{devices, nullptr};
  services.decode_thread_setup = [] { return std::pair<bool, bool>{false, false}; };
  auto started = meeting::start_meeting_recording(services, settings, {});
  ASSERT_TRUE(started) << started.error().message();
  const auto id = started->live->id;
  ASSERT_TRUE(f.events->wait([](const std::string& name, const nlohmann::ordered_json& p) {
    return name == "kivo://meeting-transcript" && p["status"] == "final";
  }));
  request_meeting_stop(f.app->handle(), *f.state->meeting_recorder);

  // The readable transcript first, then the notes written from it.
  auto ended = [&](std::string_view kind) {
    return f.events->wait([&](const std::string& name, const nlohmann::ordered_json& p) {
      return name == "kivo://meeting-notes" && p["kind"] == kind && p["meeting_id"] == id &&
             (p["phase"] == "ready" || p["phase"] == "failed");
    });
  };
  ASSERT_TRUE(ended("polish"));
  ASSERT_TRUE(ended("notes"));
  std::vector<std::string> finished;
  {
    std::lock_guard lk(f.events->mu);
    for (const auto& [name, p] : f.events->seen)
      if (name == "kivo://meeting-notes" && (p["phase"] == "ready" || p["phase"] == "failed"))
        finished.push_back(p["kind"].get<std::string>() + " " + p["phase"].get<std::string>());
  }
  EXPECT_EQ(finished, (std::vector<std::string>{"polish ready", "notes ready"}));
  auto db = f.state->store.lock();
  EXPECT_EQ(store::get_meeting(*db, id).value().value().state, "finished");
  auto polish = store::get_meeting_polish(*db, id).value().value();
  EXPECT_EQ(polish.state, store::MeetingJobState::ready);
  EXPECT_EQ(polish.trigger, "auto");
  auto notes = store::get_meeting_notes(*db, id).value().value();
  EXPECT_EQ(notes.state, store::MeetingJobState::ready);
  EXPECT_EQ(notes.trigger, "auto");
  EXPECT_EQ(notes.source, "readable");
  EXPECT_EQ(notes.model_version, "kivo fixture");
  ASSERT_TRUE(notes.json);
  EXPECT_TRUE(llm::deserialize_notes(*notes.json));
}

}  // namespace
}  // namespace kivo::desktop
