#pragma once
// Extraction chunks: a graph source sliced into pieces of about `target` characters (Unicode scalar
// values), each with a stable hash, and the change-detection hash of a whole source.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::graph {

// One unit of source text; transcript segments carry a speaker, their id and their clock range.
struct ChunkUnit {
  std::string text;
  std::optional<std::string> speaker;
  std::optional<std::int64_t> segment_id;
  std::optional<std::int64_t> start_ms;
  std::optional<std::int64_t> end_ms;
};

using TextUnit = ChunkUnit;

struct TextItem {
  std::string label;
  std::string text;
};

struct SourceChunk {
  std::uint32_t seq = 0;
  std::string text;       // the pieces joined by line feeds
  std::string text_hash;  // sha256_hex of text
  std::optional<std::int64_t> segment_id;
  std::optional<std::int64_t> start_ms;
  std::optional<std::int64_t> end_ms;

  friend bool operator==(const SourceChunk&, const SourceChunk&) = default;
};

// The settings that slice meetings and notes (a dictation uses the target with no overlap).
inline constexpr std::size_t kChunkTarget = 3000;
inline constexpr std::size_t kChunkOverlap = 250;

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);
// SHA-256 of the text, a line feed, a NUL and "chunks=3000/250": a build slicing with other settings
// sees every stored source as changed.
std::string hash_source_text(std::string_view text);

// The trimmed title on its own, then the body's paragraphs (blank lines separate them).
std::vector<SourceChunk> chunk_titled_text(std::string_view title, std::string_view body, std::size_t target,
                                           std::size_t overlap);
std::vector<SourceChunk> chunk_text_units(const std::vector<ChunkUnit>& units, std::size_t target, std::size_t overlap);
// Each item becomes "label text"; items never overlap.
std::vector<SourceChunk> chunk_text_items(const std::vector<TextItem>& items, std::size_t target);

}  // namespace kivo::graph
