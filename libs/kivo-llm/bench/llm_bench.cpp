// Prompt and generation speed of our loop against llama.cpp's own llama-bench, built from the same
// source with the same flags (scripts/setup.sh puts it into the dependency prefix), on the same
// generated model of random weights, with the same thread count, batch size and context size, each
// timed as llama-bench times itself (one context per test, a warm-up run, then every run on the
// emptied context). The prompt as a request pays it, a context of 4,096 tokens made and then its
// first decode, is shown beside it with no goal.
//
// Each figure is measured as a pair, ours and llama-bench's one right after the other, so that a
// shared machine's load, which changes from one minute to the next, weighs on both sides of a ratio
// alike; the order within the pairs alternates from round to round, and the ratios are given as
// min, median and max over the rounds. Goal: our prompt decoding and our generation without a
// grammar at least 0.95 times llama-bench's in the median round (the loop around llama.cpp should
// cost little); the grammar's generation is shown beside them with no goal, since llama-bench has no
// grammar. Two models: float32 weights with the fixture's byte vocabulary (261 tokens), and 4-bit
// (Q4_0) weights with a vocabulary of real size (32,768 tokens), where the output layer and the
// grammar's check of every candidate token cost what they cost on a shipped model. The last lines are
// the judged figures, one each with ours, llama-bench's, the ratio and the goal; the figures with no
// goal are in each model's ratios above them. Exit 1 on a miss or without llama-bench. `--only prompt` or `--only generate` measures and judges one of the two.
//
//   kivo-llm-bench [--threads N] [--layers N] [--rounds N] [--only prompt|generate] [--keep]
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
  double fresh_prompt_tps = 0;  // a request's prompt: its context made, then the first decode
  double gen_tps = 0;
};

// Which figures a run measures.
struct Parts {
  bool prompt = true;
  bool generate = true;
};

// The context a structured run makes for each request.
constexpr std::uint32_t kRequestContext = 4096;

// The contexts llama-bench makes for its two tests: room for the prompt alone (-n 0) and for the
// generation alone (-p 0; ours also holds the one-token prompt it starts from). The backend rounds
// both up to a multiple of 256 cells, so the two sides attend over caches of the same size.
constexpr std::uint32_t kPromptContext = kPromptTokens;
constexpr std::uint32_t kGenerateContext = 1 + kGenTokens;

