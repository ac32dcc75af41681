#include "kivo/platform/injector.hpp"

#include <set>

#include "kivo/core/app_tables.hpp"
#include "kivo/core/log.hpp"
#include "kivo/platform/foreground.hpp"
#include "kivo/platform/inject.hpp"

#include "inject_detail.hpp"

namespace kivo::platform {

namespace {

constexpr std::string_view kTarget = "kivo_platform_win::injector";

std::string_view or_unknown(const std::optional<std::string>& s) { return s ? std::string_view(*s) : "unknown"; }

std::string_view quirk_or_none(const std::optional<std::string_view>& q) { return q ? *q : "none"; }

DeliveryOutcome clipboard_outcome(ClipboardReason r) {
  return r == ClipboardReason::elevated ? DeliveryOutcome::clipboard_elevated : DeliveryOutcome::clipboard_failed;
}

// The scalar values of a UTF-8 text.
std::u32string scalars(std::string_view text) {
  std::u32string out;
  std::u16string u = utf8_to_utf16(text);
  for (std::size_t i = 0; i < u.size(); ++i) {
    char32_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (u[++i] - 0xDC00);
    out.push_back(c);
  }
  return out;
}

// Byte length of the first `n` scalar values of `text`.
std::size_t prefix_bytes(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    i = std::min(text.size(), i + len);
  }
  return i;
}

std::size_t leading_blanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  return i;
}

bool is_blank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0xA0 || c == 0x3000; }

// Characters that attach to what stands before them.
bool attaches_left(char32_t c) {
  return std::u32string_view(U".,;:!?)]}\u2026\u201D\u2019%").find(c) != std::u32string_view::npos;
}

// Characters after which the next word follows without a blank.
bool opens(char32_t c) { return std::u32string_view(U"([{\u201C\u2018\"'/-").find(c) != std::u32string_view::npos; }

// The blank between what stands before the caret (its last character; 0 for nothing, or unknown)
// and the text that follows.
std::string blank_between(char32_t before, std::u32string_view next) {
  if (before == 0 || is_blank(before) || opens(before)) return "";
  if (next.empty() || is_blank(next.front()) || attaches_left(next.front())) return "";
  return " ";
}

bool is_terminal(const ForegroundApp& app) { return classify_code_app(app_table_name(app)) == AppClass::terminal; }

// The user's presses as the trail of a window counts them: in a terminal, clicks that only select
// text leave its caret where it was.
UserPresses trail_presses(UserPresses p, bool terminal) {
  if (terminal) {
    p.count -= p.selects;
    p.last = p.last_beside_selects;
  }
  return p;
}

// What goes before `text` delivered into the window of `snap`: read from the window where its
// program lets the text before the caret be read, else as the trail of deliveries there guesses.
std::string separator_here(Desktop& desktop, const InjectionContext& context, const ForegroundSnapshot& snap,
                           std::string_view text) {
  if (!context.trail || snap.app.ours) return "";
  if (const auto before = desktop.text_before_caret(snap.window)) {
    const std::u32string chars = scalars(*before);
    return blank_between(chars.empty() ? 0 : chars.back(), scalars(text));
  }
  return context.trail->separator(snap.window, text,
                                  trail_presses(desktop.user_presses_in(snap.window), is_terminal(snap.app)));
}

