#include "kivo/core/app_tables.hpp"
#include "kivo/text/code.hpp"

namespace kivo::text {

namespace {

// The last word of a text without a full stop that ends it (an ellipsis is kept), and whether one did.
std::pair<std::string_view, bool> last_word(std::string_view t) {
  const std::size_t end = t.find_last_not_of(" \t\r\n");
  if (end == std::string_view::npos) return {{}, false};
  t = t.substr(0, end + 1);
  const bool stop = t.ends_with('.') && !t.ends_with("..");
  if (stop) t.remove_suffix(1);
  const std::size_t start = t.find_last_of(" \t\r\n");
  return {start == std::string_view::npos ? t : t.substr(start + 1), stop};
}

// The sentence stage ends a dictation with a full stop. After a last word this stage wrote (an
// identifier, a path, a symbol) the stop would read as part of it (`ls src/app.ts.` at a shell), so
// it goes.
std::string without_stop_after_code(std::string_view before, std::string t) {
  const auto [was, had_stop] = last_word(before);
  const auto [now, has_stop] = last_word(t);
  if (!had_stop || !has_stop || now == was) return t;
  t.erase(t.find_last_not_of(" \t\r\n"), 1);
  return t;
}

}  // namespace

CoreResult<std::string> CodeStage::apply(std::string_view text, const FormatContext& ctx) const {
  const std::optional<std::string_view> app =
      ctx.target_app ? std::optional<std::string_view>(*ctx.target_app) : std::nullopt;
  const CodeApp* override_row = find_app_override(app, apps_);
  const AppClass cls = override_row ? override_row->class_ : classify_code_app(app);
  if (cls == AppClass::prose) return std::string(text);
  const IdentifierStyle style = override_row && override_row->style ? *override_row->style : default_style_;

  std::string t = identifiers_ ? identifiers_pass(text, style, symbols_) : std::string(text);
  std::string_view prefix;
  if (app && cls != AppClass::terminal && file_tagging_) {
    const std::string name = normalise_app_name(*app);
    if (name == "cursor.exe" || name == "windsurf.exe") prefix = "@";
  }
  t = file_name_pass(t, prefix);
  t = paths_pass(t);
  t = symbols_pass(t);
  if (cls == AppClass::terminal) t = flatten_for_terminal(t);
  return without_stop_after_code(text, std::move(t));
}

}  // namespace kivo::text
