// Archive and single-file installs against a loopback server, with archives the tests make.
#include "kivo/stt/install.hpp"

#include <cstdlib>
#include <fstream>
#include <random>

#include <archive_entry.h>

#include "kivo/stt/layout.hpp"
#include "kivo/testing/small_disk.hpp"

#include "http_support.hpp"
#include "test_support.hpp"

using namespace kivo::stt;
using namespace kivo::stt::testing;
using kivo::CancelFlag;

namespace {

// A file that can't be opened reads as an empty string, so a missing marker or model file shows up
// as a failed comparison with the expected text. Binary mode keeps the bytes as they are on disk.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Serves as catalogue id, archive name, folder name in most of the archives and final folder name
// at once. The paths the tests check (".staging-" + id, id + ".part") are built from it too.
const std::string kId = "test-speech-model";

// Each test gets a fixture object of its own, and with it its own server, so server_.requests()
// holds the requests of that one test and starts empty.
class InstallTest : public ::testing::Test {
 protected:
  // The models folder is only named here, not created. An install has to make it, and one test
  // needs the name free to put a symbolic link there.
  void SetUp() override { models_ = fresh_dir("install") / "models"; }

  // A catalogue-shaped row for an archive served by the test server.
  SpeechModelSpec serve_archive(const std::string& bytes) {
    // The archive and its digest stay in the fixture so that a test can compare them with the
    // marker or plant them as a partial download. A second call replaces both, and the served file
    // as well, since the name on the server is the same.
    archive_ = bytes;
    digest_ = sha256_hex(archive_);
    server_.serve(kId + ".tar.bz2", {archive_});
    url_ = server_.url(kId + ".tar.bz2");
    SpeechModelSpec s;
    // unpacked_bytes is left at its default; a test that wants a limit on the unpacked size sets
    // it on the returned spec.
    s.id = kId;
    s.url = url_;
    s.sha256 = digest_;
    s.archive_bytes = archive_.size();
    s.family = ModelFamily::offline_transducer;
    return s;
  }
  // Events are cleared first, so events_ describes the latest call even when a test installs
  // several times. Just the kind of each phase is kept; tests that need the received byte count
  // call install_model_archive with a callback of their own.
  ModelResult<fs::path> install(const SpeechModelSpec& s, const CancelFlag& cancel = CancelFlag()) {
    events_.clear();
    return install_model_archive(models_, s, cancel, [this](const InstallPhase& p) { events_.push_back(p.kind); });
  }
  // The number of downloading reports depends on how the bytes arrive, so they are dropped before
  // the order of the other phases is compared.
  std::vector<InstallPhaseKind> kinds_without_downloading() const {
    std::vector<InstallPhaseKind> v;
    for (auto k : events_)
      if (k != InstallPhaseKind::downloading) v.push_back(k);
    return v;
  }
  bool saw(InstallPhaseKind k) const { return std::find(events_.begin(), events_.end(), k) != events_.end(); }

  ModelServer server_;
  fs::path models_;
  std::string archive_, digest_, url_;
  std::vector<InstallPhaseKind> events_;
};

using K = InstallPhaseKind;

}  // namespace

