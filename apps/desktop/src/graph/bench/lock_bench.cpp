// The long store jobs against the one store lock, at 20,000 dictations and 20,000 facts by default so
// that a run ends in minutes on a busy machine (--rows 100000 for the full size, --rounds N for more
// interleaved rounds): for each job its total time, the job's longest
// single hold of the store lock (the lock's hold probe, by the holder's thread name, with the place
// that held it and the processor time the holder's thread spent in that hold: a hold far longer than
// its processor time waited for the machine, not on its own work; the bench's own inserts apart, their
// longest hold in a column of its own) and the
// wait of a history insert made every 50 ms while the job runs, as a finished dictation makes it. Two
// references are measured in the same run, each round running all three forms (the first two in
// alternating order): the form that ran under one hold, and the job's floor, the least any form of it
// can take: SQLite's own statements writing or deleting the same rows in one transaction (the rows the
// sliced form left, copied back into their emptied table; the rows it removed, deleted by one bare
// statement a table), with the reasoning alone beside the copy for the inference run and the check,
// and for the sweep every dictation read and its document's text hashed by one statement beside it.
// Goals: longest hold under 50 ms and its processor time no more than 20 ms, insert p99 under 100 ms,
// the job's time no more than 1.5 times the one-hold form's and no more than 3 times its floor's, each
// judged on every round.
// The last lines give one line per figure: ours, the reference, the ratio (median, min and max) and
// the goal; the exit status is 1 when a goal is missed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>
#include <unistd.h>

#include "kivo/core/thread.hpp"
#include "kivo/graph/reason.hpp"
#include "kivo/store/audio_retention.hpp"
#include "kivo/store/database.hpp"
#include "kivo/store/graph/consistency.hpp"
#include "kivo/store/graph/ontology_seed.hpp"
#include "kivo/store/graph/purge.hpp"
#include "kivo/store/graph/reasoning.hpp"
#include "kivo/store/graph/sources.hpp"
#include "kivo/store/graph/views.hpp"
#include "kivo/store/history.hpp"

#include "graph/sources.hpp"
#include "sweep_floor.hpp"

namespace fs = std::filesystem;
using namespace kivo;
using namespace kivo::graphjobs;
using Steady = std::chrono::steady_clock;

namespace {

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// --slow MS: every statement of a sliced job (and of the inserts meanwhile) that ran MS ms or longer
// is printed with its thread, to find what makes a long hold.
std::atomic<bool> tracing{false};
std::int64_t slow_ns = 0;

int on_statement(unsigned, void*, void* statement, void* took) {
  const auto ns = *static_cast<const std::int64_t*>(took);
  if (!tracing.load(std::memory_order_relaxed) || ns < slow_ns) return 0;
  std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
  if (sql.size() > 200) sql = sql.substr(0, 200) + "...";
  std::replace(sql.begin(), sql.end(), '\n', ' ');
  std::printf("    slow %8.2f ms  %s  %s\n", static_cast<double>(ns) / 1e6, current_thread_name().c_str(), sql.c_str());
  return 0;
}

// The program around the engine, as far as the sliced jobs ask for it.
class BenchHost final : public GraphHost {
 public:
  explicit BenchHost(store::StoreHandle s) : store_(std::move(s)) {
    options_.enabled = true;
    options_.read_transcripts = true;
  }
  std::optional<std::string> emit(std::string_view, const nlohmann::ordered_json&) override { return std::nullopt; }
  store::StoreHandle store() override { return store_; }
  GraphOptions graph_options() override { return options_; }
  const Clock& clock() override { return system_clock(); }
  bool language_model_installed() override { return false; }
  llm::LanguageModelSpec language_model_spec() override { return llm::generation_model_spec(); }
  std::mutex& model_job_lock() override { return model_lock_; }
  bool meeting_recording_active() override { return false; }
  std::uint32_t waiting_model_jobs() override { return 0; }
  std::string model_wait_reason() override { return "chat"; }
  void unload_chat_for_graph() override {}
  GraphResult<Settings> save_graph_options(const GraphOptions&) override { return Settings{}; }
  std::optional<std::string> enqueue_outline(std::int64_t) override { return std::nullopt; }
  store::StoreResult<InferenceCounts> run_inference(const store::StoreHandle&) override { return InferenceCounts{}; }
  store::StoreResult<ConsistencyCounts> run_consistency_check(const store::StoreHandle&) override {
    return ConsistencyCounts{};
  }

