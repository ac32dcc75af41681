#pragma once
// One dictation's world in one process: the simulated desktop with an editor in front, a simulated
// microphone playing a spoken WAV file, the real Silero gate in the real speech runtime, a scripted
// recognizer, a real SQLite store, the real text pipeline and a headless shell that records events.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kivo/audio/sim.hpp"
#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"
#include "kivo/platform/foreground.hpp"
#include "kivo/platform/sim_desktop.hpp"
#include "kivo/store/database.hpp"
#include "kivo/store/paths.hpp"
#include "kivo/stt/runtime.hpp"
#include "kivo/testing/eventually.hpp"
#include "kivo/testing/fresh_dir.hpp"
#include "kivo/testing/threads.hpp"
#include "kivo/text/text_store.hpp"

#include "dictation/context.hpp"

namespace kivo::dictation::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A recognizer that reveals one more word of its script for every 3200 samples it accepted; finishing
// reveals the word under way.
// What a test can make the streams do: the n-th stream (counted from 1) is handed to `on_open`.
struct StreamHooks {
  std::atomic<int> opened{0};
  bool whole_script_on_finish = false;  // an answer at once, whatever was heard
  bool refuse_open = false;             // the engine cannot open a stream
  bool fail_on_audio = false;           // the recognizer reports a failure for the audio it is given
  std::function<void(int n, std::function<void()>& before_finish, bool& throw_on_audio)> on_open;
};

class ScriptedStream final : public stt::RecognizerStream {
 public:
  explicit ScriptedStream(std::vector<std::string> words) : words_(std::move(words)) {}
  std::function<void()> before_finish;
  bool throw_on_audio = false;
  bool fail_on_audio = false;
  bool whole_script_on_finish = false;
  stt::SpeechResult<void> accept_waveform(std::uint32_t, std::span<const float> s) override {
    if (throw_on_audio) throw std::runtime_error("the recognizer crashed");
    if (fail_on_audio) return std::unexpected(stt::SpeechError::decode("the recognizer gave up"));
    accepted_ += s.size();
    return {};
  }
  stt::SpeechResult<void> decode() override { return {}; }
  stt::SpeechResult<std::string> partial_text() override {
    std::size_t n = std::min(words_.size(), (accepted_ + (finished_ ? 3199 : 0)) / 3200);
    if (finished_ && whole_script_on_finish) n = words_.size();
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? " " : "") + words_[i];
    return out;
  }
  stt::SpeechResult<void> settle() override { return {}; }
  stt::SpeechResult<void> reset() override { return {}; }
  stt::SpeechResult<void> finish() override {
    if (before_finish) before_finish();
    finished_ = true;
    return {};
  }

 private:
  std::vector<std::string> words_;
  std::size_t accepted_ = 0;
  bool finished_ = false;
};

class ScriptedEngine final : public stt::SpeechEngine {
 public:
  ScriptedEngine(std::vector<std::string> words, std::shared_ptr<StreamHooks> hooks)
      : words_(std::move(words)), hooks_(std::move(hooks)) {}
  stt::SpeechResult<std::unique_ptr<stt::RecognizerStream>> open_stream() override {
    if (hooks_->refuse_open) return std::unexpected(stt::SpeechError::init("no stream today"));
    auto s = std::make_unique<ScriptedStream>(words_);
    s->fail_on_audio = hooks_->fail_on_audio;
    const int n = ++hooks_->opened;
    s->whole_script_on_finish = hooks_->whole_script_on_finish;
    if (hooks_->on_open) hooks_->on_open(n, s->before_finish, s->throw_on_audio);
    return s;
  }

 private:
  std::vector<std::string> words_;
  std::shared_ptr<StreamHooks> hooks_;
};

class NoMaterial final : public text::PipelineSource {
 public:
  text::PipelineMaterial read(std::string_view, std::size_t) override {
    return {std::vector<text::DictionaryPair>{}, std::vector<text::SnippetPair>{}, std::vector<text::ProfileTerm>{}};
  }
};

// "hello world", a pause, "this is kivo", made with espeak-ng and sox at 16 kHz, once per process.
inline fs::path spoken_wav() {
  static const fs::path path = [] {
    auto dir = kivo::testing::test_root() / "dictation-audio";
    fs::create_directories(dir);
    auto a = dir / "a.wav", b = dir / "b.wav", out = dir / "spoken.wav";
    const std::string cmd = "espeak-ng -w '" + a.string() + "' 'hello world' && espeak-ng -w '" + b.string() +
                            "' 'this is kivo' && sox '" + a.string() + "' '" + b.string() + "' -r 16000 -c 1 '" +
                            out.string() + "' pad 0.3 0 : pad 1.2 0 pad 0 1.5 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return fs::path();
    return out;
  }();
  return path;
}

