/*
 * Starts llama.cpp once per process, checks CPU features, and turns model files into owning
 * handles and loaded models into contexts. A load vets the file, lets llama.cpp read it, then
 * checks the declared architecture and one property (context length or vector width); a return at
 * a failed check frees the model through ModelHandle. create_llm_context builds on a model it does
 * not own and gives the context its thread pools. Failures, caught exceptions included, come back
 * as LlmError values. load_embedding_model starts the backend itself; load_generation_model and
 * create_llm_context do not call it, so their callers see to that first.
 */
#include "kivo/llm/engine.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <string>

#include <ggml-cpu.h>
#include <llama.h>

#include "kivo/core/utf8.hpp"
#include "kivo/llm/model_check.hpp"

#include "engine_detail.hpp"

namespace kivo::llm {
namespace {

void discard_log(ggml_log_level, const char*, void*) {}

// Raised inside the call_once body, so a value above one would mean the guard had failed.
std::atomic<int> g_backend_inits{0};

// Reads one metadata text; absent (or unreadable) gives the empty text.
std::string meta_text(const llama_model* model, const char* key) {
  std::string buf(256, '\0');
  // The result is the full length of the value even when the buffer cut it. A 255-byte value fits
  // with its terminator; a 256-byte one gives n = 256 and is read again into 257 bytes.
  int n = llama_model_meta_val_str(model, key, buf.data(), buf.size());
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) >= buf.size()) {
    buf.assign(static_cast<std::size_t>(n) + 1, '\0');
    n = llama_model_meta_val_str(model, key, buf.data(), buf.size());
    if (n < 0) return {};
  }
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

bool has_meta(const llama_model* model, const char* key) {
  char c;
  // Only the sign of the result matters, so one byte is enough. A key whose value is empty still
  // counts as present.
  return llama_model_meta_val_str(model, key, &c, 1) >= 0;
}

// Loads a file with the default parameters; the loader's texts on failure. A file that is there is
// vetted first (our own checks, and once a trial in a child program), since llama.cpp aborts the
// process on some malformed files; a missing one is left to the backend, which gives no model.
LlmResult<ModelHandle> load_file(const std::filesystem::path& path, const std::string& architecture, ModelRole role) {
  const std::string& native = path.native();
  // c_str() ends at the first nul byte, so without this check a shortened path would be opened.
  if (auto nul = native.find('\0'); nul != std::string::npos)
    return std::unexpected(
        LlmError::load("null byte in string nul byte found in provided data at position: " + std::to_string(nul)));
  if (!is_valid_utf8(native)) return std::unexpected(LlmError::load("failed to convert path " + native + " to str"));
  std::error_code ec;
  // With an error code, exists() answers false instead of throwing, so a path that cannot be
  // examined also goes straight to the backend.
  if (std::filesystem::exists(path, ec)) KIVO_TRY(vet_model_file(path, architecture, role));
  try {
    llama_model* model = llama_model_load_from_file(native.c_str(), llama_model_default_params());
    if (!model) return std::unexpected(LlmError::load("null result from llama cpp"));
    // From here the handle owns the model, so callers can return early without freeing it.
    return ModelHandle(model);
  } catch (const std::exception& e) {
    return std::unexpected(LlmError::load(e.what()));
  } catch (...) {
    return std::unexpected(LlmError::load("null result from llama cpp"));
  }
}

LlmResult<void> check_architecture(const llama_model* model, const std::string& expected) {
  // A missing key reads as empty text, so it fails as a mismatch and the message shows empty
  // quotes.
  const std::string actual = meta_text(model, "general.architecture");
  if (actual == expected) return {};
  return std::unexpected(LlmError::load("expected a " + expected + " model, the file declares `" + actual + "`"));
}

}  // namespace

void init_llama_backend() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_backend_inits.fetch_add(1);
    // Silenced before the backend starts, so not even its set-up can write to the console.
    llama_log_set(discard_log, nullptr);
    llama_backend_init();
  });
}

int detail::backend_init_calls() { return g_backend_inits.load(); }

CpuFeatures detect_cpu_features() {
  // The static is set up once, even under concurrent first calls; later calls return the stored
  // answer.
  static const CpuFeatures features = [] {
    __builtin_cpu_init();
    return CpuFeatures{__builtin_cpu_supports("avx2") != 0, __builtin_cpu_supports("fma") != 0,
                       __builtin_cpu_supports("f16c") != 0};
  }();
  return features;
}

LlmResult<void> check_cpu_features(const CpuProbe& probe) {
  const CpuFeatures f = probe();
  std::string missing;
  // Collects each missing feature instead of stopping at the first. With only avx2 present the
  // message ends in "fma, f16c".
  auto add = [&](bool present, const char* name) {
    if (present) return;
    if (!missing.empty()) missing += ", ";
    missing += name;
  };
  add(f.avx2, "avx2");
  add(f.fma, "fma");
  add(f.f16c, "f16c");
  if (missing.empty()) return {};
  return std::unexpected(LlmError::unsupported("this CPU lacks " + missing));
}

