// The speech model manager, loading, the install thread and the model commands, over a loopback
// server, the fake runtime and a host that records what the application would see.
#include "kivo/stt/manager.hpp"

#include <condition_variable>
#include <cstring>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kivo/core/thread.hpp"
#include "kivo/testing/eventually.hpp"
#include "kivo/testing/threads.hpp"

#include "http_support.hpp"
#include "test_support.hpp"

using namespace kivo::stt;
using namespace kivo::stt::testing;
using kivo::CancelFlag;
using kivo::Settings;

namespace {

struct TestHost : ModelHost {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<nlohmann::json> payloads;
  std::vector<std::string> events;
  std::vector<std::pair<std::string, std::string>> notes;  // title, body
  Settings settings;
  int saves = 0;
  bool fail_save = false;
  DiskFree free{};
  bool notes_busy = false;
  bool graph_busy = false;
  std::vector<fs::path> refreshed;
  std::optional<fs::path> exe;

  // A status of this phase is held inside emit (once) until `release_held`.
  std::optional<std::string> hold_phase;
  bool held = false, released = false;

  std::optional<std::string> emit(std::string_view event, const std::string& payload) override {
    std::unique_lock lk(mu);
    events.emplace_back(event);
    payloads.push_back(nlohmann::json::parse(payload));
    cv.notify_all();
    if (hold_phase && payloads.back()["phase"] == *hold_phase && !held) {
      held = true;
      cv.wait(lk, [&] { return released; });
    }
    return std::nullopt;
  }
  void release_held() {
    std::lock_guard lk(mu);
    released = true;
    cv.notify_all();
  }
  void post_notification(std::string_view kind, std::string_view title, std::string_view body) override {
    std::lock_guard lk(mu);
    EXPECT_EQ(kind, "model");
    notes.emplace_back(title, body);
    cv.notify_all();
  }
  kivo::CoreResult<void> update_settings(const std::function<void(Settings&)>& change) override {
    std::lock_guard lk(mu);
    change(settings);
    ++saves;
    if (fail_save) return std::unexpected(kivo::CoreError::io("disk full"));
    return {};
  }
  DiskFree disk_free_bytes(const fs::path&) override { return free; }
  bool notes_model_busy() override { return notes_busy; }
  bool graph_model_busy() override { return graph_busy; }
  void refresh_other_models(const fs::path& p) override {
    std::lock_guard lk(mu);
    refreshed.push_back(p);
  }
  std::optional<fs::path> executable_path() override { return exe; }

  template <class Pred>
  bool wait(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    // Some outcomes (the end of an install) publish nothing, so the condition is also polled.
    std::unique_lock lk(mu);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      cv.wait_for(lk, std::chrono::milliseconds(5));
    }
    return true;
  }
  std::size_t published() {
    std::lock_guard lk(mu);
    return payloads.size();
  }
  nlohmann::json last() {
    std::lock_guard lk(mu);
    return payloads.empty() ? nlohmann::json() : payloads.back();
  }
  // Phases in order with repeats folded.
  std::vector<std::string> phases() {
    std::lock_guard lk(mu);
    std::vector<std::string> v;
    for (auto& p : payloads)
      if (v.empty() || v.back() != p["phase"]) v.push_back(p["phase"]);
    return v;
  }
};

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake().reset_script_and_records();
    root_ = fresh_dir("manager");
    models_ = root_ / "models";
    host_ = std::make_shared<TestHost>();
    archive_ = make_tar_bz2(model_entries("exported"));
    digest_ = sha256_hex(archive_);  // the rows view this text: set it once
    for (int i = 0; i < 2; ++i) {
      ids_[i] = "test-row-" + std::to_string(i);
      server_.serve(ids_[i] + ".tar.bz2", {archive_});
      urls_[i] = server_.url(ids_[i] + ".tar.bz2");
      rows_[i].id = ids_[i];
      rows_[i].url = urls_[i];
      rows_[i].sha256 = digest_;
      rows_[i].archive_bytes = archive_.size();
      rows_[i].unpacked_bytes = 1000;
      rows_[i].family = ModelFamily::offline_transducer;
      rows_[i].mode = DecodeMode::one_shot;
    }
    vad_bytes_ = random_bytes(5000, 4);
    server_.serve("vad.onnx", {vad_bytes_});
    options_.find_model = [this](std::string_view id) -> std::optional<SpeechModelSpec> {
      for (auto& r : rows_)
        if (r.id == id) return r;
      return std::nullopt;
    };
    options_.default_model = rows_[0];
    options_.vad_file = {"silero-vad-v5", "silero_vad_v5.onnx", server_.url("vad.onnx"), sha256_hex(vad_bytes_),
                         vad_bytes_.size()};
    options_.build = [](const fs::path& dir, const std::optional<fs::path>& vad, const RecognizerSettings& s,
                        const VadSettings& v) { return create_speech_engine(fake_runtime(), dir, vad, s, v); };
  }
  void TearDown() override {
    if (m_) {
      EXPECT_TRUE(host_->wait([&] { return !m_->install_running(); }));
    }
  }
  ManagerPtr make(Settings s = Settings{}) {
    m_ = std::make_shared<SpeechModelManager>(s, models_, options_);
    return m_;
  }
  // A model folder as an install leaves it.
  void preinstall(int i) {
    for (const auto& e : model_entries(ids_[i]))
      if (!e.dir) touch(models_ / e.name, e.content);
    touch(models_ / ids_[i] / ".ready", digest_);
  }
  bool wait_install_end() {
    return host_->wait([&] { return !m_->install_running(); });
  }
  bool wait_phase(const std::string& phase, const std::string& id) {
    return host_->wait([&] {
      return !host_->payloads.empty() && host_->payloads.back()["phase"] == phase &&
             host_->payloads.back()["model_id"] == id;
    });
  }

  ModelServer server_;
  fs::path root_, models_;
  std::shared_ptr<TestHost> host_;
  ManagerOptions options_;
  ManagerPtr m_;
  std::string archive_, digest_, big_digest_, vad_bytes_;
  std::string ids_[2], urls_[2];
  SpeechModelSpec rows_[2];
};

}  // namespace

