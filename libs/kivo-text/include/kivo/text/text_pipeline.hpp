#pragma once
// The one text pipeline of the process: the full and partial stage lists built from the settings,
// the dictionary, the snippets, the voice profile and the workspace symbols; its rebuild and its
// description for the front end.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/core/guarded.hpp"
#include "kivo/core/settings.hpp"
#include "kivo/text/code.hpp"
#include "kivo/text/dictionary.hpp"
#include "kivo/text/pipeline.hpp"
#include "kivo/text/stages.hpp"

namespace kivo::text {

// What the builder reads from the store, each read with its own outcome (the error text on failure).
struct PipelineMaterial {
  std::expected<std::vector<DictionaryPair>, std::string> dictionary;  // enabled rows, store order
  std::expected<std::vector<SnippetPair>, std::string> snippets;       // enabled snippets, match-key order
  std::expected<std::vector<ProfileTerm>, std::string> profile_terms;  // at most `term_limit`
};

// Where the material comes from. `read` takes the store lock once for all three reads.
class PipelineSource {
 public:
  virtual ~PipelineSource() = default;
  virtual PipelineMaterial read(std::string_view app_class, std::size_t term_limit) = 0;
};

struct TextPipeline {
  StageList full;
  StageList partial;
  std::vector<std::string_view> stage_names;
  std::vector<std::string_view> partial_stage_names;
  std::optional<std::filesystem::path> workspace;
  std::string_view app_class = "prose";
  std::optional<std::string_view> filler_set;  // "aggressive" or "safe"; absent without a fillers stage
  std::size_t rules = 0;
  std::size_t bias_phrases = 0;
  std::size_t symbols = 0;
  std::size_t near_miss_terms = 0;
  std::size_t snippets = 0;
  std::size_t snippets_refused = 0;
};

// The figures of a pipeline, compared by a rebuild and shown to the front end.
struct TextPipelineInfo {
  std::vector<std::string> stages;
  std::vector<std::string> partial_stages;
  std::optional<std::string> filler_set;
  std::size_t rules = 0;
  std::size_t bias_phrases = 0;
  std::size_t symbols = 0;
  std::size_t near_miss_terms = 0;
  std::string app_class;
  std::optional<std::filesystem::path> workspace;
  std::size_t snippets = 0;
  std::size_t snippets_refused = 0;
  friend bool operator==(const TextPipelineInfo&, const TextPipelineInfo&) = default;
};
template <class F>
void describe(F& f, TextPipelineInfo& d) {
  f.record("TextPipelineInfo");
  f("stages", d.stages);
  f("partial_stages", d.partial_stages);
  f("filler_set", d.filler_set);
  f("rules", d.rules);
  f("bias_phrases", d.bias_phrases);
  f("symbols", d.symbols);
  f("near_miss_terms", d.near_miss_terms);
  f("app_class", d.app_class);
  f("workspace", d.workspace);
  f("snippets", d.snippets);
  f("snippets_refused", d.snippets_refused);
}

TextPipelineInfo pipeline_info(const TextPipeline& p);

// The builder. Does its sorting and index building holding no lock; `source.read` holds the store lock.
TextPipeline build_format_stages(const Settings& settings, const std::vector<WorkspaceSymbol>& workspace_symbols,
                                 AppClass app_class, PipelineSource& source);

class TextPipelineState {
 public:
  using Symbols = std::shared_ptr<const std::vector<WorkspaceSymbol>>;
  TextPipelineState(Symbols symbols, TextPipeline pipeline, AppClass app_class);
  TextPipelineState(const TextPipelineState&) = delete;
  TextPipelineState& operator=(const TextPipelineState&) = delete;

  // Run a stage list with the pipeline lock held for the whole run.
  FormatOutcome format_full(std::string_view text, const FormatContext& ctx) const;
  FormatOutcome format_partial(std::string_view text, const FormatContext& ctx) const;

  AppClass app_class() const;
  Symbols symbols() const;
  TextPipelineInfo describe() const;

  // Swaps in a new pipeline under the pipeline lock; returns the one replaced.
  TextPipeline swap_pipeline(TextPipeline next, TextPipelineInfo* was);
  void swap_symbols(Symbols next);

 private:
  Guarded<Symbols> symbols_;
  Guarded<TextPipeline> pipeline_;
  Guarded<AppClass> app_class_;
};

// Start-up: builds with the application class prose and logs "text pipeline built".
std::shared_ptr<TextPipelineState> build_text_pipeline_state(const Settings& settings,
                                                             std::vector<WorkspaceSymbol> workspace_symbols,
                                                             PipelineSource& source);
void rebuild_text_pipeline(TextPipelineState& state, const Settings& settings, AppClass app_class,
                           PipelineSource& source);
void replace_workspace_symbols(TextPipelineState& state, std::vector<WorkspaceSymbol> symbols, const Settings& settings,
                               PipelineSource& source);
TextPipelineInfo describe_text_pipeline(const TextPipelineState& state);

// The workspace scan's filter: identifiers counted more than once whose spoken form has two or more
// words; the weight is the count.
std::vector<WorkspaceSymbol> collect_workspace_identifiers(
    const std::vector<std::pair<std::string, std::uint32_t>>& counted);

}  // namespace kivo::text