struct Recorded {
  std::string name;
  nlohmann::ordered_json payload;
  std::chrono::steady_clock::time_point at;  // when it was sent (listeners run on the sending thread)
};

// The events an application sent, shared with its listener (which may outlive whoever reads them).
struct HeardEvents {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Recorded> events;
  std::map<std::string, std::size_t, std::less<>> states_seen;  // how often each state was announced
};

// One dictation's desktop, microphone, recognizer and loop, hosted on an application, a store and a
// data folder that the caller owns: the simulated desktop with an editor in front, a simulated
// microphone playing the spoken WAV file, the real Silero gate in the real speech runtime and a
// scripted recognizer, driven by a manual clock and a hotkey channel.
struct DictationRig {
  ManualClock clock;
  fs::path data;
  std::shared_ptr<platform::SimDesktop> desktop = std::make_shared<platform::SimDesktop>(system_clock());
  platform::WindowHandle editor = 0;
  std::shared_ptr<audio::sim::SimDeviceLayer> devices = std::make_shared<audio::sim::SimDeviceLayer>();
  std::shared_ptr<audio::sim::SimEndpoint> mic;
  DictationContext ctx;
  std::optional<chan::Sender<platform::HotkeyEvent>> keys;
  std::optional<std::jthread> loop;
  std::vector<std::string> script{"hello", "world", "this", "is", "kivo"};
  std::shared_ptr<StreamHooks> hooks = std::make_shared<StreamHooks>();
  std::shared_ptr<HeardEvents> heard = std::make_shared<HeardEvents>();

  DictationRig() = default;
  DictationRig(const DictationRig&) = delete;
  DictationRig& operator=(const DictationRig&) = delete;
  ~DictationRig() { (void)stop_loop(); }

  // The desktop, the microphone and the loop's context over the caller's application, store, data
  // folder, settings and text pipeline. Call with ASSERT_NO_FATAL_FAILURE.
  void host(shell::AppHandle app, store::StoreHandle store, fs::path data_dir, SharedSettings settings,
            SharedPipeline pipeline) {
    ASSERT_FALSE(spoken_wav().empty()) << "espeak-ng and sox make the test audio";
    data = std::move(data_dir);
    desktop->add_process(10, "C:\\Program Files\\Editor\\Editor.exe");
    platform::SimWindow w;
    w.class_name = "EditorWindow";
    w.pid = 10;
    editor = desktop->add_window(w);
    desktop->set_foreground(editor);

    auto fmt = audio::sim::wav_file_format(spoken_wav());
    ASSERT_TRUE(fmt);
    audio::sim::MicrophoneSpec spec;
    spec.id = "{mic-1}";
    spec.name = "Desk mic";
    spec.default_config = *fmt;
    spec.signal = *audio::sim::wav_file(spoken_wav());
    spec.pacing = audio::sim::Pacing::manual;
    mic = devices->add_microphone(spec);
    devices->set_default(audio::DataFlow::capture, std::string("{mic-1}"));

    app.listen("*", [heard = heard](std::string_view e, const nlohmann::ordered_json& p) {
      std::lock_guard lk(heard->mu);
      heard->events.push_back({std::string(e), p, std::chrono::steady_clock::now()});
      if (e == "kivo://state" && p.is_object() && p.contains("state") && p["state"].is_string())
        ++heard->states_seen[p["state"].get<std::string>()];
      heard->cv.notify_all();
    });

    ctx.app = std::move(app);
    ctx.policy = std::make_shared<Guarded<PushToTalkPolicy>>(new_push_to_talk_policy(150, 300000));
    ctx.settings = std::move(settings);
    ctx.pipeline = std::move(pipeline);
    ctx.store = std::move(store);
    ctx.data_dir = data;
    ctx.desktop = desktop;
    ctx.audio = audio::AudioContext{devices, nullptr};
    ctx.clock = &clock;
    ctx.own_windows = [] { return std::vector<platform::WindowHandle>{}; };
    ctx.foreground_target = [this] { return platform::foreground_app_info(*desktop, {}).exe; };
    use_model(true);
  }

