// The settings, push-to-talk key, system and device families through the real dispatcher, with the
// real store and config.toml in a temporary data folder.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>

#include <pthread.h>
#include <signal.h>

#include "kivo/audio/sim.hpp"
#include "kivo/core/app_tables.hpp"
#include "kivo/core/settings_file.hpp"
#include "kivo/meeting/devices.hpp"
#include "kivo/meeting/recorder.hpp"
#include "kivo/platform/sim_desktop.hpp"
#include "kivo/stt/catalogue.hpp"

#include "command_fixture.hpp"
#include "command_support.hpp"
#include "dictation/mic_monitor.hpp"

namespace kivo::desktop {
namespace {
using namespace testing;
using namespace std::chrono_literals;

using SettingsCommands = CommandTest;

// Any setter would do here. The answer must be the full record with its nested tables, and an
// unset microphone must still appear, as null, rather than be left out.
TEST_F(SettingsCommands, TheSettersAnswerTheWholeRecordAsConfigTomlNestsIt) {
  auto s = ok("set_context_awareness", {{"enabled", true}});
  EXPECT_EQ(s["push_to_talk"], "right-ctrl");
  EXPECT_EQ(s["history_retention"], "30d");
  EXPECT_TRUE(s["input_device"].is_null());
  EXPECT_EQ(s["vibe"]["default_style"], "camel");
  EXPECT_EQ(s["onboarding"]["completed"], true);
}

// get_settings is compared first with a saved record and then with one whose save failed, which
// shows that it reads memory and not config.toml.
TEST_F(SettingsCommands, GetSettingsAnswersTheRecordInForceAndAppInfoTheShippedIdentity) {
  auto saved = ok("set_context_awareness", {{"enabled", false}});
  EXPECT_EQ(ok("get_settings"), saved);
  // With config.toml blocked, the next setter reports an error. Its text is ignored because only
  // the change left in memory matters here.
  block_config();
  (void)err("set_context_awareness", {{"enabled", true}});
  auto s = ok("get_settings");
  EXPECT_EQ(s["context_awareness"], true) << "what memory holds, saved or not";
  // Putting back the one changed field lets a single comparison prove that the failed save touched
  // nothing else in the record.
  s["context_awareness"] = false;
  EXPECT_EQ(s, saved);

  ::setenv("USERNAME", "  Ada \t", 1);
  // The user name was set with blanks and a tab around it, so the expected display_name "Ada"
  // shows trimming. Comparing the dumped text also pins the order of the keys.
  auto info = ok("app_info");
  ::unsetenv("USERNAME");
  EXPECT_EQ(info.dump(), R"({"name":"Kivo","version":"0.1.0","state":"idle","debug":false,"hotkey_installed":false,)"
                         R"("display_name":"Ada","tray_shown":true,"wayland_session":false})");
  // A Wayland session is told by either of the two variables it sets.
  const struct {
    // Null means the variable is unset, which differs from an empty string: the row with "x11" and
    // an empty display must still count as no Wayland session.
    const char* type;
    const char* display;
    bool wayland;
  } sessions[] = {{"wayland", nullptr, true}, {nullptr, "wayland-0", true}, {"x11", nullptr, false},
                  {"x11", "", false},         {"tty", nullptr, false},      {"wayland", "wayland-1", true}};
  for (const auto& s : sessions) {
    // Each row sets or clears both variables, so nothing carries over from the row before or from
    // the session the tests run in.
    s.type ? ::setenv("XDG_SESSION_TYPE", s.type, 1) : ::unsetenv("XDG_SESSION_TYPE");
    s.display ? ::setenv("WAYLAND_DISPLAY", s.display, 1) : ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(wayland_session(), s.wayland) << (s.type ? s.type : "-") << " " << (s.display ? s.display : "-");
  }
  ::unsetenv("XDG_SESSION_TYPE");
  ::unsetenv("WAYLAND_DISPLAY");
}

// The options must follow the catalogue in number and order, and everything that depends on the
// disk must say that nothing is installed.
TEST_F(SettingsCommands, ModelInfoListsTheSpeechCatalogueAsThisFolderHoldsIt) {
  auto info = ok("model_info");
  EXPECT_EQ(info["status"], ok("model_status"));
  const std::string models = info["models_dir"];
  EXPECT_EQ(info["num_threads"], 2);
  EXPECT_FALSE(info["found"]) << "nothing is installed in a fresh folder";
  EXPECT_FALSE(info["models_dir_is_custom"]);
  // This has to stop the test on a mismatch, because the loop uses the same index for the options
  // and for the catalogue.
  ASSERT_EQ(info["options"].size(), stt::speech_model_catalogue().size());
  std::size_t selected = 0;
  for (std::size_t i = 0; i < info["options"].size(); ++i) {
    const auto& o = info["options"][i];
    const auto& row = stt::speech_model_catalogue()[i];
    EXPECT_EQ(o["id"], std::string(row.id));
    // A model's path is the models folder followed by its id, given even when that folder does not
    // exist yet.
    EXPECT_EQ(o["path"], models + "/" + std::string(row.id));
    EXPECT_EQ(o["language"], std::string(row.default_language));
    EXPECT_EQ(o["languages"].size(), row.languages.size());
    EXPECT_TRUE(o["mode"] == "streaming" || o["mode"] == "one_shot") << o["mode"];
    EXPECT_FALSE(o["installed"]);
    // Every model can be had: the build pins its address and digest.
    EXPECT_EQ(o["sha256"], std::string(row.sha256));
    // A SHA-256 digest is 32 bytes, so its hex form has 64 characters. A row with a missing or cut
    // digest fails here even though it matches the catalogue.
    EXPECT_EQ(o["sha256"].get<std::string>().size(), 64u) << row.id;
    EXPECT_TRUE(o["url"].get<std::string>().starts_with("https://")) << row.id;
    // The top-level path must be that of the selected option. The count after the loop makes sure
    // exactly one option is selected, since with none this check would never run.
    if (o["selected"] == true) {
      ++selected;
      EXPECT_EQ(info["path"], o["path"]);
    }
  }
  EXPECT_EQ(selected, 1u);
  // The keys are gathered in iteration order, so the comparison fails on a reordered key as well
  // as on an added or missing one.
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "models_dir", "path", "found", "num_threads", "language",
                                            "models_dir_is_custom", "options"}));
}

