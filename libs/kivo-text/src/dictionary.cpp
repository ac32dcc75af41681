#include "kivo/text/dictionary.hpp"

#include <algorithm>
#include <array>
#include <bit>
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

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_dict_word_char(char32_t c) { return uni::is_alphanumeric(c) || c == '_'; }

}  // namespace

std::string dictionary_match_key(std::string_view phrase) {
  if (is_ascii(phrase)) {  // its own NFC, lower-cased letter by letter
    std::string out(phrase);
    for (char& c : out) c = ascii_lower(c);
    return out;
  }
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
    if (trim_unicode_space(written).empty()) continue;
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

namespace {

// The phonetic key of the lower-case letters and digits of a text, in order, handed piece by piece
// to `add` with the index of the piece's first letter; the scan stops early when `add` returns false.
// A piece depends on its letters and the one after them only, so the pieces of a text and of any
// longer text it begins agree up to those starting at its second-last letter.
template <class Add>
void scan_phonetic_pieces(std::u32string_view k, Add&& add) {
  for (std::size_t i = 0; i < k.size();) {
    const std::size_t at = i;
    const char32_t x = k[i];
    const char32_t y = i + 1 < k.size() ? k[i + 1] : 0;
    if (uni::is_numeric(x)) {
      std::string piece;
      uni::append(piece, x);
      if (!add(piece, at)) return;
      ++i;
      continue;
    }
    if (i == 0 && (y == 's' || y == 'r' || y == 'n')) {
      std::string_view piece;
      if ((x == 'p' && y == 's')) {
        piece = "S";
        i += 2;
      } else if (x == 'w' && y == 'r') {
        piece = "R";
        i += 2;
      } else if ((x == 'g' || x == 'k' || x == 'p') && y == 'n') {
        piece = "N";
        i += 2;
      } else {
        piece = x == 'x' ? "KS" : hard_class(x);
        ++i;
      }
      if (!add(piece, at)) return;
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
      i += 2;
      if (!add(digraph, at)) return;
      continue;
    }
    std::string_view piece;
    if (x == 'x')
      piece = "KS";
    else if (y == 'e' || y == 'i' || y == 'y')
      piece = soft_class(x);
    else
      piece = hard_class(x);
    ++i;
    if (!add(piece, at)) return;
  }
}

}  // namespace

std::string phonetic_key(std::string_view text) {
  std::u32string k;
  if (is_ascii(text)) {  // its own NFC, lower-cased letter by letter
    for (char b : text) {
      const char32_t c = static_cast<unsigned char>(ascii_lower(b));
      if (uni::is_alphanumeric(c)) k.push_back(c);
    }
  } else {
    const std::string n = uni::nfc(text);
    for (std::size_t i = 0; i < n.size();) {
      const char32_t c = uni::lower_single(uni::next(n, i));
      if (uni::is_alphanumeric(c)) k.push_back(c);
    }
  }
  std::string key;
  scan_phonetic_pieces(k, [&](std::string_view piece, std::size_t) {
    append_key_piece(key, piece);
    return true;
  });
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

namespace detail {

namespace {
std::uint64_t edge_key(std::uint32_t node, std::uint32_t ch) { return (static_cast<std::uint64_t>(node) << 32) | ch; }
}  // namespace

std::size_t TrieEdges::slot_of(std::uint64_t key) const {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);
}

std::uint32_t TrieEdges::find(std::uint32_t node, std::uint32_t ch) const {
  if (slots_.empty()) return kNone;
  const std::uint64_t key = edge_key(node, ch);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_of(key);; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.child == kNone) return kNone;
    if (s.key == key) return s.child;
  }
}

std::uint32_t TrieEdges::emplace(std::uint32_t node, std::uint32_t ch, std::uint32_t fresh, bool& added) {
  added = false;
  if (2 * (used_ + 1) > slots_.size()) grow();
  const std::uint64_t key = edge_key(node, ch);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_of(key);; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.child == kNone) {
      s = {key, fresh};
      ++used_;
      added = true;
      return fresh;
    }
    if (s.key == key) return s.child;
  }
}

