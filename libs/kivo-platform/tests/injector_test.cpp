#include "kivo/platform/injector.hpp"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "kivo/platform/foreground.hpp"

#include "sim_fixture.hpp"

using namespace std::chrono_literals;
using namespace kivo::platform;
using kivo::testing::LogCapture;

namespace {

struct Delivery : kivo::platform::testing::DesktopFixture {
  InjectionContext context() {
    InjectionContext c;
    c.own_windows = {kivo_main};
    c.settings = kivo::default_settings();
    return c;
  }
  DeliveryOutcome deliver(std::string_view text) {
    auto r = inject_transcript(sim, context(), text);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r.value_or(DeliveryOutcome::empty);
  }
};

std::string repeat(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

}  // namespace

TEST_F(Delivery, OwnWindowIsSkippedAndEmptyTextDoesNothing) {
  sim.user_copies("keep");
  sim.set_foreground(kivo_main);
  EXPECT_EQ(deliver("hello"), DeliveryOutcome::skipped);
  EXPECT_EQ(LogCapture::shared().with("the foreground window is ours; nothing was typed").size(), 1u);
  sim.set_foreground(slack);
  EXPECT_EQ(deliver("\n\r\n"), DeliveryOutcome::empty);
  EXPECT_TRUE(sim.input_calls().empty());
  EXPECT_EQ(sim.clipboard(), "keep");
  EXPECT_EQ(sim.clipboard_open_attempts(), 0);
}

TEST_F(Delivery, MethodByLengthModeAndProfile) {
  EXPECT_EQ(deliver(repeat(200)), DeliveryOutcome::typed);
  EXPECT_EQ(sim.text_of(editor), repeat(200));
  sim.set_text(editor, "");
  EXPECT_EQ(deliver(repeat(201)), DeliveryOutcome::pasted);
  EXPECT_EQ(sim.text_of(editor), repeat(201));

  auto by_clipboard = context();
  by_clipboard.settings.injection = kivo::InjectionMode::clipboard;
  sim.set_text(editor, "");
  EXPECT_EQ(inject_transcript(sim, by_clipboard, "short").value(), DeliveryOutcome::pasted);

  sim.set_foreground(notepad);
  EXPECT_EQ(deliver("note"), DeliveryOutcome::pasted);
  EXPECT_EQ(sim.text_of(notepad), "note");

  sim.set_foreground(slack);  // Enter sends: newlines flattened, profile pacing
  EXPECT_EQ(deliver("first line\nsecond line"), DeliveryOutcome::typed);
  EXPECT_EQ(sim.text_of(slack), "first line second line");
  auto injecting = LogCapture::shared().with("injecting");
  ASSERT_FALSE(injecting.empty());
  EXPECT_EQ(injecting.back()["app"], "slack.exe");
  EXPECT_EQ(injecting.back()["class"], "Chrome_WidgetWin_1");
  EXPECT_EQ(injecting.back()["strategy"], "type");
  EXPECT_EQ(injecting.back()["paced"], true);
}

TEST_F(Delivery, NotepadFallsBackToTypingWhenPastingFails) {
  sim.set_foreground(notepad);
  sim.hold_clipboard(20);  // the paste's save and set both give up
  EXPECT_EQ(deliver("note"), DeliveryOutcome::typed);
  EXPECT_EQ(sim.text_of(notepad), "note");
  auto failed = LogCapture::shared().with("injection attempt failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["strategy"], "paste");
}

TEST_F(Delivery, ElevatedWindowGetsTheClipboard) {
  sim.set_foreground(admin);
  EXPECT_EQ(deliver("secret plan"), DeliveryOutcome::clipboard_elevated);
  EXPECT_EQ(sim.clipboard(), "secret plan");
  EXPECT_EQ(sim.text_of(admin), "");
  auto logged = LogCapture::shared().with("could not type the transcript; it has been put on the clipboard");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["refusal"], "Elevated");
  EXPECT_EQ(logged[0]["chars"], 11);
}

TEST_F(Delivery, PartlyTypedTextIsNotPastedAgain) {
  sim.limit_next_send_input(10);  // five characters arrive, then the rest is lost
  EXPECT_EQ(deliver("hello world"), DeliveryOutcome::clipboard_failed);
  EXPECT_EQ(sim.text_of(editor), "hello");
  EXPECT_EQ(sim.clipboard(), "hello world");
  auto failed = LogCapture::shared().with("injection attempt failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(
      failed[0]["error"],
      "the operating system refused: SendInput delivered 10 of 22 input events; the text at the caret is incomplete");
}

TEST_F(Delivery, NothingWorksAndTheClipboardIsHeld) {
  sim.set_foreground(admin);
  sim.hold_clipboard(-1);
  auto r = inject_transcript(sim, context(), "text");
  ASSERT_FALSE(r);
  // The second attempt was the paste, which could not reach the clipboard.
  EXPECT_EQ(r.error().detail(), "another application is holding the clipboard");
  EXPECT_EQ(LogCapture::shared().with("could not type the transcript and could not reach the clipboard either").size(),
            1u);
}

// ---------------------------------------------------------------- partial updates

TEST(PartialUpdatePlan, Table) {
  struct Case {
    std::string typed, next;
    PartialUpdate update;
  };
  const Case cases[] = {
      {"", "hello", PartialAppend{"hello"}},
      {"hello", "hello world", PartialAppend{" world"}},
      {"hello world", "hello world", PartialNothing{}},
      {"their", "there is", PartialReplace{2, "re is"}},
      {"hello world", "hello wor", PartialReplace{2, ""}},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9!", PartialReplace{2, "!"}},  // characters, not bytes
      {"abc", "", PartialReplace{3, ""}},
      // Each width of a character before the change, at the first lead byte of each width: the
      // backspaces count characters and the text typed starts at the first that changed.
      {"\u0080a", "\u0080b", PartialReplace{1, "b"}},
      {"caf\u00e9 x", "caf\u00e9 y", PartialReplace{1, "y"}},
      {"\u0800a", "\u0800b", PartialReplace{1, "b"}},
      {"\u20ac1", "\u20ac2", PartialReplace{1, "2"}},
      {"\U00010000a", "\U00010000b", PartialReplace{1, "b"}},
      {"\U0001F600 a", "\U0001F600 b", PartialReplace{1, "b"}},
      // Two emoji of one leading surrogate: one character each, one backspace.
      {"ok \U0001F600", "ok \U0001F642", PartialReplace{1, "\U0001F642"}},
  };
  for (const auto& c : cases) {
    std::string typed = c.typed;
    EXPECT_EQ(plan_partial_update(typed, c.next), c.update) << c.typed << " -> " << c.next;
    EXPECT_EQ(typed, c.next);
  }
}

// Dictations into several windows in turn: each window keeps the blank after what Kivo left there,
// and the user's own last press there since decides where they typed or clicked.
TEST_F(Delivery, EachWindowKeepsItsOwnTrailAndTheUsersLastKeyDecides) {
  InjectionContext c = context();
  c.trail = std::make_shared<DeliveryTrail>();
  auto into = [&](WindowHandle w, std::string_view text) {
    sim.set_foreground(w);
    ASSERT_TRUE(inject_transcript(sim, c, text));
  };
  into(editor, "\u00c4rger.");
  into(other_editor, "Ab.");
  into(editor, "\u00f1");
  into(other_editor, "Ab.");
  into(editor, "Gr\u00fc\u00dfe.");
  EXPECT_EQ(sim.text_of(editor), "\u00c4rger. \u00f1 Gr\u00fc\u00dfe.");
  EXPECT_EQ(sim.text_of(other_editor), "Ab. Ab.");
  struct Case {
    std::function<void()> user;
    std::string before, after;
  };
  // What is left of the caret after an erasing key or a click is unknown: a blank, rather than words
  // run together (the cost: one blank too many where nothing is left, as after the whole line erased).
  const Case cases[] = {
      {[&] { sim.key_event('X', kWmKeydown); }, "x", "x Next."},            // a typed character: a blank
      {[&] { sim.key_event(0x20, kWmKeydown); }, "x ", "x Next."},          // a typed blank: none more
      {[&] { sim.key_event(kVkReturn, kWmKeydown); }, "", "Next."},         // a new line: none
      {[&] { sim.key_event(kVkBack, kWmKeydown); }, "Ab", "Ab Next."},      // erased: unknown
      {[&] { sim.key_event(kVkBack, kWmKeydown); }, "", " Next."},          // erased: unknown
      {[&] { sim.user_clicks(); }, "Ab.", "Ab. Next."},                     // clicked somewhere: unknown
      {[&] { sim.key_event(kVkLShift, kWmKeydown); }, "Ab.", "Ab. Next."},  // a modifier alone: Kivo's trail
  };
  for (const auto& k : cases) {
    sim.set_foreground(notepad);
    sim.set_text(notepad, "");
    into(notepad, "Ab.");
    sim.set_text(notepad, k.before);  // what the user's key left, as the field would hold it
    k.user();
    into(notepad, "Next.");
    EXPECT_EQ(sim.text_of(notepad), k.after);
  }
}

// Where the text before the caret cannot be read, one dictation "Ab." after what a person does, in
// an xterm, a text box and another window of programs that do not let it be read. `right` is what
// the person means; `got` what Kivo gives, the same but for the two cases no rule can tell from their
// neighbours without reading the text: after a restart a window with text looks like a new, empty
// one (c against f), and a click at the end of a text like a click into an empty field (d against g).
TEST(Spacing, WhereTheTextCannotBeReadTheLatestPressOrDeliveryInTheWindowDecides) {
  struct Person {
    kivo::ManualClock clock;
    SimDesktop sim{clock};
    WindowHandle term = 0, box = 0, other = 0;
    InjectionContext ctx;
    Person() {
      sim.add_process(16, "/usr/bin/xterm");
      sim.add_process(17, "/usr/lib/chromium/chromium");
      sim.add_process(18, "/usr/bin/wish");
      term = sim.add_window(kivo::platform::testing::DesktopFixture::window("XTerm", 16));
      box = sim.add_window(kivo::platform::testing::DesktopFixture::window("Chromium", 17));
      other = sim.add_window(kivo::platform::testing::DesktopFixture::window("Tk", 18));
      ctx.settings = kivo::default_settings();
      ctx.trail = std::make_shared<DeliveryTrail>();
    }
    void focus(WindowHandle w) { sim.set_foreground(w); }  // by the keyboard or a new window: no press
    void click(WindowHandle w) {
      sim.set_foreground(w);
      sim.user_clicks();
    }
    void type(std::string_view keys) {  // the person's own keys, as the field then holds them
      const WindowHandle w = sim.foreground_window();
      for (const char k : keys) {
        sim.key_event(k == '\n' ? kVkReturn : static_cast<std::uint32_t>(std::toupper(k)), kWmKeydown);
        sim.set_text(w, k == '\n' ? "" : sim.text_of(w) + k);
      }
    }
    void dictate() { ASSERT_TRUE(inject_transcript(sim, ctx, "Ab.")); }
  };
  struct Case {
    const char* name;
    std::function<void(Person&)> before;
    WindowHandle Person::*into;
    std::string right, got;
  };
  const Case cases[] = {
      {"a. windows switched by clicking: xterm",
       [](Person& p) { p.focus(p.term), p.dictate(), p.click(p.other), p.dictate(), p.click(p.term); }, &Person::term,
       "Ab. Ab.", "Ab. Ab."},
      {"b. windows switched by clicking: a text box",
       [](Person& p) { p.focus(p.box), p.dictate(), p.click(p.other), p.dictate(), p.click(p.box); }, &Person::box,
       "Ab. Ab.", "Ab. Ab."},
      {"c. after a restart, into a text", [](Person& p) { p.sim.set_text(p.box, "Hello there."), p.focus(p.box); },
       &Person::box, "Hello there. Ab.", "Hello there.Ab."},
      {"d. a click at the end of a text", [](Person& p) { p.sim.set_text(p.box, "Hello there."), p.click(p.box); },
       &Person::box, "Hello there. Ab.", "Hello there. Ab."},
      {"e. Enter in the xterm, then back to the text box",
       [](Person& p) { p.focus(p.box), p.dictate(), p.focus(p.term), p.type("ls\n"), p.focus(p.box); }, &Person::box,
       "Ab. Ab.", "Ab. Ab."},
      {"f. a new prompt", [](Person& p) { p.focus(p.term); }, &Person::term, "Ab.", "Ab."},
      {"f. a new text box", [](Person& p) { p.focus(p.box); }, &Person::box, "Ab.", "Ab."},
      {"g. a click into an empty field",
       [](Person& p) { p.focus(p.box), p.dictate(), p.sim.set_text(p.box, ""), p.click(p.box); }, &Person::box, "Ab.",
       " Ab."},
      {"the person's own word", [](Person& p) { p.focus(p.box), p.type("hi"); }, &Person::box, "hi Ab.", "hi Ab."},
      {"the person's own blank", [](Person& p) { p.focus(p.box), p.type("hi "); }, &Person::box, "hi Ab.", "hi Ab."},
      {"a command run after a dictation", [](Person& p) { p.focus(p.term), p.dictate(), p.type("\n"); }, &Person::term,
       "Ab.", "Ab."},
      {"a selecting click after a command", [](Person& p) { p.focus(p.term), p.type("ls\n"), p.click(p.term); },
       &Person::term, "Ab.", "Ab."},
      {"a selecting click after a word", [](Person& p) { p.focus(p.term), p.type("ls"), p.click(p.term); },
       &Person::term, "ls Ab.", "ls Ab."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "; meant: \"" + c.right + "\"");
    Person p;
    c.before(p);
    const WindowHandle into = p.*c.into;
    p.focus(into);
    p.dictate();
    EXPECT_EQ(p.sim.text_of(into), c.got);
  }
}

// A window whose program lets the text before its caret be read (a GTK or Qt text field) gets the
// blank that text calls for, whatever the trail would guess: after a restart (no trail), after a
// click, with the user's own text there. Typed or streamed alike.
TEST_F(Delivery, TheTextBeforeTheCaretDecidesWhereItCanBeRead) {
  SimWindow readable = window("GtkWindow", 15);
  readable.exposes_text = true;
  const WindowHandle field = sim.add_window(readable);
  struct Case {
    std::string before;
    bool clicked;
    std::string after;
  };
  const Case cases[] = {
      {"Hello there.", false, "Hello there. Caf\u00e9."},  // no trail: a fresh start over old text
      {"Hello there.", true, "Hello there. Caf\u00e9."},   // a click left the caret at the end
      {"", false, "Caf\u00e9."},                           // an empty field
      {"Hello ", true, "Hello Caf\u00e9."},                // the user's own blank
      {"see (", false, "see (Caf\u00e9."},                 // an opening bracket
      {"\u65e5\u672c", false, "\u65e5\u672c Caf\u00e9."},
  };
  for (const bool streamed : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(c.before + (streamed ? " (streamed)" : ""));
      InjectionContext ctx = context();
      ctx.trail = std::make_shared<DeliveryTrail>();
      sim.set_foreground(field);
      sim.set_text(field, c.before);
      if (c.clicked) sim.user_clicks();
      if (streamed) {
        StreamState s(ctx);
        ASSERT_TRUE(stream_partial_transcript(sim, s, "Caf\u00e9"));
        ASSERT_EQ(finish_streamed_transcript(sim, s, "Caf\u00e9.").value(), DeliveryOutcome::typed);
      } else {
        ASSERT_TRUE(inject_transcript(sim, ctx, "Caf\u00e9."));
      }
      EXPECT_EQ(sim.text_of(field), c.after);
    }
}

// In a terminal a click selects text and leaves the caret where it was: the trail still holds.
TEST_F(Delivery, AClickIntoATerminalKeepsItsTrail) {
  sim.add_process(16, "/usr/bin/xterm");
  const WindowHandle term = sim.add_window(window("XTerm", 16));
  InjectionContext c = context();
  c.trail = std::make_shared<DeliveryTrail>();
  sim.set_foreground(term);
  ASSERT_TRUE(inject_transcript(sim, c, "Ab."));
  sim.user_clicks();
  ASSERT_TRUE(inject_transcript(sim, c, "Ab."));
  EXPECT_EQ(sim.text_of(term), "Ab. Ab.");
}

// An empty delivery leaves the window's trail as it was.
TEST(Trail, AnEmptyDeliveryChangesNothing) {
  DeliveryTrail trail;
  trail.delivered(7, "Ab.", {});
  trail.delivered(7, "", {});
  EXPECT_EQ(trail.separator(7, "Next.", {}), " ");
  trail.delivered(8, "", {});
  EXPECT_EQ(trail.separator(8, "Next.", {}), "");
}

// ---------------------------------------------------------------- caret streaming

struct Streaming : Delivery {
  StreamState state{InjectionContext{}};
  void SetUp() override {
    Delivery::SetUp();
    state = StreamState(context());
  }
  bool stream(std::string_view partial) { return stream_partial_transcript(sim, state, partial); }
  DeliveryOutcome finish(std::string_view final_text) {
    auto r = finish_streamed_transcript(sim, state, final_text);
    EXPECT_TRUE(r.has_value());
    return r.value_or(DeliveryOutcome::empty);
  }
};

TEST_F(Streaming, AppendsAndTypesOnlyTheFullStopAtRelease) {
  EXPECT_TRUE(stream("hello"));
  EXPECT_EQ(sim.text_of(editor), "hello");
  EXPECT_TRUE(stream("hello world"));
  EXPECT_EQ(sim.text_of(editor), "hello world");
  EXPECT_TRUE(stream("hello world"));
  EXPECT_EQ(call_sizes(), (std::vector<std::size_t>{10, 12}));
  EXPECT_EQ(finish("hello world."), DeliveryOutcome::typed);
  EXPECT_EQ(sim.text_of(editor), "hello world.");
  EXPECT_EQ(call_sizes().back(), 2u);
  EXPECT_EQ(count_text_units(state), 12u);
}

TEST_F(Streaming, RevisionsEraseWithBackspace) {
  EXPECT_TRUE(stream("their"));
  EXPECT_TRUE(stream("there is"));
  EXPECT_EQ(sim.text_of(editor), "there is");
  auto warned = LogCapture::shared().with(
      "text already in the document is being replaced; either the recognizer revised itself or formatting answered "
      "differently for the longer input");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["during"], "partial");
  EXPECT_EQ(warned[0]["backspaces"], 2);
  EXPECT_EQ(warned[0]["chars"], 5);
  EXPECT_TRUE(stream("there is a"));
  EXPECT_TRUE(stream("there"));
  EXPECT_EQ(sim.text_of(editor), "there");
  EXPECT_EQ(finish("There."), DeliveryOutcome::typed);
  EXPECT_EQ(sim.text_of(editor), "There.");
  EXPECT_EQ(LogCapture::shared().with(warned[0]["message"].get<std::string>()).back()["during"], "release");
}

