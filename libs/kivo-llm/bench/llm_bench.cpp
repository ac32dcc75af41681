// Prompt and generation speed of our loop against llama.cpp's own llama-bench, built from the same
// source with the same flags (scripts/setup.sh puts it into the dependency prefix), on the same
// generated model of random weights, with the same thread count, batch size and context size, each
// timed as llama-bench times itself (one context per test, a warm-up run, then every run on the
// emptied context; the first decode of a new context, which a request pays, is shown beside it with
// no goal). The two take turns
// over several rounds, the order alternating, and the ratios are given as min, median and max. Goal:
// our prompt decoding and our generation without a grammar at least 0.95 times llama-bench's in the
// median round (the loop around llama.cpp should cost little); the grammar's generation is shown
// beside them with no goal, since llama-bench has no grammar. Two models: float32 weights with the
// fixture's byte vocabulary (261 tokens), and 4-bit (Q4_0) weights with a vocabulary of real size
// (32,768 tokens), where the output layer and the grammar's check of every candidate token cost what
// they cost on a shipped model. Exit 1 on a miss or without llama-bench.
//
//   kivo-llm-bench [--threads N] [--layers N] [--rounds N] [--keep]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <llama.h>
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
  double fresh_prompt_tps = 0;  // the first decode of a new context
  double gen_tps = 0;
  int generated = 0;
};

// The context llama-bench makes for the same test: the prompt and the generation, no more.
LlmContext make_context(llama_model* model, std::uint32_t threads) {
  auto ctx = create_llm_context(model, kPromptTokens + kGenTokens, threads, threads);
  if (!ctx) {
    std::fprintf(stderr, "context: %s\n", ctx.error().message().c_str());
    std::exit(1);
  }
  return std::move(*ctx);
}

Tokens bench_prompt() {
  Tokens prompt;
  for (int i = 0; i < kPromptTokens; ++i)
    prompt.push_back(fixture::byte_token(static_cast<unsigned char>('a' + i % 26)));
  return prompt;
}

// Prompt decoding as llama-bench times it: one context, a warm-up decode, then each run on the
// emptied context. Also the first decode of a context just made, as a request pays it (no goal).
std::pair<double, double> prompt_runs(llama_model* model, std::uint32_t threads) {
  const Tokens prompt = bench_prompt();
  double fresh_tps = 0;
  {
    LlmContext ctx = make_context(model, threads);
    auto t0 = Clock::now();
    if (!decode_prompt_tokens(ctx, prompt, 0, kivo::CancelFlag{})) std::exit(1);
    fresh_tps = kPromptTokens / seconds_since(t0);
  }
  LlmContext ctx = make_context(model, threads);
  if (!decode_prompt_tokens(ctx, prompt, 0, kivo::CancelFlag{})) std::exit(1);  // warm-up
  double tps = 0;
  for (int r = 0; r < kRepeats; ++r) {
    llama_memory_clear(llama_get_memory(ctx.get()), false);
    auto t0 = Clock::now();
    if (!decode_prompt_tokens(ctx, prompt, 0, kivo::CancelFlag{})) std::exit(1);
    tps += kPromptTokens / seconds_since(t0) / kRepeats;
  }
  return {tps, fresh_tps};
}

// One generation after a one-token prompt on the emptied context; tokens per second.
double generation_run(LlmContext& ctx, const std::string* grammar, int& generated) {
  llama_memory_clear(llama_get_memory(ctx.get()), false);
  auto start = decode_prompt_tokens(ctx, Tokens{fixture::byte_token('a')}, 0, kivo::CancelFlag{});
  if (!start) std::exit(1);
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
  return static_cast<double>(totals.generated_tokens) / gen_s;
}

