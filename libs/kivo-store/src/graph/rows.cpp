/*
 * Turns rows of the graph queries into the structs the rest of the store works with, and stored
 * text columns into enums, id lists, text lists and JSON values. Each reader takes a statement
 * already standing on a row, fills one struct and stops with the error of the first column that
 * cannot be read. Some readers look columns up by name and others by position, so the latter
 * depend on the exact column order of the SELECT they are paired with. Damaged JSON in a column
 * never fails a row: it reads as an empty list or an unset value. Fact lines for display are also
 * built here.
 */
#include "kivo/store/graph/rows.hpp"

#include <fmt/format.h>

#include "kivo/graph/vectors.hpp"

#include "graph/stored_json.hpp"

namespace kivo::store::graph {

namespace {

// The first `n` characters (not bytes) of a UTF-8 text.
std::string utf8_prefix(std::string_view s, std::size_t n) {
  // Counts a character at its lead byte and stops at the lead byte of character n + 1, so the
  // continuation bytes of the last kept character stay with it. A text shorter than n characters
  // comes back whole.
  std::size_t i = 0;
  std::size_t chars = 0;
  while (i < s.size()) {
    // Continuation bytes have the bit form 10xxxxxx; every other byte starts a character. With n =
    // 7, "2024-05-17" is cut to "2024-05".
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == n) break;
      ++chars;
    }
    ++i;
  }
  return std::string(s.substr(0, i));
}

}  // namespace

// These texts are what the source_kind columns hold and what parse_source_kind accepts, so a new
// kind has to be added to both functions with the same spelling.
std::string_view source_kind_text(SourceKind kind) {
  switch (kind) {
    case SourceKind::dictation:
      return "dictation";
    case SourceKind::meeting:
      return "meeting";
    case SourceKind::note:
      return "note";
    case SourceKind::meeting_notes:
      return "meeting_notes";
  }
  // Reached only by a value outside the cases above, such as one cast from a stray integer.
  return "dictation";
}

// Exact, case-sensitive match. An unknown text gives nullopt instead of a default kind, so the
// caller decides whether that is an error.
std::optional<SourceKind> parse_source_kind(std::string_view text) {
  if (text == "dictation") return SourceKind::dictation;
  if (text == "meeting") return SourceKind::meeting;
  if (text == "note") return SourceKind::note;
  if (text == "meeting_notes") return SourceKind::meeting_notes;
  return std::nullopt;
}

// Strict form for rows: an unknown kind becomes a database error naming the column index, which
// fails the whole row read.
StoreResult<SourceKind> source_kind_from_column(const Statement& s, int col) {
  const auto text = KIVO_TRY(s.get_text(col));
  if (auto k = parse_source_kind(text)) return *k;
  return std::unexpected(
      StoreError::database(fmt::format("Conversion error from type Text at index: {}, unknown source kind", col)));
}

// All or nothing: a NULL column, text that is not strict JSON, a value that is not an array, or
// one wrong element each give an empty list. "[3,7]" gives 3 and 7, while "[3,\"x\",7]" gives
// nothing rather than a shortened list. Callers cannot tell damaged text from a stored "[]".
std::vector<std::int64_t> parse_id_list(const std::optional<std::string>& text) {
  if (!text) return {};
  const auto j = parse_stored_json(*text);
  if (!j.is_array()) return {};
  std::vector<std::int64_t> out;
  for (const auto& v : j) {
    // A number written with a fraction, such as 2.0, parses as floating point and is refused here
    // as well.
    if (!v.is_number_integer()) return {};
    out.push_back(v.get<std::int64_t>());
  }
  return out;
}

