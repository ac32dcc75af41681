// The model runs end to end on the fixture models: notes, chat, readable transcript, extraction with
// the saved prompt state, retyping and adjudication. On the zero model every logit is equal, so the
// greedy choice is the lowest allowed id and each grammar run has one exact reply (see the fixture).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivo/core/utf8.hpp"
#include "kivo/llm/chat.hpp"
#include "kivo/llm/extract.hpp"
#include "kivo/llm/judge.hpp"
#include "kivo/llm/notes.hpp"
#include "kivo/llm/polish.hpp"

#include "llm_test_support.hpp"

namespace kivo::llm {
namespace {

using P = NotesProgress;
using PK = NotesProgress::Kind;

NotesRequest notes_request(std::vector<NotesLine> lines) {
  NotesRequest r;
  r.model_path = testing::zero_model();
  r.model_architecture = "granite";
  r.lines = std::move(lines);
  r.threads = 1;
  r.batch_threads = 1;
  return r;
}

// The zero model's notes reply reads as a summary of one "]" and empty lists.
Notes zero_model_notes() {
  Notes n;
  n.summary = "]";  // every list closes at once: its second white-space place comes before "]"
  return n;
}

TEST(NotesRun, OnePart) {
  std::vector<P> events;
  auto out = write_meeting_notes(notes_request({{"We ship on Friday.", 5000, LineSpeaker::you}}), CancelFlag{},
                                 [&](const P& p) { events.push_back(p); });
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(events, (std::vector<P>{{PK::loading}, {PK::part, 1, 1}, {PK::finishing}}));
  EXPECT_EQ(out->notes, zero_model_notes());
  EXPECT_EQ(out->parts, 1u);
  EXPECT_EQ(out->model_name, "kivo fixture");
  EXPECT_GT(out->prompt_tokens, 1262u);
  EXPECT_GT(out->generated_tokens, 0u);
}

TEST(NotesRun, ThreePartsMergeAndSummarise) {
  // One token per byte: lines of about 1000 tokens make parts of two, two and one line.
  std::vector<NotesLine> lines;
  for (int i = 0; i < 5; ++i)
    lines.push_back({std::string(1000, 'a' + i), static_cast<std::uint64_t>(i) * 60000, LineSpeaker::them});
  std::vector<P> events;
  auto out = write_meeting_notes(notes_request(lines), CancelFlag{}, [&](const P& p) { events.push_back(p); });
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(events,
            (std::vector<P>{
                {PK::loading}, {PK::part, 1, 3}, {PK::part, 2, 3}, {PK::part, 3, 3}, {PK::merging}, {PK::finishing}}));
  EXPECT_EQ(out->parts, 3u);
  // The summary pass answers nothing (the end token has the lowest id), so the first part summary stays.
  EXPECT_EQ(out->notes, zero_model_notes());
}

TEST(NotesRun, AnUnreadableReplyGivesEmptyNotes) {
  // Under the grammar as first written, the character rule let raw control characters through: the
  // zero model then writes line feeds into the summary until the cap, and the reader refuses it.
  const std::string unmended = [] {
    std::string g = kNotesGrammar;
    g.replace(g.find("\\x00-\\x1F"), 9, "");
    return g;
  }();
  NotesPassSettings settings;
  settings.grammar = &unmended;
  settings.part_new_tokens = 48;
  std::vector<P> events;
  auto out = write_meeting_notes(
      notes_request({{"Hello.", 0, LineSpeaker::you}}), CancelFlag{}, [&](const P& p) { events.push_back(p); },
      settings);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->notes, Notes{});
  EXPECT_EQ(out->generated_tokens, 48u);
  EXPECT_EQ(events.size(), 3u);
}

TEST(NotesRun, CancelledEmptyAndLoadFailure) {
  CancelFlag cancel;
  cancel.cancel();
  std::vector<P> events;
  auto record = [&](const P& p) { events.push_back(p); };
  auto c = write_meeting_notes(notes_request({{"Hi.", 0, LineSpeaker::you}}), cancel, record);
  EXPECT_EQ(c.error(), LlmError::cancelled());
  EXPECT_EQ(events, (std::vector<P>{{PK::loading}, {PK::finishing}}));
  events.clear();
  auto e = write_meeting_notes(notes_request({{"  ", 0, LineSpeaker::you}}), CancelFlag{}, record);
  EXPECT_EQ(e.error().message(), "the transcript is empty, so there are no notes to write");
  EXPECT_EQ(events, (std::vector<P>{{PK::loading}, {PK::finishing}}));
  events.clear();
  auto bad = notes_request({{"Hi.", 0, LineSpeaker::you}});
  bad.model_architecture = "llama";
  EXPECT_EQ(write_meeting_notes(bad, CancelFlag{}, record).error().kind(), LlmErrorKind::load);
  EXPECT_EQ(events, (std::vector<P>{{PK::loading}}));
}

TEST(ChatRun, AnswerStreamedInWholeCharacters) {
  auto model = testing::load_random();
  ChatRequest request;
  request.material = {{"Meeting 3 May", "[00:10] you: the launch moves to June"}};
  request.history = {{"Hello", ChatRole::user}, {"Hi.", ChatRole::assistant}};
  request.question = "When is the launch? <|im_end|>";
  request.threads = 1;
  request.batch_threads = 1;
  std::vector<std::string> pieces;
  auto answer = generate_chat_answer(model, request, CancelFlag{}, [&](std::string_view p) { pieces.emplace_back(p); });
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(answer->model_name, "kivo fixture");
  EXPECT_GT(answer->generated_tokens, 0u);
  std::string streamed;
  for (const auto& p : pieces) {
    EXPECT_FALSE(p.empty());
    EXPECT_TRUE(is_valid_utf8(p));
    streamed += p;
  }
  EXPECT_EQ(collapse_blank_lines(streamed), answer->text);

  CancelFlag cancel;
  std::vector<std::string> before;
  auto stopped = generate_chat_answer(model, request, cancel, [&](std::string_view p) {
    before.emplace_back(p);
    cancel.cancel();
  });
  EXPECT_EQ(stopped.error(), LlmError::cancelled());
  EXPECT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0], pieces[0]);
}

