#pragma once
// The chat answer: material and history fitted into their token budgets, the chat prompt, the
// streamed generation and the tidying of the answer.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/cancel.hpp"
#include "kivo/llm/chunk.hpp"
#include "kivo/llm/engine.hpp"
#include "kivo/llm/error.hpp"
#include "kivo/llm/prompt.hpp"

namespace kivo::llm {

struct ChatMaterialItem {
  std::string label;
  std::string text;
  friend bool operator==(const ChatMaterialItem&, const ChatMaterialItem&) = default;
};

enum class ChatRole : std::uint8_t { user = 0, assistant = 1 };

struct ChatHistoryTurn {
  std::string text;
  ChatRole role = ChatRole::user;
  friend bool operator==(const ChatHistoryTurn&, const ChatHistoryTurn&) = default;
};

inline constexpr std::uint64_t kChatMaterialBudget = 2304;
inline constexpr std::uint64_t kChatHistoryBudget = 640;
inline constexpr std::uint32_t kChatContext = 4096;
inline constexpr std::uint64_t kChatNewTokens = 640;

// Same length, order and labels; large items cut at line boundaries with a note of the lines left out.
std::vector<ChatMaterialItem> fit_chat_material(const std::vector<ChatMaterialItem>& material, std::uint64_t budget,
                                                const TokenCounter& count);
// The newest turns that fit, oldest first, never starting with an assistant turn.
std::vector<ChatHistoryTurn> fit_chat_history(const std::vector<ChatHistoryTurn>& history, std::uint64_t budget,
                                              const TokenCounter& count);

extern const std::string kChatSystemPromptWithMaterial;
extern const std::string kChatSystemPromptNoMaterial;

Prompt build_chat_prompt(const std::vector<ChatMaterialItem>& material, const std::vector<ChatHistoryTurn>& history,
                         std::string_view question);

// Trailing spaces gone, runs of blank lines as one, no blank lines at either end.
std::string collapse_blank_lines(std::string_view text);

struct ChatRequest {
  std::vector<ChatMaterialItem> material;
  std::vector<ChatHistoryTurn> history;
  std::string question;
  std::uint32_t threads = 4;
  std::uint32_t batch_threads = 8;
};

struct ChatAnswer {
  std::string text;
  std::string model_name;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t generated_tokens = 0;
  std::uint64_t elapsed_ms = 0;
};

// The material budget for a question: 2304, less whatever the fixed instructions, the history and
// the question leave short of the 4096-token context with room for the answer.
std::uint64_t chat_material_budget(const std::vector<ChatHistoryTurn>& fitted_history, std::string_view question,
                                   const TokenCounter& count);

// Streams the raw answer in whole characters to `on_text`; returns the tidied answer.
LlmResult<ChatAnswer> generate_chat_answer(const GenerationModel& model, const ChatRequest& request,
                                           const CancelFlag& cancel,
                                           const std::function<void(std::string_view)>& on_text);

}  // namespace kivo::llm