TEST_F(Streaming, RefusedStreamsGoThroughTheFinalDelivery) {
  sim.set_foreground(kivo_main);
  EXPECT_FALSE(stream("hello"));
  EXPECT_FALSE(stream("hello world"));
  EXPECT_FALSE(state.target.has_value());
  EXPECT_EQ(finish("hello world"), DeliveryOutcome::skipped);

  struct Case {
    WindowHandle window;
    kivo::InjectionMode mode;
    std::string partial;
  };
  const Case cases[] = {
      {notepad, kivo::InjectionMode::send_input, "hi"},
      {editor, kivo::InjectionMode::clipboard, "hi"},
      {editor, kivo::InjectionMode::send_input, repeat(201)},
  };
  for (const auto& c : cases) {
    sim.set_foreground(c.window);
    sim.set_text(c.window, "");
    StreamState s(context());
    s.context.settings.injection = c.mode;
    EXPECT_FALSE(stream_partial_transcript(sim, s, c.partial));
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(sim.text_of(c.window), "");
    EXPECT_EQ(finish_streamed_transcript(sim, s, c.partial).value(), DeliveryOutcome::pasted);
    EXPECT_EQ(sim.text_of(c.window), c.partial);
  }
}

TEST_F(Streaming, AFailedDeltaLosesNoWords) {
  EXPECT_TRUE(stream("hello"));
  sim.limit_next_send_input(0);  // the next keys are refused
  EXPECT_FALSE(stream("hello world"));
  EXPECT_TRUE(state.stopped);
  EXPECT_EQ(state.typed, "hello");  // only what reached the document
  EXPECT_EQ(LogCapture::shared()
                .with("could not type a partial; the rest of this dictation will be delivered on release")
                .size(),
            1u);
  EXPECT_FALSE(stream("hello world again"));
  EXPECT_EQ(finish("hello world again."), DeliveryOutcome::typed);
  EXPECT_EQ(sim.text_of(editor), "hello world again.");
  auto rest = LogCapture::shared().with("streaming stopped part-way; delivering only the remainder");
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0]["typed"], 5);
  EXPECT_EQ(rest[0]["remaining"], 13);
}