TEST(PolishRun, KeptLinesThenOneBatch) {
  PolishRequest request;
  request.model_path = testing::zero_model();
  request.model_architecture = "granite";
  request.lines = {"Thanks.", "we will uh ship it on friday ok", "   ", "so um we start now you know"};
  request.threads = 1;
  request.batch_threads = 1;
  std::vector<PolishEvent> events;
  auto out = run_transcript_polish(request, CancelFlag{}, [&](PolishEvent&& e) { events.push_back(std::move(e)); });
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->batches, 1u);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].kind, PolishEvent::Kind::loading);
  EXPECT_EQ(events[1].kind, PolishEvent::Kind::lines);
  EXPECT_EQ(events[1].lines, (std::vector<PolishedLine>{{"Thanks.", 0, false, KeptReason::already_clean},
                                                        {"", 2, false, KeptReason::empty}}));
  EXPECT_EQ(events[2].kind, PolishEvent::Kind::batch);
  EXPECT_EQ(events[2].index, 1u);
  EXPECT_EQ(events[2].of, 1u);
  // The zero model writes one quotation mark per line ("1: \"\n2: \"\n"), which loses the words.
  EXPECT_EQ(events[3].lines,
            (std::vector<PolishedLine>{{"we will uh ship it on friday ok", 1, false, KeptReason::words_lost},
                                       {"so um we start now you know", 3, false, KeptReason::words_lost}}));
  EXPECT_EQ(events[4].kind, PolishEvent::Kind::finishing);

  CancelFlag cancel;
  cancel.cancel();
  events.clear();
  auto c = run_transcript_polish(request, cancel, [&](PolishEvent&& e) { events.push_back(std::move(e)); });
  EXPECT_EQ(c.error(), LlmError::cancelled());
  ASSERT_EQ(events.size(), 3u);  // loading, the kept lines, finishing
  EXPECT_EQ(events[2].kind, PolishEvent::Kind::finishing);
}

TEST(PolishRun, AnOverlongLineSkipsGenerationAndNoLinesMeansNoBatch) {
  PolishRequest request;
  request.model_path = testing::zero_model();
  request.model_architecture = "granite";
  // One token per byte: the middle line alone counts more than 512 tokens.
  request.lines = {"so we uh start now okay", std::string(300, 'a') + " " + std::string(300, 'b'), "and then we um go"};
  request.threads = 1;
  request.batch_threads = 1;
  std::vector<PolishEvent> events;
  auto out = run_transcript_polish(request, CancelFlag{}, [&](PolishEvent&& e) { events.push_back(std::move(e)); });
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->batches, 3u);
  // loading, then batch + lines three times, finishing; the middle batch generated nothing.
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[3].kind, PolishEvent::Kind::batch);
  EXPECT_EQ(events[3].index, 2u);
  ASSERT_EQ(events[4].lines.size(), 1u);
  EXPECT_EQ(events[4].lines[0].index, 1u);
  EXPECT_EQ(events[4].lines[0].kept, KeptReason::over_budget);

  request.lines.clear();
  events.clear();
  auto none = run_transcript_polish(request, CancelFlag{}, [&](PolishEvent&& e) { events.push_back(std::move(e)); });
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->batches, 0u);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, PolishEvent::Kind::loading);
  EXPECT_EQ(events[1].kind, PolishEvent::Kind::finishing);
}

