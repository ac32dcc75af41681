// The readable-transcript pass.
#include "kivo/llm/polish.hpp"

#include <chrono>

#include "kivo/llm/generate.hpp"
#include "kivo/llm/notes.hpp"
#include "kivo/text/unicode.hpp"

#include "text_util.hpp"

namespace kivo::llm {

// Cleans up spoken transcript lines while keeping each one tied to its index in the request.
// run_transcript_polish sets aside the lines that classify_transcript_line says need no rewrite,
// groups the others by token count, and has the model rewrite each group under a grammar built for
// its number of lines. match_polished_lines then pairs the reply with the inputs by number and
// falls back to the input wherever a rewrite is absent or refused. Lines reach the caller through
// events, and the returned outcome holds only the model name, counts and time.
const std::string kPolishSystemPrompt =
    "You clean up lines from a meeting transcript. The lines were spoken, then written down by a computer.\n"
    "You will get numbered lines. Write each line again, with the same number, in the same order.\n"
    "Follow these rules:\n"
    "1. Keep the meaning of each line exactly. Do not add facts. Do not remove facts.\n"
    "2. Remove filler words such as \"um\", \"uh\", \"you know\", \"like\" and \"sort of\" when they carry no "
    "meaning.\n"
    "3. Remove false starts and repeated words. For example, \"I, I think\" becomes \"I think\".\n"
    "4. Fix punctuation and capital letters.\n"
    "5. Keep every name, number, date, time, amount and place exactly as written. Do not change \"five\" to \"5\". Do "
    "not change \"5\" to \"five\".\n"
    "6. Keep \"not\", \"no\", \"never\" and \"n't\". Do not turn a negative into a positive.\n"
    "7. Keep contractions as they are. \"don't\" stays \"don't\". \"do not\" stays \"do not\".\n"
    "8. Keep questions as questions.\n"
    "9. Do not merge two lines. Do not split a line. Write one output line for each input line.\n"
    "10. If a line is already clean, or you are not sure what it means, write it again unchanged.\n"
    "11. If a line is not in English, write it again unchanged.\n"
    "12. Keep short replies such as \"Sounds good.\", \"Thanks.\", \"Correct.\" and \"Good point.\" They are part of "
    "the "
    "meaning. Only filler words go.\n"
    "13. Write plain text only. No quotes around lines. No notes.";

// Returns the reason to leave a line as it is, or nullopt when the model should see it. The order
// of the tests matters, since the first that applies gives the reason.
std::optional<KeptReason> classify_transcript_line(std::string_view line) {
  const std::string_view t = trim_unicode_space(line);
  if (t.empty()) return KeptReason::empty;
  std::size_t letters = 0, ascii = 0;
  char32_t last = 0;
  for (std::size_t i = 0; i < t.size();) {
    const char32_t c = text::uni::next(t, i);
    last = c;
    if (text::uni::is_alphabetic(c)) {
      ++letters;
      if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) ++ascii;
    }
  }
  // Numbers or punctuation alone, such as "10:30", have no wording to clean.
  if (letters == 0) return KeptReason::already_clean;
  // Needs at least 70 percent of the letters to be ASCII, in whole numbers: with 10 letters, 7
  // ASCII ones pass (70 < 70 is false) and 6 do not (60 < 70).
  if (ascii * 10 < letters * 7) return KeptReason::non_english;
  // Longer lines go to the model whatever their ending. Up to three words with closing punctuation
  // are kept, so "Sounds good." stays and "Sounds good" is sent.
  if (split_white_space(t).size() > 3) return std::nullopt;
  if (last == U'.' || last == U'!' || last == U'?') return KeptReason::already_clean;
  return std::nullopt;
}

// The ranges are half open, in order, and together cover all of texts. With a limit of 100, counts
// of 60, 50, 120 and 10 give (0,1), (1,2), (2,3) and (3,4).
std::vector<std::pair<std::size_t, std::size_t>> batch_by_tokens(const std::vector<std::string>& texts,
                                                                 std::uint64_t limit, const TokenCounter& count) {
  const std::uint64_t l = std::max<std::uint64_t>(limit, 16);
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t start = 0;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::uint64_t t = count(texts[i]);
    // The i > start test keeps a batch from being closed while empty. A text over the limit
    // therefore gets a batch of its own, which the caller has to expect.
    if (i > start && sum + t > l) {
      out.emplace_back(start, i);
      start = i;
      sum = 0;
    }
    sum += t;
  }
  // Closes the last open batch. An empty input gives no ranges.
  if (start < texts.size()) out.emplace_back(start, texts.size());
  return out;
}

