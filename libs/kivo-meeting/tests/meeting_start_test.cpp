// Whole meetings over the simulated device layer: the start and its refusals, the device threads,
// the microphone switch, and one headless meeting from spoken captures to its stored segments, gaps
// and `recording.wav`, with the real speech runtime's Silero gate and a scripted recognizer.
#include <numbers>
#include <set>

#include "kivo/audio/sim.hpp"
#if KIVO_HAVE_PULSE
#include "kivo/audio/pulse.hpp"
#include "kivo/testing/servers.hpp"
#endif
#include "kivo/meeting/devices.hpp"
#include "kivo/meeting/recording.hpp"
#include "kivo/meeting/start.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/paths.hpp"
#include "kivo/stt/runtime.hpp"
#include "kivo/testing/eventually.hpp"
#include "kivo/testing/fresh_dir.hpp"
#include "kivo/testing/tmpfs.hpp"

#include "meeting_support.hpp"

using namespace kivo;
using namespace kivo::meeting;
using namespace kivo::meeting::testing;

namespace {

// A host whose events can be waited for.
class WaitingHost final : public MeetingHost {
 public:
  std::expected<void, std::string> emit(std::string_view e, const nlohmann::ordered_json& p) override {
    std::lock_guard lk(mu);
    events.push_back({std::string(e), p});
    cv.notify_all();
    return {};
  }
  // Notifications are kept among the events, under the name "notification".
  void post_notification(std::string_view, std::string_view title, std::string_view body) override {
    nlohmann::ordered_json j;
    j["title"] = title;
    j["body"] = body;
    (void)emit("notification", j);
  }
  template <class P>
  bool wait(P pred, std::chrono::seconds limit = 60s) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, [&] { return pred(events); });
  }
  // The last state published has no live meeting (problems the finish reports may follow it).
  bool wait_finished() {
    return wait([](auto& ev) {
      for (auto e = ev.rbegin(); e != ev.rend(); ++e)
        if (e->name == "kivo://meeting") return e->payload["live"].is_null();
      return false;
    });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<RecordingHost::Event> events;
};

// "Good morning..." then silence, and silence then "Yes, ...", as 16 kHz WAV files, once per process.
struct Voices {
  fs::path you, them;
};
const Voices& voices() {
  static const Voices v = [] {
    Voices out;
    const auto dir = kivo::testing::test_root() / "meeting-voices";
    fs::create_directories(dir);
    const auto a = dir / "a.wav", b = dir / "b.wav";
    out.you = dir / "you.wav";
    out.them = dir / "them.wav";
    const std::string cmd = "espeak-ng -w '" + a.string() + "' 'good morning everyone' && espeak-ng -w '" + b.string() +
                            "' 'yes the numbers are ready' && sox '" + a.string() + "' -r 16000 -c 1 '" +
                            out.you.string() + "' pad 0.5 6 2>/dev/null && sox '" + b.string() + "' -r 16000 -c 1 '" +
                            out.them.string() + "' pad 3 4 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return Voices{};
    return out;
  }();
  return v;
}

struct WholeMeeting : ::testing::Test {
  fs::path data = temp_dir("meetings");
  store::StoreHandle store;
  std::shared_ptr<WaitingHost> host = std::make_shared<WaitingHost>();
  std::shared_ptr<MeetingRecorder> recorder = std::make_shared<MeetingRecorder>();
  std::shared_ptr<audio::sim::SimDeviceLayer> devices = std::make_shared<audio::sim::SimDeviceLayer>();
  std::shared_ptr<audio::sim::SimEndpoint> mic, speakers;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<const stt::LoadedSpeechModel> model;
  Settings settings = default_settings();

  void SetUp() override {
    if (voices().you.empty()) GTEST_SKIP() << "espeak-ng and sox make the test audio";
    ASSERT_TRUE(store::create_data_folders(data));
    auto db = store::open_database(data / "kivo.sqlite");
    ASSERT_TRUE(db);
    store = store::StoreHandle(std::move(*db));
    acknowledge(1, std::nullopt);
    auto rt = stt::load_sherpa_runtime(KIVO_SHERPA_LIB);
    ASSERT_TRUE(rt);
    auto m = std::make_shared<stt::LoadedSpeechModel>();
    m->model_name = "scripted";
    m->vad_model = fs::path(KIVO_VAD_MODEL);
    m->engine = std::make_shared<ScriptedEngine>(script);
    m->runtime = *rt;
    model = m;
    add_mic("{mic-1}", "Desk mic", audio::sim::Pacing::realtime);
    devices->set_default(audio::DataFlow::capture, std::string("{mic-1}"));
    audio::sim::OutputSpec out;
    out.id = "{spk}";
    out.name = "Speakers";
    out.signal = *audio::sim::wav_file(voices().them);
    audio::WaveFormat mix;
    mix.rate = 16000;  // the rate the file plays at
    mix.channels = 1;
    mix.channel_mask = 0x4;
    out.mix = mix;
    out.playing = true;
    speakers = devices->add_output(out);
    devices->set_default(audio::DataFlow::render, std::string("{spk}"));
    settings.meeting.loopback_device = "default";
  }
  void TearDown() override {
    // No meeting and none of its threads outlives its test.
    request_meeting_stop(*host, *recorder);
    EXPECT_TRUE(end_meeting_recorder(*recorder, system_clock(), system_clock().now() + 30s));
    EXPECT_EQ(recorder->threads.running(), 0u);
  }
  std::shared_ptr<audio::sim::SimEndpoint> add_mic(const std::string& id, const std::string& name,
                                                   audio::sim::Pacing pacing, bool hang = false) {
    audio::sim::MicrophoneSpec spec;
    spec.id = id;
    spec.name = name;
    spec.default_config = *audio::sim::wav_file_format(voices().you);
    spec.signal = *audio::sim::wav_file(voices().you);
    spec.pacing = pacing;
    spec.hang_build = hang;
    auto e = devices->add_microphone(spec);
    if (!mic) mic = e;
    return e;
  }
  void acknowledge(std::int64_t version, std::optional<std::int64_t> screen) {
    auto db = store.lock();
    ASSERT_TRUE(db->execute("DELETE FROM meeting_consent"));
    ASSERT_TRUE(store::upsert_meeting_consent(*db, "0.1.0", version, screen));
  }
  MeetingServices services(const Clock* clock = nullptr) {
    MeetingServices s;
    s.host = host;
    s.store = store;
    s.recorder = recorder;
    s.loaded_model = [this] { return model; };
    s.data_dir = data;
    s.audio = audio::AudioContext{devices, nullptr};
    s.decode_thread_setup = [] { return std::pair<bool, bool>{false, false}; };
    s.clock = clock;
    return s;
  }
  std::vector<store::MeetingRow> rows() {
    auto db = store.lock();
    return *store::list_meetings_page(*db, {std::nullopt, 50});
  }
};

