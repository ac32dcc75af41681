// A build whose digests file pins the default model (to an archive CMake made when it configured):
// that model downloads, verifies, installs and loads; rows and files left unpinned are still refused.
#include <algorithm>
#include <fstream>

#include "kivo/stt/catalogue.hpp"
#include "kivo/stt/engine.hpp"
#include "kivo/stt/install.hpp"

#include "http_support.hpp"
#include "test_support.hpp"

using namespace kivo::stt;
using namespace kivo::stt::testing;

TEST(PinnedCatalogue, ThePinnedDefaultModelInstallsVerifiesAndLoadsAndUnpinnedOnesAreRefused) {
  std::ifstream in(KIVO_PINNED_ARCHIVE, std::ios::binary);
  const std::string archive((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(archive.empty());
  const SpeechModelSpec& row = default_speech_model();
  ASSERT_EQ(pinned_model_digests().size(), 1u);
  EXPECT_EQ(row.sha256, sha256_hex(archive));
  EXPECT_TRUE(vad_model_spec().sha256.empty());

  ModelServer server;
  server.serve("model.tar.bz2", {archive});
  const std::string url = server.url("model.tar.bz2");
  const fs::path models = fresh_dir("pinned-catalogue") / "models";
  fs::create_directories(models);
  LogCapture logs;
  kivo::CancelFlag cancel;

  // The catalogue's row, served from loopback in place of the release location.
  SpeechModelSpec served = row;
  served.url = url;
  std::vector<InstallPhaseKind> phases;
  auto dir =
      install_model_archive(models, served, cancel, [&](const InstallPhase& p) { phases.push_back(p.kind); }, {});
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, models / std::string(row.id));
  EXPECT_NE(std::find(phases.begin(), phases.end(), InstallPhaseKind::verifying), phases.end());
  EXPECT_EQ(phases.back(), InstallPhaseKind::installed);
  EXPECT_TRUE(speech_model_marker_valid(models, row));
  RecognizerSettings settings;
  settings.family = row.family;
  settings.language = resolve_model_language(row, std::nullopt);
  auto loaded = create_speech_engine(fake_runtime(), *dir, std::nullopt, settings, kDictationVadSettings);
  EXPECT_TRUE(loaded) << loaded.error().message();

  // Unpinned: another row and the voice-activity file are refused before any request.
  SpeechModelSpec other = speech_model_catalogue()[1];
  other.url = url;
  auto refused = install_model_archive(models, other, cancel, {}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().computed(), "<refused: model has no pinned sha256>");
  EXPECT_FALSE(speech_model_marker_valid(models, other));
  ModelFileSpec vad = vad_model_file_spec();
  vad.url = url;
  auto no_vad = install_model_file(models, vad, cancel, {}, {});
  ASSERT_FALSE(no_vad);
  EXPECT_EQ(no_vad.error().computed(), "<refused: model has no pinned sha256>");
  EXPECT_EQ(logs.count("refusing to download a model with no pinned sha256"), 2u);
  EXPECT_EQ(server.requests().size(), 1u);
  fs::remove_all(models.parent_path());
}