// Whatever the archive's layout, the model must end up in models_/<id>. A single folder may have
// any name, and with several folders the one named after the id is taken.
TEST_F(InstallTest, ArchiveShapes) {
  struct Case {
    const char* label;
    std::vector<TarEntry> entries;
  };
  // Two complete models in one archive: five entries under the id and five under "other". Either
  // folder alone would install, so the case shows which one is chosen.
  auto two = model_entries(kId);
  for (auto& e : model_entries("other")) two.push_back(e);
  const Case cases[] = {
      {"one folder named after the id", model_entries(kId)},
      {"one folder with another name", model_entries("sherpa-export")},
      {"files at the top", model_entries("")},
      {"two folders, one named after the id", two},
  };
  for (const auto& c : cases) {
    // Created anew for every case, so that the count of one "model installed" line below refers to
    // this install alone.
    LogCapture logs;
    // The four archives carry the same joiner contents, so a folder left from the case before
    // could pass the checks on the files.
    fs::remove_all(models_);
    auto spec = serve_archive(make_tar_bz2(c.entries));
    auto r = install(spec);
    ASSERT_TRUE(r) << c.label << ": " << r.error().message();
    EXPECT_EQ(*r, models_ / kId);
    // The marker is the digest of the compressed archive as downloaded, in lower-case hex with no
    // line end, not a digest of the unpacked files.
    EXPECT_EQ(read_file(models_ / kId / ".ready"), digest_) << c.label;
    EXPECT_EQ(read_file(models_ / kId / "joiner.int8.onnx"), "contents of joiner.int8.onnx") << c.label;
    EXPECT_TRUE(resolve_model_files(models_ / kId, ModelFamily::offline_transducer)) << c.label;
    EXPECT_FALSE(fs::exists(models_ / (".staging-" + kId))) << c.label;
    EXPECT_FALSE(fs::exists(models_ / (kId + ".part"))) << c.label;
    // Says something in the last case, where the folder that was not chosen must not be carried
    // along into the model folder.
    EXPECT_FALSE(fs::exists(models_ / kId / "other")) << c.label;
    EXPECT_TRUE(speech_model_marker_valid(models_, spec));
    EXPECT_EQ(kinds_without_downloading(), (std::vector<K>{K::checking, K::verifying, K::unpacking, K::installed}));
    EXPECT_EQ(logs.count("model installed"), 1u);
  }
}

// The counterpart of the accepted shapes: with two folders and neither named after the id, nothing
// tells which is the model, so the install refuses instead of picking one.
TEST_F(InstallTest, TwoForeignTopFoldersAreRefused) {
  auto entries = model_entries("a");
  for (auto& e : model_entries("b")) entries.push_back(e);
  auto spec = serve_archive(make_tar_bz2(entries));
  auto r = install(spec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ModelError::unpack("archive unpacked to 2 top-level directories; expected one named " + kId));
  EXPECT_EQ(events_.back(), K::failed);
  // Both unpacked folders and the verified download go with the failure.
  EXPECT_FALSE(fs::exists(models_ / (kId + ".part")));
  EXPECT_FALSE(fs::exists(models_ / (".staging-" + kId)));
  EXPECT_FALSE(fs::exists(models_ / kId));
}

