/*
 * Asks a language model two kinds of questions, which type fits a record and whether two records
 * name the same thing, and reads its JSON answers back into typed results. Both follow one path:
 * the entries are numbered from 0 in a prompt, a grammar is built that spells out the same
 * numbers, run_structured_prompt takes both, and a parser checks the reply text. Prompt, grammar
 * and parser agree only through position, so all three must be given the same entries in the same
 * order. The parsers do not lean on the grammar for shape: they check fields, types, count and
 * numbering again.
 */
#include "kivo/llm/judge.hpp"

#include <charconv>

#include "kivo/text/unicode.hpp"

#include "json_reader.hpp"

namespace kivo::llm {
namespace {

using json::Value;

std::string trimmed(std::string_view s) { return std::string(trim_unicode_space(s)); }

// Accepts a lower-case ASCII letter followed by lower-case letters, digits or underscores:
// "org_unit" passes, "Person" and "2d" do not. build_items_grammar pastes ids unescaped into
// quoted grammar literals, so a quote or backslash let through here would end or change the
// literal.
bool eligible_id(std::string_view id) {
  if (id.empty() || id[0] < 'a' || id[0] > 'z') return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// Folds A to Z only; bytes outside ASCII must match exactly. That is enough for its use in
// build_retype_prompt, where it spots a label that merely repeats the id.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lo(a[i]) != lo(b[i])) return false;
  return true;
}

// The named keys of an object, each at most once; other keys skipped.
std::expected<std::vector<const Value*>, std::string> named(const Value& object,
                                                            const std::vector<std::string_view>& names) {
  // Slot k belongs to names[k] and stays null when that key is absent, so callers index the result
  // in the order of their own name list.
  std::vector<const Value*> found(names.size(), nullptr);
  for (const auto& m : object.members)
    for (std::size_t k = 0; k < names.size(); ++k)
      if (m.key == names[k]) {
        // A second occurrence is refused even if both values are equal or JSON null, because the
        // slot holds a pointer to the value and is set either way.
        if (found[k]) return std::unexpected(json::at("duplicate field `" + m.key + "`", m.value));
        found[k] = &m.value;
      }
  // The pointers lead into `object`, which has to outlive the result.
  return found;
}

// Refuses fractions, exponents and a leading minus as type errors, so 1.0 and -0 both fail
// although their values are whole.
std::expected<std::uint64_t, std::string> index_of(const Value& v) {
  if (v.kind != Value::Kind::number || !v.integer || v.text.starts_with('-'))
    return std::unexpected(json::invalid_type(v, "u64"));
  std::uint64_t out = 0;
  // Reads the digits as written rather than the parsed double, which could not hold large indexes
  // exactly. 18446744073709551616, one above the largest 64-bit value, ends as "number out of
  // range".
  const auto [end, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), out);
  if (ec != std::errc() || end != v.text.data() + v.text.size())
    return std::unexpected(json::at("number out of range", v));
  return out;
}

// The items of `key` in a reply object, read by `read`; an absent key gives none.
template <class T, class F>
LlmResult<std::vector<T>> read_list(std::string_view reply, std::string_view key, F read) {
  // `doc` owns all that `named` and `read` point at and is gone on return, so `read` has to hand
  // back values that own their data.
  auto doc = json::parse(reply);
  if (!doc) return std::unexpected(LlmError::bad_output(doc.error()));
  if (doc->kind != Value::Kind::object) return std::unexpected(LlmError::bad_output(json::invalid_type(*doc, "a map")));
  auto f = named(*doc, {key});
  if (!f) return std::unexpected(LlmError::bad_output(f.error()));
  std::vector<T> out;
  // An absent key passes as an empty list, while a present null is a type error. The callers'
  // count check then refuses the empty list unless they expected no entries.
  if (const Value* list = (*f)[0]) {
    if (list->kind != Value::Kind::array)
      return std::unexpected(LlmError::bad_output(json::invalid_type(*list, "a sequence")));
    for (const auto& item : list->items) {
      // One unreadable item rejects the whole reply; no partial list is returned.
      auto r = read(item);
      if (!r) return std::unexpected(LlmError::bad_output(r.error()));
      out.push_back(std::move(*r));
    }
  }
  return out;
}

// Allows 0.00 to 0.99 with exactly two decimals, or 1.0. Both grammars append it as a complete
// rule, hence the closing newline.
const std::string kConfRule = "conf ::= \"0.\" [0-9] [0-9] | \"1.0\"\n";

}  // namespace

// --- retyping ---

