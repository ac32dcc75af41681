// Figures of the command interface: dispatch overhead per call (synchronous and asynchronous)
// against a direct call of the same handler, and the JSON writing of a 200-entry history page and a
// 10,000-entry dictionary against nlohmann-json's own dump of the same data. Prints each figure
// beside its reference. Not part of the test run.
//
//   kivo-ipc-bench [calls]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <malloc.h>

#include <nlohmann/json.hpp>

#include "kivo/core/guarded.hpp"
#include "kivo/ipc/dispatch.hpp"
#include "kivo/ipc/records.hpp"

using namespace kivo;
using Steady = std::chrono::steady_clock;

namespace {

double ns_per(Steady::duration d, std::size_t n) {
  return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(n);
}

ipc::Answer handler(const ipc::Call& c) {
  auto id = ipc::required<std::int64_t>(c.command, c.args, "id");
  if (!id) return std::unexpected(id.error());
  return ipc::answer_int(*id + 1);
}

std::vector<store::HistoryEntry> history_page() {
  std::vector<store::HistoryEntry> out;
  for (int i = 0; i < 200; ++i) {
    store::HistoryEntry e;
    e.id = 100000 - i;
    e.created_at = "2026-12-15 08:00:00";
    e.text =
        "Send the r\xC3\xA9sum\xC3\xA9 to the customer before the review meeting tomorrow, number " + std::to_string(i);
    if (i % 3) e.target_app = "code.exe";
    e.word_count = 14;
    e.duration_ms = 4200 + i;
    if (i % 5 == 0) e.audio_file = "dictations/" + std::to_string(e.id) + ".wav";
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<ipc::DictionaryEntryView> dictionary() {
  std::vector<ipc::DictionaryEntryView> out;
  for (int i = 0; i < 10000; ++i)
    out.push_back({i + 1, "term " + std::to_string(i), "Term" + std::to_string(i), i % 7 != 0, i % 2 == 0,
                   "2026-12-15 08:00:00"});
  return out;
}

template <class F>
double best_of(int rounds, std::size_t reps, F&& fn) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Steady::now();
    for (std::size_t i = 0; i < reps; ++i) fn();
    best = std::min(best, ns_per(Steady::now() - t0, reps));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // Large buffers from the heap rather than fresh mappings, for both writers alike: on a virtual
  // machine the page faults of a fresh 1 MB mapping otherwise cost more than the writing itself.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  const std::size_t calls = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
  auto reg = std::make_shared<ipc::Registry>();
  reg->bind("model_status", ipc::Kind::synchronous, handler);
  reg->bind("list_notes", ipc::Kind::asynchronous, handler);
  ipc::Dispatcher d(reg, std::make_shared<ipc::WorkerPool>(4));
  const std::string args = R"({"id":41})";

  std::int64_t sink = 0;
  double direct = best_of(3, calls, [&] {
    ipc::Call c{"model_status", ipc::Args::json(args), "main", {}, {}};
    auto a = handler(c);
    sink += static_cast<std::int64_t>(a->text.size());
  });
  double sync = best_of(3, calls, [&] {
    d.dispatch(ipc::Call{"model_status",
                         ipc::Args::json(args),
                         "main",
                         ipc::Responder([&](ipc::Answer a) { sink += static_cast<std::int64_t>(a->text.size()); }),
                         {}});
  });
  // Asynchronous: the whole round trip of a batch, from the first dispatch to the last answer.
  kivo::Guarded<std::size_t> answered{0};
  auto t0 = Steady::now();
  for (std::size_t i = 0; i < calls; ++i)
    d.dispatch(ipc::Call{"list_notes",
                         ipc::Args::json(args),
                         "main",
                         ipc::Responder([&](ipc::Answer) { answered.with([](std::size_t& n) { ++n; }); }),
                         {}});
  answered.wait([&](std::size_t n) { return n == calls; }, [](std::size_t&) {});
  double async = ns_per(Steady::now() - t0, calls);
  std::printf(
      "dispatch, per call (%zu calls): direct handler %.0f ns | synchronous %.0f ns (+%.0f) | "
      "asynchronous, 4 workers %.0f ns (+%.0f)\n",
      calls, direct, sync, sync - direct, async, async - direct);

  auto page = history_page();
  nlohmann::ordered_json page_dom = nlohmann::ordered_json::array();
  for (const auto& e : page)
    page_dom.push_back({{"id", e.id},
                        {"created_at", e.created_at},
                        {"text", e.text},
                        {"target_app", e.target_app ? nlohmann::ordered_json(*e.target_app) : nullptr},
                        {"word_count", e.word_count},
                        {"duration_ms", e.duration_ms ? nlohmann::ordered_json(*e.duration_ms) : nullptr},
                        {"audio_file", e.audio_file ? nlohmann::ordered_json(*e.audio_file) : nullptr}});
  double ours_page = best_of(5, 200, [&] {
    ipc::JsonWriter w;
    w.begin_array();
    for (const auto& e : page) ipc::write_json(w, e);
    w.end_array();
    sink += static_cast<std::int64_t>(w.buffer().size());
  });
  double dump_page = best_of(5, 200, [&] { sink += static_cast<std::int64_t>(page_dom.dump().size()); });

  auto dict = dictionary();
  nlohmann::ordered_json dict_dom = nlohmann::ordered_json::array();
  for (const auto& e : dict)
    dict_dom.push_back({{"id", e.id},
                        {"spoken", e.spoken},
                        {"written", e.written},
                        {"enabled", e.enabled},
                        {"correction", e.correction},
                        {"updated_at", e.updated_at}});
  double ours_dict = best_of(5, 10, [&] {
    ipc::JsonWriter w;
    w.begin_array();
    for (const auto& e : dict) ipc::write_json(w, e);
    w.end_array();
    sink += static_cast<std::int64_t>(w.buffer().size());
  });
  double dump_dict = best_of(5, 10, [&] { sink += static_cast<std::int64_t>(dict_dom.dump().size()); });
  std::printf("history page of 200 as JSON: ours %.1f us | nlohmann dump of the same data %.1f us\n", ours_page / 1000,
              dump_page / 1000);
  std::printf("dictionary of 10,000 as JSON: ours %.2f ms | nlohmann dump of the same data %.2f ms\n", ours_dict / 1e6,
              dump_dict / 1e6);
  return sink == 42 ? 1 : 0;
}
