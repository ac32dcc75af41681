// The setup hook on the headless shell, with faults put into the shell and the window system.
#include <fmt/format.h>

#include "support.hpp"

using namespace kivo;
using namespace kivo::desktop;
using namespace kivo::desktop::testing;

namespace {

// The events of a keyboard hook that installed; the test holds the sending end.
SetupCaptures with_hotkey(Harness& h, bool open_hub, std::optional<chan::Sender<platform::HotkeyEvent>>* keep) {
  SetupCaptures c = h.captures(open_hub);
  // The receiving half goes into the captures and the sending half to the caller. With a null keep
  // the sender is a local that dies on return, so a test that wants the channel to stay open must
  // pass a place for it.
  auto [tx, rx] = chan::bounded<platform::HotkeyEvent>(256);
  c.hotkey_events = HotkeyEvents(std::move(rx));
  if (keep) *keep = std::move(tx);
  return c;
}

}  // namespace

// Checks a full start three ways: the shell's record of the tray and windows, the handles and
// style bits published for the overlay windows, and the order of the log sentences.
TEST(SetupHook, ANormalStartBuildsTrayWindowsAndThreadsInOrder) {
  LogCapture logs;
  Harness h("setup-normal");
  std::optional<chan::Sender<platform::HotkeyEvent>> keys;
  h.start(with_hotkey(h, /*open_hub=*/true, &keys));
  ASSERT_TRUE(h.setup_result);
  auto hl = h.hl();

  auto tray = hl.tray("main");
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "Kivo");
  EXPECT_FALSE(tray->menu_on_left_click);
  std::vector<std::string> items;
  // Flattening id, text and enabled state into one string lets a single vector comparison check
  // wording, state and menu order together; an enabled item "quit" labelled "Quit Kivo" becomes
  // "quit|Quit Kivo|on".
  for (auto& i : tray->items) items.push_back(i.id + "|" + i.text + "|" + (i.enabled ? "on" : "off"));
  EXPECT_EQ(items, (std::vector<std::string>{"open|Open Kivo|on", "pause-recording|Pause recording|off",
                                             "stop-recording|Stop recording|off", "show-badge|Show recording badge|off",
                                             "reload-text|Reload formatting|on", "quit|Quit Kivo|on"}));

  // The comparison is sensitive to order, so it also pins the main window as first, then the hud,
  // then the recorder.
  EXPECT_EQ(hl.window_labels(), (std::vector<std::string>{"main", "hud", "recorder"}));
  auto main = *hl.window("main");
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focused);
  ASSERT_EQ(main.config.init_scripts.size(), 1u);
  EXPECT_NE(main.config.init_scripts[0].find("kivo.theme"), std::string::npos);
  // The loop holds what the two small windows share apart from title, page and height.
  // Click-through differs between them and is checked after it.
  for (auto [label, title, url, height] : {std::tuple{"hud", "Kivo HUD", "hud.html", 96u},
                                           std::tuple{"recorder", "Kivo recording", "recorder.html", 72u}}) {
    auto w = *hl.window(label);
    EXPECT_FALSE(w.visible) << label;
    EXPECT_FALSE(w.focused) << label;
    EXPECT_EQ(w.title, title);
    EXPECT_EQ(w.url, url);
    EXPECT_EQ(w.size, (shell::PhysicalSize{420, height}));
    EXPECT_TRUE(w.config.skip_taskbar && w.config.always_on_top && w.config.transparent);
    EXPECT_FALSE(w.config.decorations || w.config.resizable || w.config.shadow);
    EXPECT_TRUE(w.config.init_scripts.empty());
  }
  // The state must hold the very handle the shell reports for the hud.
  EXPECT_EQ(h.state->hud_window.copy(), hl.window("hud")->handle);
  // The overlay lets the pointer through to what lies under it; the badge, which takes clicks, does
  // not. Neither can take the focus.
  EXPECT_TRUE(hl.window("hud")->config.click_through);
  EXPECT_FALSE(hl.window("recorder")->config.click_through);
  // The config only shows what was asked for. The extended style bits are looked up by native
  // handle, so they show what the window ended up with.
  const auto hud_style = machine_desktop().window_ex_style(hl.window("hud")->handle);
  const auto badge_style = machine_desktop().window_ex_style(hl.window("recorder")->handle);
  EXPECT_TRUE(hud_style & platform::kWsExTransparent);
  EXPECT_FALSE(badge_style & platform::kWsExTransparent);
  EXPECT_TRUE((hud_style & platform::kWsExNoactivate) && (badge_style & platform::kWsExNoactivate));
  EXPECT_EQ(BADGE_WINDOW.get(), hl.window("recorder")->handle);

  auto m = logs.messages();
  // Gives the index of the first message equal to the sentence, or m.size() when there is none. A
  // missing sentence therefore sorts after all the others: with 10 messages it gets 10, and "3 <
  // 10" would pass as correct order. That is why the loop below first checks that each index is
  // below the size.
  auto pos = [&](std::string_view s) { return std::find(m.begin(), m.end(), s) - m.begin(); };
  for (std::string_view s : std::initializer_list<std::string_view>{
           "tray icon installed", "opening the hub rather than starting in the tray", "hud created",
           "recording badge created", "meeting retention timer started", "call detection started", "ready"})
    EXPECT_LT(pos(s), static_cast<long>(m.size())) << s;
  EXPECT_LT(pos("tray icon installed"), pos("opening the hub rather than starting in the tray"));
  EXPECT_LT(pos("opening the hub rather than starting in the tray"), pos("hud created"));
  EXPECT_LT(pos("hud created"), pos("recording badge created"));
  EXPECT_LT(pos("recording badge created"), pos("meeting retention timer started"));
  // Call detection is compared only with "ready"; its place relative to the retention timer is
  // left open.
  EXPECT_LT(pos("call detection started"), pos("ready"));
  EXPECT_EQ(logs.with("hud created")[0]["label"], "hud");
  EXPECT_EQ(logs.with("recording badge created")[0]["label"], "recorder");
}

