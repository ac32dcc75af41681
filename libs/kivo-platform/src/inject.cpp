/*
 * Puts text into the focused application, either as Unicode keystrokes or through the clipboard
 * and a paste chord, and can also send backspaces. Each way builds a list of key-down and key-up
 * events that carry the injection tag, and hands it to send_input. Typing and backspaces tell a
 * refused call, where no event went in, from a partial one that leaves the text incomplete. The
 * internal clipboard helpers expect the clipboard to be open already; their callers open it with
 * retries and close it again.
 */
#include "kivo/platform/inject.hpp"

#include <algorithm>
#include <set>

#include "kivo/core/log.hpp"
#include "kivo/platform/hook.hpp"

#include "inject_detail.hpp"

namespace kivo::platform {

namespace {

constexpr std::string_view kTypeTarget = "kivo_platform_win::inject";
constexpr std::string_view kPasteTarget = "kivo_platform_win::inject_paste";
constexpr const char* kBlocked = "SendInput was blocked, which means a window running as administrator has focus";

KeyInput tagged(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
  return KeyInput{vk, scan, flags, kInjectionTag};
}

// Reads the clipboard's text while it is open; nullopt when it holds none.
std::optional<std::string> read_clipboard_locked(Desktop& desktop) {
  auto units = desktop.clipboard_text();
  if (!units) return std::nullopt;
  // The text ends at the first NUL even if the buffer is longer. With no NUL, nul is npos and
  // substr() takes everything.
  auto nul = units->find(u'\0');
  return utf16_to_utf8_lossy(std::u16string_view(*units).substr(0, nul));
}

}  // namespace

// Makes a down and an up event for each UTF-16 unit. A line feed becomes the Return key and a
// carriage return is dropped, so a CRLF breaks the line once: the letter a, a CRLF and the letter
// b give six events. A character that needs a surrogate pair, as many emoji do, gives four.
std::vector<KeyInput> typing_events(std::string_view text) {
  std::vector<KeyInput> events;
  std::u16string units = utf8_to_utf16(text);
  events.reserve(units.size() * 2);
  for (char16_t u : units) {
    if (u == u'\r') continue;
    if (u == u'\n') {
      events.push_back(tagged(kVkReturn, 0, 0));
      events.push_back(tagged(kVkReturn, 0, kKeyeventfKeyup));
      continue;
    }
    events.push_back(tagged(0, u, kKeyeventfUnicode));
    events.push_back(tagged(0, u, kKeyeventfUnicode | kKeyeventfKeyup));
  }
  return events;
}

// The result counts events, two for each unit: no pace gives 80 events or 40 units, and a batch of
// 5 gives 10. The floor of 2 matters for a batch of 0, which would otherwise keep the typing loop
// from moving on.
std::size_t events_per_call(const std::optional<TypingPace>& pace) {
  if (!pace) return 80;
  return static_cast<std::size_t>(std::max<std::uint64_t>(2, 2 * pace->batch));
}

CoreResult<void> type_unicode_text(Desktop& desktop, std::string_view text, const std::optional<TypingPace>& pace) {
  std::size_t delivered = 0;
  return detail::type_unicode_text_counted(desktop, text, pace, delivered);
}

CoreResult<void> detail::type_unicode_text_counted(Desktop& desktop, std::string_view text,
                                                   const std::optional<TypingPace>& pace, std::size_t& delivered) {
  // Written on each path, so after a failure the caller can still tell how many events went in.
  delivered = 0;
  if (text.empty()) return {};
  auto events = typing_events(text);
  if (events.empty()) return {};
  // The log gets counts and a sum, not the text itself.
  if (log::enabled(log::Level::debug, kTypeTarget)) {
    std::u16string units = utf8_to_utf16(text);
    std::set<char16_t> distinct(units.begin(), units.end());
    std::uint64_t scan_sum = 0;
    for (char16_t u : units) scan_sum += u;
    log::debug(
        "typing",
        {{"units", units.size()}, {"distinct", distinct.size()}, {"scan_sum", scan_sum}, {"events", events.size()}},
        kTypeTarget);
  }
  const std::size_t batch = events_per_call(pace);
  const auto pause =
      pace ? std::chrono::duration_cast<Clock::duration>(pace->pause) : Clock::duration(std::chrono::milliseconds(4));
  auto is_high = [](const KeyInput& e) {
    return (e.flags & kKeyeventfUnicode) && e.scan >= 0xD800 && e.scan <= 0xDBFF;
  };
  for (std::size_t at = 0, n = 0; at < events.size(); at += n) {
    // The pause falls between calls and not before the first: 100 plain letters are 200 events,
    // sent without a pace as 80, 80 and 40 with two pauses of 4 ms.
    if (at > 0 && pause > Clock::duration::zero()) desktop.sleep_for(pause);
    // When the cut would fall just after a high surrogate, the batch gives back that unit's two
    // events, so 80 becomes 78. A batch of 2 has nothing to give back and grows to 4 to take in
    // the low half. n stays even either way, so a key's down and up also stay together.
    n = std::min(batch, events.size() - at);
    // Both halves of a surrogate pair go in one call: an application reading the first call on its
    // own would see half a character.
    if (at + n < events.size() && is_high(events[at + n - 1])) n = n > 2 ? n - 2 : n + 2;
    // A batch accepted only in part does not end the loop; the shortfall shows in the total
    // compared at the end.
    std::uint32_t sent = desktop.send_input(std::span<const KeyInput>(events.data() + at, n));
    if (sent == 0) return std::unexpected(CoreError::permission(kBlocked));
    delivered += sent;
  }
  if (delivered != events.size())
    return std::unexpected(CoreError::os_refused("SendInput delivered " + std::to_string(delivered) + " of " +
                                                 std::to_string(events.size()) +
                                                 " input events; the text at the caret is incomplete"));
  return {};
}

// All the backspaces go in one call, because SendInput lets no other input come between the events
// of a single call.
CoreResult<void> send_backspaces(Desktop& desktop, std::size_t count) {
  if (count == 0) return {};
  std::vector<KeyInput> events;
  events.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    events.push_back(tagged(kVkBack, 0, 0));
    events.push_back(tagged(kVkBack, 0, kKeyeventfKeyup));
  }
  std::uint32_t sent = desktop.send_input(events);
  if (sent == 0) return std::unexpected(CoreError::permission(kBlocked));
  if (sent < events.size())
    return std::unexpected(CoreError::os_refused("SendInput delivered " + std::to_string(sent) + " of " +
                                                 std::to_string(events.size()) +
                                                 " backspaces; the text at the caret is in an unknown state"));
  return {};
}