// CommandTest takes its starting record from initial_settings. This override starts with
// onboarding not completed, so that complete_onboarding has a change to make.
struct Onboarding : CommandTest {
  Settings initial_settings() override {
    Settings s = default_settings();
    s.onboarding.completed = false;
    return s;
  }
};

// Two failed saves, one good save and one repeat are run in turn. The flag in memory is true after
// the first call, so it alone cannot tell the command whether a save is still owed.
TEST_F(Onboarding, AFailedSaveIsRetriedUntilTheFlagIsSavedThenNothingIsWritten) {
  block_config();
  EXPECT_TRUE(err("complete_onboarding").starts_with("onboarding finished but could not be saved: io: "));
  EXPECT_TRUE(settings().onboarding.completed) << "the flag stays in force in memory";
  EXPECT_TRUE(err("complete_onboarding").starts_with("onboarding finished but could not be saved: "))
      << "still unsaved: the save is tried again";
  unblock_config();
  EXPECT_TRUE(ok("complete_onboarding").is_null());
  ASSERT_TRUE(fs::exists(config()));
  EXPECT_TRUE(load_settings(config())->onboarding.completed);
  EXPECT_EQ(log.count("onboarding finished"), 1u);
  // Deleting the file makes a needless write visible: if the repeated call saved again,
  // config.toml would come back.
  fs::remove(config());
  EXPECT_TRUE(ok("complete_onboarding").is_null());
  EXPECT_FALSE(fs::exists(config())) << "once saved, a second call writes nothing";
  EXPECT_EQ(log.count("onboarding finished"), 1u);
}

// The command's answer, the text_pipeline answer, the settings in memory and the saved file are
// checked against one another after a change.
TEST_F(SettingsCommands, TextOptionsTakeTheirDefaultsRebuildThePipelineAndSave) {
  auto before = ok("text_pipeline");
  // Only two options are named. Turning remove_fillers off wins over aggressive_fillers: the
  // pipeline has no filler set, yet the aggressive choice is still saved as given.
  auto d = ok("set_text_options", {{"options", {{"remove_fillers", false}, {"aggressive_fillers", true}}}});
  EXPECT_TRUE(d["filler_set"].is_null()) << "no fillers stage: " << d.dump();
  EXPECT_NE(d["stages"], before["stages"]);
  EXPECT_EQ(ok("text_pipeline"), d);
  auto saved = load_settings(config());
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->text.remove_fillers);
  EXPECT_TRUE(saved->text.aggressive_fillers);

  // An empty object resets all seven; an array gives them in order, a shorter one defaults the rest.
  d = ok("set_text_options", {{"options", json::object()}});
  EXPECT_EQ(d, before);
  EXPECT_TRUE(settings().text.remove_fillers);
  // Three values are given by position, so four options fall back to their defaults. The first
  // value turns remove_fillers off, while near_miss_corrections ends up on.
  ok("set_text_options", {{"options", json::array({false, false, true})}});
  EXPECT_FALSE(settings().text.remove_fillers);
  EXPECT_TRUE(settings().text.near_miss_corrections);

  // This copy is taken after the last accepted call, so the comparison at the end covers every
  // refusal in between.
  const Settings kept = settings();
  struct Bad {
    json options;
    std::string text;
  } bad[] = {
      {{{"remove_fillers", "no"}},
       "invalid args `options` for command `set_text_options`: invalid type: string \"no\", expected a boolean"},
      {json::array({true, true, true, true, true, true, true, true}),
       "invalid args `options` for command `set_text_options`: invalid length 8, expected fewer elements in array"},
      {"all",
       "invalid args `options` for command `set_text_options`: invalid type: string \"all\", expected struct "
       "TextOptions"},
  };
  // The rows cover a wrong type inside the object, an array one element too long (eight for seven
  // options) and a value that is neither object nor array.
  for (const auto& b : bad) EXPECT_EQ(err("set_text_options", {{"options", b.options}}), b.text);
  EXPECT_EQ(err("set_text_options"),
            "invalid args `options` for command `set_text_options`: command set_text_options missing required key "
            "options");
  EXPECT_EQ(settings(), kept) << "a refused call changes nothing";
}

// A failed save does not roll the change back: the caller gets an error, but the new option is
// already in use.
TEST_F(SettingsCommands, AnUnsavedTextOptionChangeStaysInForce) {
  block_config();
  EXPECT_TRUE(err("set_text_options", {{"options", {{"use_dictionary", false}}}})
                  .starts_with("the formatters changed but could not be saved: io: "));
  EXPECT_FALSE(settings().text.use_dictionary);
}