// Numbers start at 1 in each batch, as in build_line_grammar and parse_numbered_reply. Whitespace
// is collapsed because a line break inside a text would upset the layout of one line per number.
Prompt build_polish_prompt(const std::vector<std::string>& lines) {
  std::string user = "Lines:\n";
  for (std::size_t i = 0; i < lines.size(); ++i)
    user += std::to_string(i + 1) + ": " + collapse_whitespace(lines[i]) + "\n";
  return build_chat_frame(kPolishSystemPrompt, user);
}

// For n = 2 the root is "l1 l2", where l1 is "1: ", some text and a newline. This fixes the count,
// the numbers and their order, though a reply cut off by the token limit can still end early.
std::string build_line_grammar(std::size_t n) {
  // Zero is treated as one, because root needs something to refer to.
  const std::size_t k = n == 0 ? 1 : n;
  std::string g = "root ::=";
  for (std::size_t i = 1; i <= k; ++i) g += " l" + std::to_string(i);
  g += "\n";
  for (std::size_t i = 1; i <= k; ++i)
    g += "l" + std::to_string(i) + " ::= \"" + std::to_string(i) + ": \" text \"\\n\"\n";
  g += "text ::= [^\\n]+\n";
  return g;
}

// Allows one and a half times the input plus 8 tokens a line, capped at 1024: 100 tokens in 5
// lines give 150 + 40 = 190.
std::uint64_t polish_token_budget(std::uint64_t line_tokens, std::size_t lines) {
  return std::min<std::uint64_t>(3 * line_tokens / 2 + 8 * static_cast<std::uint64_t>(lines), 1024);
}

// Slot i holds the text numbered i + 1 and stays unset if no usable line had that number. Lines
// that don't fit the pattern are skipped, never reported as errors.
std::vector<std::optional<std::string>> parse_numbered_reply(std::string_view reply, std::size_t n) {
  std::vector<std::optional<std::string>> slots(n);
  std::size_t start = 0;
  while (start <= reply.size()) {
    std::size_t nl = reply.find('\n', start);
    const std::string_view raw =
        reply.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Without a further newline, start moves past the end, which stops the loop after the last
    // piece.
    start = nl == std::string_view::npos ? reply.size() + 1 : nl + 1;
    const std::string_view line = trim_unicode_space(raw);
    if (line.empty()) continue;
    std::size_t d = 0;
    while (d < line.size() && line[d] >= '0' && line[d] <= '9') ++d;
    // The colon must follow the digits directly, so "1. text" and a bare "12" are skipped.
    if (d == 0 || d == line.size() || line[d] != ':') continue;
    std::uint64_t number = 0;
    bool overflow = false;
    for (std::size_t k = 0; k < d; ++k) {
      const std::uint64_t digit = static_cast<std::uint64_t>(line[k] - '0');
      // Tested before multiplying, because unsigned arithmetic would wrap and could turn a very
      // long number into a valid one.
      if (number > (UINT64_MAX - digit) / 10) {
        overflow = true;
        break;
      }
      number = number * 10 + digit;
    }
    // The first line with a given number wins, and later repeats are ignored.
    if (overflow || number == 0 || number > n || slots[number - 1]) continue;
    std::string_view text = trim_unicode_space(line.substr(d + 1));
    // Drops a bracketed prefix, then a speaker label. The order matters: "[00:12] you: Hi" becomes
    // "you: Hi" and then "Hi".
    if (text.starts_with("[")) {
      if (auto close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
    }
    if (text.starts_with("you: ") || text.starts_with("You: "))
      text.remove_prefix(5);
    else if (text.starts_with("them: ") || text.starts_with("Them: "))
      text.remove_prefix(6);
    slots[number - 1] = std::string(text);
  }
  return slots;
}

// positions and inputs run in parallel and must have the same length. Each input yields exactly
// one result, in input order.
std::vector<PolishedLine> match_polished_lines(const std::vector<std::size_t>& positions,
                                               const std::vector<std::string>& inputs, std::string_view reply) {
  const auto slots = parse_numbered_reply(reply, inputs.size());
  std::vector<PolishedLine> out;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    PolishedLine line;
    line.index = positions[i];
    const std::string input = collapse_whitespace(inputs[i]);
    if (!slots[i]) {
      line.text = input;
      line.kept = KeptReason::not_returned;
    } else {
      const std::string candidate(trim_unicode_space(*slots[i]));
      // An identical rewrite is neither a change nor a refusal, so changed and kept are both left
      // at their defaults.
      if (candidate == input) {
        line.text = input;
      } else if (auto reason = check_polished_line(input, candidate)) {
        // A refused rewrite is dropped whole, and the reason is passed on with the original text.
        line.text = input;
        line.kept = reason;
      } else {
        line.text = candidate;
        line.changed = true;
      }
    }
    out.push_back(std::move(line));
  }
  return out;
}

