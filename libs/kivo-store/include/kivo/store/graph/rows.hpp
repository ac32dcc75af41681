#pragma once
// Typed records of the graph views, the extraction queue and the review cards, and the readers that
// turn one result row into one record. A column that cannot be converted fails the whole query unless
// the record names a fallback (JSON columns never fail: lists fall back to empty, values to absent).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/core/fields.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

enum class SourceKind : std::uint8_t { dictation = 0, meeting = 1, note = 2, meeting_notes = 3 };

std::string_view source_kind_text(SourceKind kind);
std::optional<SourceKind> parse_source_kind(std::string_view text);
// Column `col` of a row as a SourceKind; another text is a conversion error ("unknown source kind").
StoreResult<SourceKind> source_kind_from_column(const Statement& s, int col);

struct SourceKey {
  SourceKind kind = SourceKind::dictation;
  std::int64_t id = 0;
  friend bool operator==(const SourceKey&, const SourceKey&) = default;
};
using QueuedSource = SourceKey;

struct GraphNode {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> type_key;
  std::optional<std::string> type_label;
  std::uint8_t color = 14;
  std::string shape;
  std::int64_t degree = 0;
  std::optional<std::string> disambiguator;
  std::optional<std::string> kind;  // left absent by the reader
};
template <class F>
void describe(F& f, GraphNode& r) {
  f.record("GraphNode");
  f("id", r.id);
  f("name", r.name);
  f("type_key", r.type_key);
  f("type_label", r.type_label);
  f("color", r.color);
  f("shape", r.shape);
  f("degree", r.degree);
  f("disambiguator", r.disambiguator);
  f("kind", r.kind);
}

struct GraphEdge {
  std::int64_t id = 0;
  std::int64_t source = 0;
  std::int64_t target = 0;
  std::optional<std::string> predicate;
  std::optional<std::string> label;
  bool inferred = false;
  bool derived = false;
  std::optional<std::string> rule;
  std::vector<std::int64_t> premises;
  std::optional<std::string> valid_from;
  std::optional<std::string> valid_to;
  float confidence = 0.0F;
  bool contested = false;
  bool blocked = false;
};
template <class F>
void describe(F& f, GraphEdge& r) {
  f.record("GraphEdge");
  f("id", r.id);
  f("source", r.source);
  f("target", r.target);
  f("predicate", r.predicate);
  f("label", r.label);
  f("inferred", r.inferred);
  f("derived", r.derived);
  f("rule", r.rule);
  f("premises", r.premises);
  f("valid_from", r.valid_from);
  f("valid_to", r.valid_to);
  f("confidence", r.confidence);
  f("contested", r.contested);
  f("blocked", r.blocked);
}

struct EntityFactRow {
  std::int64_t id = 0;
  std::string direction;  // "out" or "in"
  std::optional<std::string> predicate_key;
  std::optional<std::string> predicate_label;
  bool inferred = false;
  std::optional<std::string> temporal;
  std::optional<std::int64_t> other_id;
  std::optional<std::string> other_name;
  std::optional<nlohmann::json> object_value;
  std::optional<std::string> valid_from;
  std::optional<std::string> valid_to;
  std::optional<std::string> valid_from_precision;
  std::optional<std::string> valid_to_precision;
  float confidence = 0.0F;
  std::int64_t evidence_count = 0;
  bool stale = false;
  bool corrected = false;
  std::optional<std::string> last_evidence_time;
  std::optional<nlohmann::json> contested;
};
template <class F>
void describe(F& f, EntityFactRow& r) {
  f.record("EntityFactRow");
  f("id", r.id);
  f("direction", r.direction);
  f("predicate_key", r.predicate_key);
  f("predicate_label", r.predicate_label);
  f("inferred", r.inferred);
  f("temporal", r.temporal);
  f("other_id", r.other_id);
  f("other_name", r.other_name);
  f("object_value", r.object_value);
  f("valid_from", r.valid_from);
  f("valid_to", r.valid_to);
  f("valid_from_precision", r.valid_from_precision);
  f("valid_to_precision", r.valid_to_precision);
  f("confidence", r.confidence);
  f("evidence_count", r.evidence_count);
  f("stale", r.stale);
  f("corrected", r.corrected);
  f("last_evidence_time", r.last_evidence_time);
  f("contested", r.contested);
}

struct EntityHistoryEntry {
  std::optional<std::int64_t> fact_id;
  std::string at;
  std::string kind;  // "asserted", "corrected", "merged", "rejected", "retyped", "retype_reverted"
  std::optional<std::string> direction;
  std::optional<std::string> predicate_label;
  std::optional<std::string> other_name;
  std::optional<nlohmann::json> object_value;
  std::optional<std::string> valid_from;
  std::optional<std::string> valid_to;
  std::optional<std::string> valid_from_precision;
  std::optional<std::string> valid_to_precision;
  std::optional<float> confidence;
  std::optional<std::string> actor;
  std::optional<std::string> action;
  std::optional<std::string> source_kind;
  std::optional<std::string> source_title;
  std::optional<std::int64_t> source_id;
  std::optional<std::string> quote;
  std::optional<std::string> from_type_label;
  std::optional<std::string> to_type_label;
};
template <class F>
void describe(F& f, EntityHistoryEntry& r) {
  f.record("EntityHistoryEntry");
  f("fact_id", r.fact_id);
  f("at", r.at);
  f("kind", r.kind);
  f("direction", r.direction);
  f("predicate_label", r.predicate_label);
  f("other_name", r.other_name);
  f("object_value", r.object_value);
  f("valid_from", r.valid_from);
  f("valid_to", r.valid_to);
  f("valid_from_precision", r.valid_from_precision);
  f("valid_to_precision", r.valid_to_precision);
  f("confidence", r.confidence);
  f("actor", r.actor);
  f("action", r.action);
  f("source_kind", r.source_kind);
  f("source_id", r.source_id);
  f("source_title", r.source_title);
  f("quote", r.quote);
  f("from_type_label", r.from_type_label);
  f("to_type_label", r.to_type_label);
}