TEST_F(SettingsCommands, CodeAppsListTheShippedToolsWithTheUsersOverrides) {
  auto apps = ok("code_apps");
  // The shipped tools of this system: Linux names, the Windows executables left out.
  std::size_t shipped = 0;
  // The expected number comes from the shared table with the .exe names skipped, so adding a tool
  // to that table does not break this test.
  for (const auto& t : coding_tools()) shipped += t.exe.ends_with(".exe") ? 0 : 1;
  ASSERT_EQ(apps.size(), shipped);
  for (auto& a : apps) EXPECT_FALSE(a["app"].get<std::string>().ends_with(".exe")) << a["app"];
  EXPECT_EQ(apps[0].dump(), R"({"app":"code","class":"editor","style":null,"shipped":true,"overridden":false})");
  EXPECT_EQ(apps[1]["app"], "code-insiders");
  EXPECT_EQ(apps[shipped - 1]["app"], "xterm");

  // The overrides are written straight into the settings in memory. "code" matches a shipped tool,
  // while the two "Code" entries differ from it in case and share one name.
  state().settings->with([](Settings& s) {
    s.vibe.apps = {{"code", AppClass::terminal, IdentifierStyle::snake},
                   {"Code", AppClass::prose, std::nullopt},
                   {"Code", AppClass::editor, IdentifierStyle::kebab}};
  });
  apps = ok("code_apps");
  // The "code" override replaces the shipped row and adds none. Each "Code" entry gets a row of
  // its own, even with the same name, which makes two more.
  ASSERT_EQ(apps.size(), shipped + 2);
  std::vector<std::string> order;
  for (auto& a : apps) order.push_back(a["class"].get<std::string>() + " " + a["app"].get<std::string>());
  // Capital C (67) comes before small c (99) in byte order, so "Code" stands ahead of
  // "code-insiders" within the editor class.
  EXPECT_EQ(order[0], "editor Code") << "upper-case letters sort first";
  EXPECT_EQ(order[shipped + 1], "terminal xterm");
  auto code = std::find_if(apps.begin(), apps.end(), [](auto& a) { return a["app"] == "code"; });
  EXPECT_EQ(code->dump(), R"({"app":"code","class":"terminal","style":"snake","shipped":true,"overridden":true})");
  // The search goes by class because the name "Code" now appears on two rows.
  auto prose = std::find_if(apps.begin(), apps.end(), [](auto& a) { return a["class"] == "prose"; });
  EXPECT_EQ(prose->dump(), R"({"app":"Code","class":"prose","style":null,"shipped":false,"overridden":true})");
}

// ---- push-to-talk key

struct HotkeyCommands : CommandTest {
  // The order of these members matters: the simulated desktop is built from the clock, and the
  // hook state from the desktop. They are destroyed in reverse.
  ManualClock clock;
  platform::SimDesktop sim{clock};
  platform::HookStateAndEvents hook = platform::make_hook_state(sim, PushToTalkKey::right_ctrl);
  // Not owned. The hotkey slot in the application state owns the controller, so this pointer is
  // valid from install_hook until TearDown empties the slot.
  platform::HookController* controller = nullptr;
  // Installs the real hook controller over the simulated desktop, started or not.
  void install_hook(bool start) {
    auto c = std::make_unique<platform::HookController>(sim, hook.state.get(), hook.events);
    if (start) {
      ASSERT_TRUE(c->start());
      ASSERT_TRUE(sim.settle());
    }
    // The raw pointer has to be taken before the move, which leaves c empty.
    controller = c.get();
    state().hotkey.with([&](std::unique_ptr<HotkeySource>& slot) { slot = std::move(c); });
  }
  void TearDown() override {
    // The controller holds references to sim and to the hook state, which belong to this fixture.
    // It must go while they still exist, so the slot is emptied first.
    state().hotkey.with([](std::unique_ptr<HotkeySource>& slot) { slot.reset(); });
    CommandTest::TearDown();
  }
};

TEST_F(HotkeyCommands, TheBindingIsOneOfFiveIdsExactly) {
  auto b = ok("get_binding");
  EXPECT_EQ(b["current"], "right-ctrl");
  ASSERT_EQ(b["options"].size(), 5u);
  EXPECT_EQ(b["options"][0].dump(), R"({"id":"right-ctrl","warning":null})");
  EXPECT_TRUE(b["options"][1]["warning"].get<std::string>().starts_with("Left Ctrl is the one most shortcuts"));
  EXPECT_TRUE(b["options"][2]["warning"].get<std::string>().starts_with("Right Alt is AltGr"));
  EXPECT_EQ(b["options"][4]["id"], "f13");

  struct Case {
    std::string key, text;
  } refused[] = {
      {"Right-Ctrl", "\"Right-Ctrl\" is not a binding Kivo offers"},
      {" right-ctrl", "\" right-ctrl\" is not a binding Kivo offers"},
      {"f13\n", "\"f13\\n\" is not a binding Kivo offers"},
      {"a\"b\\c\x01", "\"a\\\"b\\\\c\\u{1}\" is not a binding Kivo offers"},
  };
  for (const auto& c : refused) EXPECT_EQ(err("set_binding", {{"key", c.key}}), c.text);
  EXPECT_EQ(settings().push_to_talk, PushToTalkKey::right_ctrl);
  // Refused keys must not cause a save. The folder started without a config.toml, so the file's
  // absence proves it.
  EXPECT_FALSE(fs::exists(config()));

  // Without a hook the key is still chosen and saved; the next start's hook uses it.
  b = ok("set_binding", {{"key", "f13"}});
  EXPECT_EQ(b["current"], "f13");
  EXPECT_EQ(load_settings(config())->push_to_talk, PushToTalkKey::f13);
  // One entry for the one accepted key: the four refusals above logged no change.
  EXPECT_EQ(log.count("binding changed"), 1u);
}

