// The setup checklist, the foreground target's own windows, and the autostart entry.
#include <fstream>

#include "kivo/audio/device.hpp"
#include "kivo/audio/microphone.hpp"

#include "support.hpp"

using namespace kivo;
using namespace kivo::desktop;
using namespace kivo::desktop::testing;

namespace {
// Keeps the order of the items, so the comparisons below check the order of the checklist as well
// as its content.
std::vector<std::string> ids(const std::vector<SetupItem>& items) {
  std::vector<std::string> out;
  for (auto& i : items) out.push_back(i.id);
  return out;
}
}  // namespace

// "Type each sentence as you pause" that cannot happen is told in the System pane, with the reason.
TEST(SetupChecklist, TypingAsYouPauseThatCannotHappenSaysWhy) {
  // `starts` is the beginning of the expected message; nullopt means the item must be absent.
  struct Case {
    const char* name;
    bool on, paste, pinned, installed, speech_ready;
    std::optional<std::string> starts;
  };
  // The rows also fix which reason wins. "no pinned model" has nothing installed either, yet the
  // message is about the build, so the pin is looked at before the installation. "pasting" has the
  // model in place, so paste mode alone is enough to stop the typing. "switched off" lacks the
  // model and is still silent, because nobody asked for the feature.
  const Case cases[] = {
      {"everything there", true, false, true, true, true, std::nullopt},
      {"switched off", false, true, false, false, true, std::nullopt},
      {"pasting", true, true, true, true, true, "Sentences are not typed as you pause while \"How text reaches"},
      {"no pinned model", true, false, false, false, true, "Sentences are not typed as you pause: this build"},
      {"not installed", true, false, true, false, true, "Sentences are not typed as you pause: the voice-activity"},
      {"comes with the speech model", true, false, true, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Microphone, chosen device and keyboard hook are all in order, so the cases differ only in
    // what the typing depends on and in whether the speech model is ready.
    SetupState s{std::vector<std::string>{"mic-1"}, "mic-1", std::nullopt, c.speech_ready, false, true};
    s.inject_on_pause = c.on;
    s.paste_mode = c.paste;
    s.pause_model_pinned = c.pinned;
    s.pause_model_installed = c.installed;
    const auto items = build_setup_items(s);
    const SetupItem* item = nullptr;
    // Searched by id and not by position, because other items can be in the list: the row without
    // a ready speech model also yields "model-missing".
    for (const auto& i : items)
      if (i.id == "streaming-unavailable") item = &i;
    // Checks both directions at once: an item that should not be there fails just as a missing one
    // does. Past this line, a null item means that none was expected.
    ASSERT_EQ(item != nullptr, c.starts.has_value()) << c.name;
    if (!item) continue;
    EXPECT_TRUE(item->message.starts_with(*c.starts)) << c.name << ": " << item->message;
    EXPECT_EQ(item->pane, "system") << c.name;
    EXPECT_EQ(item->severity, SetupSeverity::degraded) << c.name;
  }
}

TEST(SetupChecklist, ItemsFollowTheLiveState) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    SetupState s;
    V expected;
  };
  // Takes the key advice last so that most rows can leave it out; in SetupState it is the third
  // member, before the ready, installing and hook flags.
  auto st = [](std::optional<V> mics, std::optional<std::string> chosen, bool ready, bool installing, bool hook,
               std::optional<std::string> advice = std::nullopt) {
    return SetupState{std::move(mics), std::move(chosen), std::move(advice), ready, installing, hook};
  };
  // A microphone list of nullopt means the enumeration failed, which differs from an empty list.
  // With an empty list the microphone is missing whether or not one was chosen. With a failed one
  // nothing is claimed about the chosen device, and only the absence of a choice is reported.
  // Device ids are compared with case, so "MIC-1" does not satisfy "mic-1". A running download
  // suppresses "model-missing".
  const Case cases[] = {
      {"fresh machine", st(V{"mic-1"}, std::nullopt, false, false, true), V{"model-missing", "microphone-unset"}},
      {"downloading", st(V{"mic-1"}, std::nullopt, false, true, true), V{"microphone-unset"}},
      {"no microphone, none chosen", st(V{}, std::nullopt, true, false, true), V{"microphone-missing"}},
      {"no microphone, one chosen", st(V{}, "mic-1", true, false, true), V{"microphone-missing"}},
      {"enumeration failed, none chosen", st(std::nullopt, std::nullopt, true, false, true), V{"microphone-unset"}},
      {"enumeration failed, one chosen", st(std::nullopt, "mic-1", true, false, true), V{}},
      {"chosen differs in case", st(V{"MIC-1"}, "mic-1", true, false, true), V{"microphone-disconnected"}},
      {"chosen present", st(V{"a", "mic-1"}, "mic-1", true, false, true), V{}},
      {"hook refused", st(V{"mic-1"}, "mic-1", true, false, false), V{"hotkey-refused"}},
      {"right alt", st(V{"mic-1"}, "mic-1", true, false, true, key_advice(PushToTalkKey::right_alt)),
       V{"hotkey-conflict"}},
      {"everything wrong", st(V{}, std::nullopt, false, false, false, key_advice(PushToTalkKey::left_ctrl)),
       V{"model-missing", "microphone-missing", "hotkey-refused", "hotkey-conflict"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(build_setup_items(c.s)), c.expected) << c.name;
  // A key without known trouble yields no advice at all, which is what keeps "hotkey-conflict" off
  // the list.
  EXPECT_FALSE(key_advice(PushToTalkKey::f13));
  EXPECT_FALSE(key_advice(PushToTalkKey::right_ctrl));
  // This state gives model-missing, microphone-missing and hotkey-conflict, in that order, so the
  // first item is the blocking one and the last is the key advice.
  auto items = build_setup_items(st(V{}, std::nullopt, false, false, true, key_advice(PushToTalkKey::right_alt)));
  EXPECT_EQ(items[0].pane, "model");
  EXPECT_EQ(items[0].severity, SetupSeverity::blocking);
  EXPECT_EQ(items.back().message,
            "Right Alt is AltGr on many European layouts. Binding it here will break typing @, \u20ac, backslash and "
            "pipe on those keyboards.");
  EXPECT_EQ(setup_items_json({}), "[]");
  // The expected beginning is 48 characters long, hence the cut. Because the JSON is compared as
  // text, the order of the keys counts too: id, message, pane, severity.
  EXPECT_EQ(setup_items_json({items.back()}).substr(0, 48), "[{\"id\":\"hotkey-conflict\",\"message\":\"Right Alt is");
  EXPECT_NE(setup_items_json({items.back()}).find("\"pane\":\"general\",\"severity\":\"degraded\"}]"),
            std::string::npos);
}

TEST(SetupChecklist, TheCommandGathersFromAppStateAndLogsAFailedEnumeration) {
  LogCapture logs;
  Harness h("checklist-command");
  h.start(h.captures(false));
  // A fixed list in place of the machine's devices, so the outcome does not depend on where the
  // test runs.
  platform_link().enumerate_microphone_ids = []() -> CoreResult<std::vector<std::string>> {
    return std::vector<std::string>{"mic-1"};
  };
  auto r = invoke_handler(h.handle, "setup_items", nlohmann::ordered_json::object());
  ASSERT_TRUE(r.ok);
  std::vector<std::string> got;
  for (auto& i : r.value) got.push_back(i["id"]);
  // No speech model here, no keyboard hook, no microphone chosen. The voice-activity model is pinned
  // and comes with the speech model, so typing as the user pauses is not told as missing on its own.
  EXPECT_EQ(got, (std::vector<std::string>{"model-missing", "hotkey-refused", "microphone-unset"}));
  // An InstalledHook object in the slot is enough to clear "hotkey-refused", and beginning an
  // install clears "model-missing" although no model is there yet. With the enumeration failing
  // and no microphone chosen, one item is left, as in the table of the previous test.
  h.state->hotkey.with([&](auto& v) { v = std::make_unique<InstalledHook>(); });
  ASSERT_TRUE(h.state->speech->begin_install(CancelFlag{}));
  platform_link().enumerate_microphone_ids = []() -> CoreResult<std::vector<std::string>> {
    return std::unexpected(CoreError::device_gone("no endpoint enumerator"));
  };
  got.clear();
  for (auto& i : invoke_handler(h.handle, "setup_items", {}).value) got.push_back(i["id"]);
  EXPECT_EQ(got, (std::vector<std::string>{"microphone-unset"}));
  auto w = logs.with("cannot enumerate microphones for the setup check");
  // The capture covers both calls of the command, so a single record also shows that the
  // successful enumeration logged no such warning.
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0]["target"], "kivo_desktop_lib::setup");
}

