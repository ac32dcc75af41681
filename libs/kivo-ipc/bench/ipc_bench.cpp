// Figures of the command interface: dispatch per call (synchronous and asynchronous) against a direct
// call of the same handler, and the JSON writing of a 200-entry history page and a 10,000-entry
// dictionary against nlohmann-json's own dump of the same data, each figure and its reference timed
// in turn over the rounds (the median round of each; the calling thread's processor time, but for the
// asynchronous round trip, which crosses threads and is timed by the clock). Goals: the synchronous dispatch at most 1 us
// over the direct call and the asynchronous round trip at most 20 us over it (a worker's wake-up and
// the answer's hand-back); our JSON no slower than the dump of the same data. The last lines give one
// line per figure (ours, the reference, the ratio and the goal); the exit status is 1 when a goal is
// missed. Not part of the test run.
//
//   kivo-ipc-bench [calls]
#include <algorithm>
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
#include "kivo/testing/interleaved.hpp"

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

// `ours` and `reference` timed in turn, `rounds` times `reps` calls each: the median round of each,
// per call in ns.
struct Pair {
  double ours = 0, reference = 0;
};
template <class F, class G>
Pair interleaved(int rounds, std::size_t reps, F&& ours, G&& reference) {
  std::vector<double> o, r;
  for (int round = 0; round < rounds; ++round) {
    auto t0 = Steady::now();
    for (std::size_t i = 0; i < reps; ++i) reference();
    r.push_back(ns_per(Steady::now() - t0, reps));
    t0 = Steady::now();
    for (std::size_t i = 0; i < reps; ++i) ours();
    o.push_back(ns_per(Steady::now() - t0, reps));
  }
  std::sort(o.begin(), o.end());
  std::sort(r.begin(), r.end());
  return {o[o.size() / 2], r[r.size() / 2]};
}

bool all_met = true;
std::vector<std::string> lines;

void figure(const char* what, double ours_ns, double ref_ns, const char* goal, bool met) {
  all_met = all_met && met;
  char line[300];
  std::snprintf(line, sizeof line, "%-44s ours %10.1f ns   reference %10.1f ns   ratio %5.2f   goal %s  %s", what,
                ours_ns, ref_ns, ours_ns / ref_ns, goal, met ? "met" : "MISSED");
  lines.emplace_back(line);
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
  const auto direct_call = [&] {
    ipc::Call c{"model_status", ipc::Args::json(args), "main", {}, {}};
    auto a = handler(c);
    sink += static_cast<std::int64_t>(a->text.size());
  };
  const auto sync_call = [&] {
    d.dispatch(ipc::Call{"model_status",
                         ipc::Args::json(args),
                         "main",
                         ipc::Responder([&](ipc::Answer a) { sink += static_cast<std::int64_t>(a->text.size()); }),
                         {}});
  };
  // On the calling thread: its processor time (a busy machine's waits for a core are not the call's).
  const auto [sync_us, direct_us] =
      kivo::testing::interleaved_medians(7, static_cast<int>(calls / 7 + 1), sync_call, direct_call);
  const Pair sync{sync_us * 1000, direct_us * 1000};
  // Asynchronous: the whole round trip of a batch, from the first dispatch to the last answer, against
  // as many direct calls, in turn over the rounds.
  kivo::Guarded<std::size_t> answered{0};
  const std::size_t batch = std::max<std::size_t>(1, calls / 10);
  const Pair async = interleaved(
      7, 1,
      [&] {
        answered.with([](std::size_t& n) { n = 0; });
        for (std::size_t i = 0; i < batch; ++i)
          d.dispatch(ipc::Call{"list_notes",
                               ipc::Args::json(args),
                               "main",
                               ipc::Responder([&](ipc::Answer) { answered.with([](std::size_t& n) { ++n; }); }),
                               {}});
        answered.wait([&](std::size_t n) { return n == batch; }, [](std::size_t&) {});
      },
      [&] {
        for (std::size_t i = 0; i < batch; ++i) direct_call();
      });
  const double async_ns = async.ours / static_cast<double>(batch),
               direct_ns = async.reference / static_cast<double>(batch);
  std::printf("dispatch, per call (%zu calls a round): direct handler %.0f ns | synchronous %.0f ns (+%.0f)\n", calls,
              sync.reference, sync.ours, sync.ours - sync.reference);
  std::printf(
      "dispatch, per call (%zu calls a round): direct handler %.0f ns | asynchronous, 4 workers %.0f ns (+%.0f)\n",
      batch, direct_ns, async_ns, async_ns - direct_ns);
  figure("synchronous dispatch, per call", sync.ours, sync.reference, "at most 1000 ns over the direct call",
         sync.ours - sync.reference <= 1000);
  figure("asynchronous dispatch round trip, per call", async_ns, direct_ns, "at most 20000 ns over the direct call",
         async_ns - direct_ns <= 20000);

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
  const auto [page_ours, page_dump] = kivo::testing::interleaved_medians(
      9, 200,
      [&] {
        ipc::JsonWriter w;
        w.begin_array();
        for (const auto& e : page) ipc::write_json(w, e);
        w.end_array();
        sink += static_cast<std::int64_t>(w.buffer().size());
      },
      [&] { sink += static_cast<std::int64_t>(page_dom.dump().size()); });
  const Pair page_json{page_ours * 1000, page_dump * 1000};

  auto dict = dictionary();
  nlohmann::ordered_json dict_dom = nlohmann::ordered_json::array();
  for (const auto& e : dict)
    dict_dom.push_back({{"id", e.id},
                        {"spoken", e.spoken},
                        {"written", e.written},
                        {"enabled", e.enabled},
                        {"correction", e.correction},
                        {"updated_at", e.updated_at}});
  const auto [dict_ours, dict_dump] = kivo::testing::interleaved_medians(
      9, 10,
      [&] {
        ipc::JsonWriter w;
        w.begin_array();
        for (const auto& e : dict) ipc::write_json(w, e);
        w.end_array();
        sink += static_cast<std::int64_t>(w.buffer().size());
      },
      [&] { sink += static_cast<std::int64_t>(dict_dom.dump().size()); });
  const Pair dict_json{dict_ours * 1000, dict_dump * 1000};
  std::printf("history page of 200 as JSON: ours %.1f us | nlohmann dump of the same data %.1f us\n",
              page_json.ours / 1000, page_json.reference / 1000);
  std::printf("dictionary of 10,000 as JSON: ours %.2f ms | nlohmann dump of the same data %.2f ms\n",
              dict_json.ours / 1e6, dict_json.reference / 1e6);
  figure("history page of 200 as JSON", page_json.ours, page_json.reference, "ratio at most 1.00",
         page_json.ours <= page_json.reference);
  figure("dictionary of 10,000 as JSON", dict_json.ours, dict_json.reference, "ratio at most 1.00",
         dict_json.ours <= dict_json.reference);
  std::printf("\nfigures (ours, the reference, the ratio and the goal):\n");
  for (const auto& l : lines) std::printf("%s\n", l.c_str());
  if (sink == 42) std::printf("(checksum)\n");
  return all_met ? 0 : 1;
}