 private:
  store::StoreHandle store_;
  GraphOptions options_;
  std::mutex model_lock_;  // the model job's turn, as the engine's; guards no value
};

// The inserts' thread, by whose name the probe tells their holds from the job's.
constexpr std::string_view kInserterName = "kivo-bench-insert";

// A history insert every 50 ms while a job runs, on a thread of its own: each insert's wait (asking
// for the lock to the row being stored).
class Inserter {
 public:
  explicit Inserter(store::StoreHandle store) : store_(std::move(store)) {
    auto started = spawn(std::string(kInserterName), [this](std::stop_token stop) {
      auto next = Steady::now();
      int n = 0;
      while (!stop.stop_requested()) {
        const auto t0 = Steady::now();
        {
          auto db = store_.lock();
          (void)store::insert_history_entry(*db, {"a dictation made during the job " + std::to_string(n++)});
        }
        waits_.push_back(ms(Steady::now() - t0));
        // The next one 50 ms on, or at once after a wait longer than that: no burst of inserts
        // catching up, whose short waits would hide the long one in the percentiles.
        next = std::max(next + std::chrono::milliseconds(50), Steady::now());
        std::this_thread::sleep_until(next);
      }
    });
    if (!started) {
      std::printf("the insert thread did not start: %s\n", started.error().message().c_str());
      std::exit(1);
    }
    thread_ = std::move(*started);
  }
  std::vector<double> stop() {
    thread_.request_stop();
    thread_.join();
    return waits_;
  }

