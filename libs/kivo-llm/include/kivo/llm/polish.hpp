#pragma once
// The readable transcript: each line rewritten on its own (fillers, false starts, punctuation),
// lines that need no work kept as they are, small numbered batches under a grammar of one output
// line per input line, and every rewrite checked against its input before it replaces it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kivo/core/cancel.hpp"
#include "kivo/llm/chunk.hpp"
#include "kivo/llm/error.hpp"
#include "kivo/llm/prompt.hpp"

namespace kivo::llm {

enum class KeptReason : std::uint8_t {
  over_budget,
  non_english,
  already_clean,
  not_returned,
  empty,
  number_lost,
  negation_changed,
  words_lost,
  words_added,
  too_short,
  too_long,
};
// The stored text: "over_budget", "non_english", ...
std::string_view kept_reason_text(KeptReason reason);

// --- checks of one rewritten line ---
std::vector<std::string> comparison_words(std::string_view text);
std::vector<std::string_view> drop_filler_words(const std::vector<std::string>& words);
std::size_t count_negations(const std::vector<std::string>& words);
std::unordered_set<std::string_view> distinct_words(const std::vector<std::string_view>& words);
// No reason: the rewrite may replace the input (given collapsed).
std::optional<KeptReason> check_polished_line(std::string_view input, std::string_view candidate);

// --- the pass ---
struct PolishedLine {
  std::string text;
  std::size_t index = 0;
  bool changed = false;
  std::optional<KeptReason> kept;
  friend bool operator==(const PolishedLine&, const PolishedLine&) = default;
};

struct PolishEvent {
  enum class Kind : std::uint8_t { loading, batch, lines, finishing };
  Kind kind = Kind::loading;
  std::size_t index = 0;  // Batch: 1-based
  std::size_t of = 0;
  std::vector<PolishedLine> lines;  // Lines
};

struct PolishRequest {
  std::filesystem::path model_path;
  std::string model_architecture;
  std::vector<std::string> lines;
  std::uint32_t threads = 4;
  std::uint32_t batch_threads = 8;
};

struct PolishOutcome {
  std::string model_name;
  std::size_t batches = 0;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t generated_tokens = 0;
  std::uint64_t elapsed_ms = 0;
};

inline constexpr std::uint64_t kPolishBatchTokens = 512;
inline constexpr std::uint32_t kPolishContext = 2560;
extern const std::string kPolishSystemPrompt;

std::optional<KeptReason> classify_transcript_line(std::string_view line);
// Consecutive (start, end) ranges covering all texts, each within the limit unless one text alone
// exceeds it; a limit below 16 counts as 16.
std::vector<std::pair<std::size_t, std::size_t>> batch_by_tokens(const std::vector<std::string>& texts,
                                                                 std::uint64_t limit, const TokenCounter& count);
Prompt build_polish_prompt(const std::vector<std::string>& lines);
std::string build_line_grammar(std::size_t n);
std::uint64_t polish_token_budget(std::uint64_t line_tokens, std::size_t lines);
std::vector<std::optional<std::string>> parse_numbered_reply(std::string_view reply, std::size_t n);
std::vector<PolishedLine> match_polished_lines(const std::vector<std::size_t>& positions,
                                               const std::vector<std::string>& inputs, std::string_view reply);

LlmResult<PolishOutcome> run_transcript_polish(const PolishRequest& request, const CancelFlag& cancel,
                                               const std::function<void(PolishEvent&&)>& on_event);

}  // namespace kivo::llm
