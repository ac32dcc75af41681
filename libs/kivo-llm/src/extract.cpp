// The extraction reply reader and the extraction run with its saved prompt state.
#include "kivo/llm/extract.hpp"

#include <chrono>
#include <cmath>

#include <llama.h>

#include "kivo/llm/generate.hpp"

#include "json_reader.hpp"

namespace kivo::llm {
namespace {

using json::Value;

// Name and type must be strings. A missing specific_type becomes empty text, but one that is
// present with another kind, null included, rejects the whole entity.
std::optional<ExtractedEntity> read_entity(const Value& v) {
  if (v.kind != Value::Kind::object) return std::nullopt;
  const Value* name = json::find_last(v, "name");
  const Value* type = json::find_last(v, "type");
  const Value* specific = json::find_last(v, "specific_type");
  if (!name || name->kind != Value::Kind::string || !type || type->kind != Value::Kind::string) return std::nullopt;
  if (specific && specific->kind != Value::Kind::string) return std::nullopt;
  return ExtractedEntity{name->text, type->text, specific ? specific->text : std::string()};
}

// An optional text: absent or null gives none; a string its text; anything else fails.
bool optional_text(const Value* v, std::optional<std::string>& out) {
  // Leaves out untouched here, so the caller must pass an optional that is still empty, as
  // read_fact does with its fresh fact.
  if (!v || v->kind == Value::Kind::null) return true;
  if (v->kind != Value::Kind::string) return false;
  out = v->text;
  return true;
}

// Subject, predicate, confidence and quote are required; the other four may be absent or null.
// Nothing is half accepted: one field of the wrong kind rejects the fact, and read_reply counts it
// as malformed.
std::optional<ExtractedFact> read_fact(const Value& v) {
  if (v.kind != Value::Kind::object) return std::nullopt;
  ExtractedFact f;
  const Value* subject = json::find_last(v, "subject");
  const Value* predicate = json::find_last(v, "predicate");
  const Value* confidence = json::find_last(v, "confidence");
  const Value* quote = json::find_last(v, "quote");
  if (!subject || subject->kind != Value::Kind::string || !predicate || predicate->kind != Value::Kind::string)
    return std::nullopt;
  if (!confidence || confidence->kind != Value::Kind::number || !quote || quote->kind != Value::Kind::string)
    return std::nullopt;
  // Dates are taken as plain text, so a valid_to of "unknown" arrives as that word and stays
  // distinct from null, which leaves the field empty.
  if (!optional_text(json::find_last(v, "object"), f.object) || !optional_text(json::find_last(v, "value"), f.value) ||
      !optional_text(json::find_last(v, "valid_from"), f.valid_from) ||
      !optional_text(json::find_last(v, "valid_to"), f.valid_to))
    return std::nullopt;
  f.subject = subject->text;
  f.predicate = predicate->text;
  f.confidence = static_cast<float>(confidence->number);
  f.quote = quote->text;
  return f;
}

// Reads as much as it can and never fails. A document that is not an object, or a list that is
// missing or of another kind, gives nothing and counts nothing, while a bad item costs only
// itself. For example, an entities list holding one object with a name but no type gives no
// entities and malformed_items = 1.
ExtractionReply read_reply(const Value& doc) {
  ExtractionReply r;
  if (doc.kind != Value::Kind::object) return r;
  if (const Value* e = json::find_last(doc, "entities"); e && e->kind == Value::Kind::array) {
    for (const auto& item : e->items) {
      if (auto ent = read_entity(item))
        r.entities.push_back(std::move(*ent));
      else
        ++r.malformed_items;
    }
  }
  if (const Value* f = json::find_last(doc, "facts"); f && f->kind == Value::Kind::array) {
    for (const auto& item : f->items) {
      if (auto fact = read_fact(item))
        r.facts.push_back(std::move(*fact));
      else
        ++r.malformed_items;
    }
  }
  return r;
}

std::uint64_t ms_since(std::chrono::steady_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
  // Clamped before the cast, because a negative count would turn into a huge unsigned one.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

// Keys come in one fixed order with entities before facts, so the model has listed the things
// before it links them. The ws rule allows at most one character, which keeps the model from
// spending its token limit on blank space, and str needs at least one character, so no text field
// can be empty. Only valid_to may be "unknown". A change to a key here must be matched in
// read_entity, read_fact and the shape, rules and example in the system prompt.
const std::string kExtractionGrammar =
    "root ::= ws \"{\" ws \"\\\"entities\\\"\" ws \":\" ws entities ws \",\" ws \"\\\"facts\\\"\" ws \":\" ws facts ws "
    "\"}\"\n"
    "entities ::= \"[\" ws ( entity (ws \",\" ws entity)* )? ws \"]\"\n"
    "facts ::= \"[\" ws ( fact (ws \",\" ws fact)* )? ws \"]\"\n"
    "entity ::= \"{\" ws \"\\\"name\\\"\" ws \":\" ws str ws \",\" ws \"\\\"type\\\"\" ws \":\" ws key ws \",\" ws "
    "\"\\\"specific_type\\\"\" ws \":\" ws str ws \"}\"\n"
    "fact ::= \"{\" ws \"\\\"subject\\\"\" ws \":\" ws str ws \",\" ws \"\\\"predicate\\\"\" ws \":\" ws key ws \",\" "
    "ws "
    "\"\\\"object\\\"\" ws \":\" ws ( str | \"null\" ) ws \",\" ws \"\\\"value\\\"\" ws \":\" ws ( str | \"null\" ) ws "
    "\",\" ws \"\\\"valid_from\\\"\" ws \":\" ws date ws \",\" ws \"\\\"valid_to\\\"\" ws \":\" ws ( date | "
    "\"\\\"unknown\\\"\" ) ws \",\" ws \"\\\"confidence\\\"\" ws \":\" ws conf ws \",\" ws \"\\\"quote\\\"\" ws \":\" "
    "ws "
    "str ws \"}\"\n"
    "key ::= \"\\\"\" [a-z] [a-z0-9_]* \"\\\"\"\n"
    "date ::= \"null\" | \"\\\"\" [0-9] [0-9] [0-9] [0-9] ( \"-\" [0-1] [0-9] ( \"-\" [0-3] [0-9] )? )? \"\\\"\"\n"
    "conf ::= \"0.\" [0-9] [0-9] | \"1.0\"\n"
    "str ::= \"\\\"\" char+ \"\\\"\"\n"
    "char ::= [^\"\\\\\\x00-\\x1F] | \"\\\\\" ([\"\\\\/bfnrt] | \"u\" [0-9a-fA-F] [0-9a-fA-F] [0-9a-fA-F] "
    "[0-9a-fA-F])\n"
    "ws ::= [ \\t\\n]?\n";

// Keeps the part of a cut reply up to a closing brace and closes what is still open. For
// {"entities":[{"name":"A"},{"na the last brace ends the first entity, the open brackets are { and
// [, and adding ]} gives {"entities":[{"name":"A"}]}. The absent facts list then reads as empty.
// Gives nothing when no closing brace leads to text that parses.
std::optional<std::string> salvage_cut_reply(std::string_view reply) {
  std::size_t end = reply.size();
  // Every attempt rescans its prefix from the start, so the bound keeps a long broken reply from
  // costing quadratic time.
  for (int attempt = 0; attempt < 64; ++attempt) {
    // The search begins one place before end, so each round finds an earlier brace than the last.
    // At end == 0 the subtraction would wrap, hence the test.
    const std::size_t brace = end == 0 ? std::string_view::npos : reply.rfind('}', end - 1);
    if (brace == std::string_view::npos) return std::nullopt;
    const std::string_view prefix = reply.substr(0, brace + 1);
    // Holds the brackets still open, outermost first. Brackets inside strings are skipped, so a
    // quote that contains a brace does not upset the count.
    std::string stack;
    bool in_string = false, escape = false, rejected = false;
    for (char c : prefix) {
      if (in_string) {
        if (escape)
          escape = false;
        else if (c == '\\')
          escape = true;
        else if (c == '"')
          in_string = false;
        continue;
      }
      if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        stack.push_back(c);
      } else if (c == ']' || c == '}') {
        const char open = c == ']' ? '[' : '{';
        if (stack.empty() || stack.back() != open) {
          rejected = true;
          break;
        }
        stack.pop_back();
      }
    }
    // Ending inside a string means this brace was part of a text value, so an earlier one is
    // tried.
    if (!rejected && !in_string) {
      std::string candidate(prefix);
      for (auto it = stack.rbegin(); it != stack.rend(); ++it) candidate.push_back(*it == '[' ? ']' : '}');
      // Balanced brackets alone do not make valid JSON, so the candidate must also parse.
      if (json::parse(candidate)) return candidate;
    }
    end = brace;
  }
  return std::nullopt;
}

LlmResult<ExtractionReply> parse_extraction_reply(std::string_view reply, bool hit_cap) {
  auto doc = json::parse(reply);
  bool salvaged = false;
  if (!doc) {
    // Only a reply stopped by the token cap is repaired. One that ended by itself and does not
    // parse is an error, not a cut.
    if (!hit_cap) return std::unexpected(LlmError::bad_output(doc.error()));
    auto repaired = salvage_cut_reply(reply);
    if (!repaired) return std::unexpected(LlmError::bad_output("cut output has no whole item to keep: " + doc.error()));
    auto again = json::parse(*repaired);
    if (!again) return std::unexpected(LlmError::bad_output(again.error()));
    doc = std::move(again);
    salvaged = true;
  }
  ExtractionReply r = read_reply(*doc);
  r.salvaged = salvaged;
  return r;
}

// Decodes the prompt in two parts: a prefix whose decoded state is kept on the shared model
// between runs, and the rest, which is decoded afresh. A state that cannot be restored or saved
// only costs time; the run goes on by decoding the prefix itself.
LlmResult<ExtractionRun> extract_graph_facts(SharedGenerationModel& model, const ExtractionRequest& request,
                                             const CancelFlag& cancel) {
  const auto start = std::chrono::steady_clock::now();
  const ExtractionPrompt prompt = build_extraction_prompt(request);
  const llama_vocab* vocab = model.model.vocab();
  Prompt full = prompt.prefix;
  full.append(prompt.suffix);
  auto tokens = tokenize_prompt(vocab, full);
  if (!tokens) return std::unexpected(LlmError::run(tokens.error()));
  // The prefix alone, with the vocabulary's beginning token but without an end token.
  Tokens prefix;
  if (llama_vocab_get_add_bos(vocab) && llama_vocab_bos(vocab) != LLAMA_TOKEN_NULL)
    prefix.push_back(llama_vocab_bos(vocab));
  for (const auto& piece : prompt.prefix.pieces()) {
    auto t = tokenize(vocab, piece.text, false, piece.markers);
    if (!t) return std::unexpected(LlmError::run(t.error()));
    prefix.insert(prefix.end(), t->begin(), t->end());
  }
  // Text tokenized as a whole may join differently at the border, so the prefix counts only when
  // its tokens are exactly how the full prompt begins. With 900 prefix tokens in a prompt of 1400,
  // P is 900 and 500 remain; on a mismatch P is 0 and everything is decoded without the saved
  // state.
  const std::size_t P =
      tokens->size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), tokens->begin()) ? prefix.size() : 0;

