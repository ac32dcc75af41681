// Malformed model files: each is a fixture model with one field changed, and each is refused with the
// check it fails, by the loader and by the install's check, while this process stays up. Files the
// checks pass but llama.cpp cannot use are caught by the trial in the child program.
#include "kivo/llm/model_check.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <ggml.h>
#include <gguf.h>
#include <gtest/gtest.h>
#include <llama.h>
#include <sys/stat.h>

#include "kivo/llm/catalogue.hpp"
#include "kivo/llm/engine.hpp"
#include "kivo/llm/generate.hpp"
#include "kivo/llm/notes.hpp"
#include "kivo/llm/prompt.hpp"
#include "kivo/testing/command_output.hpp"

#include "gguf_fixture.hpp"
#include "llm_test_support.hpp"

namespace kivo::llm {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void write_all(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

template <class T>
void put(std::string& bytes, std::size_t at, T value) {
  ASSERT_LE(at + sizeof(T), bytes.size());
  std::memcpy(bytes.data() + at, &value, sizeof(T));
}

template <class T>
T get(const std::string& bytes, std::size_t at) {
  T v{};
  std::memcpy(&v, bytes.data() + at, sizeof(T));
  return v;
}

// Where a GGUF string (its 64-bit length, then its bytes) ends: the first occurrence in the file.
std::size_t after_text(const std::string& bytes, const std::string& text) {
  std::string needle(8, '\0');
  const std::uint64_t n = text.size();
  std::memcpy(needle.data(), &n, 8);
  needle += text;
  const auto at = bytes.find(needle);
  EXPECT_NE(at, std::string::npos) << text;
  return at == std::string::npos ? 0 : at + needle.size();
}

// A tensor's entry in the tensor table: its dimension count, dimensions, type and offset.
struct TensorEntry {
  std::size_t dims_at;
  std::uint32_t dims;
  std::size_t type_at;
  std::size_t offset_at;
};
TensorEntry tensor_entry(const std::string& bytes, const std::string& name) {
  TensorEntry e{};
  e.dims_at = after_text(bytes, name);
  e.dims = get<std::uint32_t>(bytes, e.dims_at);
  e.type_at = e.dims_at + 4 + 8 * e.dims;
  e.offset_at = e.type_at + 4;
  return e;
}

// A byte-level change of the written file.
using Spoil = std::function<void(std::string& bytes)>;

void spoil_bytes(const fs::path& p, const Spoil& spoil) {
  std::string bytes = read_all(p);
  spoil(bytes);
  write_all(p, bytes);
}

// The tensor's data in the file, found through the gguf interface.
std::pair<std::size_t, std::size_t> tensor_data(const fs::path& p, const std::string& name) {
  gguf_init_params init{true, nullptr};
  gguf_context* g = gguf_init_from_file(p.c_str(), init);
  EXPECT_NE(g, nullptr);
  if (!g) return {0, 0};
  const auto id = gguf_find_tensor(g, name.c_str());
  const std::size_t at = gguf_get_data_offset(g) + gguf_get_tensor_offset(g, id);
  const std::size_t size = gguf_get_tensor_size(g, id);
  gguf_free(g);
  return {at, size};
}

struct Case {
  const char* label;
  std::function<void(const fs::path&)> spoil;
  std::string expected;  // the check's text, as the loader's detail ends with it
};

std::function<void(const fs::path&)> meta(std::function<void(gguf_context*)> edit) {
  return [edit](const fs::path& p) {
    ASSERT_EQ(fixture::edit_model(p, [&](gguf_context* g, ggml_context*) { edit(g); }), "");
  };
}
std::function<void(const fs::path&)> bytes(Spoil spoil) {
  return [spoil](const fs::path& p) { spoil_bytes(p, spoil); };
}
std::function<void(const fs::path&)> cut_to(std::function<std::size_t(std::size_t)> size) {
  return [size](const fs::path& p) { fs::resize_file(p, size(fs::file_size(p))); };
}

// Every token's type set by `type_of(id)`, written back as the 32-bit list llama.cpp reads.
void set_token_types(gguf_context* g, const std::function<std::int32_t(std::size_t)>& type_of) {
  const auto key = gguf_find_key(g, "tokenizer.ggml.token_type");
  ASSERT_GE(key, 0);
  std::vector<std::int32_t> types(gguf_get_arr_n(g, key));
  for (std::size_t i = 0; i < types.size(); ++i) types[i] = type_of(i);
  gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());
}

// The text of token `id` replaced in the vocabulary.
void set_token_text(gguf_context* g, std::size_t id, const std::string& text) {
  const auto key = gguf_find_key(g, "tokenizer.ggml.tokens");
  ASSERT_GE(key, 0);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < gguf_get_arr_n(g, key); ++i) texts.emplace_back(gguf_get_arr_str(g, key, i));
  ASSERT_LT(id, texts.size());
  texts[id] = text;
  std::vector<const char*> ptrs;
  for (const auto& t : texts) ptrs.push_back(t.c_str());
  gguf_set_arr_str(g, "tokenizer.ggml.tokens", ptrs.data(), ptrs.size());
}

