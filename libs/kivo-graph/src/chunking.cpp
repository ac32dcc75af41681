/*
 * Slices source text in two stages and hashes the results. Each unit is first cut into pieces that
 * fit the target, trying the whole text, then sentences, then words; the pieces are then joined
 * into chunks, with some repeated from one chunk to the next. Titled text and labelled items are
 * only turned into units and take the same path through chunk_text_units. Piece lengths are
 * counted in scalar values and kept beside the text, so joining never recounts.
 */
#include "kivo/graph/chunking.hpp"

#include <limits>

#include <openssl/evp.h>

#include "unicode.hpp"

namespace kivo::graph {

namespace {

// A slice of one unit that is never cut again. It keeps the unit's segment id and clock range, so
// several pieces of a long segment share the same times.
struct ChunkPiece {
  std::string text;
  std::size_t chars = 0;
  std::optional<std::int64_t> segment_id;
  std::optional<std::int64_t> start_ms;
  std::optional<std::int64_t> end_ms;
};

bool is_end_mark(char32_t c) { return c == '.' || c == '!' || c == '?' || c == 0x3002 || c == 0xFF01 || c == 0xFF1F; }

// Sentences end at a run of end marks followed by one U+0020; nothing else makes a boundary.
std::vector<std::string_view> split_sentences(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool in_run = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t here = pos;
    const char32_t c = uni::next(text, pos);
    if (is_end_mark(c)) {
      in_run = true;
    } else if (c == ' ' && in_run) {
      out.push_back(text.substr(start, here - start));
      start = pos;
      in_run = false;
    } else {
      in_run = false;
    }
  }
  out.push_back(text.substr(start));
  return out;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t here = pos;
    if (uni::is_white_space(uni::next(text, pos))) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, here - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

struct Group {
  std::string text;
  std::size_t chars = 0;
};

// Greedy packing with single spaces; a part longer than the target stands alone.
std::vector<Group> pack_greedy(const std::vector<std::string_view>& parts, std::size_t target) {
  std::vector<Group> groups;
  Group current;
  bool open = false;
  for (const auto part : parts) {
    const std::size_t n = uni::scalar_count(part);
    if (open && current.chars + 1 + n <= target) {
      current.text.push_back(' ');
      current.text += part;
      current.chars += 1 + n;
      continue;
    }
    if (open) groups.push_back(std::move(current));
    current = Group{std::string(part), n};
    open = true;
  }
  if (open) groups.push_back(std::move(current));
  return groups;
}

void split_unit_text(const ChunkUnit& unit, std::size_t target, std::vector<ChunkPiece>& pieces) {
  std::string text(uni::trim(unit.text));
  // A blank segment says nothing, whoever spoke it.
  if (text.empty()) return;
  if (unit.speaker) {
    const std::string_view speaker = uni::trim(*unit.speaker);
    // The prefix is added before measuring and splitting, so it counts towards the target and only
    // the first piece of a long segment names the speaker.
    if (!speaker.empty()) text = std::string(speaker) + ": " + text;
  }
  if (text.empty()) return;
  auto emit = [&](std::string t, std::size_t chars) {
    pieces.push_back(ChunkPiece{std::move(t), chars, unit.segment_id, unit.start_ms, unit.end_ms});
  };
  const std::size_t chars = uni::scalar_count(text);
  if (chars <= target) {
    emit(std::move(text), chars);
    return;
  }
  // These views point into the local text, which must not be changed or moved while they are in
  // use.
  std::vector<std::string_view> sentences;
  for (const auto s : split_sentences(text)) {
    const auto t = uni::trim(s);
    if (!t.empty()) sentences.push_back(t);
  }
  for (auto& group : pack_greedy(sentences, target)) {
    if (group.chars <= target) {
      emit(std::move(group.text), group.chars);
      continue;
    }
    // Only a single sentence longer than the target gets here. Its words are repacked, and a word
    // that is itself too long is emitted whole, so a piece can exceed the target.
    for (auto& words : pack_greedy(split_words(group.text), target)) emit(std::move(words.text), words.chars);
  }
}

SourceChunk make_chunk(const std::vector<ChunkPiece>& pieces, std::size_t seq) {
  SourceChunk chunk;
  chunk.seq = seq > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                              : static_cast<std::uint32_t>(seq);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) chunk.text.push_back('\n');
    chunk.text += pieces[i].text;
    // The first id and start present win, while the last end present wins, so the range spans all
    // pieces that carry times. Carried pieces count too: a chunk may start at the time of its
    // overlap.
    if (!chunk.segment_id) chunk.segment_id = pieces[i].segment_id;
    if (!chunk.start_ms) chunk.start_ms = pieces[i].start_ms;
    if (pieces[i].end_ms) chunk.end_ms = pieces[i].end_ms;
  }
  chunk.text_hash = sha256_hex(chunk.text);
  return chunk;
}

}  // namespace

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  return sha256_hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string hash_source_text(std::string_view text) {
  std::string bytes(text);
  bytes.push_back('\n');
  bytes.push_back('\0');
  // Built from the constants, not from the arguments of a chunking call, so changing either
  // constant changes the hash of every source.
  bytes += "chunks=" + std::to_string(kChunkTarget) + "/" + std::to_string(kChunkOverlap);
  return sha256_hex(bytes);
}

