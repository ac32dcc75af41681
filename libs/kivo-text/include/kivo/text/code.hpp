#pragma once
// The code stage: dictated identifiers, known code symbols, file names, paths and spoken symbols,
// for coding tools only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kivo/core/settings.hpp"
#include "kivo/text/pipeline.hpp"

namespace kivo::text {

struct CodeSymbol {
  std::string identifier;
  std::string spoken;  // identifier_spoken_form(identifier)
  std::size_t words = 0;
  std::uint32_t weight = 0;
};

// "getUserName" -> "get user name", "XMLParser" -> "xml parser", "MAX_SIZE" -> "max size".
std::string identifier_spoken_form(std::string_view identifier);
// Number of words of a spoken form.
std::size_t spoken_word_count(std::string_view spoken);
std::optional<IdentifierStyle> identifier_style_of(std::string_view identifier);
// The words (ASCII lower case) joined in a style: camel, Pascal, snake, kebab or SCREAMING_SNAKE.
std::string join_identifier(const std::vector<std::string>& words, IdentifierStyle style);

// The symbol list with its lookup by first spoken word. `symbols` must be in the stage's order
// (words descending, spoken, weight descending, identifier), without repeated identifiers.
class CodeSymbols {
 public:
  CodeSymbols() = default;
  explicit CodeSymbols(std::vector<CodeSymbol> symbols);
  bool empty() const { return list_.empty(); }
  std::size_t size() const { return list_.size(); }
  std::size_t max_words() const { return max_words_; }
  const std::vector<CodeSymbol>& list() const { return list_; }
  // Whether some symbol's spoken form begins with this word.
  bool has_first_word(std::string_view word) const { return by_first_word_.contains(word); }
  // The symbol matching a prefix of the spoken words, and how many words it takes.
  std::optional<std::pair<const CodeSymbol*, std::size_t>> match(const std::vector<std::string>& words,
                                                                 IdentifierStyle style) const;

 private:
  std::vector<CodeSymbol> list_;
  std::size_t max_words_ = 0;
  std::vector<std::vector<std::string>> spoken_words_;  // each entry's spoken form split at blanks
  struct WordHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::vector<std::size_t>, WordHash, std::equal_to<>> by_first_word_;
  // The entries of two words or more by their first two words (joined by a blank), and the entries of
  // one word by that word; each list in list order.
  std::unordered_map<std::string, std::vector<std::size_t>> by_first_two_words_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_only_word_;
};

// An identifier harvested from the workspace and how often it was seen.
struct WorkspaceSymbol {
  std::string identifier;
  std::uint32_t weight = 0;
};

// The built-in identifiers (weight 1) followed by the workspace symbols, as the stage's ordered list:
// entries whose spoken form has fewer than two words dropped, one entry per identifier (the heaviest).
CodeSymbols make_code_symbols(const std::vector<WorkspaceSymbol>& workspace);

class CodeStage final : public FormatStage {
 public:
  CodeStage(std::vector<CodeApp> apps, bool identifiers, bool file_tagging, IdentifierStyle default_style,
            CodeSymbols symbols)
      : apps_(std::move(apps)),
        identifiers_(identifiers),
        file_tagging_(file_tagging),
        default_style_(default_style),
        symbols_(std::move(symbols)) {}
  CoreResult<std::string> apply(std::string_view text, const FormatContext& ctx) const override;
  const CodeSymbols& symbols() const { return symbols_; }

 private:
  std::vector<CodeApp> apps_;
  bool identifiers_;
  bool file_tagging_;
  IdentifierStyle default_style_;
  CodeSymbols symbols_;
};

// The passes of the code stage, each returning its input unchanged when it changes nothing.
std::string identifiers_pass(std::string_view text, IdentifierStyle style, const CodeSymbols& symbols);
std::string file_name_pass(std::string_view text, std::string_view prefix);
std::string paths_pass(std::string_view text);
std::string symbols_pass(std::string_view text);
std::string flatten_for_terminal(std::string_view text);

}  // namespace kivo::text