// A vocabulary whose token for the one byte `c` is spelled twice over (`spelled`: its text in the
// byte-level alphabet), so no token is `c` alone.
std::function<void(const fs::path&)> without_token_for(char c, const std::string& spelled) {
  return meta([c, spelled](gguf_context* g) {
    set_token_text(g, static_cast<std::size_t>(fixture::byte_token(static_cast<unsigned char>(c))), spelled + spelled);
  });
}

std::string no_token_text(const char* shown) {
  return std::string("the model failed its trial load: the model's vocabulary has no token for ") + shown +
         " alone, which the program's grammars write";
}

std::vector<Case> malformed_cases() {
  const std::uint64_t huge = std::uint64_t(1) << 40;
  return {
      {"empty file", cut_to([](auto) { return 0; }), "the file is 0 bytes long, too short for a GGUF model"},
      {"four bytes", cut_to([](auto) { return 4; }), "the file is 4 bytes long, too short for a GGUF model"},
      {"wrong magic", bytes([](auto& b) { b[3] = 'X'; }), "not a GGUF file (its first four bytes are not \"GGUF\")"},
      {"version 1", bytes([](auto& b) { put<std::uint32_t>(b, 4, 1); }), "GGUF version 1 is not supported (2 or 3)"},
      {"version 99", bytes([](auto& b) { put<std::uint32_t>(b, 4, 99); }), "GGUF version 99 is not supported (2 or 3)"},
      {"tensor count 2^40", bytes([=](auto& b) { put<std::uint64_t>(b, 8, huge); }),
       "1099511627776 tensors are over the limit of 65536"},
      {"metadata count 2^40", bytes([=](auto& b) { put<std::uint64_t>(b, 16, huge); }),
       "1099511627776 metadata entries are over the limit of 65536"},
      {"first key 2^40 bytes long", bytes([=](auto& b) { put<std::uint64_t>(b, 24, huge); }),
       "metadata entry 0: a text of 1099511627776 bytes is over the limit of 65535"},
      {"cut inside the metadata", cut_to([](auto) { return 300; }), "the file ends inside its metadata"},
      {"cut inside the tensor data", cut_to([](auto n) { return n - 4096; }), "lies past the end of the file"},
      {"value of an unknown type",
       bytes([](auto& b) { put<std::uint32_t>(b, after_text(b, "general.architecture"), 99); }),
       "metadata general.architecture: unknown type 99"},
      {"array of arrays", bytes([](auto& b) { put<std::uint32_t>(b, after_text(b, "tokenizer.ggml.tokens") + 4, 9); }),
       "metadata tokenizer.ggml.tokens: an array of arrays"},
      {"array of 2^40 scores",
       bytes([=](auto& b) { put<std::uint64_t>(b, after_text(b, "tokenizer.ggml.scores") + 8, huge); }),
       "metadata tokenizer.ggml.scores: an array of 1099511627776 values is over the limit of 16777216"},
      {"boolean 7", bytes([](auto& b) { b[after_text(b, "tokenizer.ggml.add_bos_token") + 4] = 7; }),
       "metadata tokenizer.ggml.add_bos_token: not a boolean"},
      {"tensor of 5 dimensions",
       bytes([](auto& b) { put<std::uint32_t>(b, tensor_entry(b, "output_norm.weight").dims_at, 5); }),
       "tensor output_norm.weight has 5 dimensions (1..4)"},
      {"tensor dimension 0",
       bytes([](auto& b) { put<std::int64_t>(b, tensor_entry(b, "output_norm.weight").dims_at + 4, 0); }),
       "tensor output_norm.weight has a dimension of 0"},
      {"tensor type 200",
       bytes([](auto& b) { put<std::uint32_t>(b, tensor_entry(b, "output_norm.weight").type_at, 200); }),
       "tensor output_norm.weight has the unknown type 200"},
      {"tensor off its alignment", bytes([](auto& b) {
         const auto at = tensor_entry(b, "output_norm.weight").offset_at;
         put<std::uint64_t>(b, at, get<std::uint64_t>(b, at) + 1);
       }),
       "tensor output_norm.weight is not aligned to 32 bytes"},
      {"tensors overlapping", bytes([](auto& b) {
         const auto from = tensor_entry(b, "output_norm.weight").offset_at;
         put<std::uint64_t>(b, tensor_entry(b, "blk.0.attn_norm.weight").offset_at, get<std::uint64_t>(b, from));
       }),
       "overlap"},
      {"alignment 3",
       [](const fs::path& p) {
         ASSERT_EQ(fixture::edit_model(
                       p, [](gguf_context* g, ggml_context*) { gguf_set_val_u32(g, "general.alignment", 64); }),
                   "");
         spoil_bytes(p, [](auto& b) { put<std::uint32_t>(b, after_text(b, "general.alignment") + 4, 3); });
       },
       "general.alignment is not a power of two"},
      {"no architecture", meta([](auto* g) { gguf_remove_key(g, "general.architecture"); }),
       "expected a granite model, the file declares ``"},
      {"block count 0", meta([](auto* g) { gguf_set_val_u32(g, "granite.block_count", 0); }),
       "granite.block_count is 0, not 1..512"},
      {"block count 100000", meta([](auto* g) { gguf_set_val_u32(g, "granite.block_count", 100000); }),
       "granite.block_count is 100000, not 1..512"},
      {"block count above the blocks", meta([](auto* g) { gguf_set_val_u32(g, "granite.block_count", 3); }),
       "block 2 of 3 has no tensors"},
      {"block count below the blocks", meta([](auto* g) { gguf_set_val_u32(g, "granite.block_count", 1); }),
       "belongs to block 1 of a 1-block model"},
      {"block count as text", meta([](auto* g) { gguf_set_val_str(g, "granite.block_count", "2"); }),
       "granite.block_count is not a whole number"},
      {"embedding length 0", meta([](auto* g) { gguf_set_val_u32(g, "granite.embedding_length", 0); }),
       "granite.embedding_length is 0, not 1..65536"},
      {"embedding length unlike the tensors",
       meta([](auto* g) { gguf_set_val_u32(g, "granite.embedding_length", 96); }),
       "tensor token_embd.weight is [64, 261], the metadata gives [96, 261]"},
      {"no context length", meta([](auto* g) { gguf_remove_key(g, "granite.context_length"); }),
       "granite.context_length is missing"},
      {"feed-forward length 0", meta([](auto* g) { gguf_set_val_u32(g, "granite.feed_forward_length", 0); }),
       "granite.feed_forward_length is 0, not 1..1048576"},
      {"head count 0", meta([](auto* g) { gguf_set_val_u32(g, "granite.attention.head_count", 0); }),
       "granite.attention.head_count is 0, not 1..1024"},
      {"key-value heads that do not divide the heads",
       meta([](auto* g) { gguf_set_val_u32(g, "granite.attention.head_count_kv", 3); }),
       "granite.attention.head_count_kv 3 does not divide granite.attention.head_count 4"},
      {"expert count 100000", meta([](auto* g) { gguf_set_val_u32(g, "granite.expert_count", 100000); }),
       "granite.expert_count is 100000, not 0..1024"},
      {"experts used without experts", meta([](auto* g) { gguf_set_val_u32(g, "granite.expert_used_count", 2); }),
       "granite.expert_used_count is 2 but the model has no experts"},
      {"unknown rope scaling", meta([](auto* g) { gguf_set_val_str(g, "granite.rope.scaling.type", "sideways"); }),
       "granite.rope.scaling.type `sideways` is not none, linear, yarn or longrope"},
      {"rope base not a number",
       meta([](auto* g) { gguf_set_val_f32(g, "granite.rope.freq_base", std::numeric_limits<float>::quiet_NaN()); }),
       "granite.rope.freq_base is not a finite number"},
      {"negative norm epsilon",
       meta([](auto* g) { gguf_set_val_f32(g, "granite.attention.layer_norm_rms_epsilon", -1.0f); }),
       "granite.attention.layer_norm_rms_epsilon is -1, below 0"},
      {"vocabulary size unlike the tokens", meta([](auto* g) { gguf_set_val_u32(g, "granite.vocab_size", 300); }),
       "granite.vocab_size 300 disagrees with the 261 tokens"},
      {"end token outside the vocabulary",
       meta([](auto* g) { gguf_set_val_u32(g, "tokenizer.ggml.eos_token_id", 5000); }),
       "tokenizer.ggml.eos_token_id 5000 is not one of the 261 tokens"},
      {"no tokens", meta([](auto* g) { gguf_remove_key(g, "tokenizer.ggml.tokens"); }),
       "tokenizer.ggml.tokens is missing"},
      // llama.cpp's grammar recurses once per character of a token: this one overflows its stack.
      {"a token of 1 MiB", meta([](auto* g) { set_token_text(g, 200, std::string(1u << 20, 'a')); }),
       "tokenizer.ggml.tokens holds a token of 1048576 bytes, over the limit of 1024"},
      // Each passes a load, a decode and a few tokens under the notes grammar; the notes run later
      // needs the missing character and finds no token that fits.
      {"no token for y", without_token_for('y', "y"), no_token_text("\"y\"")},
      {"no token for r", without_token_for('r', "r"), no_token_text("\"r\"")},
      {"no token for _", without_token_for('_', "_"), no_token_text("\"_\"")},
      {"no token for a comma", without_token_for(',', ","), no_token_text("\",\"")},
      {"no token for a newline", without_token_for('\n', "\u010A"), no_token_text("a newline")},
      // llama.cpp reads a type outside its seven as undefined and aborts in its grammar code on such
      // tokens; the file passes its load and a plain decode.
      {"token type 99 for every token", meta([](auto* g) { set_token_types(g, [](std::size_t) { return 99; }); }),
       "tokenizer.ggml.token_type holds 99, not 0..6"},
      {"token type 7 for the last token", meta([](auto* g) {
         set_token_types(g, [](std::size_t i) { return i + 1 == std::size_t(fixture::kVocabSize) ? 7 : 1; });
       }),
       "tokenizer.ggml.token_type holds 7, not 0..6"},
      {"token type -1", meta([](auto* g) { set_token_types(g, [](std::size_t i) { return i == 40 ? -1 : 1; }); }),
       "tokenizer.ggml.token_type holds -1, not 0..6"},
      {"token types as numbers with a fraction", meta([](auto* g) {
         std::vector<float> types(fixture::kVocabSize, 1.0f);
         gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_FLOAT32, types.data(), types.size());
       }),
       "tokenizer.ggml.token_type is not a list of whole numbers"},
      // The checks read no weights; these two reach the trial, whose validated load refuses them.
      {"not-a-number weights",
       [](const fs::path& p) {
         const auto [at, size] = tensor_data(p, "blk.0.attn_q.weight");
         spoil_bytes(p, [&](auto& b) {
           for (std::size_t i = 0; i + 4 <= size; i += 4) put<float>(b, at + i, std::nanf(""));
         });
       },
       "the model failed its trial load: "},
      {"random bytes for weights",
       [](const fs::path& p) {
         const auto [at, size] = tensor_data(p, "token_embd.weight");
         std::mt19937 gen(62);
         spoil_bytes(p, [&](auto& b) {
           for (std::size_t i = 0; i < size; ++i) b[at + i] = static_cast<char>(gen());
         });
       },
       "the model failed its trial load: "},
  };
}

