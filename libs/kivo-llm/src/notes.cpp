// The notes passes: prompts, grammar and the writer.
#include "kivo/llm/notes.hpp"

#include <chrono>

#include "kivo/llm/generate.hpp"
#include "kivo/llm/prompt.hpp"
#include "kivo/text/unicode.hpp"

namespace kivo::llm {

// Turns a transcript into meeting notes with a local model. write_meeting_notes cuts the lines
// into parts, asks for JSON notes on each part, reads the replies with parse_notes_reply, then
// joins the lists and tidies them with normalize_notes. With more than one part, a second,
// free-text call writes a new summary from the part summaries and the merged lists. The grammar
// below and the part prompt describe the same JSON shape that read_notes accepts, so a change to a
// key or an owner word has to be made in all three.
const std::string kNotesGrammar =
    "root ::= ws \"{\" ws \"\\\"summary\\\"\" ws \":\" ws str ws \",\" ws \"\\\"topics\\\"\" ws \":\" ws strs ws \",\" "
    "ws "
    "\"\\\"decisions\\\"\" ws \":\" ws strs ws \",\" ws \"\\\"action_items\\\"\" ws \":\" ws acts ws \",\" ws "
    "\"\\\"open_questions\\\"\" ws \":\" ws strs ws \",\" ws \"\\\"follow_ups\\\"\" ws \":\" ws strs ws \"}\"\n"
    "strs ::= \"[\" ws ( str (ws \",\" ws str)* )? ws \"]\"\n"
    "acts ::= \"[\" ws ( act (ws \",\" ws act)* )? ws \"]\"\n"
    "act ::= \"{\" ws \"\\\"owner\\\"\" ws \":\" ws owner ws \",\" ws \"\\\"task\\\"\" ws \":\" ws str ws \",\" ws "
    "\"\\\"due\\\"\" ws \":\" ws ( str | \"null\" ) ws \"}\"\n"
    "owner ::= \"\\\"you\\\"\" | \"\\\"them\\\"\" | \"\\\"unknown\\\"\"\n"
    "str ::= \"\\\"\" char+ \"\\\"\"\n"
    "char ::= [^\"\\\\\\x00-\\x1F] | \"\\\\\" ([\"\\\\/bfnrt] | \"u\" [0-9a-fA-F] [0-9a-fA-F] [0-9a-fA-F] "
    "[0-9a-fA-F])\n"
    "ws ::= [ \\t\\n]?\n";

// The quoted names in rules 5 to 10 are the JSON keys the reader requires, and the owner words in
// rule 8 are the ones read_action accepts.
const std::string kNotesPartSystemPrompt =
    "You write meeting notes. You will get one part of a meeting transcript. Each line starts with a time and a "
    "speaker. \"you\" is the person who recorded the meeting. \"them\" is everyone else.\n"
    "Answer with JSON only, in the shape you are given. Follow these rules:\n"
    "1. Use only facts that are in the transcript. Do not invent names, dates, numbers or tasks.\n"
    "2. Fill every list you can from the transcript. The summary is short; the detail goes in the lists. Do not hide "
    "a task, a decision or a question inside the summary.\n"
    "3. If nothing fits a list, return an empty list.\n"
    "4. Keep each item under 25 words. Write in plain English.\n"
    "5. \"summary\": two to three sentences that say what this part of the meeting was about.\n"
    "6. \"topics\": short noun phrases, two to five words each.\n"
    "7. \"decisions\": things the people agreed to do, or agreed are true. One per decision.\n"
    "8. \"action_items\": every task a person said they will do, or was asked to do. Look for \"I'll\", \"I will\", "
    "\"can you\", \"we need to\", \"you finish\". \"owner\" is \"you\", \"them\", or \"unknown\". \"due\" is the day "
    "or "
    "date named in the transcript, or null.\n"
    "9. \"open_questions\": questions that were asked and not answered in this part.\n"
    "10. \"follow_ups\": things to check or discuss later that are not yet a task with an owner.";

// Asks for bare text because this reply is stored as the summary directly, with no JSON parsing in
// between.
const std::string kNotesSummarySystemPrompt =
    "You write the summary of one meeting. You will get the summaries of its parts, in order, and lists of the "
    "topics, decisions and action items already pulled from it. Write three to five sentences of plain English that "
    "say what the meeting was for, what was discussed, and what was decided and by whom. Use only what you are "
    "given. Do not invent anything. Answer with the summary text only, no JSON, no headings.";

// part.index counts from 0, so index 0 of 3 parts is shown to the model as "part 1 of 3".
Prompt build_notes_part_prompt(const TranscriptPart& part, std::uint64_t parts) {
  std::string user = "Transcript, part " + std::to_string(part.index + 1) + " of " + std::to_string(parts) + ", from " +
                     format_timestamp(part.start_ms) + " to " + format_timestamp(part.end_ms) + ":\n```\n" + part.text +
                     "\n```";
  return build_chat_frame(kNotesPartSystemPrompt, user);
}

Prompt build_notes_summary_prompt(const std::vector<std::string>& part_summaries, const Notes& merged) {
  std::string user = "Part summaries, in order:\n";
  // A part without a summary still gets its numbered line, so the numbers keep matching the order
  // of the parts.
  for (std::size_t i = 0; i < part_summaries.size(); ++i)
    user += std::to_string(i + 1) + ". " + std::string(trim_unicode_space(part_summaries[i])) + "\n";
  // The heading is written only when there are items, so the model never sees an empty section.
  if (!merged.decisions.empty()) {
    user += "\nDecisions:\n";
    for (const auto& d : merged.decisions) user += "- " + d + "\n";
  }
  if (!merged.action_items.empty()) {
    user += "\nAction items:\n";
    for (const auto& a : merged.action_items) {
      // An unknown owner becomes "someone", the same word render_notes_outline uses.
      const char* owner = a.owner == ActionOwner::you ? "you" : a.owner == ActionOwner::them ? "them" : "someone";
      user += std::string("- ") + owner + ": " + a.task + "\n";
    }
  }
  return build_chat_frame(kNotesSummarySystemPrompt, user);
}

// Progress runs in a fixed order: loading, one event per part, merging if there are several parts,
// then finishing. Finishing is also sent when the run fails or is cancelled, but not when the
// model fails to load.
LlmResult<NotesOutcome> write_meeting_notes(const NotesRequest& request, const CancelFlag& cancel,
                                            const std::function<void(const NotesProgress&)>& progress,
                                            const NotesPassSettings& settings) {
  // Taken before the model loads, so the elapsed time includes loading.
  const auto start = std::chrono::steady_clock::now();
  init_llama_backend();
  auto send = [&](NotesProgress::Kind kind, std::uint64_t index = 0, std::uint64_t of = 0) {
    // The callback may be left empty, and calling an empty std::function throws.
    if (progress) progress(NotesProgress{kind, index, of});
  };
  send(NotesProgress::Kind::loading);
  GenerationModel model = KIVO_TRY(load_generation_model(request.model_path, request.model_architecture));
  // Borrowed from the model, so it must not be used after the handle is reset further down.
  const llama_vocab* vocab = model.model.vocab();
  TokenTotals totals;
  std::uint64_t part_count = 0;

  // The work sits in a lambda so that an early return leaves only the lambda. The finishing event
  // and the release of the model then still happen on errors and on cancel.
  auto run = [&]() -> LlmResult<Notes> {
    // Part sizes are measured with the loaded model's own tokenizer, which is why the model has to
    // be loaded before the transcript is cut.
    const auto parts = chunk_transcript(request.lines, settings.part_budget,
                                        [&](std::string_view t) { return count_tokens(vocab, t); });
    if (parts.empty()) return std::unexpected(LlmError::empty_transcript());
    part_count = parts.size();
    std::vector<Notes> part_notes;
    for (const auto& part : parts) {
      if (cancel.is_cancelled()) return std::unexpected(LlmError::cancelled());
      send(NotesProgress::Kind::part, part.index + 1, parts.size());
      // Checked again because the flag may be set while the progress callback runs, and generation
      // is the long step.
      if (cancel.is_cancelled()) return std::unexpected(LlmError::cancelled());
      GenerateRequest r;
      r.grammar = settings.grammar;
      r.context_size = settings.part_context;
      r.max_new_tokens = settings.part_new_tokens;
      r.threads = request.threads;
      r.batch_threads = request.batch_threads;
      r.repeat_penalty = true;
      // A generation error ends the whole run, unlike an unreadable reply, which costs only its
      // own part. The token totals add up over all calls.
      auto out = KIVO_TRY(
          generate_with_grammar(model.model.get(), build_notes_part_prompt(part, parts.size()), r, cancel, totals));
      // An unreadable reply becomes empty notes instead of an error. It keeps its place in
      // part_notes, so the part summaries stay in step with the parts.
      part_notes.push_back(parse_notes_reply(out.text).value_or(Notes{}));
    }
    Notes merged;
    for (const auto& n : part_notes) {
      // Takes the first summary that isn't empty: "", "B", "C" gives "B". It is the fallback if
      // the later summary call returns only blanks.
      if (merged.summary.empty()) merged.summary = n.summary;
      auto append = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
      append(merged.topics, n.topics);
      append(merged.decisions, n.decisions);
      append(merged.action_items, n.action_items);
      append(merged.open_questions, n.open_questions);
      append(merged.follow_ups, n.follow_ups);
    }
    // Tidying after the join removes repeats across parts and applies the limit of 12 to each
    // merged list. Two parts with 8 different topics each make 16, and the last 4 of the second
    // part are dropped.
    merged = normalize_notes(merged);
    // The only part covers the whole meeting, so its own summary stands and no second call is
    // needed.
    if (parts.size() == 1) return merged;
    send(NotesProgress::Kind::merging);
    if (cancel.is_cancelled()) return std::unexpected(LlmError::cancelled());
    std::vector<std::string> summaries;
    for (const auto& n : part_notes) summaries.push_back(n.summary);
    GenerateRequest r;
    r.grammar = nullptr;
    r.context_size = settings.summary_context;
    r.max_new_tokens = settings.summary_new_tokens;
    r.threads = request.threads;
    r.batch_threads = request.batch_threads;
    r.repeat_penalty = true;
    auto out = KIVO_TRY(
        generate_with_grammar(model.model.get(), build_notes_summary_prompt(summaries, merged), r, cancel, totals));
    // A blank reply leaves the fallback summary in place.
    if (const auto s = trim_unicode_space(out.text); !s.empty()) merged.summary = std::string(s);
    // Run again for the new summary, whose line breaks are folded into spaces. The lists are
    // already tidy and come out the same.
    return normalize_notes(merged);
  };

  auto notes = run();
  send(NotesProgress::Kind::finishing);
  NotesOutcome outcome;
  outcome.model_name = model.name;
  model.model = ModelHandle();  // free the model before returning
  if (!notes) return std::unexpected(notes.error());
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  outcome.notes = std::move(*notes);
  outcome.parts = part_count;
  outcome.prompt_tokens = totals.prompt_tokens;
  outcome.generated_tokens = totals.generated_tokens;
  // Clamped before the cast, since a negative count would turn into a huge unsigned one.
  outcome.elapsed_ms = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  return outcome;
}

}  // namespace kivo::llm