// The blanks between what the stream typed and the rest it could not are the rest's own, whichever
// they are.
TEST_F(Streaming, TheRestAfterAFailedDeltaKeepsItsLeadingBlanks) {
  for (const std::string blank : {" ", "\t", "\n", " \t"}) {
    SCOPED_TRACE(::testing::PrintToString(blank));
    sim.set_text(editor, "");
    state = StreamState(context());
    EXPECT_TRUE(stream("hello"));
    sim.limit_next_send_input(0);
    EXPECT_FALSE(stream("hello" + blank + "world"));
    EXPECT_EQ(finish("hello" + blank + "world."), DeliveryOutcome::typed);
    EXPECT_EQ(sim.text_of(editor), "hello" + blank + "world.");
  }
}

// A stream into a window Kivo typed into before is parted from that text as a delivery would be.
TEST_F(Streaming, AStreamAfterAnEarlierDictationIsPartedFromIt) {
  InjectionContext c = context();
  c.trail = std::make_shared<DeliveryTrail>();
  ASSERT_TRUE(inject_transcript(sim, c, "Ab."));
  state = StreamState(c);
  EXPECT_TRUE(stream("next"));
  EXPECT_TRUE(stream("next one"));
  EXPECT_EQ(finish("next one."), DeliveryOutcome::typed);
  EXPECT_EQ(sim.text_of(editor), "Ab. next one.");
}