struct GraphChunk {
  std::int64_t id = 0;
  SourceKind source_kind = SourceKind::dictation;
  std::int64_t source_id = 0;
  std::int64_t source_version = 0;
  std::int64_t seq = 0;
  std::string text;
  std::string text_hash;
  std::optional<std::int64_t> segment_id;
  std::optional<std::int64_t> start_ms;
  std::optional<std::int64_t> end_ms;
  std::optional<std::vector<float>> embedding;  // absent when NULL or not a whole number of floats
};

// One live fact evidenced by a live chunk of a source.
struct ChunkFactLine {
  std::int64_t chunk_id = 0;
  std::int64_t fact_id = 0;
  std::int64_t subject_id = 0;
  std::string subject;
  std::optional<std::string> predicate;  // relation label, else the proposed wording
  bool predicate_unknown = false;        // no relation type of the ontology
  std::optional<std::int64_t> object_id;
  std::optional<std::string> object;
  std::optional<std::string> valid_from;
  std::optional<std::string> valid_to;
  float confidence = 0.0F;
};
template <class F>
void describe(F& f, ChunkFactLine& r) {
  f.record("ChunkFactLine");
  f("chunk_id", r.chunk_id);
  f("fact_id", r.fact_id);
  f("subject_id", r.subject_id);
  f("subject", r.subject);
  f("predicate", r.predicate);
  f("inferred", r.predicate_unknown);
  f("object_id", r.object_id);
  f("object", r.object);
  f("valid_from", r.valid_from);
  f("valid_to", r.valid_to);
  f("confidence", r.confidence);
}

// A class word the model used that the ontology lacks.
struct ProposedEntityType {
  std::string form;
  std::int64_t entity_count = 0;
  std::optional<std::string> example;
};

// One entity of a retype batch still in force.
struct RetypeRow {
  std::int64_t entity_id = 0;
  std::optional<std::int64_t> from_type_id;
  std::string to_type_key;
};

struct GraphEntity {
  std::int64_t id = 0;
  std::optional<std::int64_t> type_id;
  std::string canonical_name;
  std::vector<std::string> aliases;  // empty when the column is not a JSON array of texts
  std::optional<std::int64_t> merged_into;
  std::string created_at;
  std::string updated_at;
};

// The chunk column list every chunk query selects, in this order.
inline constexpr std::string_view kGraphChunkColumns =
    "id, source_kind, source_id, source_version, seq, text, text_hash, segment_id, start_ms, end_ms, embedding";

// Readers by column name: node (id, name, type_key, type_label, color, shape, degree, disambiguator),
// edge, entity fact, history entry, entity, proposed type.
StoreResult<GraphNode> read_graph_node_row(const Statement& s);
StoreResult<GraphEdge> read_graph_edge_row(const Statement& s);
StoreResult<EntityFactRow> read_entity_fact_row(const Statement& s);
StoreResult<EntityHistoryEntry> read_entity_history_row(const Statement& s);
StoreResult<GraphEntity> read_graph_entity_row(const Statement& s);
StoreResult<ProposedEntityType> read_proposed_entity_type_row(const Statement& s);
// Readers by position: chunk (kGraphChunkColumns), chunk fact line, source key (kind, id), retype row
// (entity id, from type id, to type key), fact line (direction, label, other name, from, to).
StoreResult<GraphChunk> read_graph_chunk_row(const Statement& s);
StoreResult<ChunkFactLine> read_chunk_fact_line(const Statement& s);
StoreResult<SourceKey> read_source_key_row(const Statement& s);
StoreResult<RetypeRow> read_retype_row(const Statement& s);
StoreResult<std::string> read_fact_line_row(const Statement& s);

// "works at → Acme (2021-03 → now)": label, the arrow of the direction, the other end or "?", and the
// year and month of the bounds when the fact has a start.
std::string format_entity_fact_line(std::string_view direction, std::string_view label,
                                    const std::optional<std::string>& other_name,
                                    const std::optional<std::string>& valid_from,
                                    const std::optional<std::string>& valid_to);

// A stored JSON text as a list of ids / texts: empty when it is not such an array.
std::vector<std::int64_t> parse_id_list(const std::optional<std::string>& text);
std::vector<std::string> parse_text_list(const std::optional<std::string>& text);
// A stored JSON text parsed, absent when NULL or unparsable.
std::optional<nlohmann::json> parse_json_value(const std::optional<std::string>& text);

}  // namespace kivo::store::graph
