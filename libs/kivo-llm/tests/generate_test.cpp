// The generation loop over the fixture models.
#include "kivo/llm/generate.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "llm_test_support.hpp"

namespace kivo::llm {
namespace {

// The defaults leave room for a short prompt and 64 new tokens. The grammar is passed by pointer,
// null for none, so the tests keep its string in a local that outlives the call.
GenerateRequest request(const std::string* grammar, std::uint32_t ctx = 1024, std::uint64_t cap = 64) {
  GenerateRequest r;
  r.grammar = grammar;
  r.context_size = ctx;
  r.max_new_tokens = cap;
  r.threads = 1;
  r.batch_threads = 1;
  return r;
}

// With no grammar the zero model picks an end token at once. That token is not counted as
// generated, and stopping on it is not a cap hit, while the prompt is still counted.
TEST(Generate, EndOfGenerationAtTheFirstStepGivesEmptyTextAndNoCap) {
  auto model = testing::load_zero();
  TokenTotals totals;
  auto out =
      generate_with_grammar(model.model.get(), build_chat_frame("s", "u"), request(nullptr), CancelFlag{}, totals);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->text, "");
  EXPECT_FALSE(out->hit_cap);
  EXPECT_EQ(totals.generated_tokens, 0u);
  EXPECT_GT(totals.prompt_tokens, 0u);
}

TEST(Generate, CapOfExactly1024) {
  auto model = testing::load_zero();
  // 'a' has a lower id than 'b', so the zero model never leaves the loop.
  const std::string grammar = "root ::= [a]+ \"b\"\n";
  // The context of 1280 leaves 256 tokens for the prompt beside the 1024 new ones, so it is the
  // cap that ends the run and not the context.
  TokenTotals totals;
  auto out = generate_with_grammar(model.model.get(), build_chat_frame("s", "u"), request(&grammar, 1280, 1024),
                                   CancelFlag{}, totals);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_TRUE(out->hit_cap);
  EXPECT_EQ(totals.generated_tokens, 1024u);
  EXPECT_EQ(out->text, std::string(1024, 'a'));
}

TEST(Generate, ZeroCapGeneratesNothing) {
  auto model = testing::load_zero();
  TokenTotals totals;
  auto out = generate_with_grammar(model.model.get(), build_chat_frame("s", "u"), request(nullptr, 256, 0),
                                   CancelFlag{}, totals);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->text, "");
  // Stopping at a cap of zero counts as hitting it, unlike the empty reply that ends on an end
  // token.
  EXPECT_TRUE(out->hit_cap);
}

// Asks for 1024 new tokens in a context far too small for them. The run must succeed with as many
// as fit after the prompt, and report that as a cap hit.
TEST(Generate, NewTokensAreClampedToWhatTheContextHasLeft) {
  auto model = testing::load_zero();
  const std::string grammar = "root ::= [a]+ \"b\"\n";
  const Prompt prompt = build_chat_frame("s", "u");
  const auto prompt_tokens = tokenize_prompt(model.model.vocab(), prompt)->size();
  // The backend rounds a context up; what it holds is what counts.
  const std::uint32_t held = create_llm_context(model.model.get(), 64, 1, 1)->size();
  TokenTotals totals;
  // Without the clamp the first token past the context would find no cache slot in the middle of the reply.
  auto out = generate_with_grammar(model.model.get(), prompt, request(&grammar, 64, 1024), CancelFlag{}, totals);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_TRUE(out->hit_cap);
  // The expected count comes from the size a second context really has, not from the 64 asked for.
  EXPECT_EQ(totals.generated_tokens, held - prompt_tokens);
}

// The 300 letters are one token each, so the prompt alone exceeds the 256-token context. The clamp
// limits only new tokens, so the prompt's own decoding fails.
TEST(Generate, OversizedPromptFailsBeforeGeneration) {
  auto model = testing::load_zero();
  TokenTotals totals;
  auto out = generate_with_grammar(model.model.get(), build_chat_frame("s", std::string(300, 'x')),
                                   request(nullptr, 256, 16), CancelFlag{}, totals);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "the notes model failed while running: Decode Error 1: NoKvCacheSlot");
  EXPECT_EQ(totals.generated_tokens, 0u);
}