using K = MeetingStartError::Kind;

MeetingStartRequest title_only(std::string t) {
  MeetingStartRequest r;
  r.title = std::move(t);
  return r;
}

}  // namespace

TEST_F(WholeMeeting, StartRefusals) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    K kind;
    std::string message;
    bool leaves_row;
  } cases[] = {
      {"no consent",
       [&] {
         auto db = store.lock();
         ASSERT_TRUE(store::clear_meeting_consent(*db));
       },
       K::consent_required, "the recording notice has not been accepted", false},
      {"an older notice", [&] { acknowledge(0, std::nullopt); }, K::consent_required,
       "the recording notice has not been accepted", false},
      {"no model", [&] { model = nullptr; }, K::no_model, "no speech model is loaded", false},
      {"no microphone", [&] { devices->remove("{mic-1}"); }, K::no_microphone,
       "the microphone could not be opened: no microphone is available", false},
      {"an unwritable folder",
       [&] {
         fs::remove_all(data / "meetings");
         std::ofstream(data / "meetings") << "not a folder";
       },
       K::storage, "the meeting could not be written to disk: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    fs::remove_all(data);
    devices = std::make_shared<audio::sim::SimDeviceLayer>();
    mic.reset();
    SetUp();
    c.arrange();
    auto r = start_meeting_recording(services(), settings, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
    EXPECT_EQ(rows().size(), c.leaves_row ? 1u : 0u);  // a start that fails takes its row with it
    EXPECT_FALSE(fs::exists(data / "meetings" / "1"));
    EXPECT_FALSE(is_live(*recorder));
    if (c.kind != K::storage) {
      EXPECT_EQ(mic ? mic->open_streams() : 0, 0);  // the opened capture was released
    } else {
      // The device threads had taken the capture over; they end once the session's inputs are gone.
      ASSERT_TRUE(host->wait([&](auto&) { return mic->open_streams() == 0; }));
    }
  }
  EXPECT_EQ(MeetingStartError(K::already_recording).kind_text(), "already-recording");
  EXPECT_EQ(MeetingStartError(K::no_microphone, "x").kind_text(), "no-microphone");
}

// A full disk at each step of a meeting, on a tmpfs of the test's own under the meetings folder (the
// database stays on the ordinary disk, so each step's records can be read back).
TEST_F(WholeMeeting, FullDiskAtTheStart) {
  kivo::testing::TmpfsMount disk(data / "meetings", 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  disk.fill();
  auto r = start_meeting_recording(services(), settings, title_only("Planning"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), K::storage);
  // The reason itself, not a pointer to a log that could not be written either.
  EXPECT_EQ(r.error().message(), "the meeting could not be written to disk: No space left on device");
  EXPECT_TRUE(rows().empty());
  EXPECT_FALSE(fs::exists(data / "meetings" / "1"));
  EXPECT_FALSE(is_live(*recorder));
  ASSERT_TRUE(host->wait([&](auto&) { return mic->open_streams() == 0; }));
  // With room again the next start records.
  disk.free_bytes(1 << 20);
  auto again = start_meeting_recording(services(), settings, {});
  ASSERT_TRUE(again) << again.error().message();
  request_meeting_stop(*host, *recorder);
  ASSERT_TRUE(host->wait_finished());
  EXPECT_EQ(rows()[0].state, "finished");
}

TEST_F(WholeMeeting, DiskThatFillsWhileRecording) {
  LogCapture logs;
  kivo::testing::TmpfsMount disk(data / "meetings", 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  settings.meeting.keep_audio = true;  // the channel files stay beside the stereo copy, to be read
  auto r = start_meeting_recording(services(), settings, {});
  ASSERT_TRUE(r) << r.error().message();
  const auto id = r->live->id;
  const auto dir = store::meeting_audio_dir(data, id);
  const auto declared = [&](const char* name) {
    std::ifstream in(dir / name, std::ios::binary);
    unsigned char h[44]{};
    in.read(reinterpret_cast<char*>(h), 44);
    return h[40] | (h[41] << 8) | (h[42] << 16) | (static_cast<std::uint32_t>(h[43]) << 24);
  };
  ASSERT_TRUE(kivo::testing::eventually([&] { return declared("mic.wav") > 0; }, std::chrono::seconds(60)));
  ASSERT_GT(disk.fill(), 0u);
  // The page hears it at once; the meeting goes on.
  const auto problem = [&]() -> std::optional<nlohmann::ordered_json> {
    std::lock_guard lk(host->mu);
    for (auto& e : host->events)
      if (e.name == "kivo://meeting-problem") return e.payload;
    return std::nullopt;
  };
  ASSERT_TRUE(kivo::testing::eventually([&] { return problem().has_value(); }, std::chrono::seconds(60)));
  EXPECT_EQ((*problem())["kind"], "disk-full");
  const std::string message = (*problem())["message"];
  EXPECT_TRUE(message.starts_with("the disk is full: the meeting audio from 00:0")) << message;
  EXPECT_TRUE(is_live(*recorder));
  // With room again the audio is written again, the lost stretch in its place as silence.
  const auto stuck = declared("mic.wav");
  fs::remove(disk.dir() / ".filler");
  ASSERT_TRUE(kivo::testing::eventually([&] { return declared("mic.wav") > stuck; }, std::chrono::seconds(60)));
  request_meeting_stop(*host, *recorder);
  ASSERT_TRUE(host->wait_finished());
  const auto row = rows()[0];
  EXPECT_EQ(row.state, "finished");
  for (const char* name : {"mic.wav", "system.wav"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fs::file_size(dir / name), 44u + declared(name));
    EXPECT_EQ(read_wav(dir / name).samples.size(), declared(name) / 2);
  }
  EXPECT_TRUE(fs::exists(dir / "recording.wav"));
  // The lost stretch is a gap of the channel whose audio is missing (whichever flushed first on the
  // full disk; both may have).
  auto db = store.lock();
  auto gaps = store::list_meeting_gaps(*db, id);
  ASSERT_TRUE(gaps);
  const auto lost = std::find_if(gaps->begin(), gaps->end(), [](const store::MeetingGap& g) {
    return g.reason == "dropped-samples" && (g.channel == "mic" || g.channel == "system");
  });
  ASSERT_NE(lost, gaps->end());
  EXPECT_TRUE(lost->audio_missing);
  EXPECT_GE(lost->end_ms - lost->start_ms, 500);
  // Told once for each channel that failed (both share the disk, and either may have failed first).
  const auto told = logs.count("a meeting channel could not be written; its audio is lost until a write succeeds");
  EXPECT_GE(told, 1u);
  EXPECT_LE(told, 2u);
  EXPECT_EQ(db->query_text("PRAGMA integrity_check").value(), "ok");
}

TEST_F(WholeMeeting, OneMeetingAtATime) {
  // A start from a command racing a start from call detection gives one meeting.
  std::vector<std::expected<MeetingState, MeetingStartError>> results(2,
                                                                      std::unexpected(MeetingStartError(K::storage)));
  std::thread a([&] { results[0] = start_meeting_recording(services(), settings, title_only("From the command")); });
  std::thread b([&] { results[1] = start_meeting_recording(services(), settings, title_only("Detected call")); });
  a.join();
  b.join();
  ASSERT_EQ(std::count_if(results.begin(), results.end(), [](auto& r) { return r.has_value(); }), 1);
  const auto& refused = results[0] ? results[1] : results[0];
  EXPECT_EQ(refused.error().kind(), K::already_recording);
  EXPECT_EQ(rows().size(), 1u);

  // Still refused while the meeting is stopping; accepted once the finish has removed it.
  const auto slot = live_of(*recorder).screen_slot;
  // The finish waits for the screen slot, with the meeting still live and stopping.
  slot->recorder.with([&](auto&) {
    auto stopping = request_meeting_stop(*host, *recorder);
    EXPECT_EQ(stopping.live->phase, MeetingPhase::stopping);
    auto again = start_meeting_recording(services(), settings, {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), K::already_recording);
  });
  ASSERT_TRUE(host->wait_finished());
  auto third = start_meeting_recording(services(), settings, {});
  ASSERT_TRUE(third) << third.error().message();
}

// A folder under the number the next row gets holds a meeting the database does not know (one put
// back from an older copy): the new meeting takes the next free number and leaves it as it is.
TEST_F(WholeMeeting, ANewMeetingNeverWritesIntoAFolderThatIsThere) {
  const std::string before(3000, 'k');
  for (std::int64_t id : {1, 2}) {
    fs::create_directories(store::meeting_audio_dir(data, id));
    std::ofstream(store::meeting_audio_dir(data, id) / "mic.wav", std::ios::binary) << before;
  }
  auto r = start_meeting_recording(services(), settings, title_only("New"));
  ASSERT_TRUE(r) << r.error().message();
  request_meeting_stop(*host, *recorder);
  ASSERT_TRUE(host->wait_finished());
  for (std::int64_t id : {1, 2}) {
    const auto dir = store::meeting_audio_dir(data, id);
    std::ifstream in(dir / "mic.wav", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before) << id;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << id;
  }
  const auto listed = rows();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, 3);
  EXPECT_EQ(listed[0].audio_dir, store::meeting_audio_rel_path(3));
  EXPECT_GT(wav_frames(store::meeting_audio_dir(data, 3) / "recording.wav").value_or(0), 0u);
}

TEST_F(WholeMeeting, WithoutTheScreenNoticeOnlyAudioIsRecorded) {
  int screen_starts = 0;
  auto s = services();
  s.start_screen = [&](const ScreenRecorderConfig&,
                       std::function<std::uint64_t()>) -> std::expected<ScreenStart, std::string> {
    ++screen_starts;
    return std::unexpected(std::string("no encoder"));
  };
  MeetingStartRequest req;
  req.screen = true;
  auto r = start_meeting_recording(s, settings, req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(screen_starts, 0);
  EXPECT_FALSE(r->live->screen);
  EXPECT_TRUE(r->live->screen_failed);
  request_meeting_stop(*host, *recorder);
  ASSERT_TRUE(host->wait_finished());

  acknowledge(1, 1);  // with the screen notice the recorder is asked (and fails here)
  r = start_meeting_recording(s, settings, req);
  ASSERT_TRUE(r);
  EXPECT_EQ(screen_starts, 1);
  EXPECT_TRUE(r->live->screen_failed);
}

TEST_F(WholeMeeting, WholeHeadlessMeeting) {
  settings.meeting.keep_audio = false;
  MeetingStartRequest req;
  req.title = "  Budget review ";
  req.attendees = {"Ann", "Bob"};
  req.app = "Calls";
  auto r = start_meeting_recording(services(), settings, req);
  ASSERT_TRUE(r) << r.error().message();
  const auto id = r->live->id;
  EXPECT_EQ(r->live->phase, MeetingPhase::recording);
  EXPECT_TRUE(r->live->system_audio);
  EXPECT_EQ(r->live->mic_device, "Desk mic");
  EXPECT_EQ(r->live->system_endpoint, "Speakers");
  EXPECT_EQ(rows()[0].title, "Budget review");
  EXPECT_EQ(rows()[0].attendees, "Ann, Bob");

  // Both phrases heard and settled, then stop.
  ASSERT_TRUE(host->wait([](auto& ev) {
    bool you = false, them = false;
    for (auto& e : ev)
      if (e.name == "kivo://meeting-transcript" && e.payload["status"] == "final") {
        you = you || e.payload["speaker"] == "you";
        them = them || e.payload["speaker"] == "them";
      }
    return you && them;
  })) <<
      [&] {
        std::lock_guard lk(host->mu);
        std::string out;
        for (auto& e : host->events)
          if (e.name != "kivo://meeting-level") out += e.name + " " + e.payload.dump() + "\n";
        return out;
      }();
  request_meeting_stop(*host, *recorder);
  ASSERT_TRUE(host->wait_finished());

  auto row = rows()[0];
  EXPECT_EQ(row.state, "finished");
  std::int64_t you_ms = 0, them_ms = 0;
  EXPECT_GT(row.duration_ms, 5000);
  {
    auto db = store.lock();
    auto segs = *store::list_meeting_segments(*db, id);
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0].speaker, "you");
    EXPECT_EQ(segs[0].channel, "mic");
    EXPECT_EQ(segs[1].speaker, "them");
    EXPECT_EQ(segs[1].channel, "system");
    you_ms = segs[0].start_ms;
    them_ms = segs[1].start_ms;
    for (auto& s : segs) EXPECT_GT(s.word_count, 0);
    auto gaps = *store::list_meeting_gaps(*db, id);
    for (auto& g : gaps) EXPECT_NE(g.reason, "transcription-overloaded");  // recognition kept up
    auto text = db->query_text("SELECT system_role FROM meetings WHERE id = ?1", {id});
    EXPECT_EQ(*text, "default:role:communications");
  }
  const auto dir = store::meeting_audio_dir(data, id);
  auto wav = read_wav(dir / "recording.wav");
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.rate, 16000);
  EXPECT_GE(wav.samples.size() / 2, 16000u * 6);  // both phrases and their settle time
  EXPECT_FALSE(fs::exists(dir / "mic.wav"));
  EXPECT_FALSE(fs::exists(dir / "system.wav"));
  EXPECT_EQ(row.audio_bytes, static_cast<std::int64_t>(fs::file_size(dir / "recording.wav")));
  // Both sides are in the stereo copy where they spoke, and each line starts where its voice does in
  // that copy. Where a voice lands on the meeting's clock depends on how long the devices took to
  // open, so the onsets are read from the file.
  auto onset_ms = [&](int ch) -> std::int64_t {
    for (std::size_t f = 0; 2 * f + 1 < wav.samples.size(); ++f)
      if (std::abs(wav.samples[2 * f + static_cast<std::size_t>(ch)]) > 1000) return static_cast<std::int64_t>(f / 16);
    return -1;
  };
  const auto you_on = onset_ms(0), them_on = onset_ms(1);
  ASSERT_GE(you_on, 0);
  ASSERT_GE(them_on, 0);
  EXPECT_LT(you_on, them_on);
  EXPECT_NEAR(static_cast<double>(you_ms), static_cast<double>(you_on), 400);
  EXPECT_NEAR(static_cast<double>(them_ms), static_cast<double>(them_on), 400);
  auto energy = [&](int ch, std::int64_t from_ms, std::int64_t to_ms) {
    double e = 0;
    for (auto f = static_cast<std::size_t>(from_ms * 16); f < static_cast<std::size_t>(to_ms * 16); ++f)
      e += std::abs(wav.samples[2 * f + static_cast<std::size_t>(ch)]);
    return e;
  };
  EXPECT_GT(energy(0, you_on, you_on + 1000), 100 * energy(1, you_on, you_on + 1000) + 1);
  EXPECT_GT(energy(1, them_on, them_on + 1000), 100 * energy(0, them_on, them_on + 1000) + 1);
  // The pump published both transcripts.
  std::lock_guard lk(host->mu);
  std::set<std::string> speakers;
  for (auto& e : host->events)
    if (e.name == "kivo://meeting-transcript" && e.payload["status"] == "final") speakers.insert(e.payload["speaker"]);
  EXPECT_EQ(speakers, (std::set<std::string>{"you", "them"}));
}