TEST_F(HotkeyCommands, TheHookIsReboundFirstAndARefusalChangesNothing) {
  // A source whose hook is not running refuses every rebind.
  state().hotkey.with([&](std::unique_ptr<HotkeySource>& slot) {
    // This controller gets no hook state and is never started, so a hotkey source is present but
    // cannot rebind.
    slot = std::make_unique<platform::HookController>(sim, nullptr, platform::HotkeyEvents());
  });
  EXPECT_EQ(err("set_binding", {{"key", "left-ctrl"}}), "the operating system refused: the hook is not running");
  // The rebind is tried before the setting is changed. In the other order a refusal would leave
  // the settings naming a key the hook does not listen for.
  EXPECT_EQ(settings().push_to_talk, PushToTalkKey::right_ctrl);
  EXPECT_FALSE(fs::exists(config()));
}

// Here the hook accepts and the save fails, the reverse of the test above. The new key stays
// active, and the caller is told that only the save is missing.
TEST_F(HotkeyCommands, ARunningHookTakesTheNewKeyEvenWhenItCannotBeSaved) {
  install_hook(true);
  block_config();
  EXPECT_TRUE(
      err("set_binding", {{"key", "right-shift"}}).starts_with("the binding is active but could not be saved: "));
  EXPECT_EQ(hook.state->key.load(), PushToTalkKey::right_shift) << "the hook listens for right-shift";
  EXPECT_EQ(ok("get_binding")["current"], "right-shift");
  unblock_config();
  // Choosing the key already in force is not skipped, and that is what lets the user repeat a
  // choice whose save failed. The failed attempt logged nothing, hence one entry.
  ok("set_binding", {{"key", "right-shift"}});
  EXPECT_EQ(log.count("binding changed"), 1u) << "the same key again is still rebound, saved and logged";
  EXPECT_EQ(load_settings(config())->push_to_talk, PushToTalkKey::right_shift);
}

// The test goes through three states: no hook, where the press is an error and health is all
// zeros; a running hook; and a hook whose channel is full.
TEST_F(HotkeyCommands, TheHubsPushToTalkReachesTheHookChannel) {
  EXPECT_EQ(err("push_to_talk_from_hub", {{"down", true}}), "push-to-talk is not available in this session");
  EXPECT_EQ(ok("hotkey_health").dump(), R"({"delivered":0,"dropped":0,"silence_ms":0,"idle_ms":0,"available":false})");
  install_hook(true);
  EXPECT_TRUE(ok("push_to_talk_from_hub", {{"down", false}}).is_null()) << "a release alone is handed on too";
  EXPECT_TRUE(ok("push_to_talk_from_hub", {{"down", true}}).is_null());
  EXPECT_TRUE(ok("push_to_talk_from_hub", {{"down", false}}).is_null());
  using platform::HotkeyEdge;
  // Reading until the channel is empty collects the edges in order, and it also leaves the whole
  // capacity free for the filling loop below.
  std::vector<HotkeyEdge> kinds;
  while (auto e = hook.events.try_recv()) kinds.push_back(e->kind);
  EXPECT_EQ(kinds, (std::vector<HotkeyEdge>{HotkeyEdge::released, HotkeyEdge::pressed, HotkeyEdge::released}));
  auto health = ok("hotkey_health");
  // The three calls from the hub count as delivered edges, the lone release included.
  EXPECT_EQ(health["delivered"], 3);
  EXPECT_EQ(health["available"], true);

  // Filling the channel exactly to its capacity means the next press finds no room. It has to be
  // reported to the caller and logged, not dropped in silence.
  for (std::size_t i = 0; i < platform::kHotkeyChannelCapacity; ++i)
    ASSERT_TRUE(controller->probe(platform::HotkeyEdge::pressed));
  EXPECT_EQ(err("push_to_talk_from_hub", {{"down", true}}),
            "push-to-talk could not be delivered: the operating system refused: the hotkey channel is full");
  EXPECT_EQ(log.count("the hub's push-to-talk could not be delivered"), 1u);
}

TEST_F(HotkeyCommands, TheProbeOnlyLogsTheFirst32Characters) {
  // Forty characters go in and the log must hold the first 32. No hook is installed, so the probe
  // must work without one.
  const std::string code(40, 'k');
  EXPECT_TRUE(ok("hotkey_probe", {{"code", code}, {"down", true}}).is_null());
  auto lines = log.with("the webview saw a push-to-talk key event");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["code"], std::string(32, 'k'));
  EXPECT_EQ(err("hotkey_probe", {{"code", "x"}}),
            "invalid args `down` for command `hotkey_probe`: command hotkey_probe missing required key down");
}

// ---- system options, data paths, links

struct SystemCommands : CommandTest {
  // Empty when the variable was not set, so that TearDown can remove it again instead of leaving
  // it set to an empty string.
  std::optional<std::string> old_config_home;
  void SetUp() override {
    CommandTest::SetUp();
    // The value is copied into a string before setenv runs, since the pointer from getenv may not
    // survive a change to the variable. The base SetUp comes first because dir() is needed below.
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) old_config_home = x;
    ::setenv("XDG_CONFIG_HOME", (dir() / "xdg").c_str(), 1);
  }
  void TearDown() override {
    if (old_config_home)
      ::setenv("XDG_CONFIG_HOME", old_config_home->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    CommandTest::TearDown();
  }
  // With XDG_CONFIG_HOME pointing into the temporary folder, the autostart entry is written here
  // and not in the configuration of whoever runs the tests.
  fs::path entry() const { return dir() / "xdg" / "autostart" / "kivo.desktop"; }
};

