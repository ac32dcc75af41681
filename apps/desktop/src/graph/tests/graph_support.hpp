#pragma once
// Test support for the graph jobs: a recording host over a real store and a manual clock, a model
// kind whose presence is switchable, and waits on what the host saw (never on time).
#include <algorithm>
#include <atomic>
#include <cmath>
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
#include "kivo/store/graph/settings.hpp"
#include "kivo/store/graph/type_embeddings.hpp"
#include "kivo/store/history.hpp"
#include "kivo/store/meeting_jobs.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/notes.hpp"
#include "kivo/testing/fresh_dir.hpp"

#include "graph/engine.hpp"
#include "graph/run.hpp"

namespace kivo::graphjobs::testing {

// One call to emit, kept as a copy of the name and payload so it can be inspected after the caller
// has moved on.
struct Event {
  std::string name;
  nlohmann::ordered_json payload;
};

class RecordingGraphHost final : public GraphHost {
 public:
  // Graph work is switched on from the start; a test that wants it off changes the options itself.
  explicit RecordingGraphHost(store::StoreHandle s) : store_(std::move(s)) { options.enabled = true; }

  std::optional<std::string> emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    {
      // The lock covers only the append and is dropped before the notify, so a woken waiter does
      // not run straight into a held mutex.
      std::lock_guard lk(mu_);
      events_.push_back({std::string(event), payload});
    }
    cv_.notify_all();
    // The event is recorded even when the emit is refused, so a test can see both that it was
    // attempted and how the caller took the refusal.
    if (refuse_emit) return std::string("the window is gone");
    return std::nullopt;
  }
  store::StoreHandle store() override { return store_; }
  GraphOptions graph_options() override {
    // Returns a copy made under the lock, so a job never sees options half changed by set_options
    // or save_graph_options on another thread.
    std::lock_guard lk(mu_);
    return options;
  }
  const Clock& clock() override { return clock_; }
  bool language_model_installed() override { return lm_installed.load(); }
  llm::LanguageModelSpec language_model_spec() override { return generation; }
  std::mutex& model_job_lock() override { return model_lock; }
  bool meeting_recording_active() override { return recording.load(); }
  std::uint32_t waiting_model_jobs() override { return waiting.load(); }
  // The reason is a choice of two: notes_busy picks "outline", otherwise it is "chat". It is
  // independent of the number in waiting.
  std::string model_wait_reason() override { return notes_busy.load() ? "outline" : "chat"; }
  void unload_chat_for_graph() override { ++chat_unloads; }
  GraphResult<Settings> save_graph_options(const GraphOptions& o) override {
    std::lock_guard lk(mu_);
    // The options are changed before the refusal is looked at, which matches the error text: the
    // change is in force although the save failed. A test can therefore see the new options after
    // an error.
    options = o;
    if (refuse_save)
      return std::unexpected(GraphError::failed("the change is in force but could not be saved: disk full"));
    Settings s;
    s.graph = o;
    return s;
  }
  std::optional<std::string> enqueue_outline(std::int64_t meeting_id) override {
    std::lock_guard lk(mu_);
    // The request is noted before the refusal is returned, so outlines also holds the ids of
    // refused meetings.
    outlines.push_back(meeting_id);
    return outline_refusal;
  }
  store::StoreResult<InferenceCounts> run_inference(const store::StoreHandle&) override {
    ++inference_runs;
    // A set error wins over the counts, and the run has already been counted, so a failed run
    // shows in inference_runs too.
    if (inference_error) return std::unexpected(*inference_error);
    return inference;
  }
  store::StoreResult<ConsistencyCounts> run_consistency_check(const store::StoreHandle&) override {
    ++consistency_runs;
    // Fixed, nonzero counts, so a result passed on by the caller can be told from a default one.
    return ConsistencyCounts{2, 1, 0};
  }

