#pragma once
// Test support for the graph jobs: a recording host over a real store and a manual clock, a model
// kind whose presence is switchable, and waits on what the host saw (never on time).
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kivo/core/clock.hpp"
#include "kivo/store/database.hpp"
#include "kivo/testing/fresh_dir.hpp"

#include "graph/engine.hpp"
#include "graph/run.hpp"

namespace kivo::graphjobs::testing {

struct Event {
  std::string name;
  nlohmann::ordered_json payload;
};

class RecordingGraphHost final : public GraphHost {
 public:
  explicit RecordingGraphHost(store::StoreHandle s) : store_(std::move(s)) { options.enabled = true; }

  std::optional<std::string> emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    {
      std::lock_guard lk(mu_);
      events_.push_back({std::string(event), payload});
    }
    cv_.notify_all();
    if (refuse_emit) return std::string("the window is gone");
    return std::nullopt;
  }
  store::StoreHandle store() override { return store_; }
  GraphOptions graph_options() override {
    std::lock_guard lk(mu_);
    return options;
  }
  const Clock& clock() override { return clock_; }
  bool language_model_installed() override { return lm_installed.load(); }
  llm::LanguageModelSpec language_model_spec() override { return generation; }
  std::mutex& model_job_lock() override { return model_lock; }
  bool meeting_recording_active() override { return recording.load(); }
  std::uint32_t waiting_model_jobs() override { return waiting.load(); }
  std::string model_wait_reason() override { return notes_busy.load() ? "outline" : "chat"; }
  void unload_chat_for_graph() override { ++chat_unloads; }
  store::StoreResult<InferenceCounts> run_inference(store::Connection&) override {
    ++inference_runs;
    if (inference_error) return std::unexpected(*inference_error);
    return inference;
  }
  store::StoreResult<ConsistencyCounts> run_consistency_check(store::Connection&) override {
    ++consistency_runs;
    return ConsistencyCounts{2, 1, 0};
  }

  void set_options(const GraphOptions& o) {
    std::lock_guard lk(mu_);
    options = o;
  }
  std::vector<Event> events() {
    std::lock_guard lk(mu_);
    return events_;
  }
  void clear() {
    std::lock_guard lk(mu_);
    events_.clear();
  }
  // The statuses published, in order.
  std::vector<nlohmann::ordered_json> statuses() {
    std::vector<nlohmann::ordered_json> out;
    for (auto& e : events())
      if (e.name == "kivo://graph" && e.payload["kind"] == "extraction") out.push_back(e.payload["status"]);
    return out;
  }
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (auto& s : statuses()) out.push_back(s["phase"]);
    return out;
  }
  std::vector<std::string> changes() {
    std::vector<std::string> out;
    for (auto& e : events())
      if (e.name == "kivo://graph" && e.payload["kind"] != "extraction") out.push_back(e.payload["kind"]);
    return out;
  }
  template <class P>
  bool wait_for(P pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return pred(events_); });
  }
  // Waits until `n` statuses with this phase have been published.
  bool wait_phase(std::string_view phase, std::size_t n = 1) {
    return wait_for([&](const std::vector<Event>& ev) {
      std::size_t seen = 0;
      for (auto& e : ev)
        if (e.name == "kivo://graph" && e.payload["kind"] == "extraction" && e.payload["status"]["phase"] == phase)
          ++seen;
      return seen >= n;
    });
  }

  GraphOptions options;
  std::atomic<bool> lm_installed{true};
  std::atomic<bool> recording{false};
  std::atomic<std::uint32_t> waiting{0};
  std::atomic<bool> notes_busy{false};
  std::atomic<int> chat_unloads{0};
  std::atomic<int> inference_runs{0};
  std::atomic<int> consistency_runs{0};
  InferenceCounts inference;
  std::optional<store::StoreError> inference_error;
  bool refuse_emit = false;
  llm::LanguageModelSpec generation = llm::generation_model_spec();
  std::mutex model_lock;
  ManualClock clock_;

 private:
  store::StoreHandle store_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// A model kind whose embedding model is present or not as told; loading is not expected of it.
class SwitchModelKind final : public ModelKind {
 public:
  bool is_present(const fs::path&, const llm::EmbeddingModelSpec&) override { return present.load(); }
  stt::ModelResult<fs::path> install(const fs::path& models, const llm::EmbeddingModelSpec& spec, const CancelFlag&,
                                     const stt::InstallProgress&) override {
    return models / spec.id;
  }
  llm::LlmResult<std::unique_ptr<GraphModels>> load(const fs::path&, const llm::LanguageModelSpec&,
                                                    const llm::EmbeddingModelSpec&, std::uint32_t) override {
    ++loads;
    if (loader) return loader();
    return std::unexpected(llm::LlmError::not_installed());
  }
  std::atomic<bool> present{true};
  std::atomic<int> loads{0};
  std::function<llm::LlmResult<std::unique_ptr<GraphModels>>()> loader;
};

// A data folder with a migrated database, a recording host and an engine over both.
struct GraphFixture {
  std::filesystem::path dir = kivo::testing::fresh_dir("graph");
  store::StoreHandle store{store::open_database(dir / "kivo.sqlite").value()};
  std::shared_ptr<RecordingGraphHost> host = std::make_shared<RecordingGraphHost>(store);
  std::shared_ptr<SwitchModelKind> kind = std::make_shared<SwitchModelKind>();
  SharedGraphEngine engine = new_graph_engine(dir / "models", llm::embedding_model_spec(), kind);
  ~GraphFixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Inserts a graph source row in the given state.
  void add_source(std::int64_t id, std::string_view state, std::string_view kind_text = "note") {
    auto db = store.lock();
    ASSERT_TRUE(
        db->execute("INSERT INTO graph_sources (source_kind, source_id, text_hash, state) VALUES (?1, ?2, 'h', ?3)",
                    {kind_text, id, state}));
  }
  std::string source_state(std::int64_t id) {
    auto db = store.lock();
    auto r = db->query_row<std::string>("SELECT state FROM graph_sources WHERE source_id = ?1", {id},
                                        [](const store::Statement& s) { return s.get_text(0); });
    return r ? *r : std::string("<none>");
  }
  bool idle() const {
    return !engine->current_job.with([](const auto& j) { return j.has_value(); });
  }
};

}  // namespace kivo::graphjobs::testing