const std::string kRetypeSystemPrompt =
    "You pick the best type for each record from that record's own list of candidates. Judge by the name, what the "
    "record was called, and its facts.\n"
    "Rules:\n"
    "1. Pick the most specific candidate the facts support.\n"
    "2. Pick null when no candidate fits. Do not force the nearest one.\n"
    "3. \"reason\" is one short sentence.\n"
    "Answer with JSON only, one item per record, in record order:\n"
    "{\"items\":[{\"i\":0,\"choice\":\"person\",\"confidence\":0.90,\"reason\":\"...\"}]}";

// Writes one block per record, headed by its position, which the model has to return as `i`. At
// most four facts are shown for a record. A candidate with id "org" and label "Organization" reads
// `org (Organization)`; with label "Org" or a blank one it is just `org`.
Prompt build_retype_prompt(const std::vector<RetypeRecord>& records) {
  std::string user;
  for (std::size_t k = 0; k < records.size(); ++k) {
    const auto& r = records[k];
    user += "Record " + std::to_string(k) + ": \"" + trimmed(r.name) + "\"";
    if (r.called) {
      if (auto c = trimmed(*r.called); !c.empty()) user += ", called \"" + c + "\"";
    }
    user += "\n";
    for (std::size_t f = 0; f < r.facts.size() && f < 4; ++f) user += "  - " + trimmed(r.facts[f]) + "\n";
    user += "  candidates: ";
    for (std::size_t c = 0; c < r.candidates.size(); ++c) {
      const auto& cand = r.candidates[c];
      const std::string label = trimmed(cand.label);
      if (c) user += ", ";
      user += cand.id;
      if (!label.empty() && !ascii_iequal(label, cand.id)) user += " (" + label + ")";
    }
    user += "\n";
  }
  return build_chat_frame(kRetypeSystemPrompt, user);
}

// Builds one item rule r<k> and one choice rule c<k> per record, because each record has its own
// candidates. For {"person"} and an empty list, root is the opening text, r0, a comma, r1 and the
// closing text; c0 allows "person" or null, c1 only null.
std::string build_items_grammar(const std::vector<std::vector<std::string>>& candidate_ids) {
  std::string g = "root ::= \"{\\\"items\\\":[\"";
  for (std::size_t k = 0; k < candidate_ids.size(); ++k) g += (k ? " \",\" r" : " r") + std::to_string(k);
  g += " \"]}\"\n";
  for (std::size_t k = 0; k < candidate_ids.size(); ++k) {
    const std::string n = std::to_string(k);
    // The index is a literal in the rule, so the model cannot skip, repeat or renumber records.
    // Key order is fixed too, and no white space is allowed between parts.
    g += "r" + n + " ::= \"{\\\"i\\\":" + n + ",\\\"choice\\\":\" c" + n +
         " \",\\\"confidence\\\":\" conf \",\\\"reason\\\":\" str \"}\"\n";
    g += "c" + n + " ::= ";
    // Ineligible ids are left out without an error. The bare null comes last and is added for all
    // records, so the list of alternatives is never empty and needs no special case for its
    // trailing bar.
    for (const auto& id : candidate_ids[k])
      if (eligible_id(id)) g += "\"\\\"" + id + "\\\"\" | ";
    g += "\"null\"\n";
  }
  g += kConfRule;
  g += "str ::= \"\\\"\" char+ \"\\\"\"\n";
  // The character rule leaves out the control characters the reply reader refuses.
  g += "char ::= [^\"\\\\\\x00-\\x1F] | \"\\\\\" ([\"\\\\/bfnrt] | \"u\" [0-9a-fA-F] [0-9a-fA-F] [0-9a-fA-F] "
       "[0-9a-fA-F])\n";
  return g;
}

