// Figures of the text pipeline: the full and the partial stage lists over dictations of 50, 500 and
// 5,000 characters, with 2,000 dictionary rules and 10,000 workspace symbols, formatting for a code
// editor (every stage active). Reports the time per call and fits the growth against text length.
#include <random>

#include <benchmark/benchmark.h>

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
    settings.aggressive_fillers = true;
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

}  // namespace

BENCHMARK_MAIN();