 private:
  store::StoreHandle store_;
  std::vector<double> waits_;
  std::jthread thread_;
};

// What a job must have done, counted in the store after it (and what it must find before it).
struct Work {
  const char* what;
  const char* sql;
  std::int64_t at_least;
  const char* before_what = nullptr;
  const char* before_sql = nullptr;
  std::int64_t before_at_least = 0;
};

struct Figures {
  // longest_ms: the job's longest hold (every holder but the inserts), cpu_ms the processor time of its
  // thread in that hold; insert_hold_ms: the inserts' longest hold.
  double job_ms = 0, longest_ms = 0, cpu_ms = 0, insert_hold_ms = 0, p99_ms = 0, max_wait_ms = 0;
  std::size_t inserts = 0;
  std::string holder;
};

Figures measure(const store::StoreHandle& store, const std::function<void()>& job) {
  store.reset_hold_stats();
  Inserter inserter(store);
  const auto t0 = Steady::now();
  job();
  Figures f;
  f.job_ms = ms(Steady::now() - t0);
  auto waits = inserter.stop();
  const auto stats = store.hold_stats();
  const auto job_part = stats.longest_but(kInserterName);
  f.longest_ms = std::chrono::duration<double, std::milli>(job_part.longest).count();
  f.cpu_ms = std::chrono::duration<double, std::milli>(job_part.cpu).count();
  f.holder = job_part.holder + " " + job_part.site;
  f.insert_hold_ms = std::chrono::duration<double, std::milli>(stats.of(kInserterName).longest).count();
  std::sort(waits.begin(), waits.end());
  f.inserts = waits.size();
  if (!waits.empty()) {
    f.p99_ms = waits[static_cast<std::size_t>(0.99 * static_cast<double>(waits.size() - 1))];
    f.max_wait_ms = waits.back();
  }
  return f;
}

void print_header() {
  std::printf("%-34s %10s %10s %8s %9s %9s %7s %9s  %s\n", "job", "time ms", "hold ms", "cpu ms", "p99 ms", "max ms",
              "inserts", "ins hold", "job's longest holder");
}
void print_row(const char* what, const Figures& f) {
  std::printf("%-34s %10.1f %10.2f %8.2f %9.2f %9.2f %7zu %9.2f  %s\n", what, f.job_ms, f.longest_ms, f.cpu_ms,
              f.p99_ms, f.max_wait_ms, f.inserts, f.insert_hold_ms, f.holder.c_str());
}
// Each job's rounds, in the order the jobs ran: the sliced form's figures and the reference's.
struct Rounds {
  std::string job;
  std::vector<Figures> ours;
  std::vector<std::optional<Figures>> refs;
  std::vector<double> floor_ms;  // the job's floor in each round
};
std::vector<Rounds> rounds_of;

void add_round(const char* job, const Figures& f, const std::optional<Figures>& ref, double floor_ms) {
  if (rounds_of.empty() || rounds_of.back().job != job) rounds_of.push_back({job, {}, {}, {}});
  rounds_of.back().ours.push_back(f);
  rounds_of.back().refs.push_back(ref);
  rounds_of.back().floor_ms.push_back(floor_ms);
}

struct Spread {
  double min = 0, median = 0, max = 0;
};
Spread spread_of(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {v.front(), median, v.back()};
}

// One line per figure and job over its rounds: ours, the reference, the ratio where one is a goal,
// and the goal, judged on every round (the median, min and max beside it): a goal is met when its worst
// round meets it. True when every goal was met.
bool print_summary() {
  bool all_met = true;
  for (const auto& r : rounds_of) {
    const auto of = [&](auto get, bool reference) {
      std::vector<double> v;
      for (std::size_t i = 0; i < r.ours.size(); ++i)
        if (!reference)
          v.push_back(get(r.ours[i]));
        else if (r.refs[i])
          v.push_back(get(*r.refs[i]));
      return spread_of(std::move(v));
    };
    const auto hold = of([](const Figures& f) { return f.longest_ms; }, false);
    const auto cpu = of([](const Figures& f) { return f.cpu_ms; }, false);
    const auto ref_hold = of([](const Figures& f) { return f.longest_ms; }, true);
    const bool hold_met = hold.max < 50.0;
    std::printf("%-18s job hold   ours %8.2f ms [%.2f..%.2f]  reference %9.2f ms  goal < 50 ms in every round   %s\n",
                r.job.c_str(), hold.median, hold.min, hold.max, ref_hold.median, hold_met ? "met" : "MISSED");
    const auto ref_cpu = of([](const Figures& f) { return f.cpu_ms; }, true);
    const bool cpu_met = cpu.max <= 20.0;
    std::printf("%-18s hold's cpu ours %8.2f ms [%.2f..%.2f]  reference %9.2f ms  goal <= 20 ms in every round  %s\n",
                r.job.c_str(), cpu.median, cpu.min, cpu.max, ref_cpu.median, cpu_met ? "met" : "MISSED");
    const auto p99 = of([](const Figures& f) { return f.p99_ms; }, false);
    const auto ref_p99 = of([](const Figures& f) { return f.p99_ms; }, true);
    const bool p99_met = p99.max < 100.0;
    std::printf("%-18s insert p99 ours %8.2f ms [%.2f..%.2f]  reference %9.2f ms  goal < 100 ms   %s\n", r.job.c_str(),
                p99.median, p99.min, p99.max, ref_p99.median, p99_met ? "met" : "MISSED");
    all_met = all_met && hold_met && cpu_met && p99_met;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < r.ours.size(); ++i)
      if (r.refs[i]) ratios.push_back(r.ours[i].job_ms / r.refs[i]->job_ms);
    if (ratios.empty()) continue;
    const auto ratio = spread_of(ratios);
    const auto time = of([](const Figures& f) { return f.job_ms; }, false);
    const auto ref_time = of([](const Figures& f) { return f.job_ms; }, true);
    const bool time_met = ratio.max <= 1.5;
    std::printf("%-18s time       ours %8.1f ms  reference %8.1f ms  ratio %.2f [%.2f..%.2f]  goal <= 1.5x   %s\n",
                r.job.c_str(), time.median, ref_time.median, ratio.median, ratio.min, ratio.max,
                time_met ? "met" : "MISSED");
    std::vector<double> floor_ratios;
    for (std::size_t i = 0; i < r.ours.size(); ++i) floor_ratios.push_back(r.ours[i].job_ms / r.floor_ms[i]);
    const auto floor_ratio = spread_of(floor_ratios);
    const auto floor = spread_of(r.floor_ms);
    const bool floor_met = floor_ratio.max <= 3.0;
    std::printf("%-18s vs floor   ours %8.1f ms  floor %12.1f ms  ratio %.2f [%.2f..%.2f]  goal <= 3x     %s\n",
                r.job.c_str(), time.median, floor.median, floor_ratio.median, floor_ratio.min, floor_ratio.max,
                floor_met ? "met" : "MISSED");
    all_met = all_met && time_met && floor_met;
  }
  return all_met;
}