// Requires `i` and `confidence`; `choice` and `reason` may be missing. It is told only the number
// of records, so that a choice is one of the record's candidates rests on the grammar, not on this
// check.
LlmResult<std::vector<RetypeChoice>> parse_retype_reply(std::string_view reply, std::size_t records) {
  auto items = read_list<std::pair<std::uint64_t, RetypeChoice>>(
      reply, "items", [](const Value& item) -> std::expected<std::pair<std::uint64_t, RetypeChoice>, std::string> {
        if (item.kind != Value::Kind::object) return std::unexpected(json::invalid_type(item, "struct RetypeItem"));
        // The order of these names fixes what v[0] to v[3] mean below.
        auto f = named(item, {"i", "choice", "confidence", "reason"});
        if (!f) return std::unexpected(f.error());
        const auto& v = *f;
        if (!v[0]) return std::unexpected(json::at("missing field `i`", item));
        if (!v[2]) return std::unexpected(json::at("missing field `confidence`", item));
        auto i = index_of(*v[0]);
        if (!i) return std::unexpected(i.error());
        RetypeChoice c;
        // Missing and null both leave `choice` at its default, meaning that no candidate was
        // picked.
        if (v[1] && v[1]->kind != Value::Kind::null) {
          if (v[1]->kind != Value::Kind::string) return std::unexpected(json::invalid_type(*v[1], "a string"));
          c.choice = v[1]->text;
        }
        if (v[2]->kind != Value::Kind::number) return std::unexpected(json::invalid_type(*v[2], "f32"));
        c.confidence = static_cast<float>(v[2]->number);
        if (v[3]) {
          if (v[3]->kind != Value::Kind::string) return std::unexpected(json::invalid_type(*v[3], "a string"));
          c.reason = v[3]->text;
        }
        return std::pair{*i, std::move(c)};
      });
  if (!items) return std::unexpected(items.error());
  // The count is compared first, then each `i` with its position. Indexes 0 and 2 for two records
  // fail with "expected 2 items in order, got 2": equal numbers in that message point to wrong
  // numbering.
  bool ordered = items->size() == records;
  for (std::size_t p = 0; ordered && p < items->size(); ++p) ordered = (*items)[p].first == p;
  if (!ordered)
    return std::unexpected(LlmError::bad_output("expected " + std::to_string(records) + " items in order, got " +
                                                std::to_string(items->size())));
  std::vector<RetypeChoice> out;
  // The index can be dropped here, since position p is now known to be record p.
  for (auto& [i, c] : *items) out.push_back(std::move(c));
  return out;
}

// `candidate_ids` feeds the grammar and gives the parser its count, so it needs one entry per
// record numbered in `prompt`.
LlmResult<RetypeOutcome> run_retype_prompt(SharedGenerationModel& model, const Prompt& prompt,
                                           const std::vector<std::vector<std::string>>& candidate_ids,
                                           const CancelFlag& cancel) {
  const std::string grammar = build_items_grammar(candidate_ids);
  auto run = KIVO_TRY(run_structured_prompt(model, grammar, prompt, cancel));
  RetypeOutcome out;
  out.choices = KIVO_TRY(parse_retype_reply(run.output.text, candidate_ids.size()));
  out.stats = run.stats;
  return out;
}

LlmResult<RetypeOutcome> retype_entities(SharedGenerationModel& model, const std::vector<RetypeRecord>& records,
                                         const CancelFlag& cancel) {
  if (records.empty()) return RetypeOutcome{};
  std::vector<std::vector<std::string>> ids;
  for (const auto& r : records) {
    // A record without candidates still gets its empty list; leaving it out would shift the later
    // lists onto the wrong records.
    ids.emplace_back();
    for (const auto& c : r.candidates) ids.back().push_back(c.id);
  }
  return run_retype_prompt(model, build_retype_prompt(records), ids, cancel);
}

// --- adjudication ---

const std::string kAdjudicationSystemPrompt =
    "You decide whether two records name the same real thing, or two different things that share a name. Judge by "
    "the facts under each record: employer, role, dates, linked names. The same name alone is not enough.\n"
    "Rules:\n"
    "1. Different employers or places at the same time means different things. People do change jobs, so different "
    "employers at different times can be one person.\n"
    "2. A shorter name inside a longer one is usually the longer one shortened after its first mention. Treat that as "
    "a sign for \"same\" and let the facts decide.\n"
    "3. A name that adds a word at the end (\"Acme platform team\" against \"Acme\") is its own thing, however much "
    "text they share.\n"
    "4. When the facts do not settle it, answer \"unsure\". A wrong merge costs more than two records.\n"
    "Answer with JSON only, one verdict per pair, in pair order:\n"
    "{\"verdicts\":[{\"i\":0,\"verdict\":\"same\",\"confidence\":0.90}]}\n"
    "\"verdict\" is \"same\", \"different\" or \"unsure\". \"confidence\" is 0.50 to 1.0.";

// A side without facts says so explicitly instead of leaving a bare heading; otherwise up to four
// facts follow, one per line.
std::string format_pair_side(char label, const AdjudicationSide& side) {
  std::string s;
  s += label;
  s += ": \"" + trimmed(side.name) + "\" (" + trimmed(side.type) + ")\n";
  if (side.facts.empty()) return s + "  (no recorded facts)\n";
  for (std::size_t f = 0; f < side.facts.size() && f < 4; ++f) s += "  - " + trimmed(side.facts[f]) + "\n";
  return s;
}