#if KIVO_HAVE_PULSE
// A meeting over a private sound server that is killed and started again: the person is told at
// once on both channels, the meeting goes on, both channels record again without a restart, and
// the stretch without sound is a gap of each channel while the files keep the meeting's length.
TEST_F(WholeMeeting, TheSoundServerGoesAndComesBack) {
  if (auto why = kivo::testing::PulseServer::missing(); !why.empty()) GTEST_SKIP() << why;
  kivo::testing::PulseServer server(data / "pulse");
  ASSERT_TRUE(server.ready()) << "the private PulseAudio did not start";
  server.export_env();
  auto layer = audio::pulse::PulseDeviceLayer::connect("Kivo test");
  ASSERT_TRUE(layer) << layer.error();
  auto s = services();
  s.audio = audio::AudioContext{*layer, nullptr};
  auto r = start_meeting_recording(s, settings, title_only("Sound server"));
  ASSERT_TRUE(r) << r.error().message();
  const auto id = r->live->id;
  auto count = [](const std::vector<RecordingHost::Event>& ev, std::string_view name) {
    return std::count_if(ev.begin(), ev.end(), [&](auto& e) { return e.name == name; });
  };
  auto problems = [](const std::vector<RecordingHost::Event>& ev, std::string_view kind) {
    std::set<std::string> channels;
    for (auto& e : ev)
      if (e.name == "kivo://meeting-problem" && e.payload["kind"] == kind) channels.insert(e.payload["detail"]);
    return channels;
  };
  const std::set<std::string> both{"mic", "system"};
  ASSERT_TRUE(host->wait([&](auto& ev) { return count(ev, "kivo://meeting-level") >= 5; }));

  server.kill();
  ASSERT_TRUE(host->wait([&](auto& ev) { return problems(ev, "channel-lost") == both; }));
  EXPECT_TRUE(host->wait([&](auto& ev) { return count(ev, "notification") >= 2; })) << "each loss is a notification";
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(host->wait([&](auto& ev) { return problems(ev, "channel-back") == both; }));
  // In the inbox a loss is a recording problem and a return is not.
  const auto titles = [](const std::vector<RecordingHost::Event>& ev, std::string_view about) {
    std::multiset<std::string> out;
    for (auto& e : ev)
      if (e.name == "notification" && e.payload["body"].template get<std::string>().find(about) != std::string::npos)
        out.insert(e.payload["title"]);
    return out;
  };
  EXPECT_TRUE(host->wait([&](auto& ev) { return titles(ev, "recording again").size() == 2; }));
  host->wait([&](auto& ev) {
    EXPECT_EQ(titles(ev, "recording again"),
              (std::multiset<std::string>{"Recording recovered", "Recording recovered"}));
    EXPECT_EQ(titles(ev, "stopped recording"), (std::multiset<std::string>{"Recording problem", "Recording problem"}));
    return true;
  });

  // The microphone hears again: a tone played into it after the restart raises its level.
  const auto tone = data / "tone.wav";
  ASSERT_EQ(
      std::system(("sox -n -r 16000 -c 1 '" + tone.string() + "' synth 1.5 sine 700 vol 0.5 2>/dev/null").c_str()), 0);
  pid_t player = server.start_client({"paplay", "--latency-msec=20", "--device=kivo_mic_in", tone.string()});
  const bool heard = host->wait([&](auto& ev) {
    for (auto& e : ev)
      if (e.name == "kivo://meeting-level" && e.payload["mic"].template get<int>() >= 100) return true;
    return false;
  });
  if (player > 0) ::waitpid(player, nullptr, 0);
  EXPECT_TRUE(heard) << "no sound from the microphone after the server came back";
  request_meeting_stop(*host, *recorder);
  ASSERT_TRUE(host->wait_finished());

  auto row = rows()[0];
  EXPECT_EQ(row.state, "finished");
  auto db = store.lock();
  auto gaps = *store::list_meeting_gaps(*db, id);
  std::multiset<std::string> lost;
  for (auto& g : gaps)
    if (g.reason == "channel-lost") {
      lost.insert(g.channel.value_or(""));
      EXPECT_GE(g.end_ms - g.start_ms, 200) << "a gap covers the time without sound";
      EXPECT_TRUE(g.audio_missing);
    }
  EXPECT_EQ(lost, (std::multiset<std::string>{"mic", "system"})) << "one gap a channel for the whole stretch";
  // The channels go on through the loss: the stereo copy is as long as the meeting.
  auto wav = read_wav(store::meeting_audio_dir(data, id) / "recording.wav");
  EXPECT_GE(static_cast<std::int64_t>(wav.samples.size() / 2 / 16), row.duration_ms - 1500);
}