void print_verdict(const Figures& f, const std::optional<Figures>& ref, double floor_ms) {
  const bool hold_ok = f.longest_ms < 50.0, cpu_ok = f.cpu_ms <= 20.0, wait_ok = f.p99_ms < 100.0;
  std::printf("  goals: hold %.2f < 50 ms %s; its processor time %.2f <= 20 ms %s; insert p99 %.2f < 100 ms %s",
              f.longest_ms, hold_ok ? "met" : "MISSED", f.cpu_ms, cpu_ok ? "met" : "MISSED", f.p99_ms,
              wait_ok ? "met" : "MISSED");
  if (ref) {
    const double ratio = f.job_ms / ref->job_ms;
    std::printf("; time %.1f ms vs reference %.1f ms = %.2fx <= 1.5x %s", f.job_ms, ref->job_ms, ratio,
                ratio <= 1.5 ? "met" : "MISSED");
  }
  const double to_floor = f.job_ms / floor_ms;
  std::printf("; vs floor %.1f ms = %.2fx <= 3x %s\n\n", floor_ms, to_floor, to_floor <= 3.0 ? "met" : "MISSED");
}

// Runs `sql` in one transaction and gives its milliseconds; a failure ends the run.
double timed_batch(const store::StoreHandle& store, const std::string& sql) {
  auto db = store.lock();
  const auto t0 = Steady::now();
  if (auto r = db->execute_batch("BEGIN; " + sql + " COMMIT;"); !r) {
    std::printf("a floor statement failed: %s\n", r.error().message().c_str());
    std::exit(1);
  }
  return ms(Steady::now() - t0);
}

// Keeps a copy of `table`'s rows as the job just left them, for its floor to copy back.
void keep_rows(const store::StoreHandle& store, const std::string& table) {
  if (auto r = store.lock()->execute_batch("DROP TABLE IF EXISTS temp.kept_" + table + "; CREATE TEMP TABLE kept_" +
                                           table + " AS SELECT * FROM main." + table + ";");
      !r) {
    std::printf("the rows of %s could not be kept: %s\n", table.c_str(), r.error().message().c_str());
    std::exit(1);
  }
}

// The bare copy of the kept rows of `tables` back into them, emptied first (not timed).
double copy_back(const store::StoreHandle& store, const std::vector<std::string>& tables) {
  std::string clear, copy;
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) clear += "DELETE FROM main." + *it + "; ";
  for (const auto& t : tables) copy += "INSERT INTO main." + t + " SELECT * FROM temp.kept_" + t + "; ";
  (void)timed_batch(store, clear);
  return timed_batch(store, copy);
}