// Another window took the focus mid-stream: no key of the stream reaches it, and at the release it
// gets the whole dictation, never a fragment glued to its text; the first window keeps its part.
TEST_F(Streaming, FocusMovingMidStreamSendsNothingToTheNewWindowAndTheWholeTextAtRelease) {
  EXPECT_TRUE(stream("dear team"));
  sim.set_text(other_editor, "draft: ");
  sim.set_foreground(other_editor);
  EXPECT_FALSE(stream("dear teams"));  // would be a Backspace into the other window
  EXPECT_EQ(sim.text_of(other_editor), "draft: ");
  EXPECT_EQ(sim.text_of(editor), "dear team");
  EXPECT_EQ(finish("Dear team, hello."), DeliveryOutcome::typed);
  EXPECT_EQ(sim.text_of(editor), "dear team");
  EXPECT_EQ(sim.text_of(other_editor), "draft: Dear team, hello.");
  EXPECT_EQ(state.stop, StreamStop::window_changed);
  EXPECT_EQ(state.left_behind, 9u);
}

// The focus went away and came back before the release: with no press of the user's in the window
// streamed into, its caret is still the stream's and the stream ends there as if never stopped;
// after a press there (the click that brought it back) nothing more is typed in it.
TEST_F(Streaming, FocusComingBackToTheStreamedWindow) {
  for (const bool clicked : {false, true}) {
    SCOPED_TRACE(clicked ? "clicked back" : "focus given back");
    sim.set_foreground(editor);
    sim.set_text(editor, "");
    sim.user_copies("kept");
    StreamState s(context());
    ASSERT_TRUE(stream_partial_transcript(sim, s, "their"));
    sim.set_foreground(other_editor);
    EXPECT_FALSE(stream_partial_transcript(sim, s, "there is"));
    sim.set_foreground(editor);
    if (clicked) sim.user_clicks();
    auto r = finish_streamed_transcript(sim, s, "There is.");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, clicked ? DeliveryOutcome::clipboard_failed : DeliveryOutcome::typed);
    EXPECT_EQ(sim.text_of(editor), clicked ? "their" : "There is.");
    EXPECT_EQ(sim.clipboard(), clicked ? "There is." : "kept");
    EXPECT_EQ(s.stop, clicked ? StreamStop::caret_moved : StreamStop::none);
    EXPECT_EQ(s.left_behind, clicked ? 5u : 0u);
  }
}

