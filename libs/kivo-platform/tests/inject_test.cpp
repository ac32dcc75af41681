/*
 * Runs the typing, backspace and paste functions against a simulated desktop and checks both sides
 * of each: the input events, pauses and clipboard opens they cause, and the text that ends up in
 * the window. Text becomes down and up events sent in batches, while a paste goes through the
 * clipboard and a Ctrl+V, then puts back the user's text where it can. The desktop adds up its
 * calls, sleeps and open attempts over a test, so later expectations include what earlier steps
 * did. Limits, holds and foreground changes must therefore be set just before the call they are
 * meant for.
 */
#include "kivo/platform/inject.hpp"

#include <gtest/gtest.h>

#include "kivo/platform/hook.hpp"

#include "sim_fixture.hpp"

using namespace std::chrono_literals;
using namespace kivo::platform;
using kivo::CoreErrorKind;
using kivo::TypingPace;
using kivo::testing::LogCapture;

namespace {

struct Typing : kivo::platform::testing::DesktopFixture {};

// Empty, so the built-in pace applies: 80 events, which is 40 UTF-16 units, in a call and 4ms
// between calls.
const std::optional<TypingPace> kDefault;
const std::optional<TypingPace> kChatPace = TypingPace{50, 5ms};

}  // namespace

// The carriage return sends no key and the line feed becomes a Return press, so "a\r\nb" gives
// three keys and six events. The log counts units before that filtering, hence 4 units and a sum
// of 97 + 13 + 10 + 98 = 218 beside only 6 events.
TEST_F(Typing, EventsForCarriageReturnLineFeedAndTheirLog) {
  ASSERT_TRUE(type_unicode_text(sim, "a\r\nb", kDefault));
  auto calls = sim.input_calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& ev = calls[0];
  ASSERT_EQ(ev.size(), 6u);
  EXPECT_EQ(ev[0].scan, 'a');
  EXPECT_EQ(ev[0].flags, kKeyeventfUnicode);
  EXPECT_EQ(ev[1].flags, kKeyeventfUnicode | kKeyeventfKeyup);
  EXPECT_EQ(ev[2].vk, kVkReturn);
  EXPECT_EQ(ev[2].flags, 0u);
  EXPECT_EQ(ev[3].flags, kKeyeventfKeyup);
  EXPECT_EQ(ev[4].scan, 'b');
  for (auto& e : ev) EXPECT_EQ(e.extra_info, kInjectionTag);
  EXPECT_EQ(sim.text_of(editor), "a\nb");
  auto logged = LogCapture::shared().with("typing");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["units"], 4);
  EXPECT_EQ(logged[0]["distinct"], 4);
  EXPECT_EQ(logged[0]["scan_sum"], 'a' + 13 + 10 + 'b');
  EXPECT_EQ(logged[0]["events"], 6);
}

TEST_F(Typing, BatchesAndPauses) {
  struct Case {
    std::optional<TypingPace> pace;
    std::vector<std::size_t> calls;
    std::vector<kivo::Clock::duration> sleeps;
  };
  // Each of the 100 characters takes two events, 200 in all. A pace of 50 units gives calls of 100
  // events, and a pace of 0 still sends one unit at a time, so 100 calls of 2. Pauses fall between
  // calls and never after the last: three calls sleep twice, 100 calls sleep 99 times. A zero
  // pause records no sleep.
  const Case cases[] = {
      {kDefault, {80, 80, 40}, {4ms, 4ms}},
      {kChatPace, {100, 100}, {5ms}},
      {TypingPace{50, 0ms}, {100, 100}, {}},
      {TypingPace{0, 1ms}, std::vector<std::size_t>(100, 2), std::vector<kivo::Clock::duration>(99, 1ms)},
  };
  for (const auto& c : cases) {
    // A new clock and desktop for each case, since the recorded calls and sleeps would otherwise
    // add up across cases.
    kivo::ManualClock clk;
    SimDesktop s(clk);
    auto w = s.add_window({});
    s.set_foreground(w);
    auto start = clk.now();
    ASSERT_TRUE(type_unicode_text(s, std::string(100, 'x'), c.pace));
    std::vector<std::size_t> sizes;
    for (auto& call : s.input_calls()) sizes.push_back(call.size());
    EXPECT_EQ(sizes, c.calls);
    EXPECT_EQ(s.sleeps(), c.sleeps);
    kivo::Clock::duration total{};
    for (auto d : c.sleeps) total += d;
    EXPECT_EQ(clk.now() - start, total);  // the pauses ran on the desktop's clock
    EXPECT_EQ(s.text_of(w), std::string(100, 'x'));
  }
}

