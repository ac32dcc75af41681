#pragma once
// The personal dictionary: match keys, the rule table, bias phrases, near-miss matching through a
// phonetic key, the dictionary stage, and the term candidates the voice profile learns from.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivo/text/pipeline.hpp"

namespace kivo::text {

// NFC, then each character by its one-character lowercase. The identity of a spoken phrase.
std::string dictionary_match_key(std::string_view phrase);
// Words of a spoken phrase split at tab, space, hyphen-minus and no-break space, lowercased.
std::vector<std::u32string> split_spoken_words(std::string_view phrase);

struct DictionaryPair {
  std::string spoken;
  std::string written;
  bool enabled = true;
};

struct DictionaryRule {
  std::vector<std::u32string> words;
  std::string written;  // NFC
  std::size_t spoken_length = 0;
  std::size_t position = 0;
};

std::vector<DictionaryRule> build_dictionary_rules(const std::vector<DictionaryPair>& pairs);
std::vector<std::string> collect_bias_phrases(const std::vector<DictionaryPair>& pairs);

// ---- near misses ----

std::string phonetic_key(std::string_view text);
void append_key_piece(std::string& key, std::string_view piece);
bool is_common_word(std::string_view word);

struct ProfileTerm {
  std::string term;
  std::uint32_t occurrences = 0;
};

class NearMissIndex {
 public:
  NearMissIndex() = default;
  bool empty() const { return map_.empty(); }
  std::size_t size() const { return map_.size(); }
  const std::string* find(const std::string& key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }

 private:
  friend NearMissIndex build_near_miss_index(std::vector<ProfileTerm> terms);
  std::unordered_map<std::string, std::string> map_;
};

NearMissIndex build_near_miss_index(std::vector<ProfileTerm> terms);
std::optional<std::string> lookup_near_miss(const NearMissIndex& index, const std::vector<std::string>& words);

// ---- the stage ----

struct DictionaryCorrection {
  std::string written;
  std::uint64_t hits = 0;
  friend bool operator==(const DictionaryCorrection&, const DictionaryCorrection&) = default;
};
struct NearMiss {
  std::string heard;
  std::string written;
  friend bool operator==(const NearMiss&, const NearMiss&) = default;
};
struct DictionaryPassResult {
  std::string text;  // NFC
  std::vector<DictionaryCorrection> corrections;
  std::vector<NearMiss> near_misses;
};

class DictionaryStage final : public FormatStage {
 public:
  DictionaryStage(std::vector<DictionaryRule> rules, std::vector<std::string> bias, NearMissIndex index);
  // Built from the pairs (rules and bias phrases) and the profile terms (an empty list: no near misses).
  static DictionaryStage from(const std::vector<DictionaryPair>& pairs, std::vector<ProfileTerm> terms);

  DictionaryPassResult apply_dictionary(std::string_view text) const;
  CoreResult<std::string> apply(std::string_view text, const FormatContext& ctx) const override;
  CoreResult<StageOutput> apply_with_effects(std::string_view text, const FormatContext& ctx) const override;

  std::size_t rules() const { return rules_.size(); }
  std::size_t bias_phrases() const { return bias_.size(); }
  const std::vector<std::string>& bias() const { return bias_; }
  const NearMissIndex& index() const { return index_; }

 private:
  std::vector<DictionaryRule> rules_;
  std::vector<std::string> bias_;
  NearMissIndex index_;
  // rule indices by the first character of their first word, in table order
  std::unordered_map<char32_t, std::vector<std::size_t>> by_first_;
};

// ---- term candidates ----

std::vector<std::string> term_candidates(std::string_view text);
bool is_term_candidate(std::string_view piece, bool at_sentence_start);

}  // namespace kivo::text