TEST_F(SystemCommands, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
  auto s = ok("set_system_options", {{"options", {{"launch_at_login", true}, {"injection", "clipboard"}}}});
  EXPECT_EQ(s["launch_at_login"], true);
  EXPECT_EQ(s["injection"], "clipboard");
  EXPECT_EQ(s["hud_enabled"], true);
  ASSERT_TRUE(fs::exists(entry()));
  std::ifstream f(entry());
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // /proc/self/exe names the running program, here the test binary. The search includes the
  // opening quote, so an unquoted path would fail.
  EXPECT_NE(text.find("Exec=\"" + fs::read_symlink("/proc/self/exe").string()), std::string::npos) << text;

  // The entry is deleted behind the command's back. The option is already true, so the next call
  // sees no change and does not write the entry again.
  fs::remove(entry());
  ok("set_system_options", {{"options", {{"launch_at_login", true}}}});
  EXPECT_FALSE(fs::exists(entry())) << "an unchanged option runs nothing";

  // The first array element is launch_at_login, so it stays true and the rest take their defaults.
  // The empty object then turns it off, which asks for the removal of an entry already gone. That
  // counts as success.
  ok("set_system_options", {{"options", json::array({true})}});
  s = ok("set_system_options", {{"options", json::object()}});  // everything back to its default
  EXPECT_EQ(s["launch_at_login"], false);
  EXPECT_EQ(s["injection"], "send-input");
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(log.count("launch at login applied"), 1u) << "only the first write: the entry was already gone";
  EXPECT_EQ(log.count("no launch-at-login value to remove"), 1u);
  auto saved = load_settings(config());
  EXPECT_FALSE(saved->launch_at_login);

  const Settings kept = settings();
  EXPECT_EQ(
      err("set_system_options", {{"options", {{"injection", "typed"}}}}),
      "invalid args `options` for command `set_system_options`: unknown variant `typed`, expected `send-input` or "
      "`clipboard`");
  // An explicit null is not the same as a missing key: it is refused instead of being replaced by
  // the default.
  EXPECT_TRUE(err("set_system_options", {{"options", {{"hud_enabled", nullptr}}}})
                  .starts_with("invalid args `options` for command `set_system_options`: invalid type: null"));
  EXPECT_EQ(settings(), kept);

  // An entry that cannot be written: nothing of the five is changed.
  fs::remove_all(dir() / "xdg" / "autostart");
  // A plain file where the autostart folder should be makes writing the entry fail.
  write_file(dir() / "xdg" / "autostart", "a file, not a folder");
  EXPECT_TRUE(err("set_system_options", {{"options", {{"launch_at_login", true}, {"hud_enabled", false}}}})
                  .starts_with("the startup entry could not be changed: "));
  // The startup entry is handled before any setting changes, so its failure also keeps
  // hud_enabled, sent in the same call, as it was.
  EXPECT_EQ(settings(), kept);
}

TEST_F(SystemCommands, ContextAwarenessAndTheDataPaths) {
  EXPECT_EQ(ok("set_context_awareness", {{"enabled", false}})["context_awareness"], false);
  block_config();
  EXPECT_TRUE(err("set_context_awareness", {{"enabled", true}})
                  .starts_with("context awareness changed but could not be saved: io: "));
  EXPECT_TRUE(settings().context_awareness);
  // The empty object asks only for defaults, yet the command still tries to save and reports that
  // this failed.
  EXPECT_TRUE(err("set_system_options", {{"options", json::object()}})
                  .starts_with("the change is in force but could not be saved: "));

  auto p = ok("data_paths");
  EXPECT_EQ(p.dump(), json({{"config", (dir() / "config.toml").string()},
                            {"database", (dir() / "kivo.sqlite").string()},
                            {"models", (dir() / "models").string()},
                            {"logs", (dir() / "logs").string()},
                            {"meetings", (dir() / "meetings").string()},
                            {"dictations", (dir() / "dictations").string()}})
                          .dump());
}

TEST_F(SystemCommands, OnlyPlainHttpsLinksReachTheBrowser) {
  std::vector<std::string> opened;
  auto saved = browser_launcher();
  browser_launcher() = [&](const std::string& url) -> AppResult<void> {
    opened.push_back(url);
    if (url.ends_with("/fail")) return app_error("no browser");
    return {};
  };
  const std::string base = "https://example.com/";
  // The limit is 2048 characters: the base has 20, so 2028 letters more are opened and 2029 are
  // refused. The scheme is checked before the length, as the 3000-letter http row shows. Unicode
  // spaces are refused, but an accented letter is not.
  struct Case {
    std::string url;
    const char* refusal;  // null: opened
  } cases[] = {
      {"https://", "only https links can be opened"},
      {"http://example.com", "only https links can be opened"},
      {"HTTPS://example.com", "only https links can be opened"},
      {"http://" + std::string(3000, 'a'), "only https links can be opened"},
      {base + std::string(2048 - base.size(), 'a'), nullptr},
      {base + std::string(2049 - base.size(), 'a'), "that link is too long to open"},
      {base + "a b", "that link cannot be opened as written"},
      {base + "a\tb", "that link cannot be opened as written"},
      {base + "a\u00a0b", "that link cannot be opened as written"},
      {base + "a\u3000b", "that link cannot be opened as written"},
      {base + "a\u0085b", "that link cannot be opened as written"},
      {base + "a\"b", "that link cannot be opened as written"},
      {base + "it's", "that link cannot be opened as written"},
      {base + "a%20b%22c%27", nullptr},
      {base + "caf\u00e9", nullptr},
  };
  for (const auto& c : cases) {
    // The list is emptied for each row, so a refusal must leave it empty and an accepted link must
    // appear once, unchanged.
    opened.clear();
    if (c.refusal) {
      EXPECT_EQ(err("open_external", {{"url", c.url}}), c.refusal) << c.url.substr(0, 40);
      EXPECT_TRUE(opened.empty());
    } else {
      EXPECT_TRUE(ok("open_external", {{"url", c.url}}).is_null()) << c.url.substr(0, 40);
      EXPECT_EQ(opened, std::vector<std::string>{c.url});
    }
  }
  // The launcher's own error stays out of the answer. The user gets a general sentence, and the
  // failure goes to the log.
  EXPECT_EQ(err("open_external", {{"url", base + "fail"}}), "the link could not be opened");
  EXPECT_EQ(log.count("the browser could not be launched"), 1u);
  browser_launcher() = saved;
}