// Sound with brief exact zeros in it (15 ms in every 45) played on the system output, then the output
// idle: the idle stretch is digital silence, the sound is not, and no silent-channel gap reaches into it.
TEST_F(WholeMeeting, SoundWithBriefZerosIsNotDigitalSilence) {
  if (auto why = kivo::testing::PulseServer::missing(); !why.empty()) GTEST_SKIP() << why;
  kivo::testing::PulseServer server(data / "pulse");
  ASSERT_TRUE(server.ready()) << "the private PulseAudio did not start";
  server.export_env();
  const auto sound = data / "holed.wav";
  {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(sound.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> s(44100 * 3, 0.0f);
    for (std::size_t i = 0; i < s.size(); ++i)
      if (i % 1980 < 1320) s[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 600.0 * i / 44100.0));
    sf_write_float(f, s.data(), static_cast<sf_count_t>(s.size()));
    sf_close(f);
  }
  auto layer = audio::pulse::PulseDeviceLayer::connect("Kivo test");
  ASSERT_TRUE(layer) << layer.error();
  auto s = services();
  s.audio = audio::AudioContext{*layer, nullptr};
  auto r = start_meeting_recording(s, settings, title_only("Brief zeros"));
  ASSERT_TRUE(r) << r.error().message();
  const auto id = r->live->id;
  const auto system_levels = [](const std::vector<RecordingHost::Event>& ev, std::size_t from, auto pred) {
    std::size_t n = 0;
    for (std::size_t i = from; i < ev.size(); ++i)
      if (ev[i].name == "kivo://meeting-level" && pred(ev[i].payload["system"].template get<int>())) ++n;
    return n;
  };
  pid_t player = server.start_client({"paplay", "--latency-msec=20", "--device=kivo_out", sound.string()});
  ASSERT_GT(player, 0);
  ::waitpid(player, nullptr, 0);
  std::size_t played = 0;
  ASSERT_TRUE(host->wait([&](auto& ev) {
    played = ev.size();
    return system_levels(ev, 0, [](int v) { return v >= 100; }) >= 30;
  })) << "the sound did not reach the system channel";
  // A second and a half of the idle output's zeros after the sound.
  ASSERT_TRUE(host->wait([&](auto& ev) { return system_levels(ev, played, [](int v) { return v == 0; }) >= 45; }));
  request_meeting_stop(*host, *recorder);
  ASSERT_TRUE(host->wait_finished());

  // Where the system channel (the stereo copy's right side) holds the sound, in ms.
  const auto wav = read_wav(store::meeting_audio_dir(data, id) / "recording.wav");
  ASSERT_EQ(wav.channels, 2);
  std::optional<std::int64_t> first, last;
  for (std::size_t f = 0; f * 2 + 1 < wav.samples.size(); ++f)
    if (std::abs(wav.samples[f * 2 + 1]) > 3000) {
      if (!first) first = static_cast<std::int64_t>(f / 16);
      last = static_cast<std::int64_t>(f / 16);
    }
  ASSERT_TRUE(first && last);
  EXPECT_GE(*last - *first, 2500) << "the three seconds of sound are in the file";
  auto db = store.lock();
  const auto gaps = *store::list_meeting_gaps(*db, id);
  std::size_t tail = 0;
  for (auto& g : gaps) {
    if (g.reason != "silent-channel" || g.channel != "system") continue;
    EXPECT_TRUE(g.end_ms <= *first + 50 || g.start_ms >= *last - 50)
        << "a silent-channel gap " << g.start_ms << "-" << g.end_ms << " over the sound at " << *first << "-" << *last;
    tail += g.start_ms >= *last - 50;
  }
  EXPECT_EQ(tail, 1u) << "the idle output after the sound is one stretch of digital silence";
}
#endif

