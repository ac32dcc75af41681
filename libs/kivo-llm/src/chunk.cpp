/*
 * Turns timed transcript lines into parts that a model can read one at a time. Lines over the
 * budget are first broken into smaller pieces, by sentence and then by word, and the pieces are
 * packed in order into parts. Every piece carries the time and speaker of its line, so a part can
 * be read without the one before it.
 */
#include "kivo/llm/chunk.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kivo/text/unicode.hpp"

#include "text_util.hpp"

namespace kivo::llm {
namespace {

// Sentences of a trimmed text: an end mark followed by a space or the end of the text closes one.
std::vector<std::string> sentences(std::string_view text) {
  // The mark must be followed by a space, so "3.5" stays whole and "?!" closes once, at its second
  // character.
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c == '.' || c == '!' || c == '?') && (i + 1 == text.size() || text[i + 1] == ' ')) {
      auto s = trim_unicode_space(text.substr(start, i + 1 - start));
      if (!s.empty()) out.emplace_back(s);
      start = i + 1;
    }
  }
  if (start < text.size()) {
    auto s = trim_unicode_space(text.substr(start));
    if (!s.empty()) out.emplace_back(s);
  }
  return out;
}

struct Piece {
  std::string text;
  std::uint64_t start_ms;
};

}  // namespace

// Minutes do not roll over into hours: 3,725,000 ms gives "62:05".
std::string format_timestamp(std::uint64_t ms) { return fmt::format("{:02}:{:02}", ms / 60000, (ms / 1000) % 60); }

std::string format_transcript_line(const NotesLine& line) {
  return fmt::format("[{}] {}: {}", format_timestamp(line.start_ms), line.speaker == LineSpeaker::them ? "them" : "you",
                     trim_unicode_space(line.text));
}

std::vector<TranscriptPart> chunk_transcript(const std::vector<NotesLine>& lines, std::uint64_t budget,
                                             const TokenCounter& count) {
  const std::uint64_t b = std::max<std::uint64_t>(budget, 16);
  std::vector<Piece> pieces;
  for (const auto& line : lines) {
    const std::string_view trimmed = trim_unicode_space(line.text);
    if (trimmed.empty()) continue;
    std::string whole = format_transcript_line(line);
    if (count(whole) <= b) {
      pieces.push_back({std::move(whole), line.start_ms});
      continue;
    }
    const std::string prefix =
        fmt::format("[{}] {}: ", format_timestamp(line.start_ms), line.speaker == LineSpeaker::them ? "them" : "you");
    std::string acc;
    for (const auto& sentence : sentences(trimmed)) {
      std::vector<std::string> units;
      // A sentence is measured with its prefix, since that is how it will stand in a piece. A
      // single word over the budget is not cut further and makes a piece of its own that exceeds
      // the budget.
      if (count(prefix + sentence) <= b)
        units.push_back(sentence);
      else
        units = split_white_space(sentence);
      for (const auto& unit : units) {
        if (acc.empty()) {
          acc = prefix + unit;
          continue;
        }
        std::string candidate = acc + " " + unit;
        if (count(candidate) > b) {
          pieces.push_back({std::move(acc), line.start_ms});
          acc = prefix + unit;
        } else {
          acc = std::move(candidate);
        }
      }
    }
    if (!acc.empty()) pieces.push_back({std::move(acc), line.start_ms});
  }

  std::vector<TranscriptPart> parts;
  TranscriptPart current;
  std::uint64_t total = 0;
  for (auto& piece : pieces) {
    const std::uint64_t w = count(piece.text);
    // With a budget of 100 and pieces of 40, 50 and 30 tokens, the first two share a part and the
    // third opens the next. The test for empty text lets an oversized piece in alone without
    // emitting an empty part before it.
    if (!current.text.empty() && total + w > b) {
      current.index = parts.size();
      parts.push_back(std::move(current));
      current = {};
      total = 0;
    }
    if (current.text.empty())
      current.start_ms = piece.start_ms;
    else
      current.text += "\n";
    current.text += piece.text;
    // The end of a part is the start time of its last piece, as no end time is taken from the
    // lines.
    current.end_ms = piece.start_ms;
    total += w;
  }
  if (!current.text.empty()) {
    current.index = parts.size();
    parts.push_back(std::move(current));
  }
  return parts;
}

}  // namespace kivo::llm
