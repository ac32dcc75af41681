#include "kivo/text/pipeline.hpp"

#include "kivo/core/log.hpp"
#include "kivo/text/unicode.hpp"

namespace kivo::text {

std::string_view stage_kind_name(StageKind k) {
  switch (k) {
    case StageKind::fillers:
      return "fillers";
    case StageKind::punctuation:
      return "punctuation";
    case StageKind::sentences:
      return "sentences";
    case StageKind::dictionary:
      return "dictionary";
    case StageKind::code:
      return "code";
    case StageKind::snippets:
      return "snippets";
  }
  return "?";
}

CoreResult<StageOutput> FormatStage::apply_with_effects(std::string_view text, const FormatContext& ctx) const {
  auto r = apply(text, ctx);
  if (!r) return std::unexpected(std::move(r).error());
  return StageOutput{std::move(*r), {}};
}

StageList StageSet::to_list() const {
  StageList list;
  for (std::size_t i = 0; i < kStageKinds; ++i)
    if (enabled[i] && slots[i]) list.emplace_back(static_cast<StageKind>(i), slots[i]);
  return list;
}

std::vector<std::string_view> stage_names(const StageList& list) {
  std::vector<std::string_view> names;
  for (const auto& [kind, stage] : list) names.push_back(stage_kind_name(kind));
  return names;
}

std::string names_field(const std::vector<std::string_view>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "\"";
    out += names[i];
    out += "\"";
  }
  return out + "]";
}

std::string names_field(const std::vector<StageKind>& kinds) {
  std::vector<std::string_view> names;
  for (StageKind k : kinds) names.push_back(stage_kind_name(k));
  return names_field(names);
}

FormatOutcome apply_text_pipeline(const StageList& stages, std::string_view raw, const FormatContext& ctx) {
  const std::string_view cid = ctx.correlation_id ? std::string_view(*ctx.correlation_id) : std::string_view("-");
  FormatOutcome out;
  if (trim_unicode_space(raw).empty()) {
    log::debug("empty transcript; no formatter run", {{"correlation_id", cid}, {"chars_in", raw.size()}});
    return out;
  }
  std::string current = to_valid_utf8(raw);
  // The character counts of the closing event are only taken when it is written.
  const bool logged = log::enabled(log::Level::debug, KIVO_LOG_TARGET);
  const std::size_t chars_in = logged ? uni::scalar_count(current) : 0;
  for (const auto& [kind, stage] : stages) {
    auto r = stage->apply_with_effects(current, ctx);
    if (!r) {
      log::warn("formatter failed; keeping the text it was given and continuing",
                {{"stage", stage_kind_name(kind)}, {"error", r.error().message()}});
      out.failed.push_back(kind);
      continue;
    }
    current = std::move(r->text);
    out.ran.push_back(kind);
    out.effects.reserve(out.effects.size() + r->effects.size());
    for (auto& e : r->effects) out.effects.emplace_back(kind, std::move(e));
  }
  if (logged)
    log::debug("text pipeline applied", {{"correlation_id", cid},
                                         {"ran", names_field(out.ran)},
                                         {"failed", names_field(out.failed)},
                                         {"chars_in", chars_in},
                                         {"chars_out", uni::scalar_count(current)},
                                         {"effects", out.effects.size()}});
  out.text = std::move(current);
  return out;
}

}  // namespace kivo::text