std::vector<std::string> parse_text_list(const std::optional<std::string>& text) {
  if (!text) return {};
  const auto j = parse_stored_json(*text);
  // A discarded parse result is not an array, so unreadable text leaves through this check too.
  if (!j.is_array()) return {};
  std::vector<std::string> out;
  for (const auto& v : j) {
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Unset means NULL or unreadable text. A stored JSON null is neither: it comes back as a set
// optional holding a null value, so callers must test both if they treat the two alike.
std::optional<nlohmann::json> parse_json_value(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto j = parse_stored_json(*text);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// Columns are found by name, so the query may list them in any order but must give each one
// exactly these names.
StoreResult<GraphNode> read_graph_node_row(const Statement& s) {
  GraphNode n;
  n.name = KIVO_TRY(s.get_text("name"));
  n.id = KIVO_TRY(s.get_int("id"));
  n.type_key = KIVO_TRY(s.get_opt_text("type_key"));
  n.type_label = KIVO_TRY(s.get_opt_text("type_label"));
  const auto color = KIVO_TRY(s.get_int("color"));
  // The range is checked before narrowing, because a plain cast would wrap 256 to 0 and show a
  // wrong but valid colour. Anything outside 0 to 255 becomes 14.
  n.color = color >= 0 && color <= 255 ? static_cast<std::uint8_t>(color) : 14;
  n.shape = KIVO_TRY(s.get_text("shape"));
  n.degree = KIVO_TRY(s.get_int("degree"));
  n.disambiguator = KIVO_TRY(s.get_opt_text("disambiguator"));
  return n;
}

StoreResult<GraphEdge> read_graph_edge_row(const Statement& s) {
  GraphEdge e;
  // Unreadable premises leave the edge with an empty list; only a failed column read fails the
  // row.
  e.premises = parse_id_list(KIVO_TRY(s.get_opt_text("premises")));
  e.id = KIVO_TRY(s.get_int("id"));
  e.source = KIVO_TRY(s.get_int("source"));
  e.target = KIVO_TRY(s.get_int("target"));
  e.predicate = KIVO_TRY(s.get_opt_text("predicate"));
  e.label = KIVO_TRY(s.get_opt_text("label"));
  e.rule = KIVO_TRY(s.get_opt_text("rule"));
  e.valid_from = KIVO_TRY(s.get_opt_text("valid_from"));
  e.valid_to = KIVO_TRY(s.get_opt_text("valid_to"));
  e.inferred = KIVO_TRY(s.get_bool("inferred"));
  e.derived = KIVO_TRY(s.get_bool("derived"));
  e.contested = KIVO_TRY(s.get_bool("contested"));
  e.blocked = KIVO_TRY(s.get_bool("blocked"));
  e.confidence = static_cast<float>(KIVO_TRY(s.get_double("confidence")));
  return e;
}

StoreResult<EntityFactRow> read_entity_fact_row(const Statement& s) {
  EntityFactRow r;
  r.id = KIVO_TRY(s.get_int("id"));
  r.direction = KIVO_TRY(s.get_text("direction"));
  r.predicate_key = KIVO_TRY(s.get_opt_text("predicate_key"));
  r.predicate_label = KIVO_TRY(s.get_opt_text("predicate_label"));
  r.inferred = KIVO_TRY(s.get_bool("inferred"));
  r.temporal = KIVO_TRY(s.get_opt_text("temporal"));
  r.other_id = KIVO_TRY(s.get_opt_int("other_id"));
  r.other_name = KIVO_TRY(s.get_opt_text("other_name"));
  // Text that is not strict JSON leaves the value unset and keeps the fact in the result. The
  // contested column below is treated the same way.
  r.object_value = parse_json_value(KIVO_TRY(s.get_opt_text("object_value")));
  r.valid_from = KIVO_TRY(s.get_opt_text("valid_from"));
  r.valid_to = KIVO_TRY(s.get_opt_text("valid_to"));
  r.valid_from_precision = KIVO_TRY(s.get_opt_text("valid_from_precision"));
  r.valid_to_precision = KIVO_TRY(s.get_opt_text("valid_to_precision"));
  r.confidence = static_cast<float>(KIVO_TRY(s.get_double("confidence")));
  r.evidence_count = KIVO_TRY(s.get_int("evidence_count"));
  r.stale = KIVO_TRY(s.get_bool("stale"));
  r.corrected = KIVO_TRY(s.get_bool("corrected"));
  r.last_evidence_time = KIVO_TRY(s.get_opt_text("last_evidence_time"));
  r.contested = parse_json_value(KIVO_TRY(s.get_opt_text("contested")));
  return r;
}

StoreResult<EntityHistoryEntry> read_entity_history_row(const Statement& s) {
  EntityHistoryEntry h;
  h.fact_id = KIVO_TRY(s.get_opt_int("fact_id"));
  h.at = KIVO_TRY(s.get_text("at"));
  h.kind = KIVO_TRY(s.get_text("kind"));
  h.direction = KIVO_TRY(s.get_opt_text("direction"));
  h.predicate_label = KIVO_TRY(s.get_opt_text("predicate_label"));
  h.other_name = KIVO_TRY(s.get_opt_text("other_name"));
  h.object_value = parse_json_value(KIVO_TRY(s.get_opt_text("object_value")));
  h.valid_from = KIVO_TRY(s.get_opt_text("valid_from"));
  h.valid_to = KIVO_TRY(s.get_opt_text("valid_to"));
  h.valid_from_precision = KIVO_TRY(s.get_opt_text("valid_from_precision"));
  h.valid_to_precision = KIVO_TRY(s.get_opt_text("valid_to_precision"));
  // A NULL confidence leaves the field as the struct initialises it, so an entry without a
  // confidence is not turned into one with a confidence of zero.
  if (const auto c = KIVO_TRY(s.get_opt_double("confidence"))) h.confidence = static_cast<float>(*c);
  h.actor = KIVO_TRY(s.get_opt_text("actor"));
  h.action = KIVO_TRY(s.get_opt_text("action"));
  // Kept as plain text, unlike in read_graph_chunk_row, so an entry whose kind is unknown to
  // parse_source_kind still reads.
  h.source_kind = KIVO_TRY(s.get_opt_text("source_kind"));
  h.source_title = KIVO_TRY(s.get_opt_text("source_title"));
  h.source_id = KIVO_TRY(s.get_opt_int("source_id"));
  h.quote = KIVO_TRY(s.get_opt_text("quote"));
  h.from_type_label = KIVO_TRY(s.get_opt_text("from_type_label"));
  h.to_type_label = KIVO_TRY(s.get_opt_text("to_type_label"));
  return h;
}

StoreResult<GraphEntity> read_graph_entity_row(const Statement& s) {
  GraphEntity e;
  e.id = KIVO_TRY(s.get_int("id"));
  e.type_id = KIVO_TRY(s.get_opt_int("type_id"));
  e.canonical_name = KIVO_TRY(s.get_text("canonical_name"));
  e.aliases = parse_text_list(KIVO_TRY(s.get_opt_text("aliases")));
  e.merged_into = KIVO_TRY(s.get_opt_int("merged_into"));
  e.created_at = KIVO_TRY(s.get_text("created_at"));
  e.updated_at = KIVO_TRY(s.get_text("updated_at"));
  return e;
}

StoreResult<ProposedEntityType> read_proposed_entity_type_row(const Statement& s) {
  ProposedEntityType p;
  p.form = KIVO_TRY(s.get_text("form"));
  p.entity_count = KIVO_TRY(s.get_int("entity_count"));
  p.example = KIVO_TRY(s.get_opt_text("example"));
  return p;
}

// Reads by position: the query must select these eleven columns in this order, 0 to 10. A column
// inserted in the middle shifts all that follow.
StoreResult<GraphChunk> read_graph_chunk_row(const Statement& s) {
  GraphChunk c;
  c.id = KIVO_TRY(s.get_int(0));
  c.source_kind = KIVO_TRY(source_kind_from_column(s, 1));
  c.source_id = KIVO_TRY(s.get_int(2));
  c.source_version = KIVO_TRY(s.get_int(3));
  c.seq = KIVO_TRY(s.get_int(4));
  c.text = KIVO_TRY(s.get_text(5));
  c.text_hash = KIVO_TRY(s.get_text(6));
  c.segment_id = KIVO_TRY(s.get_opt_int(7));
  c.start_ms = KIVO_TRY(s.get_opt_int(8));
  c.end_ms = KIVO_TRY(s.get_opt_int(9));
  // A chunk without a stored embedding is a normal row; the field then stays as the struct
  // initialises it.
  if (const auto blob = KIVO_TRY(s.get_opt_blob(10))) c.embedding = kivo::graph::decode_embedding_blob(*blob);
  return c;
}

// Also positional, columns 0 to 10. The predicate and both object columns may be NULL, while the
// subject id and name must be present.
StoreResult<ChunkFactLine> read_chunk_fact_line(const Statement& s) {
  ChunkFactLine l;
  l.chunk_id = KIVO_TRY(s.get_int(0));
  l.fact_id = KIVO_TRY(s.get_int(1));
  l.subject_id = KIVO_TRY(s.get_int(2));
  l.subject = KIVO_TRY(s.get_text(3));
  l.predicate = KIVO_TRY(s.get_opt_text(4));
  l.predicate_unknown = KIVO_TRY(s.get_bool(5));
  l.object_id = KIVO_TRY(s.get_opt_int(6));
  l.object = KIVO_TRY(s.get_opt_text(7));
  l.valid_from = KIVO_TRY(s.get_opt_text(8));
  l.valid_to = KIVO_TRY(s.get_opt_text(9));
  l.confidence = static_cast<float>(KIVO_TRY(s.get_double(10)));
  return l;
}

// Matches the column order of pick_queued_sources, kind first and id second. One unknown kind
// fails the read of that row.
StoreResult<SourceKey> read_source_key_row(const Statement& s) {
  SourceKey k;
  k.kind = KIVO_TRY(source_kind_from_column(s, 0));
  k.id = KIVO_TRY(s.get_int(1));
  return k;
}

StoreResult<RetypeRow> read_retype_row(const Statement& s) {
  RetypeRow r;
  r.entity_id = KIVO_TRY(s.get_int(0));
  r.from_type_id = KIVO_TRY(s.get_opt_int(1));
  r.to_type_key = KIVO_TRY(s.get_text(2));
  return r;
}

// Positional: direction, label, other name, start, end. The first two must not be NULL, as they
// are read as plain text; the others may be and are handled by the formatter.
StoreResult<std::string> read_fact_line_row(const Statement& s) {
  const auto direction = KIVO_TRY(s.get_text(0));
  const auto label = KIVO_TRY(s.get_text(1));
  const auto other = KIVO_TRY(s.get_opt_text(2));
  const auto from = KIVO_TRY(s.get_opt_text(3));
  const auto to = KIVO_TRY(s.get_opt_text(4));
  return format_entity_fact_line(direction, label, other, from, to);
}

// Builds one display line from a fact as seen from one entity. Direction "out", label "lives in",
// other name "Oslo", start "2021-03-15" and no end give "lives in → Oslo (2021-03 → now)".
std::string format_entity_fact_line(std::string_view direction, std::string_view label,
                                    const std::optional<std::string>& other_name,
                                    const std::optional<std::string>& valid_from,
                                    const std::optional<std::string>& valid_to) {
  std::string line(label);
  // Only the exact text "out" points away from the entity; every other direction gets the left
  // arrow.
  line += direction == "out" ? " \u2192 " : " \u2190 ";
  line += other_name ? *other_name : std::string("?");
  // The period is shown only when a start is known, so an end without a start is left out of the
  // line. Seven characters keep the year and month of a date written as YYYY-MM-DD, and a shorter
  // date such as "2021" is shown as it is.
  if (valid_from) {
    line += " (" + utf8_prefix(*valid_from, 7) + " \u2192 ";
    line += valid_to ? utf8_prefix(*valid_to, 7) + ")" : std::string("now)");
  }
  return line;
}

}  // namespace kivo::store::graph