// The final delivery. `keep_leading_blanks`: the text continues something already in the document,
// so the blanks that separate it from that text are delivered too (the plan trims them).
CoreResult<DeliveryOutcome> deliver(Desktop& desktop, const InjectionContext& context, std::string_view text,
                                    bool keep_leading_blanks) {
  ForegroundSnapshot snap = foreground_snapshot(desktop, context.own_windows);
  const ForegroundApp& app = snap.app;
  InjectionPlan plan = plan_injection(text, app, context.settings);
  if (keep_leading_blanks && !plan.text.empty())
    plan.text.insert(0, text.substr(0, leading_blanks(text)));
  else if (!plan.ours)
    plan.text.insert(0, separator_here(desktop, context, snap, plan.text));
  log::debug("injecting",
             {{"app", or_unknown(app.exe)},
              {"class", or_unknown(app.class_name)},
              {"strategy", plan.paste ? "paste" : "type"},
              {"paste_keys", plan.paste_keys == PasteKeys::ctrl_shift_v ? "ctrl+shift+v"
                             : plan.paste_keys == PasteKeys::none       ? "none"
                                                                        : "ctrl+v"},
              {"chars", count_chars(plan.text)},
              {"paced", plan.pace.has_value()},
              {"quirk", quirk_or_none(plan.quirk)},
              {"ours", plan.ours}},
             kTarget);
  if (plan.ours) {
    log::info("the foreground window is ours; nothing was typed", {}, kTarget);
    return DeliveryOutcome::skipped;
  }
  if (plan.text.empty()) return DeliveryOutcome::empty;

  bool elevated = false;
  std::optional<CoreError> last;
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool paste = (attempt == 0) == plan.paste;
    // A program with no paste key gets no second try by the clipboard.
    if (paste && plan.paste_keys == PasteKeys::none) break;
    CoreResult<void> r;
    std::size_t typed_events = 0;
    if (paste)
      r = paste_text(desktop, plan.text, plan.paste_keys);
    else
      r = detail::type_unicode_text_counted(desktop, plan.text, plan.pace, typed_events);
    if (r) {
      if (context.trail)
        context.trail->delivered(snap.window, plan.text,
                                 trail_presses(desktop.user_presses_in(snap.window), is_terminal(snap.app)));
      return paste ? DeliveryOutcome::pasted : DeliveryOutcome::typed;
    }
    log::warn("injection attempt failed", {{"strategy", paste ? "paste" : "type"}, {"error", r.error().message()}},
              kTarget);
    elevated = elevated || r.error().kind() == CoreErrorKind::permission;
    last = r.error();
    if (!paste && typed_events > 0) {
      // Part of the text is already in the document: pasting all of it would type it twice.
      log::warn("part of the transcript was typed; it is not pasted again", {{"events", typed_events}}, kTarget);
      break;
    }
  }
  ClipboardReason reason = elevated ? ClipboardReason::elevated : ClipboardReason::failed;
  if (auto put = set_clipboard_text(desktop, plan.text); !put) {
    log::error("could not type the transcript and could not reach the clipboard either",
               {{"error", put.error().message()}}, kTarget);
    return std::unexpected(*last);
  }
  log::error("could not type the transcript; it has been put on the clipboard",
             {{"refusal", clipboard_reason_name(reason)}, {"chars", count_chars(plan.text)}}, kTarget);
  return clipboard_outcome(reason);
}

// Puts `text` on the clipboard after a failed stream: Clipboard Failed, or the clipboard's error.
CoreResult<DeliveryOutcome> to_clipboard(Desktop& desktop, std::string_view text) {
  if (text.empty()) return DeliveryOutcome::clipboard_failed;
  KIVO_TRY(set_clipboard_text(desktop, text));
  return DeliveryOutcome::clipboard_failed;
}

std::string prepare_streamed_text(const StreamState& state, std::string_view text) {
  ForegroundApp target = state.target.value_or(ForegroundApp{});
  std::string out = plan_injection(text, target, state.context.settings).text;
  if (!out.empty()) out.insert(0, state.separator);
  return out;
}

// The streamed dictation is complete at the caret.
DeliveryOutcome streamed_in_full(Desktop& desktop, const StreamState& state) {
  if (state.context.trail)
    state.context.trail->delivered(state.target_window, state.typed,
                                   trail_presses(desktop.user_presses_in(state.target_window), state.terminal));
  return DeliveryOutcome::typed;
}

// Whether the user pressed something since the stream began that may have moved its caret: in a
// terminal, clicks that only select text do not.
bool pressed_since(const StreamState& state, const UserPresses& now) {
  if (state.terminal) return now.count - now.selects != state.presses.count - state.presses.selects;
  return now.count != state.presses.count;
}

// Whether the caret may no longer be where the stream left it: another window has the focus, or the
// user pressed a key or clicked since the stream began. Backspaces then could erase the user's own
// text, so the stream stops and what is left is delivered on release.
bool interrupted(Desktop& desktop, StreamState& state) {
  if (state.stopped) return state.stop == StreamStop::window_changed || state.stop == StreamStop::caret_moved;
  if (desktop.foreground_window() != state.target_window) {
    log::warn("the focus moved to another window; the rest of this dictation will be delivered on release", {},
              kTarget);
    state.stop = StreamStop::window_changed;
  } else if (pressed_since(state, desktop.user_presses())) {
    log::warn(
        "a key was pressed or the pointer clicked while streaming; the rest of this dictation will be "
        "delivered on release",
        {}, kTarget);
    state.stop = StreamStop::caret_moved;
  } else {
    return false;
  }
  state.stopped = true;
  return true;
}

bool type_delta(Desktop& desktop, StreamState& state, std::string_view tail, std::size_t erase) {
  auto chars = scalars(tail);
  std::set<char32_t> distinct(chars.begin(), chars.end());
  log::debug("typing a delta", {{"chars", chars.size()}, {"distinct", distinct.size()}, {"backspaces", erase}},
             kTarget);
  if (interrupted(desktop, state)) return false;
  CoreResult<void> r = send_backspaces(desktop, erase);
  if (r && !tail.empty()) r = type_unicode_text(desktop, tail, state.pacing);
  if (!r) {
    log::warn("could not type a partial; the rest of this dictation will be delivered on release",
              {{"error", r.error().message()}}, kTarget);
    state.stopped = true;
    state.stop = StreamStop::failed;
    return false;
  }
  return true;
}