// A machine whose sound server cannot be reached: the start chooses no devices at all (not the
// simulated microphone, which records noise), the checklist says why, and so does a recording start.
// The simulated devices come only when asked for.
TEST(SetupChecklist, WithoutASoundServerThereIsNoMicrophoneAndEverythingSaysWhy) {
  const auto dir = fresh_dir("no-sound-server");
  audio::set_default_device_layer(nullptr);  // whatever an earlier test of this process set up
  ::setenv("PULSE_SERVER", ("unix:" + (dir / "nothing-listens-here").string()).c_str(), 1);
  LogCapture logs;
  // The devices are chosen while PULSE_SERVER names a socket path in a fresh folder where nothing
  // listens. The variable is removed straight afterwards, since the environment belongs to the
  // whole process and later tests would inherit it.
  const auto chosen = choose_device_backends(false, false);
  ::unsetenv("PULSE_SERVER");
  EXPECT_FALSE(chosen.pulse);
  auto layer = audio::default_device_layer();
  ASSERT_TRUE(layer->unavailable());
  EXPECT_EQ(logs.with("no sound server; there is no microphone or system audio until one runs (--simulated-devices "
                      "records from simulated ones)")
                .size(),
            1u);

  // Without a server the enumeration succeeds with an empty list and does not fail. The difference
  // matters to the checklist: an empty list gives "microphone-missing", while a failure with no
  // device chosen would give "microphone-unset".
  auto mics = audio::enumerate_microphones();
  ASSERT_TRUE(mics) << mics.error().message();
  EXPECT_TRUE(mics->empty());
  Harness h("checklist-no-sound-server");
  h.start(h.captures(false));
  reset_platform_link();  // the machine's own microphone list
  auto r = invoke_handler(h.handle, "setup_items", nlohmann::ordered_json::object());
  ASSERT_TRUE(r.ok);
  // Stays false both when the item is absent and when its text differs; the dump in the failure
  // message tells the two apart.
  bool said = false;
  for (auto& i : r.value)
    if (i["id"] == "microphone-missing")
      said = i["message"] ==
             "No sound server is running (PulseAudio, or PipeWire with its PulseAudio service), so Kivo has no "
             "microphone to record from and no system audio for meetings.";
  EXPECT_TRUE(said) << r.value.dump();

  audio::MicrophoneSource source;
  audio::StopFlag stop;
  // The start of a recording reports the cause as a kind of its own, so a caller can recognise it
  // without reading the message.
  auto started = audio::start_capture_for_session(source, stop);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, audio::CaptureStartFailure::Kind::no_sound_server);
  EXPECT_EQ(started.error().message,
            "no microphone is available: no sound server is running (PulseAudio, or PipeWire with its PulseAudio "
            "service)");

  // --simulated-devices: the simulated microphone.
  choose_device_backends(true, false);
  // The layer is fetched again because `layer` still refers to the one chosen without a server.
  EXPECT_FALSE(audio::default_device_layer()->unavailable());
  ASSERT_TRUE(audio::enumerate_microphones());
  EXPECT_EQ(audio::enumerate_microphones()->size(), 1u);
  // The platform link is shared by the whole process, so it is put back for the tests that follow.
  reset_platform_link();
}