  void use_model(bool loaded, std::string phase = "missing") {
    std::shared_ptr<const stt::LoadedSpeechModel> model;
    if (loaded) {
      auto runtime = stt::load_sherpa_runtime(KIVO_SHERPA_LIB);
      ASSERT_TRUE(runtime) << runtime.error().message();
      auto m = std::make_shared<stt::LoadedSpeechModel>();
      m->model_name = "scripted";
      m->vad_model = fs::path(KIVO_VAD_MODEL);
      m->vad_settings = stt::kDictationVadSettings;
      m->engine = std::make_shared<ScriptedEngine>(script, hooks);
      m->runtime = *runtime;
      model = m;
    }
    ctx.speech.loaded = [model] { return model; };
    ctx.speech.phase = [loaded, phase] { return loaded ? std::string("loaded") : phase; };
  }

  void start_loop() {
    auto [tx, rx] = chan::bounded<platform::HotkeyEvent>(256);
    keys = tx;
    ctx.hotkeys = platform::HotkeyEvents(std::move(rx));
    auto t = spawn("kivo-dictation", [this] { run_dictation_loop(ctx); });
    ASSERT_TRUE(t);
    loop = std::move(*t);
  }
  // Ends the loop (it ends when the hotkey channel closes), which stops the last session; true once
  // the session's detached threads are gone too (they must be before the context and the program's
  // statics are).
  bool stop_loop() {
    keys.reset();
    if (loop) loop->join();
    loop.reset();
    return kivo::testing::eventually([] {
      return kivo::testing::thread_count("kivo-session") + kivo::testing::thread_count("kivo-audio-worker") +
                 kivo::testing::thread_count("kivo-audio-stream") ==
             0;
    });
  }

  void press() { ASSERT_TRUE(keys->try_send({clock.now(), platform::HotkeyEdge::pressed})); }
  void release_after(Clock::duration held) {
    clock.advance(held);
    ASSERT_TRUE(keys->try_send({clock.now(), platform::HotkeyEdge::released}));
  }

  // Waits (real time, bounded) until an event satisfies `pred`.
  template <class P>
  bool wait_event(P pred, std::chrono::seconds limit = 20s) {
    std::unique_lock lk(heard->mu);
    return heard->cv.wait_for(lk, limit, [&] {
      for (auto& e : heard->events)
        if (pred(e)) return true;
      return false;
    });
  }
  // Waits until the state `s` has been announced `nth` times.
  bool wait_state(std::string_view s, std::size_t nth = 1) {
    std::unique_lock lk(heard->mu);
    return heard->cv.wait_for(lk, 20s, [&] {
      auto it = heard->states_seen.find(s);
      return it != heard->states_seen.end() && it->second >= nth;
    });
  }
  std::vector<Recorded> named(std::string_view n) {
    std::lock_guard lk(heard->mu);
    std::vector<Recorded> out;
    for (auto& e : heard->events)
      if (e.name == n) out.push_back(e);
    return out;
  }
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (auto& e : named("kivo://state")) out.push_back(e.payload["state"]);
    return out;
  }
  // Plays `seconds` of the microphone's signal through the running capture, half a second at a time
  // (the capture queues hold 2.5 s): before the next half second the audio worker and the session
  // have taken what was played and wait for more (or have ended).
  void play(double seconds) {
    const auto packets = static_cast<std::size_t>(seconds * 100);
    for (std::size_t i = 0; i < packets; i += 50) {
      mic->pump(std::min<std::size_t>(50, packets - i));
      ASSERT_TRUE(kivo::testing::eventually([] {
        return kivo::testing::none_running("kivo-audio-worker") && kivo::testing::none_running("kivo-session");
      }));
    }
  }
  // One whole dictation of the spoken phrase: the key held 2 s, the phrase and its trailing silence
  // played, then back to idle (the `nth` time).
  void dictate(std::size_t nth = 1) {
    press();
    ASSERT_TRUE(wait_state("listening", nth));
    play(4.5);
    release_after(2s);
    ASSERT_TRUE(wait_state("idle", nth));
  }
};

// Whether a WAV file is a finished recording: its 44-byte header covers exactly the samples it
// holds, and it holds at least one.
inline bool finished_wav(const fs::path& wav) {
  std::ifstream f(wav, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (bytes.size() < 46) return false;
  auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
  };
  return bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WAVE") == 0 && le32(4) == bytes.size() - 8 &&
         bytes.compare(36, 4, "data") == 0 && le32(40) == bytes.size() - 44;
}

