// The X11 desktop against a private Xvfb: keys from another client reach the hook, typed text with
// characters the layout has no key for arrives exactly, a paste puts the previous clipboard back,
// the foreground window and its application, window styles and monitors, and streaming that stops
// when the focus moves.
#include "kivo/platform/x11_desktop.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "kivo/platform/foreground.hpp"
#include "kivo/platform/hook.hpp"
#include "kivo/platform/inject.hpp"
#include "kivo/platform/injector.hpp"
#include "kivo/platform/window.hpp"
#include "kivo/testing/eventually.hpp"
#include "kivo/testing/fresh_dir.hpp"
#include "kivo/testing/servers.hpp"

// Xlib's macros (None, Bool, Status) last, after every other header.
// clang-format off
#include "kivo/testing/x11_window.hpp"
#include <X11/Xlib.h>
// clang-format on

using namespace kivo;
using namespace kivo::platform;
using kivo::testing::eventually;
using kivo::testing::X11TestWindow;
using namespace std::chrono_literals;

namespace {

class X11DesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!kivo::testing::XvfbServer::missing().empty()) return;
    server_ = new kivo::testing::XvfbServer();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (auto why = kivo::testing::XvfbServer::missing(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_NE(server_, nullptr);
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
    auto d = X11Desktop::open(server_->display());
    ASSERT_TRUE(d) << d.error();
    desktop_ = std::move(*d);
  }
  const std::string& display() const { return server_->display(); }
  int xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return kivo::testing::run_process(argv, {"DISPLAY=" + display()});
  }
  // A mapped, focused test window.
  std::unique_ptr<X11TestWindow> window(const std::string& cls) {
    auto w = std::make_unique<X11TestWindow>(display(), cls);
    EXPECT_TRUE(eventually([&] { return w->mapped(); }));
    w->focus();
    EXPECT_TRUE(eventually([&] { return desktop_->foreground_window() == w->id(); }));
    return w;
  }

  static kivo::testing::XvfbServer* server_;
  std::unique_ptr<X11Desktop> desktop_;
};
kivo::testing::XvfbServer* X11DesktopTest::server_ = nullptr;

TEST_F(X11DesktopTest, KeysOfAnotherClientReachTheHookAndOurOwnAreMarkedInjected) {
  if (!kivo::testing::have_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  auto made = make_hook_state(*desktop_, PushToTalkKey::right_ctrl);
  HookController hook(*desktop_, made.state.get(), made.events);
  ASSERT_TRUE(hook.start());

  // Our own Right Ctrl comes back flagged as injected and the hook ignores it.
  KeyInput own[2] = {{kVkRControl, 0, kKeyeventfExtendedkey, kInjectionTag},
                     {kVkRControl, 0, kKeyeventfExtendedkey | kKeyeventfKeyup, kInjectionTag}};
  ASSERT_EQ(desktop_->send_input(own), 2u);
  // Another client's key (xdotool, through XTest as a physical key would come) reaches it, whatever
  // window has the focus; other keys do not count.
  ASSERT_EQ(xdotool({"key", "a", "Control_R"}), 0);
  auto down = made.events.recv_timeout(kivo::testing::kShortestGuard);
  ASSERT_TRUE(down);
  EXPECT_EQ(down->kind, HotkeyEdge::pressed);
  auto up = made.events.recv_timeout(kivo::testing::kShortestGuard);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->kind, HotkeyEdge::released);
  EXPECT_FALSE(made.events.try_recv());
  // The hook counts an event just after handing it over.
  EXPECT_TRUE(eventually([&] { return hook.health().delivered == 2u; })) << hook.health().delivered;
}

