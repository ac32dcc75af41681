#include <algorithm>
#include <unordered_set>

#include "kivo/core/log.hpp"
#include "kivo/text/stages.hpp"
#include "kivo/text/unicode.hpp"

namespace kivo::text {

namespace {

constexpr std::string_view kTarget = "kivo_text::snippets";

bool trailing_mark(char32_t c) {
  return uni::is_white_space(c) || c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?' || c == 0x2026;
}

}  // namespace

std::string snippet_key(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  bool in_word = false, any = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t s = i;
    const char32_t c = uni::next(text, i);
    if (uni::is_white_space(c)) {
      in_word = false;
      continue;
    }
    if (!in_word && any) joined.push_back(' ');
    joined.append(text.substr(s, i - s));
    in_word = any = true;
  }
  std::string key = uni::nfc(uni::lower_full(joined));
  while (!key.empty()) {
    std::size_t p = key.size();
    if (!trailing_mark(uni::prev(key, p))) break;
    key.resize(p);
  }
  return key;
}

SnippetTable::SnippetTable(const std::vector<SnippetPair>& pairs) {
  for (const auto& pair : pairs) {
    std::string key = snippet_key(pair.phrase);
    if (key.empty() || trim_unicode_space(pair.expansion).empty()) {
      ++refused_empty_;
      continue;
    }
    if (entries_.contains(key)) {
      ++refused_duplicate_;
      continue;
    }
    entries_.emplace(std::move(key), pair.expansion);
  }
  std::vector<std::string> chained;
  for (const auto& [key, expansion] : entries_)
    if (entries_.contains(snippet_key(expansion))) chained.push_back(key);
  for (const auto& key : chained) entries_.erase(key);
  refused_chained_ = chained.size();
  for (const auto& [key, expansion] : entries_) longest_key_ = std::max(longest_key_, key.size());
  log::debug("snippet table loaded",
             {{"loaded", entries_.size()},
              {"refused_empty", refused_empty_},
              {"refused_duplicate", refused_duplicate_},
              {"refused_chained", refused_chained_}},
             kTarget);
}

std::optional<std::string_view> SnippetTable::lookup(std::string_view text) const {
  if (entries_.empty()) return std::nullopt;
  // An ASCII text's key keeps its length through the lowercase and NFC, so it holds at least every
  // visible character up to the last one that is not a trailing mark: a text with more of them than
  // the longest key has no entry, whatever its length (a whole dictation is mostly one).
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::size_t end = text.size();
    while (end > 0 && trailing_mark(static_cast<unsigned char>(text[end - 1]))) --end;
    std::size_t visible = 0;
    for (std::size_t i = 0; i < end && visible <= longest_key_; ++i)
      if (!uni::is_white_space(static_cast<unsigned char>(text[i]))) ++visible;
    if (visible > longest_key_) return std::nullopt;
  }
  const std::string key = snippet_key(text);
  if (key.empty()) return std::nullopt;
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return std::string_view(it->second);
}

CoreResult<std::string> SnippetStage::apply(std::string_view text, const FormatContext& ctx) const {
  auto hit = table_.lookup(text);
  if (!hit) return std::string(text);
  log::debug("snippet fired; the whole utterance was replaced",
             {{"correlation_id", ctx.correlation_id ? std::string_view(*ctx.correlation_id) : std::string_view("-")},
              {"chars_in", uni::scalar_count(text)},
              {"chars_out", uni::scalar_count(*hit)}},
             kTarget);
  return std::string(*hit);
}

}  // namespace kivo::text