void TrieEdges::grow() {
  std::vector<Slot> old = std::move(slots_);
  const std::size_t size = old.empty() ? 64 : 2 * old.size();
  slots_.assign(size, Slot{});
  shift_ = 64 - std::countr_zero(size);
  const std::size_t mask = size - 1;
  for (const Slot& s : old) {
    if (s.child == kNone) continue;
    std::size_t i = slot_of(s.key);
    while (slots_[i].child != kNone) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

}  // namespace detail

namespace {

constexpr std::size_t kNoRule = static_cast<std::size_t>(-1);
constexpr std::uint32_t kWordBoundary = 0xFFFFFFFF;  // never a character of a text

}  // namespace

DictionaryStage::DictionaryStage(std::vector<DictionaryRule> rules, std::vector<std::string> bias, NearMissIndex index)
    : rules_(std::move(rules)), bias_(std::move(bias)), index_(std::move(index)) {
  rule_ending_at_.push_back(kNoRule);
  auto step = [&](std::uint32_t node, std::uint32_t ch) {
    bool added = false;
    const std::uint32_t child =
        rule_edges_.emplace(node, ch, static_cast<std::uint32_t>(rule_ending_at_.size()), added);
    if (added) rule_ending_at_.push_back(kNoRule);
    return child;
  };
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    std::uint32_t node = 0;
    for (std::size_t w = 0; w < rules_[i].words.size(); ++w) {
      if (w > 0) node = step(node, kWordBoundary);
      for (char32_t ch : rules_[i].words[w]) node = step(node, ch);
    }
    if (rule_ending_at_[node] == kNoRule) rule_ending_at_[node] = i;
  }
  key_ends_.push_back(false);
  for (const auto& [key, term] : index_.entries()) {
    std::uint32_t node = 0;
    for (char ch : key) {
      bool added = false;
      node =
          key_edges_.emplace(node, static_cast<unsigned char>(ch), static_cast<std::uint32_t>(key_ends_.size()), added);
      if (added) key_ends_.push_back(false);
    }
    key_ends_[node] = true;
  }
}

DictionaryStage DictionaryStage::from(const std::vector<DictionaryPair>& pairs, std::vector<ProfileTerm> terms) {
  return DictionaryStage(build_dictionary_rules(pairs), collect_bias_phrases(pairs),
                         terms.empty() ? NearMissIndex{} : build_near_miss_index(std::move(terms)));
}

namespace {

// A text as a dictionary pass reads it: its characters and, per character, its lower case, whether it
// is a word character of the text, and whether it is a letter or digit once lower-cased (ASCII
// answered here, the rest by the Unicode tables).
struct PassText {
  std::u32string c;
  std::u32string lc;
  std::vector<std::uint8_t> word_char, lower_alnum;

  explicit PassText(const std::string& normal)
      : c(uni::decode(normal)), lc(c), word_char(c.size()), lower_alnum(c.size()) {
    for (std::size_t i = 0; i < c.size(); ++i) {
      const char32_t x = c[i];
      if (x < 0x80) {
        const bool digit = x >= '0' && x <= '9', letter = (x | 0x20) >= 'a' && (x | 0x20) <= 'z';
        lc[i] = letter ? (x | 0x20) : x;
        word_char[i] = digit || letter || x == '_';
        lower_alnum[i] = digit || letter;
      } else {
        lc[i] = uni::lower_single(x);
        word_char[i] = is_dict_word_char(x);
        lower_alnum[i] = uni::is_alphanumeric(lc[i]);
      }
    }
  }
};

struct RuleMatch {
  std::size_t rule = kNoRule, end = 0;
};

// The rules' trie as one text is matched against it.
struct RuleWalk {
  const detail::TrieEdges& edges;
  const std::vector<std::size_t>& rule_ending_at;
  const PassText& t;
  const std::size_t n = t.c.size();

