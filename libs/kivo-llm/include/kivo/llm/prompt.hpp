#pragma once
// The ChatML prompt frame and the tokenizer.
//
// A prompt is kept as pieces: the turn markers the program writes itself, and content (system
// texts, transcripts, notes, questions, titles). Special-token text is recognised only in the
// markers, so content that happens to contain "<|im_start|>" or "<think>" stays plain text and
// cannot open or close a turn.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

struct llama_vocab;

namespace kivo::llm {

struct PromptPiece {
  std::string text;
  bool markers = false;  // true: text written by the program, special tokens recognised
};

class Prompt {
 public:
  Prompt& markers(std::string_view text);
  Prompt& content(std::string_view text);
  Prompt& append(const Prompt& other);
  const std::vector<PromptPiece>& pieces() const { return pieces_; }
  // The whole prompt as one text.
  std::string text() const;

 private:
  std::vector<PromptPiece> pieces_;
};

// "<|im_start|>system\n" S "<|im_end|>\n<|im_start|>user\n" U "<|im_end|>\n<|im_start|>assistant\n<think></think>"
Prompt build_chat_frame(std::string_view system, std::string_view user);

using Tokens = std::vector<std::int32_t>;

// One text to tokens; `add_special` lets the vocabulary add its beginning/end tokens,
// `parse_special` recognises special-token text. Errors are the tokenizer's texts.
std::expected<Tokens, std::string> tokenize(const llama_vocab* vocab, std::string_view text, bool add_special,
                                            bool parse_special);
// A whole prompt: the vocabulary's own tokens around it, special tokens only inside the markers.
std::expected<Tokens, std::string> tokenize_prompt(const llama_vocab* vocab, const Prompt& prompt);
// A token's bytes; control tokens give none, no leading space is stripped.
std::expected<std::string, std::string> token_to_piece(const llama_vocab* vocab, std::int32_t token);

// Tokens of a content text without beginning token (special-token text not recognised, as content
// is tokenised in a prompt); the byte length / 4 + 1 when tokenising fails.
std::uint64_t count_tokens(const llama_vocab* vocab, std::string_view text);

}  // namespace kivo::llm