void log_replacement(std::string_view during, std::size_t erase, std::string_view tail) {
  log::warn(
      "text already in the document is being replaced; either the recognizer revised itself or formatting "
      "answered differently for the longer input",
      {{"during", during}, {"backspaces", erase}, {"chars", count_chars(tail)}}, kTarget);
}

// The release of a stream that stopped before it: `moved` when the caret stopped being the stream's.
// Nothing is typed where the user pressed something (a selection of theirs would be replaced), and
// the dictation is never split between two places: after a window change the window in front gets
// the whole text, after the user's own press the clipboard gets what was not typed.
CoreResult<DeliveryOutcome> finish_stopped_stream(Desktop& desktop, StreamState& state, std::string_view final_text,
                                                  std::string_view prepared, bool moved) {
  std::string typed = std::move(state.typed);
  state.typed.clear();
  if (moved) state.left_behind = count_chars(typed);
  // What was streamed stands at the caret of its window, unless the user moved that caret.
  if (state.context.trail && state.stop != StreamStop::caret_moved)
    state.context.trail->delivered(state.target_window, typed, trail_presses(state.presses_in_target, state.terminal));
  const bool extends = prepared.starts_with(typed);
  const std::string_view rest = extends ? prepared.substr(typed.size()) : prepared;
  if (state.stop == StreamStop::caret_moved) {
    log::warn("the user pressed a key or clicked in the window streamed into; nothing more is typed there",
              {{"typed", count_chars(typed)}, {"remaining", count_chars(rest)}, {"whole", !extends}}, kTarget);
    if (rest.empty()) return DeliveryOutcome::empty;
    state.rest_on_clipboard = extends && !typed.empty();
    return to_clipboard(desktop, rest);
  }
  if (state.stop == StreamStop::window_changed) {
    log::warn("the focus moved to another window while streaming; the whole text goes to the window in front",
              {{"typed", count_chars(typed)}}, kTarget);
    return deliver(desktop, state.context, final_text, false);
  }
  if (extends) {
    log::warn("streaming stopped part-way; delivering only the remainder",
              {{"typed", count_chars(typed)}, {"remaining", count_chars(rest)}}, kTarget);
    return deliver(desktop, state.context, rest, !typed.empty());
  }
  log::error("streaming left text that the final transcript does not extend", {{"typed", count_chars(typed)}}, kTarget);
  return to_clipboard(desktop, prepared);
}

}  // namespace

std::string_view delivery_outcome_text(DeliveryOutcome o) {
  switch (o) {
    case DeliveryOutcome::typed:
      return "typed";
    case DeliveryOutcome::pasted:
      return "pasted";
    case DeliveryOutcome::clipboard_elevated:
      return "clipboard-elevated";
    case DeliveryOutcome::clipboard_failed:
      return "clipboard-failed";
    case DeliveryOutcome::skipped:
      return "skipped";
    case DeliveryOutcome::empty:
      return "empty";
  }
  return "empty";
}

std::string_view clipboard_reason_name(ClipboardReason r) {
  return r == ClipboardReason::elevated ? "Elevated" : "Failed";
}

std::string DeliveryTrail::separator(WindowHandle window, std::string_view text, const UserPresses& now) const {
  const std::u32string next = scalars(text);
  if (window == 0) return "";
  const std::optional<Last> known = windows_.with([&](const Windows& w) -> std::optional<Last> {
    auto it = w.last.find(window);
    if (it == w.last.end()) return std::nullopt;
    return it->second;
  });
  if (!known && now.count == 0) return "";  // nothing is known of the window
  char32_t before = known ? known->scalar : 0;
  // The user typed or clicked there since: their last press is the better guess of what is left of
  // the caret. A blank of theirs needs none more; after a click or an erasing or moving key, what is
  // there is unknown, and a blank too many is put rather than words run together.
  if (!known || now.count != known->presses) before = now.last == UserPress::blank ? U' ' : U'a';
  return blank_between(before, next);
}

void DeliveryTrail::delivered(WindowHandle window, std::string_view text, const UserPresses& now) {
  const std::u32string chars = scalars(text);
  if (chars.empty() || window == 0) return;
  windows_.with([&](Windows& w) {
    w.last[window] = {chars.back(), now.count, w.next++};
    if (w.last.size() <= kWindows) return;
    auto oldest = w.last.begin();
    for (auto it = w.last.begin(); it != w.last.end(); ++it)
      if (it->second.order < oldest->second.order) oldest = it;
    w.last.erase(oldest);
  });
}