// Three refusals with different texts: a well-formed grammar without a root rule, one whose
// character class is never closed, and one with a NUL byte after otherwise valid text.
TEST(Generate, GrammarRefusals) {
  auto model = testing::load_zero();
  TokenTotals totals;
  const std::string no_root = "start ::= \"a\"\n";
  auto a =
      generate_with_grammar(model.model.get(), build_chat_frame("s", "u"), request(&no_root), CancelFlag{}, totals);
  EXPECT_EQ(a.error().message(),
            "the notes grammar was rejected by the engine: Grammar root not found in grammar string");
  const std::string broken = "root ::= [a\n";
  auto b = generate_with_grammar(model.model.get(), build_chat_frame("s", "u"), request(&broken), CancelFlag{}, totals);
  EXPECT_EQ(b.error(), LlmError::grammar("Grammar call returned null"));
  std::string nul = "root ::= \"a\"";
  nul.push_back('\0');
  auto c = generate_with_grammar(model.model.get(), build_chat_frame("s", "u"), request(&nul), CancelFlag{}, totals);
  EXPECT_EQ(c.error(), LlmError::grammar("Grammar string or root contains null bytes"));
}

TEST(Generate, CancelFromInsideTheStreamCallback) {
  auto model = testing::load_zero();
  const std::string grammar = "root ::= [a]+ \"b\"\n";
  CancelFlag cancel;
  std::vector<std::string> pieces;
  // The callback cancels during its third piece, while that token is still being handled.
  StreamSink sink{{}, [&](std::string_view p) {
                    pieces.emplace_back(p);
                    if (pieces.size() == 3) cancel.cancel();
                  }};
  TokenTotals totals;
  auto out =
      generate_with_grammar(model.model.get(), build_chat_frame("s", "u"), request(&grammar), cancel, totals, &sink);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), LlmError::cancelled());
  // The third piece has been delivered and counted, and no fourth token follows. The totals are
  // filled in through the reference even though the call returns an error.
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", "a", "a"}));
  EXPECT_EQ(totals.generated_tokens, 3u);
}

// A flag raised beforehand gives the cancelled error, not an empty reply.
TEST(Generate, CancelledBeforeTheStartDecodesNothing) {
  auto model = testing::load_zero();
  CancelFlag cancel;
  cancel.cancel();
  TokenTotals totals;
  auto out = generate_with_grammar(model.model.get(), build_chat_frame("s", "u"), request(nullptr), cancel, totals);
  EXPECT_EQ(out.error(), LlmError::cancelled());
}

TEST(Generate, StreamsOnlyWholeCharacters) {
  auto model = testing::load_zero();
  // Every byte is its own token, so each of these characters arrives split over two or three tokens.
  const std::string grammar = "root ::= \"é日本x\"\n";
  std::vector<std::string> pieces;
  StreamSink sink{{}, [&](std::string_view p) { pieces.emplace_back(p); }};
  TokenTotals totals;
  auto out = generate_with_grammar(model.model.get(), build_chat_frame("s", "u"), request(&grammar), CancelFlag{},
                                   totals, &sink);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->text, "é日本x");
  // é takes 2 bytes, 日 and 本 take 3 each and x takes 1: 9 tokens, but only 4 pieces, as a piece is
  // held back until its character is complete.
  EXPECT_EQ(totals.generated_tokens, 9u);
  EXPECT_EQ(pieces, (std::vector<std::string>{"é", "日", "本", "x"}));
}

// The variable counts as set even when its value is empty, so its presence alone turns the
// printing on.
TEST(Generate, DebugVariableEvenEmptyPrintsTheRawOutput) {
  auto model = testing::load_zero();
  const std::string grammar = "root ::= \"ok\"\n";
  ::setenv("KIVO_LLM_DEBUG", "", 1);
  ::testing::internal::CaptureStderr();
  TokenTotals totals;
  auto out =
      generate_with_grammar(model.model.get(), build_chat_frame("s", "u"), request(&grammar), CancelFlag{}, totals);
  // The capture ends and the variable is removed before the ASSERT below, which leaves the test on
  // failure and would keep the variable set for later tests.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("KIVO_LLM_DEBUG");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(err, "=== RAW OUTPUT (2 tokens, hit_cap=false) ===\nok\n=== END ===\n");
}