TEST_F(SystemCommands, TheBrowserIsStartedWithTheLinkAsOneArgumentAndNoShell) {
  // A stand-in xdg-open first on PATH writes each argument it received on a line of its own.
  const fs::path bin = dir() / "bin", out = dir() / "args.txt";
  // The script writes to a .part file and renames it when done, so the wait below cannot find
  // args.txt half written.
  write_file(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + out.string() +
                                   ".part && mv " + out.string() + ".part " + out.string() + "\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  // The link is full of characters a shell would act on, but has no space or quote, so the
  // command's own checks let it through.
  const std::string url = "https://example.com/a;touch%20x$(id)`id`&b=|c";
  EXPECT_TRUE(ok("open_external", {{"url", url}}).is_null());
  ::setenv("PATH", old_path.c_str(), 1);
  // The command answers without waiting for the program it started, so the result has to be polled
  // for.
  ASSERT_TRUE(kivo::testing::eventually([&] { return fs::exists(out); }));
  std::ifstream f(out);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Each argument takes one line, so a link that was split or expanded by a shell would give
  // different text.
  EXPECT_EQ(text, url + "\n");
  EXPECT_FALSE(fs::exists(dir() / "x"));
}

// ---- audio devices

struct DeviceCommands : CommandTest {
  // Read while the fixture is being built, before SetUp installs the simulated layer, so it holds
  // the layer to put back.
  std::shared_ptr<audio::DeviceLayer> old_layer = audio::default_device_layer();
  std::shared_ptr<audio::sim::SimDeviceLayer> layer = std::make_shared<audio::sim::SimDeviceLayer>();
  void SetUp() override {
    CommandTest::SetUp();
    audio::set_default_device_layer(layer);
  }
  void TearDown() override {
    // No id means whichever monitor is current. The monitors must have ended before the layer is
    // swapped back, since they may still be reading from a simulated microphone.
    dictation::signal_mic_monitor_stop(state().mic_monitor, std::nullopt);
    EXPECT_TRUE(dictation::wait_mic_monitors_ended(state().mic_monitor, 5000ms));
    audio::set_default_device_layer(old_layer);
    CommandTest::TearDown();
  }
  // Adds a silent mono microphone at 16 kHz. The tests only list and open it, so the signal itself
  // does not matter.
  void add_mic(const std::string& id, const std::string& name) {
    audio::sim::MicrophoneSpec spec;
    spec.id = id;
    spec.name = name;
    spec.default_config = audio::InputConfig{1, 16000, audio::SampleFormat::F32};
    spec.signal = audio::sim::silence();
    spec.pacing = audio::sim::Pacing::manual;
    layer->add_microphone(spec);
  }
};

TEST_F(DeviceCommands, DevicesAreListedAndChosenAndAFailedMonitorStartUsesNoId) {
  EXPECT_EQ(ok("list_microphones"), json::array());
  EXPECT_TRUE(err("start_mic_monitor").starts_with("the microphone could not be opened: "));
  add_mic("{mic-1}", "Desk mic");
  add_mic("{mic-2}", "Headset");
  // The second microphone is made the default, so is_default has to come from the device layer and
  // not from the position in the list.
  layer->set_default(audio::DataFlow::capture, std::string("{mic-2}"));
  auto mics = ok("list_microphones");
  ASSERT_EQ(mics.size(), 2u);
  EXPECT_EQ(mics[1]["name"], "Headset");
  EXPECT_EQ(mics[1]["is_default"], true);
  EXPECT_EQ(mics[0]["is_default"], false);
  EXPECT_EQ(ok("list_outputs"), json::array());

  // Ids count up from 1, and one is used only when a monitor really starts. The failed start above
  // therefore leaves 1 for this one.
  EXPECT_EQ(ok("start_mic_monitor"), 1) << "the failed start used no id";
  EXPECT_EQ(ok("start_mic_monitor", {{"device", mics[0]["id"]}}), 2);
  // Id 1 is out of date because monitor 2 is now the current one. The late stop still answers
  // normally, so a caller need not know that it was overtaken.
  EXPECT_TRUE(ok("stop_mic_monitor", {{"id", 1}}).is_null());
  {
    // The monitor record is copied out and inspected. The block ends the copy, stop handle
    // included, before the real stop below.
    const auto monitor = state().mic_monitor.current.copy();
    EXPECT_EQ(monitor.id, 2u) << "an older id stops nothing";
    EXPECT_TRUE(monitor.stop.has_value());
  }
  EXPECT_TRUE(ok("stop_mic_monitor").is_null());
  EXPECT_EQ(err("stop_mic_monitor", {{"id", -1}}),
            "invalid args `id` for command `stop_mic_monitor`: invalid value: integer `-1`, expected u64");

  // The id is not checked against the connected devices, so a microphone that is unplugged for now
  // can stay chosen.
  auto s = ok("set_microphone", {{"id", "{not-connected}"}});
  EXPECT_EQ(s["input_device"], "{not-connected}");
  EXPECT_EQ(load_settings(config())->input_device, "{not-connected}");
  // Leaving out the id clears the choice, which is stored as null and logged with chosen set to
  // false.
  s = ok("set_microphone");
  EXPECT_TRUE(s["input_device"].is_null());
  auto chosen = log.with("microphone changed");
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[1]["chosen"], false);
  EXPECT_EQ(err("set_microphone", {{"id", 7}}),
            "invalid args `id` for command `set_microphone`: invalid type: integer `7`, expected a string");
}