fs::path fresh_model(const std::string& name, const fixture::ModelSpec& spec = fixture::random_granite()) {
  const auto path = testing::model_dir() / "malformed" / (name + ".gguf");
  fs::create_directories(path.parent_path());
  fs::remove(path);
  fs::remove(model_trial_marker_path(path));
  EXPECT_EQ(fixture::write_model(path, spec), "");
  return path;
}

std::string slug(std::string s) {
  for (auto& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  return s;
}

TEST(MalformedModels, EachIsRefusedWithTheCheckItFailsAndThisProcessStaysUp) {
  init_llama_backend();
  // The unchanged file passes, so every refusal below is the one field's doing.
  const auto good = fresh_model("unchanged");
  EXPECT_EQ(find_model_file_fault(good, "granite"), std::nullopt);
  auto loaded = load_generation_model(good, "granite");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_TRUE(fs::exists(model_trial_marker_path(good)));

  const auto cases = malformed_cases();
  EXPECT_GE(cases.size(), 32u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto path = fresh_model(slug(c.label));
    c.spoil(path);
    auto r = load_generation_model(path, "granite");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), LlmErrorKind::load);
    EXPECT_NE(r.error().detail().find(c.expected), std::string::npos) << r.error().detail();
    if (!c.expected.starts_with("the model failed") && !c.expected.starts_with("expected a ")) {
      EXPECT_TRUE(r.error().detail().starts_with("the model file fails a check: ")) << r.error().detail();
    }
    // The install's check refuses it with the same text, and nothing remembers it as usable.
    auto refused = refuse_model_file(path, "granite", ModelRole::generation);
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(refused->find(c.expected), std::string::npos) << *refused;
    EXPECT_FALSE(fs::exists(model_trial_marker_path(path)));
  }
  // Still up, and still loading good files.
  EXPECT_TRUE(load_generation_model(good, "granite").has_value());
}

