// One whole dictation over the real Linux backends: a private Xvfb with a test window in front, a
// private PulseAudio whose virtual microphone hears espeak-ng speech played into its sink, the push-
// to-talk key held with xdotool and seen by the X11 hook, the real Silero gate and a scripted
// recognizer; the formatted text is typed into the window through XTest (streamed while the key is
// still held, the rest on release).
#include <sys/wait.h>

#include "kivo/audio/pulse.hpp"
#include "kivo/platform/hook.hpp"
#include "kivo/platform/x11_desktop.hpp"
#include "kivo/testing/eventually.hpp"
#include "kivo/testing/servers.hpp"

#include "dictation_fixture.hpp"

// Xlib's macros (None, Bool, Status) last, after every other header.
// clang-format off
#include "kivo/testing/x11_window.hpp"
// clang-format on

using namespace kivo;
using namespace kivo::dictation;
using namespace kivo::dictation::testing;
using namespace std::chrono_literals;
using kivo::testing::eventually;

namespace {

struct RealBackends : ::testing::Test {
  std::unique_ptr<kivo::testing::XvfbServer> xvfb;
  std::unique_ptr<kivo::testing::PulseServer> pulse;
  std::shared_ptr<platform::X11Desktop> desktop;
  std::shared_ptr<audio::pulse::PulseDeviceLayer> devices;
  std::unique_ptr<kivo::testing::X11TestWindow> window;
  std::unique_ptr<platform::HookController> hook;
  std::unique_ptr<shell::App> app;
  DictationContext ctx;
  log::LogWriterGuard log_guard;
  fs::path data;
  std::optional<std::jthread> loop;
  std::vector<std::string> script{"hello", "world", "this", "is", "kivo"};
  std::shared_ptr<StreamHooks> hooks = std::make_shared<StreamHooks>();
  std::mutex mu;
  std::vector<std::string> states;

  void SetUp() override {
    for (auto why : {kivo::testing::XvfbServer::missing(), kivo::testing::PulseServer::missing()})
      if (!why.empty()) GTEST_SKIP() << why;
    if (!kivo::testing::have_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    if (spoken_wav().empty()) GTEST_SKIP() << "espeak-ng and sox make the test audio";
    data = kivo::testing::fresh_dir("real-backends");
    ASSERT_TRUE(store::create_data_folders(data));
    log::Options lo;
    lo.filter = log::Filter::parse("debug");
    log_guard = log::init_logging(data / "logs", lo);

    xvfb = std::make_unique<kivo::testing::XvfbServer>();
    ASSERT_FALSE(xvfb->display().empty());
    pulse = std::make_unique<kivo::testing::PulseServer>(data / "pulse");
    ASSERT_TRUE(pulse->ready());
    pulse->export_env();
    auto d = platform::X11Desktop::open(xvfb->display());
    ASSERT_TRUE(d) << d.error();
    desktop = std::move(*d);
    auto layer = audio::pulse::PulseDeviceLayer::connect("Kivo test");
    ASSERT_TRUE(layer) << layer.error();
    devices = *layer;

    window = std::make_unique<kivo::testing::X11TestWindow>(xvfb->display(), "KivoEditor");
    ASSERT_TRUE(eventually([&] { return window->mapped(); }));
    window->focus();
    ASSERT_TRUE(eventually([&] { return desktop->foreground_window() == window->id(); }));

    auto made = platform::make_hook_state(*desktop, PushToTalkKey::right_ctrl);
    hook = std::make_unique<platform::HookController>(*desktop, made.state.get(), made.events);
    hook_state = std::move(made.state);
    ASSERT_TRUE(hook->start());

    auto db = store::open_database(store::database_path(data));
    ASSERT_TRUE(db) << db.error().message();
    auto built = shell::Builder(shell::Context{}).build();
    ASSERT_TRUE(built);
    app = std::move(*built);
    app->handle().listen("kivo://state", [this](std::string_view, const nlohmann::ordered_json& p) {
      std::lock_guard lk(mu);
      states.push_back(p["state"]);
    });

    Settings settings = default_settings();
    settings.inject_on_pause = true;
    ctx.app = app->handle();
    ctx.policy = std::make_shared<Guarded<PushToTalkPolicy>>(new_push_to_talk_policy(150, 300000));
    ctx.settings = std::make_shared<Guarded<Settings>>(settings);
    NoMaterial none;
    ctx.pipeline = text::build_text_pipeline_state(settings, {}, none);
    ctx.store = store::StoreHandle(std::move(*db));
    ctx.data_dir = data;
    ctx.desktop = desktop;
    ctx.audio = audio::AudioContext{devices, nullptr};
    ctx.hotkeys = hook->events();
    ctx.own_windows = [] { return std::vector<platform::WindowHandle>{}; };
    ctx.foreground_target = [this] { return platform::foreground_app_info(*desktop, {}).exe; };

    auto runtime = stt::load_sherpa_runtime(KIVO_SHERPA_LIB);
    ASSERT_TRUE(runtime) << runtime.error().message();
    auto m = std::make_shared<stt::LoadedSpeechModel>();
    m->model_name = "scripted";
    m->vad_model = fs::path(KIVO_VAD_MODEL);
    m->vad_settings = stt::kDictationVadSettings;
    m->engine = std::make_shared<ScriptedEngine>(script, hooks);
    m->runtime = *runtime;
    std::shared_ptr<const stt::LoadedSpeechModel> model = m;
    ctx.speech.loaded = [model] { return model; };
    ctx.speech.phase = [] { return std::string("loaded"); };
  }

  void TearDown() override {
    hook.reset();
    hook_state.reset();  // closes the hotkey channel: the loop ends
    if (loop) loop->join();
    log::flush();
    if (HasFailure() && !data.empty()) {
      std::ifstream in(data / "logs" / log::file_name_for(std::chrono::system_clock::now()));
      std::cerr << in.rdbuf();
    }
    ctx = DictationContext{};  // it shares the desktop and the devices
    app.reset();
    window.reset();
    desktop.reset();
    devices.reset();
    pulse.reset();
    xvfb.reset();
    if (!data.empty()) fs::remove_all(data);
  }

  int xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return kivo::testing::run_process(argv, {"DISPLAY=" + xvfb->display()});
  }
  bool seen_state(std::string_view s) { return state_count(s) > 0; }
  std::size_t state_count(std::string_view s) {
    std::lock_guard lk(mu);
    return static_cast<std::size_t>(std::count(states.begin(), states.end(), s));
  }
  // One whole dictation of the spoken file: the key held until the words have been typed.
  void dictate(std::size_t nth) {
    ASSERT_EQ(xdotool({"keydown", "Control_R"}), 0);
    ASSERT_TRUE(eventually([&] { return state_count("listening") >= nth; }, 10000ms));
    const auto before = window->text();
    ASSERT_EQ(pulse->run_client({"paplay", "--latency-msec=20", "--device=kivo_mic_in", spoken_wav().string()}), 0);
    EXPECT_TRUE(eventually([&] { return window->text() != before; }, 10000ms));
    ASSERT_EQ(xdotool({"keyup", "Control_R"}), 0);
    ASSERT_TRUE(eventually([&] { return state_count("idle") >= nth; }, 20000ms));
  }