TEST_F(WholeMeeting, MicrophoneSwitch) {
  ManualClock clock;
  EXPECT_EQ(switch_meeting_microphone(*recorder, std::nullopt, clock).value(), std::nullopt);  // nothing live
  EXPECT_FALSE(send_meeting_control(*recorder, "auto"));
  auto r = start_meeting_recording(services(), settings, {});
  ASSERT_TRUE(r);
  const auto id = r->live->id;

  // A microphone that is not connected: the capture opens the system default instead, and that
  // device is what the answer names.
  auto fallback = switch_meeting_microphone(*recorder, std::string("wasapi:{no-such-mic}"), clock);
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(**fallback, "Desk mic");

  // A switch that takes longer than 6 s: the asker hears "did not switch in time", the switch still lands.
  auto slow = add_mic("{mic-2}", "Headset", audio::sim::Pacing::realtime, true);
  std::expected<std::optional<std::string>, std::string> answer;
  std::atomic<bool> done{false};
  std::thread asker([&] {
    answer = switch_meeting_microphone(*recorder, std::string("wasapi:{mic-2}"), clock);
    done = true;
  });
  while (!done) {  // the asker waits on the injected clock
    clock.advance(500ms);
    std::this_thread::yield();
  }
  asker.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the microphone did not switch in time");
  slow->release_hang();
  ASSERT_TRUE(host->wait([&](auto&) {
    return recorder->live.with(
        [](const std::optional<LiveMeeting>& l) { return l && l->info.mic_device == "Headset"; });
  }));
  {
    auto db = store.lock();
    EXPECT_EQ(db->query_text("SELECT mic_device FROM meetings WHERE id = ?1", {id}).value(), "Headset");
  }
  EXPECT_TRUE(send_meeting_control(*recorder, " default "));
}