TEST(MalformedModels, WhatTheChecksRefuseEndsTheChildOnlyWhenTriedUnchecked) {
  // Straight to the trial, past the checks: llama.cpp meets these files itself, in the child.
  init_llama_backend();
  const std::vector<std::pair<const char*, std::function<void(gguf_context*)>>> crashers{
      {"block count 0", [](auto* g) { gguf_set_val_u32(g, "granite.block_count", 0); }},
      {"block count 100000", [](auto* g) { gguf_set_val_u32(g, "granite.block_count", 100000); }},
      {"expert count 100000", [](auto* g) { gguf_set_val_u32(g, "granite.expert_count", 100000); }},
      {"experts used without experts", [](auto* g) { gguf_set_val_u32(g, "granite.expert_used_count", 2); }},
      {"unknown rope scaling", [](auto* g) { gguf_set_val_str(g, "granite.rope.scaling.type", "sideways"); }},
      // Loads and decodes; the trial's look at the vocabulary is what meets it.
      {"token type 99", [](auto* g) { set_token_types(g, [](std::size_t) { return 99; }); }},
  };
  int abnormal = 0;
  for (const auto& [label, edit] : crashers) {
    SCOPED_TRACE(label);
    const auto path = fresh_model(std::string("trial-") + slug(label));
    meta(edit)(path);
    auto r = run_model_trial(path, ModelRole::generation);
    ASSERT_FALSE(r.has_value());
    const auto& d = r.error().detail();
    EXPECT_TRUE(d.starts_with("the model's trial load ended abnormally (") ||
                d.starts_with("the model failed its trial load"))
        << d;
    if (d.starts_with("the model's trial load ended abnormally (Aborted)")) ++abnormal;
    // Tokens of an unknown type have no text: the vocabulary check refuses the file before the
    // grammar run would end the child.
    if (std::string_view(label) == "token type 99") {
      EXPECT_TRUE(d.starts_with("the model failed its trial load: the model's vocabulary has no token for ")) << d;
    }
    EXPECT_FALSE(fs::exists(model_trial_marker_path(path)));
  }
  // llama.cpp aborts on some of them: those ended the child, and this process is still here.
  EXPECT_GE(abnormal, 1);
}