TEST(Generate, PromptIsDecodedInBatchesOf512) {
  auto model = testing::load_random();
  auto ctx = create_llm_context(model.model.get(), 1024, 2, 2);
  ASSERT_TRUE(ctx.has_value());
  // Parentheses make 600 copies of one token; braces would make a list of two tokens.
  Tokens tokens(600, fixture::byte_token('a'));
  auto d = decode_prompt_tokens(*ctx, tokens, 0, CancelFlag{});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->next_position, 600);
  // 600 tokens split into 512 and 88. The index counts within the last batch, so its final token
  // is 88 - 1 = 87, not 599.
  EXPECT_EQ(d->logits_index, 87);
  // With no tokens to decode, the position stays where it was given and the index is 0.
  auto empty = decode_prompt_tokens(*ctx, {}, 600, CancelFlag{});
  EXPECT_EQ(empty->next_position, 600);
  EXPECT_EQ(empty->logits_index, 0);
}

// Two runs on one shared model must give the same text, so nothing from the first may affect the
// second. The grammar demands exactly 20 letters, and each is one token.
TEST(Generate, RandomModelIsDeterministicAndStructuredRunCountsThePrompt) {
  SharedGenerationModel shared(testing::load_random(), 2, 2);
  const std::string grammar = "root ::= [a-z]{20}\n";
  const Prompt prompt = build_chat_frame("You write words.", "Write one.");
  auto a = run_structured_prompt(shared, grammar, prompt, CancelFlag{});
  auto b = run_structured_prompt(shared, grammar, prompt, CancelFlag{});
  ASSERT_TRUE(a.has_value()) << a.error().message();
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(a->output.text, b->output.text);
  EXPECT_EQ(a->output.text.size(), 20u);
  EXPECT_EQ(a->stats.cached_tokens, 0u);
  EXPECT_EQ(a->stats.prompt_tokens, tokenize_prompt(shared.model.vocab(), prompt)->size());
  EXPECT_EQ(a->stats.generated_tokens, 20u);
}

TEST(StreamPiece, WholeCharactersOnlyAndInvalidBytesBecomeReplacement) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> expected;  // what each piece releases ("" for nothing)
  };
  const Case cases[] = {
      {{"ab"}, {"ab"}},
      {{"\xC3", "\xA9"}, {"", "é"}},                         // é split over two tokens
      {{"\xE6", "\x97", "\xA5x"}, {"", "", "日x"}},          // three-byte character, then more
      {{"a\xE6\x97", "\xA5"}, {"a", "日"}},                  // the whole start goes at once
      {{"\x80\x80\x80\x80"}, {"\uFFFD\uFFFD\uFFFD\uFFFD"}},  // bytes that never start a character
      {{"\xFFok"}, {"\uFFFDok"}},                            // text after an invalid byte is kept
      {{"\xE6\x97", "z"}, {"", "\uFFFDz"}},                  // a start that is broken off
  };
  for (const auto& c : cases) {
    // The held-back bytes carry over from piece to piece within a case, and each case starts with
    // none.
    std::string pending;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      auto got = decode_stream_piece(pending, c.pieces[i]);
      // A piece that releases nothing returns no value, which is compared as an empty string.
      EXPECT_EQ(got.value_or(""), c.expected[i]) << "piece " << i;
    }
  }
  // 0xC3 is broken off by "(", which is kept. 0xED may not be followed by 0xA0, so those three
  // bytes give three replacements, while the unfinished 0xF0 0x9F 0x98 at the end gives one. The
  // literal is split because "c" is a hexadecimal digit and would join the escape before it.
  EXPECT_EQ(utf8_lossy("a\xC3(b\xED\xA0\x80"
                       "c\xF0\x9F\x98"),
            "a\uFFFD(b\uFFFD\uFFFD\uFFFDc\uFFFD");
  EXPECT_EQ(utf8_lossy("ok é"), "ok é");
}

}  // namespace
}  // namespace kivo::llm