TEST_F(X11DesktopTest, TypedTextArrivesExactlyWithCharactersWithoutAKeyAndAHeldModifier) {
  auto w = window("KivoTypeTarget");
  struct Case {
    const char* text;
    bool hold_ctrl;
  } cases[] = {
      {"plain ASCII, Capitals & symbols: {x} = 42!", false},
      {"Grüße aus Łódź — naïve café, 日本語, Ελληνικά, emoji 😀 end", false},
      {"line one\nline two", false},
      {"typed while the push-to-talk key is held: Ünïcode ✓", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    w->clear();
    if (c.hold_ctrl) {
      ASSERT_EQ(xdotool({"keydown", "Control_R"}), 0);
    }
    ASSERT_TRUE(type_unicode_text(*desktop_, c.text, std::nullopt));
    EXPECT_TRUE(eventually([&] { return w->text() == c.text; })) << "got: " << w->text();
    if (c.hold_ctrl) {
      ASSERT_EQ(xdotool({"keyup", "Control_R"}), 0);
    }
  }
  // Backspace removes what was typed.
  ASSERT_TRUE(send_backspaces(*desktop_, 2));
  EXPECT_TRUE(eventually([&] { return w->text() == "typed while the push-to-talk key is held: Ünïcode"; }))
      << w->text();
}

// A window that stalls right after reading its first key, as a busy machine makes one do, still
// reads the characters typed meanwhile through keycodes bound for them: it knew the keyboard map
// and its change notifications before the first key came.
TEST_F(X11DesktopTest, CharactersWithoutAKeyReachAWindowThatStallsAfterItsFirstKey) {
  auto w = window("KivoSlowReader");
  w->hold_after_next_key();
  ASSERT_TRUE(type_unicode_text(*desktop_, "t", std::nullopt));
  ASSERT_TRUE(eventually([&] { return w->text() == "t"; })) << w->text();
  // The window's thread is stopped now; the server binds spare keycodes and takes the keys.
  ASSERT_TRUE(type_unicode_text(*desktop_, "\u00e4\u0142", std::nullopt));
  w->release();
  EXPECT_TRUE(eventually([&] { return w->text() == "t\u00e4\u0142"; })) << w->text();
}

TEST_F(X11DesktopTest, PastePutsThePreviousClipboardBackAndReadsOtherOwners) {
  auto other = X11Desktop::open(display());
  ASSERT_TRUE(other) << other.error();
  // Another program copies; we read it through the selection.
  ASSERT_TRUE(set_clipboard_text(**other, "what the user copied ✓"));
  auto seen = desktop_->clipboard_text();
  ASSERT_TRUE(seen);
  EXPECT_EQ(utf16_to_utf8_lossy(*seen), "what the user copied ✓");

  auto w = window("KivoPasteTarget");
  ASSERT_TRUE(paste_text(*desktop_, "pasted — ünïcode"));
  EXPECT_TRUE(eventually([&] { return w->text() == "pasted — ünïcode"; })) << w->text();
  EXPECT_EQ(w->pastes(), 1);
  // The user's text is back, served by us now, and the other program reads it.
  auto back = (*other)->clipboard_text();
  ASSERT_TRUE(back);
  EXPECT_EQ(utf16_to_utf8_lossy(*back), "what the user copied ✓");

  // An empty clipboard reads as none.
  ASSERT_TRUE(desktop_->open_clipboard());
  ASSERT_TRUE(desktop_->empty_clipboard());
  desktop_->close_clipboard();
  EXPECT_FALSE((*other)->clipboard_text());
}

TEST_F(X11DesktopTest, ForegroundApplicationStylesAndMonitors) {
  auto w = window("KivoForeground");
  ForegroundSnapshot snap = foreground_snapshot(*desktop_, {});
  EXPECT_EQ(snap.window, w->id());
  EXPECT_EQ(snap.app.class_name, "KivoForeground");
  // The process is this test program, found through _NET_WM_PID and /proc.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
  EXPECT_EQ(snap.app.exe, ascii_lower(exe));
  WindowHandle mine[] = {static_cast<WindowHandle>(w->id())};
  EXPECT_TRUE(foreground_snapshot(*desktop_, mine).app.ours);

  // The overlay's styles stick: no-activate, tool window and click-through.
  X11TestWindow overlay(display(), "KivoOverlay", 10, 10);
  ASSERT_TRUE(eventually([&] { return overlay.mapped(); }));
  const WindowHandle o = overlay.id();
  ASSERT_TRUE(apply_overlay_window_styles(*desktop_, o, 0x080000A0, "overlay"));
  EXPECT_EQ(desktop_->window_ex_style(o), 0x080000A0u);
  X11TestWindow badge(display(), "KivoBadge", 10, 200);
  ASSERT_TRUE(eventually([&] { return badge.mapped(); }));
  ASSERT_TRUE(apply_overlay_window_styles(*desktop_, badge.id(), 0x08000080, "badge"));
  EXPECT_EQ(desktop_->window_ex_style(badge.id()), 0x08000080u);

  // One monitor of the whole screen; the overlay is placed on it without taking the focus.
  const MonitorHandle m = desktop_->monitor_from_window(o);
  auto info = desktop_->monitor_info(m);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->monitor, (Rect{0, 0, 1280, 800}));
  EXPECT_EQ(info->work, info->monitor);
  ASSERT_TRUE(place_overlay_window(*desktop_, o, 56));
  auto r = desktop_->window_rect(o);
  ASSERT_TRUE(r);
  EXPECT_EQ((r->left + r->right) / 2, 640);
  EXPECT_EQ(r->bottom, 800 - scale_margin(56, desktop_->monitor_dpi(m).value_or(96)));
  EXPECT_EQ(desktop_->foreground_window(), w->id());
  // A window that does not exist has no rectangle and cannot be placed.
  EXPECT_FALSE(desktop_->window_rect(0x7ffffff0));
  EXPECT_FALSE(desktop_->set_window_pos_topmost(0x7ffffff0, 0, 0, kSwpNosize | kSwpNoactivate));
}

