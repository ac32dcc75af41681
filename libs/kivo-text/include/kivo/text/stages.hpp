#pragma once
// The prose stages: fillers, spoken punctuation, sentences and snippets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivo/text/pipeline.hpp"

namespace kivo::text {

// Removes hesitations ("um", "uh", ...) and, with `aggressive`, discourse fillers standing as a
// clause of their own.
class FillerStage final : public FormatStage {
 public:
  explicit FillerStage(bool aggressive) : aggressive_(aggressive) {}
  bool aggressive() const { return aggressive_; }
  CoreResult<std::string> apply(std::string_view text, const FormatContext& ctx) const override;

 private:
  bool aggressive_;
};

// Turns spoken punctuation ("comma", "new paragraph", "open quote", ...) into marks.
class SpokenPunctuationStage final : public FormatStage {
 public:
  static constexpr std::uint16_t kAllPhrases = 0x3FF;
  SpokenPunctuationStage(std::uint16_t phrases, bool literal_escape)
      : phrases_(static_cast<std::uint16_t>(phrases & kAllPhrases)), literal_escape_(literal_escape) {}
  CoreResult<std::string> apply(std::string_view text, const FormatContext& ctx) const override;

 private:
  std::uint16_t phrases_;
  bool literal_escape_;
};

// White space, sentence capitals and (for final texts) a closing full stop.
class SentenceStage final : public FormatStage {
 public:
  explicit SentenceStage(bool final_period) : final_period_(final_period) {}
  CoreResult<std::string> apply(std::string_view text, const FormatContext& ctx) const override;

 private:
  bool final_period_;
};

// The trigger key of a text: words joined by one space, full lowercase, NFC, trailing marks removed.
std::string snippet_key(std::string_view text);

struct SnippetPair {
  std::string phrase;
  std::string expansion;
};

class SnippetTable {
 public:
  SnippetTable() = default;
  explicit SnippetTable(const std::vector<SnippetPair>& pairs);
  std::optional<std::string_view> lookup(std::string_view text) const;
  std::size_t loaded() const { return entries_.size(); }
  std::size_t refused_empty() const { return refused_empty_; }
  std::size_t refused_duplicate() const { return refused_duplicate_; }
  std::size_t refused_chained() const { return refused_chained_; }
  std::size_t refused() const { return refused_empty_ + refused_duplicate_ + refused_chained_; }

 private:
  std::unordered_map<std::string, std::string> entries_;
  std::size_t longest_key_ = 0;  // bytes
  std::size_t refused_empty_ = 0, refused_duplicate_ = 0, refused_chained_ = 0;
};

// Replaces the whole utterance when it is a trigger.
class SnippetStage final : public FormatStage {
 public:
  explicit SnippetStage(SnippetTable table) : table_(std::move(table)) {}
  const SnippetTable& table() const { return table_; }
  CoreResult<std::string> apply(std::string_view text, const FormatContext& ctx) const override;

 private:
  SnippetTable table_;
};

}  // namespace kivo::text
