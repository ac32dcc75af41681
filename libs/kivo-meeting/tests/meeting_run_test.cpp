// A session with the real speech runtime and its real Silero voice gate on spoken audio, both
// channels at once (the recognizer stays scripted: it answers by the samples it is given).
#include "kivo/meeting/pump.hpp"
#include "kivo/meeting/recording.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/paths.hpp"

#include "meeting_support.hpp"

using namespace kivo;
using namespace kivo::meeting;
using namespace kivo::meeting::testing;

namespace {

// One phrase at 16 kHz made with espeak-ng and sox.
std::vector<float> speak(const std::string& words, const fs::path& dir, const std::string& name) {
  const auto raw = dir / (name + "-22k.wav"), out = dir / (name + ".wav");
  const std::string cmd = "espeak-ng -w '" + raw.string() + "' '" + words + "' && sox '" + raw.string() +
                          "' -r 16000 -c 1 -b 16 '" + out.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  SF_INFO info{};
  SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> v(static_cast<std::size_t>(info.frames));
  sf_read_float(f, v.data(), info.frames);
  sf_close(f);
  return v;
}

std::shared_ptr<const stt::LoadedSpeechModel> scripted_model_in_real_runtime(std::shared_ptr<Script> script) {
  auto rt = stt::load_sherpa_runtime(KIVO_SHERPA_LIB);
  if (!rt) return nullptr;
  auto m = std::make_shared<stt::LoadedSpeechModel>();
  m->model_name = "scripted";
  m->vad_model = fs::path(KIVO_VAD_MODEL);
  m->engine = std::make_shared<ScriptedEngine>(script);
  m->runtime = *rt;
  return m;
}

}  // namespace

TEST(RealRuntimeMeeting, SpeechOnBothChannels) {
  if (std::system("command -v espeak-ng >/dev/null && command -v sox >/dev/null") != 0)
    GTEST_SKIP() << "espeak-ng and sox make the test audio";
  const auto dir = temp_dir("real");
  const auto you = speak("Good morning everyone, shall we start with the budget", dir, "you");
  const auto them = speak("Yes, the numbers for December are ready", dir, "them");
  ASSERT_FALSE(you.empty());
  ASSERT_FALSE(them.empty());
  auto script = std::make_shared<Script>();
  auto model = scripted_model_in_real_runtime(script);
  ASSERT_TRUE(model);
  auto engine = meeting_engine_for(model);
  ASSERT_FALSE(engine.make_gate().ungated());  // the real Silero detector

  // The microphone speaks at 1 s, the other side at 6 s; 12 s in all, silence elsewhere.
  const std::size_t total = 16000 * 12;
  std::vector<float> mic(total, 0.0f), sys(total, 0.0f);
  std::copy(you.begin(), you.end(), mic.begin() + 16000);
  std::copy(them.begin(), them.end(), sys.begin() + 16000 * 6);
  auto run = start_session(dir / "audio", engine);
  for (std::size_t at = 0; at < total; at += 320) {
    run.mic(std::make_shared<const std::vector<float>>(mic.begin() + at, mic.begin() + at + 320));
    run.sys(std::make_shared<const std::vector<float>>(sys.begin() + at, sys.begin() + at + 320));
  }
  auto out = run.finish();
  auto segs = segments_of(out);
  ASSERT_EQ(segs.size(), 2u);
  const auto& a = segs[0].channel == MeetingChannel::mic ? segs[0] : segs[1];
  const auto& b = segs[0].channel == MeetingChannel::mic ? segs[1] : segs[0];
  EXPECT_EQ(a.channel, MeetingChannel::mic);
  EXPECT_EQ(b.channel, MeetingChannel::system);
  EXPECT_EQ(b.speaker, MeetingChannel::system);
  // Each segment starts where its speech does (the gate opens within half a second of the onset)
  // and ends within the settle time after it.
  const auto you_ms = static_cast<std::int64_t>(you.size() * 1000 / 16000);
  const auto them_ms = static_cast<std::int64_t>(them.size() * 1000 / 16000);
  EXPECT_NEAR(a.start_ms, 1000, 600);
  EXPECT_GT(a.end_ms, 1000 + you_ms - 600);
  EXPECT_LT(a.end_ms, 1000 + you_ms + 2600);
  EXPECT_NEAR(b.start_ms, 6000, 600);
  EXPECT_GT(b.end_ms, 6000 + them_ms - 600);
  EXPECT_FALSE(a.text.empty());
  EXPECT_FALSE(b.text.empty());
  EXPECT_FALSE(only<PumpMessage::Partial>(out).empty());
  // Only speech reached the recognizer (with its second of pre-roll and the settle time), not the
  // 24 s of audio given.
  EXPECT_LT(script->accepted_samples, you.size() + them.size() + 2 * (16000 + 28000 + 3200));
  // Both channel files hold every sample.
  EXPECT_EQ(read_wav(dir / "audio" / "mic.wav").samples.size(), total);
  EXPECT_EQ(read_wav(dir / "audio" / "system.wav").samples.size(), total);
  EXPECT_TRUE(gaps_of(out).empty());
}

