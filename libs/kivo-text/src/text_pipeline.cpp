#include "kivo/text/text_pipeline.hpp"

#include "kivo/core/log.hpp"

namespace kivo::text {

namespace {

constexpr std::string_view kTarget = "kivo_desktop_lib::text";
constexpr std::size_t kProfileTermLimit = 200;

std::string names_of(const std::vector<std::string>& names) {
  std::vector<std::string_view> v(names.begin(), names.end());
  return names_field(v);
}

}  // namespace

TextPipelineInfo pipeline_info(const TextPipeline& p) {
  TextPipelineInfo i;
  i.stages.assign(p.stage_names.begin(), p.stage_names.end());
  i.partial_stages.assign(p.partial_stage_names.begin(), p.partial_stage_names.end());
  if (p.filler_set) i.filler_set = std::string(*p.filler_set);
  i.rules = p.rules;
  i.bias_phrases = p.bias_phrases;
  i.symbols = p.symbols;
  i.near_miss_terms = p.near_miss_terms;
  i.app_class = std::string(p.app_class);
  i.workspace = p.workspace;
  i.snippets = p.snippets;
  i.snippets_refused = p.snippets_refused;
  return i;
}

TextPipeline build_format_stages(const Settings& s, const std::vector<WorkspaceSymbol>& workspace_symbols,
                                 AppClass app_class, PipelineSource& source) {
  const std::string_view class_name = enum_text(app_class);
  PipelineMaterial m = source.read(class_name, kProfileTermLimit);
  std::vector<DictionaryPair> pairs;
  if (m.dictionary)
    pairs = std::move(*m.dictionary);
  else
    log::error("could not read the dictionary; this dictation gets no corrections", {{"error", m.dictionary.error()}},
               kTarget);
  std::vector<SnippetPair> snippet_pairs;
  if (m.snippets)
    snippet_pairs = std::move(*m.snippets);
  else
    log::error("could not read the snippets; no trigger will expand", {{"error", m.snippets.error()}}, kTarget);
  std::vector<ProfileTerm> terms;
  if (m.profile_terms)
    terms = std::move(*m.profile_terms);
  else
    log::error("could not read the voice profile; this dictation gets no near-miss corrections",
               {{"error", m.profile_terms.error()}}, kTarget);

  const bool near_miss = s.text.use_dictionary && s.text.near_miss_corrections;
  auto make_dictionary = [&] {
    return std::make_shared<const DictionaryStage>(build_dictionary_rules(pairs), collect_bias_phrases(pairs),
                                                   near_miss ? build_near_miss_index(terms) : NearMissIndex{});
  };
  auto snippet_stage = std::make_shared<const SnippetStage>(SnippetTable(snippet_pairs));
  CodeSymbols symbols = s.vibe.identifiers ? make_code_symbols(workspace_symbols) : CodeSymbols{};
  const std::size_t symbol_count = symbols.size();
  auto make_code = [&] {
    return std::make_shared<const CodeStage>(s.vibe.apps, s.vibe.identifiers, s.vibe.file_tagging, s.vibe.default_style,
                                             symbols);
  };

  auto full_dictionary = make_dictionary();
  StageSet full;
  full.put(StageKind::fillers, std::make_shared<const FillerStage>(s.text.aggressive_fillers), s.text.remove_fillers);
  full.put(StageKind::punctuation,
           std::make_shared<const SpokenPunctuationStage>(SpokenPunctuationStage::kAllPhrases, true),
           s.text.spoken_punctuation);
  full.put(StageKind::sentences, std::make_shared<const SentenceStage>(true), s.text.auto_punctuation);
  full.put(StageKind::dictionary, full_dictionary, s.text.use_dictionary);
  full.put(StageKind::code, make_code(), s.vibe.enabled);
  full.put(StageKind::snippets, snippet_stage, s.text.expand_snippets);

  StageSet partial;
  partial.put(StageKind::fillers, std::make_shared<const FillerStage>(s.text.aggressive_fillers), s.text.remove_fillers);
  partial.put(StageKind::punctuation,
              std::make_shared<const SpokenPunctuationStage>(SpokenPunctuationStage::kAllPhrases, true),
              s.text.spoken_punctuation);
  partial.put(StageKind::sentences, std::make_shared<const SentenceStage>(false), s.text.auto_punctuation);
  partial.put(StageKind::dictionary, make_dictionary(), s.text.use_dictionary);
  partial.put(StageKind::code, make_code(), s.vibe.enabled);

  TextPipeline p;
  p.full = full.to_list();
  p.partial = partial.to_list();
  p.stage_names = stage_names(p.full);
  p.partial_stage_names = stage_names(p.partial);
  p.workspace = s.vibe.workspace;
  p.app_class = class_name;
  for (auto n : p.stage_names)
    if (n == "fillers") p.filler_set = s.text.aggressive_fillers ? "aggressive" : "safe";
  p.rules = full_dictionary->rules();
  p.bias_phrases = full_dictionary->bias_phrases();
  p.symbols = symbol_count;
  p.near_miss_terms = full_dictionary->index().size();
  p.snippets = snippet_stage->table().loaded();
  p.snippets_refused = snippet_stage->table().refused();
  return p;
}

TextPipelineState::TextPipelineState(Symbols symbols, TextPipeline pipeline, AppClass app_class)
    : symbols_(std::move(symbols)), pipeline_(std::move(pipeline)), app_class_(app_class) {}

FormatOutcome TextPipelineState::format_full(std::string_view text, const FormatContext& ctx) const {
  return pipeline_.with([&](const TextPipeline& p) { return apply_text_pipeline(p.full, text, ctx); });
}

FormatOutcome TextPipelineState::format_partial(std::string_view text, const FormatContext& ctx) const {
  return pipeline_.with([&](const TextPipeline& p) { return apply_text_pipeline(p.partial, text, ctx); });
}

AppClass TextPipelineState::app_class() const { return app_class_.copy(); }

TextPipelineState::Symbols TextPipelineState::symbols() const { return symbols_.copy(); }

TextPipelineInfo TextPipelineState::describe() const {
  return pipeline_.with([](const TextPipeline& p) { return pipeline_info(p); });
}

TextPipeline TextPipelineState::swap_pipeline(TextPipeline next, TextPipelineInfo* was) {
  pipeline_.with([&](TextPipeline& p) {
    if (was) *was = pipeline_info(p);
    std::swap(p, next);
  });
  return next;
}

void TextPipelineState::swap_symbols(Symbols next) {
  // The old list is released after the lock is let go.
  symbols_.with([&](Symbols& s) { std::swap(s, next); });
}

std::shared_ptr<TextPipelineState> build_text_pipeline_state(const Settings& settings,
                                                             std::vector<WorkspaceSymbol> workspace_symbols,
                                                             PipelineSource& source) {
  auto symbols = std::make_shared<const std::vector<WorkspaceSymbol>>(std::move(workspace_symbols));
  TextPipeline p = build_format_stages(settings, *symbols, AppClass::prose, source);
  log::info("text pipeline built",
            {{"stages", names_field(p.stage_names)},
             {"partial_stages", names_field(p.partial_stage_names)},
             {"filler_set", p.filler_set ? *p.filler_set : std::string_view("-")},
             {"rules", p.rules},
             {"near_miss_terms", p.near_miss_terms},
             {"symbols", p.symbols},
             {"snippets", p.snippets},
             {"snippets_refused", p.snippets_refused}},
            kTarget);
  return std::make_shared<TextPipelineState>(std::move(symbols), std::move(p), AppClass::prose);
}

void rebuild_text_pipeline(TextPipelineState& state, const Settings& settings, AppClass app_class,
                           PipelineSource& source) {
  const TextPipelineState::Symbols symbols = state.symbols();
  TextPipeline next = build_format_stages(settings, *symbols, app_class, source);
  const TextPipelineInfo now = pipeline_info(next);
  TextPipelineInfo was;
  // The old lists are released here, after the lock is let go.
  TextPipeline old = state.swap_pipeline(std::move(next), &was);
  if (now == was) {
    log::debug("text pipeline unchanged", {{"stages", names_of(now.stages)}}, kTarget);
  } else {
    log::info("text pipeline rebuilt",
              {{"stages", names_of(now.stages)},
               {"partial_stages", names_of(now.partial_stages)},
               {"was", names_of(was.stages)},
               {"filler_set", now.filler_set ? std::string_view(*now.filler_set) : std::string_view("-")},
               {"rules", now.rules},
               {"near_miss_terms", now.near_miss_terms},
               {"app_class", now.app_class},
               {"symbols", now.symbols},
               {"snippets", now.snippets},
               {"snippets_refused", now.snippets_refused}},
              kTarget);
  }
}

void replace_workspace_symbols(TextPipelineState& state, std::vector<WorkspaceSymbol> symbols, const Settings& settings,
                               PipelineSource& source) {
  state.swap_symbols(std::make_shared<const std::vector<WorkspaceSymbol>>(std::move(symbols)));
  rebuild_text_pipeline(state, settings, state.app_class(), source);
}

TextPipelineInfo describe_text_pipeline(const TextPipelineState& state) { return state.describe(); }

std::vector<WorkspaceSymbol> collect_workspace_identifiers(
    const std::vector<std::pair<std::string, std::uint32_t>>& counted) {
  std::vector<WorkspaceSymbol> out;
  for (const auto& [id, count] : counted)
    if (count > 1 && spoken_word_count(identifier_spoken_form(id)) >= 2) out.push_back({id, count});
  return out;
}

}  // namespace kivo::text
