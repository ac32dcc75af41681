// A meeting started through the meeting's own start with this recorder and review video behind it:
// refused on the software encoder by default (the meeting goes on with audio only), and with the
// software encoder allowed a recorded screen whose review video the finish composes.
#include <cstdio>

#include "kivo/audio/sim.hpp"
#include "kivo/meeting/start.hpp"
#include "kivo/screen/meeting.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/paths.hpp"
#include "kivo/stt/runtime.hpp"
#include "kivo/testing/command_output.hpp"
#include "kivo/testing/eventually.hpp"
#include "kivo/testing/log_capture.hpp"

#include "meeting_support.hpp"

namespace kivo::screen {
namespace {

namespace fs = std::filesystem;
using namespace kivo::meeting;
using kivo::meeting::testing::Script;
using kivo::meeting::testing::ScriptedEngine;
using kivo::testing::fresh_dir;

const auto run = kivo::testing::command_output;

// A host whose end-of-meeting state can be waited for.
class WaitingHost final : public MeetingHost {
 public:
  // Counts the meeting events whose live field is null, the sign that no meeting runs any more.
  // Other events wake the waiter too, which then checks the count again.
  std::expected<void, std::string> emit(std::string_view e, const nlohmann::ordered_json& p) override {
    std::lock_guard lk(mu);
    if (e == "kivo://meeting" && p["live"].is_null()) ++finished;
    cv.notify_all();
    return {};
  }
  // Waits up to 60 seconds and returns false on timeout. The count is never reset, so n is the
  // total since the host was made, and an end that came before the call still counts.
  bool wait_finished(int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(60), [&] { return finished >= n; });
  }
  std::mutex mu;
  std::condition_variable cv;
  int finished = 0;
};

struct MeetingWithScreen : ::testing::Test {
  fs::path data = fresh_dir("data");
  store::StoreHandle store;
  std::shared_ptr<WaitingHost> host = std::make_shared<WaitingHost>();
  std::shared_ptr<MeetingRecorder> recorder = std::make_shared<MeetingRecorder>();
  std::shared_ptr<audio::sim::SimDeviceLayer> devices = std::make_shared<audio::sim::SimDeviceLayer>();
  std::shared_ptr<const stt::LoadedSpeechModel> model;
  Settings settings = default_settings();
  // Not owned: points into the source handed over by open_source, so use it only while the
  // recording runs. Null means that no source was opened.
  SyntheticFrameSource* source = nullptr;