// The user's own key or click while the key is held: the caret may be somewhere else now, or on a
// selection of theirs, so nothing more is typed in that window in this dictation (a Backspace would
// erase their text, a character would replace their selection). What was not typed goes onto the
// clipboard (the whole text when the final text does not extend what was typed); the characters
// typed before stay, and the state says why, how many and which part is on the clipboard.
TEST_F(Streaming, AKeyOrClickWhileHoldingStopsRevisingInPlace) {
  struct Case {
    const char* name;
    std::string first, second, final_text;
    bool key;  // a key of the user's, else a click
    DeliveryOutcome outcome;
    std::string document;
    std::optional<std::string> clipboard;
    bool rest_on_clipboard;
  };
  const Case cases[] = {
      {"revision after a click", "their", "there is", "There is.", false, DeliveryOutcome::clipboard_failed,
       "draft their", "There is.", false},
      {"revision after a key", "their", "there is", "There is.", true, DeliveryOutcome::clipboard_failed, "draft their",
       "There is.", false},
      {"the final text extends what was typed", "hello", "hello world", "hello world.", false,
       DeliveryOutcome::clipboard_failed, "draft hello", " world.", true},
      {"nothing was left to type", "hello", "hello", "hello", true, DeliveryOutcome::empty, "draft hello", std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    sim.set_text(editor, "draft ");
    sim.user_copies("kept");
    StreamState s(context());
    const std::size_t calls = sim.input_calls().size();
    ASSERT_TRUE(stream_partial_transcript(sim, s, c.first)) << c.name;
    if (c.key)
      sim.key_event(0x24 /* Home */, kWmKeydown);
    else
      sim.user_clicks();
    EXPECT_EQ(stream_partial_transcript(sim, s, c.second), c.second == c.first) << c.name;
    EXPECT_EQ(sim.input_calls().size(), calls + 1) << c.name << ": only the first partial was typed";
    auto r = finish_streamed_transcript(sim, s, c.final_text);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, c.outcome) << c.name;
    EXPECT_EQ(sim.text_of(editor), c.document) << c.name;
    EXPECT_EQ(sim.clipboard(), c.clipboard.value_or("kept")) << c.name;
    EXPECT_EQ(s.stop, StreamStop::caret_moved) << c.name;
    EXPECT_EQ(s.left_behind, count_chars(c.first)) << c.name;
    EXPECT_EQ(s.rest_on_clipboard, c.rest_on_clipboard) << c.name;
    for (const auto& call : sim.input_calls())
      for (const auto& k : call) EXPECT_NE(k.vk, kVkBack) << c.name << ": a Backspace was sent";
  }
  EXPECT_EQ(LogCapture::shared()
                .with("a key was pressed or the pointer clicked while streaming; the rest of this dictation will be "
                      "delivered on release")
                .size(),
            4u);
  // A modifier alone (Shift, the push-to-talk key) moves no caret.
  StreamState s(context());
  sim.set_text(editor, "");
  ASSERT_TRUE(stream_partial_transcript(sim, s, "their"));
  sim.key_event(kVkRControl, kWmKeydown);
  sim.key_event(kVkLShift, kWmKeydown);
  EXPECT_TRUE(stream_partial_transcript(sim, s, "there"));
  EXPECT_EQ(sim.text_of(editor), "there");
}