TEST_F(X11DesktopTest, StreamingSendsNoKeyOnceTheFocusMoved) {
  auto first = window("KivoStreamFirst");
  InjectionContext ctx;
  ctx.settings.inject_on_pause = true;
  StreamState state(ctx);
  ASSERT_TRUE(stream_partial_transcript(*desktop_, state, "hello"));
  ASSERT_TRUE(eventually([&] { return first->text() == "hello"; })) << first->text();

  auto second = window("KivoStreamSecond");
  EXPECT_FALSE(stream_partial_transcript(*desktop_, state, "hello world"));
  // The partial went nowhere: neither window changed. A marker typed now arrives alone, so nothing
  // was still on its way.
  ASSERT_TRUE(type_unicode_text(*desktop_, "#", std::nullopt));
  ASSERT_TRUE(eventually([&] { return second->text() == "#"; })) << second->text();
  EXPECT_EQ(first->text(), "hello");
}

// The user's own presses are counted (a key, a click), whatever the desktop typed itself and the
// modifiers and wheel steps that move no caret are not; a stream stops at the first such press.
TEST_F(X11DesktopTest, TheUsersOwnPressesAreCountedAndAStreamStopsAtOne) {
  if (!kivo::testing::have_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  auto w = window("KivoPresses");
  const UserPresses base = desktop_->user_presses();
  ASSERT_TRUE(type_unicode_text(*desktop_, "typed \u00e4", std::nullopt));
  ASSERT_TRUE(eventually([&] { return w->text() == "typed \u00e4"; })) << w->text();
  struct Step {
    std::vector<std::string> args;
    std::uint64_t counted, selects;  // the middle button pastes; the other two select
  };
  const Step steps[] = {
      {{"key", "shift"}, 0, 0}, {{"keydown", "Control_R"}, 0, 0}, {{"keyup", "Control_R"}, 0, 0},
      {{"click", "4"}, 0, 0},   {{"key", "Home"}, 1, 0},          {{"click", "1"}, 2, 1},
      {{"click", "2"}, 3, 1},   {{"click", "3"}, 4, 2},
  };
  for (const auto& step : steps) {
    ASSERT_EQ(xdotool(step.args), 0);
    const UserPresses now = desktop_->user_presses();
    EXPECT_EQ(now.count, base.count + step.counted) << step.args[0] << " " << step.args[1];
    EXPECT_EQ(now.selects, base.selects + step.selects) << step.args[0] << " " << step.args[1];
  }

  InjectionContext ctx;
  ctx.settings.inject_on_pause = true;
  StreamState state(ctx);
  ASSERT_TRUE(stream_partial_transcript(*desktop_, state, " their"));
  ASSERT_EQ(xdotool({"key", "End"}), 0);
  // "their" to "there" would be two Backspaces at a caret that is no longer the stream's.
  EXPECT_FALSE(stream_partial_transcript(*desktop_, state, " there"));
  EXPECT_EQ(state.stop, StreamStop::caret_moved);
  ASSERT_TRUE(type_unicode_text(*desktop_, "#", std::nullopt));
  EXPECT_TRUE(eventually([&] { return w->text() == "typed \u00e4their#"; })) << w->text();
}

// Each press is counted for the window it went to: a key for the window with the focus, even when
// the focus moves on right after it, a click for the window under the pointer, which need not have
// the focus. Windows made before the desktop opened and after it alike.
TEST_F(X11DesktopTest, ThePressesAreCountedForTheWindowTheyWentTo) {
  if (!kivo::testing::have_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  X11TestWindow left(display(), "KivoPressLeft", 100, 100);
  X11TestWindow right(display(), "KivoPressRight", 600, 100);
  ASSERT_TRUE(eventually([&] { return left.mapped() && right.mapped(); }));
  auto later = X11Desktop::open(display());  // opened once both windows stand
  ASSERT_TRUE(later) << later.error();
  left.focus();
  ASSERT_TRUE(eventually([&] { return desktop_->foreground_window() == left.id(); }));
  ASSERT_EQ(xdotool({"type", "x"}), 0);
  right.focus();
  ASSERT_EQ(xdotool({"key", "Return"}), 0);
  ASSERT_EQ(xdotool({"mousemove", "--window", std::to_string(left.id()), "20", "20", "click", "1"}), 0);
  ASSERT_EQ(xdotool({"mousemove", "--window", std::to_string(right.id()), "20", "20", "click", "2"}), 0);
  ASSERT_TRUE(eventually([&] { return left.text() == "x" && right.text() == "\n"; }))
      << left.text() << "|" << right.text();
  for (X11Desktop* d : {desktop_.get(), later->get()}) {
    const UserPresses in_left = d->user_presses_in(left.id()), in_right = d->user_presses_in(right.id());
    EXPECT_EQ(in_left.count, 2u);
    EXPECT_EQ(in_left.selects, 1u);
    EXPECT_EQ(in_left.last, UserPress::other);
    EXPECT_EQ(in_left.last_beside_selects, UserPress::character);
    EXPECT_EQ(in_right.count, 2u);
    EXPECT_EQ(in_right.selects, 0u);
    EXPECT_EQ(in_right.last, UserPress::other);  // the middle button pastes
    EXPECT_EQ(in_right.last_beside_selects, UserPress::other);
    EXPECT_EQ(d->user_presses_in(0x7ffffff0).count, 0u);
  }
  // A key now is the right window's, which has the focus; the left one's count stands.
  const UserPresses global = desktop_->user_presses();
  ASSERT_EQ(xdotool({"key", "space"}), 0);
  EXPECT_EQ(desktop_->user_presses().count, global.count + 1);
  EXPECT_EQ(desktop_->user_presses_in(right.id()).last, UserPress::blank);
  EXPECT_EQ(desktop_->user_presses_in(left.id()).count, 2u);
}

// Back-to-back dictations into one window are kept apart by a blank, typed or streamed, since the
// text left of the caret cannot be read; another window, punctuation that attaches to the word
// before, or a delivery that opened a bracket, gets none.
TEST_F(X11DesktopTest, BackToBackDictationsKeepABlankBetweenThem) {
  struct Case {
    const char* name;
    std::vector<std::string> dictations;
    bool stream;
    const char* want;
  } cases[] = {
      {"typed", {"Ab.", "Ab.", "Ab."}, false, "Ab. Ab. Ab."},
      {"streamed", {"Ab.", "Ab."}, true, "Ab. Ab."},
      {"punctuation attaches", {"Ab", ", and more."}, false, "Ab, and more."},
      {"after an opening bracket", {"see (", "below)"}, false, "see (below)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = window(std::string("KivoTrail") + (c.stream ? "Stream" : "Type"));
    InjectionContext ctx;
    ctx.settings.inject_on_pause = true;
    ctx.trail = std::make_shared<DeliveryTrail>();
    for (const auto& text : c.dictations) {
      if (c.stream) {
        StreamState state(ctx);
        ASSERT_TRUE(stream_partial_transcript(*desktop_, state, text.substr(0, 1)));
        auto done = finish_streamed_transcript(*desktop_, state, text);
        ASSERT_TRUE(done);
        EXPECT_EQ(*done, DeliveryOutcome::typed);
      } else {
        auto done = inject_transcript(*desktop_, ctx, text);
        ASSERT_TRUE(done);
      }
    }
    EXPECT_TRUE(eventually([&] { return w->text() == c.want; })) << "got: " << w->text();
  }
  // A second window starts afresh; back in the first, the first's own trail applies, not the
  // second's; and after the user's own typing, their last key decides.
  InjectionContext ctx;
  ctx.trail = std::make_shared<DeliveryTrail>();
  auto first = window("KivoTrailFirst");
  ASSERT_TRUE(inject_transcript(*desktop_, ctx, "One."));
  auto second = window("KivoTrailSecond");
  ASSERT_TRUE(inject_transcript(*desktop_, ctx, "Two"));
  EXPECT_TRUE(eventually([&] { return second->text() == "Two"; })) << second->text();
  // Each test window reads its keys on a thread of its own, so the first may still be reading
  // "One." after the second has shown "Two"; the keys cannot reach both windows.
  EXPECT_TRUE(eventually([&] { return first->text() == "One."; })) << first->text();
  first->focus();
  ASSERT_TRUE(eventually([&] { return desktop_->foreground_window() == first->id(); }));
  ASSERT_TRUE(inject_transcript(*desktop_, ctx, "Three."));
  EXPECT_TRUE(eventually([&] { return first->text() == "One. Three."; })) << first->text();
  if (!kivo::testing::have_program("xdotool")) return;
  struct Typed {
    std::vector<std::string> keys;
    const char* want;
  } typed[] = {{{"x"}, "One. Three.x Four."},
               {{"space"}, "One. Three.x Four. Five."},
               {{"BackSpace"}, "One. Three.x Four. Five Six."}};  // erased: what is left is unknown, a blank
  const char* next[] = {"Four.", "Five.", "Six."};
  for (std::size_t i = 0; i < std::size(typed); ++i) {
    std::vector<std::string> args{"key"};
    args.insert(args.end(), typed[i].keys.begin(), typed[i].keys.end());
    ASSERT_EQ(xdotool(args), 0);
    ASSERT_TRUE(inject_transcript(*desktop_, ctx, next[i]));
    EXPECT_TRUE(eventually([&] { return first->text() == typed[i].want; })) << first->text();
  }
}

// A real xterm whose shell side writes every byte it receives into `out`, focused.
struct XtermUnderTest {
  pid_t pid = -1;
  std::filesystem::path out;
  ~XtermUnderTest() { kivo::testing::stop_process(pid); }
};

std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(X11DesktopTest, TextDeliveredIntoARealXtermArrivesAsText) {
  if (!kivo::testing::have_program("xterm")) GTEST_SKIP() << "xterm is not installed";
  const auto dir = kivo::testing::fresh_dir("xterm-paste");
  struct Case {
    const char* name;
    std::vector<std::string> resources;  // -xrm lines
    bool paste_directly;                 // through paste_text with Ctrl+Shift+V, else the final delivery
  } cases[] = {
      // The final delivery of a text long enough to be pasted: xterm pastes only the primary
      // selection from the keyboard, so Ctrl+V would reach the shell as ^V; it is typed instead.
      {"default xterm", {}, false},
      // xterm with the Ctrl+Shift+V binding its manual gives for the clipboard, as other terminals
      // have it built in: the paste keys and the clipboard reach a real terminal.
      {"xterm pasting the clipboard",
       {"XTerm*VT100.translations: #override Ctrl Shift <Key>V: insert-selection(CLIPBOARD)"},
       true},
  };
  const std::string text = "echo one two; ls -la | grep kivo && printf '%s\\n' ünïcode " + std::string(200, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XtermUnderTest term;
    term.out = dir / (std::string(c.paste_directly ? "paste" : "deliver") + ".txt");
    std::vector<std::string> argv{"xterm", "-title", c.name};
    for (const auto& r : c.resources) {
      argv.push_back("-xrm");
      argv.push_back(r);
    }
    argv.insert(argv.end(), {"-e", "sh", "-c", "stty -icanon -echo; exec cat > '" + term.out.string() + "'"});
    term.pid = kivo::testing::spawn_process(argv, {"DISPLAY=" + display(), "LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(term.out); }, 20s)) << "xterm did not start";
    // Only a window already mapped can take the focus (xterm names its window before mapping it).
    ASSERT_EQ(xdotool({"search", "--sync", "--onlyvisible", "--name", c.name, "windowfocus", "--sync"}), 0);
    ForegroundApp app;
    ASSERT_TRUE(eventually([&] {
      app = foreground_app_info(*desktop_, {});
      return app.exe == "xterm";
    })) << app.exe.value_or("-")
        << " " << app.class_name.value_or("-");
    EXPECT_EQ(app.class_name, "XTerm");
    if (c.paste_directly) {
      ASSERT_TRUE(paste_text(*desktop_, text, PasteKeys::ctrl_shift_v));
    } else {
      InjectionContext ctx;
      auto outcome = inject_transcript(*desktop_, ctx, text);
      ASSERT_TRUE(outcome) << outcome.error().message();
      EXPECT_EQ(*outcome, DeliveryOutcome::typed);
    }
    EXPECT_TRUE(eventually([&] { return file_text(term.out) == text; }, 20s)) << file_text(term.out);
  }
}

// Another program loads a layout while the desktop is open (setxkbmap de): characters the new layout
// has no key for still arrive through spare keycodes, and those it moved (y and z swap) come from
// their new keys, byte for byte in a real xterm.
TEST_F(X11DesktopTest, TypingFollowsALayoutLoadedWhileOpen) {
  for (const char* p : {"xterm", "setxkbmap", "xdotool"})
    if (!kivo::testing::have_program(p)) GTEST_SKIP() << p << " is not installed";
  const auto dir = kivo::testing::fresh_dir("xterm-layout");
  XtermUnderTest term;
  term.out = dir / "typed.txt";
  term.pid = kivo::testing::spawn_process({"xterm", "-title", "kivo-layout", "-e", "sh", "-c",
                                           "stty -icanon -echo; exec cat > '" + term.out.string() + "'"},
                                          {"DISPLAY=" + display(), "LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(term.out); }, 20s)) << "xterm did not start";
  ASSERT_EQ(xdotool({"search", "--sync", "--onlyvisible", "--name", "kivo-layout", "windowfocus", "--sync"}), 0);
  const std::string text = "\u00eb \u00e9 \u00e0 \u20ac \u00f1 yz|";
  ASSERT_TRUE(type_unicode_text(*desktop_, text, std::nullopt));
  ASSERT_TRUE(eventually([&] { return file_text(term.out) == text; }, 20s)) << file_text(term.out);
  const std::vector<std::string> env{"DISPLAY=" + display()};
  ASSERT_EQ(kivo::testing::run_process({"setxkbmap", "de"}, env), 0);
  struct Restore {
    std::vector<std::string> env;
    ~Restore() { kivo::testing::run_process({"setxkbmap", "us"}, env); }
  } restore{env};
  ASSERT_TRUE(type_unicode_text(*desktop_, text, std::nullopt));
  EXPECT_TRUE(eventually([&] { return file_text(term.out) == text + text; }, 20s)) << file_text(term.out);
}

// A GTK text field on a session bus with its accessibility bus: the text before its caret is read
// there, so a delivery after old text (no trail of Kivo's, as after a restart) and after a click
// gets its blank, an empty field none; a window whose program is not on the bus reads as unknown.
TEST_F(X11DesktopTest, TheTextBeforeTheCaretOfAGtkFieldIsReadOverTheAccessibilityBus) {
  for (const char* p : {"dbus-daemon", "xdotool", "/usr/libexec/at-spi-bus-launcher"})
    if (!kivo::testing::have_program(p) && ::access(p, X_OK) != 0) GTEST_SKIP() << p << " is not installed";
  if (kivo::testing::run_process({"/usr/bin/python3", "-c", "import gi; gi.require_version('Gtk', '3.0')"}) != 0)
    GTEST_SKIP() << "GTK 3 for Python is not installed";
  const auto dir = kivo::testing::fresh_dir("a11y-field");
  // A socket path fits in 108 bytes; the test's folder may not.
  const auto socket = std::filesystem::temp_directory_path() / ("kivo-a11y-" + std::to_string(::getpid()));
  std::filesystem::remove(socket);
  const std::string bus = "unix:path=" + socket.string();
  pid_t session = kivo::testing::spawn_process({"dbus-daemon", "--session", "--nofork", "--address=" + bus},
                                               {"DISPLAY=" + display()});
  struct Stop {
    pid_t& pid;
    std::filesystem::path socket;
    ~Stop() {
      kivo::testing::stop_process(pid);
      std::filesystem::remove(socket);
    }
  } stop_session{session, socket};
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket); }, 20s)) << "no session bus";
  const auto editor = std::string(KIVO_SOURCE_DIR) + "/libs/kivo-core/testing/kivo/testing/gtk_editor.py";
  const auto out = dir / "field.txt";
  pid_t field =
      kivo::testing::spawn_process({"/usr/bin/python3", editor, "kivo-a11y-field", out.string(), "Hello there."},
                                   {"DISPLAY=" + display(), "DBUS_SESSION_BUS_ADDRESS=" + bus});
  struct StopField {
    pid_t& pid;
    ~StopField() { kivo::testing::stop_process(pid); }
  } stop_field{field};
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(out); }, 20s)) << "the editor did not start";
  ASSERT_EQ(xdotool({"search", "--sync", "--onlyvisible", "--name", "^kivo-a11y-field$", "windowfocus", "--sync"}), 0);
  const WindowHandle w = desktop_->foreground_window();
  ASSERT_TRUE(eventually([&] { return desktop_->text_before_caret(w).has_value(); }, 20s));
  EXPECT_EQ(desktop_->text_before_caret(w), "o there.");  // the last eight characters

  InjectionContext ctx;
  ctx.trail = std::make_shared<DeliveryTrail>();
  ASSERT_TRUE(inject_transcript(*desktop_, ctx, "Caf\u00e9."));
  EXPECT_TRUE(eventually([&] { return file_text(out) == "Hello there. Caf\u00e9."; })) << file_text(out);
  // The user clicks at the end of the text: the text there still decides.
  ASSERT_EQ(xdotool({"mousemove", "--window", std::to_string(w), "400", "120", "click", "1"}), 0);
  ASSERT_TRUE(inject_transcript(*desktop_, ctx, "Na\u00efve."));
  EXPECT_TRUE(eventually([&] { return file_text(out) == "Hello there. Caf\u00e9. Na\u00efve."; })) << file_text(out);
  // Emptied by the user: no blank before the first word.
  ASSERT_EQ(xdotool({"key", "ctrl+a", "BackSpace"}), 0);
  ASSERT_TRUE(eventually([&] { return file_text(out).empty(); })) << file_text(out);
  ASSERT_TRUE(inject_transcript(*desktop_, ctx, "Ab."));
  EXPECT_TRUE(eventually([&] { return file_text(out) == "Ab."; })) << file_text(out);

  auto plain = window("KivoNotOnTheBus");
  EXPECT_EQ(desktop_->text_before_caret(plain->id()), std::nullopt);
}