// Only one window can have the clipboard open at a time. Ten attempts have nine waits of 10 ms
// between them, so giving up takes about 90 ms. After success the caller must close the clipboard.
CoreResult<void> open_clipboard_with_retry(Desktop& desktop) {
  for (int attempt = 1; attempt <= 10; ++attempt) {
    if (desktop.open_clipboard()) return {};
    if (attempt < 10) desktop.sleep_for(std::chrono::milliseconds(10));
  }
  return std::unexpected(CoreError::device_gone("another application is holding the clipboard"));
}

namespace {

// Writes the text into the open clipboard: the buffer is allocated and locked first, and only then is the
// clipboard emptied, so a failed allocation leaves the user's content where it was.
CoreResult<void> write_open_clipboard(Desktop& desktop, std::string_view text) {
  std::u16string units = utf8_to_utf16(text);
  // Windows expects clipboard text to end in a NUL, so it is part of the buffer.
  units.push_back(u'\0');
  switch (desktop.prepare_clipboard_text(units)) {
    case ClipboardWrite::ok:
      break;
    case ClipboardWrite::alloc_failed:
      return std::unexpected(
          CoreError::os_refused("could not allocate for the clipboard: " + desktop.last_error_text()));
    case ClipboardWrite::lock_failed:
      return std::unexpected(CoreError::os_refused("could not lock the clipboard buffer"));
    case ClipboardWrite::set_failed:
      return std::unexpected(CoreError::os_refused("could not set the clipboard: " + desktop.last_error_text()));
  }
  // The prepared buffer has not been handed over at this point, so it is discarded when the
  // clipboard cannot be emptied.
  if (!desktop.empty_clipboard()) {
    auto e = CoreError::os_refused("could not clear the clipboard: " + desktop.last_error_text());
    desktop.discard_clipboard_text();
    return std::unexpected(std::move(e));
  }
  if (desktop.set_clipboard_text() == ClipboardWrite::ok) return {};
  return std::unexpected(CoreError::os_refused("could not set the clipboard: " + desktop.last_error_text()));
}

}  // namespace

