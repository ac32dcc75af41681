#include "kivo/core/app_tables.hpp"
#include "kivo/text/code.hpp"

namespace kivo::text {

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
  return t;
}

}  // namespace kivo::text