TEST_F(Typing, SurrogatePairsAreNeverSplitAcrossCalls) {
  // 39 characters fill 78 events; the emoji's four events would straddle the 80-event boundary.
  std::string text = std::string(39, 'x') + "\xF0\x9F\x98\x80" + "yz";
  ASSERT_TRUE(type_unicode_text(sim, text, kDefault));
  // The pair moves whole into the second call: 4 events for it and 2 each for y and z make 8.
  EXPECT_EQ(call_sizes(), (std::vector<std::size_t>{78, 8}));
  EXPECT_EQ(sim.text_of(editor), text);
  // A batch of one unit still carries a whole pair.
  kivo::ManualClock clk;
  SimDesktop s(clk);
  auto w = s.add_window({});
  s.set_foreground(w);
  ASSERT_TRUE(type_unicode_text(s,
                                "a\xF0\x9F\x98\x80"
                                "b",
                                TypingPace{1, 0ms}));
  std::vector<std::size_t> sizes;
  for (auto& call : s.input_calls()) sizes.push_back(call.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 4, 2}));
  EXPECT_EQ(s.text_of(w),
            "a\xF0\x9F\x98\x80"
            "b");
}

TEST_F(Typing, RefusedAndPartialDelivery) {
  // Text with nothing to type is a success and makes no input call.
  EXPECT_TRUE(type_unicode_text(sim, "", kDefault));
  EXPECT_TRUE(type_unicode_text(sim, "\r\r", kDefault));
  EXPECT_TRUE(sim.input_calls().empty());

  // The limit cuts only the first call: 50 of its 80 events arrive, then 80 and 40 in full, which
  // gives the 170 of 200 in the message.
  sim.limit_next_send_input(50);
  auto partial = type_unicode_text(sim, std::string(100, 'x'), kDefault);
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().kind(), CoreErrorKind::os_refused);
  EXPECT_EQ(partial.error().detail(),
            "SendInput delivered 170 of 200 input events; the text at the caret is incomplete");
  EXPECT_EQ(call_sizes().size(), 3u);  // a short call does not stop the loop

  // When the window in front is elevated the error kind is permission, not the os_refused of a
  // short delivery.
  sim.set_foreground(admin);
  auto blocked = type_unicode_text(sim, "hi", kDefault);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), CoreErrorKind::permission);
  EXPECT_EQ(blocked.error().detail(), "SendInput was blocked, which means a window running as administrator has focus");
  EXPECT_EQ(sim.text_of(admin), "");
}

TEST_F(Typing, Backspaces) {
  sim.set_text(editor,
               "ab\xF0\x9F\x98\x80"
               "cd");
  ASSERT_TRUE(send_backspaces(sim, 0));
  EXPECT_TRUE(sim.input_calls().empty());
  // One backspace erases one character, not one UTF-16 unit: d, c and the whole emoji go, leaving
  // "ab". All three travel in a single call of six events.
  ASSERT_TRUE(send_backspaces(sim, 3));
  EXPECT_EQ(call_sizes(), (std::vector<std::size_t>{6}));
  EXPECT_EQ(sim.text_of(editor), "ab");

  sim.limit_next_send_input(3);
  auto partial = send_backspaces(sim, 3);
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().detail(),
            "SendInput delivered 3 of 6 backspaces; the text at the caret is in an unknown state");
  sim.set_foreground(admin);
  EXPECT_EQ(send_backspaces(sim, 1).error().kind(), CoreErrorKind::permission);
}

TEST_F(Typing, ClipboardRetriesThenGivesUp) {
  // Nine opens fail and the tenth succeeds, with a 10ms sleep after each failure.
  sim.hold_clipboard(9);
  ASSERT_TRUE(set_clipboard_text(sim, "one"));
  EXPECT_EQ(sim.clipboard_open_attempts(), 10);
  EXPECT_EQ(sim.sleeps(), std::vector<kivo::Clock::duration>(9, 10ms));
  EXPECT_EQ(sim.clipboard(), "one");
  EXPECT_FALSE(sim.clipboard_is_open());

  // A hold of -1 does not run out. Ten more attempts bring the total to 20, but only nine more
  // sleeps, since the last failure returns at once. The earlier text "one" stays.
  sim.hold_clipboard(-1);
  auto held = set_clipboard_text(sim, "two");
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message(), "the device or engine went away: another application is holding the clipboard");
  EXPECT_EQ(sim.clipboard_open_attempts(), 20);
  EXPECT_EQ(sim.sleeps().size(), 18u);
  EXPECT_EQ(sim.clipboard(), "one");
}