// The dictation records and their files agree: the database is whole; every history row that names
// audio names a finished recording in the dictations folder; every file there is named by a row.
inline void expect_history_matches_files(const store::StoreHandle& store, const fs::path& data) {
  std::set<fs::path> named;
  {
    auto db = store.lock();
    EXPECT_EQ(db->query_text("PRAGMA integrity_check").value_or("unreadable"), "ok");
    auto rows = db->query_list<std::pair<std::int64_t, std::string>>(
        "SELECT id, audio_file FROM history WHERE audio_file IS NOT NULL", {},
        [](const store::Statement& s) -> store::StoreResult<std::pair<std::int64_t, std::string>> {
          auto id = s.get_int(0);
          auto file = s.get_text(1);
          if (!id) return std::unexpected(id.error());
          if (!file) return std::unexpected(file.error());
          return std::pair{*id, *file};
        });
    ASSERT_TRUE(rows) << rows.error().message();
    for (const auto& [id, file] : *rows) {
      const auto path = store::resolve_dictation_audio_path(data, file);
      ASSERT_TRUE(path) << "row " << id << " names " << file << ", outside the dictations folder";
      EXPECT_TRUE(finished_wav(*path)) << "row " << id << " names " << file << ", which is no finished recording";
      named.insert(path->lexically_normal());
    }
  }
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(store::dictations_dir(data), ec))
    EXPECT_TRUE(named.contains(e.path().lexically_normal())) << "a recording without its row: " << e.path();
}

struct DictationWorld : ::testing::Test, DictationRig {
  std::unique_ptr<shell::App> app;
  log::LogWriterGuard log_guard;

  void SetUp() override {
    if (spoken_wav().empty()) GTEST_SKIP() << "espeak-ng and sox make the test audio";
    const auto folder = kivo::testing::fresh_dir("dictation");
    ASSERT_TRUE(store::create_data_folders(folder));
    log::Options lo;
    lo.filter = log::Filter::parse("debug");
    log_guard = log::init_logging(folder / "logs", lo);
    auto db = store::open_database(store::database_path(folder));
    ASSERT_TRUE(db) << db.error().message();
    auto built = shell::Builder(shell::Context{}).build();
    ASSERT_TRUE(built);
    app = std::move(*built);

    Settings settings = default_settings();
    settings.inject_on_pause = true;
    NoMaterial none;
    ASSERT_NO_FATAL_FAILURE(host(app->handle(), store::StoreHandle(std::move(*db)), folder,
                                 std::make_shared<Guarded<Settings>>(settings),
                                 text::build_text_pipeline_state(settings, {}, none)));
  }

  void TearDown() override {
    EXPECT_TRUE(stop_loop());
    log::flush();
    if (HasFailure()) {
      std::ifstream in(data / "logs" / log::file_name_for(std::chrono::system_clock::now()));
      std::cerr << in.rdbuf();
    }
  }

  // How many lines with this message (and holding `also`, such as a field) the dictation has logged.
  std::size_t logged(std::string_view message, std::string_view also = {}) {
    log::flush();
    const std::string needle = "\"message\":\"" + std::string(message) + "\"";
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(data / "logs", ec)) {
      std::ifstream in(f.path());
      for (std::string line; std::getline(in, line);)
        n += line.find(needle) != std::string::npos && line.find(also) != std::string::npos;
    }
    return n;
  }
  // Waits until the loop has logged `message` `nth` times and waits for its next event again: what
  // that event led to is done (the loop runs the whole finish before it waits).
  bool handled(std::string_view message, std::size_t nth = 1) { return handled(message, {}, nth); }
  bool handled(std::string_view message, std::string_view also, std::size_t nth = 1) {
    return kivo::testing::eventually([&] { return logged(message, also) >= nth; }, 60000ms) &&
           kivo::testing::eventually([&] { return clock.has_waiter("kivo-dictation"); }, 60000ms);
  }
  std::int64_t history_rows() {
    auto db = ctx.store.lock();
    auto n = db->query_row<std::int64_t>("SELECT COUNT(*) FROM history", {},
                                         [](const store::Statement& s) { return s.get_int(0); });
    return n.value_or(-1);
  }
};

}  // namespace kivo::dictation::testing