CoreResult<void> set_clipboard_text(Desktop& desktop, std::string_view text) {
  KIVO_TRY(open_clipboard_with_retry(desktop));
  auto result = write_open_clipboard(desktop, text);
  desktop.close_clipboard();
  return result;
}

// Borrows the clipboard: saves its text, puts the new text in, sends the paste keys, waits and
// puts the saved text back. Once the whole chord has been sent the result is success, even if the
// clipboard cannot be restored; that is only logged.
CoreResult<void> paste_text(Desktop& desktop, std::string_view text, PasteKeys keys) {
  if (text.empty()) return {};
  if (keys == PasteKeys::none) return std::unexpected(CoreError::os_refused("this application has no paste key"));
  // Stays empty when the clipboard could not be opened or held no text. The paste goes ahead all
  // the same, and nothing is put back afterwards.
  std::optional<std::string> saved;
  if (open_clipboard_with_retry(desktop)) {
    saved = read_clipboard_locked(desktop);
    desktop.close_clipboard();
  }
  KIVO_TRY(set_clipboard_text(desktop, text));
  const bool shift = keys == PasteKeys::ctrl_shift_v;
  // The modifiers go down first and come up last, so that V is pressed while they are held.
  std::vector<KeyInput> chord{tagged(kVkControl, 0, 0)};
  if (shift) chord.push_back(tagged(kVkShift, 0, 0));
  chord.push_back(tagged(kVkV, 0, 0));
  chord.push_back(tagged(kVkV, 0, kKeyeventfKeyup));
  if (shift) chord.push_back(tagged(kVkShift, 0, kKeyeventfKeyup));
  chord.push_back(tagged(kVkControl, 0, kKeyeventfKeyup));
  if (desktop.send_input(chord) < chord.size()) {
    // Part of the chord may have gone in and left Ctrl or Shift down, which would turn the user's
    // next keys into shortcuts, so the modifiers are released.
    std::vector<KeyInput> release{tagged(kVkControl, 0, kKeyeventfKeyup)};
    if (shift) release.insert(release.begin(), tagged(kVkShift, 0, kKeyeventfKeyup));
    desktop.send_input(release);
    return std::unexpected(
        CoreError::permission(std::string(shift ? "Ctrl+Shift+V" : "Ctrl+V") +
                              " was blocked, which means a window running as administrator has focus"));
  }
  // The application reads the clipboard when it handles the keys, which can be after send_input
  // has returned. Restoring at once could make it paste the old text.
  desktop.sleep_for(std::chrono::milliseconds(120));
  if (!saved) return {};
  // Put the user's text back only while the clipboard still holds the transcript: anything else was
  // copied during the pause and must not be overwritten. The check and the write share one opening,
  // so nothing can slip in between them.
  auto opened = open_clipboard_with_retry(desktop);
  if (!opened) {
    log::debug("could not restore the clipboard after pasting", {{"error", opened.error().message()}}, kPasteTarget);
    return {};
  }
  // The expected text takes the same trip through UTF-16 as the clipboard's, so a sequence altered
  // by the conversion is not mistaken for something newly copied.
  if (read_clipboard_locked(desktop) != utf16_to_utf8_lossy(utf8_to_utf16(text))) {
    desktop.close_clipboard();
    log::debug("the clipboard changed while pasting; it was not restored", {}, kPasteTarget);
    return {};
  }
  auto restored = write_open_clipboard(desktop, *saved);
  desktop.close_clipboard();
  if (!restored)
    log::debug("could not restore the clipboard after pasting", {{"error", restored.error().message()}}, kPasteTarget);
  return {};
}

}  // namespace kivo::platform