TEST_F(Typing, ClipboardWriteFailuresCloseTheClipboard) {
  struct Case {
    ClipboardWrite how;
    bool empty_fails;
    const char* detail;
  };
  const Case cases[] = {
      {ClipboardWrite::alloc_failed, false,
       "could not allocate for the clipboard: Not enough memory resources are available to process this command. (os "
       "error 8)"},
      {ClipboardWrite::lock_failed, false, "could not lock the clipboard buffer"},
      {ClipboardWrite::set_failed, false,
       "could not set the clipboard: Not enough memory resources are available to process this command. (os error 8)"},
      {ClipboardWrite::ok, true,
       "could not clear the clipboard: Thread does not have a clipboard open. (os error 1418)"},
  };
  // Both failure switches and the user's text are set again in each round, so no case inherits the
  // state of the one before. For the text to survive a failed allocation or lock, those steps must
  // come before the clipboard is emptied.
  for (const auto& c : cases) {
    sim.user_copies("the user's own text");
    sim.fail_clipboard_write(c.how);
    sim.fail_empty_clipboard(c.empty_fails);
    auto r = set_clipboard_text(sim, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreErrorKind::os_refused);
    EXPECT_EQ(r.error().detail(), c.detail);
    EXPECT_FALSE(sim.clipboard_is_open());
    // A buffer that could not be allocated or locked, or a clipboard that could not be emptied, loses
    // nothing: the user's text is still there.
    if (c.how != ClipboardWrite::set_failed) {
      EXPECT_EQ(sim.clipboard(), "the user's own text") << c.detail;
    }
  }
}

TEST_F(Typing, PasteRestoresTheUsersText) {
  sim.user_copies("copied earlier");
  sim.set_text(editor, "Dear ");
  ASSERT_TRUE(paste_text(sim, "Sam, hello"));
  EXPECT_EQ(sim.text_of(editor), "Dear Sam, hello");
  EXPECT_EQ(sim.clipboard(), "copied earlier");
  EXPECT_FALSE(sim.ctrl_down());
  // The wait comes between Ctrl+V and the restore, because a window reads the clipboard in its own
  // time; restoring too early could paste the old text.
  EXPECT_EQ(sim.sleeps(), (std::vector<kivo::Clock::duration>{120ms}));
  auto calls = sim.input_calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 4u);
  EXPECT_EQ(calls[0][0].vk, kVkControl);
  EXPECT_EQ(calls[0][1].vk, kVkV);
  for (auto& e : calls[0]) EXPECT_EQ(e.extra_info, kInjectionTag);
}

// An image cannot be saved as text, so there is nothing to restore and the transcript stays. The
// two opens are the save and the set; a restore would have made a third.
TEST_F(Typing, PasteOverAnImageOrNothingLeavesTheTranscript) {
  sim.user_copies_image();
  ASSERT_TRUE(paste_text(sim, "transcript"));
  EXPECT_EQ(sim.clipboard(), "transcript");
  EXPECT_EQ(sim.text_of(editor), "transcript");
  ASSERT_TRUE(paste_text(sim, ""));
  EXPECT_EQ(sim.clipboard_open_attempts(), 2);  // the empty paste never touched the clipboard
}

TEST_F(Typing, PasteNeverRestoresOverWhatTheUserCopiedMeanwhile) {
  sim.user_copies("old");
  // The copy lands halfway through the 120ms wait, after the window has taken the transcript. The
  // restore has to notice that the clipboard changed and leave it alone.
  sim.at(clock.now() + 60ms, [&] { sim.user_copies("copied during the paste"); });
  ASSERT_TRUE(paste_text(sim, "transcript"));
  EXPECT_EQ(sim.clipboard(), "copied during the paste");
  EXPECT_EQ(sim.text_of(editor), "transcript");
}

TEST_F(Typing, PasteFailures) {
  sim.user_copies("mine");
  sim.hold_clipboard(-1);
  auto held = paste_text(sim, "transcript");
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().detail(), "another application is holding the clipboard");
  EXPECT_EQ(sim.clipboard_open_attempts(), 20);  // both retry periods
  EXPECT_TRUE(sim.input_calls().empty());

  // Lifts the endless hold, so that the next failure comes from the keys and not from the
  // clipboard.
  sim.hold_clipboard(0);
  sim.set_foreground(admin);
  auto blocked = paste_text(sim, "transcript");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), CoreErrorKind::permission);
  EXPECT_EQ(blocked.error().detail(), "Ctrl+V was blocked, which means a window running as administrator has focus");
  // After a blocked Ctrl+V the user's "mine" is not put back; the transcript stays available for
  // pasting by hand.
  EXPECT_EQ(sim.clipboard(), "transcript");
  auto calls = sim.input_calls();
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(calls[1].size(), 1u);  // the extra Ctrl key-up
  EXPECT_EQ(calls[1][0].vk, kVkControl);
  EXPECT_EQ(calls[1][0].flags, kKeyeventfKeyup);

  // A partial Ctrl+V into an ordinary window leaves Ctrl released too.
  sim.set_foreground(editor);
  // Two of the four events are the Ctrl and V presses, so both releases are lost and only the
  // extra key-up frees Ctrl. A short Ctrl+V reports permission even in an ordinary window, unlike
  // short typing.
  sim.limit_next_send_input(2);
  auto partial = paste_text(sim, "again");
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().kind(), CoreErrorKind::permission);
  EXPECT_FALSE(sim.ctrl_down());
}
