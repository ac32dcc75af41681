/*
 * Loads the ontology from the store with maps between keys and ids, and later cuts it down to the
 * part that suits one chunk's vector. In the cut the store answers with ids only; the maps turn
 * them into keys, and the keys filter the entries already held in the context. Each step feeds the
 * next: near relations bring in classes through their signatures, and the classes bring in their
 * ancestors. Embedding texts in batches is a separate helper that reads no store.
 */
#include "graph/context.hpp"

#include <set>
#include <unordered_set>

#include "kivo/core/utf8.hpp"
#include "kivo/store/graph/settings.hpp"
#include "kivo/store/graph/type_embeddings.hpp"

namespace kivo::graphjobs {

namespace sg = store::graph;

// Counts bytes of text plus a fixed allowance per entry; pinned ids add nothing. A class with a
// 6-byte key and a 30-byte description counts 40, so 100 such classes make 4000, which still
// passes as small.
std::uint64_t prompt_ontology_estimate(const sg::PromptOntology& o) {
  std::uint64_t n = 0;
  for (const auto& c : o.classes) n += c.key.size() + c.description.size() + 4;
  for (const auto& r : o.relations) n += r.key.size() + r.description.size() + r.signature.size() + 8;
  for (const auto& a : o.attribute_lines) n += a.size() + 3;
  return n;
}

store::StoreResult<ExtractionContext> build_extraction_context(const store::Connection& db) {
  ExtractionContext ctx;
  ctx.whole = KIVO_TRY(sg::load_prompt_ontology(db));
  ctx.small = prompt_ontology_estimate(ctx.whole) <= kSmallOntologyBytes;
  ctx.class_id_by_key = KIVO_TRY(sg::map_entity_type_ids(db));
  for (const auto& [key, id] : ctx.class_id_by_key) ctx.class_key_by_id[id] = key;
  for (const auto& r : KIVO_TRY(sg::list_relation_type_keys(db))) {
    ctx.relation_key_by_id[r.id] = r.key;
    // Attributes get no phrase, but their ids stay in the map above because the prompt cut looks
    // up both kinds there.
    if (r.kind == "relation") ctx.phrases.add(r.key, r.id);
  }
  for (const auto& r : KIVO_TRY(sg::list_relation_types(db)))
    if (r.kind == "attribute") ctx.attributes[r.key] = AttributeDef{r.key, r.datatype, r.unit, r.id};
  ctx.ontology_version = KIVO_TRY(sg::read_graph_settings(db)).ontology_version;
  return ctx;
}

namespace {

// The attribute key of a line: between the first "." and the first space.
std::optional<std::string_view> attribute_line_key(std::string_view line) {
  // For "person.birth_date (date)" the dot is at 6 and the space at 17, so the 10 characters from
  // 7 give "birth_date". A line without a space, or whose first dot comes after it, has no key.
  // The view points into the line, which must outlive it.
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto dot = line.find('.');
  if (dot == std::string_view::npos || dot > space) return std::nullopt;
  return line.substr(dot + 1, space - dot - 1);
}

// Splits at arrows and bars: "person|company → *" yields person and company, while "*" and names
// without an id add nothing.
void add_signature_classes(const std::string& signature, const sg::ClassKeyMap& ids, std::set<std::int64_t>& out) {
  std::string_view rest = signature;
  const std::string_view arrow = "\u2192";
  while (!rest.empty()) {
    std::size_t cut = rest.size(), width = 0;
    // The second test compares with a cut the first may have lowered, so the nearer separator
    // wins. The width is kept because the arrow takes more than one byte.
    if (auto a = rest.find(arrow); a != std::string_view::npos && a < cut) cut = a, width = arrow.size();
    if (auto b = rest.find('|'); b != std::string_view::npos && b < cut) cut = b, width = 1;
    const auto piece = trim_unicode_space(rest.substr(0, cut));
    if (!piece.empty() && piece != "*")
      if (auto it = ids.find(std::string(piece)); it != ids.end()) out.insert(it->second);
    if (cut == rest.size()) break;
    rest.remove_prefix(cut + width);
  }
}

}  // namespace

store::StoreResult<sg::PromptOntology> build_extraction_prompt_context(
    const ExtractionContext& ctx, const store::Connection& db, const std::optional<std::vector<float>>& vector) {
  if (!vector || ctx.small) return ctx.whole;
  std::set<std::int64_t> classes;
  for (auto id : KIVO_TRY(sg::nearest_entity_type_ids(db, *vector, 12))) classes.insert(id);
  classes.insert(ctx.whole.pinned.begin(), ctx.whole.pinned.end());
  const auto relation_ids = KIVO_TRY(sg::nearest_relation_types(db, *vector, 10, "relation"));
  const auto attribute_ids = KIVO_TRY(sg::nearest_relation_types(db, *vector, 8, "attribute"));

  std::unordered_set<std::string> relation_keys;
  for (auto id : relation_ids)
    if (auto it = ctx.relation_key_by_id.find(id); it != ctx.relation_key_by_id.end()) relation_keys.insert(it->second);
  sg::PromptOntology out;
  // Walking the whole ontology instead of the ids keeps its order and skips ids it does not list.
  for (const auto& r : ctx.whole.relations)
    if (relation_keys.contains(r.key)) {
      out.relations.push_back(r);
      add_signature_classes(r.signature, ctx.class_id_by_key, classes);
    }
  // The near, pinned and signature classes must all be in by now: a class added after the ancestor
  // lookup would be listed without its ancestors.
  const std::vector<std::int64_t> chosen(classes.begin(), classes.end());
  for (auto id : KIVO_TRY(sg::type_ancestor_ids(db, chosen))) classes.insert(id);
  std::unordered_set<std::string> class_keys;
  for (auto id : classes)
    if (auto it = ctx.class_key_by_id.find(id); it != ctx.class_key_by_id.end()) class_keys.insert(it->second);
  for (const auto& c : ctx.whole.classes)
    if (class_keys.contains(c.key)) out.classes.push_back(c);

  std::unordered_set<std::string> attribute_keys;
  for (auto id : attribute_ids)
    if (auto it = ctx.relation_key_by_id.find(id); it != ctx.relation_key_by_id.end())
      attribute_keys.insert(it->second);
  // A line matches by its key alone, whatever stands before the dot; a line without a key is left
  // out.
  for (const auto& line : ctx.whole.attribute_lines)
    if (auto key = attribute_line_key(line); key && attribute_keys.contains(std::string(*key)))
      out.attribute_lines.push_back(line);
  out.pinned = ctx.whole.pinned;
  return out;
}

GraphResult<std::vector<std::vector<float>>> embed_texts_in_batches(const CancelFlag& cancel, GraphModels& models,
                                                                    const std::vector<std::string>& texts) {
  std::vector<std::vector<float>> out;
  out.reserve(texts.size());
  // 20 texts go out as 8, 8 and 4. A failure or cancel in a later batch discards the vectors
  // already made.
  for (std::size_t i = 0; i < texts.size(); i += kEmbedBatch) {
    if (cancel.is_cancelled()) return std::unexpected(GraphError::cancelled());
    std::vector<std::string> batch(
        texts.begin() + static_cast<std::ptrdiff_t>(i),
        texts.begin() + static_cast<std::ptrdiff_t>(std::min(texts.size(), i + kEmbedBatch)));
    auto r = models.embed(batch, PrefixKind::document, cancel);
    if (!r) {
      auto text = graph_error_kind_text(r.error().kind());
      return std::unexpected(text ? GraphError::failed(std::move(*text)) : GraphError::cancelled());
    }
    for (auto& v : *r) out.push_back(std::move(v));
  }
  return out;
}

}  // namespace kivo::graphjobs