TEST(ModelStatusTest, SerialisedWithEveryKeyInOrder) {
  ModelStatus s{"missing", false, false, 0, 5, std::nullopt, "x"};
  EXPECT_EQ(
      serialize_speech_model_status(s),
      R"({"phase":"missing","installed":false,"loaded":false,"received":0,"total":5,"message":null,"model_id":"x","seq":0})");
  s.message = "Download paused. It will resume where it stopped.";
  EXPECT_EQ(nlohmann::json::parse(serialize_speech_model_status(s))["message"], *s.message);
  EXPECT_EQ(format_disk_size(512ull << 20), "512 MiB");
  EXPECT_EQ(format_disk_size(3ull << 29), "1.5 GiB");
  EXPECT_EQ(format_disk_size((1ull << 30) - 1), "1024 MiB");
}

TEST_F(ManagerTest, StartValuesFromTheSettings) {
  Settings s;
  s.speech_model = "not-a-row";
  s.models_dir = "   ";
  s.speech_language = "de";
  auto m = make(s);
  EXPECT_EQ(m->model().id, ids_[0]);
  EXPECT_EQ(m->models_folder(), models_);
  EXPECT_TRUE(m->models_dir_is_custom());
  EXPECT_EQ(m->language(), "de");
  EXPECT_EQ(m->status(), (ModelStatus{"missing", false, false, 0, archive_.size(), std::nullopt, ids_[0]}));
  EXPECT_EQ(speech_model_paths(*m), models_ / ids_[0]);
  // First start with nothing installed: one "missing" status and no recognizer.
  load_speech_model(*host_, *m);
  EXPECT_EQ(host_->phases(), (std::vector<std::string>{"missing"}));
  EXPECT_EQ(m->loaded(), nullptr);
  // Installed: "loading" at start.
  preinstall(1);
  s.speech_model = ids_[1];
  s.models_dir.reset();
  auto m2 = std::make_shared<SpeechModelManager>(s, models_, options_);
  EXPECT_EQ(m2->status().phase, "loading");
  EXPECT_TRUE(m2->status().installed);
  EXPECT_FALSE(m2->models_dir_is_custom());
}

