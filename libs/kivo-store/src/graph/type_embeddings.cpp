/*
 * Keeps the embedding vectors of entity and relation types current and ranks types by how close
 * their vectors lie to a query. A caller asks for the stale texts, has them embedded elsewhere,
 * and stores each vector with the text and model it came from; the next staleness check compares
 * exactly those two. Searches load the stored vectors and compare them in memory by cosine
 * distance, and the variants that return ids run the same ranking.
 */
#include "kivo/store/graph/type_embeddings.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "kivo/graph/vectors.hpp"

namespace kivo::store::graph {

namespace {

std::string trimmed(std::string_view s) {
  const auto* ws = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// A vector counts as current only when the exact text and model stored beside it equal the wanted
// ones; NULL in either column is stale, which also picks up a type that was not embedded yet.
bool stale(const std::optional<std::string>& text, const std::optional<std::string>& model, const std::string& want,
           std::string_view current_model) {
  return !text || *text != want || !model || *model != current_model;
}

// IEEE 754 total order of 32-bit floats as a signed key.
std::int32_t total_order_key(float f) {
  auto bits = std::bit_cast<std::int32_t>(f);
  // Signed integers order positive floats correctly but negative ones backwards, so the 31 bits
  // below the sign are flipped for negatives: -1.0 becomes 0xC07FFFFF and -2.0 becomes 0xBFFFFFFF,
  // the smaller key.
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7fffffff) : bits;
}

StoreResult<TypeCandidate> read_candidate(const Statement& s, bool with_kind) {
  TypeCandidate c;
  c.id = KIVO_TRY(s.get_int(0));
  c.key = KIVO_TRY(s.get_text(1));
  c.label = KIVO_TRY(s.get_text(2));
  c.description = KIVO_TRY(s.get_text(3));
  int col = 4;
  // The kind, when selected, sits before the blob and moves it from column 4 to 5, so the callers'
  // SELECT lists must keep this order.
  if (with_kind) c.kind = KIVO_TRY(s.get_text(col++));
  c.blob = KIVO_TRY(s.get_opt_blob(col)).value_or(std::vector<std::uint8_t>{});
  return c;
}

std::vector<std::int64_t> ids_of(const std::vector<TypeMatch>& matches) {
  std::vector<std::int64_t> out;
  out.reserve(matches.size());
  for (const auto& m : matches) out.push_back(m.id);
  return out;
}

}  // namespace

StoreResult<std::vector<StaleTypeEmbedding>> list_stale_type_embeddings(const Connection& db, std::string_view model) {
  struct ClassRow {
    std::int64_t id = 0;
    std::string label, description;
    std::optional<std::string> text, text_model, label_text, label_model;
  };
  const auto classes = KIVO_TRY(db.query_list<ClassRow>(
      "SELECT id, label, description, embedded_text, embedded_model, label_embedded_text, label_embedded_model FROM "
      "entity_types ORDER BY id",
      {}, [](const Statement& s) -> StoreResult<ClassRow> {
        return ClassRow{KIVO_TRY(s.get_int(0)),      KIVO_TRY(s.get_text(1)),     KIVO_TRY(s.get_text(2)),
                        KIVO_TRY(s.get_opt_text(3)), KIVO_TRY(s.get_opt_text(4)), KIVO_TRY(s.get_opt_text(5)),
                        KIVO_TRY(s.get_opt_text(6))};
      }));
  struct RelationRow {
    std::int64_t id = 0;
    std::string label, description;
    std::optional<std::string> text, text_model;
  };
  const auto relations = KIVO_TRY(db.query_list<RelationRow>(
      "SELECT id, label, description, embedded_text, embedded_model FROM relation_types ORDER BY id", {},
      [](const Statement& s) -> StoreResult<RelationRow> {
        return RelationRow{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_text(1)), KIVO_TRY(s.get_text(2)),
                           KIVO_TRY(s.get_opt_text(3)), KIVO_TRY(s.get_opt_text(4))};
      }));
  std::vector<StaleTypeEmbedding> out;
  for (const auto& c : classes) {
    auto text = kivo::graph::type_embedding_text(c.label, c.description);
    if (stale(c.text, c.text_model, text, model)) out.push_back({std::move(text), "entity", c.id, false});
    auto label = trimmed(c.label);
    // A class has two vectors judged separately, so it can give two entries; the final true marks
    // the label vector, which store_type_embedding writes in its label_only branch.
    if (stale(c.label_text, c.label_model, label, model)) out.push_back({std::move(label), "entity", c.id, true});
  }
  for (const auto& r : relations) {
    auto text = kivo::graph::type_embedding_text(r.label, r.description);
    if (stale(r.text, r.text_model, text, model)) out.push_back({std::move(text), "relation", r.id, false});
  }
  return out;
}