// Errors of another connection of the process reach the handler that was there before ours, while
// this desktop's error traps come and go on another thread (each trap puts ours in place and takes
// it out again).
TEST_F(X11DesktopTest, ErrorsOfAnotherConnectionReachItsOwnHandlerWhileTrapsComeAndGo) {
  desktop_.reset();
  static std::atomic<int> foreign_errors{0};
  foreign_errors = 0;
  const XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent*) {
    foreign_errors.fetch_add(1);
    return 0;
  });
  auto opened = X11Desktop::open(display());
  ASSERT_TRUE(opened) << opened.error();
  auto desktop = std::move(*opened);
  Display* other = XOpenDisplay(display().c_str());
  ASSERT_NE(other, nullptr);
  std::atomic<bool> done{false};
  std::jthread trapping([&] {
    while (!done) (void)desktop->window_rect(0x7ffffff0);  // a trap of its own, and an error of ours
  });
  constexpr int kErrors = 300;
  for (int i = 0; i < kErrors; ++i) {
    XMapWindow(other, static_cast<Window>(0x7ffffff0));  // no such window: one error, on `other`
    XSync(other, False);
  }
  done = true;
  trapping.join();
  XCloseDisplay(other);
  desktop.reset();
  XSetErrorHandler(before);
  EXPECT_EQ(foreign_errors.load(), kErrors);
}