  std::shared_ptr<platform::HookState> hook_state;
};

TEST_F(RealBackends, AWholeDictationIsTypedIntoTheFocusedWindow) {
  auto t = spawn("kivo-dictation", [this] { run_dictation_loop(ctx); });
  ASSERT_TRUE(t);
  loop = std::move(*t);

  ASSERT_EQ(xdotool({"keydown", "Control_R"}), 0);
  ASSERT_TRUE(eventually([&] { return seen_state("listening"); }, 10000ms));
  // The speech, then its trailing silence, into the sink the microphone hears.
  ASSERT_EQ(pulse->run_client({"paplay", "--latency-msec=20", "--device=kivo_mic_in", spoken_wav().string()}), 0);
  // Words reach the window while the key is still held.
  EXPECT_TRUE(eventually([&] { return !window->text().empty(); }, 10000ms));
  ASSERT_EQ(xdotool({"keyup", "Control_R"}), 0);

  ASSERT_TRUE(eventually([&] { return seen_state("idle"); }, 20000ms));
  EXPECT_TRUE(eventually([&] { return window->text() == "Hello world this is kivo."; }, 5000ms)) << window->text();
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(states,
              (std::vector<std::string>{"arming", "listening", "finishing", "formatting", "injecting", "idle"}));
  }
  // The history row is stored by the dictation's finish, which may still run as the state is published.
  std::int64_t rows = -1;
  EXPECT_TRUE(eventually([&] {
    auto db = ctx.store.lock();
    rows = db->query_row<std::int64_t>("SELECT COUNT(*) FROM history", {}, [](const store::Statement& s) {
                return s.get_int(0);
              }).value_or(-1);
    return rows == 1;
  })) << rows;
}

// The sound server killed between two dictations and started again: the dictation in between is told
// that no sound server runs (not that another program holds the microphone or that it is muted), and
// the one after the return records from the new server, with nothing started again by hand.
TEST_F(RealBackends, TheSoundServerGoesAndComesBackBetweenDictations) {
  std::vector<std::string> problems;
  app->handle().listen("kivo://problem", [&](std::string_view, const nlohmann::ordered_json& p) {
    std::lock_guard lk(mu);
    problems.push_back(p["message"]);
  });
  auto t = spawn("kivo-dictation", [this] { run_dictation_loop(ctx); });
  ASSERT_TRUE(t);
  loop = std::move(*t);

  dictate(1);
  EXPECT_TRUE(eventually([&] { return window->text() == "Hello world this is kivo."; }, 5000ms)) << window->text();

  pulse->kill();
  ASSERT_EQ(xdotool({"keydown", "Control_R"}), 0);
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard lk(mu);
        return !problems.empty();
      },
      10000ms));
  ASSERT_EQ(xdotool({"keyup", "Control_R"}), 0);
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(problems, std::vector<std::string>{problem::kNoSoundServer});
  }
  ASSERT_TRUE(eventually([&] { return state_count("idle") >= 2; }, 20000ms));

  ASSERT_TRUE(pulse->start());
  // The layer asks for the server a few times a second; a press after it has answered records.
  ASSERT_TRUE(eventually([&] { return !devices->unavailable(); }, 10000ms));
  dictate(2);
  EXPECT_TRUE(eventually([&] { return window->text() == "Hello world this is kivo. Hello world this is kivo."; },
                         5000ms))
      << window->text();
  std::lock_guard lk(mu);
  EXPECT_EQ(problems.size(), 1u) << "nothing more to tell once the server is back";
}

}  // namespace