// The range of the token types is read over the whole list, however long: here a type past the
// 65,536th token, in a model whose vocabulary is longer than that.
TEST(MalformedModels, TokenTypesAreReadToTheEndOfALongVocabulary) {
  auto spec = fixture::random_granite();
  spec.n_embd = 32;
  spec.n_head = 2;
  spec.extra_tokens = 70'000;
  const auto path = fresh_model("long-vocabulary", spec);
  EXPECT_EQ(find_model_file_fault(path, "granite"), std::nullopt);
  const std::size_t vocab = fixture::kVocabSize + spec.extra_tokens;
  meta([&](auto* g) { set_token_types(g, [&](std::size_t i) { return i + 1 == vocab ? 42 : 1; }); })(path);
  EXPECT_EQ(find_model_file_fault(path, "granite"), "tokenizer.ggml.token_type holds 42, not 0..6");
}

// A sound model writes under the notes grammar in its trial and is remembered as tried; the token
// types of the fixture are the ones llama.cpp knows.
TEST(ModelTrial, ASoundModelWritesUnderTheNotesGrammar) {
  init_llama_backend();
  for (const auto& spec : {fixture::random_granite(), fixture::zero_granite()}) {
    const auto path = fresh_model(spec.weights == fixture::Weights::zero ? "grammar-zero" : "grammar-random", spec);
    auto tried = run_model_trial(path, ModelRole::generation);
    ASSERT_TRUE(tried.has_value()) << tried.error().detail();
    EXPECT_TRUE(fs::exists(model_trial_marker_path(path)));
  }
}

