#pragma once
// What an extraction reply becomes in the graph: speaker labels, entity resolution with the per-source
// mention cache, facts stored, pending or dropped (each drop counted per source with a reason), the
// ontology misses, and the signature breaks recorded when a source is closed. The caller holds the
// store lock for every call here.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivo/graph/phrases.hpp"
#include "kivo/llm/extract.hpp"
#include "kivo/store/graph/ontology.hpp"
#include "kivo/store/graph/resolution.hpp"
#include "kivo/store/graph/rows.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::graphjobs {

using store::graph::SourceKind;

enum class SpeakerLabel : std::uint8_t { owner, other_speaker, none };
// "i", "me", "you", "myself": the owner; "them", "they", "other", "the other speaker": the other
// speaker (trimmed, ASCII case ignored); anything else: none.
SpeakerLabel speaker_label_kind(std::string_view text);

inline constexpr std::int64_t kOwnerEntity = 1;
inline constexpr float kLowConfidenceFloor = 0.4F;
inline constexpr float kFactStoreFloor = 0.6F;
inline constexpr float kOwnerFactStoreFloor = 0.9F;

struct AttributeDef {
  std::string key;
  std::optional<std::string> datatype;
  std::optional<std::string> unit;
  std::int64_t id = 0;
};
using AttributeDefs = std::unordered_map<std::string, AttributeDef>;

// (class or none, lower-cased normalised name) -> entity, for one source.
using MentionCache = std::map<std::pair<std::optional<std::int64_t>, std::string>, std::int64_t>;

struct IngestContext {
  SourceKind source_kind = SourceKind::note;
  std::int64_t source_id = 0;
  std::optional<std::string> source_title;
  const graph::RelationPhraseMap* phrases = nullptr;
  const store::graph::ClassKeyMap* class_ids = nullptr;
  const AttributeDefs* attributes = nullptr;
  MentionCache* mentions = nullptr;
  std::optional<std::vector<float>> chunk_vector;
};

struct IngestChunk {
  std::int64_t id = 0;
  std::int64_t seq = 0;
};

struct IngestOutcome {
  std::vector<store::graph::ReviewProposal> review_candidates;
  std::vector<std::int64_t> entity_ids;                                // ascending, distinct
  std::vector<std::int64_t> fact_ids;                                  // ascending, distinct
  std::vector<std::pair<std::string, std::string>> declared_entities;  // (type as written, trimmed name)
  std::uint64_t entities_created = 0;
  std::uint64_t facts_new = 0;
  std::uint64_t pending_added = 0;
  std::uint64_t dropped = 0;
  std::uint64_t direction_corrected = 0;
  std::uint64_t conflicts = 0;
  std::set<std::string> resolved_names;
};

// Notes one drop of the source; a store error is logged and swallowed.
void note_extraction_drop(const store::Connection& db, SourceKind kind, std::int64_t id, std::string_view reason,
                          std::string_view detail, std::optional<std::string_view> example);

// The entity of a mention, from the source's cache or resolved (and cached); reviews queued and
// creations counted in `out`.
[[nodiscard]] store::StoreResult<std::int64_t> resolve_mention_cached(const store::Connection& db,
                                                                      const IngestContext& ctx,
                                                                      std::optional<std::int64_t> class_id,
                                                                      std::string_view name, IngestOutcome& out);

[[nodiscard]] store::StoreResult<IngestOutcome> ingest_extraction_reply(const store::Connection& db,
                                                                        const IngestChunk& chunk,
                                                                        const llm::ExtractionReply& reply,
                                                                        const IngestContext& ctx);

// Refreshes the disambiguators of the names and records the signature violations of the facts;
// answers the new violations.
[[nodiscard]] store::StoreResult<std::int64_t> record_signature_breaks(const store::Connection& db,
                                                                       const std::set<std::string>& names,
                                                                       std::span<const std::int64_t> fact_ids);

}  // namespace kivo::graphjobs