// Follows the marker through its states: the right digest in another spelling, a wrong digest, no
// marker, and a spec without a digest.
TEST_F(InstallTest, MarkerRule) {
  auto spec = serve_archive(make_tar_bz2(model_entries(kId)));
  fs::create_directories(models_ / kId);
  // Upper-case hex and a trailing CR LF must still match the lower-case digest of the spec. The
  // cast to unsigned char is needed because std::toupper is undefined for negative char values.
  std::string upper = digest_;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  touch(models_ / kId / ".ready", upper + "\r\n");
  // The folder holds nothing but the marker at this point, and still the install reports success
  // without a request. For archives the marker alone decides; the model files are not looked at,
  // unlike in the single-file install below.
  auto r = install(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(events_, (std::vector<K>{K::checking, K::installed}));
  EXPECT_TRUE(server_.requests().empty());
  // Another digest, or no marker: not installed, and the folder is replaced as a whole.
  touch(models_ / kId / ".ready", std::string(64, 'b'));
  // A file the archive doesn't contain. If the new model were unpacked over the old folder, it
  // would survive.
  touch(models_ / kId / "stale.bin");
  EXPECT_FALSE(speech_model_marker_valid(models_, spec));
  ASSERT_TRUE(install(spec));
  // One request in the whole test: the first install made none, this one downloads the archive
  // once.
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_FALSE(fs::exists(models_ / kId / "stale.bin"));
  EXPECT_TRUE(speech_model_marker_valid(models_, spec));
  fs::remove(models_ / kId / ".ready");
  EXPECT_FALSE(speech_model_marker_valid(models_, spec));
  // Marker and pinned digest are now both absent. Comparing an empty text with an empty digest
  // must not make an unpinned model count as installed.
  spec.sha256 = "";
  EXPECT_FALSE(speech_model_marker_valid(models_, spec));
}

TEST_F(InstallTest, ReinstallAfterAFailedUnpackDoesNotDownloadAgain) {
  auto spec = serve_archive(make_tar_bz2(model_entries(kId)));
  // What a failed unpack leaves: the verified archive and a half-filled staging folder.
  touch(models_ / (kId + ".part"), archive_);
  // The staging folder already contains a folder named after the id, so unpacking into it without
  // clearing it first would move the junk file into the finished model.
  touch(models_ / (".staging-" + kId) / kId / "half-written.onnx", "junk");
  auto r = install(spec);
  ASSERT_TRUE(r) << r.error().message();
  // Compares the unfiltered events: the complete partial goes straight to verification, with no
  // downloading phase reported.
  EXPECT_EQ(events_, (std::vector<K>{K::checking, K::verifying, K::unpacking, K::installed}));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(fs::exists(models_ / kId / "half-written.onnx"));
}

// Covers the ways an entry can point out of the staging folder: by its own name, by a symbolic
// link's target or by a hard link's target. One such entry fails the whole install, although the
// rest of the archive is a valid model.
TEST_F(InstallTest, EntriesThatLeaveTheStagingFolderAreRefused) {
  const auto outside = models_.parent_path() / "outside";
  struct Case {
    const char* label;
    std::vector<TarEntry> extra;
    std::string message;
  };
  // The unpacker's own refusal, by its text: no other layer may be what stopped the entry.
  const auto out_of = [](const std::string& name) {
    return "the archive entry \"" + name + "\" would be written outside the staging folder";
  };
  // Names the link itself, not its target. A symbolic link's target counts from the link's folder:
  // for <id>/up, the first ".." of "../../outside" reaches the staging folder and the second one
  // leaves it.
  const auto links_out = [](const std::string& name) {
    return "the archive entry \"" + name + "\" links outside the staging folder";
  };
  const Case cases[] = {
      {"absolute name",
       {{outside.string() + "/abs.txt", "evil", false, "", ""}},
       out_of((outside / "abs.txt").string())},
      {"parent component", {{"../outside/dotdot.txt", "evil", false, "", ""}}, out_of("../outside/dotdot.txt")},
      {"parent inside a path",
       {{kId + "/../../outside/inner.txt", "evil", false, "", ""}},
       out_of("../outside/inner.txt")},
      {"symlink out by ..", {{kId + "/up", "", false, "../../outside", ""}}, links_out(kId + "/up")},
      {"absolute symlink", {{kId + "/abs", "", false, outside.string(), ""}}, links_out(kId + "/abs")},
      {"hard link out", {{kId + "/hard", "", false, "", "../../outside/x"}}, links_out(kId + "/hard")},
  };
  for (const auto& c : cases) {
    fs::remove_all(models_);
    fs::remove_all(outside);
    // Must exist and be empty before the install, since fs::is_empty throws for a missing path and
    // a leftover file would look like an escape.
    fs::create_directories(outside);
    // The bad entries come after a full set of good ones, so the refusal happens when files are
    // already in the staging folder and the cleanup has something to remove.
    auto entries = model_entries(kId);
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    // Writing through a link after it was made must not happen either.
    if (!c.extra[0].symlink.empty()) entries.push_back({c.extra[0].name + "/planted.txt", "evil", false, "", ""});
    auto spec = serve_archive(make_tar_bz2(entries));
    auto r = install(spec);
    ASSERT_FALSE(r) << c.label;
    // The exact message shows that the link itself was refused; the planted file behind it comes
    // later in the archive and is not what the error names.
    EXPECT_EQ(r.error(), ModelError::unpack(c.message)) << c.label << ": " << r.error().message();
    EXPECT_TRUE(fs::is_empty(outside)) << c.label;
    EXPECT_FALSE(fs::exists(models_ / kId)) << c.label;
    // The failed unpack leaves neither its staging folder (with what it linked) nor the download.
    EXPECT_FALSE(fs::exists(fs::symlink_status(models_ / (".staging-" + kId)))) << c.label;
    EXPECT_FALSE(fs::exists(models_ / (kId + ".part"))) << c.label;
  }
}

// Entries whose names look harmless but which are refused for what they resolve to, for their type
// or for their size. Some links here stay inside the staging folder and are still wrong, because
// the finished model may refer to nothing outside its own folder.
TEST_F(InstallTest, OurOwnChecksOnLinksTypesAndSize) {
  // Each of these is refused by the unpacker itself, whatever the archive library would say.
  const auto outside = models_.parent_path() / "outside";
  struct Case {
    const char* label;
    std::vector<TarEntry> extra;
    std::string message;
  };
  // Messages about the model folder name the entry relative to it (".ready"), the others use the
  // full archive name. In the chained case, <id>/a/../../outside/victim reads as outside/victim
  // within the staging folder. On disk, though, "a" leads to the staging folder itself, so the two
  // ".." after it climb past the models folder to the real victim. Writing the marker through that
  // link would overwrite it.
  const Case cases[] = {
      {"marker through two chained links",
       {{kId + "/a", "", false, "..", ""}, {kId + "/.ready", "", false, "a/../../outside/victim", ""}},
       "the archive entry \".ready\" links outside the model folder"},
      {"link to a sibling of the model folder",
       {{kId + "/up", "", false, "../sibling", ""}, {"sibling/x", "x", false, "", ""}},
       "the archive entry \"up\" links outside the model folder"},
      {"link to nothing",
       {{kId + "/gone", "", false, "missing.onnx", ""}},
       "the archive entry \"gone\" links to nothing inside the model folder"},
      {"a file written through a link inside",
       {{kId + "/same", "", false, ".", ""}, {kId + "/same/planted.txt", "evil", false, "", ""}},
       "the archive entry \"" + kId + "/same/planted.txt\" would be written through a link"},
      {"hard link to a link",
       {{kId + "/l", "", false, "tokens.txt", ""}, {kId + "/h", "", false, "", kId + "/l"}},
       "the archive entry \"" + kId + "/h\" links to something that is not a regular file of the archive"},
      {"a FIFO",
       {{kId + "/pipe", "", false, "", "", AE_IFIFO}},
       "the archive entry \"" + kId + "/pipe\" is not a regular file, folder or link"},
      {"a device",
       {{kId + "/dev", "", false, "", "", AE_IFCHR}},
       "the archive entry \"" + kId + "/dev\" is not a regular file, folder or link"},
      {"more than the unpacked size",
       {{kId + "/zeros.bin", std::string(16 << 20, '\0'), false, "", ""}},
       "the archive unpacks to more than the model's 1048576 bytes"},
  };
  for (const auto& c : cases) {
    fs::remove_all(models_);
    fs::remove_all(outside);
    // A file with known contents, so that a write through a link shows as changed text and not
    // just as a new file.
    touch(outside / "victim", "untouched");
    auto entries = model_entries(kId);
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    auto spec = serve_archive(make_tar_bz2(entries));
    // The limit of 1 MiB (1048576 bytes) applies to every case, but the small text files stay far
    // below it. The 16 MiB of zeros exceed it sixteen times, while compressing to a small
    // download.
    spec.unpacked_bytes = 1 << 20;
    auto r = install(spec);
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error(), ModelError::unpack(c.message)) << c.label << ": " << r.error().message();
    EXPECT_EQ(read_file(outside / "victim"), "untouched") << c.label;
    EXPECT_EQ(fs::directory_iterator(outside)->path().filename(), "victim") << c.label;
    EXPECT_FALSE(fs::exists(models_ / kId)) << c.label;
    // Nothing of the failed unpack stays: no staging folder, no verified download.
    EXPECT_FALSE(fs::exists(fs::symlink_status(models_ / (".staging-" + kId)))) << c.label;
    EXPECT_FALSE(fs::exists(models_ / (kId + ".part"))) << c.label;
  }
}

