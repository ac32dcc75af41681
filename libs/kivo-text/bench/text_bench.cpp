// Figures of the text pipeline: the full and the partial stage lists over dictations of 50, 500 and
// 5,000 characters, with 2,000 dictionary rules and 10,000 workspace symbols, formatting for a code
// editor (every stage active). Reports the time per call and fits the growth against text length,
// then a summary at 5,000 characters: the full list and the dictionary stage beside the reference,
// one ICU word-break pass over the same text, with their ratio. The last lines give one line per
// figure; the exit status is 1 when the full list misses its goal.
#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <memory>
#include <random>

#include <benchmark/benchmark.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "kivo/testing/interleaved.hpp"
#include "kivo/text/dictionary.hpp"
#include "kivo/text/text_pipeline.hpp"

namespace {

using namespace kivo;
using namespace kivo::text;

const char* const kWords[] = {"alpha",  "bravo",  "charlie", "delta", "echo",    "foxtrot",  "golf",    "hotel",
                              "india",  "juliet", "kilo",    "lima",  "mike",    "november", "oscar",   "papa",
                              "quebec", "romeo",  "sierra",  "tango", "uniform", "victor",   "whiskey", "yankee"};

class BenchSource final : public PipelineSource {
 public:
  PipelineMaterial read(std::string_view, std::size_t) override {
    std::vector<DictionaryPair> pairs;
    for (int i = 0; i < 2000; ++i)
      pairs.push_back({std::string(kWords[i % 24]) + " term" + std::to_string(i), "Term" + std::to_string(i)});
    std::vector<SnippetPair> snippets{{"sign off", "Best regards"}};
    std::vector<ProfileTerm> terms{{"Kubernetes", 9}, {"Grafana", 4}, {"Postgres", 3}};
    return {std::move(pairs), std::move(snippets), std::move(terms)};
  }
};

std::vector<WorkspaceSymbol> workspace_symbols() {
  std::vector<WorkspaceSymbol> out;
  std::mt19937 rng(7);
  for (int i = 0; out.size() < 10000; ++i) {
    std::string a = kWords[rng() % 24], b = kWords[rng() % 24], c = kWords[rng() % 24];
    b[0] = static_cast<char>(b[0] - 'a' + 'A');
    c[0] = static_cast<char>(c[0] - 'a' + 'A');
    out.push_back({a + b + c + std::to_string(i), static_cast<std::uint32_t>(1 + rng() % 50)});
  }
  return out;
}

// A dictation of about `chars` characters: plain words with fillers, spoken punctuation, dictionary
// phrases, a case-style command, a file name and a path mixed in.
std::string dictation(std::size_t chars) {
  static const char* const kPieces[] = {"um",
                                        "so",
                                        "we",
                                        "should",
                                        "comma",
                                        "alpha term0",
                                        "the",
                                        "camel case user name",
                                        "open",
                                        "app dot ts",
                                        "src slash lib",
                                        "period",
                                        "then",
                                        "echo",
                                        "like",
                                        "new line",
                                        "cooper netties",
                                        "add event listener",
                                        "open paren",
                                        "close paren"};
  std::mt19937 rng(11);
  std::string out;
  while (out.size() < chars) {
    if (!out.empty()) out.push_back(' ');
    out += kPieces[rng() % 20];
  }
  out.resize(chars);
  return out;
}

std::shared_ptr<TextPipelineState> state() {
  static std::shared_ptr<TextPipelineState> s = [] {
    BenchSource src;
    Settings settings = default_settings();
    settings.text.aggressive_fillers = true;
    return build_text_pipeline_state(settings, workspace_symbols(), src);
  }();
  return s;
}

void BM_Full(benchmark::State& st) {
  auto s = state();
  const std::string text = dictation(static_cast<std::size_t>(st.range(0)));
  const FormatContext ctx{std::string("code.exe"), std::string("d1-1")};
  for (auto _ : st) benchmark::DoNotOptimize(s->format_full(text, ctx));
  st.SetComplexityN(st.range(0));
  st.counters["chars"] = static_cast<double>(text.size());
}

void BM_Partial(benchmark::State& st) {
  auto s = state();
  const std::string text = dictation(static_cast<std::size_t>(st.range(0)));
  const FormatContext ctx{std::string("code.exe"), std::string("d1-1")};
  for (auto _ : st) benchmark::DoNotOptimize(s->format_partial(text, ctx));
  st.SetComplexityN(st.range(0));
}

void BM_Build(benchmark::State& st) {
  BenchSource src;
  const auto symbols = workspace_symbols();
  for (auto _ : st) benchmark::DoNotOptimize(build_format_stages(default_settings(), symbols, AppClass::prose, src));
}

BENCHMARK(BM_Full)->Arg(50)->Arg(500)->Arg(5000)->Complexity(benchmark::oN);
BENCHMARK(BM_Partial)->Arg(50)->Arg(500)->Arg(5000)->Complexity(benchmark::oN);
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

// The reference: one pass of ICU's word break iterator over the text, boundary by boundary.
std::size_t word_break_pass(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  static std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  it->setText(u);
  std::size_t boundaries = 0;
  for (std::int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) ++boundaries;
  return boundaries;
}

// Prints the summary; false when the full list misses its goal.
bool print_summary() {
  using kivo::testing::interleaved_medians;
  auto s = state();
  const std::string text = dictation(5000);
  const FormatContext ctx{std::string("code.exe"), std::string("d1-1")};
  BenchSource src;
  const auto material = src.read("", 0);
  const auto dictionary = DictionaryStage::from(*material.dictionary, *material.profile_terms);
  std::size_t sink = 0;
  const auto [full, dict, ref] = interleaved_medians(
      31, 20, [&] { sink += s->format_full(text, ctx).text.size(); },
      [&] { sink += dictionary.apply_dictionary(text).text.size(); }, [&] { sink += word_break_pass(text); });
  std::printf("\n5,000 characters, processor time per call (reference: one ICU word-break pass, %.1f us)\n", ref);
  std::printf("  full stage list    %8.1f us   ratio %5.1fx   goal < 1000 us: %s\n", full, full / ref,
              full < 1000 ? "met" : "NOT met");
  std::printf("  dictionary stage   %8.1f us   ratio %5.1fx   (%.0f %% of the full list)\n", dict, dict / ref,
              100.0 * dict / full);

  // Where the time of the full list goes: each stage on the text the stages before it left.
  Settings settings = default_settings();
  settings.text.aggressive_fillers = true;
  const TextPipeline p = build_format_stages(settings, workspace_symbols(), AppClass::prose, src);
  std::string running = text;
  for (std::size_t i = 0; i < p.full.size(); ++i) {
    const auto& stage = *p.full[i].second;
    const std::string in = running;
    const auto [us] = interleaved_medians(11, 20, [&] {
      auto r = stage.apply(in, ctx);
      sink += r ? r->size() : 0;
    });
    if (auto r = stage.apply(in, ctx)) running = std::move(*r);
    std::printf("    stage %-12.*s %8.1f us\n", static_cast<int>(p.stage_names[i].size()), p.stage_names[i].data(), us);
  }
  std::printf("(checksum %zu)\n", sink);
  // The last lines: one per figure, ours, the reference, the ratio and the goal.
  const bool met = full < 1000;
  std::printf(
      "text pipeline, full stage list, 5,000 characters: ours %.1f us, reference (ICU word break) %.1f us, "
      "ratio %.2f, goal under 1000 us%s\n",
      full, ref, full / ref, met ? "" : " (missed)");
  std::printf(
      "text pipeline, dictionary stage, 5,000 characters: ours %.1f us, reference (ICU word break) %.1f us, "
      "ratio %.2f, goal none\n",
      dict, ref, dict / ref);
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return print_summary() ? 0 : 1;
}
