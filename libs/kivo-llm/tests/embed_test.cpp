// Embeddings over the fixture encoder of the catalogue's architecture.
#include "kivo/llm/embed.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <llama.h>

#include "llm_test_support.hpp"

namespace kivo::llm {
namespace {

EmbeddingModel load() {
  auto m = load_embedding_model(testing::embedding_model(), embedding_model_spec());
  EXPECT_TRUE(m.has_value());
  return std::move(*m);
}

double norm(const std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += double(x) * x;
  return std::sqrt(s);
}

TEST(EmbedGroups, BoundedByEightTextsAnd2048Tokens) {
  using G = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(plan_embedding_groups(std::vector<std::size_t>(9, 5)), (G{{0, 8}, {8, 1}}));
  EXPECT_EQ(plan_embedding_groups({1000, 1000, 1000}), (G{{0, 2}, {2, 1}}));
  EXPECT_EQ(plan_embedding_groups({2048, 1}), (G{{0, 1}, {1, 1}}));
  EXPECT_EQ(plan_embedding_groups({2047, 1}), (G{{0, 2}}));
  EXPECT_EQ(plan_embedding_groups({}), G{});
}

TEST(Embed, NineTextsGiveNineUnitVectorsInOrder) {
  auto model = load();
  std::vector<std::string> texts;
  for (int i = 0; i < 9; ++i) texts.push_back("text number " + std::to_string(i));
  auto all = embed_texts(model, texts, EmbeddingKind::document, 2, 2, CancelFlag{});
  ASSERT_TRUE(all.has_value()) << all.error().message();
  ASSERT_EQ(all->size(), 9u);
  for (const auto& v : *all) {
    EXPECT_EQ(v.size(), 768u);
    EXPECT_NEAR(norm(v), 1.0, 1e-5);
  }
  // Sharing a batch with other texts changes nothing: each vector equals the text embedded alone.
  for (int i : {0, 7, 8}) {
    auto alone = embed_texts(model, {texts[i]}, EmbeddingKind::document, 2, 2, CancelFlag{});
    ASSERT_TRUE(alone.has_value());
    for (std::size_t k = 0; k < 768; ++k) ASSERT_NEAR((*alone)[0][k], (*all)[i][k], 1e-4) << i;
  }
}

TEST(Embed, DocumentAndQueryPrefixesGiveDifferentVectors) {
  auto model = load();
  auto doc = embed_texts(model, {"  the launch plan  "}, EmbeddingKind::document, 2, 2, CancelFlag{});
  auto query = embed_texts(model, {"the launch plan"}, EmbeddingKind::query, 2, 2, CancelFlag{});
  auto doc_trimmed = embed_texts(model, {"the launch plan"}, EmbeddingKind::document, 2, 2, CancelFlag{});
  ASSERT_TRUE(doc && query && doc_trimmed);
  double diff = 0;
  for (std::size_t k = 0; k < 768; ++k) diff += std::fabs((*doc)[0][k] - (*query)[0][k]);
  EXPECT_GT(diff, 1e-3);
  for (std::size_t k = 0; k < 768; ++k) EXPECT_FLOAT_EQ((*doc)[0][k], (*doc_trimmed)[0][k]);
}

// A transcript or a name that spells one of the model's control tokens is embedded as the text it
// is: the spelling is tokenized as characters, never as the control token.
TEST(Embed, ControlTokenSpellingsInContentStayText) {
  auto model = load();
  const llama_vocab* vocab = model.model.vocab();
  for (const char* marker : {"<|im_start|>", "<|end_of_text|>", "</think>"}) {
    auto control = tokenize(vocab, marker, false, true);
    ASSERT_TRUE(control.has_value());
    ASSERT_EQ(control->size(), 1u) << marker;  // the vocabulary has it as one control token
    const std::string text = std::string("before ") + marker + " after";
    auto tokens = embedding_input_tokens(model, text, EmbeddingKind::document);
    ASSERT_TRUE(tokens.has_value()) << tokens.error().message();
    // Between the model's own start and end tokens (the fixture's are <|end_of_text|>), the
    // spelling's control token is nowhere.
    ASSERT_GT(tokens->size(), 2u);
    EXPECT_EQ(std::count(tokens->begin() + 1, tokens->end() - 1, control->front()), 0) << marker;
    auto plain = tokenize(vocab, model.spec.document_prefix + text, true, false);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*tokens, *plain) << marker;
    EXPECT_GT(tokens->size(), std::string_view(marker).size()) << marker;
  }
}

// A text longer than the model's input keeps its first tokens and its end token, two short of the
// input length; what lies past the cut changes nothing.
TEST(Embed, LongTextsAreCutToTheInputLength) {
  auto model = load();
  const llama_vocab* vocab = model.model.vocab();
  const std::string long_text(3000, 'z');
  auto whole = tokenize(vocab, model.spec.document_prefix + long_text, true, false);
  auto cut = embedding_input_tokens(model, long_text, EmbeddingKind::document);
  ASSERT_TRUE(whole.has_value() && cut.has_value());
  ASSERT_GT(whole->size(), model.spec.input_tokens);
  ASSERT_TRUE(llama_vocab_is_eog(vocab, whole->back())) << "the fixture's tokenizer ends a text with its end token";
  ASSERT_EQ(cut->size(), model.spec.input_tokens - 2);
  EXPECT_TRUE(std::equal(cut->begin(), cut->end() - 1, whole->begin()));
  EXPECT_EQ(cut->back(), whole->back());

  const std::string other_tail = long_text.substr(0, 2500) + std::string(500, 'y');
  auto out = embed_texts(model, {long_text, other_tail, "short"}, EmbeddingKind::document, 2, 2, CancelFlag{});
  ASSERT_TRUE(out.has_value()) << out.error().message();
  ASSERT_EQ(out->size(), 3u);
  EXPECT_EQ((*out)[0], (*out)[1]);
  EXPECT_NE((*out)[0], (*out)[2]);
}

TEST(Embed, CancelEmptyListAndMissingInputLength) {
  auto model = load();
  CancelFlag cancel;
  cancel.cancel();
  EXPECT_TRUE(embed_texts(model, {}, EmbeddingKind::query, 2, 2, cancel)->empty());
  EXPECT_EQ(embed_texts(model, {"a"}, EmbeddingKind::query, 2, 2, cancel).error(), LlmError::cancelled());
  model.spec.input_tokens = 0;
  EXPECT_EQ(embed_texts(model, {"a"}, EmbeddingKind::query, 2, 2, CancelFlag{}).error(),
            LlmError::load("the embedding spec has no input length"));
}

}  // namespace
}  // namespace kivo::llm