LlmContext make_context(llama_model* model, std::uint32_t threads, std::uint32_t size) {
  auto ctx = create_llm_context(model, size, threads, threads);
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
// emptied context. Also the prompt as a request pays it (no goal): a context of a request's size
// made, then its first decode, which meets memory no decode has touched yet.
std::pair<double, double> prompt_runs(llama_model* model, std::uint32_t threads) {
  const Tokens prompt = bench_prompt();
  double fresh_tps = 0;
  {
    auto t0 = Clock::now();
    LlmContext ctx = make_context(model, threads, kRequestContext);
    if (!decode_prompt_tokens(ctx, prompt, 0, kivo::CancelFlag{})) std::exit(1);
    fresh_tps = kPromptTokens / seconds_since(t0);
  }
  LlmContext ctx = make_context(model, threads, kPromptContext);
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

// Generation as llama-bench times it: a warm-up run, then the runs on the same context.
double generation_runs(llama_model* model, std::uint32_t threads, const std::string* grammar, int& generated) {
  LlmContext ctx = make_context(model, threads, kGenerateContext);
  generation_run(ctx, grammar, generated);  // warm-up, as llama-bench does
  double tps = 0;
  for (int r = 0; r < kRepeats; ++r) tps += generation_run(ctx, grammar, generated) / kRepeats;
  return tps;
}

// One llama-bench test: the prompt alone (-n 0) or the generation alone (-p 0); its mean tokens per
// second, or 0 when it did not run.
double llama_bench(const std::filesystem::path& bench, const std::filesystem::path& model, std::uint32_t threads,
                   bool prompt) {
  const int n_prompt = prompt ? kPromptTokens : 0, n_gen = prompt ? 0 : kGenTokens;
  const std::string cmd = "'" + bench.string() + "' -m '" + model.string() + "' -p " + std::to_string(n_prompt) +
                          " -n " + std::to_string(n_gen) + " -t " + std::to_string(threads) + " -b 512 -ub 512 -r " +
                          std::to_string(kRepeats) + " -o json 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return 0;
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  if (::pclose(p) != 0) return 0;
  auto j = nlohmann::json::parse(out, nullptr, false);
  if (!j.is_array()) return 0;
  for (const auto& row : j)
    if (row.value("n_prompt", -1) == n_prompt && row.value("n_gen", -1) == n_gen) return row.value("avg_ts", 0.0);
  return 0;
}

// Runs the two sides of one figure right after each other, ours first when `ours_first`.
template <class Ours, class Reference>
void pair(bool ours_first, Ours&& ours, Reference&& reference) {
  if (ours_first) {
    ours();
    reference();
  } else {
    reference();
    ours();
  }
}

struct Goals {
  std::string lines;
  bool met = true;
};

// Writes and loads one model, then runs the rounds; false when something could not run.
bool bench_model(const std::filesystem::path& path, const fixture::ModelSpec& spec, const char* label,
                 std::uint32_t threads, int rounds, Parts parts, const std::filesystem::path& bench, Goals& goals) {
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
  llama_model* const m = model->model.get();
  // Lower-case letters only under the grammar, so the reply never ends before the token count.
  const std::string grammar = "root ::= [a-z]+ \"!\"\n";
  std::printf("%-6s %-22s %14s %14s\n", "round", "", "prompt tok/s", "generate tok/s");
  std::vector<double> prompt_ratio, gen_ratio, grammar_ratio, fresh_ratio;
  std::vector<double> our_prompt, our_gen, ref_prompt, ref_gen;
  for (int round = 0; round < rounds; ++round) {
    const bool ours_first = round % 2 == 0;
    Figures ours, ref;
    double grammar_tps = 0;
    int plain_generated = 0, grammar_generated = 0;
    if (parts.prompt)
      pair(
          ours_first, [&] { std::tie(ours.prompt_tps, ours.fresh_prompt_tps) = prompt_runs(m, threads); },
          [&] { ref.prompt_tps = llama_bench(bench, path, threads, true); });
    if (parts.generate) {
      pair(
          ours_first, [&] { ours.gen_tps = generation_runs(m, threads, nullptr, plain_generated); },
          [&] { ref.gen_tps = llama_bench(bench, path, threads, false); });
      grammar_tps = generation_runs(m, threads, &grammar, grammar_generated);
    }
    if ((parts.prompt && ref.prompt_tps <= 0) || (parts.generate && ref.gen_tps <= 0)) {
      std::printf("llama-bench did not run: no figure\n");
      return false;
    }
    std::printf("%-6d %-22s %14.1f %14.1f\n", round + 1, "llama-bench", ref.prompt_tps, ref.gen_tps);
    // Without a grammar the random model may end its reply early; the count shows how many it wrote.
    std::printf("%-6s %-22s %14.1f %14.1f", "", "kivo loop, no grammar", ours.prompt_tps, ours.gen_tps);
    if (parts.generate) std::printf("   (%d tokens per run)", plain_generated);
    std::printf("\n");
    if (parts.generate)
      std::printf("%-6s %-22s %14s %14.1f   (%d tokens per run)\n", "", "kivo loop, grammar", "", grammar_tps,
                  grammar_generated);
    if (parts.prompt) {
      std::printf("%-6s %-22s %14.1f\n", "", "kivo, as a request", ours.fresh_prompt_tps);
      prompt_ratio.push_back(ours.prompt_tps / ref.prompt_tps);
      fresh_ratio.push_back(ours.fresh_prompt_tps / ref.prompt_tps);
      our_prompt.push_back(ours.prompt_tps);
      ref_prompt.push_back(ref.prompt_tps);
    }
    if (parts.generate) {
      gen_ratio.push_back(ours.gen_tps / ref.gen_tps);
      grammar_ratio.push_back(grammar_tps / ref.gen_tps);
      our_gen.push_back(ours.gen_tps);
      ref_gen.push_back(ref.gen_tps);
    }
  }
  const auto at = [](std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
  };
  const auto spread = [&](const char* name, const std::vector<double>& v) {
    if (!v.empty()) std::printf("  %-37s %.2f / %.2f / %.2f\n", name, at(v, 0), at(v, 0.5), at(v, 1));
  };
  std::printf("ratios over %d rounds (min / median / max):\n", rounds);
  spread("prompt", prompt_ratio);
  spread("prompt, as a request (shown, no goal)", fresh_ratio);
  spread("generate, no grammar", gen_ratio);
  spread("generate, grammar (shown, no goal)", grammar_ratio);
  constexpr double kGoal = 0.95;
  char line[512];
  if (parts.prompt) {
    const bool met = at(prompt_ratio, 0.5) >= kGoal;
    std::snprintf(line, sizeof line,
                  "%-4s prompt tok/s                ours %8.1f   llama-bench %8.1f   ratio %.2f   goal >= %.2f  %s\n",
                  label, at(our_prompt, 0.5), at(ref_prompt, 0.5), at(prompt_ratio, 0.5), kGoal,
                  met ? "met" : "MISSED");
    goals.lines += line;
    goals.met = goals.met && met;
  }
  if (parts.generate) {
    const bool met = at(gen_ratio, 0.5) >= kGoal;
    std::snprintf(line, sizeof line,
                  "%-4s generate tok/s, no grammar  ours %8.1f   llama-bench %8.1f   ratio %.2f   goal >= %.2f  %s\n",
                  label, at(our_gen, 0.5), at(ref_gen, 0.5), at(gen_ratio, 0.5), kGoal, met ? "met" : "MISSED");
    goals.lines += line;
    goals.met = goals.met && met;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t threads = 4;
  std::uint32_t layers = 6;
  bool keep = false;
  int rounds = 3;
  Parts parts;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc)
      threads = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    else if (a == "--layers" && i + 1 < argc)
      layers = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    else if (a == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--only" && i + 1 < argc) {
      const std::string part = argv[++i];
      if (part != "prompt" && part != "generate") {
        std::fprintf(stderr, "--only takes prompt or generate\n");
        return 2;
      }
      parts.prompt = part == "prompt";
      parts.generate = part == "generate";
    } else if (a == "--keep")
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
  const bool ran = bench_model(dir / "f32.gguf", spec, "f32", threads, rounds, parts, bench, goals) &&
                   bench_model(dir / "q4.gguf", quantized, "q4", threads, rounds, parts, bench, goals);
  if (!keep) std::filesystem::remove_all(dir);
  if (!ran) return 1;
  std::printf("\nfigures (ours, the reference, the ratio and the goal; medians over the rounds):\n%s",
              goals.lines.c_str());
  return goals.met ? 0 : 1;
}
