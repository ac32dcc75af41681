#pragma once
// Knowledge-graph extraction: the prompt (a reusable prefix and a suffix), the extraction run with
// its saved prompt state, and the lenient reader of the reply with the salvage of a cut reply.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kivo/core/cancel.hpp"
#include "kivo/llm/engine.hpp"
#include "kivo/llm/error.hpp"
#include "kivo/llm/prompt.hpp"

namespace kivo::llm {

struct ClassHint {
  std::string key;
  std::string description;
};
struct RelationHint {
  std::string key;
  std::string description;
  std::string signature;  // empty: no type signature to show
};
struct KnownEntity {
  std::string type;
  std::string name;
};

struct DictationSource {
  std::optional<std::string> target_app;
};
struct MeetingSource {
  std::optional<std::string> title;
  std::vector<std::string> attendees;
  std::optional<std::string> app;
};
struct NoteSource {
  std::string title;
};
struct MeetingOutlineSource {
  std::optional<std::string> title;
};
using SourceDescriptor = std::variant<DictationSource, MeetingSource, NoteSource, MeetingOutlineSource>;

struct ExtractionRequest {
  std::vector<ClassHint> classes;
  std::vector<RelationHint> relations;
  std::vector<std::string> attributes;
  std::vector<KnownEntity> known;
  SourceDescriptor source = DictationSource{};
  std::string text;
  std::optional<std::string> document_date;
};

struct ExtractionPrompt {
  Prompt prefix;  // everything up to the user turn's content: depends on the vocabulary and date only
  Prompt suffix;
};

std::string build_extraction_system_prompt(const ExtractionRequest& request);
std::string build_extraction_user_turn(const ExtractionRequest& request);
ExtractionPrompt build_extraction_prompt(const ExtractionRequest& request);

struct ExtractedEntity {
  std::string name;
  std::string type;
  std::string specific_type;
  friend bool operator==(const ExtractedEntity&, const ExtractedEntity&) = default;
};

struct ExtractedFact {
  std::string subject;
  std::string predicate;
  std::optional<std::string> object;
  std::optional<std::string> value;
  std::optional<std::string> valid_from;
  std::optional<std::string> valid_to;
  float confidence = 0;
  std::string quote;
  friend bool operator==(const ExtractedFact&, const ExtractedFact&) = default;
};

struct ExtractionReply {
  std::vector<ExtractedEntity> entities;
  std::vector<ExtractedFact> facts;
  std::uint64_t malformed_items = 0;
  bool salvaged = false;
  friend bool operator==(const ExtractionReply&, const ExtractionReply&) = default;
};

// The longest prefix ending with a whole item, with what is still open closed; none when there is
// no such prefix within 64 attempts.
std::optional<std::string> salvage_cut_reply(std::string_view reply);
LlmResult<ExtractionReply> parse_extraction_reply(std::string_view reply, bool hit_cap);

// The extraction grammar; its character rule leaves out the control characters the reader refuses.
extern const std::string kExtractionGrammar;

struct ExtractionRun {
  ExtractionReply reply;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t generated_tokens = 0;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t prefill_ms = 0;
  std::uint64_t generate_ms = 0;
  std::uint64_t cached_tokens = 0;
  bool hit_cap = false;
};

inline constexpr std::uint32_t kExtractionContext = 8192;
inline constexpr std::uint64_t kExtractionNewTokens = 1536;

LlmResult<ExtractionRun> extract_graph_facts(SharedGenerationModel& model, const ExtractionRequest& request,
                                             const CancelFlag& cancel);

}  // namespace kivo::llm
