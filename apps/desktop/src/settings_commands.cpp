// The settings family (the whole settings, onboarding, the text options, the active text pipeline,
// the coding tools) and the push-to-talk key family (the key choices, the hook's health, the main
// window's own push-to-talk).
#include <algorithm>
#include <array>

#include "kivo/core/app_tables.hpp"
#include "kivo/core/json_writer.hpp"
#include "kivo/core/log.hpp"
#include "kivo/ipc/arg_records.hpp"

#include "command_interface.hpp"
#include "command_support.hpp"

namespace kivo::desktop {

namespace {

// ---- settings, onboarding, text options ----

ipc::Answer complete_onboarding(AppState& state) {
  // The result has two layers. An empty optional means there was nothing to write; a filled one
  // carries the outcome of the save. The two checks after the call read the layers in that order.
  auto saved = with_app_settings(state, [&](Settings& s) -> std::optional<CoreResult<void>> {
    // A flag that is set but was never saved is saved again: the first run must not come back.
    if (s.onboarding.completed && !state.onboarding_unsaved.load()) return std::nullopt;
    // The flag stays set in memory even when the save fails, so the flag alone cannot tell whether
    // the file has it. Say the first save fails: completed and onboarding_unsaved are both true,
    // and the next call saves again. Once that succeeds onboarding_unsaved is false, and a third
    // call returns early.
    s.onboarding.completed = true;
    auto r = save_settings(s, state.config_path);
    state.onboarding_unsaved.store(!r);
    return r;
  });
  if (!saved) return ipc::answer_null();
  if (!*saved) return fail("onboarding finished but could not be saved", saved->error().message());
  log::info("onboarding finished", {}, kCommandsTarget);
  return ipc::answer_null();
}

// Carries the whole set of text options. The handler assigns it over the stored one, so a caller
// that wants to change one option has to send the others with it.
struct TextOptionsChange {
  TextOptions options;
};
template <class F>
void describe(F& f, TextOptionsChange& a) {
  f.record("TextOptionsChange");
  f("options", a.options);
}

ipc::Answer set_text_options(const shell::AppHandle&, AppState& state, const ipc::Call&, const TextOptionsChange& a) {
  const auto& o = a.options;
  // The new options are put in place and the pipeline rebuilt from them before the save is tried.
  // A failed save therefore leaves the new formatters working for this run, which is what the
  // error sentence tells the user.
  auto saved = with_app_settings(state, [&](Settings& s) {
    s.text = o;
    rebuild_pipeline_with(state, s);
    return save_settings(s, state.config_path);
  });
  if (!saved) return fail("the formatters changed but could not be saved", saved.error().message());
  return answer_pipeline(state);
}

// A coding tool as the code applications list shows it: shipped with Kivo, set by the user, or both.
struct CodeAppItem {
  // For a shipped tool this is the executable name from the built-in table, for a user's own entry
  // the name as the settings hold it. Overrides are matched to tools by comparing these names for
  // equality.
  std::string app;
  AppClass cls = AppClass::editor;
  // Empty for a shipped tool that has no override, since the built-in table gives only a class
  // here. Otherwise it is whatever the override holds, which may be empty too.
  std::optional<IdentifierStyle> style;
  bool shipped = false;
  bool overridden = false;
};
template <class F>
void describe(F& f, CodeAppItem& i) {
  f.record("CodeAppItem");
  f("app", i.app);
  // The page sees this field as "class"; the member has a shorter name because class is a C++
  // keyword.
  f("class", i.cls);
  f("style", i.style);
  f("shipped", i.shipped);
  f("overridden", i.overridden);
}

// Merges two sources into one sorted list: first a row for each shipped tool, with the user's
// override laid over it where there is one, then the overrides that match no shipped tool.
ipc::Answer code_apps(AppState& state) {
  std::vector<CodeAppItem> items;
  {
    // The overrides are copied out, so the merging and sorting below work on their own list and
    // not inside the settings access.
    const auto overrides = with_app_settings(state, [](const Settings& s) { return s.vibe.apps; });
    // The shipped tools this system has: on Linux the Windows executables (".exe") are left out.
    std::vector<CodingTool> tools;
    for (const auto& tool : coding_tools())
      if (!tool.exe.ends_with(".exe")) tools.push_back(tool);
    for (const auto& tool : tools) {
      // The first override with the tool's name wins. Its class and style replace the shipped ones
      // together, so an override without a style shows none.
      auto o = std::find_if(overrides.begin(), overrides.end(), [&](const CodeApp& a) { return a.app == tool.exe; });
      if (o != overrides.end())
        items.push_back({std::string(tool.exe), o->class_, o->style, true, true});
      else
        items.push_back({std::string(tool.exe), tool.cls, std::nullopt, true, false});
    }
    for (const auto& o : overrides) {
      // This looks in the filtered list, not the full table. An override for a name ending in
      // ".exe" finds no tool there and is shown as the user's own entry, with shipped false.
      bool shipped = std::any_of(tools.begin(), tools.end(), [&](const CodingTool& t) { return t.exe == o.app; });
      if (!shipped) items.push_back({o.app, o.class_, o.style, false, true});
    }
    std::stable_sort(items.begin(), items.end(), [](const CodeAppItem& a, const CodeAppItem& b) {
      // Classes are ordered by their text and not by enum value, so renaming one can move its
      // group in the list. Within a class the rows go by app name, and rows equal in both keep the
      // order they were added in.
      const auto ca = enum_text(a.cls), cb = enum_text(b.cls);
      if (ca != cb) return ca < cb;
      return a.app < b.app;
    });
  }
  return ipc::answer_value(items);
}

// ---- push-to-talk key ----

constexpr std::array<PushToTalkKey, 5> kKeys = {PushToTalkKey::right_ctrl, PushToTalkKey::left_ctrl,
                                                PushToTalkKey::right_alt, PushToTalkKey::right_shift,
                                                PushToTalkKey::f13};

std::optional<std::string> key_warning(PushToTalkKey k) {
  switch (k) {
    case PushToTalkKey::left_ctrl:
      return "Left Ctrl is the one most shortcuts are held with. Kivo never swallows the key, so shortcuts keep "
             "working, but every Ctrl+C will also start a dictation.";
    case PushToTalkKey::right_alt:
      return "Right Alt is AltGr on many European layouts. Binding it here will break typing @, €, backslash and "
             "pipe on those keyboards.";
    default:
      return std::nullopt;
  }
}

// Builds the answer shared by get_binding and set_binding, so the page can redraw from either. The
// options follow the order of kKeys, each with its warning if it has one.
ipc::BindingChoices binding_choices(PushToTalkKey current) {
  ipc::BindingChoices c;
  c.current = current;
  for (auto k : kKeys) c.options.push_back({std::string(enum_text(k)), key_warning(k)});
  return c;
}

// Without a hotkey source this gives a default HotkeyHealth instead of an error, so the health and
// probe commands can still log and answer.
platform::HotkeyHealth hook_health(AppState& state) {
  return state.hotkey.with(
      [](const std::unique_ptr<HotkeySource>& source) { return source ? source->health() : platform::HotkeyHealth{}; });
}

// The push-to-talk key chosen, by its id.
struct BindingChoice {
  std::string key;
};
template <class F>
void describe(F& f, BindingChoice& a) {
  f.record("BindingChoice");
  f("key", a.key);
}

ipc::Answer set_binding(const shell::AppHandle&, AppState& state, const ipc::Call&, const BindingChoice& a) {
  const auto& text = a.key;
  auto key = enum_from_text<PushToTalkKey>(text);
  if (!key) return fail(debug_quoted(text) + " is not a binding Kivo offers");
  // The running hook is rebound before anything is stored, so a key it refuses never reaches the
  // settings. With no source there is nothing to rebind; that counts as success and the choice is
  // still saved.
  auto rebound = state.hotkey.with([&](const std::unique_ptr<HotkeySource>& source) -> CoreResult<void> {
    if (!source) return {};
    return source->rebind(*key);
  });
  if (!rebound) return fail(rebound.error().message());
  PushToTalkKey now = *key;
  auto saved = with_app_settings(state, [&](Settings& s) {
    s.push_to_talk = *key;
    now = s.push_to_talk;
    return save_settings(s, state.config_path);
  });
  // By now the hook already listens for the new key. A failed save does not undo that, so the
  // error says the binding is active.
  if (!saved) return fail("the binding is active but could not be saved", saved.error().message());
  log::info("binding changed", {{"key", enum_text(*key)}}, kCommandsTarget);
  return ipc::answer_record(binding_choices(now));
}

ipc::Answer hotkey_health(AppState& state) {
  const auto h = hook_health(state);
  log::info("hotkey health",
            {{"delivered", h.delivered},
             {"dropped", h.dropped},
             {"silence_ms", h.silence_ms},
             {"idle_ms", h.idle_ms},
             {"available", h.available}},
            kCommandsTarget);
  return ipc::answer_value(h);
}

// A key event the webview saw: its code and whether it went down.
struct KeyEventSeen {
  std::string code;
  bool down = false;
};
template <class F>
void describe(F& f, KeyEventSeen& a) {
  f.record("KeyEventSeen");
  f("code", a.code);
  f("down", a.down);
}

// Only writes a log entry: no key event is passed on. It sets what the webview saw beside the
// hook's own counters, so the log can show a key that reached the window while the hook stayed
// silent.
ipc::Answer hotkey_probe(const shell::AppHandle&, AppState& state, const ipc::Call&, const KeyEventSeen& a) {
  const auto& [code, down] = a;
  const auto h = hook_health(state);
  log::debug("the webview saw a push-to-talk key event",
             {{"code", first_chars(code, 32)},
              {"down", down},
              {"hook_delivered", h.delivered},
              {"hook_silence_ms", h.silence_ms},
              {"idle_ms", h.idle_ms},
              {"hook_available", h.available}},
             kCommandsTarget);
  return ipc::answer_null();
}

// The push-to-talk key pressed (down) or let go.
struct KeyEdge {
  bool down = false;
};
template <class F>
void describe(F& f, KeyEdge& a) {
  f.record("KeyEdge");
  f("down", a.down);
}

ipc::Answer push_to_talk_from_hub(const shell::AppHandle&, AppState& state, const ipc::Call&, const KeyEdge& a) {
  const bool down = a.down;
  // An empty optional means there is no hotkey source at all; a filled one holds the result of
  // handing the edge to it. The two cases are logged and answered with different sentences.
  auto probed = state.hotkey.with([&](const std::unique_ptr<HotkeySource>& source) -> std::optional<CoreResult<void>> {
    if (!source) return std::nullopt;
    return source->probe(down ? platform::HotkeyEdge::pressed : platform::HotkeyEdge::released);
  });
  if (!probed) {
    log::warn("no hotkey source; the hub's push-to-talk was dropped", {{"down", down}}, kCommandsTarget);
    return fail("push-to-talk is not available in this session");
  }
  if (!*probed) {
    log::warn("the hub's push-to-talk could not be delivered", {{"down", down}, {"error", probed->error().message()}},
              kCommandsTarget);
    return fail("push-to-talk could not be delivered", probed->error().message());
  }
  return ipc::answer_null();
}

}  // namespace

// Cuts by UTF-8 characters rather than bytes, so valid text is never split inside a character.
// Text shorter than n characters comes back whole.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the character. For "€a" and n = 1, the first byte is 0xE2,
    // below 0xF0, so i moves by 3 and the result is the three bytes of "€".
    i += c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    ++count;
  }
  // A text that breaks off inside a character can push i past the end: a letter followed by a lone
  // 0xE2 takes i from 1 to 4 while the size is 2. The minimum brings it back to 2.
  return std::string(text.substr(0, std::min(i, text.size())));
}