TEST(SetupHook, WithoutOpenHubTheProgramStaysInTheTray) {
  LogCapture logs;
  Harness h("setup-tray-only");
  h.start(h.captures(false));
  ASSERT_TRUE(h.setup_result);
  // The main window is still built, only hidden, which is why the lookup can be dereferenced here.
  EXPECT_FALSE(h.hl().window("main")->visible);
  EXPECT_FALSE(logs.has("opening the hub rather than starting in the tray"));
  EXPECT_TRUE(logs.has("ready"));  // the keyboard hook was refused: no dictation thread, still ready
}

// Each thread that cannot start degrades its own feature with its sentence; the rest still runs.
TEST(SetupHook, AThreadThatCannotStartDegradesOnlyItsFeature) {
  // One row per thread: the name whose spawn is refused, then the level and sentence the refusal
  // must log.
  struct Case {
    const char* thread;
    const char* level;
    const char* message;
    // Null where the table has no start sentence to look for; the check is then skipped.
    const char* absent;  // the sentence of a start that did not happen
  };
  const Case cases[] = {
      {"kivo-window-state", "ERROR", "cannot spawn the window state thread; the window will not remember where it was",
       nullptr},
      {"kivo-hud", "ERROR", "cannot spawn the hud thread; the overlay will not appear", nullptr},
      {"kivo-meeting-retention", "WARN", "no meeting retention timer; pruning only at launch",
       "meeting retention timer started"},
      {"kivo-detect", "WARN", "no call detection thread", "call detection started"},
      {"kivo-chat-janitor", "WARN", "no chat janitor; the model stays loaded until quit", nullptr},
      {"kivo-graph-timer", "WARN", "no graph timer; reasoning runs only by hand", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thread);
    // The log capture and harness are made anew for each row, so the count of exactly one sentence
    // below belongs to this row's fault alone.
    LogCapture logs;
    Harness h(std::string("setup-spawn-") + c.thread);
    // The fault has to be in place before start, because the hook spawns its threads during that
    // call.
    h.hl().change_faults([&](auto& f) { f.spawn.insert(c.thread); });
    std::optional<chan::Sender<platform::HotkeyEvent>> keys;
    h.start(with_hotkey(h, true, &keys));
    ASSERT_TRUE(h.setup_result);
    auto hit = logs.with(c.message);
    ASSERT_EQ(hit.size(), 1u);
    EXPECT_EQ(hit[0]["level"], c.level);
    // Only the leading words are matched; the rest of the error text is left open.
    EXPECT_NE(hit[0]["error"].get<std::string>().find("the operating system refused: "), std::string::npos);
    if (c.absent) {
      EXPECT_FALSE(logs.has(c.absent));
    }
    // Everything else is in place.
    EXPECT_TRUE(logs.has("ready"));
    EXPECT_EQ(h.hl().window_labels(), (std::vector<std::string>{"main", "hud", "recorder"}));
    EXPECT_TRUE(h.hl().window("main")->visible);
    EXPECT_TRUE(h.state->hud_window.copy().has_value());  // the slot stays set even without kivo-hud
  }
}