// The reasoning alone over the stored facts (read first, not timed), with the check of the asserted
// facts' axioms when `check`; its milliseconds.
double reasoning_alone(const store::StoreHandle& store, bool check) {
  store::graph::ReasoningFacts facts;
  graph::AxiomMap axioms;
  {
    auto db = store.lock();
    facts = store::graph::load_reasoning_facts(*db).value();
    axioms = store::graph::load_relation_axioms(*db).value();
  }
  const auto t0 = Steady::now();
  const auto sat = graph::saturate_facts(facts.facts, axioms);
  (void)graph::derive_facts(sat, facts.facts, axioms, facts.validity);
  if (check) (void)graph::check_axiom_violations(facts.facts, axioms);
  return ms(Steady::now() - t0);
}

// `n` dictations in one statement (the history's triggers fill the search index and the day counts
// as an insert of each would), dated `created_at` where given.
void add_dictations(const store::StoreHandle& store, int n, const char* created_at) {
  auto db = store.lock();
  const auto added = db->execute(
      "INSERT INTO history (created_at, text, word_count) "
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) "
      "SELECT COALESCE(?2, datetime('now')), 'Call Bob Stone about the Acme contract number ' || i, 9 FROM n",
      {n, created_at ? store::Param(created_at) : store::Param()});
  if (!added) {
    std::printf("the dictations could not be added: %s\n", added.error().message().c_str());
    std::exit(1);
  }
}

// `rows` facts "located in" over 1.25 x `rows` places: chains of four links, and one place in a hundred
// that "follows" itself (a self loop the consistency check must find), with evidence and a chunk each,
// every dictation's source extracted. Whatever the job before left goes first, its chunks too
// (the purge keeps those for the next extraction). A graph that cannot be seeded ends the run: a job
// timed over nothing is no figure.
void add_graph(const store::StoreHandle& store, int rows) {
  auto db = store.lock();
  const auto n = std::to_string(rows), places = std::to_string(rows / 4 * 5);
  const auto added = db->execute_batch(R"sql(
    BEGIN;
    DELETE FROM fact_derivations; DELETE FROM derived_facts; DELETE FROM axiom_violations;
    DELETE FROM fact_evidence; DELETE FROM facts; DELETE FROM entities WHERE id <> 1;
    DELETE FROM graph_chunks;
    INSERT INTO entities (id, type_id, canonical_name)
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )sql" +
                                       places + R"sql()
      SELECT 10 + i, (SELECT id FROM entity_types WHERE key = 'place'), 'place ' || i FROM n;
    INSERT INTO graph_chunks (id, source_kind, source_id, seq, text, text_hash, extracted_at)
      SELECT id, 'dictation', id, 0, text, 'h', datetime('now') FROM history WHERE id <= )sql" +
                                       n + R"sql(;
    INSERT INTO facts (id, subject_id, predicate_id, object_id, confidence)
      WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < )sql" +
                                       n + R"sql( - 1)
      SELECT i + 1, 11 + (i / 4) * 5 + (i % 4), (SELECT id FROM relation_types WHERE key = 'located_in'),
             12 + (i / 4) * 5 + (i % 4), 0.9 FROM n;
    INSERT INTO facts (subject_id, predicate_id, object_id, confidence)
      SELECT subject_id, (SELECT id FROM relation_types WHERE key = 'follows'), subject_id, 0.9 FROM facts
      WHERE id % 100 = 1;
    INSERT INTO fact_evidence (fact_id, chunk_id, quote, source_kind, source_id)
      SELECT id, 1 + (id - 1) % )sql" + n +
                                       R"sql(, 'in', 'dictation', 1 + (id - 1) % )sql" + n + R"sql( FROM facts;
    UPDATE graph_sources SET state = 'done', extracted_at = datetime('now'), prompt_version = '1',
      ontology_version = 1;
    COMMIT;)sql");
  if (!added) {
    std::printf("the graph could not be seeded: %s\n", added.error().message().c_str());
    std::exit(1);
  }
}

