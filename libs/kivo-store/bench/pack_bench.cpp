// Ontology pack import at the largest size the pack text limit allows, beside a reference measured in
// the same run. Not part of the test run.
//
//   kivo-store-pack-bench [rounds]
//
// The pack is a chain of classes (each the parent of the next), in pack order and reversed, as large
// as the 4 MiB text limit allows. Ours: what the import command does with the text (read and validate,
// preview, apply) on a freshly seeded store. Reference: the floor of the work, the same class and
// parent rows written with one prepared statement each in one transaction. Goal: under 2 s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <sqlite3.h>
#include <unistd.h>

#include "kivo/graph/pack.hpp"
#include "kivo/store/database.hpp"
#include "kivo/store/graph/ontology_pack_io.hpp"
#include "kivo/store/graph/ontology_seed.hpp"

using namespace kivo::store;
using namespace kivo::store::graph;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kGoalSeconds = 2.0;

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

// The chain as pack text, classes added while the text stays within the limit.
std::string chain_pack(bool reversed, std::size_t& classes) {
  std::vector<std::string> records;
  std::size_t size = std::string(R"({"version":1,"classes":[],"relations":[]})").size();
  for (std::size_t i = 0;; ++i) {
    std::string r = R"({"key":")" + class_key(i) + R"(","label":"Class )" + std::to_string(i) + R"(")";
    if (i > 0) r += R"(,"parents":[")" + class_key(i - 1) + R"("])";
    r += "}";
    if (size + r.size() + 1 > kivo::graph::kMaxPackTextBytes) break;
    size += r.size() + 1;
    records.push_back(std::move(r));
  }
  classes = records.size();
  if (reversed) std::reverse(records.begin(), records.end());
  std::string text = R"({"version":1,"classes":[)";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i) text += ",";
    text += records[i];
  }
  text += R"(],"relations":[]})";
  return text;
}

// What the import command does with the text, on a seeded store.
double import_once(const std::string& text) {
  TempDb tmp("ours");
  auto db = tmp.open();
  must(seed_builtin_ontology(db));
  const auto t0 = Clock::now();
  auto loaded = kivo::graph::load_ontology_pack(text);
  if (auto* problem = std::get_if<kivo::graph::PackProblem>(&loaded)) {
    std::fprintf(stderr, "%s\n", kivo::graph::fmt_pack_problem(*problem).c_str());
    std::exit(1);
  }
  const auto& pack = std::get<kivo::graph::Pack>(loaded);
  const double read = seconds_since(t0);
  (void)must(preview_ontology_import(db, pack));
  const double previewed = seconds_since(t0);
  const auto report = must(apply_ontology_import(db, pack));
  const double s = seconds_since(t0);
  std::printf("  (read and validate %.3f s, preview %.3f s, apply %.3f s)\n", read, previewed - read, s - previewed);
  if (report.classes_added != pack.classes.size() || report.links_added + 1 != pack.classes.size()) {
    std::fprintf(stderr, "the import wrote %llu classes and %llu links of %zu\n",
                 static_cast<unsigned long long>(report.classes_added),
                 static_cast<unsigned long long>(report.links_added), pack.classes.size());
    std::exit(1);
  }
  return s;
}

// The same rows with one prepared statement each, in one transaction.
double bare_insert(std::size_t classes) {
  TempDb tmp("reference");
  auto db = tmp.open();
  must(seed_builtin_ontology(db));
  const auto t0 = Clock::now();
  must(db.execute_batch("BEGIN"));
  auto row = must(db.prepare(
      "INSERT INTO entity_types (key, label, description, color_index, shape, builtin, pinned) VALUES (?1, ?2, '', "
      "0, 'square', 0, 0)"));
  auto link = must(db.prepare("INSERT INTO entity_type_parents (child_id, parent_id, is_primary) VALUES (?1, ?2, 1)"));
  std::int64_t previous = 0;
  for (std::size_t i = 0; i < classes; ++i) {
    const std::string key = class_key(i);
    const std::string label = "Class " + std::to_string(i);
    sqlite3_reset(row.raw());
    must(row.bind_all(std::vector<Param>{key, label}));
    (void)must(row.step());
    const std::int64_t id = db.last_insert_rowid();
    if (i > 0) {
      sqlite3_reset(link.raw());
      must(link.bind_all(std::vector<Param>{id, previous}));
      (void)must(link.step());
    }
    previous = id;
  }
  must(db.execute_batch("COMMIT"));
  return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::printf("%-44s %10s %12s %8s %s\n", "ontology pack import", "ours", "reference", "ratio", "goal");
  for (const bool reversed : {false, true}) {
    std::size_t classes = 0;
    const std::string text = chain_pack(reversed, classes);
    std::vector<double> ours, reference;
    for (int r = 0; r < rounds; ++r) {  // interleaved
      ours.push_back(import_once(text));
      reference.push_back(bare_insert(classes));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(reference.begin(), reference.end());
    const double o = ours[ours.size() / 2], ref = reference[reference.size() / 2];
    char label[96];
    std::snprintf(label, sizeof label, "chain of %zu classes, %.2f MiB%s", classes,
                  static_cast<double>(text.size()) / (1 << 20), reversed ? ", children first" : "");
    std::printf("%-44s %8.3f s %10.3f s %7.1fx  under %.0f s: %s\n", label, o, ref, o / ref, kGoalSeconds,
                o < kGoalSeconds ? "met" : "MISSED");
  }
  return 0;
}