TEST(SetupHook, TheDictationThreadFailingFailsTheHookAfterEverythingElse) {
  LogCapture logs;
  Harness h("setup-dictation-fails");
  h.hl().change_faults([](auto& f) { f.spawn.insert("kivo-dictation"); });
  // The hotkey events are needed to reach the fault: without them, as in the tray-only test, no
  // dictation thread is started and the hook still succeeds.
  std::optional<chan::Sender<platform::HotkeyEvent>> keys;
  // The failure shows twice: start throws, and setup_result keeps the error that names the thread.
  EXPECT_THROW(h.start(with_hotkey(h, false, &keys)), PanicError);
  ASSERT_FALSE(h.setup_result);
  EXPECT_NE(h.setup_result.error().message().find("kivo-dictation"), std::string::npos);
  EXPECT_FALSE(logs.has("ready"));
  // Nothing done earlier is rolled back: call detection has started and all three windows still
  // exist after the hook has failed.
  EXPECT_TRUE(logs.has("call detection started"));
  EXPECT_EQ(h.hl().window_labels().size(), 3u);
}

TEST(SetupHook, ATrayFailureStopsBeforeAnyWindowOrThread) {
  // The three rounds break the tray at successive parts: 0 a single menu item, 1 the menu, 2 the
  // icon. Each must end the same way.
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    LogCapture logs;
    Harness h("setup-tray-fails-" + std::to_string(which));
    // "quit" is the last of the six items in the menu of a normal start.
    if (which == 0) h.hl().change_faults([](auto& f) { f.menu_item.insert("quit"); });
    if (which == 1) h.hl().change_faults([](auto& f) { f.menu = true; });
    if (which == 2) h.hl().change_faults([](auto& f) { f.tray_icon = true; });
    // The hub is asked for here, yet no window label exists afterwards, so even the main window
    // must come after the tray.
    EXPECT_THROW(h.start(h.captures(true)), PanicError);
    EXPECT_TRUE(h.hl().window_labels().empty());
    EXPECT_FALSE(logs.has("tray icon installed"));
    EXPECT_FALSE(logs.has("meeting retention timer started"));
  }
}

TEST(SetupHook, AMissingMainDeclarationLogsTwoErrorsAndGoesOn) {
  LogCapture logs;
  shell::Context ctx = generate_context();
  // The list is emptied before the harness receives the context. The hud and recorder still appear
  // below, so they do not depend on these declarations.
  ctx.windows.clear();
  Harness h("setup-no-main", default_settings(), ctx);
  h.start(h.captures(true));
  ASSERT_TRUE(h.setup_result);
  auto errors = logs.with("the window configuration declares no window with this label");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["label"], "main");
  EXPECT_TRUE(logs.has("no hub window; the tray menu will have nothing to open"));
  EXPECT_EQ(h.hl().window_labels(), (std::vector<std::string>{"hud", "recorder"}));
  EXPECT_TRUE(logs.has("ready"));
  // The tray's Open has nothing to show.
  h.hl().choose_menu_item("main", "open");
  // The log is read after a pump, so that the app has had a turn to handle the menu choice.
  h.app->pump();
  EXPECT_TRUE(logs.has("no main window to show"));
}