void bind_settings_commands(CommandBinder& c) {
  c.on("get_settings", Kind::synchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call&) { return answer_settings(settings_copy(state)); })
      .takes_nothing()
      .answers<Settings>();
  c.on("complete_onboarding", Kind::synchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call&) { return complete_onboarding(state); })
      .takes_nothing()
      .answers<void>();
  c.on("set_text_options", Kind::synchronous, set_text_options).answers<text::TextPipelineInfo>();
  c.on("text_pipeline", Kind::synchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call&) { return answer_pipeline(state); })
      .takes_nothing()
      .answers<text::TextPipelineInfo>();
  c.on("code_apps", Kind::synchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call&) { return code_apps(state); })
      .takes_nothing()
      .answers<std::vector<CodeAppItem>>();
}

void bind_hotkey_commands(CommandBinder& c) {
  c.on("get_binding", Kind::synchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call&) {
         // The current key is read from the settings, not asked of the hook, so this answers even
         // when no hotkey source exists.
         const PushToTalkKey key = with_app_settings(state, [](const Settings& s) { return s.push_to_talk; });
         return ipc::answer_record(binding_choices(key));
       })
      .takes_nothing()
      .answers<ipc::BindingChoices>();
  c.on("set_binding", Kind::synchronous, set_binding).answers<ipc::BindingChoices>();
  c.on("hotkey_health", Kind::synchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call&) { return hotkey_health(state); })
      .takes_nothing()
      .answers<platform::HotkeyHealth>();
  c.on("hotkey_probe", Kind::synchronous, hotkey_probe).answers<void>();
  c.on("push_to_talk_from_hub", Kind::synchronous, push_to_talk_from_hub).answers<void>();
}

}  // namespace kivo::desktop
