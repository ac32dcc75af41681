// Telling the user why a dictation failed: kivo://problem and the overlay's problem notice.
#include <nlohmann/json.hpp>

#include "kivo/core/log.hpp"

#include "dictation/context.hpp"
#include "dictation/events.hpp"

namespace kivo::dictation {

// The 4 that a turn is reset to has no case of its own and reads as unknown, like any other number
// above 3.
std::string_view app_class_name(std::uint8_t c) {
  switch (c) {
    case 0:
      return "editor";
    case 1:
      return "ai-chat";
    case 2:
      return "terminal";
    case 3:
      return "prose";
    default:
      return "unknown";
  }
}

namespace {

// How the clipboard's text is pasted in an application with these paste keys.
std::string paste_advice(PasteKeys keys) {
  // The phrase has to fit between a dash and a full stop, which is where both callers put it.
  switch (keys) {
    case PasteKeys::ctrl_v:
      return "press Ctrl+V";
    case PasteKeys::ctrl_shift_v:
      return "press Ctrl+Shift+V";
    case PasteKeys::none:
      break;
  }
  return "this app cannot paste it, so paste it into another app";
}

}  // namespace

std::string not_typed_message(PasteKeys keys) {
  if (keys == PasteKeys::ctrl_v) return problem::kNotTyped;
  return "Kivo could not type into that app. Your words are on the clipboard \u2014 " + paste_advice(keys) + ".";
}

// An empty answer means there is nothing to tell; the loop reports a hint only when it is not
// empty and the stream had not been stopped before.
std::string stream_stopped_hint(platform::StreamStop why) {
  switch (why) {
    case platform::StreamStop::window_changed:
      return "You switched windows, so Kivo stopped typing. When you release the key, the whole text goes to the "
             "window in front.";
    case platform::StreamStop::caret_moved:
      return "You pressed a key or clicked, so Kivo stopped typing. When you release the key, what it has not typed "
             "goes to the clipboard.";
    default:
      return "";
  }
}

// Builds the message from up to three pieces: why typing stopped, what stays behind, and where the
// remaining text went. It is empty when the stream was not stopped by a window switch or a caret
// move, or when nothing stays behind and the outcome needs no action.
std::string interrupted_stream_message(const platform::StreamState& stream, platform::DeliveryOutcome outcome,
                                       PasteKeys keys) {
  using O = platform::DeliveryOutcome;
  const bool window = stream.stop == platform::StreamStop::window_changed;
  if (!window && stream.stop != platform::StreamStop::caret_moved) return "";
  const std::size_t left_behind = stream.left_behind;
  const bool rest_typed = outcome == O::typed || outcome == O::pasted || outcome == O::empty;
  if (left_behind == 0 && rest_typed) return "";
  std::string out = window ? "You switched windows while Kivo was typing, so it stopped typing there."
                           : "You pressed a key or clicked while Kivo was typing, so it stopped typing there.";
  // One character left after a window switch gives "The 1 character it had typed stays in the
  // window you left", with no full stop, because the outcome below finishes the sentence.
  if (left_behind > 0) {
    const bool one = left_behind == 1;
    out += " The " + std::to_string(left_behind) +
           (one ? " character it had typed stays" : " characters it had typed stay") +
           (window ? " in the window you left"
            : one  ? " where it was"
                   : " where they were");
  }
  // With characters left behind, an ending continues that sentence after a semicolon; with none it
  // must start a sentence of its own. Typed, pasted and empty need only the first form, since the
  // early return has taken their zero case.
  switch (outcome) {
    case O::typed:
    case O::pasted:
      out +=
          window ? "; the whole text went to the window you switched to." : "; the rest went where the cursor is now.";
      break;
    case O::empty:
      out += ".";
      break;
    case O::skipped:
      out += left_behind > 0 ? "; nothing more was typed into Kivo's own window, and the whole text is in your history."
                             : " Nothing was typed into Kivo's own window; the text is in your history.";
      break;
    case O::clipboard_elevated:
    case O::clipboard_failed:
      // "The rest" is said only when characters stay behind and the stream marks the clipboard as
      // holding just the remainder.
      out += left_behind == 0 ? " The whole text" : stream.rest_on_clipboard ? "; the rest" : "; the whole text";
      out += " is on the clipboard \u2014 " + paste_advice(keys) + ".";
      break;
  }
  return out;
}

// The flag is cancelled before it is dropped further down, because afterwards the turn could no
// longer signal the session. `session` keeps its number, which the loop compares with that of
// incoming events.
void DictationTurn::reset() {
  if (stop) stop->cancel();
  target_app.reset();
  resolved = false;
  stream.reset();
  started_at.reset();
  duration.reset();
  stop.reset();
  audio_hold.reset();
  app_class = 4;
}

// The loop calls this while it holds the policy's lock, so the overlay is told with a send that
// does not wait for room.
void report_dictation_problem(const shell::AppHandle& app, const std::optional<chan::Sender<HudMessage>>& hud,
                              std::string_view kind, std::string_view message) {
  if (auto r = app.emit(kProblemEvent, DictationProblem{std::string(kind), std::string(message)}); !r) {
    log::warn("could not tell the user why the dictation failed", {{"error", r.error().text}});
  }
  // the overlay's queue full or gone: the problem was already emitted above.
  if (hud) (void)hud->try_send(kHudProblem);
}

}  // namespace kivo::dictation
