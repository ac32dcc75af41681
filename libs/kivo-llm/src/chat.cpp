/*
 * Answers a chat question with a generation model, inside a context of fixed size. The history is
 * fitted first, and what it and the question leave over becomes the budget for the material; both
 * are then framed as ChatML turns and sent to the generator. The fitting steps measure text
 * through a TokenCounter the caller hands in, so they need no model themselves.
 */
#include "kivo/llm/chat.hpp"

#include <chrono>

#include "kivo/llm/generate.hpp"
#include "kivo/text/unicode.hpp"

#include "text_util.hpp"

namespace kivo::llm {
namespace {

// The first line cut at the last word end whose prefix still fits `budget`; else the first word.
std::string cut_first_line(const std::string& line, std::uint64_t budget, const TokenCounter& count) {
  // Each word end is tried as a cut, and the last one that fits stays in cut. With a budget of 5
  // and prefixes of 2, 4 and 6 tokens, the walk stops at the third and cut holds the end of the
  // second.
  std::optional<std::size_t> cut;
  bool in_word = false;
  bool stopped = false;
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t at = i;
    const bool ws = text::uni::is_white_space(text::uni::next(line, i));
    if (ws && in_word) {
      if (count(std::string_view(line).substr(0, at)) > budget) {
        stopped = true;
        break;
      }
      cut = at;
    }
    in_word = !ws;
  }
  // A last word that runs to the end of the line was not measured in the loop, so the whole line
  // is counted here. It is also counted after an early stop, since a longer text can take fewer
  // tokens than its prefix.
  if ((stopped || in_word) && count(line) <= budget) return line;
  if (cut) return line.substr(0, *cut);
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t at = i;
    if (text::uni::is_white_space(text::uni::next(line, i))) return line.substr(0, at);
  }
  return line;
}

}  // namespace

// Items that cost no more than an equal share stay whole, and the larger ones split what is left.
// With a budget of 1000 and costs of 100, 200, 900 and 1200, fair is 250, the small items take 300
// and each large one gets a share of 350.
std::vector<ChatMaterialItem> fit_chat_material(const std::vector<ChatMaterialItem>& material, std::uint64_t budget,
                                                const TokenCounter& count) {
  if (material.empty()) return {};
  std::vector<std::uint64_t> costs;
  std::uint64_t total = 0;
  for (const auto& item : material) {
    costs.push_back(count(item.label) + count(item.text) + 4);
    total += costs.back();
  }
  if (total <= budget) return material;
  const std::uint64_t fair = budget / material.size();
  std::uint64_t small_sum = 0, large = 0;
  for (auto c : costs) {
    if (c > fair)
      ++large;
    else
      small_sum += c;
  }
  const std::uint64_t share = large == 0 ? fair : (budget > small_sum ? budget - small_sum : 0) / large;
  std::vector<ChatMaterialItem> out;
  for (std::size_t k = 0; k < material.size(); ++k) {
    if (costs[k] <= fair) {
      out.push_back(material[k]);
      continue;
    }
    const auto& item = material[k];
    const std::uint64_t label_room = count(item.label) + 16;
    const std::uint64_t text_budget = share > label_room ? share - label_room : 0;
    const auto lines = split_lines(item.text);
    std::vector<std::string> kept;
    std::uint64_t left = text_budget;
    for (const auto& line : lines) {
      const std::uint64_t c = count(line) + 1;
      // The first line that does not fit ends the item, even if a later one would fit, so the kept
      // text has no gaps.
      if (left < c) break;
      left -= c;
      kept.push_back(line);
    }
    // A cut first line counts as kept, so an item of one long line ends without the note below.
    if (kept.empty() && !lines.empty()) kept.push_back(cut_first_line(lines.front(), text_budget, count));
    std::string text;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (i) text += "\n";
      text += kept[i];
    }
    if (kept.size() < lines.size())
      text += "\n[" + std::to_string(lines.size() - kept.size()) + " more lines not shown]";
    out.push_back({item.label, std::move(text)});
  }
  return out;
}

// Walks back from the newest turn until the budget is passed, then skips assistant turns so that
// the result opens with a user turn. With a budget of 100 and turns of 30, 40 and 20 tokens (user,
// assistant, user), the sums are 28, 76 and 114: the oldest turn falls out, then the answer to it,
// and the last question remains.
std::vector<ChatHistoryTurn> fit_chat_history(const std::vector<ChatHistoryTurn>& history, std::uint64_t budget,
                                              const TokenCounter& count) {
  std::size_t first = history.size();
  std::uint64_t sum = 0;
  while (first > 0) {
    sum += count(history[first - 1].text) + 8;
    if (sum > budget) break;
    --first;
  }
  while (first < history.size() && history[first].role == ChatRole::assistant) ++first;
  return {history.begin() + static_cast<std::ptrdiff_t>(first), history.end()};
}