StoreResult<void> store_type_embedding(const Connection& db, std::string_view kind, const TypeEmbeddingUpdate& update) {
  std::string_view sql;
  if (kind == "relation") {
    sql = "UPDATE relation_types SET embedding = ?2, embedded_text = ?3, embedded_model = ?4 WHERE id = ?1";
  } else if (kind == "entity" && update.label_only) {
    sql =
        "UPDATE entity_types SET label_embedding = ?2, label_embedded_text = ?3, label_embedded_model = ?4 WHERE id = "
        "?1";
  } else if (kind == "entity") {
    sql = "UPDATE entity_types SET embedding = ?2, embedded_text = ?3, embedded_model = ?4 WHERE id = ?1";
  } else {
    return std::unexpected(StoreError::invalid("kind is entity or relation", "bad_kind"));
  }
  const auto blob = kivo::graph::encode_embedding_blob(update.vector);
  // Vector, text and model go into one UPDATE, so they cannot drift apart. The text must be the
  // one list_stale_type_embeddings gave, or the type is listed again.
  KIVO_TRY(db.execute(sql, {update.id, Param::Blob{blob}, update.text, update.model}));
  return {};
}

std::vector<TypeMatch> rank_type_candidates(std::span<const TypeCandidate> candidates, std::span<const float> query,
                                            std::size_t limit) {
  std::vector<TypeMatch> kept;
  if (query.empty()) return kept;
  for (const auto& c : candidates) {
    const auto v = kivo::graph::decode_embedding_blob(c.blob);
    // Vectors of another length, as a different model may produce, cannot be compared and are left
    // out without an error.
    if (!v || v->size() != query.size()) continue;
    float dot = 0.0F, qq = 0.0F, vv = 0.0F;
    for (std::size_t i = 0; i < query.size(); ++i) {
      dot += query[i] * (*v)[i];
      qq += query[i] * query[i];
      vv += (*v)[i] * (*v)[i];
    }
    // A zero vector has no direction and would make the division below 0/0.
    if (qq == 0.0F || vv == 0.0F) continue;
    // Runs from 0 for the same direction to 2 for the opposite one. For the query (1, 0), a stored
    // (3, 0) gives 1 - 3/3 = 0 and (0, 2) gives 1 - 0/2 = 1.
    const float distance = 1.0F - dot / (std::sqrt(vv) * std::sqrt(qq));
    kept.push_back({c.id, c.key, c.label, c.description, c.kind, distance});
  }
  // Comparing floats with < gives no valid sort order once a NaN is among them; the integer key
  // gives NaN a place too. Equal distances keep the order of the candidates.
  std::ranges::stable_sort(kept, {}, [](const TypeMatch& m) { return total_order_key(m.distance); });
  if (kept.size() > limit) kept.resize(limit);
  return kept;
}

StoreResult<std::vector<TypeMatch>> nearest_entity_types(const Connection& db, std::span<const float> query,
                                                         std::size_t limit, bool use_label_vector) {
  // A column name cannot be bound as a parameter, so it is joined into the SQL; it is one of two
  // literals, not caller text.
  const std::string column = use_label_vector ? "label_embedding" : "embedding";
  const auto sql =
      "SELECT id, key, label, description, " + column + " FROM entity_types WHERE " + column + " IS NOT NULL";
  const auto candidates =
      KIVO_TRY(db.query_list<TypeCandidate>(sql, {}, [](const Statement& s) { return read_candidate(s, false); }));
  return rank_type_candidates(candidates, query, limit);
}

StoreResult<std::vector<std::int64_t>> nearest_entity_type_ids(const Connection& db, std::span<const float> query,
                                                               std::size_t limit) {
  return ids_of(KIVO_TRY(nearest_entity_types(db, query, limit, false)));
}

// Without a kind, ?1 is NULL and the first half of the OR admits relation types of every kind.
StoreResult<std::vector<TypeMatch>> rank_relation_types(const Connection& db, std::span<const float> query,
                                                        std::size_t limit, std::optional<std::string_view> kind) {
  const auto candidates = KIVO_TRY(db.query_list<TypeCandidate>(
      "SELECT id, key, label, description, kind, embedding FROM relation_types WHERE embedding IS NOT NULL AND (?1 IS "
      "NULL OR kind = ?1)",
      {kind}, [](const Statement& s) { return read_candidate(s, true); }));
  return rank_type_candidates(candidates, query, limit);
}

StoreResult<std::vector<std::int64_t>> nearest_relation_types(const Connection& db, std::span<const float> query,
                                                              std::size_t limit, std::optional<std::string_view> kind) {
  return ids_of(KIVO_TRY(rank_relation_types(db, query, limit, kind)));
}

}  // namespace kivo::store::graph