TEST_F(DeviceCommands, TheCallAudioChoiceIsTrimmedAndStoredAsWritten) {
  EXPECT_EQ(ok("set_call_audio", {{"device", "  auto "}})["meeting"]["loopback_device"], "auto");
  // Only the exact word "auto" means following the automatic choice. "Default" is taken as a
  // device id, keeps its capital letter and is logged with follow set to false.
  EXPECT_EQ(ok("set_call_audio", {{"device", "Default"}})["meeting"]["loopback_device"], "Default");
  auto follow = log.with("meeting audio changed");
  ASSERT_EQ(follow.size(), 2u);
  EXPECT_EQ(follow[0]["follow"], true);
  EXPECT_EQ(follow[1]["follow"], false);
  EXPECT_EQ(follow[1]["live"], false);
  // The ideographic space is trimmed like the plain ones, so nothing remains and the call is
  // refused before anything changes.
  EXPECT_EQ(err("set_call_audio", {{"device", " \u3000 "}}), "meeting audio must be auto or a device id");
  EXPECT_EQ(err("set_call_audio"),
            "invalid args `device` for command `set_call_audio`: command set_call_audio missing required key device");
  block_config();
  EXPECT_TRUE(
      err("set_call_audio", {{"device", "{out-1}"}}).starts_with("the choice is in force but could not be saved: "));
  EXPECT_EQ(settings().meeting.loopback_device, "{out-1}");
  EXPECT_TRUE(err("set_microphone", {{"id", "{mic-1}"}})
                  .starts_with("the microphone is in use but the choice could not be saved: "));
  EXPECT_EQ(settings().input_device, "{mic-1}");
}

// A live meeting hears both choices: the microphone thread is asked to switch (its answer, or its
// failure, comes back through the command), and the system-audio thread is sent the trimmed device,
// "auto" meaning the automatic choice. The choice is saved whatever the meeting says.
TEST_F(DeviceCommands, ALiveMeetingHearsTheMicrophoneAndCallAudioChoices) {
  // Each channel has room for two messages. The system-audio one needs both places, because the
  // test sends two choices before it reads either.
  auto [mic_tx, mic_rx] = chan::bounded<meeting::MicSwitchRequest>(2);
  auto [sys_tx, sys_rx] = chan::bounded<std::optional<std::string>>(2);
  auto& recorder = *state().meeting_recorder;
  // A meeting is live as soon as this optional holds a value. Only the two channels the commands
  // use are filled in, so no real recording is needed.
  recorder.live.with([&](std::optional<meeting::LiveMeeting>& l) {
    l.emplace();
    l->mic_switch = mic_tx;
    l->system_device = sys_tx;
  });
  // The meeting's microphone thread: opens the first device asked for and fails the second.
  std::vector<std::optional<std::string>> asked;
  // A second thread is needed because set_microphone waits for the reply. The receiver is moved
  // into the thread's function and goes away when the thread ends, which the last part of the test
  // relies on.
  std::thread mic_thread([&, rx = std::move(mic_rx)] {
    for (int i = 0; i < 2; ++i) {
      auto req = rx.recv();
      if (!req) return;
      asked.push_back(req->device);
      if (i == 0)
        (void)req->reply.send(std::string("Headset"));
      else
        (void)req->reply.send(std::unexpected(std::string("the device is gone")));
    }
  });
  auto s = ok("set_microphone", {{"id", "{mic-2}"}});
  EXPECT_EQ(s["input_device"], "{mic-2}");
  EXPECT_EQ(log.with("the live meeting switched microphone").at(0)["device"], "Headset");
  // The failed switch is reported, but the choice stands: the file is checked for {mic-3} below.
  EXPECT_EQ(err("set_microphone", {{"id", "{mic-3}"}}),
            "saved for next time, but the meeting could not open it: the device is gone");
  // The thread fills the list without a lock, so the list may be read only after the join.
  mic_thread.join();
  EXPECT_EQ(asked, (std::vector<std::optional<std::string>>{std::string("{mic-2}"), std::string("{mic-3}")}));
  EXPECT_EQ(load_settings(config())->input_device, "{mic-3}");

  ok("set_call_audio", {{"device", "  {out-2} "}});
  ok("set_call_audio", {{"device", "auto"}});
  // Both commands have already queued their message, so reading without waiting is enough. An
  // empty channel would make value() throw.
  EXPECT_EQ(sys_rx.try_recv().value(), std::optional<std::string>("{out-2}"));
  // The outer optional says that a message arrived, and its content is the empty inner one: "auto"
  // reaches the thread as no device.
  EXPECT_EQ(sys_rx.try_recv().value(), std::nullopt);
  auto follow = log.with("meeting audio changed");
  ASSERT_EQ(follow.size(), 2u);
  EXPECT_EQ(follow[0]["live"], true);
  EXPECT_EQ(follow[1]["follow"], true);
  EXPECT_EQ(load_settings(config())->meeting.loopback_device, "auto");

  // A microphone thread that has stopped is reported; with no meeting live the choice is only saved.
  EXPECT_EQ(err("set_microphone", {{"id", "{mic-5}"}}),
            "saved for next time, but the meeting could not open it: the meeting's microphone thread has stopped");
  // Ending the meeting takes the dead channel away, so the same command now succeeds by saving
  // alone.
  recorder.live.with([](std::optional<meeting::LiveMeeting>& l) { l.reset(); });
  EXPECT_EQ(ok("set_microphone", {{"id", "{mic-4}"}})["input_device"], "{mic-4}");
}