// The recorder's end stops the live meeting and returns once each of its threads (both device
// threads, the session's two, the pump) has ended: the meeting is finished by then.
TEST_F(WholeMeeting, TheRecordersEndStopsTheMeetingAndJoinsEveryThread) {
  auto r = start_meeting_recording(services(), settings, {});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->live->system_audio);
  EXPECT_EQ(recorder->threads.running(), 5u);
  ASSERT_TRUE(end_meeting_recorder(*recorder, system_clock(), system_clock().now() + 60s));
  EXPECT_EQ(recorder->threads.running(), 0u);
  EXPECT_FALSE(is_live(*recorder));
  EXPECT_EQ(rows()[0].state, "finished");
  // The capture's own worker closes the stream once the device thread has told it to stop: after the
  // recorder's threads have ended, on a busy machine a moment later.
  EXPECT_TRUE(kivo::testing::eventually([&] { return mic->open_streams() == 0; })) << mic->open_streams();
}

TEST_F(WholeMeeting, MicrophoneThreadEndsOnTheTickAfterStop) {
  ManualClock clock;
  auto manual = add_mic("{mic-3}", "Quiet mic", audio::sim::Pacing::manual);
  audio::StopFlag mic_stop;
  audio::MicrophoneSource src;
  src.input_device = "wasapi:{mic-3}";
  auto cap = audio::start_microphone_capture(src, mic_stop, {devices, nullptr});
  ASSERT_TRUE(cap) << cap.error().message();
  CancelFlag stop;
  DeviceThreadContext ctx{host, store, recorder, 1, {devices, nullptr}, &clock};
  auto links = spawn_meeting_device_threads(ctx, std::move(*cap), mic_stop, std::nullopt, stop, std::nullopt);
  EXPECT_FALSE(links.inputs.system_audio);
  EXPECT_FALSE(links.system_device);
  ASSERT_EQ(manual->pump(5), 5u);
  auto chunk = links.inputs.mic_audio.recv();  // audio flows to the session
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->dropped_total, 0u);
  stop.cancel();
  EXPECT_FALSE(mic_stop.is_cancelled());
  clock.advance(kMicTick);  // the next tick sees the flag
  mic_stop.wait();          // the thread stopped its capture on the way out
  while (links.inputs.mic_audio.recv()) {
  }
  EXPECT_EQ(links.inputs.mic_audio.try_recv().error(), chan::RecvError::disconnected);
  EXPECT_EQ(level_value(0.5f), 500);
  EXPECT_EQ(level_value(1.7f), 1000);
  EXPECT_EQ(level_value(-0.2f), 0);
  EXPECT_EQ(level_value(NAN), 0);
}

TEST(ScreenForwarder, MapsDropsAndEnds) {
  LogCapture logs;
  ManualClock clock;
  CancelFlag stop;
  auto [tx, rx] = chan::bounded<ScreenEvent>(200);
  ThreadGroup threads;
  auto video = spawn_screen_event_forwarder(threads, stop, std::move(rx), clock);
  ASSERT_TRUE(tx.send({ScreenEvent::Failed{"capture item closed"}}));
  ASSERT_TRUE(tx.send({ScreenEvent::Resized{1280, 720}}));
  ASSERT_TRUE(tx.send({ScreenEvent::Behind{350}}));
  for (int i = 0; i < 62; ++i) ASSERT_TRUE(tx.send({ScreenEvent::DiskFull{}}));  // 65 in all
  // Wait until the forwarder has taken all 65 (the session reads nothing meanwhile).
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (logs.count("a screen event was dropped; the session is behind") < 1 &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  EXPECT_EQ(logs.count("a screen event was dropped; the session is behind"), 1u);
  auto first = video.recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<VideoEvent::SourceLost>(first->value).detail, "capture item closed");
  auto second = video.recv();
  EXPECT_EQ(std::get<VideoEvent::Resized>(second->value).width, 1280u);
  EXPECT_EQ(std::get<VideoEvent::Behind>(video.recv()->value).ms, 350u);
  stop.cancel();
  clock.advance(kScreenPoll);
  std::size_t rest = 0;
  while (video.recv()) ++rest;  // ends: the channel closes after what is left
  EXPECT_EQ(rest, 61u);
}

