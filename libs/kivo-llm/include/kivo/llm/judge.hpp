/*
 * Declares two parallel paths over a shared generation model: one picks a candidate id for a
 * record, the other judges whether the two sides of a pair are the same. In each, the caller's
 * structs become a prompt, a grammar sized to the batch constrains the reply, and a parser turns
 * the reply into typed results returned with the run's statistics. The run functions take a ready
 * prompt, while the last function of each path starts from the records or pairs themselves.
 */
#pragma once
// Entity retyping and entity adjudication: short graph prompts answered in one structured run each,
// under grammars that fix one answer per record or pair, in order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/cancel.hpp"
#include "kivo/llm/engine.hpp"
#include "kivo/llm/error.hpp"
#include "kivo/llm/generate.hpp"
#include "kivo/llm/prompt.hpp"

namespace kivo::llm {

// --- retyping ---
struct RetypeCandidate {
  std::string id;
  std::string label;
};
struct RetypeRecord {
  std::string name;
  std::optional<std::string> called;
  std::vector<std::string> facts;
  std::vector<RetypeCandidate> candidates;
};
struct RetypeChoice {
  // No value means no candidate was chosen, which differs from an empty id.
  std::optional<std::string> choice;
  float confidence = 0;
  std::string reason;
  // Compares confidence exactly, with no tolerance.
  friend bool operator==(const RetypeChoice&, const RetypeChoice&) = default;
};
struct RetypeOutcome {
  std::vector<RetypeChoice> choices;
  LlmRunStats stats;
};

extern const std::string kRetypeSystemPrompt;
Prompt build_retype_prompt(const std::vector<RetypeRecord>& records);
// The outer index is the record: records with 3 and 2 candidates give two inner lists, of sizes 3
// and 2.
std::string build_items_grammar(const std::vector<std::vector<std::string>>& candidate_ids);
// Gets only the record count, so it cannot check a choice against that record's candidate ids.
LlmResult<std::vector<RetypeChoice>> parse_retype_reply(std::string_view reply, std::size_t records);
// The id lists must match the prompt's records in number and order; the signature cannot enforce
// this.
LlmResult<RetypeOutcome> run_retype_prompt(SharedGenerationModel& model, const Prompt& prompt,
                                           const std::vector<std::vector<std::string>>& candidate_ids,
                                           const CancelFlag& cancel);
LlmResult<RetypeOutcome> retype_entities(SharedGenerationModel& model, const std::vector<RetypeRecord>& records,
                                         const CancelFlag& cancel);

// --- adjudication ---
struct AdjudicationSide {
  std::string name;
  std::string type;
  std::vector<std::string> facts;
};
struct AdjudicationPair {
  AdjudicationSide a;
  AdjudicationSide b;
};
enum class Verdict : std::uint8_t { same, different, unsure };
struct AdjudicationVerdict {
  std::uint64_t i = 0;
  // Set explicitly because a zeroed Verdict would read as same.
  Verdict verdict = Verdict::unsure;
  float confidence = 0;
  friend bool operator==(const AdjudicationVerdict&, const AdjudicationVerdict&) = default;
};
struct AdjudicationOutcome {
  std::vector<AdjudicationVerdict> verdicts;
  LlmRunStats stats;
};

extern const std::string kAdjudicationSystemPrompt;
std::string format_pair_side(char label, const AdjudicationSide& side);
Prompt build_adjudication_prompt(const std::vector<AdjudicationPair>& pairs);
// A count is enough here, since the possible verdicts do not vary by pair.
std::string build_verdicts_grammar(std::size_t pairs);
LlmResult<std::vector<AdjudicationVerdict>> parse_adjudication_reply(std::string_view reply, std::size_t pairs);
LlmResult<AdjudicationOutcome> run_adjudication_prompt(SharedGenerationModel& model, const Prompt& prompt,
                                                       std::size_t pairs, const CancelFlag& cancel);
LlmResult<AdjudicationOutcome> adjudicate_entity_pairs(SharedGenerationModel& model,
                                                       const std::vector<AdjudicationPair>& pairs,
                                                       const CancelFlag& cancel);

}  // namespace kivo::llm