// A model file tried before its vocabulary was checked runs the notes grammar to the character it has
// no token for: the run fails with a grammar error, where llama.cpp's own sampling ends the process.
TEST(ModelTrial, AVocabularyTheGrammarCannotSpellFailsTheRunNotTheProgram) {
  init_llama_backend();
  const auto path = fresh_model("grammar-without-y", fixture::zero_granite());
  without_token_for('y', "y")(path);
  llama_model_params params = llama_model_default_params();
  ModelHandle model(llama_model_load_from_file(path.c_str(), params));
  ASSERT_NE(model.get(), nullptr);
  GenerateRequest request;
  request.grammar = &kNotesGrammar;
  request.context_size = 512;
  request.max_new_tokens = 64;
  request.threads = 1;
  request.batch_threads = 1;
  TokenTotals totals;
  auto out = generate_with_grammar(model.get(), build_chat_frame("s", "u"), request, CancelFlag{}, totals);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind(), LlmErrorKind::grammar);
  EXPECT_EQ(out.error().detail(), "no token of the model's vocabulary fits the grammar here");
  // It got as far as the key it could not finish.
  EXPECT_GE(totals.generated_tokens, 8u);
}

TEST(ModelTrial, RememberedUntilTheFileChanges) {
  init_llama_backend();
  const auto path = fresh_model("remembered");
  const auto program = model_trial_program();
  ASSERT_TRUE(load_generation_model(path, "granite").has_value());
  ASSERT_TRUE(fs::exists(model_trial_marker_path(path)));

  // Tried once: later loads need no trial (a program that cannot start is never asked).
  set_model_trial_program(testing::model_dir() / "no-such-program");
  EXPECT_TRUE(load_generation_model(path, "granite").has_value());

  // A changed file is tried again before it loads.
  ASSERT_EQ(fixture::edit_model(path, [](gguf_context*, ggml_context*) {}), "");
  auto again = load_generation_model(path, "granite");
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().detail().starts_with("the model check program ")) << again.error().detail();
  EXPECT_NE(again.error().detail().find("could not be started: No such file or directory"), std::string::npos);

  set_model_trial_program(program);
  EXPECT_TRUE(load_generation_model(path, "granite").has_value());
  EXPECT_TRUE(fs::exists(model_trial_marker_path(path)));
}

