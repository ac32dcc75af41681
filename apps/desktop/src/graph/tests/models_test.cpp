// The graph models: the ready marker decides what is installed and what loads; the real pair over
// llama.cpp on generated GGUF models.
#include "graph/models.hpp"

#include <cmath>
#include <fstream>

#include "kivo/testing/fresh_dir.hpp"

#include "installed_model.hpp"

namespace kivo::graphjobs {
namespace {

struct ModelsFolder {
  fs::path dir = kivo::testing::fresh_dir("graph-models");
  llm::LanguageModelSpec gen = llm::fixture::pinned(llm::generation_model_spec());
  llm::EmbeddingModelSpec emb = llm::fixture::pinned(llm::embedding_model_spec());
  ~ModelsFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void write_both(bool gen_marker = true, bool emb_marker = true) {
    ASSERT_EQ(llm::fixture::install_model(dir, gen, llm::fixture::zero_granite(), gen_marker), "");
    ASSERT_EQ(llm::fixture::install_model(dir, emb, llm::fixture::embedding_model(), emb_marker), "");
  }
};

TEST(GraphModels, ErrorKindTexts) {
  using K = llm::LlmErrorKind;
  const std::pair<K, std::optional<std::string>> cases[] = {
      {K::unsupported, "unsupported"},
      {K::not_installed, "model-missing"},
      {K::load, "model_load"},
      {K::grammar, "model_error"},
      {K::run, "model_error"},
      {K::bad_output, "model_error"},
      {K::empty_transcript, "model_error"},
      {K::cancelled, std::nullopt},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ(graph_error_kind_text(kind), text) << static_cast<int>(kind);
}

TEST(GraphModels, OnlyAValidReadyMarkerMakesAModelInstalledAndLoadable) {
  auto kind = builtin_model_kind();
  {
    // Files of the right names without markers: not installed, and not loaded either.
    ModelsFolder m;
    m.write_both(false, false);
    EXPECT_FALSE(kind->is_present(m.dir, m.emb));
    auto r = kind->load(m.dir, m.gen, m.emb, {1, 1, 1});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), llm::LlmErrorKind::not_installed);
  }
  {
    // A marker holding another digest counts as none; so does a row with no pinned digest.
    ModelsFolder m;
    m.write_both();
    std::ofstream(m.dir / m.emb.id / ".ready") << "0000";
    EXPECT_FALSE(kind->is_present(m.dir, m.emb));
    EXPECT_EQ(kind->load(m.dir, m.gen, m.emb, {1, 1, 1}).error().kind(), llm::LlmErrorKind::not_installed);
    auto unpinned = m.emb;
    unpinned.sha256.clear();
    EXPECT_FALSE(kind->is_present(m.dir, unpinned));
  }
  {
    // A valid marker whose file is gone: installed, yet loading reports the model missing.
    ModelsFolder m;
    m.write_both();
    fs::remove(llm::language_model_file_path(m.dir, m.emb));
    EXPECT_TRUE(kind->is_present(m.dir, m.emb));
    auto r = kind->load(m.dir, m.gen, m.emb, {1, 1, 1});
    ASSERT_FALSE(r);
    EXPECT_EQ(graph_error_kind_text(r.error().kind()), "model-missing");
  }
  {
    // The generation model's marker counts the same way.
    ModelsFolder m;
    m.write_both(false, true);
    EXPECT_EQ(kind->load(m.dir, m.gen, m.emb, {1, 1, 1}).error().kind(), llm::LlmErrorKind::not_installed);
  }
}

TEST(GraphModels, TheRealPairExtractsUnderTheGrammarAndEmbedsUnitVectors) {
  ModelsFolder m;
  m.write_both();
  auto loaded = builtin_model_kind()->load(m.dir, m.gen, m.emb, {1, 1, 1});
  ASSERT_TRUE(loaded) << loaded.error().message();
  auto& models = **loaded;
  EXPECT_EQ(models.generation_name(), "kivo fixture");

  llm::ExtractionRequest req;
  req.classes = {{"person", "A human being."}};
  req.text = "Ana works at Acme.";
  req.document_date = "2026-05-03";
  auto run = models.extract(req, CancelFlag{});
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_GT(run->prompt_tokens, 0U);
  // The zero model closes every list after its first element under the grammar; the reply reads.
  EXPECT_FALSE(run->hit_cap);

  auto vectors = models.embed({"search me", "and me"}, PrefixKind::document, CancelFlag{});
  ASSERT_TRUE(vectors) << vectors.error().message();
  ASSERT_EQ(vectors->size(), 2U);
  for (const auto& v : *vectors) {
    ASSERT_EQ(v.size(), 768U);
    double norm = 0;
    for (float x : v) norm += static_cast<double>(x) * x;
    EXPECT_NEAR(std::sqrt(norm), 1.0, 1e-3);
  }
  CancelFlag cancelled;
  cancelled.cancel();
  EXPECT_EQ(models.extract(req, cancelled).error().kind(), llm::LlmErrorKind::cancelled);
}

}  // namespace
}  // namespace kivo::graphjobs
