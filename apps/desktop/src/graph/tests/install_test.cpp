// The embedding model's install from a loopback server through the real downloader: cancel keeps
// the partial file and the next install resumes it, a bad digest fails with the downloader's text,
// and a model present at the end sweeps the sources.
#include "kivo/stt/download.hpp"
#include "kivo/testing/eventually.hpp"
#include "kivo/testing/log_capture.hpp"
#include "kivo/testing/threads.hpp"

#include "gguf_fixture.hpp"
#include "graph/model_install.hpp"
#include "graph_support.hpp"
#include "http_support.hpp"

namespace kivo::graphjobs {
namespace {

using namespace std::chrono_literals;
using testing::GraphFixture;

struct InstallFixture : GraphFixture {
  explicit InstallFixture(const llm::EmbeddingModelSpec& spec) {
    engine = new_graph_engine(dir / "models", spec, builtin_model_kind());
    engine->run_job = [](GraphJobContext&) -> GraphRunResult { return GraphRunReport{}; };
  }
  std::vector<nlohmann::ordered_json> model_events() {
    std::vector<nlohmann::ordered_json> out;
    for (auto& e : host->events())
      if (e.name == "kivo://graph-model") out.push_back(e.payload);
    return out;
  }
  bool installing() const { return engine->install_slot.copy().has_value(); }
};

TEST(EmbeddingModelInstall, CancelKeepsThePartAndTheNextInstallResumesIt) {
  stt::testing::ModelServer server;
  // A real model: the install tries the file before it counts as installed.
  const std::string body = llm::fixture::model_bytes(llm::fixture::embedding_model());
  ASSERT_GT(body.size(), 100000u);
  server.serve("slow.gguf", {.body = body, .stall_after = 50000});
  server.serve("model.gguf", {.body = body});
  auto spec = llm::embedding_model_spec();
  spec.url = server.url("slow.gguf");
  spec.sha256 = stt::testing::sha256_hex(body);
  spec.size_bytes = body.size();
  InstallFixture f(spec);
  EXPECT_EQ(graph_model_status_snapshot(*f.engine, false).phase, "missing");
  EXPECT_EQ(cancel_graph_model_install(*f.host, *f.engine).phase, "missing") << "nothing under way";
  EXPECT_TRUE(f.host->events().empty());

  EXPECT_EQ(spawn_graph_model_install(f.host, f.engine).phase, "checking");
  ASSERT_TRUE(f.host->wait_for([](const std::vector<testing::Event>& ev) {
    for (const auto& e : ev)
      if (e.name == "kivo://graph-model" && e.payload["phase"] == "downloading") return true;
    return false;
  }));
  EXPECT_EQ(spawn_graph_model_install(f.host, f.engine).phase, "downloading") << "one install at a time";
  const auto paused = cancel_graph_model_install(*f.host, *f.engine);
  EXPECT_EQ(paused.phase, "missing");
  EXPECT_EQ(paused.message, "Download paused. It will resume where it stopped.");
  EXPECT_TRUE(paused.llm_installed);
  server.release();
  ASSERT_TRUE(kivo::testing::eventually([&] { return !f.installing(); }, 60s));
  std::size_t missing = 0;
  for (const auto& e : f.model_events()) {
    EXPECT_NE(e["phase"], "failed");
    if (e["phase"] == "missing") ++missing;
  }
  EXPECT_EQ(missing, 1U);
  EXPECT_TRUE(fs::exists(stt::partial_download_path(f.dir / "models", spec.id)));
  EXPECT_TRUE(f.host->statuses().empty()) << "no model, no sweep";

  // The next install (from a server that does not stall) resumes from the partial file, then sweeps.
  kivo::testing::LogCapture logs;
  auto resumed = spec;
  resumed.url = server.url("model.gguf");
  auto& g = f;
  g.engine = new_graph_engine(g.dir / "models", resumed, builtin_model_kind());
  g.engine->run_job = [](GraphJobContext&) -> GraphRunResult { return GraphRunReport{}; };
  const auto part = fs::file_size(stt::partial_download_path(g.dir / "models", spec.id));
  EXPECT_GT(part, 0U);
  g.add_note("N", "Ana Lopez");
  spawn_graph_model_install(g.host, g.engine);
  ASSERT_TRUE(
      kivo::testing::eventually([&] { return !g.installing() && g.idle() && !graph_job_busy(*g.engine); }, 60s));
  // The job the sweep starts publishes its first status on its own thread.
  ASSERT_TRUE(kivo::testing::eventually([&] { return !g.host->phases().empty(); }, 60s));
  EXPECT_EQ(server.requests().back().range, "bytes=" + std::to_string(part) + "-");
  EXPECT_EQ(g.model_events().back()["phase"], "installed");
  EXPECT_EQ(graph_model_status_snapshot(*g.engine, true).phase, "installed");
  EXPECT_TRUE(logs.has("embedding model installed"));
  EXPECT_EQ(g.source_state(1), "queued") << "the sweep queued the note";
  EXPECT_EQ(g.host->phases().front(), "queued");
  // The install thread sends "queued" before it starts the job's thread: both have ended before the
  // test's folder and log capture go (a thread left running crashed the process at exit).
  EXPECT_TRUE(kivo::testing::eventually(
      [&] {
        return kivo::testing::thread_count("kivo-graph-model-install") == 0 &&
               kivo::testing::thread_count("kivo-graph-extract") == 0 && g.idle();
      },
      60s));
}

TEST(EmbeddingModelInstall, AChecksumMismatchFailsWithTheDownloadersText) {
  stt::testing::ModelServer server;
  const std::string body = stt::testing::random_bytes(30000, 5);
  server.serve("model.gguf", {.body = body});
  auto spec = llm::embedding_model_spec();
  spec.url = server.url("model.gguf");
  spec.sha256 = std::string(64, 'a');
  spec.size_bytes = body.size();
  InstallFixture f(spec);
  spawn_graph_model_install(f.host, f.engine);
  ASSERT_TRUE(kivo::testing::eventually([&] { return !f.installing(); }, 60s));
  const auto failed = f.model_events().back();
  EXPECT_EQ(failed["phase"], "failed");
  EXPECT_EQ(failed["message"], "model checksum verification failed: expected sha256 " + spec.sha256 + ", computed " +
                                   stt::testing::sha256_hex(body));
  EXPECT_EQ(graph_model_status_snapshot(*f.engine, false).phase, "failed");
  // A failed install followed by another starts over at "checking", and answers so however far its
  // thread got: here the thread runs to its end before the spawn returns.
  f.engine->spawner = [](std::string, std::function<void()> run) -> CoreResult<void> {
    run();
    return {};
  };
  EXPECT_EQ(spawn_graph_model_install(f.host, f.engine).phase, "checking");
  EXPECT_FALSE(f.installing());
  EXPECT_EQ(graph_model_status_snapshot(*f.engine, false).phase, "failed");
}

TEST(EmbeddingModelInstall, AThreadThatCannotStartLeavesFailedWithoutAnEvent) {
  auto spec = llm::embedding_model_spec();
  InstallFixture f(spec);
  f.engine->spawner = [](std::string, std::function<void()>) -> CoreResult<void> {
    return std::unexpected(CoreError::os_refused("no threads"));
  };
  const auto s = spawn_graph_model_install(f.host, f.engine);
  EXPECT_EQ(s.phase, "failed");
  EXPECT_EQ(s.message, "The download could not be started.");
  EXPECT_EQ(f.model_events().back()["phase"], "checking");
  EXPECT_FALSE(f.installing());

  // A new models folder is recomputed without an event.
  f.host->clear();
  refresh_graph_model_status(*f.engine, f.dir / "elsewhere");
  EXPECT_EQ(graph_model_status_snapshot(*f.engine, false).path, (f.dir / "elsewhere" / spec.id / spec.file).string());
  EXPECT_TRUE(f.host->events().empty());
}

}  // namespace
}  // namespace kivo::graphjobs