// What an inference run or a check wrote, gone, so each run starts from the same store.
void clear_reasoning(const store::StoreHandle& store) {
  (void)store.lock()->execute_batch(
      "DELETE FROM fact_derivations; DELETE FROM derived_facts; DELETE FROM axiom_violations;");
}

// What the purge removes, one bare statement a table (the floor of the purge and of the rebuild).
constexpr const char* kGraphDeletes =
    "DELETE FROM fact_derivations; DELETE FROM derived_facts; DELETE FROM axiom_violations; DELETE FROM "
    "fact_evidence; DELETE FROM facts; DELETE FROM entities WHERE id <> 1;";

// The rebuild as it used to run: purge, requeue and walk under one hold.
void rebuild_in_one_hold(const store::StoreHandle& store, const GraphOptions& options) {
  auto db = store.lock();
  (void)store::graph::purge_graph_store(*db, false);
  const std::vector<std::string> states{"done", "failed", "skipped", "running"};
  (void)store::graph::requeue_graph_sources(*db, states, true);
  (void)queue_all_graph_sources(*db, options);
}

}  // namespace

int main(int argc, char** argv) {
  // Line by line, also into a pipe or a file: a run cut short still shows what it measured.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int rows = 20000, rounds = 3;
  std::string only;  // --only WORD: the jobs whose name holds WORD, alone
  // --no-checkpoint 1: the write-ahead log is never copied back into the file during the run, to show
  // that copy's share of the holds and the times; not the program's setting. (The store makes the copy
  // through a connection of its own once the lock is let go; the pragma replaces the store's log hook,
  // so no copy is made at all, and the log grows for the whole run.)
  bool no_checkpoint = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::max(1000, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--no-checkpoint") == 0) no_checkpoint = std::atoi(argv[i + 1]) != 0;
    if (std::strcmp(argv[i], "--slow") == 0)
      slow_ns = static_cast<std::int64_t>(std::max(0.0, std::atof(argv[i + 1])) * 1e6);
  }
  const fs::path dir = fs::temp_directory_path() / ("kivo-graph-lock-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  bool all_met = false;
  {
    auto store = store::StoreHandle(store::open_database(dir / "kivo.sqlite").value());
    {
      auto db = store.lock();
      (void)store::graph::seed_builtin_ontology(*db);
      if (no_checkpoint) (void)db->execute_batch("PRAGMA wal_autocheckpoint=0");
      if (slow_ns > 0) sqlite3_trace_v2(db->raw(), SQLITE_TRACE_PROFILE, &on_statement, nullptr);
    }
    add_dictations(store, rows, nullptr);
    auto host = std::make_shared<BenchHost>(store);
    auto engine = new_graph_engine(dir / "models", llm::embedding_model_spec(), builtin_model_kind());
    engine->spawner = [](std::string, std::function<void()>) -> CoreResult<void> { return {}; };
    const auto idle = [&] {
      engine->current_job.with([](auto& j) { j.reset(); });
      engine->job_queue.with([](auto& q) { q.clear(); });
    };
    const GraphOptions options = host->graph_options();

    std::printf("the store lock under the long jobs: %d dictations, %d facts, %d rounds%s\n", rows, rows, rounds,
                no_checkpoint ? " (no log copy back during the run)" : "");
    std::printf(
        "(a history insert every 50 ms while each job runs; \"one hold\" is the job as it ran before;\n"
        " \"hold\" is the job's longest hold, \"ins hold\" the inserts' own longest)\n\n");
    print_header();
    // What a job left, counted by `sql`; a run whose job did less than `at_least` ends the bench, since
    // its time would be of some other work.
    const auto left = [&](const char* job, const Work& work) {
      auto n = store.lock()->query_int(work.sql);
      if (!n || *n < work.at_least) {
        std::printf("%s did not do its work: %s is %s, not at least %lld\n", job, work.what,
                    n ? std::to_string(*n).c_str() : n.error().message().c_str(),
                    static_cast<long long>(work.at_least));
        std::exit(1);
      }
    };
    // The search the job's index serves, timed after each form of the job (the median of nine): the
    // sliced form merges its index in steps of its own, and must leave it as quick to search.
    const auto search_ms = [&](const std::function<void(const store::Connection&)>& search) {
      std::vector<double> t;
      auto db = store.lock();
      for (int i = 0; i < 9; ++i) {
        const auto t0 = Steady::now();
        search(*db);
        t.push_back(ms(Steady::now() - t0));
      }
      std::sort(t.begin(), t.end());
      return t[t.size() / 2];
    };
    // Each pair: the one-hold form, then the sliced one; rounds alternate which goes first. Then the
    // floor, handed the store as the job left it (to keep the rows it copies back), which sets up the
    // starting store itself before it times its statements.
    const auto pair = [&](const char* name, const char* ref_name, const char* sliced_name,
                          const std::function<void()>& before, const Work& work, const std::function<void()>& one_hold,
                          const std::function<void()>& sliced, const std::function<double()>& floor,
                          const std::function<void(const store::Connection&)>& search = nullptr) {
      if (!only.empty() && std::string_view(name).find(only) == std::string_view::npos) return;
      for (int round = 0; round < rounds; ++round) {
        std::optional<Figures> ref, ours;
        for (int k = 0; k < 2; ++k) {
          const bool reference = (k == 0) == (round % 2 == 0);
          before();
          if (work.before_sql)
            left(reference ? ref_name : sliced_name, {work.before_what, work.before_sql, work.before_at_least});
          tracing = slow_ns > 0 && !reference;
          auto f = measure(store, reference ? one_hold : sliced);
          tracing = false;
          left(reference ? ref_name : sliced_name, work);
          print_row(reference ? ref_name : sliced_name, f);
          if (search) std::printf("  search after it: %.2f ms\n", search_ms(search));
          (reference ? ref : ours) = f;
        }
        const double floor_ms = floor();
        std::printf("%-34s %10.1f\n", "floor", floor_ms);
        print_verdict(*ours, ref, floor_ms);
        add_round(name, *ours, ref, floor_ms);
      }
    };
    const std::int64_t all = rows;

    // The sweep as the graph's first switch-on runs it: no source recorded yet, every one queued.
    const auto no_sources = [&] {
      if (auto r = store.lock()->execute_batch("DELETE FROM graph_sources"); !r) {
        std::printf("the sources could not be cleared: %s\n", r.error().message().c_str());
        std::exit(1);
      }
    };
    pair(
        "sweep", "sweep, one hold", "sweep in slices", no_sources,
        {"the dictations queued",
         "SELECT count(*) FROM graph_sources WHERE source_kind = 'dictation' AND state = 'queued'", all},
        [&] {
          auto db = store.lock();
          (void)queue_all_graph_sources(*db, options);
        },
        [&] {
          (void)run_graph_sweep(host, engine, store::graph::SweepKind::extract, false);
          idle();
        },
        [&] {
          keep_rows(store, "graph_sources");
          no_sources();
          if (!bench::add_dictation_hash(*store.lock())) {
            std::printf("the dictation hash could not be added to SQLite\n");
            std::exit(1);
          }
          return timed_batch(store, std::string(bench::kHashEveryDictationSql) +
                                        " INSERT INTO main.graph_sources SELECT * FROM temp.kept_graph_sources;");
        });

    // A name search over what the purge left (nothing): it reads what the name index still holds.
    const auto name_search = [](const store::Connection& db) {
      (void)store::graph::search_graph_entities(db, "place 12", 50, 0);
    };
    pair(
        "rebuild", "rebuild, one hold", "rebuild in slices", [&] { add_graph(store, rows); },
        {"the dictations queued with no fact left",
         "SELECT CASE WHEN EXISTS (SELECT 1 FROM facts) THEN 0 ELSE (SELECT count(*) FROM graph_sources WHERE "
         "source_kind = 'dictation' AND state = 'queued') END",
         all, "the facts", "SELECT count(*) FROM facts", all},
        [&] { rebuild_in_one_hold(store, options); },
        [&] {
          (void)run_graph_sweep(host, engine, store::graph::SweepKind::rebuild, true);
          idle();
        },
        [&] {
          keep_rows(store, "graph_sources");
          add_graph(store, rows);
          return timed_batch(store, std::string(kGraphDeletes) +
                                        "DELETE FROM graph_sources; INSERT INTO main.graph_sources SELECT * FROM "
                                        "temp.kept_graph_sources;");
        },
        name_search);

    pair(
        "purge", "purge, one hold", "purge in slices", [&] { add_graph(store, rows); },
        {"the graph emptied",
         "SELECT NOT EXISTS (SELECT 1 FROM facts) AND NOT EXISTS (SELECT 1 FROM entities WHERE id <> 1)", 1,
         "the facts", "SELECT count(*) FROM facts", all},
        [&] {
          auto db = store.lock();
          (void)store::graph::purge_graph_store(*db, false);
        },
        [&] { (void)purge_graph_in_slices(store, SweepSlicing{}, false); },
        [&] {
          add_graph(store, rows);
          return timed_batch(store, kGraphDeletes);
        },
        name_search);

    add_graph(store, rows);
    pair(
        "inference run", "inference, one hold", "inference in slices", [&] { clear_reasoning(store); },
        {"the derived facts", "SELECT count(*) FROM derived_facts", 1, "the facts", "SELECT count(*) FROM facts", all},
        [&] {
          auto db = store.lock();
          (void)store::graph::run_inference(*db);
        },
        [&] { (void)store::graph::run_inference(store); },
        [&] {
          keep_rows(store, "derived_facts");
          keep_rows(store, "fact_derivations");
          clear_reasoning(store);
          return reasoning_alone(store, false) + copy_back(store, {"derived_facts", "fact_derivations"});
        });
    pair(
        "consistency check", "consistency check, one hold", "consistency check in slices",
        [&] { clear_reasoning(store); },
        {"the violations found (the graph's self loops of an irreflexive relation)",
         "SELECT count(*) FROM axiom_violations WHERE kind = 'self_loop'", all / 100, "the facts",
         "SELECT count(*) FROM facts", all},
        [&] {
          auto db = store.lock();
          (void)store::graph::run_consistency_check(*db);
        },
        [&] { (void)store::graph::run_consistency_check(store); },
        [&] {
          keep_rows(store, "axiom_violations");
          clear_reasoning(store);
          return reasoning_alone(store, true) + copy_back(store, {"axiom_violations"});
        });

    const Retention thirty = Retention::for_days(30);
    pair(
        "history prune", "history prune, one hold", "history prune in slices",
        [&] { add_dictations(store, rows, "2020-01-01 00:00:00"); },
        {"the old dictations gone", "SELECT count(*) = 0 FROM history WHERE created_at < '2021-01-01'", 1,
         "the old dictations", "SELECT count(*) FROM history WHERE created_at < '2021-01-01'", all},
        [&] {
          auto db = store.lock();
          (void)store::prune_history_by_retention(*db, thirty);
        },
        [&] { (void)store::prune_history_by_retention(store, thirty); },
        [&] {
          add_dictations(store, rows, "2020-01-01 00:00:00");
          return timed_batch(store, "DELETE FROM history WHERE created_at < datetime('now', '-30 days');");
        },
        [](const store::Connection& db) {
          (void)store::count_history_matches(db, "contract");
          (void)store::search_history_page(db, "acme", {std::nullopt, 50});
        });

    std::printf(
        "figures over %d rounds, the median [min..max] (ours, the one-hold reference, the ratio and the goal):\n",
        rounds);
    all_met = print_summary();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return all_met ? 0 : 1;
}