// The model writer run in a folder of its own.
kivo::testing::ToolRun run_make_model(const std::string& args) {
  return kivo::testing::run_tool(testing::model_dir() / "make-model-run", KIVO_MAKE_MODEL, args);
}

TEST(MakeModel, AnswersHelpAndRefusesWhatItDoesNotKnow) {
  for (const char* help : {"--help", "-h", "out.gguf --help"}) {
    SCOPED_TRACE(help);
    const auto r = run_make_model(help);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("usage: ")) << r.out;
    EXPECT_NE(r.out.find("--extra-tokens N"), std::string::npos);
    EXPECT_TRUE(r.left.empty());
  }
  struct Refused {
    const char* args;
    const char* said;
  };
  for (const auto& [args, said] : std::vector<Refused>{
           {"", "usage: "},
           {"--zero", "the first argument is the model file to write, not --zero"},
           {"out.gguf --sideways", "unknown option --sideways"},
       }) {
    SCOPED_TRACE(args);
    const auto r = run_make_model(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: "), std::string::npos) << r.err;
    EXPECT_TRUE(r.left.empty());
  }
  // A bare file name is written in the folder it runs in; a folder that cannot be made is said.
  const auto written = run_make_model("plain.gguf --zero");
  EXPECT_EQ(written.code, 0) << written.err;
  EXPECT_EQ(written.left, std::vector<std::string>{"plain.gguf"});
  const auto blocked = run_make_model("/proc/version/model.gguf");
  EXPECT_EQ(blocked.code, 1);
  EXPECT_NE(blocked.err.find("the folder /proc/version could not be made: "), std::string::npos) << blocked.err;
}

TEST(ModelTrial, EmbeddingModelsAreCheckedAndTriedToo) {
  const auto good = fresh_model("embedding", fixture::embedding_model());
  auto loaded = load_embedding_model(good, embedding_model_spec());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_TRUE(fs::exists(model_trial_marker_path(good)));

  const auto bad = fresh_model("embedding-no-blocks", fixture::embedding_model());
  meta([](auto* g) { gguf_set_val_u32(g, "nomic-bert.block_count", 0); })(bad);
  auto r = load_embedding_model(bad, embedding_model_spec());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().detail(), "the model file fails a check: nomic-bert.block_count is 0, not 1..512");
  EXPECT_EQ(refuse_model_file(bad, "nomic-bert", ModelRole::embedding), "nomic-bert.block_count is 0, not 1..512");
}

}  // namespace
}  // namespace kivo::llm