TEST(ForegroundTarget, OwnWindowsAreTheMainWindowAndTheOverlayUnlessTheNoteHasTheFocus) {
  Harness h("own-windows");
  h.start(h.captures(false));
  const auto main = h.hl().window("main")->handle, hud = h.hl().window("hud")->handle;
  EXPECT_EQ(own_window_handles(h.handle), (std::vector<shell::NativeHandle>{main, hud}));
  // While the note has the focus, the main window is no longer listed as one of Kivo's own, so a
  // foreground lookup would not be told to treat it as such. The overlay stays listed in either
  // case.
  h.state->note_focused = true;
  EXPECT_EQ(own_window_handles(h.handle), (std::vector<shell::NativeHandle>{hud}));
  h.state->note_focused = false;
  std::vector<shell::NativeHandle> seen;
  // Records the list handed to the platform, to show that the lookup receives the same handles as
  // own_window_handles returns.
  platform_link().foreground_app_info = [&](const std::vector<shell::NativeHandle>& own) {
    seen = own;
    return ForegroundApp{"code.exe", "Chrome_WidgetWin_1", false};
  };
  EXPECT_EQ(foreground_target(h.handle), "code.exe");
  EXPECT_EQ(seen, (std::vector<shell::NativeHandle>{main, hud}));
  // An empty application name becomes nullopt, not an empty string. Replacing the stub also drops
  // the one that refers to the local `seen`, which must not be called once this test has returned.
  platform_link().foreground_app_info = [](const std::vector<shell::NativeHandle>&) { return ForegroundApp{}; };
  EXPECT_EQ(foreground_target(h.handle), std::nullopt);
}