CoreResult<DeliveryOutcome> inject_transcript(Desktop& desktop, const InjectionContext& context,
                                              std::string_view text) {
  return deliver(desktop, context, text, false);
}

PartialUpdate plan_partial_update(std::string& typed, std::string_view next) {
  if (next == typed) return PartialNothing{};
  if (next.starts_with(typed)) {
    PartialAppend a{std::string(next.substr(typed.size()))};
    typed = std::string(next);
    return a;
  }
  auto old_chars = scalars(typed), new_chars = scalars(next);
  std::size_t common = 0;
  while (common < old_chars.size() && common < new_chars.size() && old_chars[common] == new_chars[common]) ++common;
  PartialReplace r{old_chars.size() - common, std::string(next.substr(prefix_bytes(next, common)))};
  typed = std::string(next);
  return r;
}

bool stream_partial_transcript(Desktop& desktop, StreamState& state, std::string_view partial) {
  if (state.stopped) return false;
  if (!state.target) {
    ForegroundSnapshot snap = foreground_snapshot(desktop, state.context.own_windows);
    InjectionPlan plan = plan_injection(partial, snap.app, state.context.settings);
    if (!plan.stream) {
      log::debug("not streaming this dictation; it will be delivered on release",
                 {{"app", or_unknown(snap.app.exe)}, {"ours", plan.ours}, {"strategy", plan.paste ? "paste" : "type"}},
                 kTarget);
      state.stopped = true;
      state.stop = StreamStop::refused;
      return false;
    }
    log::debug("streaming this dictation into the caret",
               {{"app", or_unknown(snap.app.exe)},
                {"class", or_unknown(snap.app.class_name)},
                {"quirk", quirk_or_none(plan.quirk)}},
               kTarget);
    state.pacing = plan.pace;
    state.target = snap.app;
    state.target_window = snap.window;
    state.presses = desktop.user_presses();
    state.presses_in_target = desktop.user_presses_in(snap.window);
    state.terminal = is_terminal(snap.app);
    state.separator = separator_here(desktop, state.context, snap, plan.text);
  }
  std::string prepared = prepare_streamed_text(state, partial);
  // What was typed is remembered only once its keys are delivered, so a failed delta loses nothing.
  std::string next = state.typed;
  PartialUpdate update = plan_partial_update(next, prepared);
  bool ok = true;
  if (auto* a = std::get_if<PartialAppend>(&update)) {
    ok = type_delta(desktop, state, a->text, 0);
  } else if (auto* r = std::get_if<PartialReplace>(&update)) {
    log_replacement("partial", r->erase, r->text);
    ok = type_delta(desktop, state, r->text, r->erase);
  }
  if (ok) state.typed = std::move(next);
  return ok;
}

CoreResult<DeliveryOutcome> finish_streamed_transcript(Desktop& desktop, StreamState& state,
                                                       std::string_view final_text) {
  if (!state.target) return inject_transcript(desktop, state.context, final_text);
  std::string prepared = prepare_streamed_text(state, final_text);
  bool moved = interrupted(desktop, state);
  if (moved && state.stop == StreamStop::window_changed && desktop.foreground_window() == state.target_window) {
    // The focus came back to the window streamed into. Its caret is still the stream's unless the
    // user pressed something there meanwhile.
    if (pressed_since(state, desktop.user_presses())) {
      state.stop = StreamStop::caret_moved;
    } else {
      log::info("the focus came back to the window streamed into; the stream carries on there", {}, kTarget);
      state.stopped = false;
      state.stop = StreamStop::none;
      moved = false;
    }
  }
  if (state.stopped) return finish_stopped_stream(desktop, state, final_text, prepared, moved);
  std::string next = state.typed;
  PartialUpdate update = plan_partial_update(next, prepared);
  if (std::holds_alternative<PartialNothing>(update)) return streamed_in_full(desktop, state);
  if (auto* a = std::get_if<PartialAppend>(&update)) {
    if (type_delta(desktop, state, a->text, 0)) {
      state.typed = std::move(next);
      return streamed_in_full(desktop, state);
    }
    return to_clipboard(desktop, prepared);
  }
  auto& r = std::get<PartialReplace>(update);
  log_replacement("release", r.erase, r.text);
  if (type_delta(desktop, state, r.text, r.erase)) {
    state.typed = std::move(next);
    return streamed_in_full(desktop, state);
  }
  return to_clipboard(desktop, final_text);
}

std::size_t count_text_units(const StreamState& state) { return count_chars(state.typed); }

}  // namespace kivo::platform
