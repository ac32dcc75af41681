#pragma once
// Transcript lines for the notes writer: each line written as "[mm:ss] speaker: words", cut into
// parts within a token budget, every line in exactly one part, in meeting order.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::llm {

using TokenCounter = std::function<std::uint64_t(std::string_view)>;

enum class LineSpeaker : std::uint8_t { you = 0, them = 1 };

struct NotesLine {
  std::string text;
  std::uint64_t start_ms = 0;
  LineSpeaker speaker = LineSpeaker::you;
};

struct TranscriptPart {
  std::string text;  // lines joined with "\n"
  std::uint64_t index = 0;
  std::uint64_t start_ms = 0;  // start of the first line
  std::uint64_t end_ms = 0;    // start of the last line
  friend bool operator==(const TranscriptPart&, const TranscriptPart&) = default;
};

// "mm:ss", minutes not wrapped at 60, each number at least two digits.
std::string format_timestamp(std::uint64_t ms);
// "[mm:ss] you: text" with the text trimmed.
std::string format_transcript_line(const NotesLine& line);
// Parts of at most `budget` tokens (a budget below 16 counts as 16); never fails.
std::vector<TranscriptPart> chunk_transcript(const std::vector<NotesLine>& lines, std::uint64_t budget,
                                             const TokenCounter& count);

}  // namespace kivo::llm