TEST(ForegroundTarget, WithoutTheWindowsTheListIsEmpty) {
  shell::Context ctx = generate_context();
  ctx.windows.clear();
  Harness h("own-windows-none", default_settings(), ctx);
  // Clearing the configured windows removes only main, as the overlay is not declared there; its
  // creation has to be made to fail separately. The fault must be set before start, which builds
  // the windows. A window that does not exist is then left out of the list, not entered as a null
  // handle.
  h.hl().change_faults([](auto& f) { f.build_window.insert("hud"); });
  h.start(h.captures(false));
  EXPECT_TRUE(own_window_handles(h.handle).empty());
}

TEST(Autostart, TheExecLineIsQuotedAsDesktopEntriesRequire) {
  struct Case {
    const char* path;
    const char* exec;
  };
  // Two escapes are stacked. Inside the quotes a double quote, dollar sign, backtick or backslash
  // gets a backslash, and the entry's string format then doubles each backslash. So `$` becomes
  // `\\$`, and one backslash becomes two and then four. A percent sign would start a field code,
  // so it is doubled instead. Spaces need nothing beyond the quotes.
  const Case cases[] = {
      {"/usr/bin/kivo", R"("/usr/bin/kivo")"},
      {"/opt/My Apps/kivo", R"("/opt/My Apps/kivo")"},
      {"/opt/a\"b/kivo", R"("/opt/a\\"b/kivo")"},
      {"/opt/$HOME/`x`/kivo", R"("/opt/\\$HOME/\\`x\\`/kivo")"},
      {"/opt/back\\slash/kivo", R"("/opt/back\\\\slash/kivo")"},
      {"/opt/100%/kivo", R"("/opt/100%%/kivo")"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_quote(c.path), c.exec) << c.path;
}

TEST(Autostart, EnablingWritesTheEntryAndDisablingRemovesIt) {
  auto dir = fresh_dir("autostart");
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  // Checked before anything is written: if the path did not follow XDG_CONFIG_HOME, the calls
  // below would change the real autostart folder of whoever runs the test.
  ASSERT_EQ(autostart_entry_path(), dir / "autostart" / "kivo.desktop");
  ASSERT_TRUE(set_launch_at_login(true, "/opt/My Apps/kivo"));
  std::ifstream f(dir / "autostart" / "kivo.desktop");
  std::string text(std::istreambuf_iterator<char>(f), {});
  // The text is searched as one run, so these lines must follow each other in this order; whatever
  // comes after the Exec line is left open.
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Kivo\nExec=\"/opt/My Apps/kivo\"\n"), std::string::npos);
  // A desktop entry is read line by line, so a path with a line break cannot be written as one
  // Exec value and enabling is refused.
  EXPECT_FALSE(set_launch_at_login(true, "/opt/new\nline/kivo"));
  // Disabling needs no program path, because the entry is found by its fixed location.
  ASSERT_TRUE(set_launch_at_login(false, {}));
  EXPECT_FALSE(std::filesystem::exists(dir / "autostart" / "kivo.desktop"));
  EXPECT_TRUE(set_launch_at_login(false, {}));  // already gone: fine
  ::unsetenv("XDG_CONFIG_HOME");
}