TEST_F(X11DesktopTest, ActiveWindowUnderAWindowManager) {
  if (!kivo::testing::have_program("evilwm")) GTEST_SKIP() << "evilwm is not installed";
  kivo::testing::XvfbServer managed;
  ASSERT_FALSE(managed.display().empty());
  Display* probe = XOpenDisplay(managed.display().c_str());
  ASSERT_NE(probe, nullptr);
  const Atom check = XInternAtom(probe, "_NET_SUPPORTING_WM_CHECK", False);
  auto has_wm = [&] {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(probe, DefaultRootWindow(probe), check, 0, 1, False, AnyPropertyType, &type, &format, &n, &after,
                       &data);
    if (data) XFree(data);
    return n > 0;
  };
  ASSERT_TRUE(managed.start_window_manager(has_wm));
  XCloseDisplay(probe);
  auto d = X11Desktop::open(managed.display());
  ASSERT_TRUE(d) << d.error();
  X11TestWindow w(managed.display(), "KivoManaged");
  ASSERT_TRUE(eventually([&] { return w.mapped(); }));
  ASSERT_EQ(kivo::testing::run_process({"xdotool", "windowactivate", std::to_string(w.id())},
                                       {"DISPLAY=" + managed.display()}),
            0);
  // The manager names the active window; its class and process are the client's, not the frame's.
  ASSERT_TRUE(eventually([&] { return (*d)->foreground_window() == w.id(); }))
      << std::hex << (*d)->foreground_window() << " vs " << w.id();
  EXPECT_EQ(foreground_snapshot(**d, {}).app.class_name, "KivoManaged");
}

}  // namespace