TEST_F(ManagerTest, InstallDownloadsUnpacksInstallsTheVadFileAndLoads) {
  LogCapture logs;
  auto m = make();
  auto first = install_model(host_, m);
  EXPECT_EQ(first, (ModelStatus{"checking", false, false, 0, archive_.size(), std::nullopt, ids_[0]}));
  ASSERT_TRUE(wait_install_end());
  EXPECT_EQ(host_->phases(),
            (std::vector<std::string>{"checking", "downloading", "verifying", "unpacking", "loading", "ready"}));
  for (auto& p : host_->payloads) {
    ASSERT_EQ(p.size(), 8u) << p.dump();
    for (auto key : {"phase", "installed", "loaded", "received", "total", "message", "model_id", "seq"})
      EXPECT_TRUE(p.contains(key)) << key;
    EXPECT_EQ(p["model_id"], ids_[0]);
    if (p["phase"] != "downloading") {
      EXPECT_EQ(p["received"], 0);
    }
    EXPECT_EQ(p["total"], archive_.size());
  }
  for (auto& e : host_->events) {
    EXPECT_EQ(e, "kivo://model");
  }
  EXPECT_EQ(host_->last()["installed"], true);
  EXPECT_EQ(host_->last()["loaded"], true);
  ASSERT_NE(m->loaded(), nullptr);
  EXPECT_EQ(m->loaded()->model_name, ids_[0]);
  EXPECT_EQ(m->loaded()->vad_model, models_ / "silero-vad-v5" / "silero_vad_v5.onnx");
  ASSERT_EQ(host_->notes.size(), 1u);
  EXPECT_EQ(host_->notes[0],
            (std::pair<std::string, std::string>{"Speech model installed", "Hold your push-to-talk key to dictate."}));
  auto loaded = logs.with("speech model loaded");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]["gated"], true);
  EXPECT_EQ(loaded[0]["num_threads"], 2);
  EXPECT_EQ(m->status().phase, "ready");
}

TEST_F(ManagerTest, SecondInstallCancelAndResume) {
  LogCapture logs;
  // An archive the server stops sending after its first chunk, so the install is still downloading
  // when the commands arrive, however slowly the machine runs.
  auto big = model_entries("exported");
  big.push_back({"exported/weights.bin", random_bytes(2 << 20, 9), false, "", ""});
  archive_ = make_tar_bz2(big);
  big_digest_ = sha256_hex(archive_);
  rows_[0].sha256 = big_digest_;
  rows_[0].archive_bytes = archive_.size();
  rows_[0].unpacked_bytes = 4 << 20;
  options_.default_model = rows_[0];
  ModelServer::Served stalled{archive_};
  stalled.stall_after = kDownloadChunkBytes;
  server_.serve(ids_[0] + ".tar.bz2", stalled);
  auto m = make();
  install_model(host_, m);
  ASSERT_TRUE(host_->wait([&] {
    return !host_->payloads.empty() && host_->payloads.back()["phase"] == "downloading" &&
           host_->payloads.back()["received"] > 0;
  }));
  // A second install starts nothing.
  auto again = install_model(host_, m);
  EXPECT_EQ(again.phase, "downloading");
  EXPECT_EQ(logs.count("an install is already running; ignoring the request"), 1u);
  auto cancelled = cancel_model_install(*host_, *m);
  EXPECT_EQ(cancelled.phase, "missing");
  EXPECT_EQ(cancelled.message, "Download paused. It will resume where it stopped.");
  ASSERT_TRUE(wait_install_end());
  // No later progress report replaced the cancel's status.
  EXPECT_EQ(m->status(), cancelled);
  EXPECT_EQ(host_->last()["phase"], "missing");
  EXPECT_TRUE(host_->notes.empty());
  EXPECT_EQ(server_.requests().size(), 1u);
  const auto kept = fs::file_size(partial_download_path(models_, ids_[0]));
  ASSERT_GT(kept, 0u);
  // Cancel with nothing running: nothing logged or published.
  const auto n = host_->published();
  EXPECT_EQ(cancel_model_install(*host_, *m), cancelled);
  EXPECT_EQ(host_->published(), n);
  // Install again: "checking", then the download resumes from the kept bytes.
  server_.serve(ids_[0] + ".tar.bz2", {archive_});
  EXPECT_EQ(install_model(host_, m).phase, "checking");
  ASSERT_TRUE(wait_install_end());
  EXPECT_EQ(server_.requests()[1].range, fmt::format("bytes={}-", kept));
  EXPECT_EQ(m->status().phase, "ready");
}

