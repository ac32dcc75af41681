// Ontology pack import beside a reference measured in the same run, interleaved. Not part of the test
// run.
//
//   kivo-store-pack-bench [rounds]
//
// Packs: chains of classes (each the parent of the next) in pack order and reversed, and trees (each
// class under one of the classes before it, eight children a class), of 3,000 and 12,000 classes and
// as large as the 4 MiB text limit allows. Ours: what the two import commands do with the text on a
// freshly seeded store: read and validate it, the preview, then the import (its own preview and the
// merge), both in short holds of the store lock. Beside them a reader takes the lock every 2 ms for
// the recent notes, as the notes list does, and its longest wait is printed, beside ("alone") its
// longest wait as long again on the same store with nothing else taking the lock: what the machine's
// own load costs it. Each round prints where the time went and the longest hold of the lock.
// Reference: the floor of the work, the same class and parent rows written with one prepared
// statement each in one transaction.
// Goals: the largest pack imported in under 2 s; the time per class of the largest pack within 2x of
// that of the 3,000-class one (linear in the pack); no wait of the reader over 50 ms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <sqlite3.h>
#include <unistd.h>

#include "kivo/graph/pack.hpp"
#include "kivo/store/database.hpp"
#include "kivo/store/graph/ontology_pack_io.hpp"
#include "kivo/store/graph/ontology_seed.hpp"
#include "kivo/store/notes.hpp"

using namespace kivo::store;
using namespace kivo::store::graph;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kGoalSeconds = 2.0;
constexpr double kGoalGrowth = 2.0;
constexpr double kGoalWaitMs = 50.0;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

template <class T>
T must(StoreResult<T> r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    std::exit(1);
  }
  return std::move(*r);
}
void must(StoreResult<void> r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    std::exit(1);
  }
}

struct TempDb {
  std::filesystem::path dir;
  explicit TempDb(const std::string& name)
      : dir(std::filesystem::temp_directory_path() / ("kivo-pack-bench-" + name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(dir);
  }
  ~TempDb() { std::filesystem::remove_all(dir); }
  Connection open() const { return must(open_database(dir / "kivo.sqlite")); }
};

std::string class_key(std::size_t i) {
  std::string key = std::to_string(i);
  return "c" + std::string(key.size() < 6 ? 6 - key.size() : 0, '0') + key;
}

enum class Shape { chain, reversed_chain, tree };

// The parent of class i > 0.
std::size_t parent_of(Shape shape, std::size_t i) { return shape == Shape::tree ? (i - 1) / 8 : i - 1; }

// The pack as text: `classes` of them, or (0) as many as the limit allows.
std::string make_pack(Shape shape, std::size_t& classes) {
  std::vector<std::string> records;
  std::size_t size = std::string(R"({"version":1,"classes":[],"relations":[]})").size();
  for (std::size_t i = 0; classes == 0 || i < classes; ++i) {
    std::string r = R"({"key":")" + class_key(i) + R"(","label":"Class )" + std::to_string(i) + R"(")";
    if (i > 0) r += R"(,"parents":[")" + class_key(parent_of(shape, i)) + R"("])";
    r += "}";
    if (size + r.size() + 1 > kivo::graph::kMaxPackTextBytes) break;
    size += r.size() + 1;
    records.push_back(std::move(r));
  }
  classes = records.size();
  if (shape == Shape::reversed_chain) std::reverse(records.begin(), records.end());
  std::string text = R"({"version":1,"classes":[)";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i) text += ",";
    text += records[i];
  }
  text += R"(],"relations":[]})";
  return text;
}