// Captures whose device times its packets, though not the very first ones: their first chunks wait
// (at most kCaptureTimingWait) for the timing, then go on timed back from it; untimed after the wait,
// they go on as they came.
TEST(DeviceThreads, TheFirstChunksWaitForTheDevicesTiming) {
  const auto data = temp_dir("timing");
  auto db = store::open_database(data / "kivo.sqlite");
  ASSERT_TRUE(db);
  store::StoreHandle store(std::move(*db));
  auto host = std::make_shared<WaitingHost>();
  auto recorder = std::make_shared<MeetingRecorder>();
  struct Sides {
    chan::Sender<audio::SampleBuffer> mic_chunks;
    chan::Sender<audio::CaptureEvent> mic_events;
    chan::Sender<audio::LoopbackChunk> sys_chunks;
    chan::Sender<audio::LoopbackEvent> sys_events;
    audio::CaptureOrigin origin;
    DeviceThreadLinks links;
    audio::StopFlag mic_stop;
    CancelFlag stop;
  };
  ManualClock clock;
  auto start = [&] {
    Sides s;
    auto [mc_tx, mc_rx] = chan::bounded<audio::SampleBuffer>(16);
    auto [mv_tx, mv_rx] = chan::bounded<audio::CaptureEvent>(16);
    audio::MicrophoneCapture mic;
    mic.chunks = std::make_shared<chan::Receiver<audio::SampleBuffer>>(std::move(mc_rx));
    mic.events = std::make_shared<chan::Receiver<audio::CaptureEvent>>(std::move(mv_rx));
    mic.dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
    mic.timed = true;
    s.origin = mic.origin;
    auto [sc_tx, sc_rx] = chan::bounded<audio::LoopbackChunk>(16);
    auto [sv_tx, sv_rx] = chan::bounded<audio::LoopbackEvent>(16);
    auto [ctl_tx, ctl_rx] = chan::bounded<std::optional<std::string>>(4);
    audio::SystemAudioCapture sys{ctl_tx, std::move(sc_rx), std::move(sv_rx), {}, 16000, true};
    s.mic_chunks = std::move(mc_tx);
    s.mic_events = std::move(mv_tx);
    s.sys_chunks = std::move(sc_tx);
    s.sys_events = std::move(sv_tx);
    DeviceThreadContext ctx{
        host, store, recorder, 1, audio::AudioContext{std::make_shared<audio::sim::SimDeviceLayer>(), nullptr}, &clock};
    s.links = spawn_meeting_device_threads(ctx, std::move(mic), s.mic_stop, std::move(sys), s.stop, std::nullopt);
    return s;
  };
  auto block = [] { return std::make_shared<const std::vector<float>>(320, 0.1f); };
  const auto t0 = clock.now();

  {
    auto s = start();
    ASSERT_TRUE(s.mic_chunks.send(block()));
    ASSERT_TRUE(s.mic_chunks.send(block()));
    ASSERT_TRUE(s.sys_chunks.send({block(), 0, false}));
    ASSERT_TRUE(s.sys_chunks.send({block(), 20, false}));
    // The microphone's device has timed a packet: its capture's first sample was 70 ms before t0.
    s.origin->store((t0 - 70ms).time_since_epoch().count());
    ASSERT_TRUE(s.mic_chunks.send(block()));
    ASSERT_TRUE(s.sys_chunks.send({block(), 40, false, false, t0 - 10ms}));
    for (int i = 0; i < 3; ++i) {
      auto m = s.links.inputs.mic_audio.recv();
      ASSERT_TRUE(m);
      EXPECT_EQ(m->captured_at, t0 - 70ms + 20ms * i) << i;
      EXPECT_EQ(m->received_at, t0) << i;
      auto y = s.links.inputs.system_audio->recv();
      ASSERT_TRUE(y);
      EXPECT_EQ(y->captured_at, t0 - 50ms + 20ms * i) << i;
    }
    s.stop.cancel();
    s.mic_stop.cancel();
  }
  {
    // No timing within the wait: the chunks go on untimed, placed by when they came.
    auto s = start();
    ASSERT_TRUE(s.mic_chunks.send(block()));
    ASSERT_TRUE(s.sys_chunks.send({block(), 0, false}));
    // The clock moves on until both have waited their second (however late each took its chunk).
    std::optional<MeetingAudioChunk> m, y;
    EXPECT_TRUE(kivo::testing::eventually(
        [&] {
          clock.advance(50ms);
          if (auto r = s.links.inputs.mic_audio.try_recv()) m = std::move(*r);
          if (auto r = s.links.inputs.system_audio->try_recv()) y = std::move(*r);
          return m && y;
        },
        10s));
    ASSERT_TRUE(m && y);
    EXPECT_FALSE(m->captured_at);
    EXPECT_FALSE(y->captured_at);
    EXPECT_GE(clock.now() - *m->received_at, kCaptureTimingWait) << "it waited";
    s.stop.cancel();
    s.mic_stop.cancel();
    ASSERT_TRUE(s.sys_chunks.send({block(), 20, false}));
  }
  EXPECT_TRUE(end_meeting_recorder(*recorder, system_clock(), system_clock().now() + 30s));
}