TEST_F(ManagerTest, ReporterPhasesAndLateReportsAfterACancel) {
  auto m = make();
  CancelFlag cancel;
  struct Case {
    InstallPhase phase;
    ModelStatus expect;
  };
  const auto total = archive_.size();
  const Case cases[] = {
      {InstallPhase::checking(), {"checking", false, false, 0, total, std::nullopt, ids_[0]}},
      {InstallPhase::downloading(10, 99), {"downloading", false, false, 10, 99, std::nullopt, ids_[0]}},
      {InstallPhase::verifying(), {"verifying", false, false, 0, total, std::nullopt, ids_[0]}},
      {InstallPhase::unpacking(), {"unpacking", false, false, 0, total, std::nullopt, ids_[0]}},
      {InstallPhase::installed(), {"loading", true, false, 0, total, std::nullopt, ids_[0]}},
      {InstallPhase::failed("boom"), {"failed", false, false, 0, total, "boom", ids_[0]}},
  };
  for (const auto& c : cases) {
    report_install_phase(*host_, *m, rows_[0], cancel, c.phase);
    EXPECT_EQ(m->status(), c.expect);
  }
  ASSERT_TRUE(m->begin_install(cancel));
  const auto paused = cancel_model_install(*host_, *m);
  m->end_install();
  EXPECT_EQ(paused.phase, "missing");
  const auto n = host_->published();
  report_install_phase(*host_, *m, rows_[0], cancel, InstallPhase::downloading(20, 99));
  EXPECT_EQ(m->status(), paused);
  EXPECT_EQ(host_->published(), n);
}