// ---- lock order

TEST(LockOrder, TakingTheSettingsLockUnderTheStoreLockAborts) {
  // The threadsafe style runs the death test in a freshly started process instead of continuing in
  // a plain fork, which is unreliable once a program has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto dir = fresh_dir("lock-order");
  auto state = make_app_state(dir, open_store(dir), default_settings());
  lock_order::set_checking(true);
  with_app_settings(*state, [&](Settings&) {  // settings, then store: the allowed order
    // The guard lives until the end of the lambda, so the count of held store locks is 1 here and
    // back to 0 after the call.
    auto db = state->store.lock();
    EXPECT_EQ(lock_order::store_locks_held(), 1);
  });
  EXPECT_EQ(lock_order::store_locks_held(), 0);
  // The statement runs in a child process. The abort and the store lock held at that moment are
  // gone with the child, so this process can carry on and clean up.
  EXPECT_DEATH(
      {
        lock_order::set_checking(true);
        auto db = state->store.lock();
        with_app_settings(*state, [](Settings&) {});
      },
      "");
  fs::remove_all(dir);
}

}  // namespace
TEST(SpawnDetached, TheStartedProgramsExitIsCollected) {
  const fs::path dir = fresh_dir("spawn-detached");
  const fs::path pid_file = dir / "pid";
  // With sh -c, the argument after the script becomes $0, so the path reaches the redirection
  // without being pasted into the script. $$ is the shell's own process id.
  ASSERT_TRUE(spawn_detached({"sh", "-c", "echo $$ > \"$0\"", pid_file.string()}).has_value());
  std::string pid;
  ASSERT_TRUE(kivo::testing::eventually([&] {
    std::ifstream in(pid_file);
    // The redirection creates the file before echo writes to it. Reading from an empty file fails,
    // so the wait goes on until there is an id.
    return static_cast<bool>(in >> pid);
  }));
  // A program whose exit nobody collects stays listed, as a zombie, until this process ends.
  EXPECT_TRUE(kivo::testing::eventually([&] { return !fs::exists("/proc/" + pid); })) << pid;
}

// Kivo's threads block SIGINT and SIGTERM (the signal watch takes them), and a blocked or ignored
// signal survives exec: a program started for the user (the browser for a link) must not keep them.
TEST(SpawnDetached, TheStartedProgramBlocksAndIgnoresNoSignal) {
  const fs::path status_file = fresh_dir("spawn-signals") / "status";
  sigset_t quit, before;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  // The signals are blocked in this thread before the spawn, because a new process inherits the
  // mask of the thread that starts it.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &quit, &before), 0);
  struct sigaction ignore = {};
  struct sigaction pipe_before = {};
  ignore.sa_handler = SIG_IGN;
  // Ignoring is the case to test: exec resets a signal with a handler to its default, but leaves
  // an ignored one ignored.
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &pipe_before), 0);
  // cp reads its own status (a shell would clear the mask it was given before running anything).
  const auto started = spawn_detached({"cp", "/proc/self/status", status_file.string()});
  // Both are restored before the result is checked. A failed ASSERT returns at once and would
  // otherwise leave the rest of the test run with these signals blocked or ignored.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGPIPE, &pipe_before, nullptr);
  ASSERT_TRUE(started.has_value()) << started.error().message();
  std::map<std::string, std::uint64_t> masks;
  ASSERT_TRUE(kivo::testing::eventually([&] {
    // An earlier try may have read a file that cp had not finished, so each try starts from
    // nothing and counts only when both lines are there.
    masks.clear();
    std::ifstream in(status_file);
    // The name is the first six characters, and the mask after the colon is read as hex, with
    // stoull skipping the tab. Had SIGINT (2) and SIGTERM (15) been passed on, SigBlk would read
    // 4002.
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:"))
        masks[line.substr(0, 6)] = std::stoull(line.substr(7), nullptr, 16);
    return masks.size() == 2;
  }));
  EXPECT_EQ(masks["SigBlk"], 0u);
  // The C library keeps two real-time signals of its own out of every signal set a program can build,
  // so what this process holds for those passes on; every other signal must be at its default.
  sigset_t settable;
  sigfillset(&settable);
  for (int sig = 1; sig <= 64; ++sig) {
    // Signals that sigfillset leaves out cannot be reset by a program, so they are skipped.
    if (sigismember(&settable, sig) != 1) continue;
    // Signal n is bit n - 1 of the mask. SIGPIPE is 13, so passing it on would set bit 12, which
    // is hex 1000.
    EXPECT_EQ((masks["SigIgn"] >> (sig - 1)) & 1u, 0u) << "signal " << sig << " is ignored";
  }
}

}  // namespace kivo::desktop