// A reader beside the import: takes the lock every 2 ms for the recent notes; the longest wait, from
// asking for the lock to having the rows.
class Reader {
 public:
  explicit Reader(const StoreHandle& store) : store_(store), thread_([this] { loop(); }) {}
  ~Reader() { (void)worst_ms(); }
  double worst_ms() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return worst_ms_;
  }

 private:
  void loop() {
    while (!stop_) {
      const auto t0 = Clock::now();
      {
        auto db = store_.lock();
        (void)list_notes_recent(*db, 50);
      }
      worst_ms_ = std::max(worst_ms_, seconds_since(t0) * 1000.0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  StoreHandle store_;
  std::atomic<bool> stop_{false};
  double worst_ms_ = 0;
  std::thread thread_;
};

struct Ours {
  double seconds = 0;
  double worst_wait_ms = 0;
  double alone_wait_ms = 0;  // the same reader as long again with nothing else taking the lock
};

// What the import commands do with the text, on a seeded store.
Ours import_once(const std::string& text, std::size_t classes) {
  TempDb tmp("ours");
  StoreHandle store(tmp.open());
  must(seed_builtin_ontology(*store.lock()));
  Reader reader(store);
  const auto t0 = Clock::now();
  auto loaded = kivo::graph::load_ontology_pack(text);
  if (auto* problem = std::get_if<kivo::graph::PackProblem>(&loaded)) {
    std::fprintf(stderr, "%s\n", kivo::graph::fmt_pack_problem(*problem).c_str());
    std::exit(1);
  }
  const auto& pack = std::get<kivo::graph::Pack>(loaded);
  const double read = seconds_since(t0);
  store.reset_hold_stats();
  (void)must(preview_ontology_import(store, pack));
  const double previewed = seconds_since(t0);
  const auto outcome = must(import_ontology_pack(store, text, pack));
  Ours out{seconds_since(t0), reader.worst_ms()};
  const auto holds = store.hold_stats();
  const auto longest = holds.longest_but("");
  std::printf("  (read %.3f s, preview %.3f s, import %.3f s; %llu holds, the longest %.1f ms (%.1f ms CPU) at %s)\n",
              read, previewed - read, out.seconds - previewed, static_cast<unsigned long long>(holds.holds),
              std::chrono::duration<double, std::milli>(holds.longest).count(),
              std::chrono::duration<double, std::milli>(holds.cpu).count(), holds.site.c_str());
  (void)longest;
  {
    Reader alone(store);
    std::this_thread::sleep_for(std::chrono::duration<double>(out.seconds));
    out.alone_wait_ms = alone.worst_ms();
  }
  if (outcome.report.classes_added != classes || outcome.report.links_added + 1 != classes) {
    std::fprintf(stderr, "the import wrote %llu classes and %llu links of %zu\n",
                 static_cast<unsigned long long>(outcome.report.classes_added),
                 static_cast<unsigned long long>(outcome.report.links_added), classes);
    std::exit(1);
  }
  return out;
}

// The same rows with one prepared statement each, in one transaction.
double bare_insert(Shape shape, std::size_t classes) {
  TempDb tmp("reference");
  auto db = tmp.open();
  must(seed_builtin_ontology(db));
  std::vector<std::int64_t> ids(classes);
  const auto t0 = Clock::now();
  must(db.execute_batch("BEGIN"));
  auto row = must(db.prepare(
      "INSERT INTO entity_types (key, label, description, color_index, shape, builtin, pinned) VALUES (?1, ?2, '', "
      "0, 'square', 0, 0)"));
  auto link = must(db.prepare("INSERT INTO entity_type_parents (child_id, parent_id, is_primary) VALUES (?1, ?2, 1)"));
  for (std::size_t i = 0; i < classes; ++i) {
    const std::string key = class_key(i);
    const std::string label = "Class " + std::to_string(i);
    sqlite3_reset(row.raw());
    must(row.bind_all(std::vector<Param>{key, label}));
    (void)must(row.step());
    ids[i] = db.last_insert_rowid();
    if (i > 0) {
      sqlite3_reset(link.raw());
      must(link.bind_all(std::vector<Param>{ids[i], ids[parent_of(shape, i)]}));
      (void)must(link.step());
    }
  }
  must(db.execute_batch("COMMIT"));
  return seconds_since(t0);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::printf("%-46s %9s %11s %7s %10s %10s\n", "ontology pack import (preview + import)", "ours", "reference", "ratio",
              "worst wait", "alone");
  bool all_met = true;
  for (const auto shape : {Shape::chain, Shape::reversed_chain, Shape::tree}) {
    const char* name = shape == Shape::chain            ? "chain"
                       : shape == Shape::reversed_chain ? "chain, children first"
                                                        : "tree";
    double first_per_class = 0;
    for (const std::size_t wanted : {std::size_t{3000}, std::size_t{12000}, std::size_t{0}}) {
      std::size_t classes = wanted;
      const std::string text = make_pack(shape, classes);
      std::vector<double> ours, reference;
      double worst_wait = 0, alone_wait = 0;
      for (int r = 0; r < rounds; ++r) {  // interleaved, the order turned round by round
        if (r % 2 == 0) reference.push_back(bare_insert(shape, classes));
        const auto o = import_once(text, classes);
        ours.push_back(o.seconds);
        worst_wait = std::max(worst_wait, o.worst_wait_ms);
        alone_wait = std::max(alone_wait, o.alone_wait_ms);
        if (r % 2 == 1) reference.push_back(bare_insert(shape, classes));
      }
      const double o = median(ours), ref = median(reference);
      const double per_class = o / static_cast<double>(classes);
      if (first_per_class == 0) first_per_class = per_class;
      char label[96];
      std::snprintf(label, sizeof label, "%s of %zu classes, %.2f MiB", name, classes,
                    static_cast<double>(text.size()) / (1 << 20));
      std::printf("%-46s %7.3f s %9.3f s %6.1fx %7.1f ms %7.1f ms\n", label, o, ref, o / ref, worst_wait, alone_wait);
      const bool wait_met = worst_wait <= kGoalWaitMs;
      all_met = all_met && wait_met;
      std::printf("  goal: reader waits at most %.0f ms: %s\n", kGoalWaitMs, wait_met ? "met" : "MISSED");
      if (wanted == 0) {
        const double growth = per_class / first_per_class;
        const bool time_met = o < kGoalSeconds, growth_met = growth <= kGoalGrowth;
        all_met = all_met && time_met && growth_met;
        std::printf("  goal: the largest pack under %.0f s: %s\n", kGoalSeconds, time_met ? "met" : "MISSED");
        std::printf("  goal: time per class at %zu within %.0fx of 3,000's (%.2fx): %s\n", classes, kGoalGrowth, growth,
                    growth_met ? "met" : "MISSED");
      }
    }
  }
  std::printf("all goals: %s\n", all_met ? "met" : "MISSED");
  return all_met ? 0 : 1;
}
