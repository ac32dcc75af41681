// A build whose model digests file pins a speech model, the voice-activity file, the language model
// and the embedding model to files made when it was built: each row carries the file's address, digest
// and size, installs from a loopback server through the real downloader and is then used through the
// real code that loads it; a row the file leaves at "-" is still refused before any request.
#include <fstream>

#include "kivo/llm/catalogue.hpp"
#include "kivo/llm/embed.hpp"
#include "kivo/llm/engine.hpp"
#include "kivo/llm/model_check.hpp"
#include "kivo/stt/catalogue.hpp"
#include "kivo/stt/engine.hpp"
#include "kivo/stt/install.hpp"
#include "kivo/stt/vad.hpp"

#include "http_support.hpp"
#include "test_support.hpp"

namespace {

using namespace kivo;
namespace fs = std::filesystem;
using stt::testing::ModelServer;
using stt::testing::sha256_hex;

std::string read_bytes(const std::string& name) {
  std::ifstream in(std::string(KIVO_PINNED_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The address a row pins, moved to the loopback server that serves the file under the same name.
std::string served_at(ModelServer& server, std::string_view pinned_url, const std::string& body) {
  const std::string name(pinned_url.substr(pinned_url.rfind('/') + 1));
  server.serve(name, {.body = body});
  return server.url(name);
}

struct Row {
  std::string_view id, url, sha256;
  std::uint64_t bytes;
  std::string file;  // the file made for it
};

TEST(PinnedRows, EveryKindOfRowCarriesThePinsOfTheFileItWasBuiltWith) {
  const auto& gen = llm::generation_model_spec();
  const auto& emb = llm::embedding_model_spec();
  const auto& speech = stt::default_speech_model();
  const auto& vad = stt::vad_model_spec();
  const Row rows[] = {
      {speech.id, speech.url, speech.sha256, speech.archive_bytes, "speech.tar.bz2"},
      {vad.id, vad.url, vad.sha256, vad.archive_bytes, ""},
      {gen.id, gen.url, gen.sha256, gen.size_bytes, "generation.gguf"},
      {emb.id, emb.url, emb.sha256, emb.size_bytes, "embedding.gguf"},
  };
  for (const auto& r : rows) {
    std::string body;
    if (r.file.empty()) {
      std::ifstream in(KIVO_VAD_MODEL, std::ios::binary);
      body.assign(std::istreambuf_iterator<char>(in), {});
    } else {
      body = read_bytes(r.file);
    }
    ASSERT_FALSE(body.empty()) << r.id;
    EXPECT_EQ(r.sha256, sha256_hex(body)) << r.id;
    EXPECT_EQ(r.bytes, body.size()) << r.id;
    EXPECT_TRUE(r.url.starts_with("http://127.0.0.1/")) << r.id << " " << r.url;
  }
  EXPECT_EQ(stt::pinned_model_digests().size(), 2u) << "the speech model and the voice-activity file";
  EXPECT_TRUE(stt::speech_model_catalogue()[1].sha256.empty());
}

TEST(PinnedRows, EachPinnedModelInstallsFromLoopbackAndIsUsedAndAnUnpinnedOneIsRefused) {
  ModelServer server;
  const fs::path models = stt::testing::fresh_dir("pinned-rows") / "models";
  fs::create_directories(models);
  CancelFlag cancel;

  // The speech model: the archive installs and its folder loads as an engine.
  stt::SpeechModelSpec speech = stt::default_speech_model();
  const std::string archive = read_bytes("speech.tar.bz2");
  const std::string speech_url = served_at(server, speech.url, archive);
  speech.url = speech_url;
  auto speech_dir = stt::install_model_archive(models, speech, cancel, {}, {});
  ASSERT_TRUE(speech_dir) << speech_dir.error().message();
  EXPECT_TRUE(stt::speech_model_marker_valid(models, stt::default_speech_model()));
  stt::RecognizerSettings settings;
  settings.family = speech.family;
  settings.language = stt::resolve_model_language(speech, std::nullopt);
  auto engine = stt::create_speech_engine(stt::testing::fake_runtime(), *speech_dir, std::nullopt, settings,
                                          stt::kDictationVadSettings);
  EXPECT_TRUE(engine) << engine.error().message();

  // The voice-activity file: installs, and the real runtime opens a detector over it.
  stt::ModelFileSpec vad = stt::vad_model_file_spec();
  std::ifstream vad_in(KIVO_VAD_MODEL, std::ios::binary);
  vad.url = served_at(server, vad.url, {std::istreambuf_iterator<char>(vad_in), {}});
  auto vad_file = stt::install_model_file(models, vad, cancel, {}, {});
  ASSERT_TRUE(vad_file) << vad_file.error().message();
  EXPECT_TRUE(stt::model_file_marker_valid(models, stt::vad_model_file_spec()));
  auto gate = stt::create_vad_gate(*vad_file, stt::kDictationVadSettings);
  EXPECT_FALSE(gate.ungated()) << "the real runtime opened no detector over the installed file";

  // The language model: installs with the notes install's check, and loads in llama.cpp.
  const auto& gen = llm::generation_model_spec();
  const std::string gen_url = served_at(server, gen.url, read_bytes("generation.gguf"));
  auto gen_file = stt::install_model_file(
      models, {gen.id, gen.file, gen_url, gen.sha256, gen.size_bytes}, cancel, {}, {},
      [&](const fs::path& f) { return llm::refuse_model_file(f, gen.architecture, llm::ModelRole::generation); });
  ASSERT_TRUE(gen_file) << gen_file.error().message();
  EXPECT_EQ(*gen_file, llm::language_model_file_path(models, gen));
  auto generation = llm::load_generation_model(*gen_file, gen.architecture);
  EXPECT_TRUE(generation) << generation.error().message();

  // The embedding model: installs with the graph install's check, loads and embeds a text.
  const auto& emb = llm::embedding_model_spec();
  const std::string emb_url = served_at(server, emb.url, read_bytes("embedding.gguf"));
  auto emb_file = stt::install_model_file(
      models, {emb.id, emb.file, emb_url, emb.sha256, emb.size_bytes}, cancel, {}, {},
      [&](const fs::path& f) { return llm::refuse_model_file(f, emb.architecture, llm::ModelRole::embedding); });
  ASSERT_TRUE(emb_file) << emb_file.error().message();
  auto embedding = llm::load_embedding_model(*emb_file, emb);
  ASSERT_TRUE(embedding) << embedding.error().message();
  auto vectors = llm::embed_texts(*embedding, {"Ana met Bo"}, llm::EmbeddingKind::document, 1, 1, cancel);
  ASSERT_TRUE(vectors) << vectors.error().message();
  ASSERT_EQ(vectors->size(), 1u);
  EXPECT_EQ(vectors->front().size(), emb.vector_width);
  EXPECT_EQ(server.requests().size(), 4u);

  // A row the file leaves at "-": refused, saying the build pins no digest, before any request.
  kivo::testing::LogCapture logs;
  stt::SpeechModelSpec unpinned = stt::speech_model_catalogue()[1];
  unpinned.url = speech_url;
  auto refused = stt::install_model_archive(models, unpinned, cancel, {}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "model checksum verification failed: expected sha256 , computed <refused: model has no pinned sha256>");
  EXPECT_EQ(logs.count("refusing to download a model with no pinned sha256"), 1u);
  EXPECT_EQ(server.requests().size(), 4u);
  fs::remove_all(models.parent_path());
}

}  // namespace
