#pragma once
// Typing and pasting at the caret of whatever application has the focus: paced Unicode key events,
// Backspace, the clipboard's text, and Ctrl+V with the user's clipboard text put back afterwards.
// Every synthetic keystroke carries kInjectionTag (hook.hpp).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/error.hpp"
#include "kivo/core/injection.hpp"
#include "kivo/platform/desktop.hpp"

namespace kivo::platform {

// The key events that type `text`: Enter for a line feed, nothing for a carriage return, a Unicode
// down/up pair for every UTF-16 unit of every other character.
std::vector<KeyInput> typing_events(std::string_view text);
// Events per input call: 80 without a pace, else max(2, 2 x batch).
std::size_t events_per_call(const std::optional<TypingPace>& pace);

// Types `text` at the caret in batches with the pace's pauses (the default pace when absent).
CoreResult<void> type_unicode_text(Desktop& desktop, std::string_view text, const std::optional<TypingPace>& pace);
// Presses Backspace `count` times in one call.
CoreResult<void> send_backspaces(Desktop& desktop, std::size_t count);
// Opens the clipboard (ten attempts, 10 ms apart); the caller closes it.
CoreResult<void> open_clipboard_with_retry(Desktop& desktop);
// Replaces the clipboard's content with `text`.
CoreResult<void> set_clipboard_text(Desktop& desktop, std::string_view text);
// Pastes `text` with Ctrl+V (or Ctrl+Shift+V, as `keys` says) and puts the previous clipboard text
// back, but only when the clipboard still holds `text` (what the user copied meanwhile is never
// overwritten).
CoreResult<void> paste_text(Desktop& desktop, std::string_view text, PasteKeys keys = PasteKeys::ctrl_v);

}  // namespace kivo::platform