// A click into a terminal selects text and never moves its caret: the stream carries on. A key
// there (an arrow moves the line editor's caret) stops it, as in any window.
TEST_F(Streaming, AClickIntoATerminalDoesNotStopTheStream) {
  sim.add_process(16, "/usr/bin/xterm");
  const WindowHandle term = sim.add_window(window("XTerm", 16));
  sim.set_foreground(term);
  StreamState s(context());
  ASSERT_TRUE(stream_partial_transcript(sim, s, "list"));
  sim.user_clicks();
  EXPECT_TRUE(stream_partial_transcript(sim, s, "lost files"));
  EXPECT_EQ(sim.text_of(term), "lost files");
  sim.key_event(0x25 /* Left */, kWmKeydown);
  EXPECT_FALSE(stream_partial_transcript(sim, s, "lost files here"));
  EXPECT_EQ(s.stop, StreamStop::caret_moved);
  EXPECT_EQ(sim.text_of(term), "lost files");
}

TEST_F(Streaming, FocusMovingBeforeReleaseSendsNoBackspace) {
  EXPECT_TRUE(stream("their"));
  sim.set_text(other_editor, "xyz ");
  sim.set_foreground(other_editor);
  EXPECT_EQ(finish("there"), DeliveryOutcome::typed);
  EXPECT_EQ(sim.text_of(editor), "their");
  EXPECT_EQ(sim.text_of(other_editor), "xyz there");
  EXPECT_EQ(state.stop, StreamStop::window_changed);
  EXPECT_EQ(state.left_behind, 5u);
  for (const auto& call : sim.input_calls())
    for (const auto& k : call) EXPECT_NE(k.vk, kVkBack) << "a Backspace was sent";
}