  // A failed ASSERT here skips the test body, but TearDown still runs.
  void SetUp() override {
    ASSERT_TRUE(store::create_data_folders(data));
    auto db = store::open_database(data / "kivo.sqlite");
    ASSERT_TRUE(db);
    store = store::StoreHandle(std::move(*db));
    {
      // The inner block drops the store access once the consent is written, before the rest of the
      // set-up.
      auto c = store.lock();
      ASSERT_TRUE(store::upsert_meeting_consent(*c, "0.1.0", 1, 1));  // both notices accepted
    }
    auto rt = stt::load_sherpa_runtime(KIVO_SHERPA_LIB);
    ASSERT_TRUE(rt);
    auto m = std::make_shared<stt::LoadedSpeechModel>();
    m->model_name = "scripted";
    m->vad_model = fs::path(KIVO_VAD_MODEL);
    m->engine = std::make_shared<ScriptedEngine>(std::make_shared<Script>());
    m->runtime = *rt;
    model = m;
    audio::sim::MicrophoneSpec mic;
    mic.id = "{mic-1}";
    mic.name = "Desk mic";
    mic.signal = audio::sim::tone(440, 0.1f);
    // Chunks come at the speed of real sound, so the chunk count also measures elapsed time.
    mic.pacing = audio::sim::Pacing::realtime;
    devices->add_microphone(mic);
    // Must name the id given to the microphone above.
    devices->set_default(audio::DataFlow::capture, std::string("{mic-1}"));
    settings.meeting.loopback_device = "default";
  }
  void TearDown() override {
    // No meeting and none of its threads outlives its test.
    request_meeting_stop(*host, *recorder);
    // The callbacks from services() capture this fixture, so the meeting has to be over before its
    // members go. The tests have already asked for a stop by then; this also covers one that
    // failed early.
    EXPECT_TRUE(end_meeting_recorder(*recorder, system_clock(), system_clock().now() + std::chrono::seconds(30)));
  }
  MeetingServices services() {
    MeetingServices s;
    s.host = host;
    s.store = store;
    s.recorder = recorder;
    s.loaded_model = [this] { return model; };
    s.data_dir = data;
    s.audio = audio::AudioContext{devices, nullptr};
    s.decode_thread_setup = [] { return std::pair<bool, bool>{false, false}; };
    ScreenPlatform p;
    // The size is odd on both sides on purpose: the recording must come out as 66 x 48.
    p.open_source = [this](std::uint32_t) -> std::expected<std::unique_ptr<FrameSource>, ScreenError> {
      auto s = std::make_unique<SyntheticFrameSource>(FrameSize{67, 49});
      source = s.get();
      return std::unique_ptr<FrameSource>(std::move(s));
    };
    s.start_screen = meeting_screen_starter(p);
    s.write_review = meeting_review_writer();
    return s;
  }
  store::MeetingRow row(std::int64_t id) {
    auto db = store.lock();
    // Neither dereference is checked, so id must belong to a meeting already stored.
    return **store::get_meeting(*db, id);
  }
  // Audio chunks the session has handled.
  std::uint64_t chunks() {
    // Zero when no meeting is live, so a wait on this count cannot succeed after the meeting has
    // ended.
    return recorder->live.with(
        [](const std::optional<LiveMeeting>& l) -> std::uint64_t { return l ? l->session_flags.progress->load() : 0; });
  }
};

TEST_F(MeetingWithScreen, RefusedOnTheSoftwareEncoderUnlessAllowed) {
  // Made before the start, so that the warning logged during it is caught.
  kivo::testing::LogCapture log;
  MeetingStartRequest req;
  req.screen = true;
  auto r = start_meeting_recording(services(), settings, req);
  ASSERT_TRUE(r) << r.error().message();
  // The start itself succeeds; the refused screen shows only in these two flags.
  EXPECT_FALSE(r->live->screen);
  EXPECT_TRUE(r->live->screen_failed);
  const auto id = r->live->id;
  auto lines = log.with("the screen could not be captured; recording audio only");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["error"], "no hardware H.264 encoder is present and software encoding is disallowed");
  EXPECT_EQ(source, nullptr);  // the display was never opened
  request_meeting_stop(*host, *recorder);
  // The row is read only after the end has been announced, when the finish has written it.
  ASSERT_TRUE(host->wait_finished(1));
  const auto m = row(id);
  EXPECT_FALSE(m.video_dir);
  EXPECT_FALSE(m.review_file);
  EXPECT_FALSE(fs::exists(store::meeting_screen_dir(data, id)));
}

TEST_F(MeetingWithScreen, RecordsTheScreenAndComposesTheReviewVideo) {
  settings.meeting.allow_software_video_encoder = true;
  MeetingStartRequest req;
  req.screen = true;
  auto r = start_meeting_recording(services(), settings, req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->live->screen);
  EXPECT_FALSE(r->live->screen_failed);
  const auto id = r->live->id;
  ASSERT_NE(source, nullptr);
  // True only if the recorder has already set its handler on the source.
  EXPECT_TRUE(source->deliver(1, 67, 49));
  // A second of audio (10 ms chunks), then the stop.
  ASSERT_TRUE(kivo::testing::eventually([&] { return chunks() >= 100; }, std::chrono::milliseconds(30000)));
  request_meeting_stop(*host, *recorder);
  ASSERT_TRUE(host->wait_finished(1));

  const auto m = row(id);
  EXPECT_EQ(m.state, "finished");
  // The row keeps paths relative to the data folder, while the file checks below use the full
  // path.
  EXPECT_EQ(m.video_dir, store::meeting_screen_rel_path(id));
  EXPECT_EQ(m.review_file, store::meeting_screen_rel_path(id) + "/review.mp4");
  EXPECT_EQ(m.video_fps, 4);
  // H.264 with halved colour planes needs even sides, so 67 x 49 loses one column and one row.
  EXPECT_EQ(m.video_width, 66);
  EXPECT_EQ(m.video_height, 48);
  EXPECT_EQ(m.video_segment_secs, 300);
  const auto dir = store::meeting_screen_dir(data, id);
  // About one second of recording stays far below the 300-second segment, so the first part holds
  // it all.
  EXPECT_TRUE(fs::exists(dir / "part-00000.mp4"));
  // The temporary name must be gone once the review is complete.
  EXPECT_FALSE(fs::exists(dir / "review.tmp.mp4"));
  // Without ffprobe only the stream check is skipped; everything above has already been tested.
  if (std::string(KIVO_FFPROBE).empty()) return;
  const auto streams = run(std::string(KIVO_FFPROBE) + " -v error -show_entries stream=codec_name,sample_rate" +
                           " -of csv=p=0 '" + (dir / "review.mp4").string() + "'");
  // One line per stream: video has no sample rate and prints its codec alone, audio adds 16000.
  EXPECT_EQ(streams, "h264\naac,16000\n");
}

}  // namespace
}  // namespace kivo::screen