TEST_F(ManagerTest, ACancelWaitsForTheProgressReportInFlight) {
  // The reporter has looked at the flag and is publishing "downloading" when the user cancels: the
  // cancel's status comes after it, never under it.
  LogCapture logs;
  auto m = make();
  CancelFlag cancel;
  ASSERT_TRUE(m->begin_install(cancel));
  host_->hold_phase = "downloading";
  std::jthread reporter([&] { report_install_phase(*host_, *m, rows_[0], cancel, InstallPhase::downloading(5, 99)); });
  ASSERT_TRUE(host_->wait([&] { return host_->held; }));
  constexpr std::string_view kCanceller = "kivo-test-cancel";
  auto canceller = kivo::spawn(std::string(kCanceller), [&] { cancel_model_install(*host_, *m); });
  ASSERT_TRUE(canceller) << canceller.error().message();
  // The cancel has begun (it logs first) and its thread has stopped on something: a cancel that does
  // not wait would have published by then.
  ASSERT_TRUE(kivo::testing::eventually(
      [&] {
        return host_->published() > 1 ||
               (logs.has("model download cancelled by the user") && kivo::testing::thread_count(kCanceller) == 1 &&
                kivo::testing::none_running(kCanceller));
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(host_->published(), 1u) << "the cancel published over the report in flight";
  host_->release_held();
  reporter.join();
  canceller->join();
  m->end_install();
  EXPECT_EQ(host_->phases(), (std::vector<std::string>{"downloading", "missing"}));
  EXPECT_EQ(m->status().phase, "missing");
  EXPECT_EQ(host_->last()["phase"], "missing");
}

TEST_F(ManagerTest, FailedInstallAndFailedVadFile) {
  ModelServer::Served gone;
  gone.status = 404;
  server_.serve(ids_[0] + ".tar.bz2", gone);
  auto m = make();
  const auto reply = install_model(host_, m);
  ASSERT_TRUE(wait_install_end());
  auto last = host_->last();
  EXPECT_EQ(last["phase"], "failed");
  // The reply ("checking") is older than the failure the thread published, whichever reaches the page
  // first; every status is numbered in the order it was stored.
  EXPECT_EQ(reply.phase, "checking");
  EXPECT_GT(last["seq"].get<std::uint64_t>(), reply.seq);
  EXPECT_EQ(m->status().seq, last["seq"].get<std::uint64_t>());
  for (std::size_t i = 1; i < host_->payloads.size(); ++i)
    EXPECT_GT(host_->payloads[i]["seq"].get<std::uint64_t>(), host_->payloads[i - 1]["seq"].get<std::uint64_t>());
  // A cancel with nothing running answers the stored failure as it is, number and all.
  EXPECT_EQ(cancel_model_install(*host_, *m).seq, m->status().seq);
  EXPECT_EQ(last["installed"], false);
  EXPECT_TRUE(last["message"].get<std::string>().starts_with("model download failed: "));
  ASSERT_EQ(host_->notes.size(), 1u);
  EXPECT_EQ(host_->notes[0].first, "Speech model download failed");
  // A retry that fails the same way is not told again.
  install_model(host_, m);
  ASSERT_TRUE(wait_install_end());
  EXPECT_EQ(m->status().phase, "failed");
  EXPECT_EQ(host_->notes.size(), 1u);
  // The voice-activity file failing does not fail the install: the model loads ungated.
  server_.serve(ids_[0] + ".tar.bz2", {archive_});
  server_.serve("vad.onnx", gone);
  install_model(host_, m);
  ASSERT_TRUE(wait_install_end());
  EXPECT_EQ(m->status().phase, "ready");
  ASSERT_NE(m->loaded(), nullptr);
  EXPECT_FALSE(m->loaded()->vad_model.has_value());
}

TEST_F(ManagerTest, FailedLoadKeepsTheEarlierRecognizer) {
  preinstall(0);
  auto m = make();
  load_speech_model(*host_, *m);
  ASSERT_NE(m->loaded(), nullptr);
  auto before = m->loaded();
  fs::remove(models_ / ids_[0] / "encoder.int8.onnx");
  load_speech_model(*host_, *m);
  EXPECT_EQ(m->loaded(), before);
  auto last = host_->last();
  EXPECT_EQ(last["phase"], "failed");
  EXPECT_EQ(last["installed"], true);
  EXPECT_EQ(last["message"], "speech model file is missing from the model directory: encoder.int8.onnx");
}

TEST_F(ManagerTest, SwitchingWhileLoadingEndsWithTheNewestChoice) {
  LogCapture logs;
  preinstall(0);
  preinstall(1);
  std::promise<void> release_first;
  auto gate = release_first.get_future().share();
  auto build = options_.build;
  options_.build = [build, gate, this](const fs::path& dir, const std::optional<fs::path>& vad,
                                       const RecognizerSettings& s, const VadSettings& v) {
    if (dir.filename() == ids_[0]) gate.wait();
    return build(dir, vad, s, v);
  };
  auto m = make();
  spawn_speech_model_load(host_, m);
  ASSERT_TRUE(wait_phase("loading", ids_[0]));
  auto switched = set_speech_model(host_, m, ids_[1]);
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->phase, "loading");
  ASSERT_TRUE(wait_phase("ready", ids_[1]));
  release_first.set_value();
  ASSERT_TRUE(host_->wait(
      [&] { return logs.count("the speech model choice changed while it was loading; this load is discarded") == 1; }));
  ASSERT_NE(m->loaded(), nullptr);
  EXPECT_EQ(m->loaded()->model_name, ids_[1]);
  EXPECT_EQ(m->status().model_id, ids_[1]);
  EXPECT_EQ(m->status().phase, "ready");
  EXPECT_EQ(host_->settings.speech_model, ids_[1]);
}

TEST_F(ManagerTest, ALoadOfAnEarlierChoiceStoresNothingOverTheNewerChoice) {
  // The start-up load of the first model looks at its ready marker, a FIFO here, and waits there
  // until the test writes it: by then the second model was chosen and has loaded. What the first
  // load does afterwards must not put its status over the second model's.
  LogCapture logs;
  preinstall(1);
  auto m = make();
  for (const auto& e : model_entries(ids_[0]))
    if (!e.dir) touch(models_ / e.name, e.content);
  const auto marker = models_ / ids_[0] / ".ready";
  ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0) << std::strerror(errno);
  spawn_speech_model_load(host_, m);
  // A writer's open without waiting succeeds only once the load has the FIFO open to read.
  int fd = -1;
  ASSERT_TRUE(kivo::testing::eventually([&] {
    fd = ::open(marker.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0;
  }));
  auto switched = set_speech_model(host_, m, ids_[1]);
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->phase, "loading");
  ASSERT_TRUE(wait_phase("ready", ids_[1]));
  ASSERT_EQ(::write(fd, digest_.data(), digest_.size()), static_cast<ssize_t>(digest_.size()));
  ::close(fd);
  const std::string discarded = "the speech model choice changed while it was loading; this load is discarded";
  ASSERT_TRUE(host_->wait([&] { return logs.count(discarded) == 1; }));
  EXPECT_EQ(logs.with(discarded)[0]["model"], ids_[0]);
  EXPECT_EQ(m->status().model_id, ids_[1]);
  EXPECT_EQ(m->status().phase, "ready");
  EXPECT_EQ(host_->last()["model_id"], ids_[1]);
  for (const auto& p : host_->payloads) EXPECT_NE(p["model_id"], ids_[0]) << p.dump();
  ASSERT_NE(m->loaded(), nullptr);
  EXPECT_EQ(m->loaded()->model_name, ids_[1]);
}

TEST_F(ManagerTest, AModelOfAnEarlierChoiceNeverTakesTheSlot) {
  // The load's swap into the slot and a new choice are ordered by one lock: once the choice has moved
  // on, an older load's model is refused and the newer one's stays.
  auto m = make();
  const auto first = m->choice_generation();
  auto newer = std::make_shared<LoadedSpeechModel>();
  newer->model_name = "newer";
  m->set_model(*m->options().find_model(ids_[1]));
  ASSERT_TRUE(m->put_loaded_of_choice(m->choice_generation(), newer));
  auto older = std::make_shared<LoadedSpeechModel>();
  older->model_name = "older";
  EXPECT_FALSE(m->put_loaded_of_choice(first, older));
  ASSERT_NE(m->loaded(), nullptr);
  EXPECT_EQ(m->loaded()->model_name, "newer");
  m->drop_loaded_if(older);
  EXPECT_EQ(m->loaded(), newer);
}

TEST_F(ManagerTest, SetSpeechModel) {
  auto m = make();
  auto bad = set_speech_model(host_, m, "nope");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "nope' is not a speech model this build ships");
  // The same model: the stored status, no publication, saved again.
  auto same = set_speech_model(host_, m, ids_[0]);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, m->status());
  EXPECT_EQ(host_->published(), 0u);
  EXPECT_EQ(host_->saves, 1);
  // A model that is not installed: "missing" and no recognizer.
  preinstall(0);
  load_speech_model(*host_, *m);
  ASSERT_NE(m->loaded(), nullptr);
  auto other = set_speech_model(host_, m, ids_[1]);
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, (ModelStatus{"missing", false, false, 0, archive_.size(), std::nullopt, ids_[1]}));
  EXPECT_EQ(m->loaded(), nullptr);
  EXPECT_EQ(host_->settings.speech_model, ids_[1]);
  // Refused while an install runs; refused save is reported after the change.
  ASSERT_TRUE(m->begin_install(CancelFlag()));
  auto busy = set_speech_model(host_, m, ids_[0]);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "a model download is running. Cancel it before switching models.");
  m->end_install();
  host_->fail_save = true;
  auto unsaved = set_speech_model(host_, m, ids_[0]);
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error(), "the model was switched but the choice could not be saved: io: disk full");
  EXPECT_EQ(m->model().id, ids_[0]);
  ASSERT_TRUE(wait_phase("ready", ids_[0]));
}