Prompt build_adjudication_prompt(const std::vector<AdjudicationPair>& pairs) {
  std::string user;
  for (std::size_t k = 0; k < pairs.size(); ++k)
    user += "Pair " + std::to_string(k) + ":\n" + format_pair_side('A', pairs[k].a) + format_pair_side('B', pairs[k].b);
  return build_chat_frame(kAdjudicationSystemPrompt, user);
}

// All pairs share one `verdict` rule, as the possible answers do not vary by pair. Only the v<k>
// rules are repeated, each with its index as a literal.
std::string build_verdicts_grammar(std::size_t pairs) {
  std::string g = "root ::= \"{\\\"verdicts\\\":[\"";
  for (std::size_t k = 0; k < pairs; ++k) g += (k ? " \",\" v" : " v") + std::to_string(k);
  g += " \"]}\"\n";
  for (std::size_t k = 0; k < pairs; ++k) {
    const std::string n = std::to_string(k);
    g += "v" + n + " ::= \"{\\\"i\\\":" + n + ",\\\"verdict\\\":\" verdict \",\\\"confidence\\\":\" conf \"}\"\n";
  }
  // These three words are matched again in parse_adjudication_reply and named in the system
  // prompt; a change to one has to reach all three places.
  g += "verdict ::= \"\\\"same\\\"\" | \"\\\"different\\\"\" | \"\\\"unsure\\\"\"\n";
  g += kConfRule;
  return g;
}

LlmResult<std::vector<AdjudicationVerdict>> parse_adjudication_reply(std::string_view reply, std::size_t pairs) {
  auto items = read_list<AdjudicationVerdict>(
      reply, "verdicts", [](const Value& item) -> std::expected<AdjudicationVerdict, std::string> {
        if (item.kind != Value::Kind::object)
          return std::unexpected(json::invalid_type(item, "struct AdjudicationVerdict"));
        auto f = named(item, {"i", "verdict", "confidence"});
        if (!f) return std::unexpected(f.error());
        const auto& v = *f;
        // All three fields are required, and checking them together comes before any v[k] is
        // dereferenced. `names` must keep the order of the list given to `named`, since k indexes
        // both.
        for (std::size_t k = 0; k < 3; ++k) {
          static const char* names[] = {"i", "verdict", "confidence"};
          if (!v[k]) return std::unexpected(json::at(std::string("missing field `") + names[k] + "`", item));
        }
        AdjudicationVerdict out;
        auto i = index_of(*v[0]);
        if (!i) return std::unexpected(i.error());
        out.i = *i;
        if (v[1]->kind != Value::Kind::string) return std::unexpected(json::invalid_type(*v[1], "a string"));
        // The match is exact, so "Same" is refused as an unknown variant.
        if (v[1]->text == "same")
          out.verdict = Verdict::same;
        else if (v[1]->text == "different")
          out.verdict = Verdict::different;
        else if (v[1]->text == "unsure")
          out.verdict = Verdict::unsure;
        else
          return std::unexpected(
              json::at("unknown variant `" + v[1]->text + "`, expected one of `same`, `different`, `unsure`", *v[1]));
        if (v[2]->kind != Value::Kind::number) return std::unexpected(json::invalid_type(*v[2], "f32"));
        out.confidence = static_cast<float>(v[2]->number);
        return out;
      });
  if (!items) return std::unexpected(items.error());
  // Same rule as for retyping: full count, and each `i` equal to its position. The verdicts keep
  // their `i` in the result.
  bool ordered = items->size() == pairs;
  for (std::size_t p = 0; ordered && p < items->size(); ++p) ordered = (*items)[p].i == p;
  if (!ordered)
    return std::unexpected(LlmError::bad_output("expected " + std::to_string(pairs) + " verdicts in order, got " +
                                                std::to_string(items->size())));
  return items;
}

LlmResult<AdjudicationOutcome> run_adjudication_prompt(SharedGenerationModel& model, const Prompt& prompt,
                                                       std::size_t pairs, const CancelFlag& cancel) {
  const std::string grammar = build_verdicts_grammar(pairs);
  auto run = KIVO_TRY(run_structured_prompt(model, grammar, prompt, cancel));
  AdjudicationOutcome out;
  out.verdicts = KIVO_TRY(parse_adjudication_reply(run.output.text, pairs));
  out.stats = run.stats;
  return out;
}

LlmResult<AdjudicationOutcome> adjudicate_entity_pairs(SharedGenerationModel& model,
                                                       const std::vector<AdjudicationPair>& pairs,
                                                       const CancelFlag& cancel) {
  // Without pairs the model is not called, and a default outcome is returned.
  if (pairs.empty()) return AdjudicationOutcome{};
  return run_adjudication_prompt(model, build_adjudication_prompt(pairs), pairs.size(), cancel);
}

}  // namespace kivo::llm