const std::string kChatSystemPromptWithMaterial =
    "You are the assistant inside Kivo, a dictation app that runs on this computer. You help one person with their "
    "own material: things they dictated, transcripts and outlines of meetings they recorded, and notes they wrote. "
    "Kivo searched that material for this question and put the best matches under \"Material\" below. Each piece has "
    "a heading that says what it is and when it was made. Follow these rules:\n"
    "1. Answer from the material. Do not invent names, dates, numbers or tasks that are not in it.\n"
    "2. The material is a selection, not everything. Transcript excerpts are the lines that matched the question, "
    "with a time stamp on each. Work with what is there: for a broad question, say what the excerpts cover; when "
    "asked what was said or dictated, list the pieces with their dates. Never say that you do not have the "
    "transcript.\n"
    "3. If the material really does not answer the question, say so in one short sentence and stop. Do not ask for "
    "more material and do not offer further help.\n"
    "4. Write plain English in short sentences. Use a list only when the answer is a list. Do not repeat the "
    "question. Name the meeting or date you are drawing from when there is more than one.\n"
    "5. In a meeting transcript, \"mic\" is the person who made the recording and \"speaker\" is everyone else on "
    "the call.\n"
    "6. Keep the answer short. Say more only when asked.";

const std::string kChatSystemPromptNoMaterial =
    "You are the assistant inside Kivo, a dictation app that runs on this computer. No material is attached to this "
    "chat. Answer from general knowledge. Write plain English in short sentences. Use a list only when the answer is "
    "a list. Do not invent facts. Keep the answer short.";

Prompt build_chat_prompt(const std::vector<ChatMaterialItem>& material, const std::vector<ChatHistoryTurn>& history,
                         std::string_view question) {
  Prompt p;
  p.markers("<|im_start|>system\n");
  if (!material.empty()) {
    std::string section = kChatSystemPromptWithMaterial + "\n\nMaterial:\n";
    for (const auto& item : material) {
      section += "\n### ";
      section += trim_unicode_space(item.label);
      section += "\n";
      section += trim_unicode_space(item.text);
      section += "\n";
    }
    p.content(section);
  } else {
    p.content(kChatSystemPromptNoMaterial);
  }
  p.markers("<|im_end|>\n");
  for (const auto& turn : history) {
    p.markers(turn.role == ChatRole::user ? "<|im_start|>user\n" : "<|im_start|>assistant\n");
    p.content(trim_unicode_space(turn.text));
    p.markers("<|im_end|>\n");
  }
  p.markers("<|im_start|>user\n").content(trim_unicode_space(question)).markers("<|im_end|>\n");
  // The assistant turn stays open for the model to continue; the empty think pair marks its
  // reasoning as already over.
  p.markers("<|im_start|>assistant\n<think></think>");
  return p;
}

std::string collapse_blank_lines(std::string_view text) {
  std::string out;
  int blanks = 0;
  for (const auto& line : split_lines(text)) {
    if (trim_unicode_space(line).empty()) {
      // Only the first blank line of a run is written, so three line breaks between two paragraphs
      // become two.
      if (++blanks == 1) out += "\n";
    } else {
      out += trim_end(line);
      out += "\n";
      blanks = 0;
    }
  }
  return std::string(trim_unicode_space(out));
}

std::uint64_t chat_material_budget(const std::vector<ChatHistoryTurn>& fitted_history, std::string_view question,
                                   const TokenCounter& count) {
  // Everything of the prompt except the material items: instructions, heading, history, question.
  const Prompt frame = build_chat_prompt({{"", ""}}, fitted_history, question);
  // The empty item above selects the system prompt for material, so its longer instructions and
  // heading are part of the fixed cost.
  std::uint64_t fixed = 0;
  for (const auto& piece : frame.pieces()) fixed += count(piece.text);
  // The values are unsigned, so they are compared before the subtraction. With a room of 0,
  // fit_chat_material still keeps each item's label and a first scrap of its text.
  const std::uint64_t room = kChatContext > kChatNewTokens + fixed ? kChatContext - kChatNewTokens - fixed : 0;
  return std::min(kChatMaterialBudget, room);
}

LlmResult<ChatAnswer> generate_chat_answer(const GenerationModel& model, const ChatRequest& request,
                                           const CancelFlag& cancel,
                                           const std::function<void(std::string_view)>& on_text) {
  const auto start = std::chrono::steady_clock::now();
  const llama_vocab* vocab = model.model.vocab();
  const TokenCounter count = [vocab](std::string_view t) { return count_tokens(vocab, t); };
  const auto history = fit_chat_history(request.history, kChatHistoryBudget, count);
  const auto material =
      fit_chat_material(request.material, chat_material_budget(history, request.question, count), count);
  const Prompt prompt = build_chat_prompt(material, history, request.question);
  StreamSink sink{{}, on_text};
  init_llama_backend();
  GenerateRequest r;
  r.context_size = kChatContext;
  r.max_new_tokens = kChatNewTokens;
  r.threads = request.threads;
  r.batch_threads = request.batch_threads;
  r.repeat_penalty = true;
  TokenTotals totals;
  auto out = KIVO_TRY(generate_with_grammar(model.model.get(), prompt, r, cancel, totals, &sink));
  ChatAnswer answer;
  // The collapse needs the whole reply, so the text handed to on_text during generation has not
  // been through it and can differ from this one.
  answer.text = collapse_blank_lines(out.text);
  answer.model_name = model.name;
  answer.prompt_tokens = totals.prompt_tokens;
  answer.generated_tokens = totals.generated_tokens;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  answer.elapsed_ms = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  return answer;
}

}  // namespace kivo::llm