  // The first rule in table order whose words match the text at `k` (between two words any run of
  // separators, none included; after the last word no word character), and where its match ends.
  // Every path of the trie the text allows is followed; a boundary edge skips the separators there.
  void find(std::uint32_t node, std::size_t k, RuleMatch& best) const {
    for (;;) {
      const std::size_t here = rule_ending_at[node];
      if (here != kNoRule && here < best.rule && !(k < n && t.word_char[k])) best = {here, k};
      if (node != 0) {
        const std::uint32_t next_word = edges.find(node, kWordBoundary);
        if (next_word != detail::TrieEdges::kNone) {
          std::size_t j = k;
          while (j < n && is_separator(t.c[j])) ++j;
          find(next_word, j, best);
        }
      }
      if (k == n) return;
      const std::uint32_t next = edges.find(node, t.lc[k]);
      if (next == detail::TrieEdges::kNone) return;
      node = next;
      ++k;
    }
  }
};

// The near misses of one text: per position, the near miss of up to three words from there, the
// longest first. That is lookup_near_miss on each window, except that an ASCII window whose phonetic
// key (read straight from the text) cannot be in the index is refused at once (every other condition
// of the lookup can only refuse too). The letters of a shorter window are a prefix of the longest
// window's.
class NearMissScan {
 public:
  NearMissScan(const PassText& t, const NearMissIndex& index, const detail::TrieEdges& key_edges,
               const std::vector<bool>& key_ends)
      : t_(t), index_(index), key_edges_(key_edges), key_ends_(key_ends) {
    const std::size_t n = t.c.size();
    all_letters_.resize(n);
    letters_before_.resize(n + 1);
    beyond_ascii_before_.resize(n + 1);
    std::uint32_t count = 0;
    for (std::size_t q = 0; q < n; ++q) {
      if (t.lower_alnum[q]) all_letters_[count++] = t.lc[q];
      letters_before_[q + 1] = count;
      beyond_ascii_before_[q + 1] = beyond_ascii_before_[q] + (t.c[q] >= 0x80 ? 1 : 0);
    }
    all_letters_.resize(count);
  }