TEST_F(Streaming, EmptyFinalAfterFlatteningErasesEverything) {
  sim.set_foreground(slack);
  EXPECT_TRUE(stream("hello"));
  EXPECT_EQ(finish("\n"), DeliveryOutcome::typed);
  EXPECT_EQ(sim.text_of(slack), "");
}

TEST_F(Streaming, AFailedFinalDeltaPutsTheTextOnTheClipboard) {
  EXPECT_TRUE(stream("their"));
  sim.limit_next_send_input(0);
  EXPECT_EQ(finish("there"), DeliveryOutcome::clipboard_failed);
  EXPECT_EQ(sim.clipboard(), "there");
  EXPECT_TRUE(stream("x") == false);
}

// ---------------------------------------------------------------- foreground and friends

TEST_F(Delivery, ForegroundApplication) {
  const WindowHandle own[] = {kivo_main};
  sim.set_foreground(0);
  auto none = foreground_app_info(sim, own);
  EXPECT_FALSE(none.exe || none.class_name || none.ours);

  sim.set_foreground(editor);
  auto app = foreground_app_info(sim, own);
  EXPECT_EQ(app.exe, "editor.exe");
  EXPECT_EQ(app.class_name, "EditorWindow");
  EXPECT_FALSE(app.ours);

  sim.set_foreground(admin);  // its image cannot be read
  auto elevated = foreground_app_info(sim, own);
  EXPECT_FALSE(elevated.exe);
  EXPECT_EQ(elevated.class_name, "RegEdit_RegEdit");

  sim.set_foreground(kivo_main);
  EXPECT_TRUE(foreground_app_info(sim, own).ours);
  EXPECT_FALSE(foreground_app_info(sim, {}).ours);

  sim.add_process(40,
                  "C:\\Apps\\\xC3\x89"
                  "DIT.EXE");  // only ASCII letters are lowered
  auto w = sim.add_window(window("X", 40));
  sim.set_foreground(w);
  EXPECT_EQ(foreground_app_info(sim, own).exe,
            "\xC3\x89"
            "dit.exe");
}

