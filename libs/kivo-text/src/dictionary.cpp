#include "kivo/text/dictionary.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "kivo/core/log.hpp"
#include "kivo/text/unicode.hpp"

namespace kivo::text {

namespace {

constexpr std::string_view kTarget = "kivo_text::dictionary";

constexpr std::string_view kCommonWords[] = {
#include "common_words.inc"
};

bool is_separator(char32_t c) { return c == '\t' || c == ' ' || c == '-' || c == 0xA0; }
bool is_dict_word_char(char32_t c) { return uni::is_alphanumeric(c) || c == '_'; }

}  // namespace

std::string dictionary_match_key(std::string_view phrase) {
  std::string out;
  const std::string n = uni::nfc(phrase);
  out.reserve(n.size());
  for (std::size_t i = 0; i < n.size();) uni::append(out, uni::lower_single(uni::next(n, i)));
  return out;
}

std::vector<std::u32string> split_spoken_words(std::string_view phrase) {
  std::vector<std::u32string> words;
  std::u32string cur;
  for (std::size_t i = 0; i < phrase.size();) {
    const char32_t c = uni::next(phrase, i);
    if (is_separator(c)) {
      if (!cur.empty()) words.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(uni::lower_single(c));
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

std::vector<DictionaryRule> build_dictionary_rules(const std::vector<DictionaryPair>& pairs) {
  std::vector<DictionaryRule> rules;
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const DictionaryPair& pair = pairs[p];
    if (!pair.enabled) continue;
    const std::string spoken = uni::nfc(pair.spoken);
    auto words = split_spoken_words(spoken);
    if (words.empty()) continue;
    rules.push_back({std::move(words), uni::nfc(pair.written), uni::scalar_count(spoken), p});
  }
  std::stable_sort(rules.begin(), rules.end(),
                   [](const DictionaryRule& a, const DictionaryRule& b) { return a.spoken_length > b.spoken_length; });
  return rules;
}

std::vector<std::string> collect_bias_phrases(const std::vector<DictionaryPair>& pairs) {
  std::vector<std::string> out;
  std::unordered_set<std::string> keys;
  for (const auto& pair : pairs) {
    if (!pair.enabled) continue;
    if (out.size() == 100) break;
    std::string written = uni::nfc(pair.written);
    if (uni::trim(written).empty()) continue;
    if (!keys.insert(dictionary_match_key(written)).second) continue;
    out.push_back(std::move(written));
  }
  return out;
}

// ---- phonetic key ----

void append_key_piece(std::string& key, std::string_view piece) {
  for (std::size_t i = 0; i < piece.size();) {
    const std::size_t s = i;
    const char32_t c = uni::next(piece, i);
    bool add = uni::is_numeric(c);
    if (!add) {
      if (key.empty()) {
        add = true;
      } else {
        std::size_t p = key.size();
        add = uni::prev(key, p) != c;
      }
    }
    if (add) key.append(piece.substr(s, i - s));
  }
}

namespace {

std::string_view hard_class(char32_t x) {
  switch (x) {
    case 'b':
    case 'p':
      return "P";
    case 'c':
      return "K";
    case 'd':
    case 't':
      return "T";
    case 'f':
    case 'v':
      return "F";
    case 'g':
      return "K";
    case 'j':
      return "X";
    case 'k':
    case 'q':
      return "K";
    case 'l':
      return "L";
    case 'm':
    case 'n':
      return "N";
    case 'r':
      return "R";
    case 's':
    case 'z':
      return "S";
    default:
      return "";
  }
}

std::string_view soft_class(char32_t x) {
  if (x == 'c') return "S";
  if (x == 'g') return "X";
  return hard_class(x);
}

}  // namespace

std::string phonetic_key(std::string_view text) {
  std::u32string k;
  const std::string n = uni::nfc(text);
  for (std::size_t i = 0; i < n.size();) {
    const char32_t c = uni::lower_single(uni::next(n, i));
    if (uni::is_alphanumeric(c)) k.push_back(c);
  }
  std::string key;
  for (std::size_t i = 0; i < k.size();) {
    const char32_t x = k[i];
    const char32_t y = i + 1 < k.size() ? k[i + 1] : 0;
    if (uni::is_numeric(x)) {
      std::string piece;
      uni::append(piece, x);
      append_key_piece(key, piece);
      ++i;
      continue;
    }
    if (i == 0 && (y == 's' || y == 'r' || y == 'n')) {
      if ((x == 'p' && y == 's')) {
        append_key_piece(key, "S");
        i += 2;
      } else if (x == 'w' && y == 'r') {
        append_key_piece(key, "R");
        i += 2;
      } else if ((x == 'g' || x == 'k' || x == 'p') && y == 'n') {
        append_key_piece(key, "N");
        i += 2;
      } else {
        append_key_piece(key, x == 'x' ? "KS" : hard_class(x));
        ++i;
      }
      continue;
    }
    std::string_view digraph;
    bool is_digraph = true;
    if (x == 'c' && y == 'h')
      digraph = "X";
    else if (x == 'c' && y == 'k')
      digraph = "K";
    else if (x == 'p' && y == 'h')
      digraph = "F";
    else if (x == 'n' && y == 'g')
      digraph = "N";
    else if (x == 'g' && y == 'h')
      digraph = "";
    else if (x == 's' && y == 'h')
      digraph = "X";
    else if (x == 't' && y == 'h')
      digraph = "T";
    else
      is_digraph = false;
    if (is_digraph) {
      append_key_piece(key, digraph);
      i += 2;
      continue;
    }
    if (x == 'x')
      append_key_piece(key, "KS");
    else if (y == 'e' || y == 'i' || y == 'y')
      append_key_piece(key, soft_class(x));
    else
      append_key_piece(key, hard_class(x));
    ++i;
  }
  return key;
}

bool is_common_word(std::string_view word) {
  const std::string key = dictionary_match_key(word);
  return std::binary_search(std::begin(kCommonWords), std::end(kCommonWords), std::string_view(key));
}

NearMissIndex build_near_miss_index(std::vector<ProfileTerm> terms) {
  std::stable_sort(terms.begin(), terms.end(), [](const ProfileTerm& a, const ProfileTerm& b) {
    if (a.occurrences != b.occurrences) return a.occurrences > b.occurrences;
    return a.term < b.term;
  });
  if (terms.size() > 200) terms.resize(200);
  NearMissIndex index;
  std::unordered_set<std::string> ambiguous;
  for (const auto& t : terms) {
    std::string key = phonetic_key(t.term);
    if (uni::scalar_count(key) < 4) continue;
    auto it = index.map_.find(key);
    if (it != index.map_.end()) {
      if (it->second != t.term) ambiguous.insert(key);
      continue;
    }
    index.map_.emplace(std::move(key), t.term);
  }
  for (const auto& key : ambiguous) index.map_.erase(key);
  return index;
}

namespace {

std::string join_words(const std::vector<std::string>& words, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out.push_back(' ');
    out += words[i];
  }
  return out;
}

}  // namespace

std::optional<std::string> lookup_near_miss(const NearMissIndex& index, const std::vector<std::string>& words) {
  const std::size_t m = words.size();
  if (m < 1 || m > 3) return std::nullopt;
  for (const auto& w : words)
    if (is_common_word(w)) return std::nullopt;
  const std::string key = phonetic_key(join_words(words, m));
  if (uni::scalar_count(key) < 4) return std::nullopt;
  if (m >= 2 && phonetic_key(join_words(words, m - 1)) == key && !phonetic_key(words[m - 1]).empty())
    return std::nullopt;
  const std::string* term = index.find(key);
  if (!term) return std::nullopt;
  if (m == 1 && words[0] == *term) return std::nullopt;
  return *term;
}

// ---- the stage ----

DictionaryStage::DictionaryStage(std::vector<DictionaryRule> rules, std::vector<std::string> bias, NearMissIndex index)
    : rules_(std::move(rules)), bias_(std::move(bias)), index_(std::move(index)) {
  for (std::size_t i = 0; i < rules_.size(); ++i) by_first_[rules_[i].words.front().front()].push_back(i);
}

DictionaryStage DictionaryStage::from(const std::vector<DictionaryPair>& pairs, std::vector<ProfileTerm> terms) {
  return DictionaryStage(build_dictionary_rules(pairs), collect_bias_phrases(pairs),
                         terms.empty() ? NearMissIndex{} : build_near_miss_index(std::move(terms)));
}

DictionaryPassResult DictionaryStage::apply_dictionary(std::string_view text) const {
  DictionaryPassResult result;
  const std::string normal = uni::nfc(text);
  if (rules_.empty() && index_.empty()) {
    result.text = normal;
    return result;
  }
  const std::u32string c = uni::decode(normal);
  const std::size_t n = c.size();
  std::u32string lc(c);
  for (char32_t& x : lc) x = uni::lower_single(x);
  std::vector<std::uint64_t> hits(rules_.size(), 0);
  std::string& out = result.text;
  out.reserve(text.size());

  auto rule_end = [&](const DictionaryRule& r, std::size_t pos) -> std::optional<std::size_t> {
    std::size_t k = pos;
    for (std::size_t wi = 0; wi < r.words.size(); ++wi) {
      if (wi > 0)
        while (k < n && is_separator(c[k])) ++k;
      const std::u32string& w = r.words[wi];
      if (n - k < w.size()) return std::nullopt;
      for (std::size_t j = 0; j < w.size(); ++j)
        if (lc[k + j] != w[j]) return std::nullopt;
      k += w.size();
    }
    if (k < n && is_dict_word_char(c[k])) return std::nullopt;
    return k;
  };

  auto near_miss_at = [&](std::size_t pos) -> std::optional<std::pair<std::size_t, std::string>> {
    std::vector<std::size_t> ends;
    for (std::size_t k = pos;;) {
      std::size_t e = k;
      while (e < n && is_dict_word_char(c[e])) ++e;
      if (e == k) break;
      ends.push_back(e);
      if (e == n || ends.size() == 3) break;
      std::size_t j = e;
      while (j < n && is_separator(c[j])) ++j;
      if (j == e || j == n) break;
      k = j;
    }
    for (std::size_t i = ends.size(); i >= 1; --i) {
      std::vector<std::string> words;
      std::string cur;
      for (std::size_t q = pos; q < ends[i - 1]; ++q) {
        if (is_dict_word_char(c[q])) {
          uni::append(cur, c[q]);
        } else if (!cur.empty()) {
          words.push_back(std::move(cur));
          cur.clear();
        }
      }
      if (!cur.empty()) words.push_back(std::move(cur));
      if (auto term = lookup_near_miss(index_, words)) return std::pair{ends[i - 1], std::move(*term)};
    }
    return std::nullopt;
  };

  for (std::size_t pos = 0; pos < n;) {
    if (pos > 0 && is_dict_word_char(c[pos - 1])) {
      uni::append(out, c[pos++]);
      continue;
    }
    bool matched = false;
    if (auto bucket = by_first_.find(lc[pos]); bucket != by_first_.end()) {
      for (std::size_t ri : bucket->second) {
        const DictionaryRule& r = rules_[ri];
        if (auto k = rule_end(r, pos)) {
          const std::string span = uni::encode(std::u32string_view(c).substr(pos, *k - pos));
          if (span == r.written) {
            out += span;
          } else {
            out += r.written;
            ++hits[ri];
          }
          pos = *k;
          matched = true;
          break;
        }
      }
    }
    if (matched) continue;
    if (!index_.empty()) {
      if (auto nm = near_miss_at(pos)) {
        out += nm->second;
        result.near_misses.push_back({uni::encode(std::u32string_view(c).substr(pos, nm->first - pos)), nm->second});
        pos = nm->first;
        continue;
      }
    }
    uni::append(out, c[pos++]);
  }

  std::vector<std::size_t> fired;
  for (std::size_t i = 0; i < rules_.size(); ++i)
    if (hits[i]) fired.push_back(i);
  std::sort(fired.begin(), fired.end(),
            [&](std::size_t a, std::size_t b) { return rules_[a].position < rules_[b].position; });
  for (std::size_t i : fired) result.corrections.push_back({rules_[i].written, hits[i]});
  return result;
}

namespace {

std::uint64_t total_hits(const DictionaryPassResult& r) {
  std::uint64_t h = 0;
  for (const auto& c : r.corrections) h += c.hits;
  return h;
}

std::string_view cid(const FormatContext& ctx) {
  return ctx.correlation_id ? std::string_view(*ctx.correlation_id) : std::string_view("-");
}

}  // namespace

CoreResult<std::string> DictionaryStage::apply(std::string_view text, const FormatContext& ctx) const {
  DictionaryPassResult r = apply_dictionary(text);
  log::debug("dictionary correction pass",
             {{"correlation_id", cid(ctx)},
              {"rules", rules_.size()},
              {"entries_fired", r.corrections.size()},
              {"hits", total_hits(r)},
              {"chars_in", uni::scalar_count(text)},
              {"chars_out", uni::scalar_count(r.text)}},
             kTarget);
  return std::move(r.text);
}

CoreResult<StageOutput> DictionaryStage::apply_with_effects(std::string_view text, const FormatContext& ctx) const {
  DictionaryPassResult r = apply_dictionary(text);
  StageOutput out;
  for (auto& c : r.corrections) out.effects.push_back({c.written, std::nullopt, "correction", c.hits});
  for (auto& nm : r.near_misses) out.effects.push_back({nm.written, nm.heard, "near-miss", 1});
  log::debug("dictionary correction pass",
             {{"correlation_id", cid(ctx)},
              {"rules", rules_.size()},
              {"entries_fired", r.corrections.size()},
              {"near_misses", r.near_misses.size()},
              {"hits", total_hits(r)},
              {"chars_in", uni::scalar_count(text)},
              {"chars_out", uni::scalar_count(r.text)}},
             kTarget);
  out.text = std::move(r.text);
  return out;
}

// ---- term candidates ----

bool is_term_candidate(std::string_view piece, bool at_sentence_start) {
  const std::u32string c = uni::decode(piece);
  if (c.size() < 4) return false;
  if (std::none_of(c.begin(), c.end(), [](char32_t x) { return uni::is_alphabetic(x); })) return false;
  const bool later_upper = std::any_of(c.begin() + 1, c.end(), [](char32_t x) { return uni::is_uppercase(x); });
  if (uni::is_uppercase(c[0])) {
    if (!later_upper && at_sentence_start) return false;
  } else if (!later_upper) {
    return false;
  }
  if (is_common_word(piece)) return false;
  return uni::scalar_count(phonetic_key(piece)) >= 4;
}

std::vector<std::string> term_candidates(std::string_view raw) {
  std::vector<std::string> out;
  const std::u32string t = uni::decode(uni::nfc(raw));
  bool start = true;
  for (std::size_t i = 0; i < t.size();) {
    if (uni::is_white_space(t[i])) {
      ++i;
      continue;
    }
    std::size_t e = i;
    while (e < t.size() && !uni::is_white_space(t[e])) ++e;
    std::u32string_view tok(t.data() + i, e - i);
    i = e;
    const bool flag = start;
    const char32_t last = tok.back();
    start = last == '.' || last == '!' || last == '?' || last == 0x2026;
    std::size_t a = 0, b = tok.size();
    while (a < b && !uni::is_alphanumeric(tok[a])) ++a;
    while (b > a && !uni::is_alphanumeric(tok[b - 1])) --b;
    if (a == b) continue;
    std::u32string_view trimmed = tok.substr(a, b - a);
    bool first = true;
    std::size_t ps = 0;
    for (std::size_t q = 0; q <= trimmed.size(); ++q) {
      if (q < trimmed.size() && trimmed[q] != '-' && trimmed[q] != '/') continue;
      const std::string piece = uni::encode(trimmed.substr(ps, q - ps));
      if (is_term_candidate(piece, first && flag) && std::find(out.begin(), out.end(), piece) == out.end())
        out.push_back(piece);
      first = false;
      ps = q + 1;
    }
  }
  return out;
}

}  // namespace kivo::text