  // Where the near miss from `pos` ends, and its term.
  std::optional<std::pair<std::size_t, std::string>> at(std::size_t pos) {
    const std::size_t n = t_.c.size();
    ends_.clear();
    for (std::size_t k = pos;;) {
      std::size_t e = k;
      while (e < n && t_.word_char[e]) ++e;
      if (e == k) break;
      ends_.push_back(e);
      if (e == n || ends_.size() == 3) break;
      std::size_t j = e;
      while (j < n && is_separator(t_.c[j])) ++j;
      if (j == e || j == n) break;
      k = j;
    }
    if (ends_.empty()) return std::nullopt;
    const bool ascii = beyond_ascii_before_[ends_.back()] == beyond_ascii_before_[pos];
    for (std::size_t w = 0; w < ends_.size(); ++w) letters_to_[w] = letters_before_[ends_[w]] - letters_before_[pos];
    const std::u32string_view window = std::u32string_view(all_letters_).substr(letters_before_[pos]);
    // A shorter window's letters begin the longer one's: when the longer one's key left the trie at a
    // letter before the shorter one's last, so does the shorter one's, at the same piece.
    std::size_t left_at = kStayed;
    for (std::size_t i = ends_.size(); i >= 1; --i) {
      const std::size_t length = letters_to_[i - 1];
      if (ascii && left_at != kStayed && left_at + 1 < length) continue;
      if (ascii && !may_be_indexed(window.substr(0, length), left_at)) continue;
      take_words(pos, ends_[i - 1]);
      if (auto term = lookup_near_miss(index_, words_)) return std::pair{ends_[i - 1], std::move(*term)};
    }
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kStayed = static_cast<std::size_t>(-1);

  // Whether the phonetic key of ASCII letters is a key of the near-miss index. The key is followed
  // through the trie of keys as it grows (append_key_piece on ASCII: a digit always, another
  // character unless it repeats the last), and the scan stops once it leaves the trie.
  // `left_at` is set to the index of the letter whose piece left the trie, or to kStayed.
  bool may_be_indexed(std::u32string_view letters, std::size_t& left_at) const {
    std::uint32_t node = 0;
    char last = 0;
    bool alive = true;
    left_at = kStayed;
    scan_phonetic_pieces(letters, [&](std::string_view piece, std::size_t at) {
      for (char ch : piece) {
        if (!((ch >= '0' && ch <= '9') || last == 0 || last != ch)) continue;
        last = ch;
        node = key_edges_.find(node, static_cast<unsigned char>(ch));
        if (node == detail::TrieEdges::kNone) {
          left_at = at;
          return alive = false;
        }
      }
      return true;
    });
    return alive && key_ends_[node];
  }

  // The words of the text between `pos` and `end`, into words_.
  void take_words(std::size_t pos, std::size_t end) {
    words_.clear();
    std::string cur;
    for (std::size_t q = pos; q < end; ++q) {
      if (t_.word_char[q]) {
        uni::append(cur, t_.c[q]);
      } else if (!cur.empty()) {
        words_.push_back(std::move(cur));
        cur.clear();
      }
    }
    if (!cur.empty()) words_.push_back(std::move(cur));
  }

  const PassText& t_;
  const NearMissIndex& index_;
  const detail::TrieEdges& key_edges_;
  const std::vector<bool>& key_ends_;
  // The lower-case letters and digits of the whole text in order, and per position how many of them
  // and how many characters beyond ASCII come before it: a window's letters are one slice.
  std::u32string all_letters_;
  std::vector<std::uint32_t> letters_before_, beyond_ascii_before_;
  std::vector<std::size_t> ends_;
  std::size_t letters_to_[3] = {};
  std::vector<std::string> words_;
};

// The rules that changed the text, with how often, in the order of the dictionary's own list.
std::vector<DictionaryCorrection> corrections_in_list_order(const std::vector<DictionaryRule>& rules,
                                                            const std::vector<std::uint64_t>& hits) {
  std::vector<std::size_t> fired;
  for (std::size_t i = 0; i < rules.size(); ++i)
    if (hits[i]) fired.push_back(i);
  std::sort(fired.begin(), fired.end(),
            [&](std::size_t a, std::size_t b) { return rules[a].position < rules[b].position; });
  std::vector<DictionaryCorrection> out;
  for (std::size_t i : fired) out.push_back({rules[i].written, hits[i]});
  return out;
}

}  // namespace

DictionaryPassResult DictionaryStage::apply_dictionary(std::string_view text) const {
  DictionaryPassResult result;
  const std::string normal = uni::nfc(text);
  if (rules_.empty() && index_.empty()) {
    result.text = normal;
    return result;
  }
  const PassText t(normal);
  const std::u32string& c = t.c;
  const std::size_t n = c.size();
  std::vector<std::uint64_t> hits(rules_.size(), 0);
  std::string& out = result.text;
  out.reserve(text.size());
  std::optional<NearMissScan> near_misses;
  if (!index_.empty()) near_misses.emplace(t, index_, key_edges_, key_ends_);
  const RuleWalk rules{rule_edges_, rule_ending_at_, t};

  auto copy_char = [&](std::size_t at) {
    if (c[at] < 0x80)
      out.push_back(static_cast<char>(c[at]));
    else
      uni::append(out, c[at]);
  };
  for (std::size_t pos = 0; pos < n;) {
    if (pos > 0 && t.word_char[pos - 1]) {
      copy_char(pos++);
      continue;
    }
    RuleMatch found;
    rules.find(0, pos, found);
    if (found.rule != kNoRule) {
      const DictionaryRule& r = rules_[found.rule];
      const std::string span = uni::encode(std::u32string_view(c).substr(pos, found.end - pos));
      if (span == r.written) {
        out += span;
      } else {
        out += r.written;
        ++hits[found.rule];
      }
      pos = found.end;
      continue;
    }
    if (near_misses) {
      if (auto nm = near_misses->at(pos)) {
        out += nm->second;
        result.near_misses.push_back({uni::encode(std::u32string_view(c).substr(pos, nm->first - pos)), nm->second});
        pos = nm->first;
        continue;
      }
    }
    copy_char(pos++);
  }
  result.corrections = corrections_in_list_order(rules_, hits);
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
  if (log::enabled(log::Level::debug, kTarget))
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
  if (log::enabled(log::Level::debug, kTarget))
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
