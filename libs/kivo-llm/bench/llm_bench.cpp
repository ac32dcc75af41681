// Prompt and generation speed of our loop against llama.cpp's own llama-bench, built from the same
// source with the same flags (scripts/setup.sh puts it into the dependency prefix), on the same
// generated model of random weights, with the same thread count and batch size.
//
//   kivo-llm-bench [--threads N] [--layers N] [--keep]
//
// The model (a few hundred MB) is written into a temporary folder and removed afterwards.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kivo/llm/generate.hpp"

#include "gguf_fixture.hpp"

using namespace kivo::llm;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPromptTokens = 512;
constexpr int kGenTokens = 128;
constexpr int kRepeats = 3;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Figures {
  double prompt_tps = 0;
  double gen_tps = 0;
  int generated = 0;
};

LlmContext make_context(llama_model* model, std::uint32_t threads) {
  auto ctx = create_llm_context(model, kPromptTokens + kGenTokens + 64, threads, threads);
  if (!ctx) {
    std::fprintf(stderr, "context: %s\n", ctx.error().message().c_str());
    std::exit(1);
  }
  return std::move(*ctx);
}

// One prompt decode and one generation, each in its own context; tokens per second of each.
std::pair<double, double> one_run(llama_model* model, std::uint32_t threads, const std::string* grammar,
                                  int& generated) {
  Tokens prompt;
  for (int i = 0; i < kPromptTokens; ++i)
    prompt.push_back(fixture::byte_token(static_cast<unsigned char>('a' + i % 26)));
  double prompt_tps = 0;
  {
    LlmContext ctx = make_context(model, threads);
    auto t0 = Clock::now();
    if (!decode_prompt_tokens(ctx, prompt, 0, kivo::CancelFlag{})) std::exit(1);
    prompt_tps = kPromptTokens / seconds_since(t0);
  }
  LlmContext ctx = make_context(model, threads);
  auto start = decode_prompt_tokens(ctx, Tokens{fixture::byte_token('a')}, 0, kivo::CancelFlag{});
  GenerateTokensRequest req;
  req.grammar = grammar;
  req.max_new_tokens = kGenTokens;
  req.position = start->next_position;
  req.logits_index = start->logits_index;
  TokenTotals totals;
  auto t1 = Clock::now();
  auto out = generate_tokens(ctx, req, kivo::CancelFlag{}, totals);
  const double gen_s = seconds_since(t1);
  if (!out) {
    std::fprintf(stderr, "generate: %s\n", out.error().message().c_str());
    std::exit(1);
  }
  generated = static_cast<int>(totals.generated_tokens);
  return {prompt_tps, static_cast<double>(totals.generated_tokens) / gen_s};
}

Figures our_loop(llama_model* model, std::uint32_t threads, const std::string* grammar) {
  Figures f;
  int generated = 0;
  one_run(model, threads, grammar, generated);  // warm-up, as llama-bench does
  for (int r = 0; r < kRepeats; ++r) {
    auto [p, g] = one_run(model, threads, grammar, generated);
    f.prompt_tps += p / kRepeats;
    f.gen_tps += g / kRepeats;
  }
  f.generated = generated;
  return f;
}

bool llama_bench(const std::filesystem::path& bench, const std::filesystem::path& model, std::uint32_t threads,
                 Figures& f) {
  const std::string cmd = "'" + bench.string() + "' -m '" + model.string() + "' -p " + std::to_string(kPromptTokens) +
                          " -n " + std::to_string(kGenTokens) + " -t " + std::to_string(threads) +
                          " -b 512 -ub 512 -r " + std::to_string(kRepeats) + " -o json 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return false;
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  if (::pclose(p) != 0) return false;
  auto j = nlohmann::json::parse(out, nullptr, false);
  if (!j.is_array()) return false;
  for (const auto& row : j) {
    if (row.value("n_prompt", 0) == kPromptTokens && row.value("n_gen", 0) == 0)
      f.prompt_tps = row.value("avg_ts", 0.0);
    if (row.value("n_gen", 0) == kGenTokens && row.value("n_prompt", 0) == 0) f.gen_tps = row.value("avg_ts", 0.0);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t threads = 4;
  std::uint32_t layers = 6;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc)
      threads = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    else if (a == "--layers" && i + 1 < argc)
      layers = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    else if (a == "--keep")
      keep = true;
  }
  init_llama_backend();
  const auto dir = std::filesystem::temp_directory_path() / ("kivo-llm-bench-" + std::to_string(::getpid()));
  const auto path = dir / "bench.gguf";
  fixture::ModelSpec spec = fixture::random_granite(7);
  spec.n_embd = 1024;
  spec.n_layer = layers;
  spec.n_head = 16;
  spec.n_ff = 2816;
  if (auto err = fixture::write_model(path, spec); !err.empty()) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  std::printf("model: granite, %u layers, width 1024, %.0f MB of f32 weights; %u threads, batch 512\n", layers,
              std::filesystem::file_size(path) / 1e6, threads);
  auto model = load_generation_model(path, "granite");
  if (!model) {
    std::fprintf(stderr, "%s\n", model.error().message().c_str());
    return 1;
  }
  // Lower-case letters only under the grammar, so the reply never ends before the token count.
  const std::string grammar = "root ::= [a-z]+ \"!\"\n";
  const Figures ours = our_loop(model->model.get(), threads, &grammar);
  const Figures plain = our_loop(model->model.get(), threads, nullptr);
  Figures ref;
  const std::filesystem::path bench = KIVO_LLAMA_BENCH;
  const bool have_ref = std::filesystem::exists(bench) && llama_bench(bench, path, threads, ref);
  std::printf("%-22s %14s %14s\n", "", "prompt tok/s", "generate tok/s");
  if (have_ref)
    std::printf("%-22s %14.1f %14.1f\n", "llama-bench", ref.prompt_tps, ref.gen_tps);
  else
    std::printf("%-22s %14s %14s   (%s not built: run scripts/setup.sh)\n", "llama-bench", "-", "-", bench.c_str());
  std::printf("%-22s %14.1f %14.1f   (%d tokens per run)\n", "kivo loop, grammar", ours.prompt_tps, ours.gen_tps,
              ours.generated);
  // Without a grammar the random model may end its reply early; the count shows how many it wrote.
  std::printf("%-22s %14.1f %14.1f   (%d tokens per run)\n", "kivo loop, no grammar", plain.prompt_tps, plain.gen_tps,
              plain.generated);
  if (have_ref && ref.prompt_tps > 0 && ref.gen_tps > 0) {
    std::printf("%-22s %14.2f %14.2f\n", "ratio, grammar", ours.prompt_tps / ref.prompt_tps,
                ours.gen_tps / ref.gen_tps);
    std::printf("%-22s %14.2f %14.2f\n", "ratio, no grammar", plain.prompt_tps / ref.prompt_tps,
                plain.gen_tps / ref.gen_tps);
  }
  if (!keep) std::filesystem::remove_all(dir);
  return 0;
}