  // The way to change options while jobs are running, since it takes the same lock as
  // graph_options; the public field itself has no lock of its own.
  void set_options(const GraphOptions& o) {
    std::lock_guard lk(mu_);
    options = o;
  }
  std::vector<Event> events() {
    std::lock_guard lk(mu_);
    return events_;
  }
  void clear() {
    // Forgets the events only. Counters such as chat_unloads and the list of outlines keep their
    // values.
    std::lock_guard lk(mu_);
    events_.clear();
  }
  // The statuses published, in order.
  std::vector<nlohmann::ordered_json> statuses() {
    // Works on the copy returned by events(), so the lock is not held while the payloads are
    // picked apart.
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
  // The kinds of the graph events that are not extraction statuses, in order and with repeats
  // kept.
  std::vector<std::string> changes() {
    std::vector<std::string> out;
    for (auto& e : events())
      if (e.name == "kivo://graph" && e.payload["kind"] != "extraction") out.push_back(e.payload["kind"]);
    return out;
  }
  template <class P>
  bool wait_for(P pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
    // The predicate runs with mu_ held and gets the event list as its argument. It must not call
    // events(), phases() or another method that locks mu_, because a std::mutex cannot be taken
    // twice by one thread. Events recorded before the call count too, so nothing is missed by
    // waiting late. The result is false if the limit passes with the predicate still unmet.
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return pred(events_); });
  }
  // Waits until `n` statuses with this phase have been published.
  bool wait_phase(std::string_view phase, std::size_t n = 1) {
    return wait_for([&](const std::vector<Event>& ev) {
      // Counts from the start of the recorded list, not from the moment of the call. To wait for a
      // phase a second time, pass n = 2 or call clear() first; otherwise the earlier status
      // satisfies the wait at once.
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
  // These two are plain bools, so a test sets them before the work that reads them begins.
  bool refuse_emit = false;
  bool refuse_save = false;
  std::vector<std::int64_t> outlines;
  std::optional<std::string> outline_refusal;
  llm::LanguageModelSpec generation = llm::generation_model_spec();
  // Handed out by reference through model_job_lock, so a test that holds it keeps out whoever
  // wants it there.
  std::mutex model_lock;
  ManualClock clock_;

 private:
  store::StoreHandle store_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// What the scripted models answer and what they were asked, shared by every load.
struct ModelScript {
  // Guards the records and the callbacks below. The scripted models hold it to note a call and
  // copy the callback, and release it before the callback runs.
  std::mutex mu;
  std::vector<std::string> extracted;    // chunk texts, in call order
  std::vector<std::size_t> adjudicated;  // pairs per request
  std::size_t embed_calls = 0;
  // Answers one chunk; the default finds nothing.
  std::function<llm::LlmResult<llm::ExtractionReply>(const llm::ExtractionRequest&, const CancelFlag&)> extract;
  std::function<llm::LlmResult<std::vector<llm::AdjudicationVerdict>>(const std::vector<llm::AdjudicationPair>&)>
      adjudicate;
  std::function<llm::LlmResult<std::vector<llm::RetypeChoice>>(const std::vector<llm::RetypeRecord>&)> retype;
  std::vector<std::string> extracted_texts() {
    std::lock_guard lk(mu);
    return extracted;
  }
};

// One fact of an extraction reply, quoted "q".
inline llm::ExtractedFact F(std::string s, std::string p, std::optional<std::string> o, float c,
                            std::optional<std::string> value = std::nullopt) {
  // Value is the last parameter, so most facts leave it out. An attribute fact passes nullopt as
  // object and the value at the end, as in F("Write docs", "task.due_date", std::nullopt, 0.9F,
  // "2026-01-09").
  llm::ExtractedFact f;
  f.subject = std::move(s);
  f.predicate = std::move(p);
  f.object = std::move(o);
  f.value = std::move(value);
  f.confidence = c;
  f.quote = "q";
  return f;
}

// A unit vector derived from the text's hash: equal texts, equal vectors.
inline std::vector<float> hash_unit_vector(std::string_view text, std::size_t width = 768) {
  // The low bit is forced on because the xorshift steps below would turn a zero state into zeros
  // for ever, and the division by the norm would then fail.
  std::uint64_t x = std::hash<std::string_view>{}(text) | 1;
  std::vector<float> v(width);
  double norm = 0;
  for (auto& f : v) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The remainder lies in 0 to 2000, so each component falls between -1 and 1: 0 gives -1, 1000
    // gives 0 and 2000 gives 1.
    f = static_cast<float>(static_cast<double>(x % 2001) / 1000.0 - 1.0);
    norm += static_cast<double>(f) * f;
  }
  // The norm is summed over all components first and applied in a second pass, which brings the
  // length to 1 within float rounding.
  for (auto& f : v) f = static_cast<float>(f / std::sqrt(norm));
  return v;
}

// Gives every class the vector the scripted embedder gives its text, as the graph job's class step
// does with a real embedder.
inline void embed_classes_as_scripted(const store::Connection& db) {
  // The model name must equal ScriptedGraphModels::embedding_name(), so that vectors stored here
  // and those of the scripted embedder belong to one model.
  const auto stale = store::graph::list_stale_type_embeddings(db, "scripted-embed");
  ASSERT_TRUE(stale);
  for (const auto& s : *stale)
    ASSERT_TRUE(store::graph::store_type_embedding(
        db, s.kind, {s.id, s.label_only, s.text, "scripted-embed", hash_unit_vector(s.text)}));
}

// Graph models that answer from a script: replies scripted, embeddings hash-derived unit vectors.
class ScriptedGraphModels final : public GraphModels {
 public:
  explicit ScriptedGraphModels(std::shared_ptr<ModelScript> s) : s_(std::move(s)) {}
  llm::LlmResult<std::vector<std::vector<float>>> embed(const std::vector<std::string>& texts, PrefixKind,
                                                        const CancelFlag& cancel) override {
    // A cancelled call returns before it is counted, so embed_calls holds only the calls that went
    // on to produce vectors.
    if (cancel.is_cancelled()) return std::unexpected(llm::LlmError::cancelled());
    {
      std::lock_guard lk(s_->mu);
      ++s_->embed_calls;
    }
    std::vector<std::vector<float>> out;
    for (const auto& t : texts) out.push_back(hash_unit_vector(t));
    return out;
  }
  llm::LlmResult<llm::ExtractionRun> extract(const llm::ExtractionRequest& request, const CancelFlag& cancel) override {
    decltype(s_->extract) fn;
    {
      std::lock_guard lk(s_->mu);
      // Noted before the callback runs, so a test can see a chunk whose extraction is still
      // blocked or later fails.
      s_->extracted.push_back(request.text);
      // The callback is copied under the lock and called outside it. It may thus block, or read
      // the script through extracted_texts(), without a deadlock.
      fn = s_->extract;
    }
    llm::ExtractionRun run;
    if (fn) run.reply = KIVO_TRY(fn(request, cancel));
    return run;
  }
  llm::LlmResult<std::vector<llm::AdjudicationVerdict>> adjudicate(const std::vector<llm::AdjudicationPair>& pairs,
                                                                   const CancelFlag&) override {
    decltype(s_->adjudicate) fn;
    {
      std::lock_guard lk(s_->mu);
      s_->adjudicated.push_back(pairs.size());
      fn = s_->adjudicate;
    }
    if (fn) return fn(pairs);
    // Without a callback the answer is a success with no verdicts, whatever the number of pairs
    // asked.
    return std::vector<llm::AdjudicationVerdict>{};
  }
  llm::LlmResult<std::vector<llm::RetypeChoice>> retype(const std::vector<llm::RetypeRecord>& records,
                                                        const CancelFlag&) override {
    decltype(s_->retype) fn;
    {
      std::lock_guard lk(s_->mu);
      fn = s_->retype;
    }
    if (fn) return fn(records);
    return std::vector<llm::RetypeChoice>{};
  }
  std::string generation_name() const override { return "scripted"; }
  std::string embedding_name() const override { return "scripted-embed"; }

 private:
  std::shared_ptr<ModelScript> s_;
};

// A model kind whose embedding model is present or not as told; loading is not expected of it.
class SwitchModelKind final : public ModelKind {
 public:
  bool is_present(const fs::path&, const llm::EmbeddingModelSpec&) override { return present.load(); }
  stt::ModelResult<fs::path> install(const fs::path& models, const llm::EmbeddingModelSpec& spec, const CancelFlag&,
                                     const stt::InstallProgress&) override {
    // Only names the folder the model would have. Nothing is written, and present stays as the
    // test set it.
    return models / spec.id;
  }
  llm::LlmResult<std::unique_ptr<GraphModels>> load(const fs::path&, const llm::LanguageModelSpec&,
                                                    const llm::EmbeddingModelSpec&, const GraphModelThreads&) override {
    // Counted before the outcome is known, so failed loads are included. Without a loader each
    // load fails as not installed, even while present is true.
    ++loads;
    if (loader) return loader();
    return std::unexpected(llm::LlmError::not_installed());
  }
  std::atomic<bool> present{true};
  std::atomic<int> loads{0};
  std::function<llm::LlmResult<std::unique_ptr<GraphModels>>()> loader;
};

// Records the names of the threads started and never runs their bodies, so a started job keeps its slot.
struct RecordedSpawner {
  // Held by shared pointer because the spawner from get() is copied into the engine; the copies
  // and this struct then write to and read from one list.
  std::shared_ptr<std::vector<std::string>> names = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  GraphEngine::Spawner get() {
    return [names = names, mu = mu](std::string name, std::function<void()>) -> CoreResult<void> {
      std::lock_guard lk(*mu);
      names->push_back(std::move(name));
      // Reports success although the body is dropped, so the caller believes that its thread is
      // running.
      return {};
    };
  }
  std::vector<std::string> started() {
    std::lock_guard lk(*mu);
    return *names;
  }
  std::size_t count(std::string_view name) {
    auto all = started();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), name));
  }
};