ModelHandle& ModelHandle::operator=(ModelHandle&& o) noexcept {
  // Without this test, assigning a handle to itself would free the model and then keep the dead
  // pointer.
  if (this != &o) {
    if (model_) llama_model_free(model_);
    model_ = std::exchange(o.model_, nullptr);
  }
  return *this;
}

ModelHandle::~ModelHandle() {
  if (model_) llama_model_free(model_);
}

const llama_vocab* ModelHandle::vocab() const { return model_ ? llama_model_get_vocab(model_) : nullptr; }

SharedGenerationModel::SharedGenerationModel(GenerationModel&& loaded, std::uint32_t threads_,
                                             std::uint32_t batch_threads_)
    : name(std::move(loaded.name)), model(std::move(loaded.model)), threads(threads_), batch_threads(batch_threads_) {}

LlmResult<GenerationModel> load_generation_model(const std::filesystem::path& path,
                                                 const std::string& expected_architecture) {
  ModelHandle model = KIVO_TRY(load_file(path, expected_architecture, ModelRole::generation));
  KIVO_TRY(check_architecture(model.get(), expected_architecture));
  const std::int32_t context = llama_model_n_ctx_train(model.get());
  // The smallest accepted training context is 32768 tokens; 32767 is refused.
  if (context <= 32767)
    return std::unexpected(
        LlmError::load("the model's context is " + std::to_string(context) + " tokens, too small for meeting notes"));
  GenerationModel out;
  out.name = has_meta(model.get(), "general.name") ? meta_text(model.get(), "general.name") : expected_architecture;
  out.model = std::move(model);
  return out;
}

LlmResult<EmbeddingModel> load_embedding_model(const std::filesystem::path& path, const EmbeddingModelSpec& spec) {
  init_llama_backend();
  ModelHandle model = KIVO_TRY(load_file(path, spec.architecture, ModelRole::embedding));
  KIVO_TRY(check_architecture(model.get(), spec.architecture));
  // A width too large for a signed 32-bit value becomes -1, which no real width equals, so the
  // cast cannot wrap into a match. The message below still prints the requested width.
  const std::int32_t expected =
      spec.vector_width > static_cast<std::uint32_t>(INT32_MAX) ? -1 : static_cast<std::int32_t>(spec.vector_width);
  const std::int32_t width = llama_model_n_embd(model.get());
  if (width != expected)
    return std::unexpected(LlmError::load("expected " + std::to_string(spec.vector_width) +
                                          "-wide vectors, the file gives " + std::to_string(width)));
  EmbeddingModel out;
  out.name = has_meta(model.get(), "general.name") ? meta_text(model.get(), "general.name") : spec.display_name;
  out.model = std::move(model);
  out.spec = spec;
  return out;
}

ThreadPools::~ThreadPools() {
  // Both members may name the same pool when the thread counts are equal, and it must be freed
  // only once.
  if (batch && batch != generation) ggml_threadpool_free(batch);
  if (generation) ggml_threadpool_free(generation);
}

ThreadPools attach_thread_pools(llama_context* ctx, std::uint32_t threads, std::uint32_t batch_threads) {
  ThreadPools pools;
  ggml_threadpool_params gp = ggml_threadpool_params_default(static_cast<int>(std::max<std::uint32_t>(threads, 1)));
  pools.generation = ggml_threadpool_new(&gp);
  // With no generation pool nothing is attached, and the context runs on llama.cpp's own
  // threading.
  if (!pools.generation) return pools;
  if (batch_threads == threads) {
    pools.batch = pools.generation;
  } else {
    ggml_threadpool_params bp =
        ggml_threadpool_params_default(static_cast<int>(std::max<std::uint32_t>(batch_threads, 1)));
    pools.batch = ggml_threadpool_new(&bp);
  }
  // If only the batch pool failed, the generation pool serves both roles. pools.batch stays null,
  // so the destructor still frees one pool.
  llama_attach_threadpool(ctx, pools.generation, pools.batch ? pools.batch : pools.generation);
  return pools;
}

LlmContext::~LlmContext() {
  // The destructor body runs before members are destroyed, so the context is gone before anything
  // held beside it.
  if (ctx_) llama_free(ctx_);
}

// An empty context reports zero, so the prompt-length checks made against it find no room.
std::uint32_t LlmContext::size() const { return ctx_ ? llama_n_ctx(ctx_) : 0; }

LlmResult<LlmContext> create_llm_context(llama_model* model, std::uint32_t context_size, std::uint32_t threads,
                                         std::uint32_t batch_threads) {
  llama_context_params params = llama_context_default_params();
  params.n_ctx = context_size;
  // Must be at least kPromptBatch in generate.cpp, since llama_decode does not take a batch larger
  // than n_batch.
  params.n_batch = 512;
  params.n_ubatch = 512;
  params.n_threads = static_cast<std::int32_t>(threads);
  params.n_threads_batch = static_cast<std::int32_t>(batch_threads);
  try {
    llama_context* ctx = llama_init_from_model(model, params);
    if (!ctx) return std::unexpected(LlmError::load("null reference from llama.cpp"));
    return LlmContext(ctx, model, attach_thread_pools(ctx, threads, batch_threads));
  } catch (const std::exception& e) {
    return std::unexpected(LlmError::load(e.what()));
  }
}

}  // namespace kivo::llm