  init_llama_backend();
  LlmContext context =
      KIVO_TRY(create_llm_context(model.model.get(), kExtractionContext, model.threads, model.batch_threads));
  if (tokens->size() >= context.size()) return std::unexpected(LlmError::run("Decode Error 1: NoKvCacheSlot"));
  const auto prefill_start = std::chrono::steady_clock::now();
  std::uint64_t cached = 0;
  std::int32_t position = 0;
  DecodedPrompt last{0, 0};
  if (P > 0) {
    // The slot stays locked from the restore to the save: a second run waits and reuses the prefix.
    auto prefilled = model.saved_prompt.with([&](std::optional<SavedPromptState>& slot) -> LlmResult<void> {
      bool restored = false;
      // The size test comes first because std::equal reads P tokens from the slot. All tokens are
      // compared, so a changed type list or document date makes the old state unusable.
      if (slot && slot->tokens.size() == P && std::equal(prefix.begin(), prefix.end(), slot->tokens.begin())) {
        const auto& state = slot->state;
        std::size_t n = 0;
        try {
          n = llama_state_seq_set_data_ext(context.get(), state.data(), state.size(), 0, slot->flags);
        } catch (...) {
          n = 0;
        }
        // A restore counts only if every saved byte was consumed; a thrown error is turned into n
        // = 0 above.
        if (n == state.size()) {
          restored = true;
          cached = P;
          position = static_cast<std::int32_t>(P);
        }
      }
      if (!restored) {
        // Emptied before decoding, so a cancelled or failed decode leaves no stale state behind.
        slot.reset();
        llama_memory_clear(llama_get_memory(context.get()), true);  // whatever a failed restore left
        // An error here leaves the lambda, not the function; it is passed on after the lock is
        // released.
        last = KIVO_TRY(decode_prompt_tokens(context, prefix, 0, cancel));
        position = last.next_position;
        SavedPromptState saved;
        std::size_t size = 0, written = 1;
        try {
          size = llama_state_seq_get_size_ext(context.get(), 0, 0);
          saved.state.resize(size);
          written = llama_state_seq_get_data_ext(context.get(), saved.state.data(), size, 0, 0);
        } catch (...) {
          written = size + 1;  // unreadable: run on without saving
        }
        // Only a completely written state is stored, together with the tokens and flags that the
        // next restore needs.
        if (written == size) {
          saved.tokens = prefix;
          saved.flags = 0;
          slot = std::move(saved);
        }
      }
      return {};
    });
    if (!prefilled) return std::unexpected(prefilled.error());
  }
  // position equals P at this point, whether the prefix was restored or decoded, so the remaining
  // tokens continue without a gap.
  const Tokens rest(tokens->begin() + static_cast<std::ptrdiff_t>(P), tokens->end());
  // The suffix always holds the source line and the assistant turn, so something follows the prefix.
  last = KIVO_TRY(decode_prompt_tokens(context, rest, position, cancel));
  const std::uint64_t prefill_ms = ms_since(prefill_start);
  // Counts the whole prompt, reused tokens included; cached_tokens tells how many of them were not
  // decoded again.
  TokenTotals totals{tokens->size(), 0};
  GenerateTokensRequest gen;
  gen.grammar = &kExtractionGrammar;
  gen.max_new_tokens = kExtractionNewTokens;
  gen.repeat_penalty = model.repeat_penalty.has_value();
  // The fallback value has no effect, since the penalty is switched off when the model sets none.
  gen.penalty_strength = model.repeat_penalty.value_or(kRepeatPenalty);
  gen.position = last.next_position;
  gen.logits_index = last.logits_index;
  auto out = KIVO_TRY(generate_tokens(context, gen, cancel, totals));
  { LlmContext done = std::move(context); }
  ExtractionRun run;
  // Taken after the context is released and before the reply is parsed, so it covers the first but
  // not the second.
  run.elapsed_ms = ms_since(start);
  run.reply = KIVO_TRY(parse_extraction_reply(out.text, out.hit_cap));
  run.prompt_tokens = totals.prompt_tokens;
  run.generated_tokens = totals.generated_tokens;
  run.prefill_ms = prefill_ms;
  run.generate_ms = out.generate_ms;
  run.cached_tokens = cached;
  run.hit_cap = out.hit_cap;
  return run;
}

}  // namespace kivo::llm
