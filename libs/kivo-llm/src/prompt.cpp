/*
 * Builds a prompt as a list of text pieces, each flagged as frame marker or content, and turns it
 * into model tokens. The flag travels from the builder calls to tokenize_prompt, which hands it to
 * tokenize as parse_special, so text can become a control token only inside a marker piece. The
 * tokenizing functions return failures as error strings, except count_tokens, which falls back to
 * an estimate.
 */
#include "kivo/llm/prompt.hpp"

#include <climits>
#include <exception>

#include <llama.h>

namespace kivo::llm {

Prompt& Prompt::markers(std::string_view text) {
  if (!text.empty()) pieces_.push_back({std::string(text), true});
  return *this;
}

Prompt& Prompt::content(std::string_view text) {
  if (!text.empty()) pieces_.push_back({std::string(text), false});
  return *this;
}

Prompt& Prompt::append(const Prompt& other) {
  pieces_.insert(pieces_.end(), other.pieces_.begin(), other.pieces_.end());
  return *this;
}

std::string Prompt::text() const {
  std::string out;
  for (const auto& p : pieces_) out += p.text;
  return out;
}

Prompt build_chat_frame(std::string_view system, std::string_view user) {
  Prompt p;
  p.markers("<|im_start|>system\n").content(system).markers("<|im_end|>\n<|im_start|>user\n").content(user);
  // The think block is opened and closed inside the frame, so the model's reply starts after it.
  p.markers("<|im_end|>\n<|im_start|>assistant\n<think></think>");
  return p;
}

std::expected<Tokens, std::string> tokenize(const llama_vocab* vocab, std::string_view text, bool add_special,
                                            bool parse_special) {
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected("nul byte found in provided data at position: " + std::to_string(nul));
  // llama_tokenize takes the length as a signed 32-bit number, so a longer text is refused before
  // the casts below.
  if (text.size() > static_cast<std::size_t>(INT32_MAX))
    return std::unexpected(std::string("out of range integral type conversion attempted"));
  const std::string owned(text);  // NUL-terminated copy
  try {
    // A first guess of one token per two bytes, at least 8. The 10 bytes of "<|im_end|>" get 8
    // slots; if they need 10 tokens, the call returns -10 and the second call runs with exactly
    // 10.
    Tokens tokens(std::max<std::size_t>(owned.size() / 2, 8));
    std::int32_t n = llama_tokenize(vocab, owned.c_str(), static_cast<std::int32_t>(owned.size()), tokens.data(),
                                    static_cast<std::int32_t>(tokens.size()), add_special, parse_special);
    // INT32_MIN reports an overflowing count, not a size to retry with, so it is tested before the
    // general negative case.
    if (n == INT32_MIN) return std::unexpected(std::string("out of range integral type conversion attempted"));
    if (n < 0) {
      tokens.resize(static_cast<std::size_t>(-static_cast<std::int64_t>(n)));
      n = llama_tokenize(vocab, owned.c_str(), static_cast<std::int32_t>(owned.size()), tokens.data(),
                         static_cast<std::int32_t>(tokens.size()), add_special, parse_special);
      if (n < 0) return std::unexpected(std::string("out of range integral type conversion attempted"));
    }
    tokens.resize(static_cast<std::size_t>(n));
    return tokens;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<Tokens, std::string> tokenize_prompt(const llama_vocab* vocab, const Prompt& prompt) {
  Tokens out;
  try {
    // The beginning and end tokens are added once around the whole prompt; the pieces are
    // tokenized with add_special false, or each would bring its own.
    if (llama_vocab_get_add_bos(vocab) && llama_vocab_bos(vocab) != LLAMA_TOKEN_NULL)
      out.push_back(llama_vocab_bos(vocab));
    for (const auto& piece : prompt.pieces()) {
      auto tokens = tokenize(vocab, piece.text, false, piece.markers);
      if (!tokens) return std::unexpected(tokens.error());
      out.insert(out.end(), tokens->begin(), tokens->end());
    }
    if (llama_vocab_get_add_eos(vocab) && llama_vocab_eos(vocab) != LLAMA_TOKEN_NULL)
      out.push_back(llama_vocab_eos(vocab));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return out;
}

std::expected<std::string, std::string> token_to_piece(const llama_vocab* vocab, std::int32_t token) {
  try {
    std::string buf(32, '\0');
    std::int32_t n = llama_token_to_piece(vocab, token, buf.data(), 32, 0, false);
    // A negative result is the size needed, so the buffer grows to exactly that for one retry.
    if (n < 0) {
      buf.assign(static_cast<std::size_t>(-n), '\0');
      n = llama_token_to_piece(vocab, token, buf.data(), static_cast<std::int32_t>(buf.size()), 0, false);
      if (n < 0) return std::unexpected(std::string("the token piece does not fit"));
    }
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::uint64_t count_tokens(const llama_vocab* vocab, std::string_view text) {
  auto tokens = tokenize(vocab, text, false, false);
  // Text that cannot be tokenized still gets a count: 14 bytes give 14 / 4 + 1 = 4.
  if (!tokens) return text.size() / 4 + 1;
  return tokens->size();
}

}  // namespace kivo::llm