TEST(SetupHook, OverlayFailuresLeaveNoHudAndTheBadgeStaysInUse) {
  struct Case {
    const char* name;
    // A function rather than a label, since the first two rows set shell faults through the
    // harness while the last replaces an entry of platform_link().
    std::function<void(Harness&)> fault;
    const char* error;
  };
  const Case cases[] = {
      {"build", [](Harness& h) { h.hl().change_faults([](auto& f) { f.build_window.insert("hud"); }); },
       "the operating system refused: cannot create the hud window: the window hud could not be created"},
      {"handle", [](Harness& h) { h.hl().change_faults([](auto& f) { f.native_handle.insert("hud"); }); },
       "the operating system refused: the hud window has no HWND: the window hud has no native handle"},
      {"styles",
       [](Harness&) {
         // The replacement refuses every window and puts the role into its message, so one fault
         // gives two different sentences: "the overlay would steal focus" for the hud and "the
         // badge would steal focus" for the recorder.
         platform_link().apply_overlay_window_styles = [](shell::NativeHandle, std::uint32_t,
                                                          std::string_view role) -> CoreResult<void> {
           return std::unexpected(
               CoreError::os_refused(fmt::format("WS_EX_NOACTIVATE did not stick; the {} would steal focus", role)));
         };
       },
       "the operating system refused: WS_EX_NOACTIVATE did not stick; the overlay would steal focus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    Harness h(std::string("setup-hud-") + c.name);
    c.fault(h);
    std::optional<chan::Sender<platform::HotkeyEvent>> keys;
    h.start(with_hotkey(h, false, &keys));
    ASSERT_TRUE(h.setup_result);
    // All three failures end in this one sentence; only the error field tells which step broke.
    auto e = logs.with("no hud; dictation will have no overlay");
    ASSERT_EQ(e.size(), 1u);
    // The error reads from the outside in. For "build" it is the kind of failure, then the step
    // "cannot create the hud window", then the shell's own "the window hud could not be created".
    EXPECT_EQ(e[0]["error"], c.error);
    EXPECT_FALSE(logs.has("hud created"));
    // The slot stays empty even for "styles", where the window was built, so a handle found in it
    // means the styles were applied too. A missing hud thread, by contrast, leaves the slot set.
    EXPECT_FALSE(h.state->hud_window.copy().has_value());
    EXPECT_TRUE(logs.has("ready"));
    // The name is a char pointer; wrapping it in a string compares the text instead of the
    // addresses.
    if (std::string(c.name) == "styles") {
      // The badge's styles failed the same way: logged, and the badge is still registered.
      auto b = logs.with("the recording badge may steal focus");
      ASSERT_EQ(b.size(), 1u);
      EXPECT_EQ(b[0]["error"],
                "the operating system refused: WS_EX_NOACTIVATE did not stick; the badge would steal focus");
      EXPECT_TRUE(BADGE_WINDOW.get().has_value());
      EXPECT_TRUE(logs.has("recording badge created"));
      EXPECT_TRUE(h.hl().window("hud").has_value());  // the window exists, hidden and unused
    }
  }
}

// Unlike refused styles, which leave the badge registered, a failed build leaves no handle to
// register, and the hook still succeeds.
TEST(SetupHook, ABadgeThatCannotBeBuiltLeavesTheCellUnset) {
  LogCapture logs;
  Harness h("setup-no-badge");
  h.hl().change_faults([](auto& f) { f.build_window.insert("recorder"); });
  h.start(h.captures(false));
  ASSERT_TRUE(h.setup_result);
  auto e = logs.with("no recording badge; the tray and the notification centre still show a recording");
  ASSERT_EQ(e.size(), 1u);
  // The shell's error arrives bare here, without the "the operating system refused: " and step
  // text that the hud's failures carry.
  EXPECT_EQ(e[0]["error"], "the window recorder could not be created");
  // The cell is not reached through the harness, so this also requires that no handle from an
  // earlier start in the same process is left in it.
  EXPECT_FALSE(BADGE_WINDOW.get().has_value());
  EXPECT_FALSE(logs.has("recording badge created"));
}