Figures our_loop(llama_model* model, std::uint32_t threads, const std::string* grammar) {
  Figures f;
  std::tie(f.prompt_tps, f.fresh_prompt_tps) = prompt_runs(model, threads);
  LlmContext ctx = make_context(model, threads);
  int generated = 0;
  generation_run(ctx, grammar, generated);  // warm-up, as llama-bench does
  for (int r = 0; r < kRepeats; ++r) f.gen_tps += generation_run(ctx, grammar, generated) / kRepeats;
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

struct Goals {
  std::string lines;
  bool met = true;
};

// Writes and loads one model, then runs the rounds; false when something could not run.
bool bench_model(const std::filesystem::path& path, const fixture::ModelSpec& spec, const char* label,
                 std::uint32_t threads, int rounds, const std::filesystem::path& bench, Goals& goals) {
  if (auto err = fixture::write_model(path, spec); !err.empty()) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return false;
  }
  std::printf("\nmodel %s: granite, %u layers, width %u, vocabulary %u, %.0f MB; %u threads, batch 512\n", label,
              spec.n_layer, spec.n_embd, static_cast<unsigned>(fixture::kVocabSize) + spec.extra_tokens,
              std::filesystem::file_size(path) / 1e6, threads);
  auto model = load_generation_model(path, "granite");
  if (!model) {
    std::fprintf(stderr, "%s\n", model.error().message().c_str());
    return false;
  }
  // Lower-case letters only under the grammar, so the reply never ends before the token count.
  const std::string grammar = "root ::= [a-z]+ \"!\"\n";
  std::printf("%-6s %-22s %14s %14s\n", "round", "", "prompt tok/s", "generate tok/s");
  std::vector<double> prompt_ratio, gen_ratio, grammar_ratio, fresh_ratio;
  std::vector<double> our_prompt, our_gen, ref_prompt, ref_gen;
  for (int round = 0; round < rounds; ++round) {
    Figures ours, plain, ref;
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == (round % 2 == 0)) {
        ours = our_loop(model->model.get(), threads, &grammar);
        plain = our_loop(model->model.get(), threads, nullptr);
      } else if (!llama_bench(bench, path, threads, ref) || ref.prompt_tps <= 0 || ref.gen_tps <= 0) {
        std::printf("llama-bench did not run: no figure\n");
        return false;
      }
    }
    std::printf("%-6d %-22s %14.1f %14.1f\n", round + 1, "llama-bench", ref.prompt_tps, ref.gen_tps);
    std::printf("%-6s %-22s %14.1f %14.1f   (%d tokens per run)\n", "", "kivo loop, grammar", ours.prompt_tps,
                ours.gen_tps, ours.generated);
    // Without a grammar the random model may end its reply early; the count shows how many it wrote.
    std::printf("%-6s %-22s %14.1f %14.1f   (%d tokens per run)\n", "", "kivo loop, no grammar", plain.prompt_tps,
                plain.gen_tps, plain.generated);
    std::printf("%-6s %-22s %14.1f\n", "", "kivo, new context", (ours.fresh_prompt_tps + plain.fresh_prompt_tps) / 2);
    // Both of our runs decode the same prompt: the figure is their mean.
    const double prompt = (ours.prompt_tps + plain.prompt_tps) / 2;
    prompt_ratio.push_back(prompt / ref.prompt_tps);
    fresh_ratio.push_back((ours.fresh_prompt_tps + plain.fresh_prompt_tps) / 2 / ref.prompt_tps);
    gen_ratio.push_back(plain.gen_tps / ref.gen_tps);
    grammar_ratio.push_back(ours.gen_tps / ref.gen_tps);
    our_prompt.push_back(prompt);
    our_gen.push_back(plain.gen_tps);
    ref_prompt.push_back(ref.prompt_tps);
    ref_gen.push_back(ref.gen_tps);
  }
  const auto at = [](std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
  };
  std::printf("ratios over %d rounds (min / median / max):\n", rounds);
  std::printf("  prompt                %.2f / %.2f / %.2f\n", at(prompt_ratio, 0), at(prompt_ratio, 0.5),
              at(prompt_ratio, 1));
  std::printf("  prompt, new context   %.2f / %.2f / %.2f\n", at(fresh_ratio, 0), at(fresh_ratio, 0.5),
              at(fresh_ratio, 1));
  std::printf("  generate, no grammar  %.2f / %.2f / %.2f\n", at(gen_ratio, 0), at(gen_ratio, 0.5), at(gen_ratio, 1));
  std::printf("  generate, grammar     %.2f / %.2f / %.2f\n", at(grammar_ratio, 0), at(grammar_ratio, 0.5),
              at(grammar_ratio, 1));
  constexpr double kGoal = 0.95;
  const bool prompt_met = at(prompt_ratio, 0.5) >= kGoal, gen_met = at(gen_ratio, 0.5) >= kGoal;
  char line[512];
  std::snprintf(line, sizeof line,
                "%-4s prompt tok/s                ours %8.1f   llama-bench %8.1f   ratio %.2f   goal >= %.2f  %s\n",
                label, at(our_prompt, 0.5), at(ref_prompt, 0.5), at(prompt_ratio, 0.5), kGoal,
                prompt_met ? "met" : "MISSED");
  goals.lines += line;
  std::snprintf(line, sizeof line,
                "%-4s prompt tok/s, new context   ratio %.2f to llama-bench's warm context   goal: none\n", label,
                at(fresh_ratio, 0.5));
  goals.lines += line;
  std::snprintf(line, sizeof line,
                "%-4s generate tok/s, no grammar  ours %8.1f   llama-bench %8.1f   ratio %.2f   goal >= %.2f  %s\n",
                label, at(our_gen, 0.5), at(ref_gen, 0.5), at(gen_ratio, 0.5), kGoal, gen_met ? "met" : "MISSED");
  goals.lines += line;
  std::snprintf(line, sizeof line,
                "%-4s generate tok/s, grammar     ratio %.2f to llama-bench's plain generation   goal: none\n", label,
                at(grammar_ratio, 0.5));
  goals.lines += line;
  goals.met = goals.met && prompt_met && gen_met;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t threads = 4;
  std::uint32_t layers = 6;
  bool keep = false;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc)
      threads = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    else if (a == "--layers" && i + 1 < argc)
      layers = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    else if (a == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--keep")
      keep = true;
  }
  init_llama_backend();
  const std::filesystem::path bench = KIVO_LLAMA_BENCH;
  if (!std::filesystem::exists(bench)) {
    std::printf("llama-bench not built (%s): run scripts/setup.sh; no figure without the reference\n", bench.c_str());
    return 1;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("kivo-llm-bench-" + std::to_string(::getpid()));
  fixture::ModelSpec spec = fixture::random_granite(7);
  spec.n_embd = 1024;
  spec.n_layer = layers;
  spec.n_head = 16;
  spec.n_ff = 2816;
  fixture::ModelSpec quantized = spec;
  quantized.extra_tokens = 32768 - fixture::kVocabSize;
  quantized.quantize_q4 = true;
  Goals goals;
  const bool ran = bench_model(dir / "f32.gguf", spec, "f32", threads, rounds, bench, goals) &&
                   bench_model(dir / "q4.gguf", quantized, "q4", threads, rounds, bench, goals);
  if (!keep) std::filesystem::remove_all(dir);
  if (!ran) return 1;
  std::printf("\nfigures (ours, the reference, the ratio and the goal; medians over the rounds):\n%s",
              goals.lines.c_str());
  return goals.met ? 0 : 1;
}