// The stored length of a meeting is how long it recorded, with the voice gate of every install in
// front of the recognizer: a meeting without a word, and one whose speech ends early, last the 12 s
// they recorded, and end 12 s after they started.
TEST(RealRuntimeMeeting, TheStoredLengthIsTheRecordedLength) {
  if (std::system("command -v espeak-ng >/dev/null && command -v sox >/dev/null") != 0)
    GTEST_SKIP() << "espeak-ng and sox make the test audio";
  const auto dir = temp_dir("length");
  const auto words = speak("Good morning everyone", dir, "words");
  ASSERT_FALSE(words.empty());
  const struct {
    std::string label;
    bool speech;
  } cases[] = {{"no speech", false}, {"speech in the first seconds only", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path data = dir / (c.speech ? "speech" : "silence");
    auto db = store::open_database(data / "kivo.sqlite");
    ASSERT_TRUE(db) << db.error().message();
    store::StoreHandle store(std::move(*db));
    std::int64_t id = 0;
    {
      auto l = store.lock();
      store::NewMeeting m;
      m.correlation_id = "m1-1";
      id = *store::insert_meeting(*l, m);
      ASSERT_TRUE(store::set_meeting_audio_dir(*l, id, store::meeting_audio_rel_path(id)));
    }
    auto script = std::make_shared<Script>();
    auto model = scripted_model_in_real_runtime(script);
    ASSERT_TRUE(model);
    auto engine = meeting_engine_for(model);
    ASSERT_FALSE(engine.make_gate().ungated());

    const std::size_t total = 16000 * 12;
    std::vector<float> mic(total, 0.0f), sys(total, 0.0f);
    if (c.speech) std::copy(words.begin(), words.end(), mic.begin() + 16000);
    auto run = start_session(store::meeting_audio_dir(data, id), engine);
    for (std::size_t at = 0; at < total; at += 320) {
      run.mic(std::make_shared<const std::vector<float>>(mic.begin() + at, mic.begin() + at + 320));
      run.sys(std::make_shared<const std::vector<float>>(sys.begin() + at, sys.begin() + at + 320));
    }
    auto out = run.finish();
    EXPECT_EQ(segments_of(out).size(), c.speech ? 1u : 0u);

    // The session's messages through the pump and the finish, as a meeting's are.
    auto recorder = std::make_shared<MeetingRecorder>();
    LiveMeeting live;
    live.info.id = id;
    live.live_meeting_id = id;
    live.session_flags = new_session_flags();
    live.screen_slot = std::make_shared<ScreenSlot>();
    put_live(*recorder, std::move(live));
    auto [tx, rx] = chan::bounded<PumpMessage>(kPumpCapacity);
    for (auto& m : out) ASSERT_TRUE(tx.try_send(std::move(m)));
    tx = {};
    FinishContext f{std::make_shared<RecordingHost>(), store, recorder, data, false, id,
                    live_of(*recorder).screen_slot,    {}};
    run_meeting_pump({std::move(f), std::move(rx)});

    auto l = store.lock();
    const auto row = **store::get_meeting(*l, id);
    EXPECT_EQ(row.state, "finished");
    EXPECT_EQ(row.duration_ms, 12000);
    EXPECT_EQ(l->query_text("SELECT datetime(started_at, '+12 seconds') FROM meetings WHERE id = ?1", {id}).value(),
              row.ended_at.value_or(""));
    EXPECT_EQ(read_wav(store::meeting_audio_dir(data, id) / "recording.wav").samples.size(), 2 * total);
  }
}