TEST_F(InstallTest, LinksInsideSetIdBitsAndALinkedModelsFolder) {
  // The models folder is reached through a link (the user's choice); links inside the model resolve
  // inside it; set-id, sticky and execute bits are dropped.
  const auto real = models_.parent_path() / "real-models";
  fs::create_directories(real);
  // Works because the fixture has not created models_. The install must accept this link while it
  // refuses links in the archive that lead out of the model.
  fs::create_symlink(real, models_);
  auto entries = model_entries(kId);
  entries.push_back({kId + "/sub", "", true, "", ""});
  // The target counts from the link's own folder: from <id>/sub, "../tokens.txt" is
  // <id>/tokens.txt, which is inside the model.
  entries.push_back({kId + "/sub/tokens-link", "", false, "../tokens.txt", ""});
  // 06755 is set-user-id and set-group-id plus 0755. Keeping just the read and write bits (0666)
  // gives 0644, the value expected below.
  entries.push_back({kId + "/tool", "#!/bin/sh\n", false, "", "", 0, 06755});
  // Unlike a symbolic link, a hard link names its target from the root of the archive, hence the
  // id in front. The target has to be an entry that was unpacked earlier, here tokens.txt.
  entries.push_back({kId + "/copy", "", false, "", kId + "/tokens.txt"});
  auto spec = serve_archive(make_tar_bz2(entries));
  auto r = install(spec);
  ASSERT_TRUE(r) << r.error().message();
  // Read through the link at its final place, which shows that the relative target still holds
  // after the model has left the staging folder.
  EXPECT_EQ(read_file(real / kId / "sub" / "tokens-link"), "<blk> 0\na 1\n");
  EXPECT_EQ(read_file(real / kId / "copy"), "<blk> 0\na 1\n");
  // Read and write bits only: the archive's execute bits are not kept either.
  EXPECT_EQ(fs::status(real / kId / "tool").permissions(), fs::perms(0644));
  EXPECT_EQ(read_file(real / kId / ".ready"), digest_);
  EXPECT_TRUE(speech_model_marker_valid(models_, spec));
}

