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
  // Every phonetic key with its term.
  const std::unordered_map<std::string, std::string>& entries() const { return map_; }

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

namespace detail {

// The edges of a trie: (node, character) to child node, in one open-addressed table (a lookup is a
// multiply, a shift and usually one probe).
class TrieEdges {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  // The child of `node` along `ch`, or kNone.
  std::uint32_t find(std::uint32_t node, std::uint32_t ch) const;
  // The child, made `fresh` when there was none (and then `added` is set).
  std::uint32_t emplace(std::uint32_t node, std::uint32_t ch, std::uint32_t fresh, bool& added);

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t child = kNone;
  };
  std::size_t slot_of(std::uint64_t key) const;
  void grow();
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  int shift_ = 64;
};

}  // namespace detail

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
  // A trie over the spoken words of the rules: an edge per (node, lower-case character), and a word
  // boundary edge between the words of a rule (where the text may hold separators). Per node, the
  // first rule in table order whose words end there (or none). Node 0 is the root.
  detail::TrieEdges rule_edges_;
  std::vector<std::size_t> rule_ending_at_;
  // A trie over the bytes of the near-miss index's keys, same edge form; per node, whether a whole
  // key ends there. A phonetic key only grows while it is built, so one that leaves the trie can
  // never reach the index.
  detail::TrieEdges key_edges_;
  std::vector<bool> key_ends_;
};

// ---- term candidates ----

std::vector<std::string> term_candidates(std::string_view text);
bool is_term_candidate(std::string_view piece, bool at_sentence_start);

}  // namespace kivo::text