LlmResult<PolishOutcome> run_transcript_polish(const PolishRequest& request, const CancelFlag& cancel,
                                               const std::function<void(PolishEvent&&)>& on_event) {
  const auto start = std::chrono::steady_clock::now();
  init_llama_backend();
  auto send = [&](PolishEvent&& e) {
    if (on_event) on_event(std::move(e));
  };
  send({PolishEvent::Kind::loading, 0, 0, {}});
  GenerationModel model = KIVO_TRY(load_generation_model(request.model_path, request.model_architecture));
  const llama_vocab* vocab = model.model.vocab();
  const TokenCounter count = [vocab](std::string_view t) { return count_tokens(vocab, t); };

  std::vector<PolishedLine> kept;
  std::vector<std::size_t> rewrite;
  for (std::size_t i = 0; i < request.lines.size(); ++i) {
    if (auto reason = classify_transcript_line(request.lines[i]))
      kept.push_back({collapse_whitespace(request.lines[i]), i, false, reason});
    else
      rewrite.push_back(i);
  }
  // Kept lines go out before any rewritten ones, so events don't follow transcript order and the
  // receiver has to place lines by index.
  if (!kept.empty()) send({PolishEvent::Kind::lines, 0, 0, std::move(kept)});
  // Used only for counting tokens, with the number prefix included. The numbers here run over all
  // lines to rewrite, while each prompt starts again at 1.
  std::vector<std::string> numbered;
  for (std::size_t j = 0; j < rewrite.size(); ++j)
    numbered.push_back(std::to_string(j + 1) + ": " + collapse_whitespace(request.lines[rewrite[j]]));
  const auto ranges = batch_by_tokens(numbered, kPolishBatchTokens, count);
  TokenTotals totals;

  auto run = [&]() -> LlmResult<void> {
    for (std::size_t b = 0; b < ranges.size(); ++b) {
      if (cancel.is_cancelled()) return std::unexpected(LlmError::cancelled());
      send({PolishEvent::Kind::batch, b + 1, ranges.size(), {}});
      // The flag may be set while the batch callback runs, so it is read once more before the
      // costly work.
      if (cancel.is_cancelled()) return std::unexpected(LlmError::cancelled());
      const auto [first, last] = ranges[b];
      std::vector<std::size_t> positions(rewrite.begin() + static_cast<std::ptrdiff_t>(first),
                                         rewrite.begin() + static_cast<std::ptrdiff_t>(last));
      std::vector<std::string> inputs;
      std::uint64_t m = 0;
      for (std::size_t j = first; j < last; ++j) {
        inputs.push_back(request.lines[rewrite[j]]);
        m += count(numbered[j]);
      }
      const std::size_t n = positions.size();
      // batch_by_tokens leaves an oversized line alone in its batch. It is reported unchanged as
      // over_budget and never reaches the model.
      if (n == 1 && m > kPolishBatchTokens) {
        send({PolishEvent::Kind::lines,
              0,
              0,
              {{collapse_whitespace(inputs[0]), positions[0], false, KeptReason::over_budget}}});
        continue;
      }
      // The request holds only a pointer to this string, so it has to live until generation
      // returns.
      const std::string grammar = build_line_grammar(n);
      GenerateRequest r;
      r.grammar = &grammar;
      r.context_size = kPolishContext;
      r.max_new_tokens = polish_token_budget(m, n);
      r.threads = request.threads;
      r.batch_threads = request.batch_threads;
      r.repeat_penalty = false;
      // An error here stops the remaining batches, but lines already sent are not taken back.
      auto out = KIVO_TRY(generate_with_grammar(model.model.get(), build_polish_prompt(inputs), r, cancel, totals));
      send({PolishEvent::Kind::lines, 0, 0, match_polished_lines(positions, inputs, out.text)});
    }
    return {};
  };
  auto result = run();
  // Sent after success, failure and cancel alike, so a caller can't read it as a sign of success.
  send({PolishEvent::Kind::finishing, 0, 0, {}});
  PolishOutcome outcome;
  outcome.model_name = model.name;
  // Releases the model before returning. vocab and count depend on it and must not be used below.
  model.model = ModelHandle();
  if (!result) return std::unexpected(result.error());
  // Includes batches skipped as over budget, so this can exceed the number of model calls.
  outcome.batches = ranges.size();
  outcome.prompt_tokens = totals.prompt_tokens;
  outcome.generated_tokens = totals.generated_tokens;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  outcome.elapsed_ms = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  return outcome;
}

}  // namespace kivo::llm