TEST_F(ManagerTest, SetSpeechLanguage) {
  auto m = make();
  // Not installed: stored and saved, nothing published.
  auto r = set_speech_language(host_, m, "  fr ");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, m->status());
  EXPECT_EQ(m->language(), "fr");
  EXPECT_EQ(host_->settings.speech_language, "fr");
  EXPECT_EQ(host_->published(), 0u);
  // Blank clears it.
  ASSERT_TRUE(set_speech_language(host_, m, "   "));
  EXPECT_EQ(m->language(), std::nullopt);
  EXPECT_EQ(host_->settings.speech_language, std::nullopt);
  ASSERT_TRUE(set_speech_language(host_, m, std::nullopt));
  // Installed: a reload.
  preinstall(0);
  auto reload = set_speech_language(host_, m, "de");
  ASSERT_TRUE(reload);
  EXPECT_EQ(reload->phase, "loading");
  ASSERT_TRUE(wait_phase("ready", ids_[0]));
  ASSERT_TRUE(m->begin_install(CancelFlag()));
  auto busy = set_speech_language(host_, m, "en");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "a model download is running. Cancel it before changing the language.");
  m->end_install();
  host_->fail_save = true;
  auto unsaved = set_speech_language(host_, m, "en");
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error(), "the language was changed but the choice could not be saved: io: disk full");
  EXPECT_EQ(m->language(), "en");
  ASSERT_TRUE(wait_phase("ready", ids_[0]));
}