TEST_F(InstallTest, CancelDuringTheDownloadKeepsThePartial) {
  LogCapture logs;
  auto big = model_entries(kId);
  // Random bytes hardly compress, so the archive stays near 3 MiB and the download is still under
  // way when the first progress report sets the flag.
  big.push_back({kId + "/weights.bin", random_bytes(3 << 20, 3), false, "", ""});
  auto spec = serve_archive(make_tar_bz2(big));
  CancelFlag cancel;
  events_.clear();
  auto r = install_model_archive(models_, spec, cancel, [&](const InstallPhase& p) {
    events_.push_back(p.kind);
    // Waits until bytes have been received, so that there is a partial download to keep when the
    // flag is set.
    if (p.kind == K::downloading && p.received > 0) cancel.cancel();
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ModelError::cancelled());
  // A cancel is returned as an error, but it is not reported as a failure: there is no failed
  // phase and no failure line in the log.
  EXPECT_FALSE(saw(K::failed));
  auto log = logs.with("model download cancelled; the partial download was kept");
  // Stops the test here if the line is missing, because log[0] is read next.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["part"], (models_ / (kId + ".part")).string());
  EXPECT_TRUE(fs::exists(models_ / (kId + ".part")));
  EXPECT_EQ(logs.count("model install failed"), 0u);
}

TEST_F(InstallTest, UnpinnedModelIsRefusedBeforeAnyRequest) {
  auto spec = serve_archive(make_tar_bz2(model_entries(kId)));
  spec.sha256 = "";
  auto r = install(spec);
  ASSERT_FALSE(r);
  // Nothing was downloaded, so there is no digest to report; computed() carries the reason for the
  // refusal in its place.
  EXPECT_EQ(r.error().computed(), "<refused: model has no pinned sha256>");
  EXPECT_EQ(events_, (std::vector<K>{K::checking, K::failed}));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(InstallTest, DamagedArchiveIsAnUnpackError) {
  // The spec gets the true digest of these bytes, so verification passes and the unpacker is the
  // first to notice the damage.
  auto spec = serve_archive("this is not a bzip2 archive at all");
  auto r = install(spec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ModelErrorKind::unpack);
  // Just the fixed start of the message is compared, leaving open the detail that follows it.
  EXPECT_TRUE(r.error().message().starts_with("model archive could not be unpacked: "));
}

TEST_F(InstallTest, RemoveDirIfPresent) {
  // A folder that doesn't exist counts as success, so callers can clean up without checking first.
  EXPECT_TRUE(remove_dir_if_present(models_ / "nothing-here"));
  touch(models_ / "d" / "e" / "f");
  EXPECT_TRUE(remove_dir_if_present(models_ / "d"));
  EXPECT_FALSE(fs::exists(models_ / "d"));
}

// Runs one spec through its states in order: nothing there, installed, file without marker, marker
// without file. Each step starts from what the step before left on disk.
TEST_F(InstallTest, SingleFileInstall) {
  LogCapture logs;
  const std::string bytes = random_bytes(300'000, 11);
  server_.serve("notes.gguf", {bytes});
  // The id names the folder, the partial download and the staging folder; the file name is used
  // just inside the model folder.
  ModelFileSpec spec{"notes-model", "notes.gguf", server_.url("notes.gguf"), sha256_hex(bytes), bytes.size()};
  auto run = [&] {
    events_.clear();
    return install_model_file(models_, spec, CancelFlag(),
                              [this](const InstallPhase& p) { events_.push_back(p.kind); });
  };
  auto r = run();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, models_ / "notes-model" / "notes.gguf");
  EXPECT_EQ(read_file(*r), bytes);
  EXPECT_EQ(read_file(models_ / "notes-model" / ".ready"), spec.sha256);
  EXPECT_FALSE(fs::exists(models_ / "notes-model.part"));
  EXPECT_FALSE(fs::exists(models_ / ".staging-notes-model"));
  EXPECT_FALSE(saw(K::unpacking));
  EXPECT_TRUE(model_file_marker_valid(models_, spec));
  // Installed: nothing is fetched.
  const auto requests = server_.requests().size();
  ASSERT_TRUE(run());
  EXPECT_EQ(events_, (std::vector<K>{K::checking, K::installed}));
  // Compared with the count taken after the first install, so an extra request of any kind would
  // show.
  EXPECT_EQ(server_.requests().size(), requests);
  EXPECT_EQ(logs.count("model file already installed"), 1u);
  // The file without its marker: reinstalled, folder replaced; a complete partial is used as is.
  fs::remove(models_ / "notes-model" / ".ready");
  touch(models_ / "notes-model" / "leftover");
  // The partial already has the full size and the right digest, which lets the install finish
  // without a request.
  touch(models_ / "notes-model.part", bytes);
  ASSERT_TRUE(run());
  EXPECT_EQ(server_.requests().size(), requests);
  EXPECT_FALSE(fs::exists(models_ / "notes-model" / "leftover"));
  EXPECT_TRUE(model_file_marker_valid(models_, spec));
  // The marker without its file (removed by hand): fetched again.
  fs::remove(models_ / "notes-model" / "notes.gguf");
  // The marker is still valid here, yet the file must be fetched again: a single-file install also
  // requires the file itself to be present.
  r = run();
  ASSERT_TRUE(r) << r.error().message();
  // Compared with == inside EXPECT_TRUE, so a mismatch doesn't print 300,000 binary bytes.
  EXPECT_TRUE(read_file(*r) == bytes) << "the file is back whole";
  EXPECT_GT(server_.requests().size(), requests);
  EXPECT_TRUE(model_file_marker_valid(models_, spec));
}

TEST_F(InstallTest, SingleFileCancelIsNotAFailure) {
  LogCapture logs;
  const std::string bytes = random_bytes(2 << 20, 12);
  server_.serve("vad.onnx", {bytes});
  ModelFileSpec spec{"vad-test", "vad.onnx", server_.url("vad.onnx"), sha256_hex(bytes), bytes.size()};
  CancelFlag cancel;
  events_.clear();
  auto r = install_model_file(models_, spec, cancel, [&](const InstallPhase& p) {
    events_.push_back(p.kind);
    // As with archives, the flag is set after the first bytes have arrived, so the cancel hits a
    // download in progress.
    if (p.kind == K::downloading && p.received > 0) cancel.cancel();
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ModelError::cancelled());
  EXPECT_FALSE(saw(K::failed));
  EXPECT_EQ(logs.count("model file install failed"), 0u);
}

// The voice-activity file as the build pins it, served from loopback in place of its release
// address: bytes of the right size that are not the release's file are refused and leave nothing.
TEST_F(InstallTest, TheVoiceActivityFileIsRefusedUnlessItIsThePinnedFile) {
  auto vad = vad_model_file_spec();
  // These values are the pin itself. They belong together: another release of the file means
  // another size and digest here and in the spec.
  EXPECT_EQ(vad.id, "silero-vad-v5");
  EXPECT_EQ(vad.file, "silero_vad_v5.onnx");
  EXPECT_EQ(vad.size, 2313101u);
  EXPECT_EQ(vad.sha256, "6b99cbfd39246b6706f98ec13c7c50c6b299181f2474fa05cbc8046acc274396");
  // Has exactly the pinned size, so a check of the length can't reject it and the digest has to.
  const std::string impostor = random_bytes(vad.size, 13);
  server_.serve("silero_vad_v5.onnx", {impostor});
  // Just the address changes; the pinned size and digest stay in force for what the loopback
  // server sends.
  vad.url = server_.url("silero_vad_v5.onnx");
  auto refused = install_model_file(models_, vad, CancelFlag(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ModelErrorKind::checksum) << refused.error().message();
  // The error reports the digest of the bytes that arrived, not the pinned one.
  EXPECT_EQ(refused.error().computed(), sha256_hex(impostor));
  EXPECT_FALSE(model_file_marker_valid(models_, vad));
  EXPECT_FALSE(fs::exists(models_ / vad.id / vad.file));
  EXPECT_FALSE(fs::exists(models_ / (vad.id + ".part"))) << "a download that failed its check is not kept";
  EXPECT_EQ(server_.requests().size(), 2u) << "one whole download more after a failed check, as for any model";
}

// The release's own file, where the machine running the tests has a copy (KIVO_TEST_SILERO_VAD names
// it): it installs under its pinned digest.
TEST_F(InstallTest, TheReleasedVoiceActivityFileInstalls) {
  const char* copy = std::getenv("KIVO_TEST_SILERO_VAD");
  // An unset variable and an empty one are treated alike: the test is skipped, not failed.
  if (!copy || !*copy) GTEST_SKIP() << "KIVO_TEST_SILERO_VAD names no copy of the released file";
  const std::string bytes = read_file(copy);
  auto vad = vad_model_file_spec();
  // Checked before the install, so a wrong copy on the machine is reported with its path and not
  // as a checksum error.
  ASSERT_EQ(bytes.size(), vad.size) << copy;
  server_.serve("silero_vad_v5.onnx", {bytes});
  vad.url = server_.url("silero_vad_v5.onnx");
  auto installed = install_model_file(models_, vad, CancelFlag(), {});
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(*installed, models_ / "silero-vad-v5" / "silero_vad_v5.onnx");
  EXPECT_EQ(read_file(models_ / "silero-vad-v5" / ".ready"), vad_model_file_spec().sha256);
  // Uses a fresh spec with the release address, though the install ran with the loopback one: the
  // marker check doesn't depend on where the file came from.
  EXPECT_TRUE(model_file_marker_valid(models_, vad_model_file_spec()));
}

// A disk that cannot hold the download: the install fails with the system's reason, and the part it
// wrote is not left to keep the disk full.
TEST_F(InstallTest, AFullDiskDuringTheDownloadLeavesNoPart) {
  auto disk = kivo::testing::SmallDisk::mount(models_, 96 * 1024);
  if (!disk) GTEST_SKIP() << "mounting a small file system needs root";
  auto entries = model_entries(kId);
  // Fixed seed, so every run builds the same archive. Noise barely compresses, which keeps the 256
  // KiB of weights well above the 96 KiB disk.
  std::mt19937 noise(7);
  std::string weights(256 * 1024, '\0');
  for (auto& c : weights) c = static_cast<char>(noise());
  entries.push_back({kId + "/weights.bin", weights, false, "", ""});
  auto spec = serve_archive(make_tar_bz2(entries));
  ASSERT_GT(archive_.size(), 128u * 1024) << "the archive must not fit the small disk";
  auto r = install(spec);
  ASSERT_FALSE(r);
  // A disk that fills up during the download is a storage error; the next test expects an unpack
  // error for the same cause at the later stage.
  EXPECT_EQ(r.error().kind(), ModelErrorKind::storage) << r.error().message();
  EXPECT_NE(r.error().message().find("No space left on device"), std::string::npos) << r.error().message();
  EXPECT_FALSE(fs::exists(models_ / (kId + ".part")));
  EXPECT_TRUE(fs::is_empty(models_));
}

// A disk that holds the download but not what it unpacks to: the install fails with the system's
// reason, and neither the staging folder nor the verified download is left to fill the disk.
TEST_F(InstallTest, AFullDiskDuringTheUnpackLeavesNothingBehind) {
  auto disk = kivo::testing::SmallDisk::mount(models_, 96 * 1024);
  if (!disk) GTEST_SKIP() << "mounting a small file system needs root";
  auto entries = model_entries(kId);
  // The reverse of the noise above: 512 KiB of zeros shrink to a small archive that fits on the 96
  // KiB disk, but unpacking them can't succeed there.
  entries.push_back({kId + "/weights.bin", std::string(512 * 1024, '\0'), false, "", ""});
  auto spec = serve_archive(make_tar_bz2(entries));
  // Guards the setup: with an archive too big for the disk, the download would fail first and the
  // unpack would not be reached.
  ASSERT_LT(archive_.size(), 32u * 1024) << "the archive must fit the small disk";
  auto r = install(spec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ModelErrorKind::unpack) << r.error().message();
  EXPECT_NE(r.error().message().find("No space left on device"), std::string::npos) << r.error().message();
  EXPECT_EQ(events_.back(), K::failed);
  EXPECT_FALSE(fs::exists(models_ / (".staging-" + kId)));
  EXPECT_FALSE(fs::exists(models_ / (kId + ".part")));
  EXPECT_FALSE(fs::exists(models_ / kId));
  // models_ is where the small disk is mounted, so an empty folder means that nothing of the
  // install still takes up space on it.
  EXPECT_TRUE(fs::is_empty(models_));
}