// A data folder with a migrated database, a recording host and an engine over both.
struct GraphFixture {
  // Members are built in this order, and the order matters: the database opens inside dir, the
  // host takes the store, and the engine takes the folder and the model kind.
  std::filesystem::path dir = kivo::testing::fresh_dir("graph");
  store::StoreHandle store{store::open_database(dir / "kivo.sqlite").value()};
  std::shared_ptr<RecordingGraphHost> host = std::make_shared<RecordingGraphHost>(store);
  std::shared_ptr<SwitchModelKind> kind = std::make_shared<SwitchModelKind>();
  SharedGraphEngine engine = new_graph_engine(dir / "models", llm::embedding_model_spec(), kind);
  // The engine's threads end with the test that started them: its jobs are cancelled and its threads
  // joined before the folder goes.
  ~GraphFixture() {
    // No wait for the job slot to empty: a test's own spawner may have taken a job it never runs.
    stop_graph_work(*engine, system_clock(), std::chrono::seconds(0));
    // The deadline is measured on the system clock, because the host's manual clock does not move
    // by itself and a limit of 30 seconds on it might never pass.
    EXPECT_TRUE(engine->threads.stop_and_join_until(system_clock(), system_clock().now() + std::chrono::seconds(30)))
        << "a graph thread did not end with its test";
    // The error code form of remove_all reports a failed delete through ec instead of throwing,
    // which in a destructor would end the whole test program.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Inserts a graph source row in the given state.
  void add_source(std::int64_t id, std::string_view state, std::string_view kind_text = "note") {
    // Writes the bookkeeping row alone, with the fixed hash 'h'; no note or other material is
    // created behind it.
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
  // Material of each kind, written through the store as the program writes it.
  std::int64_t add_dictation(std::string text, std::optional<std::string> app = std::nullopt,
                             std::string created_at = "2025-03-04 10:00:00") {
    auto db = store.lock();
    auto e = store::insert_history_entry(*db, {std::move(text), std::move(app)});
    EXPECT_TRUE(e);
    // The insert takes no time, so the creation time is set afterwards. This gives tests a fixed
    // date instead of the moment they run.
    EXPECT_TRUE(db->execute("UPDATE history SET created_at = ?1 WHERE id = ?2", {created_at, e->id}));
    return e->id;
  }
  std::int64_t add_note(std::string_view title, std::string_view body) {
    auto db = store.lock();
    auto n = store::insert_note(*db, title);
    EXPECT_TRUE(n);
    // The insert takes the title only, so the body needs this second write.
    EXPECT_TRUE(store::update_note(*db, n->id, title, body));
    return n->id;
  }
  // A finished meeting with (speaker, text) segments, 1 s each.
  std::int64_t add_meeting(const std::vector<std::pair<std::string, std::string>>& segments,
                           std::optional<std::string> title = std::nullopt, bool finished = true) {
    auto db = store.lock();
    // Static, so each meeting made in this process gets its own correlation id, also across
    // fixtures.
    static int counter = 0;
    store::NewMeeting row;
    row.correlation_id = "m-" + std::to_string(++counter);
    row.engine = "sherpa";
    row.model_version = "v1";
    auto id = store::insert_meeting(*db, row);
    EXPECT_TRUE(id);
    std::int64_t at = 0;
    for (const auto& [speaker, text] : segments) {
      // The speaker decides the channel: "them" is filed under "system", everyone else under
      // "mic".
      EXPECT_TRUE(store::insert_meeting_segment(*db, *id,
                                                {speaker == "them" ? "system" : "mic", speaker, text, at, at + 1000}));
      // Segments follow each other without gaps. Three of them run 0-1000, 1000-2000 and
      // 2000-3000, and the meeting is then finished at 3000; without segments it finishes at 0.
      at += 1000;
    }
    if (title) {
      EXPECT_TRUE(store::update_meeting_title(*db, *id, *title));
    }
    if (finished) {
      EXPECT_TRUE(store::mark_meeting_finished(*db, *id, at));
    }
    return *id;
  }
  void add_meeting_notes(std::int64_t meeting, std::string_view json) {
    auto db = store.lock();
    // Takes the job through its steps in order, queued, started and completed, so the notes arrive
    // the way a real job leaves them.
    EXPECT_TRUE(store::queue_meeting_notes_job(*db, meeting, "manual"));
    EXPECT_TRUE(store::start_meeting_notes_job(*db, meeting));
    EXPECT_TRUE(store::complete_meeting_notes_job(*db, meeting, json, "m", "1", "transcript"));
  }
  std::int64_t count(std::string_view sql) {
    auto db = store.lock();
    auto r = store::graph::query_single_count(*db, sql);
    // A failed query gives -1, which no row count can equal, so a broken statement is not mistaken
    // for zero rows.
    return r ? *r : -1;
  }
  bool idle() const {
    // Looks at the job slot under its own guard. With a RecordedSpawner a started job never ends,
    // so this stays false after a start.
    return !engine->current_job.with([](const auto& j) { return j.has_value(); });
  }
};

}  // namespace kivo::graphjobs::testing