std::vector<SourceChunk> chunk_text_units(const std::vector<ChunkUnit>& units, std::size_t target,
                                          std::size_t overlap) {
  std::vector<ChunkPiece> pieces;
  for (const auto& unit : units) split_unit_text(unit, target, pieces);

  std::vector<SourceChunk> chunks;
  std::vector<ChunkPiece> current;
  std::size_t length = 0;
  std::size_t carried = 0;
  for (auto& piece : pieces) {
    // The 1 is the line feed that make_chunk puts between pieces. The first piece is taken
    // whatever its length, so an overlong one cannot produce an empty chunk.
    if (current.empty() || length + 1 + piece.chars <= target) {
      length += (current.empty() ? 0 : 1) + piece.chars;
      current.push_back(std::move(piece));
      continue;
    }
    // Must come before the carry below, which moves pieces out of current.
    chunks.push_back(make_chunk(current, chunks.size()));
    // Carry the last whole pieces whose joined length stays within the overlap.
    std::size_t take = 0;
    std::size_t taken_len = 0;
    // Walks back from the end and stops at the first piece that does not fit. With target 30,
    // overlap 7 and pieces of 10, 10, 6 and 12, the first three make a chunk of 28; the 6 is
    // carried, and the next chunk starts at 6 + 1 + 12 = 19. With overlap 0 nothing is carried.
    for (std::size_t i = current.size(); i-- > 0;) {
      const std::size_t next_len = taken_len + (take > 0 ? 1 : 0) + current[i].chars;
      if (next_len > overlap) break;
      taken_len = next_len;
      ++take;
    }
    std::vector<ChunkPiece> carry(std::make_move_iterator(current.end() - static_cast<std::ptrdiff_t>(take)),
                                  std::make_move_iterator(current.end()));
    current = std::move(carry);
    carried = take;
    // The new piece is added without another test against the target, so a chunk with carried text
    // can pass the target by up to the overlap plus one line feed.
    length = taken_len + (current.empty() ? 0 : 1) + piece.chars;
    current.push_back(std::move(piece));
  }
  // Current holds a piece beyond the carried ones whenever there was any input, so this flushes
  // the last chunk and yields none for empty input.
  if (current.size() > carried) chunks.push_back(make_chunk(current, chunks.size()));
  return chunks;
}

std::vector<SourceChunk> chunk_titled_text(std::string_view title, std::string_view body, std::size_t target,
                                           std::size_t overlap) {
  std::vector<ChunkUnit> units;
  const std::string_view t = uni::trim(title);
  if (!t.empty()) units.push_back(ChunkUnit{std::string(t), {}, {}, {}, {}});
  std::string paragraph;
  auto close_paragraph = [&] {
    if (!paragraph.empty()) units.push_back(ChunkUnit{std::move(paragraph), {}, {}, {}, {}});
    // A moved-from string has an unspecified value, so it must be cleared before the next
    // paragraph is gathered.
    paragraph.clear();
  };
  std::size_t start = 0;
  while (start < body.size()) {
    const std::size_t nl = body.find('\n', start);
    std::string_view line = body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? body.size() : nl + 1;
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view trimmed = uni::trim(line);
    if (trimmed.empty()) {
      close_paragraph();
      continue;
    }
    // Lines of one paragraph are joined by a space, so a wrapped sentence can be found whole:
    // "one\r\ntwo\n\nthree" gives the units "one two" and "three".
    if (!paragraph.empty()) paragraph.push_back(' ');
    paragraph += trimmed;
  }
  close_paragraph();
  return chunk_text_units(units, target, overlap);
}

std::vector<SourceChunk> chunk_text_items(const std::vector<TextItem>& items, std::size_t target) {
  std::vector<ChunkUnit> units;
  for (const auto& item : items) {
    const std::string_view text = uni::trim(item.text);
    // An item without text is dropped even when it has a label.
    if (text.empty()) continue;
    const std::string_view label = uni::trim(item.label);
    units.push_back(
        ChunkUnit{label.empty() ? std::string(text) : std::string(label) + " " + std::string(text), {}, {}, {}, {}});
  }
  return chunk_text_units(units, target, 0);
}

}  // namespace kivo::graph