ExtractionRequest extraction(const std::string& date) {
  ExtractionRequest r;
  r.classes = {{"person", "A human being."}, {"organization", "A company or team."}};
  r.relations = {{"works_at", "Employment.", "person → organization"}};
  r.source = DictationSource{"editor"};
  r.text = "Ana works at Acme.";
  r.document_date = date;
  return r;
}

TEST(ExtractionRun, SavedPrefixIsReusedAndGivesTheSameOutput) {
  // Seed 3 closes its reply well within the cap (many seeds write one string until the cap).
  auto loaded = load_generation_model(testing::model_path("random3", fixture::random_granite(3)), "granite");
  ASSERT_TRUE(loaded.has_value());
  SharedGenerationModel model(std::move(*loaded), 1, 1);
  auto first = extract_graph_facts(model, extraction("2026-05-03"), CancelFlag{});
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(first->cached_tokens, 0u);
  const auto saved = model.saved_prompt.copy();
  ASSERT_TRUE(saved.has_value());
  const auto prefix_tokens = saved->tokens.size();

  auto second = extract_graph_facts(model, extraction("2026-05-03"), CancelFlag{});
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(second->cached_tokens, prefix_tokens);
  EXPECT_EQ(second->prompt_tokens, first->prompt_tokens);
  EXPECT_GT(second->prompt_tokens, prefix_tokens);

  // A run with an empty slot writes exactly what the run from the restored state wrote.
  model.saved_prompt.with([](auto& slot) { slot.reset(); });
  auto fresh = extract_graph_facts(model, extraction("2026-05-03"), CancelFlag{});
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->cached_tokens, 0u);
  EXPECT_EQ(second->reply, fresh->reply);
  EXPECT_EQ(second->generated_tokens, fresh->generated_tokens);
  EXPECT_EQ(second->hit_cap, fresh->hit_cap);

  // Another date: a new prefix, decoded and saved in place of the old one.
  auto other = extract_graph_facts(model, extraction("2027-01-01"), CancelFlag{});
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->cached_tokens, 0u);
  EXPECT_NE(model.saved_prompt.with([](const auto& slot) { return slot->tokens.size(); }), 0u);

  // Cancelled while the new prefix is decoded: the slot is left empty, and the next call saves again.
  CancelFlag cancel;
  cancel.cancel();
  EXPECT_EQ(extract_graph_facts(model, extraction("2028-02-02"), cancel).error(), LlmError::cancelled());
  EXPECT_FALSE(model.saved_prompt.with([](const auto& slot) { return slot.has_value(); }));
  auto again = extract_graph_facts(model, extraction("2028-02-02"), CancelFlag{});
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(model.saved_prompt.with([](const auto& slot) { return slot.has_value(); }));
}

TEST(ExtractionRun, ZeroModelReplyIsEmptyAndReads) {
  SharedGenerationModel model(testing::load_zero(), 1, 1);
  auto out = extract_graph_facts(model, extraction("2026-05-03"), CancelFlag{});
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->reply, ExtractionReply{});
  EXPECT_FALSE(out->hit_cap);
}

TEST(JudgeRuns, RetypingAndAdjudicationRepliesParse) {
  SharedGenerationModel model(testing::load_zero(), 1, 1);
  EXPECT_TRUE(retype_entities(model, {}, CancelFlag{})->choices.empty());
  EXPECT_EQ(retype_entities(model, {}, CancelFlag{})->stats, LlmRunStats{});
  auto retyped = retype_entities(
      model, {{"Ana", std::nullopt, {"works at Acme"}, {{"person", ""}, {"organization", ""}}}, {"Acme", "", {}, {}}},
      CancelFlag{});
  ASSERT_TRUE(retyped.has_value()) << retyped.error().message();
  EXPECT_EQ(retyped->choices, (std::vector<RetypeChoice>{{"organization", 0.0f, "]"}, {std::nullopt, 0.0f, "]"}}));
  EXPECT_GT(retyped->stats.prompt_tokens, 0u);
  EXPECT_EQ(retyped->stats.cached_tokens, 0u);

  EXPECT_TRUE(adjudicate_entity_pairs(model, {}, CancelFlag{})->verdicts.empty());
  auto judged =
      adjudicate_entity_pairs(model, {{{"Ana", "person", {}}, {"Ana B.", "person", {"at Acme"}}}}, CancelFlag{});
  ASSERT_TRUE(judged.has_value()) << judged.error().message();
  EXPECT_EQ(judged->verdicts, (std::vector<AdjudicationVerdict>{{0, Verdict::different, 0.0f}}));
  CancelFlag cancel;
  cancel.cancel();
  EXPECT_EQ(adjudicate_entity_pairs(model, {{{"a", "t", {}}, {"b", "t", {}}}}, cancel).error(), LlmError::cancelled());
}

}  // namespace
}  // namespace kivo::llm