TEST(DiskFree, NearestExistingFolder) {
  auto tmp = std::filesystem::temp_directory_path();
  auto there = disk_free_bytes(tmp.string());
  ASSERT_TRUE(there.has_value());
  auto missing = disk_free_bytes((tmp / "kivo-not-yet" / "models").string());
  ASSERT_TRUE(missing.has_value());
  EXPECT_GT(*missing, 0u);
  EXPECT_FALSE(disk_free_bytes(std::string("/tmp/a\0b", 8)).has_value());
}

// A probe answers for every path until it is taken away; then the volume answers again.
TEST(DiskFree, AProbeAnswersInTheVolumesPlaceUntilItIsReset) {
  const auto tmp = std::filesystem::temp_directory_path().string();
  std::vector<std::string> asked;
  set_disk_free_probe([&](std::string_view path) -> std::optional<std::uint64_t> {
    asked.emplace_back(path);
    return path.ends_with("full") ? std::optional<std::uint64_t>(0) : std::nullopt;
  });
  EXPECT_EQ(disk_free_bytes("/nowhere/full"), std::optional<std::uint64_t>(0));
  EXPECT_EQ(disk_free_bytes(tmp), std::nullopt);
  EXPECT_EQ(disk_free_bytes(std::string("/tmp/a\0b", 8)), std::nullopt) << "a NUL never reaches the probe";
  set_disk_free_probe({});
  EXPECT_TRUE(disk_free_bytes(tmp).has_value());
  EXPECT_EQ(asked, (std::vector<std::string>{"/nowhere/full", tmp}));
}

TEST_F(Delivery, DecodeThreadPriority) {
  auto both = raise_decode_thread_priority(sim);
  EXPECT_TRUE(both.priority_raised && both.throttling_disabled);
  sim.refuse_throttling(true);
  auto half = raise_decode_thread_priority(sim);
  EXPECT_TRUE(half.priority_raised);
  EXPECT_FALSE(half.throttling_disabled);
  auto warned = LogCapture::shared().lines();
  std::size_t warnings = 0;
  for (auto& l : warned) warnings += l["level"] == "WARN" || l["level"] == "warn";
  EXPECT_EQ(warnings, 1u);
}