// The device threads over captures whose channels the test holds: what each capture event becomes.
TEST(DeviceThreads, ForwardingRules) {
  const auto data = temp_dir("devices");
  auto db = store::open_database(data / "kivo.sqlite");
  ASSERT_TRUE(db);
  store::StoreHandle store(std::move(*db));
  std::int64_t id = 0;
  {
    auto l = store.lock();
    store::NewMeeting m;
    m.correlation_id = "m1-1";
    m.engine = "sherpa-onnx";
    m.model_version = "x";
    id = *store::insert_meeting(*l, m);
  }
  auto host = std::make_shared<WaitingHost>();
  auto recorder = std::make_shared<MeetingRecorder>();
  {
    LiveMeeting live;
    live.info.id = id;
    live.live_meeting_id = id;
    put_live(*recorder, std::move(live));
  }
  // A microphone capture and a system-audio capture made of the test's own channels.
  auto [mc_tx, mc_rx] = chan::bounded<audio::SampleBuffer>(16);
  auto [mv_tx, mv_rx] = chan::bounded<audio::CaptureEvent>(16);
  audio::MicrophoneCapture mic;
  mic.chunks = std::make_shared<chan::Receiver<audio::SampleBuffer>>(std::move(mc_rx));
  mic.events = std::make_shared<chan::Receiver<audio::CaptureEvent>>(std::move(mv_rx));
  mic.dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto dropped = mic.dropped;
  auto [sc_tx, sc_rx] = chan::bounded<audio::LoopbackChunk>(16);
  auto [sv_tx, sv_rx] = chan::bounded<audio::LoopbackEvent>(16);
  auto [ctl_tx, ctl_rx] = chan::bounded<std::optional<std::string>>(4);
  audio::SystemAudioCapture sys{ctl_tx, std::move(sc_rx), std::move(sv_rx), {}, 16000, false};
  ctl_tx = {};
  audio::StopFlag mic_stop;
  CancelFlag stop;
  ManualClock clock;
  // A device layer with no microphone: a lost microphone's new opens find nothing here (the meeting over
  // a real sound server covers the return).
  DeviceThreadContext ctx{
      host, store, recorder, id, audio::AudioContext{std::make_shared<audio::sim::SimDeviceLayer>(), nullptr}, &clock};
  auto links = spawn_meeting_device_threads(ctx, std::move(mic), mic_stop, std::move(sys), stop, std::nullopt);
  recorder->live.with([&](std::optional<LiveMeeting>& l) { l->system_device = links.system_device; });

  dropped->store(160);
  ASSERT_TRUE(mc_tx.send(std::make_shared<const std::vector<float>>(320, 0.1f)));
  auto chunk = links.inputs.mic_audio.recv();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->dropped_total, 160u);
  EXPECT_FALSE(chunk->synthetic);
  ASSERT_TRUE(mv_tx.send({audio::CaptureEvent::Level{0.5f, 0.6f, false}}));
  ASSERT_TRUE(mv_tx.send({audio::CaptureEvent::Silence{audio::SilenceKind::below_noise_floor}}));  // not passed on
  ASSERT_TRUE(mv_tx.send({audio::CaptureEvent::Dropped{7}}));                                      // not passed on
  ASSERT_TRUE(mv_tx.send({audio::CaptureEvent::Silence{audio::SilenceKind::all_zero}}));
  ASSERT_TRUE(mv_tx.send({audio::CaptureEvent::StreamError{"the microphone was unplugged"}}));
  auto e1 = links.inputs.mic_events.recv();
  ASSERT_TRUE(e1);
  EXPECT_TRUE(std::holds_alternative<ChannelEvent::Silent>(e1->value));
  auto e2 = links.inputs.mic_events.recv();
  ASSERT_TRUE(e2);
  EXPECT_EQ(std::get<ChannelEvent::Interrupted>(e2->value).reason, "the microphone was unplugged");
  EXPECT_EQ(links.levels->mic.load(), 500);
  // A lost microphone: filler marked lost at the pace of the clock, and a second later a new open,
  // which finds no microphone: the channel stays lost.
  clock.advance(kCaptureRetry);
  auto filler = links.inputs.mic_audio.recv();
  ASSERT_TRUE(filler);
  EXPECT_TRUE(filler->synthetic && filler->lost);
  EXPECT_EQ(filler->samples->size(), 16000u);
  EXPECT_EQ(filler->dropped_total, 160u) << "the drops of the lost capture still count";
  EXPECT_FALSE(links.inputs.mic_events.try_recv()) << "nothing restored";

  ASSERT_TRUE(sc_tx.send({std::make_shared<const std::vector<float>>(320, 0.0f), 0, true}));
  auto schunk = links.inputs.system_audio->recv();
  ASSERT_TRUE(schunk);
  EXPECT_TRUE(schunk->synthetic);
  EXPECT_EQ(schunk->dropped_total, 0u);
  ASSERT_TRUE(sv_tx.send({audio::LoopbackEvent::Level{0.25f, 0.3f, false}}));
  ASSERT_TRUE(sv_tx.send({audio::LoopbackEvent::OutputNotCaptured{"Speakers", "Headset"}}));
  ASSERT_TRUE(sv_tx.send({audio::LoopbackEvent::Switched{"Headset"}}));
  ASSERT_TRUE(sv_tx.send({audio::LoopbackEvent::Failed{"system audio capture failed: gone"}}));
  auto s1 = links.inputs.system_events->recv();
  EXPECT_EQ(std::get<ChannelEvent::WrongOutput>(s1->value).playing_on, "Headset");
  auto s2 = links.inputs.system_events->recv();
  EXPECT_EQ(std::get<ChannelEvent::DeviceChanged>(s2->value).device, "Headset");
  auto s3 = links.inputs.system_events->recv();
  EXPECT_EQ(std::get<ChannelEvent::Lost>(s3->value).reason, "system audio capture failed: gone");
  // A capture that reopens: its lost filler stays marked, its loss and return are passed on.
  ASSERT_TRUE(sc_tx.send({std::make_shared<const std::vector<float>>(320, 0.0f), 20, true, true}));
  auto lost_chunk = links.inputs.system_audio->recv();
  ASSERT_TRUE(lost_chunk);
  EXPECT_TRUE(lost_chunk->synthetic && lost_chunk->lost);
  ASSERT_TRUE(sv_tx.send({audio::LoopbackEvent::Interrupted{"system audio capture failed: no server"}}));
  ASSERT_TRUE(sv_tx.send({audio::LoopbackEvent::Restored{"Speakers"}}));
  auto s4 = links.inputs.system_events->recv();
  EXPECT_EQ(std::get<ChannelEvent::Interrupted>(s4->value).reason, "system audio capture failed: no server");
  auto s5 = links.inputs.system_events->recv();
  EXPECT_EQ(std::get<ChannelEvent::Restored>(s5->value).device, "Speakers");
  ASSERT_TRUE(sv_tx.send({audio::LoopbackEvent::Switched{"Headset"}}));
  auto s6 = links.inputs.system_events->recv();
  EXPECT_EQ(std::get<ChannelEvent::DeviceChanged>(s6->value).device, "Headset");
  EXPECT_EQ(links.levels->system.load(), 250);
  EXPECT_EQ(live_of(*recorder).info.system_endpoint, "Headset");
  {
    auto l = store.lock();
    EXPECT_EQ(l->query_text("SELECT system_endpoint FROM meetings WHERE id = ?1", {id}).value(), "Headset");
  }
  EXPECT_TRUE(host->wait([](auto& ev) {
    for (auto& e : ev)
      if (e.name == "kivo://meeting-level" && e.payload["system"] == 250 && e.payload["mic"] == 500) return true;
    return false;
  }));
  // The system thread hands device choices to the capture through the recorder's sender.
  EXPECT_TRUE(send_meeting_control(*recorder, "  auto "));
  EXPECT_TRUE(send_meeting_control(*recorder, "Auto"));
  EXPECT_EQ(ctl_rx.try_recv().value(), std::nullopt);
  EXPECT_EQ(ctl_rx.try_recv().value(), std::optional<std::string>("Auto"));

  // The stop flag: the system thread ends after its next forwarded message, the microphone thread
  // at its next tick.
  stop.cancel();
  ASSERT_TRUE(sc_tx.send({std::make_shared<const std::vector<float>>(320, 0.0f), 0, false}));
  clock.advance(kMicTick);
  mic_stop.wait();
  while (links.inputs.system_audio->recv()) {
  }
  while (links.inputs.mic_audio.recv()) {
  }
  // Both threads were the recorder's; its end joins them.
  EXPECT_TRUE(end_meeting_recorder(*recorder, system_clock(), system_clock().now() + 30s));
  EXPECT_EQ(recorder->threads.running(), 0u);
}
