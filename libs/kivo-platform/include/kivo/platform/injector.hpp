#pragma once
// Delivering dictated text: the final delivery of a finished transcript (typed or pasted, with the
// other method and then the clipboard as fall-backs) and caret streaming of settled partials while
// the key is held, reconciled with the final transcript on release.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kivo/core/error.hpp"
#include "kivo/core/guarded.hpp"
#include "kivo/core/injection.hpp"
#include "kivo/core/settings.hpp"
#include "kivo/platform/desktop.hpp"

namespace kivo::platform {

// What the last delivery into each window left at its caret. Where the window's program does not let
// the text left of the caret be read, the latest of what happened in that window decides whether the
// next dictation there starts with a blank: Kivo's own delivery (after a word or a full stop a
// blank, however many other windows were dictated into meanwhile), else the user's last press into
// that window (after a typed character a blank, after a blank, Tab or Enter none). After a click or
// a key that erases or moves the caret, what is left of it is unknown and a blank is put; where
// nothing at all is known of the window (neither Kivo nor the user has typed there) none is, as in a
// new field or at a new prompt.
class DeliveryTrail {
 public:
  // " " when `text` would run into what stands left of the caret in `window`, else empty; `now` is
  // the desktop's count of the user's presses into that window.
  std::string separator(WindowHandle window, std::string_view text, const UserPresses& now) const;
  // `text` has reached the caret of `window`; `now` as above.
  void delivered(WindowHandle window, std::string_view text, const UserPresses& now);

  // Windows remembered at most; the one delivered into longest ago is forgotten first.
  static constexpr std::size_t kWindows = 64;

 private:
  struct Last {
    char32_t scalar = 0;
    std::uint64_t presses = 0;  // the user's presses into the window counted at the delivery
    std::uint64_t order = 0;    // when it was delivered, among the windows remembered
  };
  struct Windows {
    std::map<WindowHandle, Last> last;
    std::uint64_t next = 0;
  };
  Guarded<Windows> windows_;
};

// What one delivery needs: Kivo's own window handles, a consistent copy of the settings, and the
// trail of earlier deliveries (none: each delivery stands alone).
struct InjectionContext {
  std::vector<WindowHandle> own_windows;
  Settings settings;
  std::shared_ptr<DeliveryTrail> trail;
};

enum class DeliveryOutcome : std::uint8_t {
  typed = 0,
  pasted,
  clipboard_elevated,  // neither method worked, an elevated window has the focus; text on the clipboard
  clipboard_failed,    // neither method worked for another reason; text on the clipboard
  skipped,             // the foreground window is Kivo's own
  empty,               // nothing to deliver
};
// "typed", "pasted", "clipboard-elevated", "clipboard-failed", "skipped", "empty".
std::string_view delivery_outcome_text(DeliveryOutcome o);

enum class ClipboardReason : std::uint8_t { elevated, failed };
// "Elevated" or "Failed" (as logged in `refusal`).
std::string_view clipboard_reason_name(ClipboardReason r);

// Delivers a finished transcript to the foreground application. An error only when even the
// clipboard could not be set (the error of the last attempt).
CoreResult<DeliveryOutcome> inject_transcript(Desktop& desktop, const InjectionContext& context, std::string_view text);

// ---------------------------------------------------------------- caret streaming

struct PartialNothing {
  friend bool operator==(const PartialNothing&, const PartialNothing&) = default;
};
struct PartialAppend {
  std::string text;
  friend bool operator==(const PartialAppend&, const PartialAppend&) = default;
};
struct PartialReplace {
  std::size_t erase = 0;  // characters (Unicode scalar values) to remove before typing `text`
  std::string text;
  friend bool operator==(const PartialReplace&, const PartialReplace&) = default;
};
using PartialUpdate = std::variant<PartialNothing, PartialAppend, PartialReplace>;

// The keys that turn `typed` into `next`; `typed` becomes `next`.
PartialUpdate plan_partial_update(std::string& typed, std::string_view next);

// Why streaming stopped before the release.
enum class StreamStop : std::uint8_t {
  none = 0,
  refused,         // the plan did not allow streaming at the first partial
  failed,          // a delta could not be typed
  window_changed,  // another window took the focus
  caret_moved,     // the user pressed a key or clicked: the caret may no longer be where the stream left it
};

// The per-dictation state of caret streaming; made at the dictation's start.
struct StreamState {
  explicit StreamState(InjectionContext ctx) : context(std::move(ctx)) {}
  InjectionContext context;
  std::string typed;                    // what has reached the caret so far
  std::optional<ForegroundApp> target;  // fixed at the first partial
  WindowHandle target_window = 0;       // the window streamed into
  std::optional<TypingPace> pacing;
  std::string separator;  // put before the dictation's text (from the trail, fixed at the first partial)
  bool stopped = false;
  StreamStop stop = StreamStop::none;
  UserPresses presses;            // the user's presses counted when the stream began
  UserPresses presses_in_target;  // of those, the ones into the window streamed into
  bool terminal = false;  // the target is a terminal, whose caret a click of the first or third button never moves
  // After the release: characters the stream typed that stay in the document because the caret was
  // no longer theirs to revise (a window change or the user's own input).
  std::size_t left_behind = 0;
  // After the release of a stream stopped by the user's own press: the clipboard holds only what the
  // stream had not typed (else the whole text, when the final text does not extend what was typed).
  bool rest_on_clipboard = false;
};

// Types the difference of a settled, formatted partial. True when the partial is at the caret (or
// nothing needed doing); false when this dictation is not, or no longer, streamed.
bool stream_partial_transcript(Desktop& desktop, StreamState& state, std::string_view partial);
// Reconciles the final formatted transcript with what was streamed.
CoreResult<DeliveryOutcome> finish_streamed_transcript(Desktop& desktop, StreamState& state,
                                                       std::string_view final_text);
// Characters in `typed`.
std::size_t count_text_units(const StreamState& state);

}  // namespace kivo::platform