TEST_F(ManagerTest, SetModelsDirRefusals) {
  auto m = make();
  touch(root_ / "a-file");
  host_->exe = root_ / "install" / "kivo";
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"models",
       "That is not a full path. Use something like D:\\Kivo\\models. Kivo would read models relative to wherever it "
       "was "
       "started from."},
      {(root_ / "install" / "models").string(),
       "That folder is inside Kivo's own install directory, so an update or uninstall would delete the models. Choose "
       "a folder outside it."},
      {(root_ / "a-file").string(), "That path is a file, not a folder."},
      {(root_ / "a-file" / "below").string(),
       "Kivo could not create that folder: Not a directory. Check the drive is connected and that you can write to "
       "it."},
  };
  for (const auto& c : cases) {
    auto r = set_models_dir(host_, m, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error);
  }
  // Not enough room: the sizes in the message; exactly enough passes.
  const auto needed = rows_[0].archive_bytes + rows_[0].unpacked_bytes;
  host_->free = {true, needed - 1};
  auto small = set_models_dir(host_, m, (root_ / "small").string());
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error(), "That drive has " + format_disk_size(needed - 1) + " free and " + ids_[0] + " needs about " +
                               format_disk_size(needed) +
                               " to install. Kivo keeps the archive and the unpacked model on disk until it finishes.");
  host_->free = {true, needed};
  EXPECT_TRUE(set_models_dir(host_, m, (root_ / "small").string()));
  host_->notes_busy = true;
  EXPECT_EQ(
      set_models_dir(host_, m, models_.string()).error(),
      "a meeting-notes download or job is running. Wait for it to finish before changing where models are stored.");
  host_->notes_busy = false;
  ASSERT_TRUE(m->begin_install(CancelFlag()));
  EXPECT_EQ(set_models_dir(host_, m, models_.string()).error(),
            "a model download is running. Cancel it before changing where models are stored.");
  m->end_install();
  host_->graph_busy = true;  // the embedding model's download into the same folder
  EXPECT_EQ(set_models_dir(host_, m, models_.string()).error(),
            "a model download is running. Cancel it before changing where models are stored.");
  host_->graph_busy = false;
  EXPECT_EQ(host_->published(), 1u);  // only the accepted change published
}

TEST_F(ManagerTest, SetModelsDirChanges) {
  preinstall(0);
  auto m = make();
  load_speech_model(*host_, *m);
  ASSERT_NE(m->loaded(), nullptr);
  // The current folder: nothing changes but the other models' refresh and the saved setting.
  const auto n = host_->published();
  auto same = set_models_dir(host_, m, models_.string() + "/");
  ASSERT_TRUE(same);
  EXPECT_EQ(host_->published(), n);
  EXPECT_NE(m->loaded(), nullptr);
  ASSERT_EQ(host_->refreshed.size(), 1u);
  EXPECT_EQ(host_->settings.models_dir, models_.string());
  EXPECT_FALSE(fs::exists(models_ / ".kivo-write-test"));
  // A new, empty folder: "missing" although the model is still in the old one.
  const auto fresh = root_ / "elsewhere";
  auto moved = set_models_dir(host_, m, fresh.string());
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->phase, "missing");
  EXPECT_EQ(m->loaded(), nullptr);
  EXPECT_TRUE(m->models_dir_is_custom());
  EXPECT_EQ(m->models_folder(), fresh);
  EXPECT_EQ(host_->refreshed.back(), fresh);
  // Back to the old folder: installed there, so it loads again.
  auto back = set_models_dir(host_, m, models_.string());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->phase, "loading");
  ASSERT_TRUE(wait_phase("ready", ids_[0]));
  EXPECT_TRUE(m->models_dir_is_custom());  // the same folder, but chosen
  // A blank path is "Use the default folder": the data folder's own, no longer a choice of the person's.
  ASSERT_TRUE(set_models_dir(host_, m, fresh.string()));
  auto to_default = set_models_dir(host_, m, "  ");
  ASSERT_TRUE(to_default) << to_default.error();
  EXPECT_EQ(to_default->phase, "loading");
  EXPECT_EQ(m->models_folder(), models_);
  EXPECT_FALSE(m->models_dir_is_custom());
  EXPECT_FALSE(host_->settings.models_dir.has_value());
  EXPECT_EQ(host_->refreshed.back(), models_);
  ASSERT_TRUE(wait_phase("ready", ids_[0]));
  host_->fail_save = true;
  auto unsaved = set_models_dir(host_, m, fresh.string());
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error(), "the folder was changed but the choice could not be saved: io: disk full");
  EXPECT_EQ(m->models_folder(), fresh);
}
